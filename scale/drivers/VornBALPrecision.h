#pragma once
// TVornBALPrecision: a scale that sends on its own; a frame from STX to CR
// with a status letter and 6 characters of weight.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

// The frame of the continuous STX ... CR senders (Precision, Lenke): from
// the first STX up to the CR after it (no CR: to the end); without an STX,
// from the first byte.
std::string QuadroSTXCR(std::string_view resposta);
// Their weight field: empty 0; with "." or "," kilograms, else whole grams;
// 0 when it is no number.
TPesoLido ConverterPesoContinuo(std::string_view campo);

class TVornBALPrecision : public TVornBALClass {
public:
    explicit TVornBALPrecision(TVornBAL* AOwner);

    void SolicitarPeso() override;  // the scale is never asked
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
