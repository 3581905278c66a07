#pragma once
// TVornBALToledoTi420: the Ti420 speaks exactly as the Toledo 2180.

#include "scale/drivers/VornBALToledo2180.h"

namespace vornbal {

class TVornBALToledoTi420 : public TVornBALToledo2180Base {
public:
    explicit TVornBALToledoTi420(TVornBAL* AOwner);
};

}  // namespace vornbal
