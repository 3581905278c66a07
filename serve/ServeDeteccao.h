#pragma once
// POST /detect of `vornbal serve`: the library's detection on a port that no
// scale of this server uses. Each detection runs on a thread of its own
// with a deadline, so the scales, the streams and the other requests never
// wait for one; a few at most run at once, one per port.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "scale/VornDeteccao.h"
#include "serve/ServeBalanca.h"
#include "serve/ServeConfig.h"
#include "serve/ServeQuadro.h"

namespace vornbal::cli {

struct TPedidoDeteccao {
    std::string Porta;
    TOpcoesDeteccao Opcoes;
};

class TDeteccoes {
public:
    // Detections at once; one more is answered 429.
    static constexpr int MaxSimultaneas = 2;
    // Past the sweep's own budget, what a TCP converter's connection and a
    // loaded machine may add before the client is answered 504.
    static constexpr int FolgaMs = 10000;
    using TResponder = std::function<void(TResultado)>;

    // The scales' ports, as configured and as the board shows them now
    // (a scale may have followed its adapter to another node).
    TDeteccoes(const TServeConfig& config, const TQuadro& quadro);
    // Parar.
    ~TDeteccoes();
    TDeteccoes(const TDeteccoes&) = delete;
    TDeteccoes& operator=(const TDeteccoes&) = delete;

    // Gives the answer to responder exactly once: at once when refused (409
    // for a port a scale of this server uses or one being detected, 429
    // beyond MaxSimultaneas, 503 when stopping), else from the detection's
    // thread: 200 with the result as `vornbal detect --json` gives it, 409
    // when another program holds the port, 503 when it cannot be opened or
    // the detection was stopped, 504 past its deadline. A detection whose
    // client has gone (clienteFoi says so) stops at its next step.
    void Detectar(TPedidoDeteccao pedido, TResponder responder, std::function<bool()> clienteFoi = {});
    // Detections under way are answered 503 now and stop at their next
    // step, closing their port and giving it back its settings; new ones
    // are refused. Does not wait.
    void Cancelar();
    // Cancels, then waits for every detection's thread to end.
    void Parar();

private:
    struct TEmCurso;
    void Rodar(const std::shared_ptr<TEmCurso>& deteccao, const TPedidoDeteccao& pedido);
    // The first answer stands.
    void Responder(TEmCurso& deteccao, TResultado resultado);
    // Answers 504 past each deadline, and joins the threads that ended.
    void Vigiar();

    const TServeConfig& fs_config;
    const TQuadro& fs_quadro;
    std::mutex fs_mutex;
    std::condition_variable fs_mudou;
    std::list<std::shared_ptr<TEmCurso>> fs_emCurso;
    bool fs_cancelada = false;
    bool fs_fim = false;
    std::thread fs_vigia;  // last: it starts once the rest is ready
};

}  // namespace vornbal::cli
