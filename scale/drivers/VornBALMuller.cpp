#include "scale/drivers/VornBALMuller.h"

#include "scale/drivers/VornBALRinnert.h"

namespace vornbal {

TVornBALMuller::TVornBALMuller(TVornBAL* AOwner) : TVornBALClass(AOwner) { fpModeloStr = "Muller"; }

double TVornBALMuller::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// As Rinnert: ... "+" [up to 7 bytes: weight, ETX]; when those 7 bytes do
// not end in ETX only their digits count ("+001.234" gives 1234).
double TVornBALMuller::InterpretarRepostaPeso(const std::string& aResposta) {
    return InterpretarRespostaRinnert(aResposta, true);
}

}  // namespace vornbal
