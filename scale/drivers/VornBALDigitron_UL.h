#pragma once
// TVornBALDigitron_UL: answers ENQ with status letters and digits in units
// of 10 grams. An empty or unreadable reply is -9, never 0.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALDigitron_UL : public TVornBALClass {
public:
    explicit TVornBALDigitron_UL(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
