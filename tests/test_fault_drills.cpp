// Fault drills: a scale (or the converter in front of it) misbehaving in the
// ways a shop floor produces, played on a pseudo-terminal and on loopback
// TCP. Each drill must end in its documented result within the time-out
// plus a small margin, keep the channel's memory under its cap, and leave the
// component able to read the next scale.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "device/VornBlockChannel.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

enum class Canal { Pty, Tcp };
void PrintTo(Canal canal, std::ostream* out) { *out << (canal == Canal::Pty ? "Pty" : "Tcp"); }

constexpr long long kMargemMs = 50;  // what a drill may take beyond its deadline
constexpr int kPausaMs = 200;         // between the request and the read

// True when the drill was told to stop within ms (negative: wait for it).
bool Parar(int stopFd, int ms) {
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Writes everything, waiting for room; false when told to stop or the
// other side is gone.
bool EscreverTudo(int fd, int stopFd, const std::string& bytes) {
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
bool AguardarPedido(int fd, int stopFd) {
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

// A well-behaved Toledo scale, for the reading after each drill.
const Comportamento kEscalaBoa = [](int fd, int stopFd) {
    while (AguardarPedido(fd, stopFd))
        if (!EscreverTudo(fd, stopFd, STX + "01.250" + ETX)) break;
    return false;
};

long long DesdeMs(std::chrono::steady_clock::time_point inicio) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
}

TVornBlockChannel& CanalDe(TVornBAL& bal) {
    return bal.Device().IsSerialPort() ? static_cast<TVornBlockChannel&>(bal.Device().Serial())
                                       : static_cast<TVornBlockChannel&>(bal.Device().Socket());
}

struct Drill {
    const char* nome;
    TVornBALModelo modelo;
    int timeoutMs;
    Comportamento peer;
    double esperado;
    bool cortaAntesDoPrazo;  // the line closes, so the read ends early
};

const std::string kQuadro2180 = STX + " 1.250" + ETX;  // no CR: never a whole frame

// A converter stuck sending frames as fast as the line takes them.
const Comportamento kFluxoSemPausa = [](int fd, int stopFd) {
    std::string rajada;
    while (rajada.size() < 16384) rajada += kQuadro2180;
    while (EscreverTudo(fd, stopFd, rajada)) {
    }
    return false;
};

const Drill kDrills[] = {
    {"GarbageMegabyteWhileAReplyIsAwaited", TVornBALModelo::balToledo2180, 400,
     [](int fd, int stopFd) {
         if (AguardarPedido(fd, stopFd)) EscreverTudo(fd, stopFd, std::string(1 << 20, 'x'));
         return false;
     },
     -9, false},
    {"StreamThatNeverPauses", TVornBALModelo::balToledo2180, 400,
     kFluxoSemPausa,
     -9, false},
    {"OneByteEvery50msForever", TVornBALModelo::balToledo2180, 400,
     [](int fd, int stopFd) {
         while (!Parar(stopFd, 50))
             if (!EscreverTudo(fd, stopFd, "0")) break;
         return false;
     },
     -9, false},
    {"ReplyCutMidFrame", TVornBALModelo::balToledo2180, 400,
     [](int fd, int stopFd) {
         if (AguardarPedido(fd, stopFd)) EscreverTudo(fd, stopFd, STX + " 1.2");
         return false;
     },
     -9, false},
    {"PeerClosesMidRead", TVornBALModelo::balToledo2180, 2000,
     [](int fd, int stopFd) {
         if (AguardarPedido(fd, stopFd)) EscreverTudo(fd, stopFd, STX + " 1.2");
         return true;
     },
     -9, true},
    {"ConnectedButNeverAnswers", TVornBALModelo::balToledo, 400, [](int, int) { return false; }, -9, false},
};

struct DrillTest : ::testing::TestWithParam<std::tuple<Canal, Drill>> {};

TEST_P(DrillTest, EndsInItsResultWithinTheTimeOutAndTheComponentReadsOnAfterwards) {
    const auto& [canal, drill] = GetParam();
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(drill.modelo);
    {
        Peer peer(canal, drill.peer);
        bal.SetPorta(peer.Porta());
        bal.Ativar();
        const auto inicio = std::chrono::steady_clock::now();
        EXPECT_DOUBLE_EQ(bal.LePeso(drill.timeoutMs), drill.esperado);
        const long long gasto = DesdeMs(inicio);
        EXPECT_LE(gasto, kPausaMs + drill.timeoutMs + kMargemMs);
        if (drill.cortaAntesDoPrazo) {
            EXPECT_LT(gasto, kPausaMs + drill.timeoutMs);
        }
        if (bal.Device().Ativo()) {
            TVornBlockChannel& canalLido = CanalDe(bal);
            canalLido.RaiseExcept = false;
            EXPECT_LE(static_cast<std::size_t>(canalLido.WaitingDataEx()), TVornBlockChannel::MaxBuffer);
            canalLido.RaiseExcept = true;
        }
        bal.Desativar();
    }
    Peer boa(canal, kEscalaBoa);
    bal.SetModelo(TVornBALModelo::balToledo);
    bal.SetPorta(boa.Porta());
    EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25);
}

std::string NomeDoDrill(const ::testing::TestParamInfo<std::tuple<Canal, Drill>>& info) {
    return std::string(std::get<0>(info.param) == Canal::Pty ? "Pty_" : "Tcp_") + std::get<1>(info.param).nome;
}

INSTANTIATE_TEST_SUITE_P(Drills, DrillTest,
                         ::testing::Combine(::testing::Values(Canal::Pty, Canal::Tcp), ::testing::ValuesIn(kDrills)),
                         NomeDoDrill);

struct DrillCanal : ::testing::TestWithParam<Canal> {};

TEST_P(DrillCanal, EndlessStreamKeepsOnlyTheNewestBytesUpToTheCap) {
    Peer peer(GetParam(), kFluxoSemPausa);
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetPorta(peer.Porta());
    bal.Ativar();
    TVornBlockChannel& canal = CanalDe(bal);
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_THROW(canal.RecvTerminated(300, std::string(1, Byte::CR)), EVornPortError);
    EXPECT_LE(DesdeMs(inicio), 300 + kMargemMs);
    EXPECT_GT(canal.Discarded(), 0u);
    const std::string guardado = canal.RecvPacket(0);
    EXPECT_LE(guardado.size(), TVornBlockChannel::MaxBuffer + 65536);
    // The newest bytes are kept whole: the buffer still ends in frames.
    EXPECT_NE(guardado.find(kQuadro2180), std::string::npos);
    bal.Desativar();
}

TEST_P(DrillCanal, ScaleVanishingBetweenTwoMonitoringTicksIsReportedAndReadingGoesOn) {
    auto timer = std::make_unique<TVornManualTimer>();
    TVornManualTimer& ticks = *timer;
    TVornBAL bal(std::move(timer));
    std::vector<double> pesos;
    bal.SetOnLePeso([&](double peso, const std::string&) { pesos.push_back(peso); });
    bal.SetModelo(TVornBALModelo::balToledo);
    {
        Peer peer(GetParam(), [](int fd, int stopFd) {
            if (AguardarPedido(fd, stopFd)) EscreverTudo(fd, stopFd, STX + "01.250" + ETX);
            Parar(stopFd, 300);  // then the scale is switched off
            return true;
        });
        bal.SetPorta(peer.Porta());
        bal.SetMonitorarBalanca(true);
        bal.Ativar();
        // Asked after opening: what a scale says before is cleared away.
        bal.SolicitarPeso();
        const int fd = CanalDe(bal).Handle();
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        ticks.Tick();
        ASSERT_EQ(pesos, std::vector<double>{1.25});

        // Wait for the hang-up to reach our side, then the next tick.
        p = {fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        try {
            ticks.Tick();
            ADD_FAILURE() << "a vanished scale went unnoticed";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("encerrada"), std::string::npos) << e.what();
        }
        EXPECT_EQ(pesos.size(), 1u);
        bal.Desativar();
    }
    Peer boa(GetParam(), kEscalaBoa);
    bal.SetMonitorarBalanca(false);
    bal.SetPorta(boa.Porta());
    EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25);
}

