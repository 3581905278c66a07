#pragma once
// Fault drills: a scale (or the converter in front of it) misbehaving in the
// ways a shop floor produces, played on a pseudo-terminal or on loopback
// TCP. The suite checks what each drill ends in; bench/bench_drills.cpp
// measures how long each takes past its deadline.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "ScaleFixtures.h"
#include "scale/VornBAL.h"
#include "util/VornFd.h"
#include "util/VornTexto.h"

namespace vornbal::test {

enum class Canal { Pty, Tcp };
inline const char* NomeDoCanal(Canal canal) { return canal == Canal::Pty ? "Pty" : "Tcp"; }
inline void PrintTo(Canal canal, std::ostream* out) { *out << NomeDoCanal(canal); }

constexpr int kPausaMs = 200;  // the protocol's pause between the request and the read

// True when the drill was told to stop within ms (negative: wait for it).
inline bool Parar(int stopFd, int ms) {
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Writes everything, waiting for room; false when told to stop or the
// other side is gone.
inline bool EscreverTudo(int fd, int stopFd, const std::string& bytes) {
    std::size_t feito = 0;
    while (feito < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
        if (n > 0) {
            feito += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || p[1].revents != 0 || (p[0].revents & (POLLERR | POLLHUP))) return false;
    }
    return true;
}

// Waits for the request byte; false when told to stop or the line closed.
inline bool AguardarPedido(int fd, int stopFd) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || p[1].revents != 0) return false;
        char bytes[64];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        for (ssize_t i = 0; i < n; ++i)
            if (bytes[i] == Byte::ENQ) return true;
    }
}

// What the far end does with its side of the line; returns whether it then
// closes the line (otherwise it stays connected and silent until stopped).
using Comportamento = std::function<bool(int fd, int stopFd)>;

// The far end of a pseudo-terminal or of one loopback TCP connection,
// played by a thread.
class Peer {
public:
    Peer(Canal canal, Comportamento comportamento) : fs_comportamento(std::move(comportamento)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        fs_stopR.Reset(fds[0]);
        fs_stopW.Reset(fds[1]);
        if (canal == Canal::Pty) {
            OpenRawPty(fs_lado, fs_slave, fs_porta);
        } else {
            std::string porta;
            fs_listener = LoopbackSocket(porta, 4);
            fs_porta = "TCP:127.0.0.1:" + porta;
        }
        fs_thread = std::thread([this] { Servir(); });
    }
    ~Peer() {
        (void)!::write(fs_stopW.Get(), "x", 1);
        fs_thread.join();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    const std::string& Porta() const { return fs_porta; }

private:
    void Servir() {
        if (fs_listener) {
            pollfd p[2] = {{fs_listener.Get(), POLLIN, 0}, {fs_stopR.Get(), POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0 || p[1].revents != 0) return;
            fs_lado.Reset(::accept4(fs_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!fs_lado) return;
        }
        ::fcntl(fs_lado.Get(), F_SETFL, ::fcntl(fs_lado.Get(), F_GETFL) | O_NONBLOCK);
        if (fs_comportamento(fs_lado.Get(), fs_stopR.Get())) {
            fs_lado.Reset();
            fs_slave.Reset();  // a pty hangs up when both of our ends are gone
        }
        Parar(fs_stopR.Get(), -1);
    }

    Comportamento fs_comportamento;
    TVornFd fs_stopR, fs_stopW, fs_listener, fs_lado, fs_slave;
    std::string fs_porta;
    std::thread fs_thread;
};

struct Drill {
    const char* nome;
    TVornBALModelo modelo;
    int timeoutMs;
    Comportamento peer;
    double esperado;
    bool cortaAntesDoPrazo;  // the line closes, so the read ends early
};

inline void PrintTo(const Drill& drill, std::ostream* out) { *out << drill.nome; }

// When the reading should end: as the pause ends when the line has closed
// meanwhile, otherwise when the time-out after the pause runs out.
inline int PrazoMs(const Drill& drill) { return kPausaMs + (drill.cortaAntesDoPrazo ? 0 : drill.timeoutMs); }

// Grave accents open Toledo 2180 frames, but no CR ever closes one.
inline const std::string kQuadro2180 = "`01.250" + std::string(1, Byte::ETX);

// A converter stuck sending frames as fast as the line takes them.
inline const Comportamento kFluxoSemPausa = [](int fd, int stopFd) {
    std::string rajada;
    while (rajada.size() < 16384) rajada += kQuadro2180;
    while (EscreverTudo(fd, stopFd, rajada)) {
    }
    return false;
};

// A Toledo 2180 frame that never gets its CR.
inline const std::string kQuadroCortado = "`01.2";

inline const Drill kDrills[] = {
    {"GarbageMegabyteWhileAReplyIsAwaited", TVornBALModelo::balToledo2180, 400,
     [](int fd, int stopFd) {
         if (AguardarPedido(fd, stopFd)) EscreverTudo(fd, stopFd, std::string(1 << 20, 'x'));
         return false;
     },
     0, false},  // noise that begins no frame: no usable reply
    {"StreamThatNeverPauses", TVornBALModelo::balToledo2180, 400,
     kFluxoSemPausa,
     -9, false},
    {"OneByteEvery50msForever", TVornBALModelo::balToledo2180, 400,
     [](int fd, int stopFd) {
         // Frames that begin and never end. The opening byte comes again
         // and again: one sent before the reading began is cleared with
         // the line, and the rest alone would be noise, not a frame.
         for (bool abre = true; !Parar(stopFd, 50); abre = !abre)
             if (!EscreverTudo(fd, stopFd, abre ? "`" : "0")) break;
         return false;
     },
     -9, false},
    {"ReplyCutMidFrame", TVornBALModelo::balToledo2180, 400,
     [](int fd, int stopFd) {
         if (AguardarPedido(fd, stopFd)) EscreverTudo(fd, stopFd, kQuadroCortado);
         return false;
     },
     -9, false},
    // A long time-out, so that ending at the hang-up stands far apart from
    // sitting the time-out out.
    {"PeerClosesMidRead", TVornBALModelo::balToledo2180, 10000,
     [](int fd, int stopFd) {
         if (AguardarPedido(fd, stopFd)) EscreverTudo(fd, stopFd, kQuadroCortado);
         return true;
     },
     -9, true},
    {"ConnectedButNeverAnswers", TVornBALModelo::balToledo, 400, [](int, int) { return false; }, -9, false},
};

}  // namespace vornbal::test
