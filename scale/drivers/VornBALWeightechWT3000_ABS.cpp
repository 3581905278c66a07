#include "scale/drivers/VornBALWeightechWT3000_ABS.h"

#include "scale/drivers/VornBALWeightechWT1000.h"

namespace vornbal {

TVornBALWeightechWT3000_ABS::TVornBALWeightechWT3000_ABS(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Weightech WT3000_ABS";
    SetFormatoQuadro(QuadroDeTamanho("\n", 17).ComCabecalho());  // [...] LF and a 16-character record
}

double TVornBALWeightechWT3000_ABS::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// ... LF | 1 status ("1" unstable) | 2-7 ? | 8-14 weight, kg | 15-16 ? |   (rest ignored)
TPesoLido TVornBALWeightechWT3000_ABS::Decodificar(const std::string& aResposta) {
    return InterpretarRegistroWeightech(aResposta, 16, 8);
}

}  // namespace vornbal
