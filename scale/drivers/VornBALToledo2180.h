#pragma once
// Toledo 2180 and Toledo Ti420: the scale sends CR-ended frames with the
// weight after a grave accent; a reading keeps the weight only when the
// newest three frames agree.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

// The behaviour both models share; each model only names itself.
class TVornBALToledo2180Base : public TVornBALClass {
public:
    TPesoLido Decodificar(const std::string& aResposta) override;

protected:
    TVornBALToledo2180Base(TVornBAL* AOwner, const std::string& modelo);
};

class TVornBALToledo2180 : public TVornBALToledo2180Base {
public:
    explicit TVornBALToledo2180(TVornBAL* AOwner);
};

}  // namespace vornbal
