// The whole path of a reading over real local channels: component, generic
// driver with a reply window, facade, serial or TCP transport.

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

enum class Kind { Serial, Tcp };
std::string KindName(Kind kind) { return kind == Kind::Serial ? "Serial" : "Tcp"; }
void PrintTo(Kind kind, std::ostream* out) { *out << KindName(kind); }

// What a loaded machine may add to a wait: only that it ends is checked.
constexpr long long kSlackMs = 3000;

struct AnyScale {
    std::unique_ptr<PtyScale> pty;
    std::unique_ptr<TcpScale> tcp;
    explicit AnyScale(Kind kind) {
        if (kind == Kind::Serial)
            pty = std::make_unique<PtyScale>();
        else
            tcp = std::make_unique<TcpScale>();
    }
    RespondingScale& Scale() { return pty ? static_cast<RespondingScale&>(*pty) : *tcp; }
    std::string Port() const { return pty ? pty->Path() : tcp->PortName(); }
};

// The descriptor the component reads from, to wait for bytes on it.
int serialOrSocket(TVornBAL& bal) {
    return bal.Device().IsSerialPort() ? bal.Device().Serial().Handle() : bal.Device().Socket().Handle();
}

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// True when every expected line appears in the log, in this order.
::testing::AssertionResult ContainsInOrder(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const auto& want : expected) {
        while (at < log.size() && log[at] != want) ++at;
        if (at == log.size()) return ::testing::AssertionFailure() << "missing or out of order: [" << want << "]";
        ++at;
    }
    return ::testing::AssertionSuccess();
}

struct TransportTest : ::testing::TestWithParam<Kind> {
    SeparatorGuard separators;
    TempDir dir;
    AnyScale scale{GetParam()};
    TVornManualTimer* timer = nullptr;
    std::unique_ptr<TVornBAL> bal;

    void SetUp() override {
        SeparatorGuard::Use('.');
        auto owned = std::make_unique<TVornManualTimer>();
        timer = owned.get();
        bal = std::make_unique<TVornBAL>(std::move(owned));
        bal->SetPorta(scale.Port());
        bal->SetPosIni(2);
        bal->SetPosFim(6);
        scale.Scale().SetReply("\x02" "01.250\r");
    }
};

}  // namespace

TEST_P(TransportTest, ReadsAWeightAndLogsBothSides) {
    bal->SetArqLOG(dir.File("bal.log"));
    bal->Device().SetArqLOG(dir.File("dev.log"));
    EXPECT_DOUBLE_EQ(bal->LePeso(1000), 1.25);
    EXPECT_EQ(bal->UltimaResposta(), "\x02" "01.250\r");
    EXPECT_EQ(scale.Scale().Requests(), 1);

    std::vector<std::string> driverLog;
    for (const auto& line : ReadLines(dir.File("bal.log")))
        driverLog.push_back(line.starts_with(" - ") ? line.substr(15) : line);
    EXPECT_TRUE(ContainsInOrder(driverLog, {" TX -> [ENQ]", " RX <- [STX]01.250[CR]",
                                            "              UltimoPesoLido: 1.25 - Resposta: [STX]01.250[CR]"}));

    const bool serial = GetParam() == Kind::Serial;
    const std::string transport = serial ? "TVornDeviceSerial" : "TVornDeviceTCP";
    std::vector<std::string> expected = {
        std::string("Ativar - Porta ") + (serial ? "Serial" : "TCP") + ": " + scale.Port(),
        "   " + transport + ".Conectar(" + scale.Port() + ", 1000)",
        "Limpar",
        "EnviaString([ENQ])",
        "  " + transport + ".EnviaString",
        "  BytesToSend:1",
        "  [STX]01.250[CR]",
        "Desativar",
        "   " + transport + ".Desconectar(True)",
    };
    if (serial)
        expected.insert(expected.begin() + 2, "  ConfigurarSerial");
    else
        expected.insert(expected.begin() + 2, "  IP:127.0.0.1, Porta:" + scale.Port().substr(14) + ")");
    EXPECT_TRUE(ContainsInOrder(DeviceLogTexts(dir.File("dev.log")), expected));
    // The read waits for what remains of the time-out after the pause.
    int leituras = 0;
    for (const auto& linha : DeviceLogTexts(dir.File("dev.log"))) leituras += linha.starts_with("LeString(");
    EXPECT_GE(leituras, 1);
}

