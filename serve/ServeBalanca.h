#pragma once
// One scale of `vornbal serve`, living on its own event loop's thread: it
// is monitored, asked for a weight each interval when it only answers
// requests, and reconnected with a growing pause when its device goes away.
// Readings and connection changes go to the board.

#include <functional>
#include <memory>
#include <mutex>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "serve/ServeConfig.h"
#include "serve/ServeQuadro.h"
#include "scale/VornBAL.h"
#include "scale/VornVenda.h"

namespace vornbal::cli {

// An answer for the HTTP side: status and JSON body.
struct TResultado {
    int Status = 200;
    std::string Corpo;
};
TResultado ResultadoDeErro(int status, const std::string& mensagem);

class TBalancaServida : public TVornBAL {
public:
    // Pauses between attempts to reconnect: the first, and the longest.
    static constexpr int PausaInicialMs = 1000;
    static constexpr int PausaMaximaMs = 30000;

    // Configures the component; a setting the library refuses raises TErroUso,
    // a journal that cannot be opened Exception.
    TBalancaServida(const TBalancaConfig& config, TQuadro& quadro, std::size_t indice, TVornEventLoop& loop);
    ~TBalancaServida() override;

    // The first attempt to connect; failures are retried on their own.
    void Iniciar();
    // One reading, as `vornbal read --json` gives it.
    TResultado Ler(int timeout);
    // A sale-grade reading: the reading with its id, or 409 with the reason.
    TResultado LerVenda(const TOpcoesVenda& opcoes);
    TResultado EnviarPreco(Currency valor);
    int TimeOut() const noexcept { return fs_config.Opcoes.TimeOut; }
    // A device node was plugged in: a scale waiting to reconnect tries now
    // when the node is its port; other ports leave it to its pause.
    void DispositivoChegou(const std::string& no);
    // Polls a scale may leave unanswered before it is taken as silent.
    static constexpr int PedidosSemResposta = 3;
    // A scale that sends on its own is silent after this many of its
    // intervals without a frame.
    static constexpr int IntervalosDeSilencio = 5;

protected:
    void MonitorarTimer() override;

private:
    void Conectar();
    // Where the scale's adapter is now: its by-id name leads to the node it
    // has this time. False, with the reason in erro, when it is not plugged in.
    bool SeguirAdaptador(std::string& erro);
    // The device failed or could not be opened: closed, reported, retried.
    void Cair(const std::string& erro);
    void Pedir();
    // Whether the node announced is the one this scale's port names now.
    bool EhMinhaPorta(const std::string& no);
    // How long a scale that sends on its own may stay quiet: five of the
    // gaps seen between its frames, or of a second until two were seen.
    long long LimiteDeSilencioMs() const;
    // The scale has stopped answering: its status becomes no-reply, not
    // ready, and everyone is told; the last weight it sent is kept.
    void Calar();
    void VigiarSilencio();
    // Since the scale last said anything.
    long long CaladaHaMs() const;
    void ConcluirPedido();
    void AoLer(const TLeituraPeso& leitura);
    // The scale said something: its silence ends.
    void Ouviu(const TLeituraPeso& leitura);
    TResultado Falha(const std::exception& e);
    std::string ComNome(std::string objeto) const;
    void Publicar(const char* evento);
    // Whether the weight shown is sale-grade now, from the monitoring.
    bool JulgarParaVenda(const TLeituraPeso& leitura);

