// Faults found by trying the library the way a till uses it for years: huge
// numbers in replies and settings, logs that cannot be written, hooks that
// throw anything, closing that fails, components that outlive their thread's
// loop, and listing ports that other programs hold.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdint>
#include <thread>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "device/VornBlockChannel.h"
#include "device/serial/VornSerialPort.h"
#include "device/tcp/VornTCPSocket.h"
#include "scale/VornBAL.h"
#include "scale/VornBALModelos.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

// ---------------------------------------------------------------------------
// Whole numbers never wrap around

struct CasoInteiro {
    const char* texto;
    bool aceito;
    std::int64_t valor;
};

TEST(ConverterInteiro, RefusesWhatA64BitNumberCannotHoldWithoutWrapping) {
    const CasoInteiro casos[] = {
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"20000000000000000000", false, 0},   // wrapped to 1553255926290448384
        {"18446744073709551617", false, 0},   // wrapped to 1
        {"18446744073709561216", false, 0},   // wrapped to 9600
        {"99999999999999999999999999", false, 0},
        {"  00000000000000000000000001250", true, 1250},
    };
    for (const auto& c : casos) {
        std::int64_t valor = -7;
        EXPECT_EQ(ConverterInteiro(c.texto, valor), c.aceito) << c.texto;
        EXPECT_EQ(valor, c.aceito ? c.valor : -7) << c.texto;
    }
}

TEST(ConverterInteiro, HugeWeightInAReplyIsNotReadAsAnotherNumber) {
    auto bal = Balanca(TVornBALModelo::balToledo);
    const double peso = bal->InterpretarRepostaPeso(STX + "20000000000000000000" + ETX);
    EXPECT_LE(peso, 0.0) << "a 20-digit field decoded to " << peso;
}

TEST(ConverterInteiro, HugeModelNumberAndBaudAreNotTakenModuloTwoToThe64) {
    TVornBALModelo modelo = TVornBALModelo::balNenhum;
    EXPECT_FALSE(ModeloDeTexto("18446744073709551617", modelo));  // 2^64 + 1

    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.Device().SetParamsString("BAUD=18446744073709570816");  // 2^64 + 19200
    EXPECT_NE(bal.Device().Baud(), 19200);
}

// ---------------------------------------------------------------------------
// A log that cannot be opened without blocking is skipped

TEST(Logs, FifoWithoutReaderIsSkippedAndTheReadingGoesOn) {
    TempDir dir;
    const std::string fifo = dir.File("log.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScriptedScale balanca;
    balanca.answers = {STX + "01.250" + ETX};
    auto bal = BalancaNoHook(TVornBALModelo::balToledo, balanca);
    bal->SetArqLOG(fifo);
    bal->Device().SetArqLOG(fifo);
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
}

// ---------------------------------------------------------------------------
// Whatever a hook throws, a reading ends in -9

TEST(HookFailures, ExceptionOfAnyTypeDuringAReadBecomesMinusNine) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(TVornBALModelo::balToledo, balanca);
    // Draining before the request reads nothing; the read after it throws.
    bool pedido = false;
    bal->Device().SetHookEnviaString([&](const std::string&) { pedido = true; });
    bal->Device().SetHookLeString([&](int, int, std::string&) {
        if (pedido) throw 42;
    });
    EXPECT_DOUBLE_EQ(bal->LePeso(200), -9);
    EXPECT_FALSE(bal->Ativo());

    bal->Device().SetHookLeString([](int, int, std::string&) { throw std::string("not an exception class"); });
    bal->Ativar();
    bal->BAL().LeSerial(100);
    EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), -9);
}

TEST(HookFailures, FailedDeactivationLeavesEveryLayerInactiveAndActivationWorksAgain) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(TVornBALModelo::balToledo, balanca);
    bool falhar = true;
    bal->Device().SetHookDesativar([&](const std::string&) {
        ++balanca.deactivations;
        if (falhar) throw Exception("a aplicação não fechou a porta");
    });
    bal->Ativar();
    ASSERT_EQ(balanca.activations, 1);
    EXPECT_THROW(bal->Desativar(), Exception);
    EXPECT_FALSE(bal->Ativo());
    EXPECT_FALSE(bal->BAL().Ativo());
    EXPECT_FALSE(bal->Device().Ativo());

    falhar = false;
    bal->Ativar();
    EXPECT_EQ(balanca.activations, 2) << "Ativar did not reach the device again";
    EXPECT_TRUE(bal->Device().Ativo());
    bal->Desativar();
    EXPECT_EQ(balanca.deactivations, 2);
}

