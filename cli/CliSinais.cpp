#include "cli/CliSinais.h"

#include <pthread.h>
#include <signal.h>

namespace vornbal::cli {

namespace {

// SIGUSR1 only wakes the waiting thread when we are done.
sigset_t Conjunto() {
    sigset_t conjunto;
    sigemptyset(&conjunto);
    sigaddset(&conjunto, SIGINT);
    sigaddset(&conjunto, SIGTERM);
    sigaddset(&conjunto, SIGUSR1);
    return conjunto;
}

}  // namespace

TSinaisDeParada::TSinaisDeParada(TVornEventLoop& loop) : fs_loop(loop) {
    const sigset_t conjunto = Conjunto();
    // Stays blocked until exit: a second Ctrl-C while closing the port must
    // not kill the process half-way.
    pthread_sigmask(SIG_BLOCK, &conjunto, nullptr);
    fs_espera = std::thread([this, conjunto] {
        for (;;) {
            int sinal = 0;
            if (sigwait(&conjunto, &sinal) != 0) continue;
            if (fs_fim.load()) return;
            if (sinal == SIGINT || sinal == SIGTERM) {
                fs_recebido = true;
                fs_loop.Quit();
            }
        }
    });
}

TSinaisDeParada::~TSinaisDeParada() {
    fs_fim = true;
    pthread_kill(fs_espera.native_handle(), SIGUSR1);
    fs_espera.join();
}

}  // namespace vornbal::cli
