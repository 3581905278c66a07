#include "scale/drivers/VornBALMagellan.h"

namespace vornbal {

TVornBALMagellan::TVornBALMagellan(TVornBAL* AOwner) : TVornBALClass(AOwner), fpDecimais(1000) {
    fpModeloStr = "Magellan";
    SetFormatoQuadro(QuadroAte({"\x03", "\r"}));  // ... ETX | CR
}

void TVornBALMagellan::SolicitarPeso() { EnviarPedido("W"); }

// Long (24 bytes):  1-2 ?  3-8 weight, grams  9 status (bit 3: two decimals)  10-23 ?  CR
// Short:            STX [5 bytes weight] ETX, or STX weight CR
//   (STX, ETX and CR all searched from the first byte)
// "." and "," both count as the decimal point, whatever the host's locale.
// Both fields have a fixed width, and the long reply its length: a byte
// lost or added shifts the long reply's field, so a long reply of any
// other length is no weight. The long field holds grams: a decimal point
// in it is a digit gone bad. A short reply without its ETX or CR may be a
// long one cut short: no weight.
TPesoLido TVornBALMagellan::Decodificar(const std::string& aResposta) {
    using TForma = TCampoFixo::TForma;
    TConversaoPeso regras;
    if (aResposta.size() > 20) {
        if (aResposta.size() != 24) return 0;
        const std::string campo = Copiar(aResposta, 3, 6);
        const TCampoFixo gramas{6, TForma::Inteiro};
        if (CampoFixoValido(campo, gramas) && BitLigado(static_cast<unsigned char>(aResposta[8]), 3)) fpDecimais = 100;
        regras.Divisor = fpDecimais;
        return ConverterCampoFixo(campo, gramas, regras);
    }
    const int s = Posicao(std::string(1, Byte::STX), aResposta);
    int e = Posicao(std::string(1, Byte::ETX), aResposta);
    if (e == 0) e = Posicao(std::string(1, Byte::CR), aResposta);
    if (e == 0) return 0;
    regras.Divisor = fpDecimais;
    return ConverterCampoFixo(Copiar(aResposta, s + 1, e - s - 1), {5, TForma::Qualquer}, regras);
}

}  // namespace vornbal
