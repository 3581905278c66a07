#pragma once
// TVornBALLibratek: the scale sends on its own; each reply starts with its
// state ("ST" stable, "US" unstable, "OL" overload or, with a "-" in byte 7,
// negative). A reading sends nothing and reads until it gets a weight or the
// time runs out. The weight is taken from the window PosIni/PosFim (start
// and length), 7 and 9 unless the application sets another.

#include <string>
#include <string_view>

#include "scale/VornBALClass.h"

namespace vornbal {

// The state column of both Libratek models:
//   1-2 state   ...   7 sign   ...
// "ST": the weight field (as cut, of fixed width) in kilograms, -9 when it
// does not convert or campoValido is false (the field has another width, a
// character it never holds, or a number runs on after it); "OL": -2 with a
// "-" in byte 7, else -10; "US": -1; any other state: OutroEstado.
TPesoLido InterpretarEstadoLibratek(std::string_view aResposta, std::string_view campo, bool campoValido,
                                    double OutroEstado);

class TVornBALLibratek : public TVornBALClass {
public:
    explicit TVornBALLibratek(TVornBAL* AOwner);

    // The newest whole frame, decoded by its state column; -9 when the
    // receive fails or a stable weight does not convert.
    void LeSerial(int MillisecTimeOut) override;
    // Reads while the result is not a weight, each read with the time left.
    double LePeso(int MillisecTimeOut) override;
    // The reply window alone, as the generic driver reads it.
    double InterpretarRepostaPeso(const std::string& aResposta) override;
    // The state column and the window: what a read makes of a frame.
    TPesoLido Decodificar(const std::string& aResposta) override;

protected:
    void RegistrarRX(const std::string& resposta) override;  // "- hh:nn:ss:zzz RX <- ..."

private:
    std::string CampoPeso(const std::string& resposta) const;
};

}  // namespace vornbal
