// The printer transports: files and parallel ports written directly or
// through the sending thread, and the print spooler, both against a fake
// spooler and against a real cupsd (started by scripts/cups-test-env).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "TestSupport.h"
#include "device/VornDevice.h"
#include "device/printer/VornDeviceLPT.h"
#include "device/printer/VornDeviceRaw.h"
#include "device/VornSystemError.h"
#include "util/VornFd.h"

using namespace vornbal;
using namespace vornbal::test;

using DT = TVornDeviceType;

namespace {

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) { return Count(lines, line) > 0; }

// Every byte value, several times over.
std::string AllBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.what();
    }
    return "(no error)";
}

struct FilePort : ::testing::Test {
    TempDir dir;
    TVornDevice device;
    std::string log = dir.File("dev.log");
    void SetUp() override { device.SetArqLOG(log); }
    std::vector<std::string> Log() const { return DeviceLogTexts(log); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Files

TEST_F(FilePort, ActivationEmptiesTheFileAndSendsAppendInOrder) {
    struct Case {
        std::string port;  // "%" stands for the folder
        std::string file;
    } cases[] = {
        {"%/saida.txt", "saida.txt"},
        {"FILE:%/saida.prn", "saida.prn"},
        {"file:%/minusculas.prn", "minusculas.prn"},
        {"%/qualquer", "qualquer"},
    };
    for (const auto& c : cases) {
        std::string port = c.port;
        port.replace(port.find('%'), 1, dir.Path().string());
        const std::string file = dir.File(c.file);
        GravarArquivoTexto(file, "conteudo anterior", false, false, false);

        TVornDevice device;
        device.SetArqLOG(log);
        device.SetPorta(port);
        EXPECT_EQ(device.DeviceType(), DT::dtFile) << port;
        device.Ativar();
        EXPECT_TRUE(std::filesystem::exists(file)) << port;
        EXPECT_EQ(ReadFile(file), "") << port;
        device.EnviaString("PRIMEIRO\r\n");
        device.EnviaString(std::string("SEGUNDO\0\x1b", 9));
        device.Desativar();
        EXPECT_EQ(ReadFile(file), std::string("PRIMEIRO\r\nSEGUNDO\0\x1b", 19)) << port;
        const auto lines = Log();
        EXPECT_TRUE(Contains(lines, "  NomeArq: " + file)) << port;
        EXPECT_TRUE(Contains(lines, "  DeleteFile(" + file + ")")) << port;
    }
}

TEST_F(FilePort, ChunksOfSendBytesCountWithTheirPauses) {
    const std::string file = dir.File("saida.txt");
    device.SetPorta(file);
    device.SetSendBytesCount(2);
    device.SetSendBytesInterval(1);
    device.Ativar();
    device.EnviaString("12345");
    EXPECT_EQ(ReadFile(file), "12345");
    const auto lines = Log();
    EXPECT_EQ(Count(lines, "  BytesToSend:2"), 3);
    EXPECT_EQ(Count(lines, "  Sleep(1)"), 3);
    EXPECT_TRUE(Contains(lines, "  TVornDeviceLPT.EnviaString "));
}

TEST_F(FilePort, ThreadModeSendsInPiecesOf256) {
    const std::string file = dir.File("saida.txt");
    device.SetPorta("FILE:" + file);
    device.DeviceLPT().SetUsarThread(true);
    device.Ativar();
    const std::string bytes = AllBytes(600);
    device.EnviaString(bytes);
    EXPECT_EQ(ReadFile(file), bytes);
    const auto lines = Log();
    EXPECT_TRUE(Contains(lines, "  TVornDeviceLPT.EnviaString  - UsarThread"));
    EXPECT_EQ(Count(lines, "  BytesToSend:256"), 2);
    EXPECT_EQ(Count(lines, "  BytesToSend:88"), 1);
}

TEST_F(FilePort, SendingThreadCountsWholePieces) {
    const std::string file = dir.File("saida.txt");
    device.SetPorta(file);
    device.Ativar();
    const std::string bytes = AllBytes(600);
    TVornThreadEnviaLPT thread(&device.DeviceLPT(), bytes);
    ASSERT_TRUE(thread.WaitFor(10000));
    EXPECT_EQ(thread.BytesSent(), 768);
    EXPECT_FALSE(thread.Erro());
    EXPECT_EQ(ReadFile(file), bytes);
}

TEST(SendingThread, RefusesAMissingOwner) {
    try {
        TVornThreadEnviaLPT thread(nullptr, "x");
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Uso Inválido da TVornThreadEnviaLPT");
    }
}

TEST_F(FilePort, UnreachableFileReportsTheFileSystemsWords) {
    const std::string file = dir.File("sem/pasta/saida.prn");
    for (bool stream : {false, true}) {
        TVornDevice device;
        device.SetArqLOG(log);
        device.SetPorta("FILE:" + file);
        device.DeviceLPT().SetUsarStream(stream);
        const std::string expected = std::string(stream ? "EVornStreamError" : "Exception") +
                                     ": Não foi possível abrir o arquivo " + file + ": " + SystemErrorText(ENOENT);
        EXPECT_EQ(ErrorOf([&] { device.Ativar(); }), expected);
        EXPECT_FALSE(device.Ativo());
        EXPECT_TRUE(Contains(Log(), expected)) << "logged before it propagates";
    }
}

// A send that fails after activation raises, in both modes; a thread that
// failed must not pass for a finished send.
TEST_F(FilePort, FailedSendRaisesInBothModes) {
    for (bool thread : {false, true}) {
        const std::string file = dir.File(thread ? "t.prn" : "d.prn");
        TVornDevice device;
        device.SetArqLOG(log);
        device.SetPorta(file);
        device.DeviceLPT().SetUsarThread(thread);
        device.Ativar();
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);  // now nothing can open it for writing
        const std::string error = ErrorOf([&] { device.EnviaString("abc"); });
        EXPECT_TRUE(error.starts_with("EVornPortError: Não foi possível abrir o arquivo " + file)) << error;
        EXPECT_TRUE(Contains(Log(), error)) << error;
    }
}

// A FIFO with a reader that never reads: the target stops taking bytes.
struct StalledTarget : FilePort {
    std::string fifo = dir.File("impressora");
    TVornFd reader;
    void SetUp() override {
        FilePort::SetUp();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        reader = TVornFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader);
        device.SetPorta("FILE:" + fifo);
        device.SetTimeOutMilissegundos(500);
    }
};

