#pragma once
// TVornBALLucasTec: the scale sends CR-ended lines of labelled values (net
// "kg L", tare "kg T", gross "kg B"). A reading asks with ENQ, reads four
// lines and keeps the weight only when the last three agree.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALLucasTec : public TVornBALClass {
public:
    explicit TVornBALLucasTec(TVornBAL* AOwner);

    // Four lines; -1 unless lines 2, 3 and 4 decode alike; -9, with the
    // error's text as the reply, when a read fails.
    void LeSerial(int MillisecTimeOut) override;
    double InterpretarRepostaPeso(const std::string& aResposta) override;

private:
    static double ValorAntesRotulo(std::string_view Rotulo, std::string_view Texto);
};

}  // namespace vornbal
