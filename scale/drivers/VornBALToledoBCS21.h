#pragma once
// TVornBALToledoBCS21: a two-character status (S+, S-, D+, D-) followed by
// the weight in kilograms, between STX and CR.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALToledoBCS21 : public TVornBALClass {
public:
    explicit TVornBALToledoBCS21(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;

protected:
    // Three decimals, as in the other Toledo drivers; the weight comes in
    // kilograms with its point, so decoding does not consult it.
    int fpDecimais;
};

}  // namespace vornbal
