#pragma once
// TVornbalWeightechWT27R_ETH: fixed columns with a status, a unit, a sign
// and a 6-character weight, read once per request.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornbalWeightechWT27R_ETH : public TVornBALClass {
public:
    explicit TVornbalWeightechWT27R_ETH(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
