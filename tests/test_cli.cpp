// End-to-end: the vornbal tool and the vornbal-sim simulator run as
// processes, talking over pseudo-terminals and TCP.

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/VornBlockChannel.h"
#include "scale/VornBAL.h"
#include "scale/VornDiario.h"
#include "util/VornFd.h"
#include "util/VornUtil.h"
#include "ProcessFixtures.h"
#include "ScaleFixtures.h"
#include "TestSupport.h"

namespace vornbal {
namespace {

// Short names for parameterised cases, in gtest's output and ctest's list.
template <class Caso>
std::string NomeDoCaso(const ::testing::TestParamInfo<Caso>& info) {
    // The nome member may be a C string or a std::string, as both convert to the return type.
    // gtest appends the result to the test's name, so within one instantiation the names must
    // differ and hold only letters, digits and underscores.
    return info.param.nome;
}

// The generic driver's window into the reply, counted from 1 with the control byte included. The
// second number works as a count of characters, not as an end position: in "[STX]001250[CR]" six
// characters from position 2 are "001250", which is 1.25 in thousandths. Tests that read balNenhum
// without these options get 0.
const std::vector<std::string> kJanela = {"--pos-ini", "2", "--pos-fim", "6"};

// ---------------------------------------------------------------------------
// models, decode, ports

TEST(CliModels, ListsEveryModelWithItsNameDriverNameUnitAndPrice) {
    // The expected lines are built from the library's own TVornBAL, so the loop checks that the
    // tool and the library agree for each ordinal. The number 36 is written out four times over
    // the two listings and the loop; a new model has to change it here as well as in the fixed
    // lines at the end.
    const auto r = Vornbal({"models"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto linhas = SepararLinhas(r.out);
    const auto json = SepararLinhas(Vornbal({"models", "--json"}).out);
    // These two must be ASSERTs: the loop indexes both vectors up to 35 without a bounds check, so
    // a short listing has to end the test here.
    ASSERT_EQ(linhas.size(), 36u);
    ASSERT_EQ(json.size(), 36u);
    TVornBAL bal;
    for (int i = 0; i < 36; ++i) {
        const auto modelo = static_cast<TVornBALModelo>(i);
        // The model is only selected, with no port opened, since ModeloStr depends on nothing
        // else. It must be set before ModeloStr is called in this round, or the expected driver
        // name would be that of the previous model.
        bal.SetModelo(modelo);
        // Only this model reports the number as the scale sends it, and only
        // Toledo takes a price.
        const std::string unidade = modelo == TVornBALModelo::balToledo9091_8530_8540 ? "raw" : "kg";
        const bool preco = modelo == TVornBALModelo::balToledo;
        const auto n = static_cast<std::size_t>(i);
        EXPECT_EQ(linhas[n], std::to_string(i) + "\t" + ToString(modelo) + "\t" + bal.ModeloStr() + "\t" + unidade +
                                 "\t" + (preco ? "price" : "-"));
        EXPECT_EQ(json[n], "{\"ordinal\":" + std::to_string(i) + ",\"name\":\"" + ToString(modelo) +
                               "\",\"driver\":\"" + bal.ModeloStr() + "\",\"unit\":\"" + unidade +
                               "\",\"price\":" + (preco ? "true" : "false") + "}");
    }
    // Fixed text for a few rows. The loop takes its names from the same library as the tool, so a
    // renamed enumerator or driver would change both sides together and pass there; these literals
    // would still fail.
    EXPECT_EQ(linhas[0], "0\tbalNenhum\tGenerica\tkg\t-");
    EXPECT_EQ(linhas[2], "2\tbalToledo\tToledo\tkg\tprice");
    EXPECT_EQ(linhas[11], "11\tbalLider\tLider\tkg\t-");
    EXPECT_EQ(linhas[20], "20\tbalToledo9091_8530_8540\tToledo 9091 8530 8540\traw\t-");
    // Only the part before the driver name is compared: "34", a tab, the 15 letters of the name
    // and another tab make the 19 characters.
    EXPECT_EQ(linhas[34].substr(0, 19), "34\tbalWeighTRUTest\t");
    EXPECT_EQ(linhas[35], "35\tbalHID\tHID\tkg\t-");
}

// One run of decode: the arguments that follow the command, the whole of standard output and the
// exit status. Several replies in one case go through the same process, so they also show what one
// reply leaves behind for the next.
struct CasoDecode {
    const char* nome;
    std::vector<std::string> argumentos;
    std::string saida;
    // Follows the last reply and not the worst one: the LucasTec case prints -9 and then 1.234 and
    // ends with 0, while the Json case prints 1.25 and then 0 and ends with 3.
    int status;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// the type. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const CasoDecode& c, std::ostream* out) { *out << c.nome; }

class CliDecode : public ::testing::TestWithParam<CasoDecode> {};

// Standard error must stay empty even when the status is 3: a reply that gives no weight is a
// result, printed as a code or a JSON status, and not an error of the tool.
TEST_P(CliDecode, PrintsOneResultPerReply) {
    const auto r = Vornbal(Com({"decode"}, GetParam().argumentos));
    EXPECT_EQ(r.out, GetParam().saida);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(r.err, "");
}

// In the window, digits with a point or comma are taken as written, and digits without one are
// thousandths: "001250" gives 1.25 and "0125" gives 0.125. The letters I, N and S give -1, -2 and
// -10, also after a leading blank, and X or blanks give 0. LiteralBrackets shows that --pos-fim
// counts characters: the bracket is position 1, and four characters from position 2 are "12.5",
// where an end position of 4 would leave "12.".
INSTANTIATE_TEST_SUITE_P(
    Tabela, CliDecode,
    ::testing::Values(
        // The generic window, with the notation's mnemonics and numbers.
        CasoDecode{"GenericWindow",
                   {"--model", "balNenhum", "--pos-ini", "2", "--pos-fim", "6", "[STX]01.250[CR]", "[STX]001250[CR]",
                    "[STX]12,5[CR]", "[STX]0125[CR]"},
                   "1.25\n1.25\n12.5\n0.125\n",
                   0},
        CasoDecode{"GenericStatusLetters",
                   {"--model", "0", "--pos-ini", "2", "--pos-fim", "6", "[STX]I     [CR]", "[STX] N[CR]",
                    "[STX]S-----[CR]", "[STX]X1[CR]", "[STX]      [CR]", "[2]-9000[13]"},
                   "-1\n-2\n-10\n0\n0\n-9\n",
                   3},
        // "[12.5]" is literal text, so the window sees "12.5".
        CasoDecode{"LiteralBrackets",
                   {"--model", "BALGENERICA", "--pos-ini", "2", "--pos-fim", "4", "[12.5][CR]"},
                   "12.5\n",
                   0},
        // Without a window the generic driver decodes nothing.
        CasoDecode{"NoWindowIsZero", {"--model", "balNenhum", "[STX]001250[CR]"}, "0\n", 3},
        CasoDecode{"Hex",
                   {"--model", "balNenhum", "--pos-ini", "2", "--pos-fim", "6", "--hex", "02 30 31 2e 32 35 30 0d",
                    "023030313235300d"},
                   "1.25\n1.25\n",
                   0},
        // The separator is the output's; replies are read with "." and "," alike.
        CasoDecode{"DecimalSeparatorComma",
                   {"--model", "balNenhum", "--pos-ini", "2", "--pos-fim", "6", "--decimal-separator", ",",
                    "[STX]01.250[CR]", "[STX]01,250[CR]", "[STX]-0.50[CR]"},
                   "1,25\n1,25\n-0,5\n",
                   3},
        CasoDecode{"DecimalSeparatorCommaLeavesJson",
                   {"--model", "balNenhum", "--pos-ini", "2", "--pos-fim", "6", "--decimal-separator", ",", "--json",
                    "[STX]01.250[CR]"},
                   "{\"weight\":1.25,\"unit\":\"kg\",\"reply\":\"[STX]01.250[CR]\",\"status\":\"ok\"}\n",
                   0},
        // The model that reports the number as sent says so in its unit.
        CasoDecode{"RawUnitInJson",
                   {"--model", "balToledo9091_8530_8540", "--json", "[STX]00 001250[CR]"},
                   "{\"weight\":1250,\"unit\":\"raw\",\"reply\":\"[STX]00 001250[CR]\",\"status\":\"ok\"}\n",
                   0},
        // One driver for all replies: a Toledo A frame with the two-decimal
        // bit set (byte 9 is "8") keeps the next frame at two decimals too.
        CasoDecode{"ToledoDecimalsCarryOver",
                   {"--model", "balToledo", "[STX]x0012508xxxxxxxxxxxx[CR]", "[STX]x0012500xxxxxxxxxxxx[CR]"},
                   "12.5\n12.5\n",
                   0},
        CasoDecode{"ToledoThreeDecimals", {"--model", "balToledo", "[STX]x0012500xxxxxxxxxxxx[CR]"}, "1.25\n", 0},
        // One object per reply; a reply that weighs nothing is "zero", not "no-reply".
        CasoDecode{"Json",
                   {"-m", "balNenhum", "--pos-ini", "2", "--pos-fim", "6", "--json", "[STX]01.250[ETX]",
                    "[STX]00.000[ETX]"},
                   "{\"weight\":1.25,\"unit\":\"kg\",\"reply\":\"[STX]01.250[ETX]\",\"status\":\"ok\"}\n"
                   "{\"weight\":0,\"unit\":\"kg\",\"reply\":\"[STX]00.000[ETX]\",\"status\":\"zero\"}\n",
                   3},
        // A reply that begins with "-" needs no "--": no option is a digit.
        CasoDecode{"NegativeLookingReply",
                   {"--model", "balNenhum", "-1250[CR]", "--pos-ini", "1", "--pos-fim", "5"},
                   "-1.25\n",
                   3},
        // A reply given to decode ended with the line falling silent: one
        // without its CR is whole, as on the line.
        CasoDecode{"GenericReplyWithoutItsEnd",
                   {"--model", "balNenhum", "--pos-ini", "2", "--pos-fim", "6", "--json", "[STX]01.250"},
                   "{\"weight\":1.25,\"unit\":\"kg\",\"reply\":\"[STX]01.250\",\"status\":\"ok\"}\n",
                   0},
        // What a read makes of the same bytes: the state letters decide.
        CasoDecode{"LibratekUnstableAsARead", {"-m", "balLibratek", "US,GS,   01.250[CR][LF]"}, "-1\n", 3},
        CasoDecode{"TruTestUnstableAsARead", {"-m", "balWeighTRUTest", "[U1.250]"}, "-1\n", 3},
        // The newest three lines must agree, as on the line: one alone is a
        // reply not yet complete.
        CasoDecode{"LucasTecNeedsThreeLines",
                   {"-m", "balLucasTec", "[STX]P 1.234 kg L 0.100 kg T 1.334 kg B [CR]",
                    "[STX]P 1.234 kg L 0.100 kg T 1.334 kg B [CR][STX]P 1.234 kg L 0.100 kg T 1.334 kg B [CR]"
                    "[STX]P 1.234 kg L 0.100 kg T 1.334 kg B [CR]"},
                   "-9\n1.234\n",
                   0},
        // Every way a reply can fail to be a weight has its own status.
        CasoDecode{"JsonStatusesWithoutAWeight",
                   {"-m", "balToledo", "--json", "[STX]#?*x=[ETX]", "[STX]IIIIII[ETX]", "", "[STX]00.000[ETX]"},
                   "{\"weight\":0,\"unit\":\"kg\",\"reply\":\"[STX]#?*x=[ETX]\",\"status\":\"invalid\"}\n"
                   "{\"weight\":-1,\"unit\":\"kg\",\"reply\":\"[STX]IIIIII[ETX]\",\"status\":\"unstable\"}\n"
                   "{\"weight\":-9,\"unit\":\"kg\",\"reply\":\"\",\"status\":\"no-reply\"}\n"
                   "{\"weight\":0,\"unit\":\"kg\",\"reply\":\"[STX]00.000[ETX]\",\"status\":\"zero\"}\n",
                   3},
        // JSON gives a negative weight the reply carried; plain output keeps
        // the code. A moving weight stays the code in both: it is no weight.
        CasoDecode{"AlfaNegativeWeightInJson",
                   {"-m", "balAlfa", "--json", "PB:-000,50 T: 000,00[CR][LF]", "**: 230,50 T: 000,00[CR][LF]"},
                   "{\"weight\":-0.5,\"unit\":\"kg\",\"reply\":\"PB:-000,50 T: 000,00[CR]\",\"status\":\"negative\"}\n"
                   "{\"weight\":-1,\"unit\":\"kg\",\"reply\":\"**: 230,50 T: 000,00[CR]\",\"status\":\"unstable\"}\n",
                   3},
        CasoDecode{"AlfaNegativeCodeInPlainOutput", {"-m", "balAlfa", "PB:-000,50 T: 000,00[CR][LF]"}, "-2\n", 3}),
    NomeDoCaso<CasoDecode>);

// Never the system's bus in a test: the ports tests use a bus that is not there.
struct SemBarramentoDoSistema {
    // The tool inherits the environment of the test process, so the variable has to be set before
    // the tool is started. Keep the object alive, as a named local, for as long as runs are being
    // started; an unnamed temporary would remove the variable again at once.
    SemBarramentoDoSistema() { ::setenv("VORNBAL_DBUS_ADDRESS", "unix:path=/nonexistent/vornbal-test-bus", 1); }
    ~SemBarramentoDoSistema() { ::unsetenv("VORNBAL_DBUS_ADDRESS"); }
};

// Lists the ports of the machine the test runs on, so no fixed list can be expected. It checks
// instead that the entries which are paths exist, that the reason for the absent Bluetooth ports
// is given, and that the two output forms agree.
TEST(CliPorts, ListsPortsThatExist) {
    const SemBarramentoDoSistema barramento;
    // Never the system's bus in a test: here a bus that is not there.
    const auto r = Vornbal({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto linhas = SepararLinhas(r.out);
    for (const auto& porta : linhas) {
        // These prefixes mark printers, USB devices and Bluetooth devices, whose names are not
        // file system paths. F_OK below asks only whether the path exists, so a port that the
        // test's user may not open still passes.
        if (porta.starts_with("RAW:") || porta.starts_with("USB:") || porta.starts_with("BTH:")) continue;
        EXPECT_EQ(::access(porta.c_str(), F_OK), 0) << porta;
    }
    // With the test cupsd of scripts/test, its printers follow the serial ports.
    if (const char* impressora = std::getenv("VORNBAL_CUPS_PRINTER")) {
        EXPECT_NE(std::find(linhas.begin(), linhas.end(), std::string("RAW:") + impressora), linhas.end()) << r.out;
    }
    // Without Bluetooth the other ports are still listed, and the reason is given.
    EXPECT_NE(r.err.find("Sem Permissão para acesso a Dispositivos BlueTooth"), std::string::npos) << r.err;
    const auto json = Vornbal({"ports", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string esperado;
    // The JSON is rebuilt from the plain listing, which fixes both the set of ports and their
    // order. This relies on the same ports being present in both runs, and on port names that need
    // no escaping inside a JSON string.
    for (const auto& porta : linhas) esperado += "{\"port\":\"" + porta + "\"}\n";
    EXPECT_EQ(json.out, esperado);
}

TEST(CliPorts, WithoutASpoolerListsNoPrinter) {
    const SemBarramentoDoSistema barramento;
    // CUPS_SERVER is set through env, for this one child, so the test process has nothing to undo
    // and other tests keep the spooler they were given.
    TProcesso processo({"/usr/bin/env", "CUPS_SERVER=/nonexistent/cups.sock", kCli, "ports"}, false);
    const auto status = processo.Esperar(15000);
    // Esperar gives no value when the process has not ended in time; value_or(-1) turns that into
    // a status that cannot equal 0, so a hang fails here as well.
    ASSERT_EQ(status.value_or(-1), 0) << processo.Erros();
    for (const auto& porta : SepararLinhas(processo.Saida())) {
        EXPECT_FALSE(porta.starts_with("RAW:")) << porta;
    }
}

TEST(CliPorts, ListsUSBDevicesAfterTheSerialPorts) {
    const SemBarramentoDoSistema barramento;
    // A sysfs tree holding one USB printer with its usblp node.
    test::TempDir sysfs;
    namespace fs = std::filesystem;
    // Copies the shape of sysfs: the USB device directory holds the ids, its interface directory
    // below holds the class, and the printer node lies under the interface. The ids are on the
    // parent, so the tool has to go from the node to its interface and one level up to find them.
    const fs::path dispositivo = sysfs.Path() / "devices/usb1/1-1";
    const fs::path interface = dispositivo / "1-1:1.0";
    fs::create_directories(interface / "usbmisc/lp0");
    fs::create_directories(sysfs.Path() / "class/usbmisc");
    std::ofstream(dispositivo / "idVendor") << "04b8\n";
    std::ofstream(dispositivo / "idProduct") << "0e03\n";
    std::ofstream(interface / "bInterfaceClass") << "07\n";
    // These two links close the path the tool follows: class/usbmisc/lp0 leads to the node, and
    // the node's "device" leads back to the interface. The real directories are made first,
    // because the first link is placed inside lp0.
    fs::create_directory_symlink(interface, interface / "usbmisc/lp0/device");
    fs::create_directory_symlink(interface / "usbmisc/lp0", sysfs.Path() / "class/usbmisc/lp0");
    ::setenv("VORNBAL_SYSFS_ROOT", sysfs.Path().c_str(), 1);
    // The variable is removed straight after the run and before the first ASSERT, since a failing
    // ASSERT returns from the test and would leave later tests with a sysfs root that has been
    // deleted.
    const auto r = Vornbal({"ports"});
    ::unsetenv("VORNBAL_SYSFS_ROOT");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto linhas = SepararLinhas(r.out);
    ASSERT_FALSE(linhas.empty());
    // Being last proves the order, after the serial ports and any printers. The count below proves
    // that the device is listed once although it can be reached by more than one path in the tree.
    // The emptiness check above is needed because back() on an empty vector is undefined.
    EXPECT_EQ(linhas.back(), "USB:Epson, TM-T20");
    EXPECT_EQ(std::count_if(linhas.begin(), linhas.end(), [](const std::string& l) { return l.starts_with("USB:"); }), 1);
}

// ---------------------------------------------------------------------------
// read

class CliReadTransporte : public ::testing::TestWithParam<const char*> {};

// Runs once for each transport. The parameter is a single argument, which is why TCP is written
// "--tcp=0" and not as two words; port 0 lets the system pick a free one, and the simulator's
// printed name in sim->porta says which. The two reads are separate processes, so the simulator
// also has to serve a second opening of its port.
TEST_P(CliReadTransporte, ReadsTheSimulatedWeight) {
    const auto sim = IniciarSim({"--model", "balNenhum", GetParam(), "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const auto r = Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta}, kJanela));
    EXPECT_EQ(r.status, 0) << r.err;
    // The weight comes first and the reply on its own line. The simulator sends 1.25 kg as six
    // digits of thousandths, 001250.
    EXPECT_EQ(r.out, "1.25\n[STX]001250[CR]\n");

    const auto json = Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta, "--json"}, kJanela));
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"weight\":1.25,\"unit\":\"kg\",\"reply\":\"[STX]001250[CR]\",\"status\":\"ok\"}\n");
}

// The parameters themselves cannot serve as names, because gtest does not accept dashes or "=" in
// them.
INSTANTIATE_TEST_SUITE_P(Transportes, CliReadTransporte, ::testing::Values("--pty", "--tcp=0"),
                         [](const auto& info) { return std::string(info.param) == "--pty" ? "Pty" : "Tcp"; });

// rfind with position 0 matches only at the start of the string, which makes it a prefix test. The
// second check rules out that the simulator echoes the requested 0 where the port actually bound
// is needed to connect.
TEST(CliRead, TcpPortNameIsTheOneTheSimulatorPrints) {
    const auto sim = IniciarSim({"--model", "balNenhum", "--tcp", "0"});
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->porta.rfind("TCP:127.0.0.1:", 0), 0u) << sim->porta;
    EXPECT_NE(sim->porta, "TCP:127.0.0.1:0");
}

// One state of the simulated scale and the line that read must print for it. The sim options are
// appended to a balNenhum simulator on a pseudo-terminal. The modelo member has a default and
// stands last, so a case may leave it out of its braces.
struct CasoEstado {
    const char* nome;
    std::vector<std::string> sim;
    // Without the line end, which the test adds.
    std::string json;
    std::string modelo = "balNenhum";  // the model read, which may not be the one simulated
};

void PrintTo(const CasoEstado& c, std::ostream* out) { *out << c.nome; }

class CliReadEstado : public ::testing::TestWithParam<CasoEstado> {};

// Status 3 stands for "the scale was reached but there is no weight to use", and it covers codes
// below zero, an empty plate and noise alike. A caller that needs to tell them apart has to use
// the JSON status, as these cases do.
TEST_P(CliReadEstado, ReportsResultCodesWithStatusThree) {
    const auto sim = IniciarSim(Com({"--model", "balNenhum", "--pty"}, GetParam().sim));
    ASSERT_TRUE(sim);
    const auto r = Vornbal(
        Com({"read", "--model", GetParam().modelo, "--port", sim->porta, "--timeout", "300", "--json"}, kJanela));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, GetParam().json + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, CliReadEstado,
    ::testing::Values(
        CasoEstado{
            "Unstable", {"--state", "unstable"}, R"({"weight":-1,"unit":"kg","reply":"[STX]I     [CR]","status":"unstable"})"},
        CasoEstado{
            "Negative", {"--state", "negative"}, R"({"weight":-2,"unit":"kg","reply":"[STX]N     [CR]","status":"negative"})"},
        CasoEstado{"Overload",
                   {"--state", "overload"},
                   R"({"weight":-10,"unit":"kg","reply":"[STX]S     [CR]","status":"overload"})"},
        // An empty plate answers: a zero with a reply is not "no-reply".
        CasoEstado{"ZeroWeight", {"--weight", "0"}, R"({"weight":0,"unit":"kg","reply":"[STX]000000[CR]","status":"zero"})"},
        CasoEstado{"TemplateUnstable",
                   {"--template", "[SOH]%05d[ETX]", "--state", "unstable"},
                   R"({"weight":-1,"unit":"kg","reply":"[SOH]I    [ETX]","status":"unstable"})"},
        // Noise weighs 0 as an empty plate does, but it is no weight.
        CasoEstado{"ReplyWithoutAWeight",
                   {"--template", "[STX]#?*x=[CR]"},
                   R"({"weight":0,"unit":"kg","reply":"[STX]#?*x=[CR]","status":"invalid"})"}),
    NomeDoCaso<CasoEstado>);

// A Toledo frame still arriving when the time runs out (a slow line, a
// long frame): a time-out, and what came is kept as the reply.
TEST(CliRead, AReplyStillArrivingAtTheTimeOutIsATimeOut) {
    // The template is 46 bytes with no end mark. At 300 baud and 10 bits to a byte it takes about
    // 1.5 s, while the 300 ms time-out has room for about nine bytes, so the reading is sure to
    // stop in the middle of the frame.
    const auto sim = IniciarSim(
        {"--model", "balNenhum", "--pty", "--baud", "300", "--template", "[STX]00125" + std::string(40, '0')});
    ASSERT_TRUE(sim);
    const auto r =
        Vornbal({"read", "--model", "balToledo", "--port", sim->porta, "--baud", "300", "--timeout", "300", "--json"});
    EXPECT_EQ(r.status, 3) << r.err;
    // How many bytes have arrived when the time runs out differs from run to run, so only the
    // start and the end of the line are compared. The weight is -9, as for a silent scale; the
    // status "time-out" and the kept reply tell the two apart.
    EXPECT_TRUE(r.out.starts_with(R"({"weight":-9,"unit":"kg","reply":"[STX]0)")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\",\"status\":\"time-out\"}\n")) << r.out;
}

TEST(CliRead, SilentScaleIsNoReplyWithStatusThree) {
    const auto sim = IniciarSim({"--model", "balNenhum", "--pty"});
    ASSERT_TRUE(sim);
    // The command must go in before the read: the simulator takes its standard input ahead of
    // requests, so it is already silent when the request arrives.
    ASSERT_TRUE(sim->Comando("silent"));
    const auto r =
        Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta, "--timeout", "300", "--json"}, kJanela));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "{\"weight\":-9,\"unit\":\"kg\",\"reply\":\"\",\"status\":\"no-reply\"}\n");
    // Without --json the failed read prints its code and no empty reply line.
    const auto texto = Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta, "--timeout", "300"}, kJanela));
    EXPECT_EQ(texto.status, 3) << texto.err;
    EXPECT_EQ(texto.out, "-9\n");
}

