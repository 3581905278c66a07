// Fault drills (tests/DrillFixtures.h), played on a pseudo-terminal and on
// loopback TCP. Each drill must end in its documented result once its
// deadline has passed, keep the channel's memory under its cap, and leave the
// component able to read the next scale.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DrillFixtures.h"
#include "TestSupport.h"
#include "device/VornBlockChannel.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

// What a loaded machine may add to a drill's deadline: generous, since only
// that the reading ends is checked here; how soon past its deadline is
// bench/bench_drills.cpp's figure.
constexpr long long kFolgaMs = 3000;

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
        // For a drill whose line closes that is the pause alone, far short
        // of its time-out.
        EXPECT_LE(DesdeMs(inicio), PrazoMs(drill) + kFolgaMs);
        // What the channel keeps stays under its cap (the kernel's socket
        // buffer beyond it is the system's, not ours).
        if (bal.Device().Ativo()) {
            EXPECT_LE(CanalDe(bal).Buffered(), TVornBlockChannel::MaxBuffer);
        }
        bal.Desativar();
    }
    Peer boa(canal, kEscalaBoa);
    bal.SetModelo(TVornBALModelo::balToledo);
    bal.SetPorta(boa.Porta());
    EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25);
}

std::string NomeDoDrill(const ::testing::TestParamInfo<std::tuple<Canal, Drill>>& info) {
    return std::string(NomeDoCanal(std::get<0>(info.param))) + "_" + std::get<1>(info.param).nome;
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
    EXPECT_LE(DesdeMs(inicio), 300 + kFolgaMs);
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
    EXPECT_LE(gasto, limiteMs + kEnchimentoMs + kFolgaMs);
    bal.Desativar();
}

INSTANTIATE_TEST_SUITE_P(Drills, DrillCanal, ::testing::Values(Canal::Pty, Canal::Tcp),
                         [](const auto& info) { return std::string(NomeDoCanal(info.param)); });

}  // namespace
