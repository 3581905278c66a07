#include "scale/drivers/VornBALLibratek.h"

#include "device/VornDevice.h"

namespace vornbal {

TPesoLido InterpretarEstadoLibratek(std::string_view aResposta, std::string_view campo, double OutroEstado) {
    const std::string_view estado = aResposta.substr(0, 2);
    if (estado == "ST") {
        double valor = 0;
        return ConverterDecimal(campo, valor) ? TPesoLido::Medido(valor) : Peso::Erro;
    }
    if (estado == "OL") return aResposta.size() >= 7 && aResposta[6] == '-' ? Peso::Negativo : Peso::Sobrepeso;
    if (estado == "US") return Peso::Instavel;
    return OutroEstado;
}

TVornBALLibratek::TVornBALLibratek(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Libratek";
    fpPosIni = 7;
    fpPosFim = 9;
    SetFormatoQuadro(QuadroAte({"\r", "\n"}));  // ... CR | LF
}

// "ST" 4 bytes [9 bytes weight, kilograms] ...     e.g. "ST,GS,   01.250" CR LF
std::string TVornBALLibratek::CampoPeso(const std::string& resposta) const {
    return NormalizarSeparador(Aparar(Copiar(resposta, fpPosIni, fpPosFim)));
}

TPesoLido TVornBALLibratek::Decodificar(const std::string& aResposta) {
    return InterpretarEstadoLibratek(aResposta, CampoPeso(aResposta), 0);
}

double TVornBALLibratek::InterpretarRepostaPeso(const std::string& aResposta) {
    return TVornBALClass::Decodificar(aResposta).Valor;
}

void TVornBALLibratek::RegistrarRX(const std::string& resposta) {
    GravaLog("- " + HoraLog() + " RX <- " + resposta, true);
}

void TVornBALLibratek::LeSerial(int MillisecTimeOut) {
    ReceberEInterpretar(MillisecTimeOut);
    GravaLog(LinhaResultado(" , ", fpUltimaResposta.empty() ? std::string() : CampoPeso(fpUltimaResposta)), true);
}

double TVornBALLibratek::LePeso(int MillisecTimeOut) {
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    fpLeitura = {};
    const long long prazo = AgoraMs() + MillisecTimeOut;
    TLeituraPeso anterior;
    bool temAnterior = false;
    while (fpLeitura.Status != TStatusPeso::Ok && AgoraMs() < prazo) {
        LeSerial(static_cast<int>(std::max<long long>(prazo - AgoraMs(), 1)));
        if (fpSemQuadro) {
            // No newer frame came in the time left (a live line gets here at
            // the deadline, a dead one at once, a noisy one with noise): what
            // the scale last said stands.
            if (temAnterior) Restaurar(anterior);
            break;
        }
        anterior = fpLeitura;
        temAnterior = true;
    }
    return fpUltimoPesoLido;
}

}  // namespace vornbal
