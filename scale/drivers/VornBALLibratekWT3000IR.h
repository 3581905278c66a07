#pragma once
// TVornBALLibratekWT3000IR: asked with ENQ; the reply starts with the
// Libratek state ("ST", "US", "OL").

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALLibratekWT3000IR : public TVornBALClass {
public:
    explicit TVornBALLibratekWT3000IR(TVornBAL* AOwner);

    // -9 when a stable weight does not convert.
    TPesoLido Decodificar(const std::string& aResposta) override;
    // Decodificar's number, also left in UltimoPesoLido.
    double InterpretarRepostaPeso(const std::string& aResposta) override;
};

}  // namespace vornbal
