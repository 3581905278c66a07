// Listing ports: names that stay one line of valid text, the sysfs tree the
// listing looks in, and the hints for a port that cannot be opened (who may
// open it, who holds it).

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "ScaleFixtures.h"
#include "SysfsFixture.h"
#include "TestSupport.h"
#include "cli/Cli.h"
#include "device/serial/VornSerialPort.h"
#include "util/VornFd.h"
#include "util/VornUtil.h"

namespace vornbal {
namespace {

using test::SysfsTree;
using test::TempDir;

const std::string kFFFD = "\xEF\xBF\xBD";

// Never the system's bus: a bus that is not there.
struct SemBarramento {
    SemBarramento() { ::setenv("VORNBAL_DBUS_ADDRESS", "unix:path=/nonexistent/vornbal-test-bus", 1); }
    ~SemBarramento() { ::unsetenv("VORNBAL_DBUS_ADDRESS"); }
};

// ---------------------------------------------------------------------------
// One line of valid text

struct CasoTexto {
    const char* nome;
    std::string entrada;
    std::string linha;  // TextoDeUmaLinha
    std::string utf8;   // Utf8Valido
};

class TextoExibido : public ::testing::TestWithParam<CasoTexto> {};

TEST_P(TextoExibido, StaysOneLineOfValidUtf8) {
    const auto& c = GetParam();
    EXPECT_EQ(TextoDeUmaLinha(c.entrada), c.linha);
    EXPECT_EQ(Utf8Valido(c.entrada), c.utf8);
    // Whatever went in, the JSON string reads back as the repaired text.
    const auto lido = nlohmann::json::parse(cli::TextoJson(c.entrada));
    EXPECT_EQ(lido.get<std::string>(), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, TextoExibido,
    ::testing::Values(
        CasoTexto{"ForgedLine", "Scale\nRAW:evil", "Scale[LF]RAW:evil", "Scale\nRAW:evil"},
        CasoTexto{"CarriageReturnAndEscape", "a\r\x1b[2Kb", "a[CR][ESC][2Kb", "a\r\x1b[2Kb"},
        CasoTexto{"Latin1", "Balan\xe7" "a", "Balan" + kFFFD + "a", "Balan" + kFFFD + "a"},
        CasoTexto{"Utf8Kept", "Balan\xc3\xa7" "a \xe2\x82\xac", "Balan\xc3\xa7" "a \xe2\x82\xac",
                  "Balan\xc3\xa7" "a \xe2\x82\xac"},
        // A C1 control (CSI) is valid UTF-8 but a terminal may act on it.
        CasoTexto{"C1Control", "x\xc2\x9by", "x[155]y", "x\xc2\x9by"},
        // The start of a character cut short is one replacement.
        CasoTexto{"Truncated", "\xe2\x82x", kFFFD + "x", kFFFD + "x"},
        CasoTexto{"TruncatedAtEnd", "ab\xf0\x9f\x98", "ab" + kFFFD, "ab" + kFFFD},
        CasoTexto{"Overlong", "\xc0\xaf", kFFFD + kFFFD, kFFFD + kFFFD},
        CasoTexto{"Surrogate", "\xed\xa0\x80", kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD},
        CasoTexto{"BeyondUnicode", "\xf4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD,
                  kFFFD + kFFFD + kFFFD + kFFFD},
        CasoTexto{"NulByte", std::string("a\0b", 3), "a[NUL]b", std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.nome); });

// A USB device names itself: a newline in its product string must not
// forge a port line, and Latin-1 bytes must not break either output.
TEST(CliPortsNomes, DeviceNamesCannotForgeLinesOrBreakUtf8) {
    const SemBarramento barramento;
    SysfsTree t;
    const auto d = t.Dispositivo("1-7", "1a2b", "3c4d", "Scale\nRAW:evil Balan\xe7" "a");
    t.TtyUSB(t.Interface(d, "ff"), "ttyUSB0");

    const auto r = Vornbal({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Utf8Valido(r.out), r.out) << "plain output is not valid UTF-8";
    const auto linhas = SepararLinhas(r.out);
    for (const auto& linha : linhas) EXPECT_FALSE(linha.starts_with("RAW:evil")) << r.out;
    const std::string esperado = "USB:Scale[LF]RAW:evil Balan" + kFFFD + "a (/dev/ttyUSB0)";
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), esperado), linhas.end()) << r.out;

