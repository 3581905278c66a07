#include "scale/drivers/VornBALWeightechWT1000.h"

namespace vornbal {

TPesoLido InterpretarRegistroWeightech(std::string_view resposta, std::size_t tamanho, int inicioPeso) {
    const auto lf = resposta.find(Byte::LF);
    const std::string_view registro = lf == std::string_view::npos ? resposta : resposta.substr(lf + 1, tamanho);
    if (registro.size() != tamanho) return 0;
    if (registro[0] == '1') return Peso::Instavel;
    return DecimalOuZero(Copiar(registro, inicioPeso, 7));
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
