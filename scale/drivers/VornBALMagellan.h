#pragma once
// TVornBALMagellan: asks with "W"; a short reply frames the weight with STX
// and ETX or CR, a long one has fixed columns and a status byte that can
// switch to two decimals.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALMagellan : public TVornBALClass {
public:
    explicit TVornBALMagellan(TVornBAL* AOwner);

    void SolicitarPeso() override;
    TPesoLido Decodificar(const std::string& aResposta) override;

    int Decimais() const noexcept { return fpDecimais; }

protected:
    // Divisor of a weight sent without a decimal point; 100 once a long reply
    // said two decimals, for the life of this driver.
    int fpDecimais;
};

}  // namespace vornbal
