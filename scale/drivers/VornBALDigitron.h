#pragma once
// TVornBALDigitron: answers ENQ with a few digits between STX and ETX, in
// units of 10 grams. An empty or unreadable reply is -9, never 0.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

// Both Digitron models: a whole number is hundredths of a kilogram; an
// empty field or a character other than I, N, S gives -9.
TConversaoPeso RegrasDigitron();

class TVornBALDigitron : public TVornBALClass {
public:
    explicit TVornBALDigitron(TVornBAL* AOwner);

    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
