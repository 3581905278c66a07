#include "scale/drivers/VornBALLibratek.h"

#include <algorithm>

#include "device/VornDevice.h"

namespace vornbal {

TPesoLido InterpretarEstadoLibratek(std::string_view aResposta, std::string_view campo, bool campoValido,
                                    double OutroEstado) {
    const std::string_view estado = aResposta.substr(0, 2);
    if (estado == "ST") {
        double valor = 0;
        return campoValido && ConverterDecimal(NormalizarSeparador(Aparar(campo)), valor) ? TPesoLido::Medido(valor)
                                                                                         : Peso::Erro;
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

// The window is the field, of its width: all its bytes there (padding
// blanks, digits, one decimal point) and no digit or point right after it.
TPesoLido TVornBALLibratek::Decodificar(const std::string& aResposta) {
    const std::string campo = Copiar(aResposta, fpPosIni, fpPosFim);
    const bool valido = fpPosFim > 0 &&
                        CampoFixoValido(campo, {static_cast<std::size_t>(fpPosFim), TCampoFixo::TForma::Qualquer}) &&
                        !NumeroContinua(aResposta, std::max(fpPosIni, 1) + fpPosFim);
    return InterpretarEstadoLibratek(aResposta, campo, valido, 0);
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
