#pragma once
// TVornBALAlfa: answers ENQ with a fixed-position weight; without a decimal
// point it is in hundredths of a kilogram.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALAlfa : public TVornBALClass {
public:
    explicit TVornBALAlfa(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