// A sale-grade weight: printed and journaled once; the same item again is
// refused with its reason, also in a later run, which finds the last sale
// in the journal.
TEST(CliReadVenda, ASaleIsJournaledAndTheSameItemIsRefusedInTheNextRun) {
    // The journal lives in a temporary folder of this test, so the numbering of sales begins at 1.
    // The id is the journal's file name without its extension and the sale's number: balcao.jsonl
    // gives balcao-1.
    const test::TempDir pasta;
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const std::string diario = pasta.File("balcao.jsonl");
    const std::vector<std::string> venda = {"read", "-m", "balToledo", "-p", sim->porta, "--sale", "--journal", diario,
                                            "--timeout", "3000"};
    const auto primeira = Vornbal(Com(venda, {"--json"}));
    EXPECT_EQ(primeira.status, 0) << primeira.err;
    EXPECT_EQ(primeira.out,
              "{\"weight\":1.25,\"unit\":\"kg\",\"reply\":\"[STX]01.250[ETX]\",\"status\":\"ok\",\"id\":\"balcao-1\"}\n");

    // The same arguments in a new process. Nothing of the first run is left but the journal, so a
    // refusal here proves that the last sale was found in the file.
    const auto segunda = Vornbal(venda);
    EXPECT_EQ(segunda.status, 3);
    // A caller that reads only standard output must not find a weight there to charge for; the
    // reason goes to standard error.
    EXPECT_EQ(segunda.out, "") << "a refused weight was printed";
    EXPECT_NE(segunda.err.find("not a sale-grade weight: same-weight (lift the item"), std::string::npos)
        << segunda.err;

    const auto verificado = Vornbal({"journal", "verify", diario});
    EXPECT_EQ(verificado.status, 0) << verificado.err;
    // Still one line: the refused second run has added nothing to the journal.
    EXPECT_EQ(verificado.out, diario + ": 1 lines (1 sales, 0 voids), the chain is whole\n");
}

