/*
 * Gives the shared 2180 decoding a second model name.
 */
#include "scale/drivers/VornBALToledoTi420.h"

namespace vornbal {

// The base constructor also sets the frame format.
TVornBALToledoTi420::TVornBALToledoTi420(TVornBAL* AOwner) : TVornBALToledo2180Base(AOwner, "Toledo Ti420") {}

}  // namespace vornbal
