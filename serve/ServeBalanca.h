#pragma once
// One scale of `vornbal serve`, living on the event loop's thread: it is
// monitored, asked for a weight each interval when it only answers
// requests, and reconnected with a growing pause when its device goes away.
// Readings and connection changes go to the board.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serve/ServeConfig.h"
#include "serve/ServeQuadro.h"
#include "scale/VornBAL.h"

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

    // Configures the component; a setting the library refuses raises TErroUso.
    TBalancaServida(const TBalancaConfig& config, TQuadro& quadro, std::size_t indice, TVornEventLoop& loop);
    ~TBalancaServida() override;

    // The first attempt to connect; failures are retried on their own.
    void Iniciar();
    // One reading, as `vornbal read --json` gives it.
    TResultado Ler(int timeout);
    TResultado EnviarPreco(Currency valor);
    int TimeOut() const noexcept { return fs_config.Opcoes.TimeOut; }

protected:
    void MonitorarTimer() override;

private:
    void Conectar();
    // The device failed or could not be opened: closed, reported, retried.
    void Cair(const std::string& erro);
    void Pedir();
    void ConcluirPedido();
    void AoLer(const TLeituraPeso& leitura);
    TResultado Falha(const std::exception& e);
    void Publicar(const char* evento);

    TBalancaConfig fs_config;
    TQuadro& fs_quadro;
    std::size_t fs_indice;
    TRetrato fs_retrato;
    std::unique_ptr<TVornLoopTimer> fs_religar;
    std::unique_ptr<TVornLoopTimer> fs_pedidos;
    std::unique_ptr<TVornLoopTimer> fs_resposta;
    int fs_pausa = PausaInicialMs;
    bool fs_caiu = false;  // failed since it last connected
    bool fs_publicouLeitura = false;
    double fs_pesoPublicado = 0;
    TStatusPeso fs_statusPublicado = TStatusPeso::SemResposta;
};

// Hands work to the loop's thread and waits for its answer. Work for one
// scale runs one at a time, in the order asked, on the one open port.
class TPonte {
public:
    // Requests waiting for one scale; one more is answered 503 at once.
    static constexpr int MaxPendentes = 64;

    TPonte(TVornEventLoop& loop, std::size_t balancas);
    // Runs trabalho on the loop; gives up (504) after its share of the
    // queue, each piece of work ahead counted at duracaoMs.
    TResultado Executar(std::size_t balanca, int duracaoMs, std::function<TResultado()> trabalho);
    // From now on nothing new runs: queued work answers 503 unrun.
    void Fechar();

private:
    struct TTarefa;
    TVornEventLoop& fs_loop;
    std::mutex fs_mutex;
    bool fs_fechada = false;
    std::vector<int> fs_pendentes;
    int fs_total = 0;
};

}  // namespace vornbal::cli
