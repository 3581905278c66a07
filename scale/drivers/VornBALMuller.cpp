#include "scale/drivers/VornBALMuller.h"

#include "scale/drivers/VornBALRinnert.h"

namespace vornbal {

TVornBALMuller::TVornBALMuller(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Muller";
    SetFormatoQuadro(QuadroAte({"\x03"}));  // ... ETX
}

double TVornBALMuller::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// As Rinnert: ... "+" [up to 7 bytes: weight, ETX]; when those 7 bytes do
// not end in ETX only their digits and decimal point count ("+001.234 kg"
// gives 1.234).
TPesoLido TVornBALMuller::Decodificar(const std::string& aResposta) {
    return InterpretarRespostaRinnert(aResposta, true);
}

}  // namespace vornbal
