#pragma once
// TVornBALRinnert: answers ENQ with the weight after a "+", ended by ETX; an
// unstable reading is asked for again until it settles or the time runs out.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

// The reply of Rinnert and Muller scales. SomenteDigitosSemETX: a weight
// text that does not end in ETX keeps only its digits and its decimal
// point (Muller).
TPesoLido InterpretarRespostaRinnert(std::string_view aResposta, bool SomenteDigitosSemETX);

class TVornBALRinnert : public TVornBALClass {
public:
    explicit TVornBALRinnert(TVornBAL* AOwner);

    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
