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
//   P+23    CR
// The weight has its 9 bytes (padding blanks, digits, one decimal point)
// and no digit or point after them: a byte lost or added, or another
// character in it, is no weight (-9, as a field that is no number).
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
    if (NumeroContinua(r, p + 23)) return Peso::Erro;
    return ConverterCampoFixo(Copiar(r, p + 14, 9), {9, TCampoFixo::TForma::Qualquer}, regras);
}

}  // namespace vornbal
