#include "scale/drivers/VornBALAFTS.h"

#include <algorithm>

namespace vornbal {

TVornBALAFTS::TVornBALAFTS(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "AFTS";
    SetFormatoQuadro(QuadroAte({"\r"}));  // ... CR
}

// 1 ?   2-8 weight, reversed   ...
//   e.g. STX "052.100" CR = "001.250" = 1.25 kg (blanks trimmed before reversing)
TPesoLido TVornBALAFTS::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    std::string campo = Aparar(Copiar(aResposta, 2, 7));
    std::reverse(campo.begin(), campo.end());
    double valor = 0;
    if (ConverterDecimal(NormalizarSeparador(campo), valor)) return TPesoLido::Medido(valor);
    return LetraDeStatus(campo);
}

}  // namespace vornbal