TEST(CliReadVenda, RefusalsSayWhyAndBadOptionsAreUsageErrors) {
    // The weight is valid and only the state is wrong, so the first refusal can come from nothing
    // but the movement. The same simulator is made stable further on for the check of the minimum.
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--state", "unstable"});
    ASSERT_TRUE(sim);
    const std::vector<std::string> venda = {"read", "-m", "balToledo", "-p", sim->porta, "--sale", "--timeout", "1000"};
    const auto instavel = Vornbal(Com(venda, {"--json"}));
    EXPECT_EQ(instavel.status, 3);
    EXPECT_NE(instavel.out.find("\"status\":\"unstable\",\"reason\":\"unstable\"}"), std::string::npos)
        << instavel.out;
    EXPECT_NE(instavel.err.find("did not hold still for the settle time"), std::string::npos) << instavel.err;

    ASSERT_TRUE(sim->Comando("stable"));
    // The minimum may be written with a comma. The item weighs 1.25 kg against a minimum of 2.5
    // kg, so it is refused although it is stable.
    const auto minimo = Vornbal(Com(venda, {"--min", "2,5"}));
    EXPECT_EQ(minimo.status, 3);
    EXPECT_NE(minimo.err.find("below-minimum"), std::string::npos) << minimo.err;

    // Each pair is appended to a command that is otherwise complete, so status 1 can only come
    // from that one value. An empty journal name is refused too, and does not count as leaving the
    // option out.
    for (const auto& ruim : std::vector<std::vector<std::string>>{
             {"--min", "x"}, {"--min", "-1"}, {"--settle", "-5"}, {"--journal", ""}}) {
        const auto r = Vornbal(Com(venda, ruim));
        EXPECT_EQ(r.status, 1) << ruim[0] << " " << ruim[1] << ": " << r.err;
    }
    // The sale options belong to read alone, and to a sale.
    EXPECT_EQ(Vornbal({"watch", "-m", "balToledo", "-p", sim->porta, "--sale"}).status, 1);
    const std::vector<std::string> leitura = {"read", "-m", "balToledo", "-p", sim->porta};
    // Without --sale these options would have no effect, so the tool refuses them where it might
    // have ignored them, and a caller who forgot --sale learns of it. With two such options the
    // message joins them in its own order, not in the order typed: --settle comes first on the
    // command line and "--min, --settle" in the text.
    for (const auto& [sem, nomeadas] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--journal", "/tmp/vornbal-no-such-journal"}, "--journal applies"},
             {{"--min", "0.1"}, "--min applies"},
             {{"--settle", "300", "--min", "0.1"}, "--min, --settle apply"}}) {
        const auto r = Vornbal(Com(leitura, sem));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(nomeadas + " to a sale-grade weight: add --sale"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A journal holding these sales of scale "balcao", in kilograms.
void JournalWithSales(const std::string& caminho, std::initializer_list<double> pesos) {
    // Local to the function, so the writer has been destroyed before the caller edits the file or
    // runs the tool on it.
    TVornDiarioVendas d(caminho);
    TLeituraPeso l;
    // RegistrarVenda gets a complete reading, not just a number, so the status is set to Ok once,
    // and only the weight changes from one sale to the next.
    l.Status = TStatusPeso::Ok;
    for (const double peso : pesos) {
        l.Peso = peso;
        d.RegistrarVenda("balcao", l, "kg");
    }
}

// Takes a valid journal of three sales and removes the middle line. The two lines that remain are
// unaltered, so the gap can only be found by how one line follows from the other.
TEST(CliJournal, VerifyNamesTheBrokenLineAndAFileItCannotRead) {
    const test::TempDir pasta;
    const std::string diario = pasta.File("balcao.jsonl");
    JournalWithSales(diario, {1.25, 2.5, 0.75});
    std::ifstream entrada(diario);
    std::vector<std::string> linhas;
    for (std::string linha; std::getline(entrada, linha);) linhas.push_back(linha);
    ASSERT_EQ(linhas.size(), 3u);
    linhas.erase(linhas.begin() + 1);
    {
        // The inner block closes the stream, and so writes out its buffer, before the tool opens
        // the file. Without it verify could see an empty or shortened journal.
        std::ofstream saida(diario, std::ios::trunc);
        for (const auto& linha : linhas) saida << linha << '\n';
    }
    const auto r = Vornbal({"journal", "verify", diario});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("line 2 follows a gap: 1 line(s) before it were removed"), std::string::npos) << r.err;
    const auto j = Vornbal({"journal", "verify", diario, "--json"});
    EXPECT_NE(j.out.find("\"whole\":false,\"lines\":1,\"cut\":false,\"line\":2"), std::string::npos) << j.out;

    // Three different statuses for one command: 3 above for a damaged journal, 2 here for a file
    // that cannot be read, and 1 for a wrong subcommand or a missing file name. A script can
    // therefore tell damage from a mistyped path.
    EXPECT_EQ(Vornbal({"journal", "verify", pasta.File("missing.jsonl")}).status, 2);
    EXPECT_EQ(Vornbal({"journal", "check", diario}).status, 1);
    EXPECT_EQ(Vornbal({"journal", "verify"}).status, 1);
}

// A point of sale runs read once per sale: two identical items in a row
// are refused at once without --wait, naming the sale repeated; with it
// the reading goes on until the plate clears and the item settles again.
// The scale's replies follow the reading's own requests.
TEST(CliReadVenda, WaitReadsOnUntilThePlateClearsAndTheItemIsBack) {
    // Uses the in-process PtyScale in place of the simulator because it can be given a list of
    // replies, one for each request, and counts the requests. That ties the plate's changes to the
    // progress of the reading and not to the clock.
    const test::TempDir pasta;
    test::PtyScale balanca;
    const std::string item = test::STX + "01.250" + test::ETX;
    const std::string vazio = test::STX + "00.000" + test::ETX;
    balanca.SetReply(item);
    const std::string diario = pasta.File("balcao.jsonl");
    const std::vector<std::string> venda = {"read", "-m", "balToledo", "-p", balanca.Path(), "--sale",
                                            "--settle", "0", "--journal", diario, "--timeout", "8000"};
    const auto primeira = Vornbal(Com(venda, {"--json"}));
    ASSERT_EQ(primeira.status, 0) << primeira.err;
    EXPECT_NE(primeira.out.find("\"id\":\"balcao-1\""), std::string::npos) << primeira.out;

    // Requests already made by the first sale. The count below is a difference, so it measures the
    // refused run alone.
    const int antes = balanca.Requests();
    const auto recusada = Vornbal(Com(venda, {"--json"}));
    EXPECT_EQ(recusada.status, 3) << recusada.err;
    // The refusal carries the id and time of the sale it collides with, so the till can show which
    // one is meant. The time itself varies; only its first two digits, those of the century, are
    // compared.
    EXPECT_NE(recusada.out.find("\"reason\":\"same-weight\",\"collides\":{\"id\":\"balcao-1\",\"time\":\"20"),
              std::string::npos)
        << recusada.out;
    for (const std::string& parte : {std::string("lift the item and put it back"), std::string("repeats sale balcao-1 of 20"),
                                     std::string("or use --wait"),
                                     "vornbal journal void " + diario + " balcao-1 --reason TEXT"})
        EXPECT_NE(recusada.err.find(parte), std::string::npos) << parte << ": " << recusada.err;
    // At once: a few readings, not the whole time-out's worth.
    EXPECT_LT(balanca.Requests() - antes, 12) << "a same-weight refusal read on without --wait";

    // The script in order: three readings of the item still on the plate, two of the empty plate,
    // then the item back. The first three are what a run without --wait refuses, the two zeros are
    // the clearing, and only the last item may become a sale.
    balanca.SetReplies({test::Whole(item), test::Whole(item), test::Whole(item), test::Whole(vazio),
                        test::Whole(vazio), test::Whole(item)});
    const auto esperada = Vornbal(Com(venda, {"--wait", "--json"}), 30000);
    EXPECT_EQ(esperada.status, 0) << esperada.err;
    EXPECT_NE(esperada.out.find("\"weight\":1.25"), std::string::npos) << esperada.out;
    EXPECT_NE(esperada.out.find("\"id\":\"balcao-2\""), std::string::npos) << esperada.out;
    const auto verificado = Vornbal({"journal", "verify", diario});
    // Three lines but two sales and no void: one line is of another kind. It comes from the run
    // with --wait, since a refused run adds no line, as the first sale test shows by its journal
    // of one line.
    EXPECT_EQ(verificado.out, diario + ": 3 lines (2 sales, 0 voids), the chain is whole\n") << verificado.err;

    // Never cleared: the time-out ends it, same-weight.
    balanca.SetReply(item);
    // With the item never lifted the run has to end by its time-out, and the reason given is still
    // same-weight. The hint to use --wait must be gone now, because the caller has already done
    // so.
    const auto nunca = Vornbal(Com(venda, {"--wait", "--timeout", "1500"}));
    EXPECT_EQ(nunca.status, 3);
    EXPECT_NE(nunca.err.find("same-weight"), std::string::npos) << nunca.err;
    EXPECT_EQ(nunca.err.find("or use --wait"), std::string::npos) << nunca.err;

    const auto semVenda = Vornbal({"read", "-m", "balToledo", "-p", balanca.Path(), "--wait"});
    EXPECT_EQ(semVenda.status, 1);
    EXPECT_NE(semVenda.err.find("--wait applies to a sale-grade weight"), std::string::npos) << semVenda.err;
}

// A sale the point of sale never received is voided by hand; the same item
// sells again, and verify counts both.
TEST(CliJournal, AVoidLetsTheSameItemSellAgain) {
    // Follows one mistaken sale from start to end: sold, refused as a repeat, voided, sold again.
    // The statuses in between separate a wrongly typed command (1) from a void that the journal
    // does not allow (2).
    const test::TempDir pasta;
    test::PtyScale balanca;
    balanca.SetReply(test::STX + "01.250" + test::ETX);
    const std::string diario = pasta.File("balcao.jsonl");
    const std::vector<std::string> venda = {"read", "-m", "balToledo", "-p", balanca.Path(), "--sale",
                                            "--settle", "0", "--journal", diario, "--timeout", "8000"};
    // A precondition for the rest: the item is sold and its repeat is refused. Without the
    // refusal, the later sale would prove nothing about the void.
    ASSERT_EQ(Vornbal(venda).status, 0);
    ASSERT_EQ(Vornbal(venda).status, 3);

    const auto semMotivo = Vornbal({"journal", "void", diario, "balcao-1"});
    EXPECT_EQ(semMotivo.status, 1);
    EXPECT_NE(semMotivo.err.find("--reason"), std::string::npos) << semMotivo.err;
    EXPECT_EQ(Vornbal({"journal", "void", diario, "--reason", "x"}).status, 1) << "no id";
    // A reason belongs to void; verify refuses it and does not pass over it.
    EXPECT_EQ(Vornbal({"journal", "verify", diario, "--reason", "x"}).status, 1);
    const auto outra = Vornbal({"journal", "void", diario, "balcao-7", "--reason", "x"});
    EXPECT_EQ(outra.status, 2);
    EXPECT_NE(outra.err.find("não há venda balcao-7"), std::string::npos) << outra.err;
    const std::string ausente = pasta.File("ausente.jsonl");
    // A void must find an existing sale, so a missing journal is an error here, whereas a sale
    // creates the file. Otherwise a mistyped path would leave an empty journal behind.
    EXPECT_EQ(Vornbal({"journal", "void", ausente, "balcao-1", "--reason", "x"}).status, 2);
    EXPECT_FALSE(std::filesystem::exists(ausente)) << "a void created a journal";

    const auto anulada = Vornbal({"journal", "void", diario, "balcao-1", "--reason", "the till crashed"});
    EXPECT_EQ(anulada.status, 0) << anulada.err;
    EXPECT_EQ(anulada.out, diario + ": balcao-1 voided\n");
    // A sale can be voided once. With --json the message is on standard output, which is why this
    // check looks in out where the one for balcao-7 looks in err.
    const auto deNovo = Vornbal({"journal", "void", diario, "balcao-1", "--reason", "again", "--json"});
    EXPECT_EQ(deNovo.status, 2);
    EXPECT_NE(deNovo.out.find("já foi anulada"), std::string::npos) << deNovo.out;

    const auto vendida = Vornbal(Com(venda, {"--json"}));
    EXPECT_EQ(vendida.status, 0) << vendida.err;
    // The number goes on from the voided sale and is not given out again, so an id names the same
    // sale for the whole life of the journal.
    EXPECT_NE(vendida.out.find("\"id\":\"balcao-2\""), std::string::npos) << vendida.out;
    const auto verificado = Vornbal({"journal", "verify", diario, "--json"});
    EXPECT_EQ(verificado.status, 0);
    EXPECT_NE(verificado.out.find("\"whole\":true,\"lines\":3,\"cut\":false,\"sales\":2,\"voids\":1"),
              std::string::npos)
        << verificado.out;
    // verify takes the files of a rotated journal in order: one that is not
    // there cannot be read (2); void takes one sale.
    const auto outro = Vornbal({"journal", "verify", diario, "extra"});
    EXPECT_EQ(outro.status, 2);
    EXPECT_NE(outro.err.find("extra"), std::string::npos) << outro.err;
    EXPECT_EQ(Vornbal({"journal", "void", diario, "balcao-2", "extra", "--reason", "x"}).status, 1);
}

// What the writer refuses, verify refuses in the same words; a folder, a
// link or a missing file cannot be read (2), damage is 3.
TEST(CliJournal, VerifyAndASaleRefuseTheSameJournals) {
    // Each journal here is bad in its own way and is given both to verify and to a sale, so that
    // the two cannot come to disagree about which files they accept.
    const test::TempDir pasta;
    const std::string diario = pasta.File("balcao.jsonl");
    JournalWithSales(diario, {1.25});
    std::ofstream(diario, std::ios::app) << "anotado a mão";
    const std::string link = pasta.File("link.jsonl");
    // The link points to the damaged journal, yet the expected message speaks of the link and the
    // status is 2, not 3: the kind of file is decided before its content is looked at.
    std::filesystem::create_symlink(diario, link);
    const std::string pastaDiario = pasta.File("pasta.jsonl");
    std::filesystem::create_directory(pastaDiario);
    // One path with the status of verify and a text that both commands must print. The status of
    // the sale is not in the table because it is 2 in each case, also for the damaged file, where
    // verify gives 3.
    struct TCaso {
        std::string Caminho;
        int Status;
        std::string Texto;
    };
    const TCaso casos[] = {
        {diario, 3, "line 2 is not a journal line"},
        {link, 2, "é um link simbólico; use o caminho do arquivo"},
        {pastaDiario, 2, "é uma pasta"},
        {pasta.File("ausente.jsonl"), 2, "ausente.jsonl"},
    };
    for (const auto& c : casos) {
        const auto v = Vornbal({"journal", "verify", c.Caminho});
        EXPECT_EQ(v.status, c.Status) << c.Caminho << ": " << v.err;
        EXPECT_NE(v.err.find(c.Texto), std::string::npos) << v.err;
        EXPECT_EQ(v.out, "");
        // The status alone does not pick this case out, since the link and the folder have 2 as
        // well; the text does. For this file there is no refusal to compare.
        if (c.Status == 2 && c.Texto == "ausente.jsonl") continue;  // a sale creates it
        // The null port would end a read with status 3. Status 2 therefore shows that the journal
        // was refused first, and no item has to be weighed to find out that its sale could not be
        // recorded.
        const auto r = Vornbal({"read", "-m", "balToledo", "-p", "NULL", "--sale", "--journal", c.Caminho});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.Texto), std::string::npos) << r.err;
    }
    const auto j = Vornbal({"journal", "verify", pastaDiario, "--json"});
    EXPECT_NE(j.out.find("\"whole\":false"), std::string::npos) << j.out;
}

