#pragma once
// TVornBALMagna: asks with "P"; the weight is the number before "kg" on the
// last TAB-started line.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALMagna : public TVornBALClass {
public:
    explicit TVornBALMagna(TVornBAL* AOwner);

    void SolicitarPeso() override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
