#pragma once
// TVornBALFilizola: the weight between STX and ETX (or CR); an unstable
// reading is asked for again until it settles or the time runs out.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

// The weight field of Filizola-style replies, already normalised: up to 10
// characters is the standard conversion; a longer field counts only its
// first 6 characters (grams, or kilograms with a decimal point).
TPesoLido ConverterCampoFilizola(std::string_view texto, const TConversaoPeso& regras);

class TVornBALFilizola : public TVornBALClass {
public:
    explicit TVornBALFilizola(TVornBAL* AOwner);

    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