TEST_F(StalledTarget, ActivationKeepsANonPlainFileAndDirectSendTimesOut) {
    device.Ativar();
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO must not be replaced by a plain file";
    EXPECT_FALSE(Contains(Log(), "  DeleteFile(" + fifo + ")"));
    const std::string error = ErrorOf([&] { device.EnviaString(std::string(200000, 'x')); });
    EXPECT_EQ(error, "EVornPortError: Tempo esgotado ao escrever em " + fifo + " (500 ms)");
}

TEST_F(StalledTarget, ThreadModeGivesUpWhenNoPieceGetsThrough) {
    device.DeviceLPT().SetUsarThread(true);
    device.Ativar();
    const std::string error = ErrorOf([&] { device.EnviaString(std::string(200000, 'x')); });
    EXPECT_EQ(error, "Exception: Erro gravando em: FILE:" + fifo + " ");
    // Something got through before the pipe filled up.
    char byte = 0;
    EXPECT_EQ(::read(reader.Get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

// ---------------------------------------------------------------------------
// Parallel ports

TEST(ParallelPort, PortNamesMapToTheirDevices) {
    const std::pair<std::string, std::string> cases[] = {
        {"LPT1", "/dev/lp0"},   {"LPT10", "/dev/lp9"},    {"/dev/lp2", "/dev/lp2"}, {"LPT", "LPT"},
        {"LPTX", "LPTX"},       {"LPT0", "LPT0"},         {"FILE:LPT1", "LPT1"},    {"file:/tmp/a", "/tmp/a"},
        {"saida.txt", "saida.txt"},
    };
    for (const auto& [port, path] : cases) EXPECT_EQ(TVornDeviceLPT::NomeArqPorta(port), path) << port;
}

// A port is opened, never created: a missing device is refused and no plain
// file takes its place.
TEST(ParallelPort, MissingPortIsRefusedAndNotCreated) {
    TempDir dir;
    const std::string path = dir.File("lp9");
    for (bool stream : {false, true}) {
        TVornDevice device;
        device.SetPorta(path);
        device.SetDeviceType(DT::dtParallel);
        device.DeviceLPT().SetUsarStream(stream);
        EXPECT_EQ(ErrorOf([&] { device.Ativar(); }),
                  std::string(stream ? "EVornStreamError" : "Exception") + ": Porta " + path + " não acessível");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(ParallelPort, WritesToTheDevice) {
    TempDir dir;
    const std::string path = dir.File("lp0");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    TVornFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    TVornDevice device;
    device.SetPorta(path);
    device.SetDeviceType(DT::dtParallel);
    device.Ativar();
    device.EnviaString(std::string("\x1b@TEXTO\n", 8));
    char buffer[64] = {};
    EXPECT_EQ(::read(reader.Get(), buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), std::string("\x1b@TEXTO\n", 8));
}

// ---------------------------------------------------------------------------
// Spooler, against a fake

namespace {

struct FakeSpooler : IVornSpooler {
    TVornImpressoras printers;
    TVornEnvioSpooler reply;
    struct Document {
        std::string printer, name, bytes;
    };
    std::vector<Document> documents;

    TVornImpressoras Impressoras() override { return printers; }
    TVornEnvioSpooler ImprimirRaw(const std::string& printer, const std::string& name, std::string_view bytes) override {
        documents.push_back({printer, name, std::string(bytes)});
        return reply;
    }
};

struct FakeSpoolerTest : ::testing::Test {
    TempDir dir;
    TVornDevice device;
    FakeSpooler* spooler = nullptr;
    void SetUp() override {
        auto fake = std::make_unique<FakeSpooler>();
        spooler = fake.get();
        device.DeviceRaw().SetSpooler(std::move(fake));
        device.SetArqLOG(dir.File("dev.log"));
    }
};

}  // namespace

TEST_F(FakeSpoolerTest, EachPortNameChoosesItsPrinter) {
    struct Case {
        const char* port;
        std::vector<std::string> printers;
        int defaultPrinter;
        std::string chosen;  // empty: activation fails with `error`
        std::string error;
    } cases[] = {
        {"RAW:EPSON", {"Zebra", "epson"}, -1, "epson", ""},
        {"raw:Zebra", {"Zebra", "epson"}, -1, "Zebra", ""},
        {"RAW:EPSON", {"Zebra", "\\\\servidor\\Epson"}, -1, "\\\\servidor\\Epson", ""},
        {"RAW:servidor", {"\\\\servidor\\Epson"}, -1, "", "Impressora não encontrada [servidor]"},
        {"RAW:Inexistente", {"Zebra"}, 0, "", "Impressora não encontrada [Inexistente]"},
        {"*", {"Zebra", "epson"}, 1, "epson", ""},
        {"*", {"Zebra", "epson"}, -1, "Zebra", ""},
        {"*", {}, -1, "", "Erro Nenhuma impressora Padrão foi detectada"},
        {"ZEBRA", {"Zebra"}, -1, "Zebra", ""},  // an installed printer's own name
    };
    for (const auto& c : cases) {
        spooler->printers = {c.printers, c.defaultPrinter};
        spooler->documents.clear();
        device.SetPorta("NULL");
        device.SetPorta(c.port);
        EXPECT_EQ(device.DeviceType(), DT::dtRawPrinter) << c.port;
        if (c.chosen.empty()) {
            EXPECT_EQ(ErrorOf([&] { device.Ativar(); }), "Exception: " + c.error) << c.port;
            EXPECT_FALSE(device.Ativo());
            continue;
        }
        device.Ativar();
        device.EnviaString("^XA^XZ");
        device.Desativar();
        ASSERT_EQ(spooler->documents.size(), 1u) << c.port;
        EXPECT_EQ(spooler->documents[0].printer, c.chosen) << c.port;
        EXPECT_EQ(spooler->documents[0].bytes, "^XA^XZ") << c.port;
    }
}

TEST_F(FakeSpoolerTest, DocumentNameDefaultsToTheDeviceClass) {
    spooler->printers = {{"Zebra"}, 0};
    device.SetPorta("RAW:Zebra");
    device.Ativar();
    device.EnviaString("a");
    device.SetNomeDocumento("  Etiqueta 1 ");
    device.EnviaString("b");
    ASSERT_EQ(spooler->documents.size(), 2u);
    EXPECT_EQ(spooler->documents[0].name, "TVornDevice");
    EXPECT_EQ(spooler->documents[1].name, "Etiqueta 1");
}

TEST_F(FakeSpoolerTest, RefusedDocumentIsAnError) {
    spooler->printers = {{"Zebra"}, 0};
    device.SetPorta("RAW:Zebra");
    device.Ativar();
    spooler->reply = {TVornResultadoSpooler::Falha, "Printer not accepting jobs"};
    const std::string error = ErrorOf([&] { device.EnviaString("a"); });
    EXPECT_EQ(error, "Exception: Erro enviando para a impressora [Zebra]: Printer not accepting jobs");
    EXPECT_TRUE(Contains(DeviceLogTexts(dir.File("dev.log")), error));
    // A printer removed after activation.
    spooler->reply = {TVornResultadoSpooler::ImpressoraNaoEncontrada, "not found"};
    EXPECT_EQ(ErrorOf([&] { device.EnviaString("a"); }), "Exception: Impressora não encontrada [Zebra]");
}

TEST_F(FakeSpoolerTest, ListsRawPortsInTheSpoolersOrder) {
    spooler->printers = {{"Zebra", "Epson TM-T20"}, 1};
    std::vector<std::string> ports{"COM1"};
    device.AcharPortasRAW(ports);
    EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "RAW:Zebra", "RAW:Epson TM-T20"}));
    spooler->printers = {};
    ports.clear();
    device.AcharPortasRAW(ports);
    EXPECT_TRUE(ports.empty());
}

TEST_F(FakeSpoolerTest, ReadsNothing) {
    spooler->printers = {{"Zebra"}, 0};
    device.SetPorta("RAW:Zebra");
    device.Ativar();
    EXPECT_EQ(device.LeString(5000, 0, ""), "");
    EXPECT_EQ(device.BytesParaLer(), 0);
    EXPECT_TRUE(spooler->documents.empty());
}

// ---------------------------------------------------------------------------
// Spooler, against a real cupsd

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Skips without the test scheduler, unless the run requires it (CI).
#define REQUIRE_TEST_CUPSD()                                                                              \
    do {                                                                                                  \
        if (Env("VORNBAL_CUPS_PRINTER").empty()) {                                                        \
            if (!Env("VORNBAL_REQUIRE_CUPS").empty())                                                     \
                FAIL() << "VORNBAL_REQUIRE_CUPS is set but no test cupsd was started";                    \
            GTEST_SKIP() << "no test cupsd: run scripts/test, or source scripts/cups-test-env and call "   \
                            "vornbal_cups_start first";                                                   \
        }                                                                                                 \
    } while (0)

// Listens where a test printer's device (socket://127.0.0.1:<port>) sends.
class PrinterListener {
public:
    explicit PrinterListener(int port) {
        fs_socket = TVornFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int yes = 1;
        ::setsockopt(fs_socket.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fs_ok = fs_socket && ::bind(fs_socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fs_socket.Get(), 4) == 0;
    }
    bool Ok() const { return fs_ok; }

    // The bytes of one job: one connection, read until the spooler closes it.
    std::string Receive(int timeoutMs) {
        const long long deadline = AgoraMs() + timeoutMs;
        pollfd p{fs_socket.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return "(no connection)";
        TVornFd connection(::accept4(fs_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string received;
        char buffer[4096];
        for (long long left = deadline - AgoraMs(); left > 0; left = deadline - AgoraMs()) {
            pollfd q{connection.Get(), POLLIN, 0};
            if (::poll(&q, 1, static_cast<int>(left)) != 1) break;
            const ssize_t n = ::read(connection.Get(), buffer, sizeof buffer);
            if (n <= 0) return received;
            received.append(buffer, static_cast<std::size_t>(n));
            if (received.size() > 1000000) break;
        }
        return received + "(no end of job)";
    }

private:
    TVornFd fs_socket;
    bool fs_ok = false;
};

struct CupsCase {
    const char* name;
    const char* printerVariable;  // the printer the port names
    const char* portVariable;     // where its device sends
    bool viaDefault;              // port "*"
};

void PrintTo(const CupsCase& c, std::ostream* out) { *out << c.name; }

}  // namespace

class CupsPrinter : public ::testing::TestWithParam<CupsCase> {};

TEST_P(CupsPrinter, ListenerReceivesExactlyTheBytesSent) {
    REQUIRE_TEST_CUPSD();
    PrinterListener listener(std::atoi(Env(GetParam().portVariable).c_str()));
    ASSERT_TRUE(listener.Ok()) << "cannot listen on port " << Env(GetParam().portVariable);
    TempDir dir;
    TVornDevice device;
    device.SetArqLOG(dir.File("dev.log"));
    device.SetPorta(GetParam().viaDefault ? "*" : "RAW:" + Env(GetParam().printerVariable));
    ASSERT_EQ(device.DeviceType(), DT::dtRawPrinter);
    device.Ativar();
    const std::string bytes = std::string("\x1b@") + AllBytes(3000) + "\x1dV\x00";
    device.EnviaString(bytes);
    EXPECT_EQ(listener.Receive(60000), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Spooler, CupsPrinter,
    ::testing::Values(CupsCase{"ByName", "VORNBAL_CUPS_PRINTER", "VORNBAL_CUPS_PORT", false},
                      CupsCase{"DefaultPrinter", "VORNBAL_CUPS_DEFAULT_PRINTER", "VORNBAL_CUPS_DEFAULT_PORT", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CupsSpooler, ListsTheInstalledPrintersAndKnowsTheirNames) {
    REQUIRE_TEST_CUPSD();
    TVornDevice device;
    std::vector<std::string> ports;
    device.AcharPortasRAW(ports);
    for (const char* variable : {"VORNBAL_CUPS_PRINTER", "VORNBAL_CUPS_DEFAULT_PRINTER"}) {
        const std::string name = Env(variable);
        EXPECT_TRUE(Contains(ports, "RAW:" + name)) << name;
        // An installed printer's own name, in any case, is a spooler port.
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(device.DeduzirTipoPorta(lower), DT::dtRawPrinter) << lower;
    }
}

TEST(CupsSpooler, UnknownPrinterFailsOnActivation) {
    REQUIRE_TEST_CUPSD();
    TVornDevice device;
    device.SetPorta("RAW:Inexistente");
    EXPECT_EQ(ErrorOf([&] { device.Ativar(); }), "Exception: Impressora não encontrada [Inexistente]");
    EXPECT_FALSE(device.Ativo());
}

TEST(CupsSpooler, PrinterRefusingJobsIsAnError) {
    REQUIRE_TEST_CUPSD();
    const std::string printer = Env("VORNBAL_CUPS_REJECTING_PRINTER");
    TVornDevice device;
    device.SetPorta("RAW:" + printer);
    device.Ativar();
    const std::string error = ErrorOf([&] { device.EnviaString("x"); });
    EXPECT_TRUE(error.starts_with("Exception: Erro enviando para a impressora [" + printer + "]: ")) << error;
}
