#include "scale/VornBALClass.h"

#include <algorithm>

#include "device/VornDevice.h"
#include "scale/VornBAL.h"

namespace vornbal {

double PesoDaLeitura(const TLeituraPeso& leitura) noexcept {
    return leitura.Status == TStatusPeso::Negativo && leitura.Peso < 0 ? leitura.Peso : leitura.Valor;
}

TPesoLido DecimalOuZero(std::string_view texto) {
    double valor = 0;
    return ConverterDecimal(NormalizarSeparador(texto), valor) ? TPesoLido::Medido(valor) : TPesoLido(0);
}

TVornBALClass::TVornBALClass(TVornBAL* AOwner) {
    if (AOwner == nullptr) throw Exception("Essa Classe deve ser instanciada por TVornBAL");
    fpDevice = &AOwner->Device();
    fpDevice->SetDefaultValues();
    // The generic reply is any text with the weight in a window, ended by
    // CR or by the line falling silent.
    SetFormatoQuadro(QuadroAte({"\r"}));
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
}

void TVornBALClass::AguardarResposta() { fpMontador.PedidoEnviado(); }

void TVornBALClass::EnviarPedido(const std::string& pedido, bool limparAntes) {
    RegistrarTX(pedido);
    if (limparAntes) LimparEntrada();
    fpDevice->EnviaString(pedido);
    AguardarResposta();
}

long long TVornBALClass::SilencioMs() const {
    // Adapters, converters and radios hand a reply over in bursts some
    // milliseconds apart; a scale sends its reply back to back.
    constexpr long long kMinimoMs = 100;
    constexpr long long kCaracteres = 10;
    if (!fpDevice->IsSerialPort()) return kMinimoMs;
    const long long baud = std::max(fpDevice->Baud(), 1);
    const long long bits = 1 + fpDevice->Data() + (fpDevice->Parity() == TVornSerialParity::pNone ? 0 : 1) +
                           (fpDevice->Stop() == TVornSerialStop::s1 ? 1 : 2);
    return std::max(kMinimoMs, (kCaracteres * bits * 1000 + baud - 1) / baud);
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

TStatusPeso TVornBALClass::ReceberQuadros(long long prazoMs, std::deque<std::string>& quadros, bool& dispositivoCalou,
                                          std::string& recebido) {
    const std::size_t precisa = static_cast<std::size_t>(std::max(1, fpMontador.Formato().Concordantes));
    dispositivoCalou = false;
    recebido = fpMontador.Pendente();
    fpMontador.Extrair(quadros, precisa);
    // The gap that ends a reply is at most the reading's own time.
    const long long silencio = std::min(SilencioMs(), std::max<long long>(prazoMs - AgoraMs(), 1));
    // A fast line may always have a byte more: catching up stops after a
    // few passes, or the reading would last until its deadline.
    constexpr int kMaxAlcances = 8;
    int alcances = 0;
    for (;;) {
        const long long restante = prazoMs - AgoraMs();
        // Enough frames: newer bytes already waiting would hold a newer one,
        // and so would the rest of a reply still coming after them.
        // A reply still coming is read to its end (its silence, or the
        // deadline) however slowly it comes.
        if (quadros.size() >= precisa) {
            if (restante <= 0) return TStatusPeso::Ok;
            if (!fpMontador.RespostaEmCurso() && (alcances++ >= kMaxAlcances || fpDevice->BytesParaLer() <= 0))
                return TStatusPeso::Ok;
        }
        if (restante <= 0) break;
        // Where a gap in the line ends a reply, wait for the next byte only
        // that long.
        // A wait as long as what remains is the reading's last: what it finds
        // (or not) ends the reading.
        const bool ateSilencio = fpMontador.EsperaSilencio() && silencio < restante;
        const auto lido = LerPedaco(ateSilencio ? silencio : restante, dispositivoCalou, ateSilencio);
        if (!lido && ateSilencio) {
            fpMontador.Silencio();
            fpMontador.Extrair(quadros, precisa);
            continue;
        }
        if (!lido) break;
        if (dispositivoCalou) {
            // A source that answers at once with nothing has said all it had.
            fpMontador.Silencio();
            fpMontador.Extrair(quadros, precisa);
            break;
        }
        const std::string& pedaco = *lido;
        recebido += pedaco;
        if (recebido.size() > TVornMontadorQuadros::MaxPendente)
            recebido.erase(0, recebido.size() - TVornMontadorQuadros::MaxPendente);
        fpMontador.Acrescentar(pedaco);
        fpMontador.Extrair(quadros, precisa);
    }
    if (quadros.size() >= precisa) return TStatusPeso::Ok;
    return SemQuadros(recebido, fpMontador.Pendente(), quadros.empty());
}

std::optional<std::string> TVornBALClass::LerPedaco(long long restanteMs, bool& calou, bool ateSilencio) {
    calou = false;
    std::string pedaco;
    const long long inicio = AgoraMs();
    try {
        pedaco = fpDevice->LeString(static_cast<int>(std::min<long long>(restanteMs, INT32_MAX)), 0, {});
    } catch (const EVornPortError& e) {
        if (e.ErrorCode() != ErroPorta::TempoEsgotado) throw;
        return std::nullopt;
    }
    // Nothing after a wait for the line's silence (a hook honours it) is the
    // silence; else nothing is a source with nothing to say.
    if (pedaco.empty() && ateSilencio && AgoraMs() - inicio >= restanteMs) return std::nullopt;
    calou = pedaco.empty();
    return pedaco;
}

TStatusPeso TVornBALClass::SemQuadros(std::string_view recebido, std::string_view pendente, bool nenhumQuadro) {
    // Line ends alone are the end of what came before: nothing.
    const bool soSeparadores =
        std::all_of(recebido.begin(), recebido.end(), [](char c) { return c == '\r' || c == '\n'; });
    if (soSeparadores && nenhumQuadro) return TStatusPeso::SemResposta;
    // Bytes came: a frame that never ended, or nothing that even began one.
    return pendente.empty() && nenhumQuadro ? TStatusPeso::Invalida : TStatusPeso::TempoEsgotado;
}

void TVornBALClass::Registrar(const TPesoLido& resultado) {
    fpUltimoPesoLido = resultado.Valor;
    fpLeitura.Valor = resultado.Valor;
    fpLeitura.Peso = resultado.Kg;
    fpLeitura.Status = resultado.Status;
    fpLeitura.Resposta = fpUltimaResposta;
    fpLeitura.Detalhe = resultado.Nota != nullptr ? resultado.Nota : "";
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

TPesoLido TVornBALClass::Concluir(TStatusPeso status, const std::deque<std::string>& quadros, bool calou,
                                  const std::string& recebido, const std::string& pendente) {
    if (status == TStatusPeso::Ok) {
        for (const std::string& quadro : quadros) RegistrarRX(quadro);
        fpUltimaResposta = quadros.back();
        return DecidirQuadros(quadros);
    }
    if (status == TStatusPeso::SemResposta) {
        // A device that does not wait hands over an empty reply: the model's
        // own answer to nothing. One that waited raised its time-out: -9.
        if (calou) RegistrarRX({});
        return TPesoLido::Com(calou ? Decodificar({}).Valor : Peso::Erro, status);
    }
    // Noise that began no frame is no usable reply (0); a frame the deadline
    // cut short is a read that failed (-9).
    fpUltimaResposta = pendente.empty() ? recebido : pendente;
    RegistrarRX(fpUltimaResposta);
    return TPesoLido::Com(status == TStatusPeso::Invalida ? Peso::SemResposta : Peso::Erro, status);
}

void TVornBALClass::ReceberEInterpretar(int MillisecTimeOut) {
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    TPesoLido resultado;
    try {
        const int tempo = MillisecTimeOut > 0 ? MillisecTimeOut : fpDevice->TimeOutMilissegundos();
        std::deque<std::string> quadros;
        bool calou = false;
        std::string recebido;
        const TStatusPeso status = ReceberQuadros(AgoraMs() + tempo, quadros, calou, recebido);
        resultado = Concluir(status, quadros, calou, recebido, fpMontador.Pendente());
        fpSemQuadro = status != TStatusPeso::Ok;
    } catch (...) {
        // Whatever a port, a hook or a decoder raised, a reading ends in -9.
        resultado = TPesoLido::Com(Peso::Erro, TStatusPeso::Erro);
        fpSemQuadro = true;
    }
    Registrar(resultado);
}

TLeituraPeso TVornBALClass::LerResposta(const std::string& bytes, bool silencioNoFim) {
    const std::size_t precisa = static_cast<std::size_t>(std::max(1, fpMontador.Formato().Concordantes));
    // A reader of its own: the reads' one keeps what the line has sent.
    // What it is given is a reply that ended with the line falling silent.
    TVornMontadorQuadros montador(fpMontador.Formato());
    montador.Sincronizar();
    montador.PedidoEnviado();
    TQuadrosLidos lidos;
    montador.ExtrairDe(bytes, lidos.Quadros, precisa);
    if (silencioNoFim) {
        montador.Silencio();
        montador.Extrair(lidos.Quadros, precisa);
    }
    lidos.Recebido = bytes;
    lidos.Pendente = montador.Pendente();
    return Decidir(lidos);
}

TLeituraPeso TVornBALClass::Decidir(const TQuadrosLidos& lidos) {
    const std::size_t precisa = static_cast<std::size_t>(std::max(1, fpMontador.Formato().Concordantes));
    const TStatusPeso status = lidos.Quadros.size() >= precisa
                                   ? TStatusPeso::Ok
                                   : SemQuadros(lidos.Recebido, lidos.Pendente, lidos.Quadros.empty());
    // A decode is no reading: the driver's last reply and its log stay.
    const std::string respostaAntes = fpUltimaResposta;
    const std::string arqLog = fpArqLOG;
    fpArqLOG.clear();
    TPesoLido resultado;
    try {
        resultado = Concluir(status, lidos.Quadros, false, lidos.Recebido, lidos.Pendente);
    } catch (const std::exception&) {
        // As a read: a decoder that raises makes the reading -9.
        resultado = TPesoLido::Com(Peso::Erro, TStatusPeso::Erro);
    }
    TLeituraPeso leitura;
    leitura.Valor = resultado.Valor;
    leitura.Peso = resultado.Kg;
    leitura.Status = resultado.Status;
    leitura.Resposta = fpUltimaResposta;
    leitura.Detalhe = resultado.Nota != nullptr ? resultado.Nota : "";
    leitura.Hora = std::chrono::system_clock::now();
    fpUltimaResposta = respostaAntes;
    fpArqLOG = arqLog;
    return leitura;
}

void TVornBALClass::LeSerial(int MillisecTimeOut) {
    ReceberEInterpretar(MillisecTimeOut);
    GravaLog(LinhaResultado(), true);
}

double TVornBALClass::LePeso(int MillisecTimeOut) {
    if (fpModeloStr == "Generica") return EsperarPesoEstavel(MillisecTimeOut, true);
    return PedirELer(MillisecTimeOut, 200);
}

double TVornBALClass::PedirELer(int MillisecTimeOut, int pausaMs) {
    // The reading ends by its time-out plus the pause, whatever the request
    // itself cost (a transport that clears its input by reading it).
    const long long fim = AgoraMs() + std::max(MillisecTimeOut, 0) + pausaMs;
    SolicitarPeso();
    fpDevice->PausaDoProtocolo(static_cast<int>(std::clamp<long long>(fim - AgoraMs(), 0, pausaMs)));
    LeSerial(static_cast<int>(std::clamp<long long>(fim - AgoraMs(), 1, INT32_MAX)));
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
            // A pass that starts just before the time-out pauses only up to
            // the one allowance.
            fpDevice->PausaDoProtocolo(static_cast<int>(std::clamp<long long>(prazoFinal - AgoraMs(), 0, kPausaMs)));
        }
        const long long restante = std::max<long long>(prazoFinal - AgoraMs(), 1);
        LeSerial(static_cast<int>(std::min<long long>(restante, INT32_MAX)));
        if (fpSemQuadro) {
            // The time ran out (or the device has nothing, or only noise)
            // before a newer frame: without a request since, the newest the
            // scale sent still stands.
            if (temAnterior && !Solicitar) Restaurar(anterior);
            resultado = fpUltimoPesoLido;
            break;
        }
        resultado = fpUltimoPesoLido;
        if (fpLeitura.Status != TStatusPeso::Instavel) break;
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
