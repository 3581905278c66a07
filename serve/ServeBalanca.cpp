#include "serve/ServeBalanca.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "device/VornBlockChannel.h"
#include "device/VornSystemError.h"
#include "device/serial/VornSerialPort.h"
#include "scale/VornBALModelos.h"
#include "util/VornPeso.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

namespace {

// Gaps between frames kept to tell a sender's interval: the longest of
// them counts, so one late frame makes the bound looser, never tighter.
constexpr std::size_t kIntervalosLembrados = 8;

long long AgoraEpocaMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

TResultado ResultadoDeErro(int status, const std::string& mensagem) {
    return {status, nlohmann::json{{"error", mensagem}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

TBalancaServida::TBalancaServida(const TBalancaConfig& config, TQuadro& quadro, std::size_t indice,
                                 TVornEventLoop& loop)
    : TVornBAL(loop.CreateTimer()),
      fs_config(config),
      fs_quadro(quadro),
      fs_vendas(config.Id, config.Diario, {}, {}, config.Chave),
      fs_indice(indice),
      fs_religar(loop.CreateTimer()),
      fs_pedidos(loop.CreateTimer()),
      fs_resposta(loop.CreateTimer()) {
    Configurar(*this, fs_config.Opcoes);
    if (fs_config.Opcoes.RodarDiario) fs_vendas.RodarDiarioAcimaDe(*fs_config.Opcoes.RodarDiario);
    fs_retrato.Id = fs_config.Id;
    fs_retrato.Nome = fs_config.Nome;
    fs_retrato.Modelo = ToString(Modelo());
    fs_retrato.Porta = Porta();
    fs_retrato.Unidade = UnidadeDoPeso(Modelo());
    fs_retrato.Erro = "not connected yet";
    // On the board before any thread runs: /scales names every scale's
    // model and port from the start.
    Publicar(nullptr);
    SetOnLePeso([this](double, const std::string&) { AoLer(UltimaLeitura()); });
    if (const std::string aviso = fs_vendas.Aviso(); !aviso.empty())
        std::fprintf(stderr, "vornbal serve: scale %s: %s\n", fs_config.Id.c_str(), aviso.c_str());

    fs_religar->SetEnabled(false);
    fs_religar->OnTimer = [this] {
        fs_religar->SetEnabled(false);
        Conectar();
    };
    fs_pedidos->SetEnabled(false);
    fs_pedidos->OnTimer = [this] { Pedir(); };
    fs_resposta->SetEnabled(false);
    fs_resposta->OnTimer = [this] {
        fs_resposta->SetEnabled(false);
        if (Ativo()) MonitorarTimer();
    };
}

TBalancaServida::~TBalancaServida() {
    fs_religar->SetEnabled(false);
    fs_pedidos->SetEnabled(false);
    fs_resposta->SetEnabled(false);
    try {
        Desativar();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornbal serve: scale %s: %s\n", fs_config.Id.c_str(), e.what());
    }
}

void TBalancaServida::Iniciar() { Conectar(); }

void TBalancaServida::Publicar(const char* evento) { fs_quadro.Atualizar(fs_indice, fs_retrato, evento); }

namespace {

// The node a link of /dev/serial leads to, as udev writes it
// ("../../ttyUSB1" from /dev/serial/by-id): "/dev/ttyUSB1". Empty when the
// link is gone.
std::string NoDoLink(const std::string& link) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path alvo = fs::read_symlink(link, ec);
    if (ec) return {};
    const fs::path no = alvo.is_absolute() ? alvo : (fs::path(link).parent_path() / alvo).lexically_normal();
    return fs::exists(no, ec) ? no.string() : std::string();
}

std::string Canonico(const std::string& caminho) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(caminho, ec);
    return ec ? std::string() : real.string();
}

}  // namespace

bool TBalancaServida::SeguirAdaptador(std::string& erro) {
    if (fs_nomeEstavel.empty()) return true;
    const std::string no = NoDoLink(fs_nomeEstavel);
    if (no.empty()) {
        // Its node may now be another adapter's: only the adapter's own name is opened.
        erro = ClassifyErrno(ENOENT, TVornPortOperation::Abrir, fs_nomeEstavel).Message;
        return false;
    }
    if (Canonico(no) == Canonico(TVornSerialPort::DevicePath(Porta()))) return true;
    SetPorta(no);
    fs_retrato.Porta = no;
    std::fprintf(stderr, "vornbal serve: scale %s: its adapter came back as %s (%s)\n", fs_config.Id.c_str(),
                 no.c_str(), fs_nomeEstavel.c_str());
    return true;
}

void TBalancaServida::Conectar() {
    try {
        std::string erro;
        if (!SeguirAdaptador(erro)) {
            Cair(erro);
            return;
        }
        Ativar();
    } catch (const std::exception& e) {
        Cair(e.what());
        return;
    }
    // Named by its node, the adapter is known by its by-id name from now on.
    if (Device().IsSerialPort() && fs_nomeEstavel.empty()) {
        const std::string caminho = TVornSerialPort::DevicePath(Porta());
        const TVornPortaListada nomes = TVornSerialPort::NomesEstaveis(caminho);
        if (!nomes.PorId.empty() && caminho.rfind(TVornSerialPort::RaizDev() + "/serial/", 0) != 0)
            fs_nomeEstavel = nomes.PorId.front();
    }
    const bool voltou = std::exchange(fs_caiu, false);
    fs_religar->SetEnabled(false);
    fs_pausa = PausaInicialMs;
    SetIntervalo(fs_config.Opcoes.Intervalo);
    SetMonitorarBalanca(true);
    // Silence is counted from now; a scale that was silent stays so
    // until it says something.
    fs_pedidosSemResposta = 0;
    fs_ouvidaEm = std::chrono::steady_clock::now();
    fs_intervalos.clear();
    fs_retrato.Conectada = true;
    fs_retrato.Erro.clear();
    Publicar("state");
    if (voltou) std::fprintf(stderr, "vornbal serve: scale %s: connected again\n", fs_config.Id.c_str());
    if (fs_config.Opcoes.Poll) {
        fs_pedidos->SetInterval(fs_config.Opcoes.Intervalo);
        fs_pedidos->SetEnabled(true);
        Pedir();
    }
}

void TBalancaServida::DispositivoChegou(const std::string& no) {
    // A TCP or Bluetooth scale has no node to come back on.
    if (!fs_caiu || !fs_religar->Enabled() || !(Device().IsSerialPort() || Device().IsUSBPort())) return;
    if (!EhMinhaPorta(no)) return;
    // Tried at once; failing, the retry already waiting keeps its time
    // (Cair leaves it) and the pause is not doubled.
    Conectar();
}

bool TBalancaServida::EhMinhaPorta(const std::string& no) {
    // A HID scale is found by its vendor and product, not by a node name:
    // any HID node plugged in may be it.
    if (!Device().IsSerialPort()) return true;
    namespace fs = std::filesystem;
    // udev names nodes under /dev; a tree laid elsewhere stands in for it.
    std::string anunciado = no;
    const std::string raiz = TVornSerialPort::RaizDev();
    if (raiz != "/dev" && anunciado.rfind("/dev/", 0) == 0) anunciado = raiz + anunciado.substr(4);
    // The adapter's by-id name once known; its link is in place before
    // udev announces the node.
    const std::string meu = fs_nomeEstavel.empty() ? TVornSerialPort::DevicePath(Porta()) : fs_nomeEstavel;
    const std::string real = Canonico(anunciado);
    const std::string meuReal = Canonico(meu);
    if (!real.empty() && !meuReal.empty()) return real == meuReal;
    // One of them is not there: only the same name can be the same port.
    return fs::path(anunciado).lexically_normal() == fs::path(meu).lexically_normal();
}

void TBalancaServida::Cair(const std::string& erro) {
    fs_pedidos->SetEnabled(false);
    fs_resposta->SetEnabled(false);
    try {
        Desativar();
    } catch (const std::exception&) {
        // The device is already gone; the first error is the one to report.
    }
    const bool mudou = fs_retrato.Conectada || fs_retrato.Erro != erro;
    fs_caiu = true;
    fs_retrato.Conectada = false;
    fs_retrato.Erro = erro;
    if (mudou) Publicar("state");
    // A retry already waiting keeps its time: a request that found the
    // scale away does not push the next attempt further out.
    if (fs_religar->Enabled()) return;
    if (mudou)
        std::fprintf(stderr, "vornbal serve: scale %s: %s; trying again in %d s\n", fs_config.Id.c_str(),
                     erro.c_str(), fs_pausa / 1000);
    fs_religar->SetInterval(fs_pausa);
    fs_religar->SetEnabled(true);
    fs_pausa = std::min(fs_pausa * 2, PausaMaximaMs);
}

void TBalancaServida::MonitorarTimer() {
    try {
        TVornBAL::MonitorarTimer();
    } catch (const std::exception& e) {
        Cair(e.what());
        return;
    }
    // What arrived was read first: a tick that came late on a busy machine
    // finds the frames that came meanwhile, not a silence.
    if (!fs_config.Opcoes.Poll && Ativo()) VigiarSilencio();
}

long long TBalancaServida::LimiteDeSilencioMs() const {
    const long long visto = fs_intervalos.empty() ? std::max(fs_config.Opcoes.Intervalo, 1000)
                                                  : *std::max_element(fs_intervalos.begin(), fs_intervalos.end());
    // Frames are read once a tick: none can be seen closer than that.
    return IntervalosDeSilencio * std::max<long long>(visto, fs_config.Opcoes.Intervalo);
}

long long TBalancaServida::CaladaHaMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - fs_ouvidaEm).count();
}

