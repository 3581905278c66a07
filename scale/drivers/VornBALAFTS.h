#pragma once
// TVornBALAFTS: answers ENQ with the weight's characters in reverse order,
// least significant digit first.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALAFTS : public TVornBALClass {
public:
    explicit TVornBALAFTS(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