    const auto json = Vornbal({"ports", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto objetos = SepararLinhas(json.out);
    EXPECT_EQ(objetos.size(), linhas.size()) << json.out;
    bool achado = false;
    for (const auto& objeto : objetos) {
        nlohmann::json lido;
        ASSERT_NO_THROW(lido = nlohmann::json::parse(objeto)) << objeto;
        // The JSON keeps the name as it is, only the invalid bytes replaced.
        if (lido.at("port") == "USB:Scale\nRAW:evil Balan" + kFFFD + "a (/dev/ttyUSB0)") achado = true;
    }
    EXPECT_TRUE(achado) << json.out;
}

// ---------------------------------------------------------------------------
// The sysfs tree the serial listing looks in

TEST(SerialListing, LooksInTheSysfsTreeItIsGiven) {
    SysfsTree t;
    t.TtyS("ttyS12");
    t.TtyS("ttyS7");
    t.TtyUSB(t.Interface(t.Dispositivo("1-2", "067b", "2303", "USB-Serial Controller"), "ff"), "ttyUSB3");
    t.TtyVirtual("tty1");
    // The tree's entries, naturally ordered, whether or not /dev has them;
    // none of this machine's own ports.
    EXPECT_EQ(TVornSerialPort::ListarPortas(),
              (std::vector<std::string>{"/dev/ttyS7", "/dev/ttyS12", "/dev/ttyUSB3"}));
}

// Whether a ttyS entry has a UART behind it is read in the same tree.
TEST(SerialListing, ProbeReadsTheUartTypeInTheSameTree) {
    TVornFd master, escravo;
    std::string caminho;
    test::OpenRawPty(master, escravo, caminho);
    const std::string no = std::filesystem::path(caminho).filename().string();  // "/dev/pts/3" -> "3"
    for (const int tipo : {0, 4}) {
        SysfsTree t;
        test::Escrever(t.Raiz() / "class/tty" / no / "type", std::to_string(tipo) + "\n");
        EXPECT_EQ(TVornSerialPort::Sondar(caminho), tipo == 0 ? ErroPorta::PortaInexistente : ErroPorta::Nenhum)
            << "type " << tipo;
    }
}

// `ports` lists from the tree: an entry whose node this machine has is
// listed, entries whose nodes do not exist are left out, and the machine's
// own serial ports do not show.
TEST(CliPortsNomes, SerialPortsComeFromTheSysfsTree) {
    const SemBarramento barramento;
    SysfsTree t;
    t.TtyS("ttyS41");
    t.TtyUSB(t.Interface(t.Dispositivo("1-2", "067b", "2303", "USB-Serial Controller"), "ff"), "ttyUSB9");
    // A character device every machine has stands in for a port that exists.
    t.TtyS("null");
    const auto r = Vornbal({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> seriais;
    for (const auto& linha : SepararLinhas(r.out))
        if (linha.starts_with("/")) seriais.push_back(linha);
    std::vector<std::string> esperadas{"/dev/null"};
    for (const char* no : {"/dev/ttyS41", "/dev/ttyUSB9"}) {
        struct stat info {};
        if (::stat(no, &info) == 0 && S_ISCHR(info.st_mode)) esperadas.push_back(no);
    }
    std::sort(seriais.begin(), seriais.end());
    std::sort(esperadas.begin(), esperadas.end());
    EXPECT_EQ(seriais, esperadas) << r.out;
}

// ---------------------------------------------------------------------------
// Names that survive a replug

// Two USB adapters, one with both stable names, one with its by-id name
// only; a UART with none; a by-id link whose adapter is gone and one to a
// node that is no listed port.
class NomesEstaveis : public ::testing::Test {
protected:
    void SetUp() override {
        test::OpenRawPty(fs_mestre0, fs_escravo0, pty0);
        test::OpenRawPty(fs_mestre1, fs_escravo1, pty1);
        test::OpenRawPty(fs_mestre2, fs_escravo2, ptyAlheio);
        t.TtyUSB(t.Interface(t.Dispositivo("1-2", "0403", "6001", "FT232R USB UART"), "ff"), "ttyUSB0");
        t.TtyUSB(t.Interface(t.Dispositivo("1-3", "067b", "2303", "USB-Serial Controller"), "ff"), "ttyUSB1");
        t.TtyS("ttyS0");
        usb0 = d.No("ttyUSB0", pty0);
        usb1 = d.No("ttyUSB1", pty1);
        d.No("ttyAlheio", ptyAlheio);
        id0 = d.PorId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
        caminho0 = d.PorCaminho("pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0");
        id1 = d.PorId("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "ttyUSB1");
        d.PorId("usb-Gone_Adapter_X1-if00-port0", "ttyUSB7");
        d.PorCaminho("pci-0000:00:14.0-usb-0:9:1.0-port0", "ttyAlheio");
    }

    SysfsTree t;
    test::DevTree d;
    std::string pty0, pty1, ptyAlheio, usb0, usb1, id0, caminho0, id1;

private:
    TVornFd fs_mestre0, fs_escravo0, fs_mestre1, fs_escravo1, fs_mestre2, fs_escravo2;
};

TEST_F(NomesEstaveis, StandBesideTheirNode) {
    const auto portas = TVornSerialPort::ListarPortasComNomes();
    ASSERT_EQ(portas.size(), 3u);
    EXPECT_EQ(portas[0].No, (d.Raiz() / "ttyS0").string());
    EXPECT_TRUE(portas[0].PorId.empty() && portas[0].PorCaminho.empty());
    EXPECT_EQ(portas[1].No, usb0);
    EXPECT_EQ(portas[1].PorId, std::vector<std::string>{id0});
    EXPECT_EQ(portas[1].PorCaminho, std::vector<std::string>{caminho0});
    EXPECT_EQ(portas[2].No, usb1);
    EXPECT_EQ(portas[2].PorId, std::vector<std::string>{id1});
    EXPECT_TRUE(portas[2].PorCaminho.empty());
    // Flat, for a list of names to choose from: nodes first.
    EXPECT_EQ(TVornSerialPort::ListarPortas(),
              (std::vector<std::string>{(d.Raiz() / "ttyS0").string(), usb0, usb1, id0, id1, caminho0}));
    // One port's names, asked by its node or by one of them.
    for (const std::string& nome : {usb0, id0, caminho0}) {
        const auto nomes = TVornSerialPort::NomesEstaveis(nome);
        EXPECT_EQ(nomes.PorId, std::vector<std::string>{id0}) << nome;
        EXPECT_EQ(nomes.PorCaminho, std::vector<std::string>{caminho0}) << nome;
    }
}

TEST_F(NomesEstaveis, PortsShowsThemOnTheNodesLine) {
    const SemBarramento barramento;
    const auto r = Vornbal({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto linhas = SepararLinhas(r.out);
    for (const std::string& esperada : {usb0 + " (" + id0 + ", " + caminho0 + ")", usb1 + " (" + id1 + ")"})
        EXPECT_NE(std::find(linhas.begin(), linhas.end(), esperada), linhas.end()) << esperada << "\n" << r.out;
    // A second name is no second port.
    for (const auto& linha : linhas) EXPECT_FALSE(linha.starts_with((d.Raiz() / "serial").string())) << r.out;

    const auto json = Vornbal({"ports", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    bool achado = false;
    for (const auto& linha : SepararLinhas(json.out)) {
        const auto objeto = nlohmann::json::parse(linha);
        if (objeto.at("port") != usb0) continue;
        achado = true;
        EXPECT_EQ(objeto.at("by_id"), nlohmann::json::array({id0})) << linha;
        EXPECT_EQ(objeto.at("by_path"), nlohmann::json::array({caminho0})) << linha;
    }
    EXPECT_TRUE(achado) << json.out;
}

// A scale is read through either stable name, colons of a by-path name
// and all.
TEST(NomesEstaveisLeitura, ReadThroughEitherStableName) {
    test::DevTree d;
    auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    d.No("ttyUSB0", sim->porta);
    const std::string id = d.PorId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    const std::string caminho = d.PorCaminho("pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0");
    for (const auto& porta : {id, caminho}) {
        const auto r = Vornbal({"read", "-m", "balToledo", "-p", porta, "--json"});
        ASSERT_EQ(r.status, 0) << porta << ": " << r.err;
        EXPECT_DOUBLE_EQ(nlohmann::json::parse(r.out).at("weight").get<double>(), 1.25) << r.out;
    }
}

// ---------------------------------------------------------------------------
// Who holds a port

// A child process named "minicom" that holds a lock on a path until the
// object dies; the lock is taken before the constructor returns.
class DonoDaTrava {
public:
    enum class Tipo { Flock, Posix, Nenhuma };

    DonoDaTrava(const std::string& caminho, Tipo tipo) {
        int pronto[2], fim[2];
        if (::pipe2(pronto, O_CLOEXEC) != 0 || ::pipe2(fim, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        TVornFd prontoLer(pronto[0]), prontoEscrever(pronto[1]);
        TVornFd fimLer(fim[0]);
        fs_fim.Reset(fim[1]);
        const char* nome = caminho.c_str();
        fs_pid = ::fork();
        if (fs_pid < 0) throw std::runtime_error("fork");
        if (fs_pid == 0) {
            // Only system calls from here: the parent may have threads.
            ::close(fs_fim.Get());
            ::prctl(PR_SET_NAME, "minicom", 0, 0, 0);
            const int fd = ::open(nome, O_RDWR | O_NOCTTY | O_NONBLOCK);
            bool ok = fd >= 0;
            if (ok && tipo == Tipo::Flock) ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (ok && tipo == Tipo::Posix) {
                struct flock trava {};
                trava.l_type = F_WRLCK;
                trava.l_whence = SEEK_SET;
                ok = ::fcntl(fd, F_SETLK, &trava) == 0;
            }
            const char sinal = ok ? '1' : '0';
            if (::write(prontoEscrever.Get(), &sinal, 1) != 1) ::_exit(1);
            char c;
            while (::read(fimLer.Get(), &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        prontoEscrever.Reset();
        fimLer.Reset();
        pollfd p{prontoLer.Get(), POLLIN, 0};
        char sinal = 0;
        if (::poll(&p, 1, 10000) != 1 || ::read(prontoLer.Get(), &sinal, 1) != 1 || sinal != '1') {
            Encerrar();
            throw std::runtime_error("the child did not take the lock");
        }
    }
    ~DonoDaTrava() { Encerrar(); }
    DonoDaTrava(const DonoDaTrava&) = delete;
    DonoDaTrava& operator=(const DonoDaTrava&) = delete;

    pid_t Pid() const { return fs_pid; }

    // Ends the child (closing the pipe lets its read return) and reaps it.
    void Encerrar() {
        fs_fim.Reset();
        if (fs_pid > 0) {
            int status = 0;
            while (::waitpid(fs_pid, &status, 0) < 0 && errno == EINTR) {
            }
            fs_pid = -1;
        }
    }

private:
    TVornFd fs_fim;
    pid_t fs_pid = -1;
};

struct CasoTrava {
    const char* nome;
    bool pty;  // a pseudo-terminal, else a plain file
    DonoDaTrava::Tipo tipo;
};

class TravaDeOutro : public ::testing::TestWithParam<CasoTrava> {};

TEST_P(TravaDeOutro, NamesTheProcessHoldingTheLock) {
    const auto& c = GetParam();
    TVornFd master, escravo;
    std::string caminho;
    TempDir dir;
    if (c.pty) {
        test::OpenRawPty(master, escravo, caminho);
    } else {
        caminho = dir.File("porta");
        test::Escrever(caminho, "x");
    }
    TempDir semLCK;  // no lock files: only the lock table speaks
    EXPECT_FALSE(TVornSerialPort::Detentor(caminho, {semLCK.Path().string()}).Trancada);

    DonoDaTrava dono(caminho, c.tipo);
    const auto detentor = TVornSerialPort::Detentor(caminho, {semLCK.Path().string()});
    EXPECT_TRUE(detentor.Trancada);
    EXPECT_EQ(detentor.Pid, dono.Pid());
    EXPECT_EQ(detentor.Programa, "minicom");
    EXPECT_EQ(cli::DicaDeDetentor(caminho, detentor),
              "Porta " + caminho + " em uso por minicom (pid " + std::to_string(dono.Pid()) + ")");
    if (c.pty) {
        EXPECT_EQ(TVornSerialPort::Sondar(caminho), ErroPorta::AcessoNegado);
    }

    dono.Encerrar();
    EXPECT_FALSE(TVornSerialPort::Detentor(caminho, {semLCK.Path().string()}).Trancada);
}

INSTANTIATE_TEST_SUITE_P(Tabela, TravaDeOutro,
                         ::testing::Values(CasoTrava{"FlockOnPty", true, DonoDaTrava::Tipo::Flock},
                                           CasoTrava{"PosixOnPty", true, DonoDaTrava::Tipo::Posix},
                                           CasoTrava{"FlockOnFile", false, DonoDaTrava::Tipo::Flock},
                                           CasoTrava{"PosixOnFile", false, DonoDaTrava::Tipo::Posix}),
                         [](const auto& info) { return std::string(info.param.nome); });

// A UUCP lock file in a lock folder: its process, when it still runs.
TEST(TravaLCK, NamesALiveHolderAndIgnoresAStaleFile) {
    TempDir dir, pastaLCK;
    const std::string caminho = dir.File("ttyVORN0");
    test::Escrever(caminho, "x");
    const std::string lck = (pastaLCK.Path() / "LCK..ttyVORN0").string();
    const std::vector<std::string> pastas{pastaLCK.Path().string()};

    DonoDaTrava vivo(caminho, DonoDaTrava::Tipo::Nenhuma);
    pid_t morto = ::fork();
    ASSERT_GE(morto, 0);
    if (morto == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(morto, nullptr, 0), morto);

    char dezColunas[16];
    std::snprintf(dezColunas, sizeof dezColunas, "%10d\n", static_cast<int>(vivo.Pid()));
    const std::int32_t pid32 = vivo.Pid();
    const std::string binario(reinterpret_cast<const char*>(&pid32), sizeof pid32);
    struct Caso {
        const char* nome;
        std::string conteudo;
        bool trancada;
        long pid;
    };
    const std::vector<Caso> casos{
        {"TenColumns", dezColunas, true, vivo.Pid()},
        {"Binary", binario, true, vivo.Pid()},
        {"StalePid", std::to_string(morto) + "\n", false, 0},
        {"Unreadable", "not a pid\n", true, 0},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        test::Escrever(lck, caso.conteudo);
        const auto detentor = TVornSerialPort::Detentor(caminho, pastas);
        EXPECT_EQ(detentor.Trancada, caso.trancada);
        EXPECT_EQ(detentor.Pid, caso.pid);
        EXPECT_EQ(detentor.Programa, caso.pid > 0 ? "minicom" : "");
        // Without a process there is nobody to name.
        EXPECT_EQ(cli::DicaDeDetentor(caminho, detentor).empty(), caso.pid == 0);
    }
    std::filesystem::remove(lck);
    EXPECT_FALSE(TVornSerialPort::Detentor(caminho, pastas).Trancada);
}

// The read that finds the port held says by whom.
TEST(CliTrava, RefusedReadNamesTheHolder) {
    TVornFd master, escravo;
    std::string caminho;
    test::OpenRawPty(master, escravo, caminho);
    DonoDaTrava dono(caminho, DonoDaTrava::Tipo::Flock);
    const auto r = Vornbal({"read", "-m", "balToledo", "-p", caminho, "-t", "300"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Porta " + caminho + " em uso ou acesso negado\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("em uso por minicom (pid " + std::to_string(dono.Pid()) + ")"), std::string::npos)
        << r.err;
}

// `ports` leaves out a port another program holds, and says which program.
TEST(CliTrava, PortsNamesTheHolderOfAPortItLeavesOut) {
    const SemBarramento barramento;
    SysfsTree t;
    t.TtyS("null");  // /dev/null: a character device every machine has
    DonoDaTrava dono("/dev/null", DonoDaTrava::Tipo::Flock);
    const auto r = Vornbal({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto linhas = SepararLinhas(r.out);
    EXPECT_EQ(std::find(linhas.begin(), linhas.end(), "/dev/null"), linhas.end()) << r.out;
    EXPECT_NE(r.err.find("Porta /dev/null em uso por minicom (pid " + std::to_string(dono.Pid()) + ")"),
              std::string::npos)
        << r.err;
}

// ---------------------------------------------------------------------------
// Who may open a device

std::string Grupo(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g != nullptr ? g->gr_name : std::to_string(gid);
}
std::string Usuario(uid_t uid) {
    const passwd* p = ::getpwuid(uid);
    return p != nullptr ? p->pw_name : std::to_string(uid);
}

struct CasoModo {
    const char* nome;
    mode_t modo;
    uid_t dono;
    gid_t grupo;
};

class PermissaoDoModo : public ::testing::TestWithParam<CasoModo> {};

// A real file given the owner, group and mode, and the hint built from its
// stat: joining the group is advised only when that would help.
TEST_P(PermissaoDoModo, AdvisesOnlyWhatWouldHelp) {
    const auto& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file its owner";
    TempDir dir;
    const std::string caminho = dir.File("ttyVORN0");
    test::Escrever(caminho, "");
    ASSERT_EQ(::chown(caminho.c_str(), c.dono, c.grupo), 0);
    ASSERT_EQ(::chmod(caminho.c_str(), c.modo), 0);
    struct stat info {};
    ASSERT_EQ(::stat(caminho.c_str(), &info), 0);
    const std::string dica = cli::DicaDeModo(caminho, info);

    const bool grupoServe = (c.modo & 060) == 060 && c.grupo != 0;
    const std::string grupo = Grupo(c.grupo);
    // Never advised: joining root's group, or a group that may not read and write.
    EXPECT_EQ(dica.find("usermod -aG root "), std::string::npos) << dica;
    if (!grupoServe && c.grupo != 0) {
        // The rule gives the device's own group read and write; then joining it helps.
        EXPECT_NE(dica.find("GROUP=\"" + grupo + "\", MODE=\"0660\""), std::string::npos) << dica;
    }
    if (grupoServe) {
        EXPECT_NE(dica.find("belongs to group '" + grupo + "'"), std::string::npos) << dica;
        EXPECT_NE(dica.find("usermod -aG " + grupo + " $USER"), std::string::npos) << dica;
        return;
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(c.modo));
    EXPECT_NE(dica.find("(owner '" + Usuario(c.dono) + "', group '" + grupo + "', mode " + octal + ")"),
              std::string::npos)
        << dica;
    EXPECT_EQ(dica.find("belongs to group"), std::string::npos) << dica;
    // Group dialout is the one the package's udev rules give: they are named.
    const bool regrasDoPacote = dica.find("/lib/udev/rules.d/60-vornbal.rules") != std::string::npos;
    if (c.grupo == 0) {
        EXPECT_NE(dica.find("GROUP=\"dialout\", MODE=\"0660\""), std::string::npos) << dica;
        EXPECT_TRUE(regrasDoPacote) << dica;
    } else {
        EXPECT_EQ(regrasDoPacote, grupo == "dialout") << dica;
    }
    const bool donoServe = (c.modo & 0600) == 0600 && c.dono != 0;
    if (donoServe) {
        EXPECT_NE(dica.find("only user '" + Usuario(c.dono) + "' (and root) can open it"), std::string::npos) << dica;
        EXPECT_NE(dica.find("run vornbal as user '" + Usuario(c.dono) + "'"), std::string::npos) << dica;
    } else if ((c.modo & 060) == 060) {
        EXPECT_NE(dica.find("only root and members of group 'root' can open it"), std::string::npos) << dica;
    } else {
        EXPECT_NE(dica.find("only root can open it"), std::string::npos) << dica;
        EXPECT_NE(dica.find("run vornbal as root"), std::string::npos) << dica;
    }
}

INSTANTIATE_TEST_SUITE_P(Tabela, PermissaoDoModo,
                         ::testing::Values(CasoModo{"RootOnly600", 0600, 0, 0},
                                           CasoModo{"RootGroup660", 0660, 0, 0},
                                           CasoModo{"GroupWriteOnly620", 0620, 0, 54322},
                                           CasoModo{"OtherOwner600", 0600, 54321, 54322},
                                           CasoModo{"GroupMayOpen660", 0660, 0, 54322}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST(PermissaoDoModoAberto, SaysNothingWhenTheModeAllowsEveryone) {
    TempDir dir;
    const std::string caminho = dir.File("ttyVORN0");
    test::Escrever(caminho, "");
    ASSERT_EQ(::chmod(caminho.c_str(), 0666), 0);
    struct stat info {};
    ASSERT_EQ(::stat(caminho.c_str(), &info), 0);
    EXPECT_EQ(cli::DicaDeModo(caminho, info), "");
}

}  // namespace
}  // namespace vornbal