// The sale rules are kilograms: a model that gives raw counts is refused.
TEST(CliReadVenda, AModelInRawCountsIsNoSale) {
    // Port NULL gives no weight, so status 1 in place of 3 shows that the model is refused as a
    // usage error and not after a reading.
    const auto r = Vornbal({"read", "-m", "balToledo9091_8530_8540", "-p", "NULL", "--sale"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--sale needs a model that weighs in kilograms; balToledo9091_8530_8540 gives raw counts"),
              std::string::npos)
        << r.err;
}

// One simulator is kept through four reads while commands change its state, so the test also shows
// that the weight outlives an overload: 12.345 is back after "stable" without being set again.
TEST(CliRead, SimulatorCommandsChangeTheReading) {
    const auto sim = IniciarSim({"--model", "balNenhum", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const auto ler = [&] { return Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta}, kJanela)); };
    EXPECT_EQ(ler().out, "1.25\n[STX]001250[CR]\n");
    // The command is in the pipe before the request can reach the
    // simulator, and it serves stdin first.
    ASSERT_TRUE(sim->Comando("weight 12,345"));
    EXPECT_EQ(ler().out, "12.345\n[STX]012345[CR]\n");
    ASSERT_TRUE(sim->Comando("overload"));
    EXPECT_EQ(ler().out, "-10\n[STX]S     [CR]\n");
    ASSERT_TRUE(sim->Comando("stable"));
    EXPECT_EQ(ler().out, "12.345\n[STX]012345[CR]\n");
}

// With its input at end of file from the start, the simulator must not take that for a request to
// quit. Started without an input to hold open, as in the background of a shell, it has to go on
// answering.
TEST(CliRead, SimulatorKeepsServingAfterEndOfInput) {
    const auto sim = IniciarSim({"--model", "balNenhum", "--pty", "--weight", "2"}, false);  // stdin: /dev/null
    ASSERT_TRUE(sim);
    const auto r = Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta}, kJanela));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\n[STX]002000[CR]\n");
}

// The scale sends the same bytes in both rounds; only the way the weight is written changes. The
// reply line stays as received, without a separator, whatever the option says.
TEST(CliRead, OutputAndLogsFollowTheDecimalSeparatorOption) {
    const auto sim = IniciarSim({"--model", "balNenhum", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    test::TempDir pasta;
    for (const char* separador : {",", "."}) {
        // Each round has its own log names, so the text found in the second round cannot be left
        // over from the first.
        const std::string log = pasta.File(std::string("driver") + (separador[0] == ',' ? "-virgula" : "-ponto"));
        const std::string deviceLog = log + ".device";
        const auto r = Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta, "--log", log, "--device-log",
                                    deviceLog, "--decimal-separator", separador},
                                   kJanela));
        EXPECT_EQ(r.status, 0) << r.err;
        // Standard output and the driver log both use the separator.
        EXPECT_EQ(r.out, std::string("1") + separador + "25\n[STX]001250[CR]\n");
        const std::string esperado = std::string("UltimoPesoLido: 1") + separador + "25 - Resposta: [STX]001250[CR]";
        EXPECT_NE(test::ReadFile(log).find(esperado), std::string::npos) << test::ReadFile(log);
        EXPECT_NE(test::ReadFile(deviceLog).find("Ativar - Porta Serial: " + sim->porta), std::string::npos)
            << test::ReadFile(deviceLog);
    }
}

