#include "scale/drivers/VornBALMicheletti.h"

namespace vornbal {

namespace {

constexpr std::size_t kTamanhoP15 = 22;

// P15 frame, 22 bytes:
//   1 STX  2-7 weight, grams (kilograms with a point before three decimals)  8 blank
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

// Any other reply:  1-3 ?   4-10 weight, kilograms   CR | ETX | LF | end
//   e.g. "ABC001.250"
// Neither form knows status letters: what does not convert is 0. Both
// fields have a fixed width. The P15 field holds grams, or kilograms with
// three decimals. The other field holds kilograms with their decimal point
// and ends the reply, so no tail of a P15 frame (its price and total are
// whole numbers, "99999  79999" ETX) passes for a weight.
TPesoLido TVornBALMicheletti::Decodificar(const std::string& aResposta) {
    using TForma = TCampoFixo::TForma;
    if (aResposta.empty()) return 0;
    TConversaoPeso regras;
    regras.LetraI = regras.LetraN = regras.LetraS = false;
    if (const std::size_t p15 = AcharQuadroP15(aResposta); p15 != std::string_view::npos)
        return ConverterCampoFixo(std::string_view(aResposta).substr(p15 + 1, 6), {6, TForma::Qualquer, 3}, regras);
    if (aResposta.size() > 10 && std::string_view("\r\x03\n").find(aResposta[10]) == std::string_view::npos) return 0;
    const std::string campo = Copiar(aResposta, 4, 7);
    if (!CampoFixoValido(campo, {7, TForma::Decimal})) return 0;
    return DecimalOuZero(campo);
}

}  // namespace vornbal
