#include "scale/drivers/VornBALMicheletti.h"

#include <cstdint>

namespace vornbal {

namespace {

constexpr std::size_t kTamanhoP15 = 22;

// P15 frame, 22 bytes:
//   1 STX  2-7 weight, grams (kilograms with a decimal point)  8 blank
//   9-14 price/kg, hundredths  15 blank  16-21 total  22 ETX
//   e.g. STX "  0800  99999  79999" ETX = 0.8 kg
// Found anywhere in the reply: noise before it or a line end after it
// leaves it what it is.
std::size_t AcharQuadroP15(std::string_view r) {
    for (std::size_t i = r.find(Byte::STX); i != std::string_view::npos && r.size() - i >= kTamanhoP15;
         i = r.find(Byte::STX, i + 1))
        if (r[i + 7] == ' ' && r[i + 14] == ' ' && r[i + 21] == Byte::ETX) return i;
    return std::string_view::npos;
}

}  // namespace

TVornBALMicheletti::TVornBALMicheletti(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Micheletti";
    // A frame begins with its STX: the tail of one in flight when the
    // request goes out is dropped. A reply without any STX is read whole.
    SetFormatoQuadro(QuadroEntre("\x02", {"\x03", "\r"}));  // STX ... ETX | CR
}

// Any other reply:  1-3 ?   4-10 weight, kilograms   ...   e.g. "ABC001.250"
// Neither form knows status letters: what does not convert is 0.
TPesoLido TVornBALMicheletti::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    if (const std::size_t p15 = AcharQuadroP15(aResposta); p15 != std::string_view::npos) {
        const std::string campo = NormalizarSeparador(Aparar(std::string_view(aResposta).substr(p15 + 1, 6)));
        double valor = 0;
        std::int64_t gramas = 0;
        if (campo.find(SeparadorDecimal()) != std::string::npos)
            return ConverterDecimal(campo, valor) ? TPesoLido::Medido(valor) : 0;
        return ConverterInteiro(campo, gramas) ? TPesoLido::Medido(static_cast<double>(gramas) / 1000) : 0;
    }
    double valor = 0;
    return ConverterDecimal(NormalizarSeparador(Aparar(Copiar(aResposta, 4, 7))), valor) ? TPesoLido::Medido(valor) : 0;
}

}  // namespace vornbal
