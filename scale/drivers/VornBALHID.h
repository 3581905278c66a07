#pragma once
// TVornBALHID: the scales of the HID Scale usage page (postal, shipping and
// some retail scales on USB), read through their data report. Such a
// scale reports on its own and is never asked; it takes no price.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

// The data report decoded: a weight in kilograms, a state, or an error
// with its name (TPesoLido::Nota). Not a data report: 0, no weight.
TPesoLido DecodificarRelatorioBalanca(std::string_view relatorio);

class TVornBALHID : public TVornBALClass {
public:
    explicit TVornBALHID(TVornBAL* AOwner);

    // Nothing is sent: the reports waiting are dropped, so the next one
    // read is one the scale sent after the request.
    void SolicitarPeso() override;
    // The newest data report among those waiting, or the next to come
    // before the time-out. One report at a time: they keep their bounds.
    void LeSerial(int MillisecTimeOut) override;
    // A fresh report: what waited is dropped, then LeSerial.
    double LePeso(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;

    // Reports one read takes in at most, whatever the scale's pace.
    static constexpr int MaxRelatoriosPorLeitura = 256;
};

}  // namespace vornbal
