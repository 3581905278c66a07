#include "scale/drivers/VornBALMicheletti.h"

#include <cstdint>

namespace vornbal {

namespace {

// P15 frame, 22 bytes:
//   1 STX  2-7 weight, grams  8 blank  9-14 price/kg, hundredths  15 blank
//   16-21 total  22 ETX          e.g. STX "  0800  99999  79999" ETX = 0.8 kg
bool EhQuadroP15(std::string_view r) {
    return r.size() == 22 && r[0] == Byte::STX && r[7] == ' ' && r[14] == ' ' && r[21] == Byte::ETX;
}

}  // namespace

TVornBALMicheletti::TVornBALMicheletti(TVornBAL* AOwner) : TVornBALClass(AOwner) { fpModeloStr = "Micheletti"; }

// Any other reply:  1-3 ?   4-10 weight, kilograms   ...   e.g. "ABC001.250"
// Neither form knows status letters: what does not convert is 0.
double TVornBALMicheletti::InterpretarRepostaPeso(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    if (EhQuadroP15(aResposta)) {
        std::int64_t gramas = 0;
        return ConverterInteiro(Aparar(Copiar(aResposta, 2, 6)), gramas) ? static_cast<double>(gramas) / 1000 : 0;
    }
    double valor = 0;
    return ConverterDecimal(NormalizarSeparador(Aparar(Copiar(aResposta, 4, 7))), valor) ? valor : 0;
}

}  // namespace vornbal
