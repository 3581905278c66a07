#pragma once
// TVornBALLucasTec: the scale sends CR-ended lines of labelled values (net
// "kg L", tare "kg T", gross "kg B"). A reading asks with ENQ and keeps the
// weight only when the newest three whole lines agree, all within its
// time-out.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALLucasTec : public TVornBALClass {
public:
    explicit TVornBALLucasTec(TVornBAL* AOwner);

    // The base read; its result line says " , Resposta: ".
    void LeSerial(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;

private:
    static TPesoLido ValorAntesRotulo(std::string_view Rotulo, std::string_view Texto);
};

}  // namespace vornbal
