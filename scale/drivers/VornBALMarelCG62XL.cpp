#include "scale/drivers/VornBALMarelCG62XL.h"

namespace vornbal {

TVornBALMarelCG62XL::TVornBALMarelCG62XL(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Marel";
    SetFormatoQuadro(QuadroAteSilencio("\x02"));  // from the last STX to the end of the reply
}

double TVornBALMarelCG62XL::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// P = the last STX (no STX: P = 0, positions from the reply's start):
//   P       STX
//   P+1..13 ?
//   P+14..22 weight, 9 characters: kilograms with a decimal point, or a
//            whole number of kilograms; I unstable, N negative, S overload
TPesoLido TVornBALMarelCG62XL::Decodificar(const std::string& aResposta) {
    // A copy: the caller may pass fpUltimaResposta itself, which is replaced below.
    const std::string r = aResposta;
    const int p = UltimaPosicao(std::string(1, Byte::STX), r);
    fpUltimaResposta = Copiar(r, p, static_cast<int>(r.size()));
    if (r.empty()) return Peso::Erro;
    TConversaoPeso regras;
    regras.Divisor = 1;
    regras.Vazio = Peso::Erro;
    regras.Outro = Peso::Erro;
    return ConverterPeso(Aparar(Copiar(r, p + 14, 9)), regras);
}

}  // namespace vornbal
