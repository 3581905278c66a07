#pragma once
// TVornBALMarte: asks with ENQ and then "D05"; the reply is decoded in the
// configurable window (PosIni/PosFim), as the generic driver does.

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALMarte : public TVornBALClass {
public:
    explicit TVornBALMarte(TVornBAL* AOwner);

    void SolicitarPeso() override;
};

}  // namespace vornbal
