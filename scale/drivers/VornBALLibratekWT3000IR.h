#pragma once
// TVornBALLibratekWT3000IR: asked with ENQ; the reply starts with the
// Libratek state ("ST", "US", "OL").

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALLibratekWT3000IR : public TVornBALClass {
public:
    explicit TVornBALLibratekWT3000IR(TVornBAL* AOwner);

    // Also leaves its result in UltimoPesoLido. Raises when a stable weight
    // does not convert (the read then gives -9).
    double InterpretarRepostaPeso(const std::string& aResposta) override;
};

}  // namespace vornbal