void TBalancaServida::VigiarSilencio() {
    if (!fs_calada && CaladaHaMs() > LimiteDeSilencioMs()) Calar();
}

void TBalancaServida::Calar() {
    if (fs_calada) return;
    fs_calada = true;
    const long long calado = CaladaHaMs();
    std::fprintf(stderr, "vornbal serve: scale %s: no reply for %lld.%lld s\n", fs_config.Id.c_str(), calado / 1000,
                 calado % 1000 / 100);
    // What a reading asked of a silent scale gives.
    TLeituraPeso leitura;
    leitura.Status = TStatusPeso::SemResposta;
    leitura.Peso = leitura.Valor = Peso::Erro;
    leitura.Hora = std::chrono::system_clock::now();
    AoLer(leitura);
}

// A scale that only answers requests is asked each interval. The reply is
// read shortly after, not a whole interval later, so a change shows within
// about one interval; a request is held back while a reply still waits,
// since sending clears the input.
void TBalancaServida::Pedir() {
    if (!Ativo()) return;
    try {
        if (Device().BytesParaLer() > 0) return;
        // Requests went unanswered over that many intervals: silent.
        if (fs_pedidosSemResposta >= PedidosSemResposta) Calar();
        SolicitarPeso();
    } catch (const std::exception& e) {
        Cair(e.what());
        return;
    }
    fs_pedidosSemResposta = std::min(fs_pedidosSemResposta + 1, PedidosSemResposta);
    fs_resposta->SetInterval(std::clamp(fs_config.Opcoes.Intervalo / 2, 1, 50));
    fs_resposta->SetEnabled(true);
}

