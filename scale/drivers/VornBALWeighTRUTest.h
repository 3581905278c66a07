#pragma once
// TVornBALWeighTRUTest: asks with "{RW}" and reads the bracketed reply
// within 200 ms; "U" first while the weight is unstable, and an unstable
// reading is asked for again until the time runs out.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALWeighTRUTest : public TVornBALClass {
public:
    explicit TVornBALWeighTRUTest(TVornBAL* AOwner);

    void SolicitarPeso() override;
    // Reads within its own 200 ms, or the time given when that is shorter.
    void LeSerial(int MillisecTimeOut) override;
    double LePeso(int MillisecTimeOut) override;
    // What a read makes of a reply: no text inside the brackets -9, "U"
    // unstable, else the number.
    TPesoLido Decodificar(const std::string& aResposta) override;
    // The number alone, without the read's rules: no text gives 0 and "U"
    // is no number.
    double InterpretarRepostaPeso(const std::string& aResposta) override;

private:
    static TPesoLido Numero(std::string texto);
};

}  // namespace vornbal
