#include "scale/drivers/VornBALDigitron.h"

namespace vornbal {

TConversaoPeso RegrasDigitron() {
    TConversaoPeso regras;
    regras.Divisor = 100;
    regras.Vazio = Peso::Erro;
    regras.Outro = Peso::Erro;
    return regras;
}

TVornBALDigitron::TVornBALDigitron(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Digitron";
    SetFormatoQuadro(QuadroAte({"\x03"}));  // [STX] ... ETX
}

// Only the first 10 bytes count:  [STX] weight [ETX ...]
//   weight: 5 digits of hundredths of a kilogram, e.g. STX "01234" ETX =
//   12.34 kg; or I unstable, N negative, S overload
// The field has its width and holds hundredths: fewer or more bytes, or a
// decimal point (a digit gone bad: "00125" read as "00.25"), is no weight.
TPesoLido TVornBALDigitron::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return Peso::Erro;
    std::string texto = Copiar(aResposta, 1, 10);
    if (!texto.empty() && texto.front() == Byte::STX) texto.erase(0, 1);
    if (const auto etx = texto.find(Byte::ETX); etx != std::string::npos) texto.resize(etx);
    return ConverterCampoFixo(texto, {5, TCampoFixo::TForma::Inteiro}, RegrasDigitron());
}

}  // namespace vornbal
