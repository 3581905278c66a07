#include "scale/drivers/VornBALMarte.h"

#include "device/VornDevice.h"

namespace vornbal {

TVornBALMarte::TVornBALMarte(TVornBAL* AOwner) : TVornBALClass(AOwner) { fpModeloStr = "Marte"; }

// The scale answers only after both parts; the second is not logged.
void TVornBALMarte::SolicitarPeso() {
    TVornBALClass::SolicitarPeso();
    LimparEntrada();
    fpDevice->EnviaString("D05");
    AguardarResposta();
}

}  // namespace vornbal
