#include "scale/drivers/VornBALToledo2180.h"

#include <array>

#include "device/VornDevice.h"

namespace vornbal {

TVornBALToledo2180Base::TVornBALToledo2180Base(TVornBAL* AOwner, const std::string& modelo) : TVornBALClass(AOwner) {
    fpModeloStr = modelo;
}

void TVornBALToledo2180Base::LeSerial(int MillisecTimeOut) {
    constexpr int kQuadros = 5;
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    try {
        std::array<double, kQuadros> valores{};
        for (double& valor : valores) {
            fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, std::string(1, Byte::CR));
            RegistrarRX(fpUltimaResposta);
            valor = InterpretarRepostaPeso(fpUltimaResposta);
        }
        // The first two frames may still be settling; the last three must agree.
        const bool estavel = valores[2] == valores[3] && valores[3] == valores[4];
        fpUltimoPesoLido = estavel ? valores[4] : Peso::Instavel;
    } catch (...) {
        fpUltimoPesoLido = Peso::Erro;
    }
    GravaLog(LinhaResultado(), true);
}

// One frame: ... "`" [6 bytes weight, kilograms] ... (CR already taken off)
double TVornBALToledo2180Base::InterpretarRepostaPeso(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    const int acento = Posicao("`", aResposta);
    if (acento == 0) return 0;
    double valor = 0;
    return ConverterDecimal(NormalizarSeparador(Copiar(aResposta, acento + 1, 6)), valor) ? valor : 0;
}

TVornBALToledo2180::TVornBALToledo2180(TVornBAL* AOwner) : TVornBALToledo2180Base(AOwner, "Toledo 2180") {}

}  // namespace vornbal
