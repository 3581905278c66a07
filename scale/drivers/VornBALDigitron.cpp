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
//   e.g. STX "01234" ETX = 12.34 kg; STX "12.34" ETX = 12.34 kg
TPesoLido TVornBALDigitron::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return Peso::Erro;
    std::string texto = Copiar(aResposta, 1, 10);
    if (!texto.empty() && texto.front() == Byte::STX) texto.erase(0, 1);
    if (const auto etx = texto.find(Byte::ETX); etx != std::string::npos) texto.resize(etx);
    return ConverterPeso(texto, RegrasDigitron());
}

}  // namespace vornbal
