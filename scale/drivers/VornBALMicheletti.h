#pragma once
// TVornBALMicheletti: answers ENQ with a fixed-position weight; the P15
// frame also carries the price per kilogram and the total.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALMicheletti : public TVornBALClass {
public:
    explicit TVornBALMicheletti(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
