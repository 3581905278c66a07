#pragma once
// TVornBALLider: the scale sends frames on its own (SOH, weight, "E" stable
// or "I" unstable, STX); a reading sends nothing and reads again while the
// weight is unstable, until the time runs out.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALLider : public TVornBALClass {
public:
    explicit TVornBALLider(TVornBAL* AOwner);

    // The newest whole frame the scale sent, as the base read takes it; its
    // result line says " , Resposta: ".
    void LeSerial(int MillisecTimeOut) override;
    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
