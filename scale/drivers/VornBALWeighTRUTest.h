#pragma once
// TVornBALWeighTRUTest: asks with "{RW}" and reads what is waiting 200 ms
// later; the weight comes in brackets, "U" first while it is unstable, and
// an unstable reading is asked for again until the time runs out.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALWeighTRUTest : public TVornBALClass {
public:
    explicit TVornBALWeighTRUTest(TVornBAL* AOwner);

    void SolicitarPeso() override;
    // Reads with its own 200 ms; the time-out given is not used.
    void LeSerial(int MillisecTimeOut) override;
    double LePeso(int MillisecTimeOut) override;
    double InterpretarRepostaPeso(const std::string& aResposta) override;
};

}  // namespace vornbal
