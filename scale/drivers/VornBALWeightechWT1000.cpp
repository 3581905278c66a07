#include "scale/drivers/VornBALWeightechWT1000.h"

namespace vornbal {

// The weight has its 7 bytes: padding blanks, digits and, in kilograms,
// a decimal point before three decimals; no digit or point after them.
// Bytes after the record are not read, so a byte added before the weight
// shifts it: the three decimals catch that (" 012.34" for "012.345"); and
// a digit right after the weight (the record's next byte, or the reply's
// byte after the record) is one the number ran on with.
TPesoLido InterpretarRegistroWeightech(std::string_view resposta, std::size_t tamanho, int inicioPeso) {
    const auto lf = resposta.find(Byte::LF);
    const std::size_t inicio = lf == std::string_view::npos ? 0 : lf + 1;
    const std::string_view registro = lf == std::string_view::npos ? resposta : resposta.substr(inicio, tamanho);
    if (registro.size() != tamanho) return 0;
    if (registro[0] == '1') return Peso::Instavel;
    const std::string campo = Copiar(registro, inicioPeso, 7);
    if (!CampoFixoValido(campo, {7, TCampoFixo::TForma::Qualquer, 3}) ||
        NumeroContinua(resposta, static_cast<int>(inicio) + inicioPeso + 7))
        return 0;
    return DecimalOuZero(campo);
}

TVornBALWeightechWT1000::TVornBALWeightechWT1000(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Weightech WT1000";
    // LF and a 25-character record; what comes before the LF is ignored, and
    // a reply without one is the record itself.
    SetFormatoQuadro(QuadroDeTamanho("\n", 26).ComCabecalho());
}

double TVornBALWeightechWT1000::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// ... LF | 1 status ("1" unstable) | 2-18 ? | 19-25 weight, kg |   (rest ignored)
TPesoLido TVornBALWeightechWT1000::Decodificar(const std::string& aResposta) {
    return InterpretarRegistroWeightech(aResposta, 25, 19);
}

}  // namespace vornbal
