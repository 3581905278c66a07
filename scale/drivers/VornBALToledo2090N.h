#pragma once
// TVornBALToledo2090N: a frame from STX to ETX with the weight and a second
// field (tare) that changes what the status byte means.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALToledo2090N : public TVornBALClass {
public:
    explicit TVornBALToledo2090N(TVornBAL* AOwner);

    // Also keeps only the frame (STX up to the ETX) as the last reply.
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
