#pragma once
// Toledo 2180 and Toledo Ti420: the scale sends CR-ended frames with the
// weight after a grave accent; a reading takes five frames and keeps the
// weight only when the last three agree.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

// The behaviour both models share; each model only names itself.
class TVornBALToledo2180Base : public TVornBALClass {
public:
    // Five frames; -1 unless frames 3, 4 and 5 decode alike; -9 stops at the
    // first failing read.
    void LeSerial(int MillisecTimeOut) override;
    double InterpretarRepostaPeso(const std::string& aResposta) override;

protected:
    TVornBALToledo2180Base(TVornBAL* AOwner, const std::string& modelo);
};

class TVornBALToledo2180 : public TVornBALToledo2180Base {
public:
    explicit TVornBALToledo2180(TVornBAL* AOwner);
};

}  // namespace vornbal
