#include "scale/VornBALClass.h"

#include <algorithm>

#include "device/VornDevice.h"
#include "scale/VornBAL.h"

namespace vornbal {

TPesoLido DecimalOuZero(std::string_view texto) {
    double valor = 0;
    return ConverterDecimal(NormalizarSeparador(texto), valor) ? TPesoLido::Medido(valor) : TPesoLido(0);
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

void TVornBALClass::LimparEntrada() {
    fpDevice->Limpar();
    fpMontador.Limpar();
    fpMontador.Sincronizar();
}

void TVornBALClass::EnviarPedido(const std::string& pedido, bool limparAntes) {
    RegistrarTX(pedido);
    if (limparAntes) LimparEntrada();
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
    fpLeitura = {};
    fpMontador.Limpar();
}

void TVornBALClass::Desativar() {
    if (!fpAtivo) return;
    // The device counts itself closed even when closing fails, so the
    // driver does too: a later Ativar must open it again.
    fpAtivo = false;
    if (!fpDevice->Porta().empty()) fpDevice->Desativar();
}

void TVornBALClass::SolicitarPeso() { EnviarPedido(std::string(1, Byte::ENQ)); }

TStatusPeso TVornBALClass::ReceberQuadros(long long prazoMs, std::deque<std::string>& quadros, bool& dispositivoCalou) {
    const std::size_t precisa = static_cast<std::size_t>(std::max(1, fpMontador.Formato().Concordantes));
    dispositivoCalou = false;
    fpMontador.Extrair(quadros, precisa);
    for (;;) {
        const long long restante = prazoMs - AgoraMs();
        // Enough frames: newer bytes already waiting would hold a newer one.
        if (quadros.size() >= precisa && (restante <= 0 || fpDevice->BytesParaLer() <= 0)) return TStatusPeso::Ok;
        if (restante <= 0) break;
        std::string pedaco;
        try {
            pedaco = fpDevice->LeString(static_cast<int>(std::min<long long>(restante, INT32_MAX)), 0, {});
        } catch (const EVornPortError& e) {
            if (e.ErrorCode() != ErroPorta::TempoEsgotado) throw;
            break;
        }
        // A source that answers at once with nothing (a hook, the null
        // device) has nothing more to give: asking again would spin.
        if (pedaco.empty()) {
            dispositivoCalou = true;
            break;
        }
        fpMontador.Acrescentar(pedaco);
        fpMontador.Extrair(quadros, precisa);
    }
    if (quadros.size() >= precisa) return TStatusPeso::Ok;
    return quadros.empty() && fpMontador.Pendente().empty() ? TStatusPeso::SemResposta : TStatusPeso::TempoEsgotado;
}

void TVornBALClass::Registrar(const TPesoLido& resultado) {
    fpUltimoPesoLido = resultado.Valor;
    fpLeitura.Valor = resultado.Valor;
    fpLeitura.Peso = resultado.Kg;
    fpLeitura.Status = resultado.Status;
    fpLeitura.Resposta = fpUltimaResposta;
    fpLeitura.Hora = std::chrono::system_clock::now();
}

void TVornBALClass::Restaurar(const TLeituraPeso& leitura) {
    fpLeitura = leitura;
    fpUltimoPesoLido = leitura.Valor;
    fpUltimaResposta = leitura.Resposta;
}

TPesoLido TVornBALClass::DecidirQuadros(const std::deque<std::string>& quadros) {
    if (quadros.empty()) return Decodificar({});
    const TPesoLido ultimo = Decodificar(quadros.back());
    for (std::size_t i = 0; i + 1 < quadros.size(); ++i)
        if (!(Decodificar(quadros[i]) == ultimo)) return Peso::Instavel;
    return ultimo;
}

void TVornBALClass::ReceberEInterpretar(int MillisecTimeOut) {
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    TPesoLido resultado;
    try {
        const int tempo = MillisecTimeOut > 0 ? MillisecTimeOut : fpDevice->TimeOutMilissegundos();
        std::deque<std::string> quadros;
        bool calou = false;
        const TStatusPeso recebido = ReceberQuadros(AgoraMs() + tempo, quadros, calou);
        if (recebido == TStatusPeso::Ok) {
            for (const std::string& quadro : quadros) RegistrarRX(quadro);
            fpUltimaResposta = quadros.back();
            resultado = DecidirQuadros(quadros);
        } else if (calou && recebido == TStatusPeso::SemResposta) {
            // An empty reply from a device that does not wait: the model's
            // own answer to nothing.
            RegistrarRX({});
            resultado = TPesoLido::Com(Decodificar({}).Valor, TStatusPeso::SemResposta);
        } else {
            // Nothing, or a frame that never ended: what arrived is no weight.
            fpUltimaResposta = fpMontador.Pendente();
            if (!fpUltimaResposta.empty()) RegistrarRX(fpUltimaResposta);
            resultado = TPesoLido::Com(Peso::Erro, recebido);
        }
    } catch (...) {
        // Whatever a port, a hook or a decoder raised, a reading ends in -9.
        resultado = TPesoLido::Com(Peso::Erro, TStatusPeso::Erro);
    }
    Registrar(resultado);
}

TLeituraPeso TVornBALClass::LerResposta(const std::string& bytes) {
    const std::deque<std::string> todos = [&] {
        const auto v = QuadrosDe(fpMontador.Formato(), bytes);
        return std::deque<std::string>(v.begin(), v.end());
    }();
    const std::size_t precisa = static_cast<std::size_t>(std::max(1, fpMontador.Formato().Concordantes));
    TLeituraPeso leitura;
    leitura.Hora = std::chrono::system_clock::now();
    if (todos.size() < precisa) {
        leitura.Resposta = bytes;
        leitura.Status = bytes.empty() ? TStatusPeso::SemResposta : TStatusPeso::TempoEsgotado;
        leitura.Valor = leitura.Peso = Peso::Erro;
        return leitura;
    }
    const std::deque<std::string> quadros(todos.end() - static_cast<std::ptrdiff_t>(precisa), todos.end());
    const TPesoLido resultado = DecidirQuadros(quadros);
    leitura.Valor = resultado.Valor;
    leitura.Peso = resultado.Kg;
    leitura.Status = resultado.Status;
    leitura.Resposta = quadros.back();
    return leitura;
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
    constexpr int kPausaMs = 200;
    double resultado = Peso::Instavel;
    const long long inicio = AgoraMs();
    const long long prazo = inicio + MillisecTimeOut;
    // The last pass may start just before the time-out: its pause is the
    // one allowance beyond it.
    const long long prazoFinal = prazo + (Solicitar ? kPausaMs : 0);
    TLeituraPeso anterior;
    bool temAnterior = false;
    while (AgoraMs() < prazo) {
        if (Solicitar) {
            SolicitarPeso();
            Pausar(kPausaMs);
        }
        const long long restante = std::max<long long>(prazoFinal - AgoraMs(), 1);
        LeSerial(static_cast<int>(std::min<long long>(restante, INT32_MAX)));
        const TStatusPeso status = fpLeitura.Status;
        if (status == TStatusPeso::SemResposta || status == TStatusPeso::TempoEsgotado) {
            // The time ran out (or the device has nothing) before a newer
            // frame: without a request since, the newest the scale sent
            // still stands.
            if (temAnterior && !Solicitar) Restaurar(anterior);
            resultado = fpUltimoPesoLido;
            break;
        }
        resultado = fpUltimoPesoLido;
        if (status != TStatusPeso::Instavel) break;
        anterior = fpLeitura;
        temAnterior = true;
    }
    return resultado;
}

// Generic decoder: the PosFim characters from PosIni on (PosFim is a length).
TPesoLido TVornBALClass::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    if (fpPosIni == 0 && fpPosFim == 0) return 0;
    const std::string janela = Aparar(Copiar(aResposta, fpPosIni, fpPosFim));
    if (janela.empty()) return 0;
    return ConverterPeso(janela);
}

double TVornBALClass::InterpretarRepostaPeso(const std::string& aResposta) { return Decodificar(aResposta).Valor; }

bool TVornBALClass::EnviarPrecoKg(Currency, int) {
    throw Exception("Modelo " + fpModeloStr + " não possui essa funcionalidade");
}

}  // namespace vornbal
