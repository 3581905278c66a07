#include "scale/VornBALClass.h"

#include "device/VornDevice.h"
#include "scale/VornBAL.h"

namespace vornbal {

double DecimalOuZero(std::string_view texto) {
    double valor = 0;
    return ConverterDecimal(NormalizarSeparador(texto), valor) ? valor : 0;
}

TVornBALClass::TVornBALClass(TVornBAL* AOwner) {
    if (AOwner == nullptr) throw Exception("Essa Classe deve ser instanciada por TVornBAL");
    fpDevice = &AOwner->Device();
    fpDevice->SetDefaultValues();
}

TVornBALClass::~TVornBALClass() { fpDevice = nullptr; }

void TVornBALClass::GravaLog(const std::string& AString, bool Traduz) { GravarLinhaLog(fpArqLOG, AString, Traduz); }

void TVornBALClass::RegistrarTX(const std::string& pedido) { GravaLog(" - " + HoraLog() + " TX -> " + pedido, true); }

void TVornBALClass::RegistrarRX(const std::string& resposta) {
    GravaLog(" - " + HoraLog() + " RX <- " + resposta, true);
}

void TVornBALClass::EnviarPedido(const std::string& pedido, bool limparAntes) {
    RegistrarTX(pedido);
    if (limparAntes) fpDevice->Limpar();
    fpDevice->EnviaString(pedido);
}

std::string TVornBALClass::LinhaResultado() const { return LinhaResultado(" - ", fpUltimaResposta); }

std::string TVornBALClass::LinhaResultado(std::string_view separador, std::string_view resposta) const {
    return "              UltimoPesoLido: " + DoubleParaTexto(fpUltimoPesoLido) + std::string(separador) +
           "Resposta: " + std::string(resposta);
}

void TVornBALClass::Ativar() {
    if (fpAtivo) return;
    const std::string tracos(80, '-');
    GravaLog("\r\n" + tracos + "\r\nATIVAR - " + DataHoraBanner() + " - Modelo: " + fpModeloStr +
                 " - Porta: " + fpDevice->Porta() + "         Device: " + fpDevice->DeviceToString(false) + "\r\n" +
                 tracos + "\r\n",
             false);
    if (!fpDevice->Porta().empty()) fpDevice->Ativar();
    fpAtivo = true;
    fpUltimaResposta.clear();
    fpUltimoPesoLido = 0;
}

void TVornBALClass::Desativar() {
    if (!fpAtivo) return;
    // The device counts itself closed even when closing fails, so the
    // driver does too: a later Ativar must open it again.
    fpAtivo = false;
    if (!fpDevice->Porta().empty()) fpDevice->Desativar();
}

void TVornBALClass::SolicitarPeso() { EnviarPedido(std::string(1, Byte::ENQ)); }

void TVornBALClass::ReceberEInterpretar(int MillisecTimeOut) {
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    try {
        fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, {});
        RegistrarRX(fpUltimaResposta);
        fpUltimoPesoLido = InterpretarRepostaPeso(fpUltimaResposta);
    } catch (...) {
        // Whatever a port, a hook or a decoder raised, a reading ends in -9.
        fpUltimoPesoLido = Peso::Erro;
    }
}

void TVornBALClass::LeSerial(int MillisecTimeOut) {
    ReceberEInterpretar(MillisecTimeOut);
    GravaLog(LinhaResultado(), true);
}

double TVornBALClass::LePeso(int MillisecTimeOut) {
    if (fpModeloStr == "Generica") return EsperarPesoEstavel(MillisecTimeOut, true);
    SolicitarPeso();
    Pausar(200);
    LeSerial(MillisecTimeOut);
    return fpUltimoPesoLido;
}

double TVornBALClass::EsperarPesoEstavel(int MillisecTimeOut, bool Solicitar) {
    double resultado = Peso::Instavel;
    const long long prazo = AgoraMs() + MillisecTimeOut;
    while (resultado == Peso::Instavel && AgoraMs() < prazo) {
        if (Solicitar) {
            SolicitarPeso();
            Pausar(200);
        }
        const long long restante = std::llabs(prazo - AgoraMs());
        LeSerial(restante > 1000 ? static_cast<int>(restante) : 1000);
        resultado = fpUltimoPesoLido;
    }
    return resultado;
}

// Generic decoder: the PosFim characters from PosIni on (PosFim is a length).
double TVornBALClass::InterpretarRepostaPeso(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    if (fpPosIni == 0 && fpPosFim == 0) return 0;
    const std::string janela = Aparar(Copiar(aResposta, fpPosIni, fpPosFim));
    if (janela.empty()) return 0;
    return ConverterPeso(janela);
}

bool TVornBALClass::EnviarPrecoKg(Currency, int) {
    throw Exception("Modelo " + fpModeloStr + " não possui essa funcionalidade");
}

}  // namespace vornbal
