#pragma once
// TVornBALUrano: a labelled line ("PESO", a colon, the weight, "kg"); an
// unstable reading is asked for again until it settles or the time runs out.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

// Urano replies know two status letters: I unstable and N negative.
TConversaoPeso RegrasUrano();

class TVornBALUrano : public TVornBALClass {
public:
    explicit TVornBALUrano(TVornBAL* AOwner);

    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
