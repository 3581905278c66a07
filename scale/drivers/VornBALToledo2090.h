#pragma once
// TVornBALToledo2090: the weight record is the second line of the reply. The
// request does not clear the input first, so bytes already waiting are read
// together with the reply.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALToledo2090 : public TVornBALClass {
public:
    explicit TVornBALToledo2090(TVornBAL* AOwner);

    void SolicitarPeso() override;
    // Raises when the reply has fewer than two lines (LeSerial makes it -9).
    // A negative weight comes back as the weight times -1, not as -2.
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