// The reply to a poll still on its way is read before anything else is
// sent: arriving during another exchange, it would join that exchange's
// reply (two frames where one is expected).
void TBalancaServida::ConcluirPedido() {
    if (!fs_resposta->Enabled()) return;
    fs_resposta->SetEnabled(false);
    BAL().LeSerial(std::min(fs_config.Opcoes.TimeOut, 500));
    if (UltimaLeitura().Status != TStatusPeso::SemResposta) AoLer(UltimaLeitura());
}

// A "reading" event when what the scale's JSON shows changes: its weight
// or its status (an empty plate and noise both weigh 0).
void TBalancaServida::AoLer(const TLeituraPeso& leitura) {
    if (leitura.Status != TStatusPeso::SemResposta) Ouviu(leitura);
    fs_retrato.TemLeitura = true;
    fs_retrato.Leitura = leitura;
    fs_retrato.HoraMs = AgoraEpocaMs();
    const bool pronta = JulgarParaVenda(leitura);
    const double peso = PesoDaLeitura(leitura);
    const bool mudou = !fs_publicouLeitura || peso != fs_pesoPublicado || leitura.Status != fs_statusPublicado ||
                       pronta != fs_retrato.ProntaParaVenda;
    fs_retrato.ProntaParaVenda = pronta;
    if (mudou) {
        fs_publicouLeitura = true;
        fs_pesoPublicado = peso;
        fs_statusPublicado = leitura.Status;
    }
    Publicar(mudou ? "reading" : nullptr);
}