// ---------------------------------------------------------------------------
// A component may outlive the event loop of the thread that created it

TEST(DefaultTimer, ComponentMadeOnAWorkerOutlivesThatThreadsLoop) {
    std::unique_ptr<TVornBAL> bal;
    std::thread([&] {
        bal = std::make_unique<TVornBAL>();  // timer on the worker's own loop
        bal->SetMonitorarBalanca(true);
    }).join();
    // The worker's loop is gone; using and destroying the component must not
    // touch it (AddressSanitizer reports the use after free otherwise).
    bal->SetIntervalo(100);
    EXPECT_EQ(bal->Intervalo(), 100);
    bal.reset();
}

TEST(DefaultTimer, TimerOfADestroyedLoopNeverTicks) {
    std::unique_ptr<TVornLoopTimer> timer;
    int ticks = 0;
    {
        TVornEventLoop loop;
        timer = loop.CreateTimer();
        // Ends at the first tick: a busy machine may hold the loop back past
        // any short run, so the run's bound is only for a timer that never ticks.
        timer->OnTimer = [&] {
            ++ticks;
            loop.Quit();
        };
        timer->SetInterval(1);
        loop.Run(5000);
    }
    const int antes = ticks;
    EXPECT_GT(antes, 0);
    timer->SetEnabled(true);
    timer->SetInterval(1);
    TVornEventLoop outro;
    outro.Run(20);
    EXPECT_EQ(ticks, antes);
}

// ---------------------------------------------------------------------------
// Listing ports never touches them

TEST(PortProbe, LeavesTheSettingsOfAPortAnotherProgramHoldsAsTheyWere) {
    TVornFd master, slave;
    std::string path;
    OpenRawPty(master, slave, path);
    // The holder uses the terminal in cooked mode with echo, as a console does.
    termios antes{};
    ASSERT_EQ(::tcgetattr(slave.Get(), &antes), 0);
    antes.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(slave.Get(), TCSANOW, &antes), 0);

    EXPECT_EQ(TVornSerialPort::Sondar(path), ErroPorta::Nenhum);

    termios depois{};
    ASSERT_EQ(::tcgetattr(slave.Get(), &depois), 0);
    EXPECT_EQ(depois.c_lflag, antes.c_lflag);
    EXPECT_EQ(depois.c_iflag, antes.c_iflag);
    EXPECT_EQ(depois.c_cflag, antes.c_cflag);
    pollfd entrada{master.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entrada, 1, 0), 0) << "the probe sent bytes to the port";
}

TEST(PortProbe, TellsMissingLockedAndNonSerialPortsApart) {
    TVornFd master, slave;
    std::string path;
    OpenRawPty(master, slave, path);
    TempDir dir;
    const std::string arquivo = dir.File("not-a-port");
    GravarArquivoTexto(arquivo, "x", false, false, false);

    EXPECT_EQ(TVornSerialPort::Sondar("/dev/ttyVORNBAL-NONE"), ErroPorta::PortaInexistente);
    EXPECT_EQ(TVornSerialPort::Sondar(arquivo), ErroPorta::DadosInvalidos);

    // A component holding the port locks it; the probe sees that.
    TVornBAL dono(std::make_unique<TVornManualTimer>());
    dono.SetPorta(path);
    dono.Ativar();
    EXPECT_EQ(TVornSerialPort::Sondar(path), ErroPorta::AcessoNegado);
    dono.Desativar();
    EXPECT_EQ(TVornSerialPort::Sondar(path), ErroPorta::Nenhum);
}

// ---------------------------------------------------------------------------
// Clearing input never throws away a request just sent

TEST(SerialPurge, KeepsTheBytesWrittenBeforeIt) {
    TVornFd master, slave;
    std::string path;
    OpenRawPty(master, slave, path);
    TVornSerialPort porta;
    porta.Connect(path);
    for (int i = 0; i < 50; ++i) {
        porta.SendString(ENQ);
        porta.Purge();
    }
    std::string recebido;
    char bytes[64];
    pollfd entrada{master.Get(), POLLIN, 0};
    while (recebido.size() < 50 && ::poll(&entrada, 1, 1000) > 0) {
        const ssize_t n = ::read(master.Get(), bytes, sizeof bytes);
        if (n <= 0) break;
        recebido.append(bytes, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(recebido, std::string(50, Byte::ENQ));
}

}  // namespace
