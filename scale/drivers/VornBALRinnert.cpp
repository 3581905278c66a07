#include "scale/drivers/VornBALRinnert.h"

#include <algorithm>

namespace vornbal {

// ... "+" [up to 7 bytes: weight, ETX]      e.g. "+1.234" ETX
//   no "+": the whole reply; a number is taken as sent (no divisor);
//   I unstable, N negative, S overload
TPesoLido InterpretarRespostaRinnert(std::string_view aResposta, bool SomenteDigitosSemETX) {
    std::string texto(aResposta);
    if (const int mais = Posicao("+", aResposta); mais > 0) texto = Copiar(aResposta, mais + 1, 7);
    if (!texto.empty() && texto.back() == Byte::ETX)
        texto.pop_back();
    else if (SomenteDigitosSemETX) {
        // Whatever trails the number goes (" kg"); its decimal point stays,
        // or "+001.234" would weigh a thousand times too much. A digit after
        // the trailer began is a byte gone bad inside the number: no weight.
        static constexpr std::string_view kNumero = "0123456789.,";
        const auto inicio = std::min(texto.find_first_not_of(' '), texto.size());
        const auto fim = std::min(texto.find_first_not_of(kNumero, inicio), texto.size());
        if (texto.find_first_of(kNumero, fim) != std::string::npos) return 0;
        texto = texto.substr(inicio, fim - inicio);
    }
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
