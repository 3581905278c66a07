#pragma once
// TVornBALMuller: the Rinnert reply, except that a weight not ended by ETX
// is read from its digits alone; an unstable reading is asked for again.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALMuller : public TVornBALClass {
public:
    explicit TVornBALMuller(TVornBAL* AOwner);

    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
