#include "scale/drivers/VornBALFilizola.h"

namespace vornbal {

TPesoLido ConverterCampoFilizola(std::string_view texto, const TConversaoPeso& regras) {
    if (texto.empty()) return regras.Vazio;
    if (texto.size() <= 10) return ConverterPeso(texto, regras);
    // A long field carries the weight in its first six characters: grams,
    // or kilograms when they hold a decimal point.
    const std::string seis = Copiar(texto, 1, 6);
    double valor = 0;
    if (CampoFixoValido(seis, {6, TCampoFixo::TForma::Qualquer}) && ConverterDecimal(seis, valor))
        return TPesoLido::Medido(seis.find(SeparadorDecimal()) == std::string::npos ? valor / 1000 : valor);
    return LetraDeStatus(texto, regras);
}

TVornBALFilizola::TVornBALFilizola(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Filizola";
    SetFormatoQuadro(QuadroAte({"\x03", "\r"}));  // [STX] ... ETX | CR
}

double TVornBALFilizola::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// [STX] weight ETX | CR | end   (no STX: from the first byte)
//   weight: 6 bytes (a number, or I unstable, N negative, S overload), or
//   a long field of more than 10 whose first 6 are the weight
// Framed by an STX the field has its width: 6 bytes, nothing lost, nothing
// added, nothing but padding blanks, digits and one decimal point. A reply
// without an STX is read as the manual reads it, whatever its width.
TPesoLido TVornBALFilizola::Decodificar(const std::string& aResposta) {
    const int s = Posicao(std::string(1, Byte::STX), aResposta);
    int e = Posicao(std::string(1, Byte::ETX), aResposta, s + 1);
    if (e == 0) e = Posicao(std::string(1, Byte::CR), aResposta, s + 1);
    if (e == 0) e = static_cast<int>(aResposta.size()) + 1;
    const std::string campo = Copiar(aResposta, s + 1, e - s - 1);
    if (s == 0 || campo.size() > 10) return ConverterCampoFilizola(NormalizarSeparador(Aparar(campo)), {});
    return ConverterCampoFixo(campo, {6, TCampoFixo::TForma::Qualquer}, {});
}

}  // namespace vornbal