TEST(CliRead, SerialOptionsReachTheDevice) {
    // The line runs at the rate and framing the reader sets; at others it
    // reads garbage.
    const auto sim =
        IniciarSim({"--model", "balNenhum", "--pty", "--weight", "1", "--baud", "4800", "--framing", "7E2"});
    ASSERT_TRUE(sim);
    test::TempDir pasta;
    const std::string log = pasta.File("driver.log");
    // Rate, data bits and parity come from --params, stop bits and handshake from options of their
    // own. The line in the log must show all of them together, so neither source may reset what
    // the other has set.
    const auto r = Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta, "--log", log, "--params",
                                "BAUD=4800 DATA=7 PARITY=E", "--stop", "2", "--handshake", "rts/cts"},
                               kJanela));
    EXPECT_EQ(r.status, 0) << r.err;
    // The activation banner describes the line as the device holds it.
    EXPECT_NE(test::ReadFile(log).find("BAUD=4800 DATA=7 PARITY=E STOP=2 HANDSHAKE=RTS/CTS HARDFLOW"),
              std::string::npos)
        << test::ReadFile(log);
}

TEST(CliRead, LibraryErrorsExitTwoWithTheirMessage) {
    // A TCP port that refuses connections: bound here, never listening.
    const TVornFd ocupado(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes back the size used, so it has to
    // be set before the call and cannot be const. The address was bound with port 0, and only this
    // call reveals the port that the system chose.
    socklen_t tamanho = sizeof endereco;
    ASSERT_EQ(::bind(ocupado.Get(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    ASSERT_EQ(::getsockname(ocupado.Get(), reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);
    const int porta = ntohs(endereco.sin_port);
    const std::vector<std::vector<std::string>> casos = {
        {"--port", "/dev/vornbal-no-such-port"},
        {"--port", "TCP:127.0.0.1:" + std::to_string(porta)},
    };
    for (const auto& caso : casos) {
        const auto r = Vornbal(Com({"read", "--model", "balNenhum"}, caso));
        EXPECT_EQ(r.status, 2) << caso[1];
        EXPECT_EQ(r.out, "") << caso[1];
        EXPECT_FALSE(r.err.empty()) << caso[1];
        // The hint to look at the help belongs to usage errors. Here the command was right and the
        // device failed, so printing the hint would send the user the wrong way.
        EXPECT_EQ(r.err.find("Try 'vornbal"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Vornbal({"read", "--model", "0", "--port", "/dev/vornbal-no-such-port"}).err,
              "Porta /dev/vornbal-no-such-port não encontrada\n");
    // With --json the message is the error object on standard output.
    const auto json = Vornbal({"read", "--model", "0", "--port", "/dev/vornbal-no-such-port", "--json"});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(json.out, "{\"error\":\"Porta /dev/vornbal-no-such-port não encontrada\"}\n");
}

// The null port gives 0 with an empty reply, where a silent scale gives -9 with an empty reply.
// Both have the status no-reply and end with 3, so callers should go by the status and not by the
// number.
TEST(CliRead, NullPortReadsNothingWithStatusThree) {
    const auto r = Vornbal(Com({"read", "--model", "balNenhum", "--port", "NULL"}, kJanela));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "0\n");
    const auto json = Vornbal(Com({"read", "--model", "balNenhum", "--port", "NULL", "--json"}, kJanela));
    EXPECT_EQ(json.out, "{\"weight\":0,\"unit\":\"kg\",\"reply\":\"\",\"status\":\"no-reply\"}\n");
}

TEST(CliRead, ShortOptions) {
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const auto r = Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "-b", "9600", "-t", "1000"});
    EXPECT_EQ(r.status, 0) << r.err;
    // at(0) throws when nothing was printed, which gtest reports as a failure; an index would read
    // past the end.
    EXPECT_EQ(SepararLinhas(r.out).at(0), "1.25");
}

// ---------------------------------------------------------------------------
// price

TEST(CliPrice, GenericModelHasNoPriceAndSendsNothing) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim = IniciarSim({"--model", "balNenhum", "--pty", "--log", log});
    ASSERT_TRUE(sim);
    const auto r = Vornbal({"price", "--model", "balNenhum", "--port", sim->porta, "9,99"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Modelo Generica não possui essa funcionalidade\n");
    // Proof that the simulator got nothing: a read afterwards is the first
    // thing in its log.
    ASSERT_EQ(Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta}, kJanela)).status, 3);
    const auto linhas = test::ReadLines(log);
    ASSERT_FALSE(linhas.empty());
    EXPECT_NE(linhas[0].find("RX <- [ENQ]"), std::string::npos) << linhas[0];
}

TEST(CliPrice, UnacknowledgedPriceExitsThree) {
    // The Toledo driver takes a price; the null device never acknowledges it.
    const auto r = Vornbal({"price", "--model", "balToledo", "--port", "NULL", "--timeout", "100", "9.99"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "Erro ao enviar Preço/Kg\n");
}

// Sends two prices to one simulator, once with a comma and once with a point. JSON gives the price
// as a number, 9.9, without filling it up to two decimals.
TEST(CliPrice, ToledoPriceAcknowledgedBySimulator) {
    const auto sim = IniciarSim({"--model", "balToledo", "--pty"});
    ASSERT_TRUE(sim);
    const auto r = Vornbal({"price", "--model", "balToledo", "--port", sim->porta, "9,99"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Preço/Kg enviado com sucesso\n");
    const auto json = Vornbal({"price", "-m", "balToledo", "-p", sim->porta, "--json", "9.9"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, R"({"price":9.9,"acknowledged":true,"message":"Preço/Kg enviado com sucesso"})"
                        "\n");
}

// What reaches the scale for each way of writing a price: exact cents,
// never through a double.
TEST(CliPrice, PriceTextBecomesTheCommandDigits) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--log", log});
    ASSERT_TRUE(sim);
    // The command has six digits: four for the whole part and two for the cents. "9,9" is 9 and 90
    // cents, so 0009 and 90; "9" gets 00 as cents; the leading zeros of "0012,30" fall away. The
    // largest price that fits is 9999,99.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"9,99", "000999"}, {"9.99", "000999"}, {"9", "000900"},       {"9,9", "000990"},
        {"0", "000000"},    {"0,01", "000001"}, {"9999,99", "999999"}, {"0012,30", "001230"},
    };
    for (const auto& [texto, digitos] : casos) {
        const auto r = Vornbal({"price", "--model", "balToledo", "--port", sim->porta, texto});
        EXPECT_EQ(r.status, 0) << texto << ": " << r.err;
    }
    const auto linhas = test::ReadLines(log);
    std::vector<std::string> recebidos;
    for (const auto& linha : linhas)
        if (const auto p = linha.find("RX <- [STX]"); p != std::string::npos) recebidos.push_back(linha.substr(p + 11, 6));
    // As many commands as prices: each price is sent exactly once. The ASSERT also keeps the
    // indexes in the next loop within bounds.
    ASSERT_EQ(recebidos.size(), casos.size()) << test::ReadFile(log);
    for (std::size_t i = 0; i < casos.size(); ++i) EXPECT_EQ(recebidos[i], casos[i].second) << casos[i].first;
}

// Goes through texts that a lenient number parser would accept or cut short: hexadecimal,
// exponents, "nan", a leading blank or sign, a bare separator on either side. "1.999" has more
// cents than two digits hold, and "10000" is one step above the whole part that fits into four.
TEST(CliPrice, TextThatIsNotAPriceIsAUsageErrorAndSendsNothing) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--log", log, "--weight", "1"});
    ASSERT_TRUE(sim);
    for (const char* texto : {"abc", "", "nan", "inf", "0x10", "1,2,3", "1.999", "1e3", "10000", " 9,99", "9,",
                              ",5", "+1", "9,99x", "-1,50"}) {
        // The negative value comes without "--": it must be read as the price.
        const std::vector<std::string> argumentos =
            texto[0] == '-' ? std::vector<std::string>{"price", "-m", "balToledo", "-p", sim->porta, texto}
                            : std::vector<std::string>{"price", "-m", "balToledo", "-p", sim->porta, "--", texto};
        const auto r = Vornbal(argumentos);
        EXPECT_EQ(r.status, 1) << "'" << texto << "': " << r.out << r.err;
        EXPECT_EQ(r.out, "") << texto;
        EXPECT_EQ(r.err.rfind("vornbal price: invalid price '" + std::string(texto) + "'", 0), 0u) << r.err;
    }
    // Nothing reached the simulator: a read afterwards is the first thing in its log.
    ASSERT_EQ(Vornbal({"read", "--model", "balToledo", "--port", sim->porta}).status, 0);
    const auto linhas = test::ReadLines(log);
    ASSERT_FALSE(linhas.empty());
    EXPECT_NE(linhas[0].find("RX <- [ENQ]"), std::string::npos) << linhas[0];
}

TEST(CliPrice, PriceTheScaleDoesNotAnswerExitsThree) {
    const auto sim = IniciarSim({"--model", "balToledo", "--pty"});
    ASSERT_TRUE(sim);
    // The simulator is there but does not answer. Unlike with the null port, the reason is checked
    // as well: the plain result on standard output and the time-out on standard error.
    ASSERT_TRUE(sim->Comando("silent"));
    const auto r = Vornbal({"price", "--model", "balToledo", "--port", sim->porta, "--timeout", "300", "9,99"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "Erro ao enviar Preço/Kg\n");
    EXPECT_NE(r.err.find("Tempo esgotado"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// every model the simulator speaks, read end to end on a pseudo-terminal

struct CasoModelo {
    std::string nome;
    std::string modelo;
    std::string formato;  // empty: the model's first form
    std::string peso;     // what `read` prints
};

// Shows the model and the form next to the name, so that a failure can be repeated by hand from
// the message alone.
void PrintTo(const CasoModelo& c, std::ostream* out) {
    *out << c.nome << " (" << c.modelo << (c.formato.empty() ? "" : " --format " + c.formato) << ")";
}

class CliModelo : public ::testing::TestWithParam<CasoModelo> {};

// The simulator and the reader share the model name, so the test checks that the two agree on the
// protocol. Only the first printed line is compared, as the reply on the second differs from model
// to model.
TEST_P(CliModelo, ReadsTheSimulatedWeight) {
    const auto& c = GetParam();
    std::vector<std::string> argumentos = {"--model", c.modelo, "--pty", "--weight", "1.25"};
    if (!c.formato.empty()) argumentos.insert(argumentos.end(), {"--format", c.formato});
    const auto sim = IniciarSim(argumentos);
    ASSERT_TRUE(sim);
    // The simulated senders send every 500 ms, and a reading trusts a frame
    // only once it has seen it begin: up to two periods and the line's time.
    const auto r = Vornbal({"read", "--model", c.modelo, "--port", sim->porta, "--timeout", "3000"});
    const auto linhas = SepararLinhas(r.out);
    // The message shows standard error because a read that failed before printing a weight leaves
    // its reason there. The test must stop here, or linhas[0] would be read from an empty vector.
    ASSERT_FALSE(linhas.empty()) << r.err;
    EXPECT_EQ(linhas[0], c.peso) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modelos, CliModelo,
    ::testing::Values(CasoModelo{"ToledoB", "balToledo", "b", "1.25"}, CasoModelo{"ToledoA", "balToledo", "a", "1.25"},
                      CasoModelo{"ToledoC", "balToledo", "c", "1.25"},
                      CasoModelo{"ToledoP03", "balToledo", "p03", "1.25"},
                      CasoModelo{"ToledoEth", "balToledo", "eth", "1.25"},
                      CasoModelo{"Toledo2090", "balToledo2090", "", "1.25"},
                      CasoModelo{"Toledo2090N", "balToledo2090N", "", "1.25"},
                      CasoModelo{"Toledo2180", "balToledo2180", "", "1.25"},
                      CasoModelo{"ToledoTi420", "balToledoTi420", "", "1.25"},
                      // this model reports the number as the scale sends it
                      CasoModelo{"Toledo9091", "balToledo9091_8530_8540", "", "1250"},
                      CasoModelo{"ToledoBCS21", "balToledoBCS21", "", "1.25"},
                      CasoModelo{"Filizola", "balFilizola", "", "1.25"}, CasoModelo{"Magna", "balMagna", "", "1.25"},
                      CasoModelo{"MagellanShort", "balMagellan", "short", "1.25"},
                      CasoModelo{"MagellanLong", "balMagellan", "long", "1.25"},
                      CasoModelo{"Urano", "balUrano", "", "1.25"}, CasoModelo{"UranoPOP", "balUranoPOP", "", "1.25"}),
    NomeDoCaso<CasoModelo>);

// A second table for the same suite, run by the same test. Its prefix must differ from those of
// the other instantiations of CliModelo, because the prefix is part of each test's name.
INSTANTIATE_TEST_SUITE_P(
    ModelosWeightechCapital, CliModelo,
    ::testing::Values(CasoModelo{"WeightechWT1000", "balWeightechWT1000", "", "1.25"},
                      CasoModelo{"WeightechWT3000", "balWeightechWT3000_ABS", "", "1.25"},
                      CasoModelo{"WeightechWT27R", "balWeightechWT27R_ETH", "", "1.25"},
                      CasoModelo{"Marel", "balMarelCG62XL", "", "1.25"},
                      // these two send on their own: no request
                      CasoModelo{"Precision", "balPrecision", "", "1.25"},
                      CasoModelo{"Lenke", "balLenkeLK2500", "", "1.25"},
                      CasoModelo{"Capital", "balCapital", "", "1.25"},
                      CasoModelo{"WeighTRUTest", "balWeighTRUTest", "", "1.25"}),
    NomeDoCaso<CasoModelo>);

// Marte answers only ENQ followed by "D05"; its reply is read in the window.
// Over TCP: clearing a serial line between the two parts also discards
// output not yet taken by the other side, which on a pseudo-terminal can be
// the ENQ itself.
TEST(CliModelo, MarteReadsTheWindowOfTheTemplate) {
    // Marte needs the window options of the generic driver, which the cases of CliModelo do not
    // pass; together with the change to TCP this keeps it out of the tables.
    const auto sim = IniciarSim({"--model", "balMarte", "--tcp", "0", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const auto r = Vornbal(Com({"read", "--model", "balMarte", "--port", sim->porta, "--timeout", "1000"}, kJanela));
    EXPECT_EQ(SepararLinhas(r.out).at(0), "1.25") << r.err;
    EXPECT_EQ(r.status, 0);
}

// The weight in the frame is a valid 1.25, so the -1 shows that the state sent along with it takes
// precedence over the number.
TEST(CliModelo, UnstableToledo2180IsMinusOne) {
    const auto sim = IniciarSim({"--model", "balToledo2180", "--pty", "--weight", "1.25", "--state", "unstable"});
    ASSERT_TRUE(sim);
    const auto r = Vornbal({"read", "--model", "balToledo2180", "--port", sim->porta, "--timeout", "1000"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(SepararLinhas(r.out).at(0), "-1");
}

// Scales that answer ENQ with a short reply, stream lines, or send on their
// own (Lider, Libratek).
INSTANTIATE_TEST_SUITE_P(
    ModelosLinhasEContinuos, CliModelo,
    ::testing::Values(CasoModelo{"Rinnert", "balRinnert", "", "1.25"}, CasoModelo{"Muller", "balMuller", "", "1.25"},
                      CasoModelo{"Digitron", "balDigitron", "", "1.25"},
                      CasoModelo{"DigitronUL", "balDigitron_UL", "", "1.25"},
                      CasoModelo{"LucasTec", "balLucasTec", "", "1.25"}, CasoModelo{"Lider", "balLider", "", "1.25"},
                      CasoModelo{"SaturnoAscii", "balSaturno", "ascii", "1.25"},
                      CasoModelo{"SaturnoHighBit", "balSaturno", "highbit", "1.25"},
                      CasoModelo{"AFTS", "balAFTS", "", "1.25"},
                      CasoModelo{"MichelettiP15", "balMicheletti", "p15", "1.25"},
                      CasoModelo{"MichelettiFixed", "balMicheletti", "fixed", "1.25"},
                      CasoModelo{"Alfa", "balAlfa", "", "1.25"}, CasoModelo{"Libratek", "balLibratek", "", "1.25"},
                      CasoModelo{"LibratekWT3000IR", "balLibratekWT3000IR", "", "1.25"}),
    NomeDoCaso<CasoModelo>);

// A continuous sender at its own pace, unstable: Libratek reads until the
// time-out and reports the state it kept hearing.
TEST(CliModelo, UnstableContinuousLibratekIsMinusOne) {
    // A frame every 50 ms leaves room for several within the 500 ms time-out. The result must be
    // -1, the state that was heard, and not the -9 of a line on which nothing came.
    const auto sim = IniciarSim(
        {"--model", "balLibratek", "--pty", "--weight", "1.25", "--state", "unstable", "--continuous", "50"});
    ASSERT_TRUE(sim);
    const auto r = Vornbal({"read", "--model", "balLibratek", "--port", sim->porta, "--timeout", "500"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(SepararLinhas(r.out).at(0), "-1");
}

// ---------------------------------------------------------------------------
// watch

struct CasoWatch {
    const char* nome;
    const char* transporte;
    std::vector<std::string> sim;
    std::vector<std::string> watch;
};

void PrintTo(const CasoWatch& c, std::ostream* out) { *out << c.nome; }

class CliWatch : public ::testing::TestWithParam<CasoWatch> {};

TEST_P(CliWatch, PrintsOneLinePerReadingUpToCount) {
    const auto sim =
        IniciarSim(Com({"--model", "balNenhum", GetParam().transporte, "--weight", "2.5"}, GetParam().sim));
    ASSERT_TRUE(sim);
    // The run is meant to end by --count. --seconds is only a limit, so that a watch that gets
    // nothing ends on its own.
    const auto r = Vornbal(Com(Com({"watch", "--model", "balNenhum", "--port", sim->porta, "--count", "3", "--interval",
                                    "50", "--seconds", "10"},
                                   kJanela),
                               GetParam().watch));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto linhas = SepararLinhas(r.out);
    // The loop below would pass on empty output without looking at anything, so the number of
    // lines has to be checked by itself.
    ASSERT_EQ(linhas.size(), 3u) << r.out;
    // A continuous scale may have sent more than one frame by the time a
    // tick reads; the line then shows them all.
    for (const auto& linha : linhas) EXPECT_EQ(linha.rfind("2.5\t[STX]002500[CR]", 0), 0u) << linha;
}

INSTANTIATE_TEST_SUITE_P(Tabela, CliWatch,
                         ::testing::Values(CasoWatch{"PtyPoll", "--pty", {}, {"--poll"}},
                                           CasoWatch{"TcpPoll", "--tcp=0", {}, {"--poll"}},
                                           CasoWatch{"PtyContinuous", "--pty", {"--continuous", "100"}, {}},
                                           CasoWatch{"TcpContinuous", "--tcp=0", {"--continuous", "100"}, {}}),
                         NomeDoCaso<CasoWatch>);

// The status of a watch is that of its last reading, as with decode: two overloads are printed as
// results, and the run ends with 3 although it reached its count.
TEST(CliWatch, JsonPrintsOneObjectPerReading) {
    const auto sim = IniciarSim({"--model", "balNenhum", "--pty", "--state", "overload"});
    ASSERT_TRUE(sim);
    const auto r = Vornbal(
        Com({"watch", "--model", "balNenhum", "--port", sim->porta, "--count", "2", "--poll", "--json", "--seconds",
             "10"},
            kJanela));
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string objeto = R"({"weight":-10,"unit":"kg","reply":"[STX]S     [CR]","status":"overload"})";
    EXPECT_EQ(r.out, objeto + "\n" + objeto + "\n");
}

// A fixture of its own although it has the same parameter type as CliWatch. gtest runs each test
// of a suite with each of the suite's tables, so a shared class would cross both tests with both
// tables.
class CliWatchFalha : public ::testing::TestWithParam<CasoWatch> {};

TEST_P(CliWatchFalha, KilledSimulatorEndsWatchWithStatusTwo) {
    auto sim = IniciarSim(Com({"--model", "balNenhum", GetParam().transporte, "--weight", "1"}, GetParam().sim));
    ASSERT_TRUE(sim);
    // Started as a process that the test can go on working beside, since the simulator has to be
    // killed while the watch is running.
    TProcesso watch(Com(Com({kCli, "watch", "--model", "balNenhum", "--port", sim->porta, "--interval", "50",
                             "--seconds", "60"},
                            kJanela),
                        GetParam().watch),
                    false);
    // Waiting for a first reading makes sure that the port is open and in use before the simulator
    // goes. Otherwise the test could hit the opening of the port, which is another error path.
    const auto primeira = watch.LerLinha(5000);
    ASSERT_TRUE(primeira) << watch.Erros();
    EXPECT_EQ(primeira->rfind("1\t[STX]001000[CR]", 0), 0u) << *primeira;

    // Copied first, because reset() destroys the object that holds the name.
    const std::string porta = sim->porta;
    sim.reset();  // SIGKILL, as if the scale's line went away
    // The watch itself may run for 60 seconds, so an end within 5 seconds can only come from the
    // lost device.
    const auto status = watch.Esperar(5000);
    ASSERT_TRUE(status) << "watch did not end after the device failed";
    EXPECT_EQ(*status, 2);
    // The transport's message names the port (the address for TCP).
    const std::string nome = porta.rfind("TCP:", 0) == 0 ? porta.substr(4) : porta;
    EXPECT_NE(watch.Erros().find(nome), std::string::npos) << watch.Erros();
}

INSTANTIATE_TEST_SUITE_P(Tabela, CliWatchFalha,
                         ::testing::Values(CasoWatch{"PtyContinuous", "--pty", {"--continuous", "50"}, {}},
                                           CasoWatch{"PtyPoll", "--pty", {}, {"--poll"}},
                                           CasoWatch{"TcpContinuous", "--tcp=0", {"--continuous", "50"}, {}},
                                           CasoWatch{"TcpPoll", "--tcp=0", {}, {"--poll"}}),
                         NomeDoCaso<CasoWatch>);

TEST(CliWatch, SigtermEndsWatchCleanly) {
    const auto sim = IniciarSim({"--model", "balNenhum", "--pty", "--weight", "3"});
    ASSERT_TRUE(sim);
    TProcesso watch(
        Com({kCli, "watch", "--model", "balNenhum", "--port", sim->porta, "--poll", "--interval", "50", "--seconds",
             "60"},
            kJanela),
        false);
    // One reading has to be out before the signal goes, so that SIGTERM meets a watch at work and
    // not one that is still starting, and so that there is a last reading for the exit status to
    // follow.
    ASSERT_TRUE(watch.LerLinha(5000)) << watch.Erros();
    watch.Sinal(SIGTERM);
    const auto status = watch.Esperar(5000);
    ASSERT_TRUE(status) << "watch did not end on SIGTERM";
    EXPECT_EQ(*status, 0) << watch.Erros();  // a normal exit, the last reading above 0
    EXPECT_EQ(watch.Erros(), "");
}

// A bound with a fraction of a second is accepted. With no reading at all nothing is printed, and
// the status is the 3 of a run without a weight.
TEST(CliWatch, SecondsBoundAWatchThatGetsNothing) {
    const auto r = Vornbal({"watch", "--model", "balNenhum", "--port", "NULL", "--seconds", "0.3"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
}

// A model read by request sends nothing to a watch without --poll: the
// watch says so at once, rather than waiting in silence.
TEST(CliWatch, ModelReadByRequestWithoutPollSaysToAddIt) {
    // Goes through the three combinations: a model read by request without --poll gets the hint,
    // the same model with --poll gets a weight and no hint, and a model that sends on its own
    // needs neither. The simulator is really there in the first run, so the silence comes from not
    // asking.
    const auto toledo = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(toledo);
    const auto r = Vornbal({"watch", "-m", "balToledo", "-p", toledo->porta, "--seconds", "0.5"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vornbal watch: balToledo is read by request; unless the scale is set to send on its own, add --poll "
              "to ask for a weight every interval\n");
    const auto comPoll =
        Vornbal({"watch", "-m", "balToledo", "-p", toledo->porta, "--poll", "--count", "1", "--seconds", "10"});
    EXPECT_EQ(comPoll.status, 0) << comPoll.err;
    EXPECT_EQ(comPoll.out.rfind("1.25\t[STX]01.250[ETX]", 0), 0u) << comPoll.out;
    EXPECT_EQ(comPoll.err, "");
    // A scale that sends on its own is never asked: nothing to add.
    const auto lider = IniciarSim({"--model", "balLider", "--pty", "--weight", "3.5", "--continuous", "100"});
    ASSERT_TRUE(lider);
    // Standard error must stay empty although --poll is missing, so the hint depends on the model
    // and not merely on the absence of the option.
    const auto ouvida = Vornbal({"watch", "-m", "balLider", "-p", lider->porta, "--count", "1", "--seconds", "10"});
    EXPECT_EQ(ouvida.status, 0) << ouvida.err;
    EXPECT_EQ(ouvida.out.rfind("3.5\t", 0), 0u) << ouvida.out;
    EXPECT_EQ(ouvida.err, "");
}

// A watch ends by --count or --seconds: a time-out would bound nothing, so
// it is refused, as any option of another command is.
TEST(CliWatch, TimeoutIsRefused) {
    // Both spellings are tried because the message repeats the option as it was typed: "-t" must
    // not be reported as "--timeout". The null port and the short bound end the run quickly should
    // the option ever be accepted.
    for (const char* opcao : {"--timeout", "-t"}) {
        const auto r = Vornbal({"watch", "-m", "balNenhum", "-p", "NULL", opcao, "100", "--seconds", "0.2"});
        EXPECT_EQ(r.status, 1) << opcao;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vornbal watch: option '" + std::string(opcao) +
                             "' does not apply to watch\nTry 'vornbal watch --help' for more information.\n");
    }
    // The help has to agree with the refusal: an option that watch does not take may not be listed
    // there.
    EXPECT_EQ(Vornbal({"watch", "--help"}).out.find("--timeout"), std::string::npos);
    const auto models = Vornbal({"models", "--port=NULL"});
    EXPECT_EQ(models.status, 1);
    EXPECT_NE(models.err.find("option '--port=NULL' does not apply to models"), std::string::npos) << models.err;
}

// ---------------------------------------------------------------------------
// usage and help

TEST(CliUso, MistakesExitOneWithAHint) {
    // One mistake for each case, in a command that is otherwise complete where possible. Model 36
    // is the first number past the last ordinal, 35. Most cases use the null port, so one that
    // slips through ends with a status other than 1 and does not wait for a device.
    const std::vector<std::vector<std::string>> casos = {
        {},
        {"weigh"},
        {"read", "--port", "NULL"},
        {"read", "--model", "0"},
        {"read", "--model", "balNada", "--port", "NULL"},
        {"read", "--model", "36", "--port", "NULL"},
        {"read", "--model", "0", "--port", "NULL", "--bogus"},
        {"read", "--model", "0", "--port", "NULL", "--timeout"},
        {"read", "--model", "0", "--port", "NULL", "--timeout", "2s"},
        {"read", "--model", "0", "--port", "NULL", "--parity", "weird"},
        {"read", "--model", "0", "--port", "NULL", "--stop", "3"},
        {"read", "--model", "0", "--port", "NULL", "--handshake", "rts"},
        {"read", "--model", "0", "--port", "NULL", "--decimal-separator", ",,"},
        {"read", "--model", "0", "--port", "NULL", "--decimal-separator", "0"},
        {"read", "--model", "0", "--port", "NULL", "--decimal-separator", "x"},
        {"read", "--model", "0", "--port", "NULL", "extra"},
        {"read", "--model", "0", "--port", "NULL", "--hex"},
        {"decode", "--model", "0"},
        {"decode", "--model", "0", "--hex", "0g"},
        {"watch", "--model", "0", "--port", "NULL", "--count", "0"},
        {"price", "--model", "0", "--port", "NULL"},
        {"price", "--model", "0", "--port", "NULL", "1", "2"},
    };
    for (const auto& caso : casos) {
        std::string linha;
        for (const auto& a : caso) linha += a + " ";
        const auto r = Vornbal(caso);
        EXPECT_EQ(r.status, 1) << linha << "\n" << r.err;
        EXPECT_EQ(r.out, "") << linha;
        EXPECT_NE(r.err.find("vornbal"), std::string::npos) << linha;
    }
    // A price no money amount can hold is not a price at all.
    EXPECT_EQ(Vornbal({"price", "--model", "balToledo", "--port", "NULL", "1e300"}).status, 1);
    const auto r = Vornbal({"read", "--model", "0", "--port", "NULL", "--parity", "weird"});
    // The exact text, to fix the form of a usage error: command, rejected value, option, allowed
    // values, and the hint on a line of its own.
    EXPECT_EQ(r.err,
              "vornbal read: invalid value 'weird' for --parity (expected none, odd, even, mark or space)\n"
              "Try 'vornbal read --help' for more information.\n");
}

// Each option's stated range, at its edges: inside runs (a null port reads
// nothing: status 3), outside is a usage error naming the option.
struct CasoFaixa {
    const char* nome;
    std::vector<std::string> opcao;
    bool valido;
    std::string mensagem;  // part of the usage error
};

void PrintTo(const CasoFaixa& c, std::ostream* out) { *out << c.nome; }

class CliFaixa : public ::testing::TestWithParam<CasoFaixa> {};

TEST_P(CliFaixa, EveryOptionHasOneStatedRange) {
    const auto& c = GetParam();
    // The rest of the command is valid and the port is NULL, so two results are possible: status 3
    // when the option was accepted and the read found nothing, status 1 when it was refused.
    const auto r = Vornbal(Com({"read", "--model", "0", "--port", "NULL", "--timeout", "50"}, c.opcao));
    if (c.valido) {
        EXPECT_EQ(r.status, 3) << r.err;
        return;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.mensagem), std::string::npos) << r.err;
}

// Edges come in pairs: 50 and 4000000 pass, 49 and 4000001 do not. The Params case shows what
// --params tolerates: small letters, blanks around "=", and hardflow as a word without a value.
// BAUD without one is refused, and 1.5 stop bits are written with a comma, since "1.5" is an
// error.
INSTANTIATE_TEST_SUITE_P(
    Tabela, CliFaixa,
    ::testing::Values(
        CasoFaixa{"BaudMin", {"--baud", "50"}, true, ""},
        CasoFaixa{"BaudMax", {"-b", "4000000"}, true, ""},
        CasoFaixa{"BaudBelow", {"--baud", "49"}, false, "'49' for --baud (expected a whole number from 50 to 4000000)"},
        CasoFaixa{"BaudAbove", {"-b", "4000001"}, false, "for --baud (expected a whole number from 50 to 4000000)"},
        CasoFaixa{"DataMin", {"--data", "5"}, true, ""}, CasoFaixa{"DataMax", {"--data", "8"}, true, ""},
        CasoFaixa{"DataBelow", {"--data", "4"}, false, "for --data (expected a whole number from 5 to 8)"},
        CasoFaixa{"DataAbove", {"--data", "9"}, false, "for --data (expected a whole number from 5 to 8)"},
        CasoFaixa{"TimeoutZero", {"-t", "0"}, false, "for --timeout (expected a whole number from 1 to 86400000)"},
        CasoFaixa{"NegativeTimeout", {"--timeout", "-5"}, false, "invalid value '-5' for --timeout"},
        CasoFaixa{"Params", {"--params", "baud = 4800 DATA=7 PARITY=e STOP=1,5 HANDSHAKE=rts/cts hardflow"}, true,
                  ""},
        CasoFaixa{"ParamsUnknownKey", {"--params", "BAUD=4800 SPEED=9600"}, false, "unknown key 'SPEED' in --params"},
        CasoFaixa{"ParamsBaud", {"--params", "BAUD=10"}, false,
                  "invalid value '10' for BAUD in --params (expected a whole number from 50 to 4000000)"},
        CasoFaixa{"ParamsData", {"--params", "DATA=9"}, false, "invalid value '9' for DATA in --params"},
        CasoFaixa{"ParamsParity", {"--params", "PARITY=X"}, false, "invalid value 'X' for PARITY in --params"},
        CasoFaixa{"ParamsStop", {"--params", "STOP=1.5"}, false, "invalid value '1.5' for STOP in --params"},
        CasoFaixa{"ParamsHandshake", {"--params", "HANDSHAKE=RTS"}, false, "for HANDSHAKE in --params"},
        CasoFaixa{"ParamsNoValue", {"--params", "BAUD"}, false, "BAUD in --params needs a value"}),
    NomeDoCaso<CasoFaixa>);

TEST(CliUso, MissingThingsAreNamed) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> casos = {
        {{"price", "-m", "balToledo", "-p", "NULL"}, "vornbal price: missing VALUE, the price per kilogram\n"},
        {{"decode", "-m", "0"}, "vornbal decode: missing REPLY, the reply to decode\n"},
        {{"read", "-p", "NULL"}, "vornbal read: option '--model' is required\n"},
        {{"read", "-m", "0", "-p", "NULL", "-t"}, "vornbal read: option '--timeout' requires an argument\n"},
    };
    // Only the start of the message is compared, because a hint may follow it. The last case types
    // "-t" and is answered with "--timeout": for a missing argument the tool uses the long name,
    // unlike the refusal of an option that does not apply.
    for (const auto& [argumentos, inicio] : casos) {
        const auto r = Vornbal(argumentos);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(inicio, 0), 0u) << r.err;
    }
}

// With --json a caller reads one stream only, so the error goes to standard output as an object,
// without the command name and the hint, and standard error stays empty. The status is still 1.
TEST(CliUso, JsonUsageErrorIsAnObjectOnStandardOutput) {
    const auto r = Vornbal({"read", "--json", "--model", "0", "--port", "NULL", "--parity", "weird"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "{\"error\":\"invalid value 'weird' for --parity (expected none, odd, even, mark or space)\"}\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliUso, HelpCommandShowsACommandsHelp) {
    for (const char* comando : {"models", "decode", "read", "watch", "price", "ports"}) {
        const auto ajuda = Vornbal({"help", comando});
        EXPECT_EQ(ajuda.status, 0) << comando;
        // Compared with the tool's other way of showing the same help, so a change of the help
        // text needs no change here, but the two ways cannot drift apart.
        EXPECT_EQ(ajuda.out, Vornbal({comando, "--help"}).out) << comando;
    }
    EXPECT_EQ(Vornbal({"help"}).out, Vornbal({"--help"}).out);
    const auto r = Vornbal({"help", "weigh"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unknown command 'weigh'"), std::string::npos) << r.err;
    // Where a user looks for units: the model that does not report kilograms.
    EXPECT_NE(Vornbal({"help", "read"}).out.find("balToledo9091_8530_8540"), std::string::npos);
}

// A build without the server (scripts/demo without --serve) says how to
// build it, for help and for the command alike.
TEST(CliUso, ServeWithoutTheServerSaysHowToBuildIt) {
    test::TempDir pasta;
    const std::string copia = pasta.File("vornbal");
    // The server is looked for in the folder of the tool itself. A copy alone in an empty folder
    // therefore has none beside it, whether or not the build folder holds one, and the message
    // must name the path in the copy's folder.
    std::filesystem::copy_file(kCli, copia);
    std::filesystem::permissions(copia, std::filesystem::perms::owner_all);
    for (const std::vector<std::string>& argumentos :
         {std::vector<std::string>{copia, "help", "serve"}, std::vector<std::string>{copia, "serve", "--help"}}) {
        TProcesso r(argumentos, false);
        const auto status = r.Esperar(15000);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 2);
        EXPECT_EQ(r.Saida(), "");
        EXPECT_EQ(r.Erros(), "vornbal serve: this build has no server (" + pasta.File("vornbal-serve") +
                                 " is missing); build it with ./scripts/demo --serve, or with 'ninja vornbal_serve' "
                                 "in the build folder\n");
    }
}

// A serial port the user may not open: the library's message, then a hint.
// Joining the owning group is advised only when the group may read and
// write; otherwise the hint says who may open it. Needs root, to run the
// tool as another user against a pseudo-terminal owned by root.
TEST(CliPermissao, RefusedPortHintFollowsTheDeviceMode) {
    // Only root can give the pseudo-terminal another owner and start the tool as another user, so
    // without these rights there is nothing to test and the test is skipped, not failed.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    struct Caso {
        mode_t modo;
        gid_t grupo;
        bool juntarAjuda;  // joining the group would let the user open it
    };
    // Read and write for the group (0660) is the one mode where joining helps. 0620 lets the group
    // write only and 0600 gives it nothing. The last case has 0660 again but with group 0, where
    // the advice would be to join root's group, which the tool must not give.
    for (const Caso c : {Caso{0660, 54322, true}, Caso{0620, 54322, false}, Caso{0600, 54322, false},
                         Caso{0660, 0, false}}) {
        // The mode appears in the trace in decimal: 0660 as 432, 0620 as 400 and 0600 as 384.
        SCOPED_TRACE(std::to_string(c.modo) + " " + std::to_string(c.grupo));
        // Both ends stay open until the round is over, so the path exists for as long as the tool
        // runs; the next round opens a new pair.
        TVornFd master, escravo;
        std::string caminho;
        test::OpenRawPty(master, escravo, caminho);
        ASSERT_EQ(::chown(caminho.c_str(), 0, c.grupo), 0);
        ASSERT_EQ(::chmod(caminho.c_str(), c.modo), 0);
        const group* grupo = ::getgrgid(c.grupo);
        // getgrgid returns null for a group without an entry, and the number then stands in for
        // the name, which is also what the hint is expected to show. The name is copied at once
        // because the entry lies in storage that a later lookup may overwrite.
        const std::string nome = grupo != nullptr ? grupo->gr_name : std::to_string(c.grupo);

        // --clear-groups matters as much as the two ids: with the supplementary groups of root
        // kept, the tool might still have access through one of them, and the port would not be
        // refused.
        TProcesso r({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kCli, "read", "-m",
                     "balToledo", "-p", caminho},
                    false);
        const auto status = r.Esperar(15000);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 2) << r.Erros();
        EXPECT_EQ(r.Saida(), "");
        EXPECT_NE(r.Erros().find("Porta " + caminho + " em uso ou acesso negado\n"), std::string::npos) << r.Erros();
        if (c.juntarAjuda) {
            EXPECT_NE(r.Erros().find("belongs to group '" + nome + "'"), std::string::npos) << r.Erros();
            EXPECT_NE(r.Erros().find("usermod -aG " + nome + " $USER"), std::string::npos) << r.Erros();
        } else {
            EXPECT_NE(r.Erros().find("only root"), std::string::npos) << r.Erros();
            EXPECT_EQ(r.Erros().find("belongs to group"), std::string::npos) << r.Erros();
            EXPECT_EQ(r.Erros().find("usermod -aG root"), std::string::npos) << r.Erros();
        }
    }
}

// The ports another user may not open are named, not silently left out.
TEST(CliPermissao, PortsNamesThePortsItCouldNotLookAt) {
    // Here the ports are the machine's own. The test, as root, works out which of them are closed
    // to user 65534 and then runs the tool as that user, so the expected list fits whatever
    // hardware is present.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    std::vector<std::string> negadas;
    for (const auto& porta : TVornSerialPort::ListarPortas()) {
        struct stat info {};
        // A port counts as closed when others lack read or write permission and neither its owner
        // nor its group is 65534. Mode 0660 is closed, 0666 is open, and 0664 is closed as well,
        // because others can read but not write.
        if (::stat(porta.c_str(), &info) == 0 && (info.st_mode & (S_IROTH | S_IWOTH)) != (S_IROTH | S_IWOTH) &&
            info.st_uid != 65534 && info.st_gid != 65534)
            negadas.push_back(porta);
    }
    if (negadas.empty()) GTEST_SKIP() << "no serial port here is closed to other users";
    TProcesso r({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kCli, "ports"}, false);
    const auto status = r.Esperar(15000);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << r.Erros();
    EXPECT_NE(r.Erros().find("could not be looked at for lack of permission"), std::string::npos) << r.Erros();
    for (const auto& porta : negadas) {
        // A closed port has to be on standard error and must not be on standard output, so a
        // program that takes the listing as ports it can use does not get one it may not open.
        EXPECT_NE(r.Erros().find(porta), std::string::npos) << r.Erros();
        EXPECT_EQ(r.Saida().find(porta), std::string::npos) << r.Saida();
    }
}

TEST(CliUso, HelpOnEveryCommand) {
    for (const char* comando : {"models", "decode", "read", "watch", "price", "ports"}) {
        const auto r = Vornbal({comando, "--help"});
        EXPECT_EQ(r.status, 0) << comando;
        // The usage line must come first and name the command asked for, so a help text attached
        // to the wrong command fails here.
        EXPECT_EQ(r.out.rfind(std::string("Usage: vornbal ") + comando, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // --help wins over missing options.
    EXPECT_EQ(Vornbal({"read", "--help"}).status, 0);
    const auto geral = Vornbal({"--help"});
    EXPECT_EQ(geral.status, 0);
    EXPECT_NE(geral.out.find("watch"), std::string::npos);
}

TEST(SimUso, MistakesExitOne) {
    const std::vector<std::vector<std::string>> casos = {
        {"--pty"},
        {"--model", "0"},
        {"--model", "0", "--pty", "--tcp", "0"},
        {"--model", "0", "--tcp", "70000"},
        {"--model", "0", "--pty", "--state", "wobbly"},
        {"--model", "0", "--pty", "--template", "[STX]%x[CR]"},
        {"--model", "0", "--pty", "--format", "1"},
        {"--model", "0", "--pty", "--weight", "heavy"},
    };
    for (const auto& caso : casos) {
        std::vector<std::string> argumentos = Com({kSim}, caso);
        // Started directly and not through IniciarSim, which is for a simulator that goes on to
        // serve a port; these runs have to end by themselves.
        TProcesso sim(argumentos, false);
        const auto status = sim.Esperar(5000);
        ASSERT_TRUE(status) << caso.back();
        EXPECT_EQ(*status, 1) << caso.back();
        // A script takes the port's name from standard output, so a failed start must leave
        // nothing there.
        EXPECT_EQ(sim.Saida(), "") << caso.back();
        EXPECT_NE(sim.Erros().find("vornbal-sim: "), std::string::npos) << caso.back();
    }
}

TEST(SimUso, VersionAndAWeightWithoutValue) {
    TProcesso versao({kSim, "--version"}, false);
    // Compares an optional with 0: one without a value, from a process that did not end in time,
    // is unequal to 0 as well, so no separate check is needed.
    ASSERT_EQ(versao.Esperar(5000), 0);
    EXPECT_EQ(versao.Saida().rfind("vornbal-sim ", 0), 0u) << versao.Saida();

    const auto sim = IniciarSim({"--model", "balNenhum", "--pty", "--weight", "2"});
    ASSERT_TRUE(sim);
    // The command lacks its value. The simulator must neither end nor set the weight to 0, but
    // report the mistake and go on, which the read below and the check of its errors at the end
    // show between them.
    ASSERT_TRUE(sim->Comando("weight"));
    // The simulator serves stdin before the request: the weight is unchanged.
    const auto r = Vornbal(Com({"read", "--model", "balNenhum", "--port", sim->porta}, kJanela));
    EXPECT_EQ(r.out, "2\n[STX]002000[CR]\n");
    sim->processo->FecharEntrada();
    // The end of its input does not stop the simulator, so the signal is needed. Its errors are
    // read only after it has ended, when no more text can arrive.
    sim->processo->Sinal(SIGTERM);
    ASSERT_TRUE(sim->processo->Esperar(5000));
    EXPECT_NE(sim->processo->Erros().find("'weight' needs the weight in kilograms"), std::string::npos)
        << sim->processo->Erros();
}

TEST(SimUso, QuitCommandAndSigtermStopIt) {
    // Both ways of stopping count as a normal end with status 0. Each round starts its own
    // simulator, because the first one is gone afterwards.
    for (bool porSinal : {false, true}) {
        auto sim = IniciarSim({"--model", "balNenhum", "--tcp", "0"});
        ASSERT_TRUE(sim);
        if (porSinal)
            sim->processo->Sinal(SIGTERM);
        else
            ASSERT_TRUE(sim->Comando("quit"));
        const auto status = sim->processo->Esperar(5000);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
    }
}


// ---------------------------------------------------------------------------
// Option errors name the option as it was typed

TEST(CliOpcoes, ArgumentGivenToAnOptionThatTakesNoneIsNamed) {
    // The argument is left out of the message: "--json=1" is reported as '--json'. This differs
    // from the refusal of an option of another command, which repeats it with its value, as in
    // '--port=NULL'.
    const struct {
        std::vector<std::string> argumentos;
        std::string mensagem;
    } casos[] = {
        {{"read", "--model", "balToledo", "--port", "NULL", "--json=1"}, "option '--json' doesn't allow an argument"},
        {{"decode", "--model", "balToledo", "--hex=yes", "00"}, "option '--hex' doesn't allow an argument"},
        {{"models", "--help=1"}, "option '--help' doesn't allow an argument"},
        {{"models", "--nada"}, "unrecognized option '--nada'"},
        {{"models", "-z"}, "unrecognized option '-z'"},
    };
    for (const auto& c : casos) {
        const auto r = Vornbal(c.argumentos);
        EXPECT_EQ(r.status, 1) << c.mensagem;
        EXPECT_NE(r.err.find(c.mensagem), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace vornbal