TEST_P(DrillCanal, PeerThatStopsReadingEndsASendWithinTheWriteDeadline) {
    Peer peer(GetParam(), [](int, int) { return false; });  // never reads
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(TVornBALModelo::balToledo);
    bal.SetPorta(peer.Porta());
    bal.Ativar();
    // The deadline is on a stall, not on the whole send: the serial port
    // tries ten stalls of DeadlockTimeout, the socket one of five seconds.
    // Filling the peer's buffers first takes its own time, hence the
    // allowance.
    long long limiteMs = 0;
    if (bal.Device().IsSerialPort()) {
        bal.Device().Serial().DeadlockTimeout = 100;
        limiteMs = 10 * 100;
    } else {
        limiteMs = 5000;
    }
    constexpr long long kEnchimentoMs = 1000;
    const auto inicio = std::chrono::steady_clock::now();
    try {
        bal.Device().EnviaString(std::string(8 << 20, 'p'));
        ADD_FAILURE() << "8 MB went to a peer that reads nothing";
    } catch (const Exception& e) {
        const std::string mensagem = e.what();
        EXPECT_TRUE(mensagem.find("Erro ao enviar") != std::string::npos ||
                    mensagem.find("Tempo") != std::string::npos || mensagem.find("tempo") != std::string::npos)
            << mensagem;
    }
    const long long gasto = DesdeMs(inicio);
    EXPECT_GE(gasto, limiteMs);
    EXPECT_LE(gasto, limiteMs + kEnchimentoMs + kMargemMs);
    bal.Desativar();
}

INSTANTIATE_TEST_SUITE_P(Drills, DrillCanal, ::testing::Values(Canal::Pty, Canal::Tcp));

}  // namespace
