#include "scale/drivers/VornBALDigitron_UL.h"

#include "scale/drivers/VornBALDigitron.h"

namespace vornbal {

TVornBALDigitron_UL::TVornBALDigitron_UL(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Digitron_UL";
    SetFormatoQuadro(QuadroAteSilencio());  // status letters and digits, no line end
}

// Only the first 8 bytes count:  [D][E][F][@] weight
//   each leading letter at most once and in that order: "D01234" = 12.34 kg,
//   "E@0150" = 1.5 kg, but in "ED0150" the D stays and spoils the number
// The weight is hundredths, digits only, and ends the frame: after the 8
// bytes comes the frame's CR, ETX or LF, or nothing. Anything else there
// (a byte added, or noise before the frame that pushed it out of the 8
// bytes), or a decimal point, leaves no weight.
TPesoLido TVornBALDigitron_UL::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return Peso::Erro;
    std::string texto = Copiar(aResposta, 1, 8);
    for (const char letra : {'D', 'E', 'F', '@'})
        if (!texto.empty() && texto.front() == letra) texto.erase(0, 1);
    const TConversaoPeso regras = RegrasDigitron();
    if ((aResposta.size() > 8 && std::string_view("\r\x03\n").find(aResposta[8]) == std::string_view::npos) ||
        texto.find_first_of(".,") != std::string::npos)
        return LetraDeStatus(texto, regras);
    return ConverterPeso(texto, regras);
}

}  // namespace vornbal
