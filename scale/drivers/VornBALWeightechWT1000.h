#pragma once
// TVornBALWeightechWT1000: a 25-character record after the first LF; an
// unstable reading is asked for again until it settles or the time runs out.

#include <cstddef>
#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

// The record both Weightech LF-record models send: the Tamanho characters
// after the first LF (the whole reply when there is none). A record of any
// other length gives 0; "1" in its first character is unstable; otherwise
// the 7 characters at InicioPeso are kilograms as sent (0 when no number).
TPesoLido InterpretarRegistroWeightech(std::string_view resposta, std::size_t tamanho, int inicioPeso);

class TVornBALWeightechWT1000 : public TVornBALClass {
public:
    explicit TVornBALWeightechWT1000(TVornBAL* AOwner);

    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
