#include "scale/drivers/VornBALAFTS.h"

#include <algorithm>

namespace vornbal {

TVornBALAFTS::TVornBALAFTS(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "AFTS";
    SetFormatoQuadro(QuadroAte({"\r"}));  // ... CR
}

// 1 ?   2-8 weight, reversed   CR
//   e.g. STX "052.100" CR = "001.250" = 1.25 kg (blanks trimmed before reversing)
// The weight is the 7 bytes, kilograms with three decimals, padded with
// blanks at either end; nothing after it but the CR (or the end). A byte
// lost or added, or another character, leaves no weight; a field of
// status letters is still a status.
TPesoLido TVornBALAFTS::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    std::string campo = Copiar(aResposta, 2, 7);
    std::reverse(campo.begin(), campo.end());
    const bool valido = CampoFixoValido(campo, {7, TCampoFixo::TForma::Decimal, 3, true}) &&
                        (aResposta.size() < 9 || aResposta[8] == Byte::CR);
    campo = Aparar(campo);
    double valor = 0;
    if (valido && ConverterDecimal(NormalizarSeparador(campo), valor)) return TPesoLido::Medido(valor);
    return LetraDeStatus(campo);
}

}  // namespace vornbal