void TBalancaServida::Ouviu(const TLeituraPeso& leitura) {
    using namespace std::chrono;
    const auto agora = steady_clock::now();
    // The gaps between frames tell how often it sends; the gap across a
    // silence tells nothing of that.
    if (!fs_calada) {
        fs_intervalos.push_back(duration_cast<milliseconds>(agora - fs_ouvidaEm).count());
        if (fs_intervalos.size() > kIntervalosLembrados) fs_intervalos.pop_front();
    }
    fs_ouvidaEm = agora;
    fs_pedidosSemResposta = 0;
    if (std::exchange(fs_calada, false))
        std::fprintf(stderr, "vornbal serve: scale %s: answering again\n", fs_config.Id.c_str());
    fs_retrato.TemOuvida = true;
    fs_retrato.Ouvida = leitura;
    fs_retrato.OuvidaMs = AgoraEpocaMs();
}

bool TBalancaServida::JulgarParaVenda(const TLeituraPeso& leitura) {
    bool zerou = false;
    const TMotivoVenda motivo = fs_assentamento.Juntar(leitura, std::chrono::steady_clock::now(), zerou);
    if (zerou) {
        try {
            fs_vendas.PratoVazio();
        } catch (const std::exception& e) {
            // The journal could not take it: the next sale of the same
            // weight is refused, nothing worse.
            std::fprintf(stderr, "vornbal serve: scale %s: %s\n", fs_config.Id.c_str(), e.what());
        }
    }
    return motivo == TMotivoVenda::Aceito &&
           !fs_vendas.MesmoQueAUltima(leitura.Peso, fs_assentamento.Opcoes().ToleranciaKg);
}

// A device failure closes the scale and retries it (503); anything else
// the library refuses leaves it as it is (422).
TResultado TBalancaServida::Falha(const std::exception& e) {
    if (dynamic_cast<const EVornPortError*>(&e) != nullptr) {
        Cair(e.what());
        return ResultadoDeErro(503, e.what());
    }
    return ResultadoDeErro(422, e.what());
}

// A reading's JSON object with the scale's name, when it has one.
std::string TBalancaServida::ComNome(std::string objeto) const {
    if (fs_config.Nome.empty() || objeto.size() < 2 || objeto.back() != '}') return objeto;
    objeto.pop_back();
    return objeto + (objeto.size() > 1 ? "," : "") + "\"name\":" + TextoJson(fs_config.Nome) + "}";
}

