#pragma once
// TVornBALToledo: Toledo scales in their general configuration. The reply
// format is not known in advance: each reply is classified as Eth, A, B, P03
// or C, and the format found is remembered for the log. The only driver
// that takes a price per kilogram.

#include <string>

#include "scale/VornBALClass.h"

namespace vornbal {

class TVornBALToledo : public TVornBALClass {
public:
    explicit TVornBALToledo(TVornBAL* AOwner);

    // The base read, with the format of the last reply after the result line.
    void LeSerial(int MillisecTimeOut) override;
    TPesoLido Decodificar(const std::string& aResposta) override;
    // STX, six digits (price x 100), ETX; true only when the scale answers
    // ACK alone. Raises, sending nothing, for a price outside 0 to 9999.99.
    bool EnviarPrecoKg(Currency aValor, int aMillisecTimeOut) override;

    const std::string& Protocolo() const noexcept { return fpProtocolo; }
    int Decimais() const noexcept { return fpDecimais; }

protected:
    // Latin-1 bytes, as the log shows them: "N\xE3o Definido" until a format is recognised.
    std::string fpProtocolo;
    // Divisor of a weight sent without a decimal point; 100 once a reply said
    // two decimals, for the life of this driver.
    int fpDecimais;
};

}  // namespace vornbal
