#include "scale/drivers/VornBALRinnert.h"

namespace vornbal {

// ... "+" [up to 7 bytes: weight, ETX]      e.g. "+1.234" ETX
//   no "+": the whole reply; a number is taken as sent (no divisor);
//   I unstable, N negative, S overload
double InterpretarRespostaRinnert(std::string_view aResposta, bool SomenteDigitosSemETX) {
    std::string texto(aResposta);
    if (const int mais = Posicao("+", aResposta); mais > 0) texto = Copiar(aResposta, mais + 1, 7);
    if (!texto.empty() && texto.back() == Byte::ETX)
        texto.pop_back();
    else if (SomenteDigitosSemETX)
        texto = SomenteDigitos(texto);
    if (texto.empty()) return 0;

    texto = NormalizarSeparador(texto);
    double valor = 0;
    if (ConverterDecimal(texto, valor)) return valor;
    return LetraDeStatus(texto);
}

TVornBALRinnert::TVornBALRinnert(TVornBAL* AOwner) : TVornBALClass(AOwner) { fpModeloStr = "Rinnert"; }

double TVornBALRinnert::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

double TVornBALRinnert::InterpretarRepostaPeso(const std::string& aResposta) {
    return InterpretarRespostaRinnert(aResposta, false);
}

}  // namespace vornbal
