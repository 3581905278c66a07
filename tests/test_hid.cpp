// HID scales: report descriptors told apart by their items, the data
// report decoded, discovery through a sysfs tree the tests build, the
// transport on a socket pair of packets standing for a hidraw node, and the
// simulator's HID scale read by the tools.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "ServeFixtures.h"
#include "SysfsFixture.h"
#include "TestSupport.h"
#include "device/VornDevice.h"
#include "device/hid/VornDeviceHID.h"
#include "device/hid/VornHIDDescritor.h"
#include "device/hid/VornHIDSysfs.h"
#include "scale/VornBAL.h"
#include "scale/drivers/VornBALHID.h"
#include "sim/SimModelos.h"
#include "util/VornNotacao.h"

using namespace vornbal;
using namespace vornbal::test;
namespace fs = std::filesystem;

namespace {

// Checks the HID scale path from the bottom up, with hexadecimal text turned into raw bytes by a
// helper that throws on a bad literal. The same byte literals serve several layers: the
// descriptors are classified on their own and then planted in a fake sysfs tree, and reports
// decoded directly are later sent as packets. Transport tests swap the device's opener for one
// that returns half of a socket pair, and keep the other half in shared state so that the test can
// play the scale. The last group runs the tools and the server against a simulator process, where
// timing is real, so those tests wait or retry within limits.
std::string Hex(const std::string& texto) {
    std::string bytes;
    if (!BytesDeHexadecimal(texto, bytes)) throw std::runtime_error("bad hex in a test: " + texto);
    return bytes;
}

// A boot keyboard (the layout every USB keyboard offers at boot) with a
// consumer-control collection of media keys; one of them is usage 0x8D of
// the consumer page.
const std::string kTeclado = Hex(
    "05 01 09 06 A1 01 85 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01"
    " 95 05 75 01 05 08 19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 26 FF 00 05 07"
    " 19 00 2A FF 00 81 00 C0"
    " 05 0C 09 01 A1 01 85 02 15 00 25 01 75 01 95 08 09 E9 09 EA 09 E2 09 CD 09 B5 09 B6 09 8D"
    " 0A 23 02 81 02 C0");
// A wheel mouse, with a vendor-defined configuration collection on page
// 0xFF8D (its Usage Page item reads 06 8D FF).
const std::string kMouse = Hex(
    "05 01 09 02 A1 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05"
    " 81 03 05 01 09 30 09 31 09 38 15 81 25 7F 75 08 95 03 81 06 C0 C0"
    " 06 8D FF 09 01 A1 01 85 10 15 00 26 FF 00 75 08 95 07 B1 02 C0");
// A postal scale: attribute, control, data (report 3) and status reports
// on the Scale page.
const std::string kBalancaPostal = Hex(
    "05 8D 09 01 A1 01"
    " 85 01 09 30 A1 02 09 20 15 00 25 0C 75 08 95 01 B1 03 C0"
    " 85 02 09 31 A1 02 09 80 15 00 25 01 75 01 95 01 91 02 75 07 91 03 C0"
    " 85 03 09 32 A1 02 09 70 15 01 25 08 75 08 95 01 81 02 09 50 15 01 25 0C 81 02"
    " 09 41 15 81 25 7F 81 02 09 40 15 00 27 FF FF 00 00 75 10 81 02 C0"
    " 85 04 09 33 A1 02 09 70 15 01 25 08 75 08 95 01 81 02 C0 C0");
// A shipping scale: the Scale page in a two-byte Usage Page item, and a
// vendor-defined feature report.
const std::string kBalancaExpedicao = Hex(
    "06 8D 00 09 01 A1 01"
    " 85 03 09 32 A1 02 09 70 15 01 25 08 75 08 95 01 81 02 09 50 15 01 25 0C 81 02"
    " 09 41 15 81 25 7F 81 02 09 40 15 00 26 FF 7F 75 10 81 02 C0"
    " 06 00 FF 85 05 09 01 15 00 26 FF 00 75 08 95 3F B1 02 C0");

// One descriptor and the verdict expected of it; nome appears only in the failure message, as raw
// bytes would be unreadable there.
struct CasoDescritor {
    const char* nome;
    std::string bytes;
    bool balanca;
};

// Looking for the bytes 05 8D is not enough: they can be another item's data, and the page can be
// written in other widths. The descriptor has to be walked item by item.
TEST(HIDDescritor, DeclaresTheScalePageOnlyByItsItems) {
    // The low two bits of a short item's prefix give its data size: 0, 1, 2 or 4 bytes. So 26 05
    // 8D is one item holding 0x8D05, and 04 8D 00 is an empty item followed by prefix 8D with one
    // data byte. A long item starts with FE and its size: FE 02 F0 AA BB ends after BB, and the 05
    // 8D behind it counts. A four-byte usage carries its page in the upper half: 20 00 8D 00 is
    // 0x008D0020, page 0x8D.
    const CasoDescritor casos[] = {
        {"keyboard", kTeclado, false},
        {"mouse", kMouse, false},
        {"postal scale", kBalancaPostal, true},
        {"shipping scale", kBalancaExpedicao, true},
        {"empty", "", false},
        {"bar code scanner page", Hex("05 8C 09 02 A1 01 C0"), false},
        {"05 8D as a Logical Maximum's data", Hex("05 01 09 06 A1 01 26 05 8D C0"), false},
        {"05 8D inside a long item", Hex("FE 04 F0 05 8D 05 8D 05 01"), false},
        {"the page after a long item", Hex("FE 02 F0 AA BB 05 8D"), true},
        {"a Usage Page item cut by the end", Hex("05 01 06 8D"), false},
        {"a long item cut by the end", Hex("FE 08 F0 05 8D"), false},
        {"an empty Usage Page item, then 8D as a prefix", Hex("04 8D 00"), false},
        {"an extended usage of the Scale page", Hex("0B 20 00 8D 00 A1 01 C0"), true},
        {"a four-byte Usage Page item", Hex("07 8D 00 00 00"), true},
        {"a two-byte usage 0x8D of another page", Hex("05 01 0A 8D 00"), false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(DeclaraPaginaDeUso(c.bytes, PaginaDeUsoBalanca), c.balanca) << c.nome;
}

// ---------------------------------------------------------------------------
// The data report

struct CasoRelatorio {
    const char* relatorio;
    // The single number a caller gets: the weight in kilograms when it is stable, otherwise a code
    // such as -1 in motion, -2 under zero, -9 error or -10 overload.
    double valor;
    TStatusPeso status;
    // The weight kept beside the status, still present when valor is only a code: a load in motion
    // gives valor -1 and kg 1. Under zero it is negative, although the report's weight field has
    // no sign.
    double kg;
    const char* detalhe;
};

// The tolerance is relative above 1 and absolute below it: about 9e-7 for 907184.74, but 1e-12 for
// 0.001.
bool Perto(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

TEST(HIDRelatorio, EveryStatusUnitAndScaleDecodes) {
    using S = TStatusPeso;
    // Bytes in order: report number 3, status, unit, signed power of ten, then the weight as 16
    // bits, low byte first. In 03 04 0B FF 23 00 the weight is 0x0023 = 35, FF is -1, so 3.5 oz,
    // times 0.028349523125 gives 0.0992233309375 kg. Zero weight with the stable status must come
    // out as Zero, not Ok.
    const CasoRelatorio casos[] = {
        // each status, 1000 g
        {"03 01 02 00 E8 03", -9, S::Erro, -9, "falha da balança"},
        {"03 02 02 00 00 00", 0, S::Zero, 0, ""},
        {"03 03 02 00 E8 03", -1, S::Instavel, 1, ""},
        {"03 04 02 00 E8 03", 1, S::Ok, 1, ""},
        {"03 05 02 00 E8 03", -2, S::Negativo, -1, ""},
        {"03 06 02 00 E8 03", -10, S::Sobrepeso, 1, ""},
        {"03 07 02 00 E8 03", -9, S::Erro, -9, "balança precisa de calibração"},
        {"03 08 02 00 E8 03", -9, S::Erro, -9, "balança precisa ser zerada"},
        {"03 04 02 00 00 00", 0, S::Zero, 0, ""},  // stable at nothing
        // each unit, 1000 of it
        {"03 04 01 00 E8 03", 0.001, S::Ok, 0.001, ""},
        {"03 04 03 00 E8 03", 1000, S::Ok, 1000, ""},
        {"03 04 04 00 E8 03", 0.2, S::Ok, 0.2, ""},
        {"03 04 05 00 E8 03", 37.79936375, S::Ok, 37.79936375, ""},
        {"03 04 06 00 E8 03", 0.06479891, S::Ok, 0.06479891, ""},
        {"03 04 07 00 E8 03", 1.55517384, S::Ok, 1.55517384, ""},
        {"03 04 08 00 E8 03", 1e6, S::Ok, 1e6, ""},
        {"03 04 09 00 E8 03", 907184.74, S::Ok, 907184.74, ""},
        {"03 04 0A 00 E8 03", 31.1034768, S::Ok, 31.1034768, ""},
        {"03 04 0B 00 E8 03", 28.349523125, S::Ok, 28.349523125, ""},
        {"03 04 0C 00 E8 03", 453.59237, S::Ok, 453.59237, ""},
        // exponents
        {"03 04 0B FF 23 00", 0.0992233309375, S::Ok, 0.0992233309375, ""},  // 3.5 oz
        {"03 04 03 FE E2 04", 12.5, S::Ok, 12.5, ""},                        // 1250 x 10^-2 kg
        {"03 04 02 FD E2 04", 0.00125, S::Ok, 0.00125, ""},                  // 1250 x 10^-3 g
        {"03 04 0C FE 3B 01", 1.4288159655, S::Ok, 1.4288159655, ""},        // 3.15 lb
        {"03 04 02 01 64 00", 1, S::Ok, 1, ""},                              // 100 x 10 g
        {"03 03 02 FF 39 30", -1, S::Instavel, 1.2345, ""},                  // 12345 x 10^-1 g
        {"03 05 0B FF 0A 00", -2, S::Negativo, -0.028349523125, ""},         // under zero, 1.0 oz
        // the largest weights
        {"03 04 03 00 FF FF", 65535, S::Ok, 65535, ""},
        {"03 04 0C 00 FF FF", 29726.17596795, S::Ok, 29726.17596795, ""},
        // more bytes than six: the data is in the first six
        {"03 04 02 00 E8 03 00 00", 1, S::Ok, 1, ""},
        // no data report, or none that says a weight
        {"04 04 02 00 E8 03", 0, S::Invalida, 0, ""},
        {"03 04 02 00 E8", 0, S::Invalida, 0, ""},
        {"", 0, S::Invalida, 0, ""},
        {"03 00 02 00 E8 03", 0, S::Invalida, 0, ""},
        {"03 09 02 00 E8 03", 0, S::Invalida, 0, ""},
        {"03 04 00 00 E8 03", 0, S::Invalida, 0, ""},
        {"03 04 0D 00 E8 03", 0, S::Invalida, 0, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.relatorio);
        const TPesoLido r = DecodificarRelatorioBalanca(Hex(c.relatorio));
        EXPECT_TRUE(Perto(r.Valor, c.valor)) << r.Valor;
        EXPECT_EQ(r.Status, c.status);
        // Kg is not compared for an error, so the -9 in that column of the table is never checked.
        if (c.status != S::Erro) {
            EXPECT_TRUE(Perto(r.Kg, c.kg)) << r.Kg;
        }
        // EXPECT_STREQ tells a null pointer from an empty string, so a reading without a note is
        // turned into "" first.
        EXPECT_STREQ(r.Nota != nullptr ? r.Nota : "", c.detalhe);
    }
    // Decimal units give exact kilograms.
    EXPECT_EQ(DecodificarRelatorioBalanca(Hex("03 04 02 00 E2 04")).Valor, 1.25);
    // Compared without tolerance, since 1.25 has an exact double: 0x04E2 is 1250, and both 1250 g
    // and 1250 x 10^-3 kg must reach it with no rounding left over.
    EXPECT_EQ(DecodificarRelatorioBalanca(Hex("03 04 03 FD E2 04")).Valor, 1.25);
}

TEST(HIDRelatorio, DecodeTakesAReportInHexadecimalAndNamesTheScalesError) {
    // Each argument is one report and gives one output line; the spaces between byte pairs are
    // optional.
    auto r = Vornbal({"decode", "-m", "balHID", "03 04 02 00 E8 03", "03040BFF2300"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n0.0992233309375\n");
    // The scale's own error ends with status 3, while input that is not hexadecimal ends with 1
    // below, so a script can tell a faulty scale from a bad command.
    r = Vornbal({"decode", "-m", "balHID", "--json", "03 08 02 00 00 00"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out,
              "{\"weight\":-9,\"unit\":\"kg\",\"reply\":\"[ETX][BS][STX][NUL][NUL][NUL]\",\"status\":\"error\","
              "\"detail\":\"balança precisa ser zerada\"}\n");
    // Without --json the reason goes to the error stream, which leaves standard output with the
    // number alone.
    r = Vornbal({"decode", "-m", "balHID", "03 01 02 00 00 00"});
    EXPECT_EQ(r.out, "-9\n");
    EXPECT_NE(r.err.find("falha da balança"), std::string::npos) << r.err;
    r = Vornbal({"decode", "-m", "balHID", "scale"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not hexadecimal"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Discovery

// A postal scale and a shipping scale on USB, a keyboard and a mouse on
// USB too, and a scale on Bluetooth (no USB device above it).
void BancadaHID(SysfsTree& t) {
    const auto postal = t.Dispositivo("1-1", "0922", "8003", "M10 10 Kg Digital Postal Scale");
    Escrever(postal / "manufacturer", "DYMO\n");
    // The first field of the HID id is the bus: 0003 is USB and 0005 Bluetooth. The name given
    // here differs from the USB product string, so the listing shows which of the two was used.
    t.Hidraw(t.Interface(postal, "03"), "hidraw0", kBalancaPostal, "0003:0922:8003", "DYMO M10");
    const auto teclado = t.Dispositivo("1-2", "046d", "c31c", "USB Keyboard");
    t.Hidraw(t.Interface(teclado, "03"), "hidraw1", kTeclado, "0003:046D:C31C", "Logitech USB Keyboard");
    const auto mouse = t.Dispositivo("1-3", "046d", "c077", "USB Optical Mouse");
    t.Hidraw(t.Interface(mouse, "03"), "hidraw2", kMouse, "0003:046D:C077", "Logitech USB Optical Mouse");
    const auto expedicao = t.Dispositivo("1-4", "1446", "6a73", "Stamps.com Model 510 5LB Scale");
    // Node 10 is created before node 3, so neither creation order nor text order matches the
    // numeric order expected of the listing.
    t.Hidraw(t.Interface(expedicao, "03"), "hidraw10", kBalancaExpedicao, "0003:1446:6A73", "Stamps.com Scale");
    // With no USB device above it, vendor, product and name can come only from the HID id and HID
    // name.
    t.HidrawVirtual("hidraw3", kBalancaPostal, "0005:0A5C:4502", "BT Kitchen Scale");
    const auto epson = t.Dispositivo("1-5", "04b8", "0e03", "TM-T20");
    // Interface class 07 is a USB printer; it must appear in the ports output but not among the
    // scales.
    t.Lp(t.Interface(epson, "07"), "lp0");
}

TEST(HIDDescoberta, ListsTheScalesWhateverTheirVendorAndNotTheKeyboardOrMouse) {
    SysfsTree t;
    BancadaHID(t);
    const auto balancas = ListarBalancasHID(t.Raiz().string());
    ASSERT_EQ(balancas.size(), 3u);
    // Nodes are sorted by number: 0, 3, 10. Sorted as text, hidraw10 would come before hidraw3.
    EXPECT_EQ(balancas[0].Node, "/dev/hidraw0");
    EXPECT_EQ(balancas[0].VendorID, "0922");
    EXPECT_EQ(balancas[0].ProductID, "8003");
    // The USB product string wins over the HID name "DYMO M10" when there is a USB device.
    EXPECT_EQ(balancas[0].Product, "M10 10 Kg Digital Postal Scale");
    EXPECT_EQ(balancas[0].Manufacturer, "DYMO");
    EXPECT_EQ(balancas[0].USBPort, "1-1");
    EXPECT_EQ(balancas[1].Node, "/dev/hidraw3");
    // Taken from 0005:0A5C:4502 and put in lower case, the form the USB ids have in sysfs.
    EXPECT_EQ(balancas[1].VendorID, "0a5c");
    EXPECT_EQ(balancas[1].ProductID, "4502");
    EXPECT_EQ(balancas[1].Product, "BT Kitchen Scale");
    EXPECT_EQ(balancas[2].Node, "/dev/hidraw10");
    EXPECT_EQ(balancas[2].Product, "Stamps.com Model 510 5LB Scale");

    // Scales first, then the printer; keyboard and mouse nowhere.
    const auto r = Vornbal({"ports"});
    // Searched for as one block, so the order of the four lines and the absence of anything
    // between them are checked too.
    const std::string esperado = "USB:M10 10 Kg Digital Postal Scale (/dev/hidraw0)\n"
                                 "USB:BT Kitchen Scale (/dev/hidraw3)\n"
                                 "USB:Stamps.com Model 510 5LB Scale (/dev/hidraw10)\n"
                                 "USB:Epson, TM-T20\n";
    EXPECT_NE(r.out.find(esperado), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Keyboard"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Mouse"), std::string::npos) << r.out;
}

TEST(HIDDescoberta, HidScaleAnswersUdevByItsExitStatusAlone) {
    SysfsTree t;
    BancadaHID(t);
    // A descriptor the kernel cut or that cannot be read at all.
    const fs::path sem = t.Raiz() / "class/hidraw/hidraw7";
    // Only the device directory is made, with no descriptor in it, so hidraw7 exists but cannot be
    // judged.
    fs::create_directories(sem / "device");
    // Status 0 is a scale, 1 a HID device that is not one, and 2 no verdict: a missing node, an
    // unreadable descriptor, a malformed name or the wrong number of arguments. "../hidraw0" gets
    // 2 although hidraw0 is a scale, because the name must be a plain hidraw number, with or
    // without /dev/ before it.
    const struct {
        std::vector<std::string> argumentos;
        int status;
    } casos[] = {
        {{"hidraw0"}, 0},       {{"/dev/hidraw0"}, 0}, {{"hidraw10"}, 0},      {{"hidraw3"}, 0},
        {{"hidraw1"}, 1},       {{"hidraw2"}, 1},      {{"/dev/hidraw2"}, 1},  {{"hidraw9"}, 2},
        {{"hidraw7"}, 2},       {{"hidraw"}, 2},       {{"sda"}, 2},           {{"hidraw0x"}, 2},
        {{"../hidraw0"}, 2},    {{"/dev/../hidraw0"}, 2}, {{""}, 2},           {{}, 2},
        {{"hidraw0", "hidraw1"}, 2}, {{"--json"}, 2},
    };
    for (const auto& c : casos) {
        std::vector<std::string> argumentos{"hid-scale"};
        argumentos.insert(argumentos.end(), c.argumentos.begin(), c.argumentos.end());
        const auto r = Vornbal(argumentos);
        const std::string nome = c.argumentos.empty() ? "(none)" : c.argumentos[0];
        EXPECT_EQ(r.status, c.status) << nome;
        // Both streams stay empty even for a usage error, which other commands would explain.
        EXPECT_EQ(r.out, "") << nome;
        EXPECT_EQ(r.err, "") << nome;
    }
}

// ---------------------------------------------------------------------------
// The transport on a socket pair of packets

// What the opener was asked for and the scale's end of the last pair.
struct EstadoDoPar {
    // Grows with each open, refused ones included, so a test that opens several times clears it in
    // between.
    std::vector<std::string> caminhos;
    int erro = 0;  // errno to refuse the open with
    TVornFd balanca;
};

// Stands in for the system's opener. The device takes ownership of this object, so what the test
// needs to see or change lives in the shared state, which outlasts a replaced opener.
class AbridorDePar : public IVornAbridorHID {
public:
    explicit AbridorDePar(std::shared_ptr<EstadoDoPar> estado) : fs_estado(std::move(estado)) {}
    TVornFd Abrir(const std::string& caminho, int& erro) override {
        fs_estado->caminhos.push_back(caminho);
        if (fs_estado->erro != 0) {
            erro = fs_estado->erro;
            return {};
        }
        int fds[2];
        // SOCK_SEQPACKET keeps message bounds, so one send is read as one whole report, as from a
        // hidraw node; a stream socket could join two reports. The pair is also non-blocking, so
        // an empty queue does not hang a read.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
            erro = errno;
            return {};
        }
        // The scale's end stays with the test and the other is returned. Opening again replaces
        // this end, so reports must be sent after Ativar, never before it.
        fs_estado->balanca.Reset(fds[1]);
        return TVornFd(fds[0]);
    }

private:
    std::shared_ptr<EstadoDoPar> fs_estado;
};

class HIDTransporte : public ::testing::Test {
protected:
    // Must run before Ativar, which is what calls the opener. A new opener is fitted each time,
    // but all of them share the same estado.
    void Preparar(const std::string& porta) {
        bal.SetModelo(TVornBALModelo::balHID);
        bal.SetPorta(porta);
        bal.Device().DeviceHID().SetAbridor(std::make_unique<AbridorDePar>(estado));
    }
    void Enviar(const std::string& hex) {
        const std::string r = Hex(hex);
        // MSG_NOSIGNAL makes a send to a closed end fail here rather than kill the test process
        // with SIGPIPE. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(::send(estado->balanca.Get(), r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
    }
    // Gives the exception's text, or a fixed phrase when nothing was thrown, so a comparison with
    // the expected message fails legibly in both cases.
    static std::string Erro(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    std::shared_ptr<EstadoDoPar> estado = std::make_shared<EstadoDoPar>();
    TVornBAL bal;
};

TEST_F(HIDTransporte, TheFirstReportAfterOpeningIsDroppedAndTheNewestWaitingTaken) {
    Preparar("/dev/hidraw0");
    EXPECT_EQ(bal.Device().DeviceType(), TVornDeviceType::dtUSB);
    bal.Ativar();
    EXPECT_EQ(estado->caminhos, std::vector<std::string>{"/dev/hidraw0"});
    // 0x07D0 is 2000 g. A weight of 2 kg in the result would mean that the report held since
    // before the opening had been believed.
    Enviar("03 04 02 00 D0 07");  // held from before: 2 kg
    // The dropped report does not count as an answer, so the 300 ms run out and the reading is -9
    // with SemResposta.
    bal.BAL().LeSerial(300);
    EXPECT_EQ(bal.UltimoPesoLido(), -9);
    EXPECT_EQ(bal.UltimaLeitura().Status, TStatusPeso::SemResposta);
    Enviar("03 03 02 00 E8 03");  // in motion, 1 kg
    Enviar("04 01");              // another report: no weight in it
    Enviar("03 04 02 00 E2 04");  // 1.25 kg, the newest
    // Three reports wait by now and one call takes only the last, 0x04E2 = 1250 g. The 5000 ms is
    // a limit for slow machines, not a delay.
    bal.BAL().LeSerial(5000);
    EXPECT_EQ(bal.UltimoPesoLido(), 1.25);
    EXPECT_EQ(bal.UltimaResposta(), Hex("03 04 02 00 E2 04"));  // one whole report, its bounds kept
    EXPECT_EQ(bal.UltimaLeitura().Status, TStatusPeso::Ok);
}

TEST_F(HIDTransporte, AReadTakesNoReportThatWaitedBeforeIt) {
    Preparar("/dev/hidraw0");
    bal.Ativar();
    Enviar("03 04 02 00 D0 07");  // held from before
    Enviar("03 02 02 00 00 00");
    // LeSerial accepts a report that is already waiting, once the first after opening is gone.
    // LePeso below does not: it empties the queue first, so that its answer is newer than the
    // question.
    bal.BAL().LeSerial(5000);
    EXPECT_EQ(bal.UltimaLeitura().Status, TStatusPeso::Zero);
    // Old reports: a reading on demand drops them and waits for a new one,
    // which never comes.
    Enviar("03 04 02 00 D0 07");
    Enviar("03 04 02 00 D0 07");
    EXPECT_EQ(bal.LePeso(300), -9);
    EXPECT_EQ(bal.UltimaLeitura().Status, TStatusPeso::SemResposta);
    // The reply is cleared as well, so the stale bytes cannot be taken for the answer to this
    // reading.
    EXPECT_EQ(bal.UltimaResposta(), "");
}

TEST_F(HIDTransporte, OnlyADataReportIsAWeight) {
    Preparar("/dev/hidraw0");
    bal.Ativar();
    Enviar("03 04 02 00 D0 07");  // dropped
    Enviar("04 01");
    // Something arrived, but not a weight: the result is 0 with Invalida, unlike silence, which
    // gives -9 with SemResposta. Callers must look at the status, since 0 alone could be an empty
    // plate.
    bal.BAL().LeSerial(300);
    EXPECT_EQ(bal.UltimoPesoLido(), 0);
    EXPECT_EQ(bal.UltimaLeitura().Status, TStatusPeso::Invalida);
    Enviar("03 08 02 00 00 00");
    bal.BAL().LeSerial(5000);
    // The same -9 as for no answer; the status and the detail are what tell the two apart.
    EXPECT_EQ(bal.UltimoPesoLido(), -9);
    EXPECT_EQ(bal.UltimaLeitura().Detalhe, "balança precisa ser zerada");
}

TEST_F(HIDTransporte, UnpluggedEndsTheConnection) {
    Preparar("/dev/hidraw0");
    bal.Ativar();
    // Closing the scale's end makes the device's end read end-of-file, as opposed to an empty
    // queue, which only means nothing has come yet.
    estado->balanca.Reset();
    EXPECT_EQ(Erro([&] { bal.Device().BytesParaLer(); }), "Conexão com /dev/hidraw0 encerrada");
    // A lost connection has to throw from a reading too, not pass for a time-out with -9.
    EXPECT_EQ(Erro([&] { bal.LePeso(1000); }), "Conexão com /dev/hidraw0 encerrada");
}

TEST_F(HIDTransporte, WithoutPermissionTheHintNamesTheUdevRule) {
    Preparar("/dev/hidraw0");
    estado->erro = EACCES;
    const std::string erro = Erro([&] { bal.Ativar(); });
    EXPECT_NE(erro.find("/dev/hidraw0"), std::string::npos) << erro;
    // The rule is matched in full, as users would copy it. It relies on the exit status of
    // hid-scale tested above, with %k as the kernel's name for the node.
    EXPECT_NE(erro.find("SUBSYSTEM==\"hidraw\", PROGRAM=\"/usr/bin/vornbal hid-scale %k\", GROUP=\"dialout\", "
                        "MODE=\"0660\""),
              std::string::npos)
        << erro;
    EXPECT_NE(erro.find("README, seção \"USB HID scales\""), std::string::npos) << erro;
    // A refused open must not leave the component marked active.
    EXPECT_FALSE(bal.Ativo());
}

TEST_F(HIDTransporte, ScalesAreFoundByTheirNameOrTheirMaker) {
    SysfsTree t;
    BancadaHID(t);
    // A bare USB takes the first scale listed. After the colon, text is matched against maker and
    // product without regard to case: "Dymo" finds the manufacturer DYMO, "stamps" the product of
    // hidraw10. A path is opened as given, and HID: accepts one outside /dev.
    const struct {
        const char* porta;
        const char* no;
    } casos[] = {
        {"USB", "/dev/hidraw0"},
        {"USB:Dymo", "/dev/hidraw0"},
        {"USB:M10", "/dev/hidraw0"},
        {"USB:stamps", "/dev/hidraw10"},
        {"USB:/dev/hidraw10", "/dev/hidraw10"},
        {"HID:/run/scale.sock", "/run/scale.sock"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.porta);
        estado->caminhos.clear();
        // Passing through another port keeps a case from succeeding on what the one before it had
        // set.
        bal.SetPorta("NULL");
        Preparar(c.porta);
        bal.Ativar();
        EXPECT_EQ(estado->caminhos, std::vector<std::string>{c.no});
        bal.Desativar();
    }
    // A HID scale takes no bytes: a model that asks is told so.
    bal.SetModelo(TVornBALModelo::balToledo);
    bal.SetPorta("USB:Dymo");
    bal.Ativar();
    // Activation succeeds with this model; the refusal comes only when it tries to send its
    // request for a weight.
    EXPECT_NE(Erro([&] { bal.SolicitarPeso(); }).find("uma balança HID só envia relatórios"), std::string::npos);
}

// The system's opener, on a socket of packets as the simulator serves.
TEST(HIDSocket, TheSystemOpenerReadsReportsFromASocketOfPackets) {
    TempDir dir;
    const std::string caminho = dir.File("hidraw");
    TVornFd escuta(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    // Strictly less, because the copy below includes the terminating zero and must fit in
    // sun_path.
    ASSERT_LT(caminho.size(), sizeof endereco.sun_path);
    std::memcpy(endereco.sun_path, caminho.c_str(), caminho.size() + 1);
    ASSERT_EQ(::bind(escuta.Get(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    // Once the socket listens, a connection completes in the backlog before it is accepted. That
    // lets Ativar run first and accept4 follow in the same thread without a deadlock.
    ASSERT_EQ(::listen(escuta.Get(), 1), 0);

    TVornBAL bal;
    bal.SetModelo(TVornBALModelo::balHID);
    bal.SetPorta("HID:" + caminho);
    bal.Ativar();
    const TVornFd balanca(::accept4(escuta.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(balanca.Valid());
    // The first report is there to be dropped as the one held from before; only the second, 3.5
    // oz, may be read.
    for (const char* r : {"03 04 02 00 D0 07", "03 04 0B FF 23 00"}) {
        const std::string bytes = Hex(r);
        ASSERT_EQ(::send(balanca.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), 6);
    }
    bal.BAL().LeSerial(5000);
    EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), 0.0992233309375);
    bal.Desativar();

    // Neither a plain file nor nothing at all is a HID device.
    Escrever(dir.File("arquivo"), "03 04 02 00 E8 03");
    // A path that exists but is no device and a path that does not exist must give the same error
    // code. An exception of another type is not caught here and fails the test.
    for (const std::string& porta : {"HID:" + dir.File("arquivo"), "HID:" + dir.File("nada")}) {
        bal.SetPorta(porta);
        try {
            bal.Ativar();
            ADD_FAILURE() << porta << " opened";
        } catch (const EVornPortError& e) {
            EXPECT_EQ(e.ErrorCode(), ErroPorta::PortaInexistente) << porta << ": " << e.what();
        }
    }
}

// ---------------------------------------------------------------------------
// The simulator's HID scale

TEST(HIDSimulador, EveryFormAndStateDecodesWithTheDriverAndAWeightFitsExactlyWhenItsReportHoldsIt) {
    const sim::TSimModelo& modelo = sim::SimModeloDe(TVornBALModelo::balHID);
    ASSERT_TRUE(modelo.RelatorioHID);
    // The forms differ in unit and step: 0 in grams, 1 in hundredths of a kilogram, 2 in tenths of
    // an ounce, 3 in hundredths of a pound. So 1.25 kg is exact in the first two, but rounds to
    // 44.1 oz = 1.2502139698125 kg and 2.76 lb = 1.2519149412 kg in the others.
    const struct {
        int formato;
        double pesoKg;
        sim::TEstado estado;
        double valor;
    } casos[] = {
        {0, 1.25, sim::TEstado::Estavel, 1.25},       {1, 1.25, sim::TEstado::Estavel, 1.25},
        {2, 1.25, sim::TEstado::Estavel, 1.2502139698125}, {3, 1.25, sim::TEstado::Estavel, 1.2519149412},
        {0, 0, sim::TEstado::Estavel, 0},             {0, 1.25, sim::TEstado::Instavel, -1},
        {1, 1.25, sim::TEstado::Negativo, -2},        {3, 1.25, sim::TEstado::Sobrepeso, -10},
        {0, 65.535, sim::TEstado::Estavel, 65.535},   {1, 655.35, sim::TEstado::Estavel, 655.35},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.formato) + " " + std::to_string(c.pesoKg));
        const std::string r = modelo.Resposta({c.pesoKg, c.estado}, {sim::TemplatePadrao, c.formato});
        EXPECT_NEAR(DecodificarRelatorioBalanca(r).Valor, c.valor, 1e-9);
        // An empty text means that the weight fits; otherwise it is the message to show.
        EXPECT_TRUE(sim::PesoForaDoCampo(modelo, {sim::TemplatePadrao, c.formato}, c.pesoKg).empty());
    }
    // The weight field has 16 bits, so form 0 ends at 65535 g and 65.536 kg is one gram too many.
    // The lower limit mirrors it because the sign travels in the status.
    EXPECT_EQ(sim::PesoForaDoCampo(modelo, {sim::TemplatePadrao, 0}, 65.536),
              "the balHID report (form g) holds -65.535 to 65.535 kg");
    // Form 3 ends at 655.35 lb, about 297.26 kg.
    EXPECT_FALSE(sim::PesoForaDoCampo(modelo, {sim::TemplatePadrao, 3}, 297.3).empty());  // 655.46 lb
}

TEST(HIDSimulador, TheToolsReadTheSimulatedScaleAndNeverItsOldReport) {
    auto sim = IniciarSim({"--model", "balHID", "--weight", "1.25", "--continuous", "50"});
    ASSERT_TRUE(sim);
    ASSERT_TRUE(sim->porta.starts_with("HID:")) << sim->porta;
    // Each new reader is first handed an empty plate from before.
    for (int i = 0; i < 3; ++i) {
        const auto r = Vornbal({"read", "-m", "balHID", "-p", sim->porta, "--json", "-t", "5000"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The reply's last two bytes are 226 and 4, that is 0x04E2 = 1250 g. An old report from
        // the empty plate would give 0 here.
        EXPECT_EQ(r.out, "{\"weight\":1.25,\"unit\":\"kg\",\"reply\":\"[ETX][4][STX][NUL][226][4]\",\"status\":\"ok\"}\n");
    }
    ASSERT_TRUE(sim->Comando("unstable"));
    ASSERT_TRUE(sim->Comando("weight 3"));
    // The state changes with the next report: read until it has.
    std::string saida;
    // While the load is unstable the reading is -1 whatever the weight, so the change to 3 kg
    // shows only after "stable". Fifty tries bound the wait, and the output is cut to the length
    // of the expected line.
    for (int i = 0; i < 50 && saida != "-1\n"; ++i) saida = Vornbal({"read", "-m", "balHID", "-p", sim->porta}).out.substr(0, 3);
    EXPECT_EQ(saida, "-1\n");
    ASSERT_TRUE(sim->Comando("stable"));
    // saida still holds "-1\n" from the loop above, so at least one new reading is made.
    for (int i = 0; i < 50 && saida != "3\n"; ++i) saida = Vornbal({"read", "-m", "balHID", "-p", sim->porta}).out.substr(0, 2);
    EXPECT_EQ(saida, "3\n");
    // Monitoring takes the reports as they come.
    const auto w = Vornbal({"watch", "-m", "balHID", "-p", sim->porta, "--count", "2", "--seconds", "10"});
    EXPECT_EQ(w.status, 0) << w.err;
    // 3 kg is 3000 = 0x0BB8, low byte 184 first, then 11.
    EXPECT_EQ(w.out, "3\t[ETX][4][STX][NUL][184][11]\n3\t[ETX][4][STX][NUL][184][11]\n");
}

TEST(HIDSimulador, TheServerReadsTheScaleAndSeesItUnplugged) {
    auto sim = IniciarSim({"--model", "balHID", "--weight", "2.5", "--continuous", "50"});
    ASSERT_TRUE(sim);
    const auto serve = IniciarServe({"--scale", "h=balHID@" + sim->porta + ",interval=100,timeout=3000"});
    ASSERT_TRUE(serve);
    // Connecting happens in the background, so the weight is asked for only once the state says
    // connected.
    ASSERT_TRUE(serve->EsperarEstado("h", "connected", 10000));
    const auto r = serve->Get("/scales/h/weight?timeout=3000");
    ASSERT_EQ(r.Status, 200) << r.Corpo;
    const auto leitura = nlohmann::json::parse(r.Corpo);
    EXPECT_EQ(leitura["weight"], 2.5);
    EXPECT_EQ(leitura["status"], "ok");
    // The scale goes away: its socket closes, as a node whose device was
    // unplugged ends.
    sim->processo->Sinal(SIGKILL);
    ASSERT_TRUE(serve->EsperarEstado("h", "disconnected", 10000));
    // (The words are the transport's, checked above; a retry may have
    // replaced them already with why the socket refuses.)
    const auto h = serve->Json("/scales/h");
    EXPECT_FALSE(h["error"].get<std::string>().empty()) << h.dump();
}

TEST(HIDSimulador, AHIDScaleIsServedOnlyOnItsSocket) {
    // The first four sets pair a model with a channel it cannot use; the last asks for 70 kg, more
    // than the 65.535 kg that a report in grams can hold.
    for (const std::vector<std::string>& argumentos :
         {std::vector<std::string>{"--model", "balHID", "--pty"}, {"--model", "balToledo", "--hid"},
          {"--model", "balHID", "--tcp", "0"}, {"--model", "balHID", "--split"},
          {"--model", "balHID", "--weight", "70"}}) {
        std::vector<std::string> a{kSim};
        a.insert(a.end(), argumentos.begin(), argumentos.end());
        TProcesso p(a, false);
        const auto status = p.Esperar(10000);
        // A simulator that accepts the arguments keeps running, the wait ends without a status,
        // and -1 then fails the comparison.
        EXPECT_EQ(status.value_or(-1), 1) << argumentos[1] << " " << argumentos.back() << ": " << p.Erros();
    }
}

}  // namespace
