#pragma once
// TVornBALCapital: the weight follows the last "E" of the reply.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALCapital : public TVornBALClass {
public:
    explicit TVornBALCapital(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
