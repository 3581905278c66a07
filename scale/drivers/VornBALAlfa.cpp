#include "scale/drivers/VornBALAlfa.h"

#include <cstdint>

namespace vornbal {

TVornBALAlfa::TVornBALAlfa(TVornBAL* AOwner) : TVornBALClass(AOwner) { fpModeloStr = "Alfa"; }

// 1-4 ?   5-10 weight   ...
//   e.g. "xxxx001250" = 12.5 kg, "xxxx01.250" = 1.25 kg
// A weight that does not convert: the status letter is the reply's first
// non-blank byte, not the field's.
double TVornBALAlfa::InterpretarRepostaPeso(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    const std::string campo = NormalizarSeparador(Copiar(aResposta, 5, 6));
    if (campo.empty()) return 0;
    double valor = 0;
    std::int64_t centesimos = 0;
    if (campo.find(SeparadorDecimal()) != std::string::npos) {
        if (ConverterDecimal(campo, valor)) return valor;
    } else if (ConverterInteiro(campo, centesimos)) {
        return static_cast<double>(centesimos) / 100;
    }
    return LetraDeStatus(aResposta);
}

}  // namespace vornbal
