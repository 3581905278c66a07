#pragma once
// TVornBALMarelCG62XL: the weight at a fixed offset from the last STX; an
// unstable reading is asked for again until it settles or the time runs out.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALMarelCG62XL : public TVornBALClass {
public:
    explicit TVornBALMarelCG62XL(TVornBAL* AOwner);

    double LePeso(int MillisecTimeOut) override;
    // Also keeps only the last frame (from its STX on) as the last reply.
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
