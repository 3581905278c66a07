#pragma once
// TVornBALUranoPOP: the Urano POP needs 600 ms to answer and is read once;
// the weight follows "PESO L:" or stands just before "kg".

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALUranoPOP : public TVornBALClass {
public:
    explicit TVornBALUranoPOP(TVornBAL* AOwner);

    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