    TBalancaConfig fs_config;
    TQuadro& fs_quadro;
    TVornVendas fs_vendas;
    TVornAssentamento fs_assentamento{TOpcoesVenda{}};
    std::size_t fs_indice;
    TRetrato fs_retrato;
    std::unique_ptr<TVornLoopTimer> fs_religar;
    std::unique_ptr<TVornLoopTimer> fs_pedidos;
    std::unique_ptr<TVornLoopTimer> fs_resposta;
    int fs_pausa = PausaInicialMs;
    // The adapter's by-id name, once connected through a plain node that
    // has one: a replug may give the adapter another node.
    std::string fs_nomeEstavel;
    bool fs_caiu = false;  // failed since it last connected
    // Silence: polls sent since the scale last said anything, when it last
    // did, the latest gaps between its frames, and whether it is silent.
    int fs_pedidosSemResposta = 0;
    std::chrono::steady_clock::time_point fs_ouvidaEm{};
    std::deque<long long> fs_intervalos;
    bool fs_calada = false;
    bool fs_publicouLeitura = false;
    double fs_pesoPublicado = 0;
    TStatusPeso fs_statusPublicado = TStatusPeso::SemResposta;
};

// A scale with a thread of its own: its monitoring, polls, readings and
// prices run on its own loop, so a slow, silent or reconnecting scale
// delays only its own requests.
class TLinhaBalanca {
public:
    // Configures the scale (raising TErroUso as TBalancaServida does); the
    // thread starts with Iniciar.
    TLinhaBalanca(const TBalancaConfig& config, TQuadro& quadro, std::size_t indice);
    // Stops the thread if still running, then closes the scale.
    ~TLinhaBalanca();
    TLinhaBalanca(const TLinhaBalanca&) = delete;
    TLinhaBalanca& operator=(const TLinhaBalanca&) = delete;

    // Starts the thread; the first connection is made on it.
    void Iniciar();
    // Asks the loop to end and waits for the work under way, at most
    // esperaMs: false when the thread is still busy (a long reading), and
    // then the scale must be left to it.
    bool Parar(int esperaMs);
    TVornEventLoop& Loop() noexcept { return fs_loop; }
    TBalancaServida& Balanca() noexcept { return *fs_balanca; }
    const std::string& Id() const noexcept { return fs_id; }

private:
    TVornEventLoop fs_loop;
    std::unique_ptr<TBalancaServida> fs_balanca;
    std::string fs_id;
    std::mutex fs_mutex;
    std::condition_variable fs_terminou;
    bool fs_terminada = false;
    std::thread fs_thread;
};

// Hands work to a scale's thread and gives its answer back. Work for one
// scale runs one at a time, in the order asked, on the one open port; each
// scale's work is apart from the others'. Nobody waits on a thread for it.
class TPonte {
public:
    // Requests waiting for one scale; one more is answered 503 at once.
    static constexpr int MaxPendentes = 64;
    using TResponder = std::function<void(TResultado)>;

    // One loop per scale, in the scales' order; they outlive the bridge.
    explicit TPonte(std::vector<std::reference_wrapper<TVornEventLoop>> loops);
    ~TPonte();
    TPonte(const TPonte&) = delete;
    TPonte& operator=(const TPonte&) = delete;

    // Runs trabalho on the scale's loop and gives its result to responder,
    // exactly once, on whichever thread has it (this one when refused at
    // once). Gives up (504) after its share of that scale's queue, each
    // piece of work ahead counted at duracaoMs. Work whose client has gone
    // (clienteFoi says so) is dropped unrun.
    void Executar(std::size_t balanca, int duracaoMs, std::function<TResultado()> trabalho, TResponder responder,
                  std::function<bool()> clienteFoi = {});
    // From now on nothing new runs: every request still waiting answers
    // 503 at once, and queued work is dropped unrun.
    void Fechar();

private:
    struct TTarefa;
    // Answers the task unless it has its answer already.
    void Concluir(const std::shared_ptr<TTarefa>& tarefa, TResultado resultado);
    // Answers 504 to each task past its time.
    void Vigiar();

    std::vector<std::reference_wrapper<TVornEventLoop>> fs_loops;
    std::mutex fs_mutex;
    std::condition_variable fs_mudou;
    bool fs_fechada = false;
    bool fs_fim = false;
    std::vector<int> fs_pendentes;
    std::vector<std::shared_ptr<TTarefa>> fs_esperando;
    std::thread fs_vigia;
};

}  // namespace vornbal::cli