TResultado TBalancaServida::Ler(int timeout) {
    // A scale away is tried at once: someone is waiting for it.
    if (!Ativo()) Conectar();
    if (!Ativo()) return ResultadoDeErro(503, fs_retrato.Erro);
    try {
        ConcluirPedido();
        return {200, ComNome(ObjetoJson(LerPeso(timeout), UnidadeDoPeso(Modelo())))};
    } catch (const std::exception& e) {
        return Falha(e);
    }
}

TResultado TBalancaServida::LerVenda(const TOpcoesVenda& opcoes) {
    // The rules' tolerance and minimum are kilograms, not raw counts.
    if (!PesoEmQuilos(Modelo()))
        return ResultadoDeErro(422, std::string("a sale-grade weight needs a model that weighs in kilograms; ") +
                                        ToString(Modelo()) + " gives raw counts");
    if (!Ativo()) Conectar();
    if (!Ativo()) return ResultadoDeErro(503, fs_retrato.Erro);
    try {
        ConcluirPedido();
        const TPesoVenda venda = fs_vendas.Ler(*this, opcoes);
        const std::string corpo = ComNome(ObjetoVenda(venda, UnidadeDoPeso(Modelo())));
        if (!venda.Aceito()) {
            // The error first, as every error answer has it, then the reading.
            nlohmann::ordered_json recusa;
            recusa["error"] = cli::TextoDaRecusa(venda, fs_config.Diario, nullptr);
            recusa.update(nlohmann::ordered_json::parse(corpo));
            return {409, recusa.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
        }
        // Sold: the same weight is not ready again until the plate clears.
        if (std::exchange(fs_retrato.ProntaParaVenda, false)) Publicar("reading");
        return {200, corpo};
    } catch (const EVornDiario& e) {
        // Not journaled, not handed over.
        return ResultadoDeErro(500, e.what());
    } catch (const std::exception& e) {
        return Falha(e);
    }
}

TResultado TBalancaServida::EnviarPreco(Currency valor) {
    if (!Ativo()) Conectar();
    if (!Ativo()) return ResultadoDeErro(503, fs_retrato.Erro);
    try {
        ConcluirPedido();
        std::string aviso;
        const bool aceito = cli::EnviarPreco(*this, valor, fs_config.Opcoes.TimeOut, aviso);
        return {200, ObjetoPreco(valor, aceito)};
    } catch (const std::exception& e) {
        return Falha(e);
    }
}

// ---------------------------------------------------------------------------

TLinhaBalanca::TLinhaBalanca(const TBalancaConfig& config, TQuadro& quadro, std::size_t indice)
    : fs_balanca(std::make_unique<TBalancaServida>(config, quadro, indice, fs_loop)), fs_id(config.Id) {}

TLinhaBalanca::~TLinhaBalanca() {
    Parar(-1);
    // The thread is gone: the scale closes here.
    fs_balanca.reset();
}

void TLinhaBalanca::Iniciar() {
    fs_loop.Post([this] { fs_balanca->Iniciar(); });
    fs_thread = std::thread([this] {
        fs_loop.Run();
        std::lock_guard lock(fs_mutex);
        fs_terminada = true;
        fs_terminou.notify_all();
    });
}

bool TLinhaBalanca::Parar(int esperaMs) {
    if (!fs_thread.joinable()) return true;
    fs_loop.Quit();
    {
        std::unique_lock lock(fs_mutex);
        const auto terminada = [this] { return fs_terminada; };
        if (esperaMs < 0)
            fs_terminou.wait(lock, terminada);
        else if (!fs_terminou.wait_for(lock, std::chrono::milliseconds(esperaMs), terminada))
            return false;
    }
    fs_thread.join();
    return true;
}

// ---------------------------------------------------------------------------

struct TPonte::TTarefa {
    TResponder Responder;
    std::chrono::steady_clock::time_point Limite;
    bool Feita = false;  // under the bridge's lock
};

TPonte::TPonte(std::vector<std::reference_wrapper<TVornEventLoop>> loops)
    : fs_loops(std::move(loops)), fs_pendentes(fs_loops.size(), 0), fs_vigia([this] { Vigiar(); }) {}

TPonte::~TPonte() {
    {
        std::lock_guard lock(fs_mutex);
        fs_fim = true;
        fs_mudou.notify_all();
    }
    fs_vigia.join();
}

void TPonte::Concluir(const std::shared_ptr<TTarefa>& tarefa, TResultado resultado) {
    {
        std::lock_guard lock(fs_mutex);
        if (tarefa->Feita) return;
        tarefa->Feita = true;
        std::erase(fs_esperando, tarefa);
    }
    // Outside the lock: the answer goes on to the HTTP side.
    tarefa->Responder(std::move(resultado));
}

void TPonte::Executar(std::size_t balanca, int duracaoMs, std::function<TResultado()> trabalho, TResponder responder,
                      std::function<bool()> clienteFoi) {
    auto tarefa = std::make_shared<TTarefa>();
    tarefa->Responder = std::move(responder);
    auto executar = [this, balanca, tarefa, trabalho = std::move(trabalho), clienteFoi = std::move(clienteFoi)] {
        bool fechada = false;
        bool feita = false;
        {
            std::lock_guard lock(fs_mutex);
            fechada = fs_fechada;
            feita = tarefa->Feita;
            --fs_pendentes[balanca];
        }
        // Answered already (its time ran out, or the server closed).
        if (feita) return;
        if (fechada) return Concluir(tarefa, ResultadoDeErro(503, "the server is stopping"));
        // Nobody waits for it any more: the scale is not asked.
        if (clienteFoi && clienteFoi()) return Concluir(tarefa, ResultadoDeErro(499, "the client has gone"));
        TResultado resultado;
        try {
            resultado = trabalho();
        } catch (const std::exception& e) {
            resultado = ResultadoDeErro(500, e.what());
        }
        Concluir(tarefa, std::move(resultado));
    };
    std::optional<TResultado> recusa;
    {
        // Posted under the lock: once Fechar returns, no work can be
        // queued behind what the closing runs.
        std::lock_guard lock(fs_mutex);
        if (fs_fechada) {
            recusa = ResultadoDeErro(503, "the server is stopping");
        } else if (fs_pendentes.at(balanca) >= MaxPendentes) {
            recusa = ResultadoDeErro(503, "too many requests are waiting for this scale");
        } else {
            const int adiante = fs_pendentes[balanca]++;
            tarefa->Limite = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(static_cast<long long>(adiante + 1) * (duracaoMs + 1000) + 1000);
            fs_esperando.push_back(tarefa);
            fs_loops.at(balanca).get().Post(std::move(executar));
            fs_mudou.notify_all();
        }
    }
    if (recusa) tarefa->Responder(std::move(*recusa));
}

void TPonte::Vigiar() {
    std::unique_lock lock(fs_mutex);
    while (!fs_fim) {
        auto proximo = std::chrono::steady_clock::time_point::max();
        for (const auto& t : fs_esperando) proximo = std::min(proximo, t->Limite);
        if (proximo == std::chrono::steady_clock::time_point::max())
            fs_mudou.wait(lock);
        else
            fs_mudou.wait_until(lock, proximo);
        const auto agora = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<TTarefa>> vencidas;
        for (const auto& t : fs_esperando)
            if (t->Limite <= agora) vencidas.push_back(t);
        lock.unlock();
        for (const auto& t : vencidas)
            Concluir(t, ResultadoDeErro(504, "the scale's work queue did not reach this request in time"));
        lock.lock();
    }
}

void TPonte::Fechar() {
    std::vector<std::shared_ptr<TTarefa>> esperando;
    {
        std::lock_guard lock(fs_mutex);
        fs_fechada = true;
        esperando = fs_esperando;
    }
    for (const auto& t : esperando) Concluir(t, ResultadoDeErro(503, "the server is stopping"));
}

}  // namespace vornbal::cli
