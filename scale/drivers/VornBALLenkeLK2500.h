#pragma once
// TVornBALLenkeLK2500: a scale that sends on its own; a frame from STX to CR
// with the weight and a two-letter status.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALLenkeLK2500 : public TVornBALClass {
public:
    explicit TVornBALLenkeLK2500(TVornBAL* AOwner);

    void SolicitarPeso() override;  // the scale is never asked
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
