#include "scale/drivers/VornBALLibratek.h"

#include "device/VornDevice.h"

namespace vornbal {

double InterpretarEstadoLibratek(std::string_view aResposta, std::string_view campo, double OutroEstado) {
    const std::string_view estado = aResposta.substr(0, 2);
    if (estado == "ST") {
        double valor = 0;
        if (!ConverterDecimal(campo, valor))
            throw Exception("'" + std::string(campo) + "' não é um valor numérico válido");
        return valor;
    }
    if (estado == "OL") return aResposta.size() >= 7 && aResposta[6] == '-' ? Peso::Negativo : Peso::Sobrepeso;
    if (estado == "US") return Peso::Instavel;
    return OutroEstado;
}

TVornBALLibratek::TVornBALLibratek(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Libratek";
    fpPosIni = 7;
    fpPosFim = 9;
}

// "ST" 4 bytes [9 bytes weight, kilograms] ...     e.g. "ST,GS,   01.250" CR LF
void TVornBALLibratek::LeSerial(int MillisecTimeOut) {
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    std::string campo;
    try {
        fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, {});
        GravaLog("- " + HoraLog() + " RX <- " + fpUltimaResposta, true);
        campo = NormalizarSeparador(Aparar(Copiar(fpUltimaResposta, fpPosIni, fpPosFim)));
        fpUltimoPesoLido = InterpretarEstadoLibratek(fpUltimaResposta, campo, 0);
    } catch (...) {
        fpUltimoPesoLido = Peso::Erro;
    }
    GravaLog(LinhaResultado(" , ", campo), true);
}

double TVornBALLibratek::LePeso(int MillisecTimeOut) {
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    const long long prazo = AgoraMs() + MillisecTimeOut;
    double valor = 0;
    double anterior = 0;
    std::string respostaAnterior;
    bool recebeu = false;
    while (valor <= 0 && AgoraMs() < prazo) {
        LeSerial(static_cast<int>(prazo - AgoraMs()));
        if (fpUltimaResposta.empty()) {
            // Nothing came in the time left: a live line only gets here at
            // the deadline, a dead one at once. Either way there is nothing
            // more to wait for, and a read cut short by the deadline must
            // not hide what the scale last said.
            if (recebeu) {
                fpUltimoPesoLido = anterior;
                fpUltimaResposta = respostaAnterior;
            }
            return fpUltimoPesoLido;
        }
        valor = fpUltimoPesoLido;
        anterior = valor;
        respostaAnterior = fpUltimaResposta;
        recebeu = true;
    }
    return valor;
}

}  // namespace vornbal
