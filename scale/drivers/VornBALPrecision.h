#pragma once
// TVornBALPrecision: a scale that sends on its own; a frame from STX to CR
// with a status letter and 6 characters of weight.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

// The frame of the continuous STX ... CR senders (Precision, Lenke): up to
// the first CR after the first STX (no CR: to the end), opened by the
// newest STX before that CR (a stray STX before the frame's own does not
// shift it); without an STX, from the first byte.
std::string QuadroSTXCR(std::string_view resposta);
// Their weight field, of the given width: grams, digits with padding blanks
// before them; empty 0; a field of another width or with anything else in
// it, a decimal point included (a digit gone bad: "001250" read as
// "00,250"), is no weight (0).
TPesoLido ConverterPesoContinuo(std::string_view campo, std::size_t largura);

class TVornBALPrecision : public TVornBALClass {
public:
    explicit TVornBALPrecision(TVornBAL* AOwner);

    void SolicitarPeso() override;  // the scale is never asked
    TPesoLido Decodificar(const std::string& aResposta) override;
};

}  // namespace vornbal