TEST_P(TransportTest, MonitoringTickDecodesWhatTheScaleSent) {
    std::vector<double> weights;
    bal->SetOnLePeso([&](double peso, const std::string&) { weights.push_back(peso); });
    bal->SetMonitorarBalanca(true);
    bal->Ativar();
    ASSERT_TRUE(timer->Tick());
    EXPECT_TRUE(weights.empty());  // nothing waiting: no event

    // A scale that sends on its own: what it sent before the port opened
    // ended with a CR, so the frame after it is known to be whole.
    scale.Scale().Push("\r\x02" "02.500\r");
    const int fd = serialOrSocket(*bal);
    pollfd entry{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
    ASSERT_TRUE(timer->Tick());
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_DOUBLE_EQ(weights[0], 2.5);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(scale.Scale().Requests(), 0);  // monitoring never asks
}

// A frame that came right after the port opened may have been caught
// halfway: it is no weight, and no event says the plate is empty.
TEST_P(TransportTest, AFrameThatMayBeCaughtHalfwayRaisesNoEventTheNextOneDoes) {
    std::vector<double> weights;
    bal->SetOnLePeso([&](double peso, const std::string&) { weights.push_back(peso); });
    bal->SetMonitorarBalanca(true);
    bal->Ativar();
    const int fd = serialOrSocket(*bal);
    for (const double esperado : {0.0, 1.25}) {
        scale.Scale().Push("\x02" "01.250\r");
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 2000), 1);
        ASSERT_TRUE(timer->Tick());
        if (esperado == 0) {
            EXPECT_TRUE(weights.empty()) << weights.front();
        } else {
            ASSERT_EQ(weights.size(), 1u);
            EXPECT_DOUBLE_EQ(weights[0], esperado);
        }
    }
}

TEST_P(TransportTest, LineDroppedMidReadGivesMinusNineAndTheNextActivationWorks) {
    scale.Scale().SetHangUpOnRequest(true);
    const long long start = AgoraMs();
    // A long time-out, so that ending at the hang-up stands far apart from
    // sitting it out.
    EXPECT_DOUBLE_EQ(bal->LePeso(10000), -9);
    EXPECT_LT(AgoraMs() - start, 200 + kSlackMs);  // the hang-up ends the read after the pause
    EXPECT_FALSE(bal->Ativo());
    if (GetParam() == Kind::Tcp) {
        scale.Scale().SetHangUpOnRequest(false);
        EXPECT_DOUBLE_EQ(bal->LePeso(1000), 1.25);
    }
}

TEST_P(TransportTest, SilentScaleTimesOutIntoMinusNine) {
    scale.Scale().SetReply("");
    const long long start = AgoraMs();
    EXPECT_DOUBLE_EQ(bal->LePeso(500), -9);
    const long long elapsed = AgoraMs() - start;
    // The 200 ms pause, then the time-out: the request-and-wait loop ends by
    // its time-out, its last read getting only the time that remains.
    EXPECT_GE(elapsed, 650);
    EXPECT_LT(elapsed, 700 + kSlackMs);
}

INSTANTIATE_TEST_SUITE_P(Channels, TransportTest, ::testing::Values(Kind::Serial, Kind::Tcp),
                         [](const auto& info) { return KindName(info.param); });

TEST(SerialTransport, MissingPortIsNamedAndLeaksNothing) {
    TempDir dir;
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetPorta("/dev/ttyVORNBAL-NONE");
    bal.Device().SetArqLOG(dir.File("dev.log"));
    const int before = OpenDescriptors();
    for (int i = 0; i < 100; ++i) {
        try {
            bal.Ativar();
            FAIL() << "opened a missing port";
        } catch (const Exception& e) {
            ASSERT_STREQ(e.what(), "Porta /dev/ttyVORNBAL-NONE não encontrada");
        }
        ASSERT_FALSE(bal.Ativo());
        ASSERT_FALSE(bal.Device().Ativo());
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(DeviceLogTexts(dir.File("dev.log")).back(), "Exception: Porta /dev/ttyVORNBAL-NONE não encontrada");
}

TEST(SerialTransport, PortHeldElsewhereIsRefused) {
    PtyScale scale;
    TVornBAL first(std::make_unique<TVornManualTimer>()), second(std::make_unique<TVornManualTimer>());
    first.SetPorta(scale.Path());
    second.SetPorta(scale.Path());
    first.Ativar();
    try {
        second.Ativar();
        FAIL() << "a held port opened twice";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("em uso"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.Ativo());
    first.Desativar();
    EXPECT_NO_THROW(second.Ativar());
}

TEST(TcpTransport, RefusedAddressIsNamedAndLeaksNothing) {
    // A port bound but not listening refuses connections.
    std::string port;
    const TVornFd holder = LoopbackSocket(port);

    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetPorta("TCP:127.0.0.1:" + port);
    const int before = OpenDescriptors();
    for (int i = 0; i < 100; ++i) {
        try {
            bal.Ativar();
            FAIL() << "connected to a refusing port";
        } catch (const Exception& e) {
            const std::string message = e.what();
            ASSERT_NE(message.find("127.0.0.1"), std::string::npos) << message;
            ASSERT_NE(message.find(port), std::string::npos) << message;
        }
        ASSERT_FALSE(bal.Ativo());
    }
    EXPECT_EQ(OpenDescriptors(), before);
}
