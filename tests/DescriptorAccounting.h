#pragma once
// Activation cycles for descriptor and thread accounting, shared by the
// suite's short run and the benchmark's long one.

#include <filesystem>
#include <memory>
#include <string>

#include "ScaleFixtures.h"
#include "scale/VornBAL.h"

namespace vornbal::test {

struct TRecursos {
    int descritores = 0;
    int threads = 0;
    bool operator==(const TRecursos&) const = default;
};

inline int ContarEntradas(const char* pasta) {
    int total = 0;
    for ([[maybe_unused]] const auto& entrada : std::filesystem::directory_iterator(pasta)) ++total;
    return total;
}

inline TRecursos ContarRecursos() { return {ContarEntradas("/proc/self/fd"), ContarEntradas("/proc/self/task")}; }

inline void PrintTo(const TRecursos& r, std::ostream* out) {
    *out << r.descritores << " descriptors, " << r.threads << " threads";
}

// Cycles through six ports: a pseudo-terminal and a TCP listener that open,
// a missing serial port, a refused address and a port another component
// holds, which do not.
class CiclosDeAtivacao {
public:
    struct TResultado {
        int sucessos = 0;
        int falhas = 0;
    };

    CiclosDeAtivacao() {
        fs_recusado = LoopbackSocket(fs_portaRecusada);  // bound, not listening
        // Connections wait in the backlog, never accepted: each connect
        // succeeds at once, however fast the cycles run.
        fs_ouvinte = LoopbackSocket(fs_portaOuvinte, 4096);
        fs_dono.SetPorta(fs_emUso.Path());
        fs_dono.Ativar();
    }

    TResultado Rodar(int ciclos) {
        // Good and bad ports alternate, so half the cycles fail.
        const std::string portas[] = {fs_pty.Path(), "/dev/ttyVORNBAL-NONE", "TCP:127.0.0.1:" + fs_portaOuvinte,
                                      "TCP:127.0.0.1:" + fs_portaRecusada, fs_pty.Path(), fs_emUso.Path()};
        TResultado r;
        TVornBAL bal(std::make_unique<TVornManualTimer>());
        bal.Device().SetTimeOut(1);
        for (int i = 0; i < ciclos; ++i) {
            const std::string& porta = portas[static_cast<std::size_t>(i) % std::size(portas)];
            bal.SetPorta(porta);
            try {
                bal.Ativar();
                bal.Desativar();
                ++r.sucessos;
            } catch (const Exception&) {
                ++r.falhas;
            }
        }
        return r;
    }

private:
    PtyScale fs_pty;
    PtyScale fs_emUso;
    TVornBAL fs_dono{std::make_unique<TVornManualTimer>()};
    std::string fs_portaRecusada;
    TVornFd fs_recusado;
    std::string fs_portaOuvinte;
    TVornFd fs_ouvinte;
};

}  // namespace vornbal::test
