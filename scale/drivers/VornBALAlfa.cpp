#include "scale/drivers/VornBALAlfa.h"

#include <cstdint>

namespace vornbal {

TVornBALAlfa::TVornBALAlfa(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Alfa";
    SetFormatoQuadro(QuadroAte({"\r", "\n"}));  // ... CR | LF
}

// 1-3 label   4 sign   5-10 weight   ...
//   e.g. "PB: 135,02 T: 000,00" CR LF = 135.02 kg gross ("PL:" net);
//   "**: 230,50 ..." the weight moves; "PB:-000,50 ..." -0.5 kg;
//   "xxxx001250" = 12.5 kg (no decimal point: hundredths)
// A weight that does not convert: the status letter is the reply's first
// non-blank byte, not the field's.
TPesoLido TVornBALAlfa::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    const std::string campo = NormalizarSeparador(Copiar(aResposta, 5, 6));
    if (campo.empty()) return 0;
    double valor = 0;
    std::int64_t centesimos = 0;
    TPesoLido lido;
    if (campo.find(SeparadorDecimal()) != std::string::npos) {
        if (!ConverterDecimal(campo, valor)) return LetraDeStatus(aResposta);
        lido = TPesoLido::Medido(valor);
    } else if (ConverterInteiro(campo, centesimos)) {
        lido = TPesoLido::Medido(static_cast<double>(centesimos) / 100);
    } else {
        return LetraDeStatus(aResposta);
    }
    const bool negativo = aResposta.size() >= 4 && aResposta[3] == '-';
    if (aResposta.starts_with("**")) return TPesoLido::Sinalizado(TStatusPeso::Instavel, negativo ? -lido.Kg : lido.Kg);
    if (negativo) return TPesoLido::Sinalizado(TStatusPeso::Negativo, -lido.Kg);
    return lido;
}

}  // namespace vornbal
