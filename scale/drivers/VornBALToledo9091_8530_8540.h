#pragma once
// TVornBALToledo9091_8530_8540: six digits after the status bytes, returned
// as the whole number the scale sent (no decimal scaling, no status).

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALToledo9091_8530_8540 : public TVornBALClass {
public:
    explicit TVornBALToledo9091_8530_8540(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
