#pragma once
// TVornBALWeightechWT3000_ABS: a 16-character record after the first LF; an
// unstable reading is asked for again until it settles or the time runs out.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALWeightechWT3000_ABS : public TVornBALClass {
public:
    explicit TVornBALWeightechWT3000_ABS(TVornBAL* AOwner);

    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
