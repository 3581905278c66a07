#include "scale/drivers/VornBALRinnert.h"

namespace vornbal {

// ... "+" [up to 7 bytes: weight, ETX]      e.g. "+1.234" ETX
//   no "+": the whole reply; a number is taken as sent (no divisor);
//   I unstable, N negative, S overload
TPesoLido InterpretarRespostaRinnert(std::string_view aResposta, bool SomenteDigitosSemETX) {
    std::string texto(aResposta);
    if (const int mais = Posicao("+", aResposta); mais > 0) texto = Copiar(aResposta, mais + 1, 7);
    if (!texto.empty() && texto.back() == Byte::ETX)
        texto.pop_back();
    else if (SomenteDigitosSemETX)
        // Whatever trails the number goes; its decimal point stays, or
        // "+001.234" would weigh a thousand times too much.
        std::erase_if(texto, [](char c) { return !(c >= '0' && c <= '9') && c != '.' && c != ','; });
    if (texto.empty()) return 0;

    texto = NormalizarSeparador(texto);
    double valor = 0;
    if (ConverterDecimal(texto, valor)) return TPesoLido::Medido(valor);
    return LetraDeStatus(texto);
}

TVornBALRinnert::TVornBALRinnert(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Rinnert";
    SetFormatoQuadro(QuadroAte({"\x03"}));  // ... ETX
}

double TVornBALRinnert::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

TPesoLido TVornBALRinnert::Decodificar(const std::string& aResposta) {
    return InterpretarRespostaRinnert(aResposta, false);
}

}  // namespace vornbal
