// USB devices: the id database, discovery through a sysfs tree the tests
// build, and the USB channel on a pseudo-terminal standing for the node.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ScaleFixtures.h"
#include "SysfsFixture.h"
#include "TestSupport.h"
#include "device/VornDevice.h"
#include "device/usb/VornDeviceWinUSB.h"
#include "device/usb/VornWinUSBDevice.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;
namespace fs = std::filesystem;

namespace {

using HT = TVornUSBHardwareType;

// Runs f and hands back the text of the Exception it throws, so that a test can compare whole
// messages. A throw of another type is not caught here and fails the test.
std::string Mensagem(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    // No expected message in these tests reads like this, so a call that should throw and does not
    // fails the comparison.
    return "(no error)";
}

// ---------------------------------------------------------------------------
// The id database

struct CasoID {
    const char* vid;
    const char* pid;
    // What FindDeviceByID returns. A known vendor is enough for true: 04b8 with ffff is found as
    // Epson with an empty model.
    bool achou;
    const char* fabricante;
    const char* modelo;
    HT tipo;
    int protocolo;
};

TEST(USBIDDataBase, FindsTheBuiltInEntries) {
    const CasoID casos[] = {
        {"04b8", "0E03", true, "Epson", "TM-T20", HT::htPOSPrinter, 1},  // keys compare without case
        {"04B8", "0e03", true, "Epson", "TM-T20", HT::htPOSPrinter, 1},
        {"067b", "2303", true, "Prolific", "USB-to-Serial Comm Port", HT::htUnknown, 0},  // no protocol field
        {"1753", "0b00", true, "Gertec", "G250", HT::htUnknown, 0},                        // description only
        {"0525", "a4a7", true, "PLX Technology", "Tanca, TS-1000", HT::htFiscal, 2},
        {"324f", "00d2", true, "Sunmi", "NT312", HT::htPOSPrinter, 12},
        {"04b8", "ffff", true, "Epson", "", HT::htUnknown, 0},  // vendor known, product not
        {"1234", "abcd", false, "", "", HT::htUnknown, 0},
        {"", "", false, "", "", HT::htUnknown, 0},  // empty ids are valid, and found nowhere
    };
    // The file does not exist, which raises nothing here; the lookups are answered from the
    // built-in table.
    TVornUSBIDDataBase db(fs::path("/nonexistent/VornUSBID.ini").string());
    for (const auto& c : casos) {
        // The outputs start with values no row expects (x, -1, htLabelPrinter), so a lookup that
        // leaves one of them unset is caught. This matters most for the rows that are not found,
        // whose outputs must come back cleared.
        std::string fabricante = "x", modelo = "x";
        int protocolo = -1;
        HT tipo = HT::htLabelPrinter;
        EXPECT_EQ(db.FindDeviceByID(c.vid, c.pid, fabricante, modelo, protocolo, tipo), c.achou) << c.vid << c.pid;
        EXPECT_EQ(fabricante, c.fabricante) << c.vid << c.pid;
        EXPECT_EQ(modelo, c.modelo) << c.vid << c.pid;
        EXPECT_EQ(tipo, c.tipo) << c.vid << c.pid;
        EXPECT_EQ(protocolo, c.protocolo) << c.vid << c.pid;
    }
}

// Ids are checked before any lookup, the vendor first: with zz and yy both are bad and only zz is
// named. Nothing is trimmed or skipped, so a leading blank or a 0x prefix makes an id invalid.
TEST(USBIDDataBase, InvalidIdsAreNamedVendorFirst) {
    const struct {
        const char* vid;
        const char* pid;
        const char* mensagem;
    } casos[] = {
        {"12G4", "0e03", "VendorID inválido [12G4]"},
        {"04b8", "0x03", "ProductID inválido [0x03]"},
        {"zz", "yy", "VendorID inválido [zz]"},
        {" 4b8", "0e03", "VendorID inválido [ 4b8]"},
    };
    TVornUSBIDDataBase db;
    for (const auto& c : casos) {
        std::string f, m;
        int p = 0;
        HT t{};
        EXPECT_EQ(Mensagem([&] { db.FindDeviceByID(c.vid, c.pid, f, m, p, t); }), c.mensagem);
    }
    // New checks ids in the same way and throws before the entry joins the list, so the count
    // stays at 0.
    TVornUSBWinDeviceList lista;
    EXPECT_EQ(Mensagem([&] { lista.New("04b8", "0G03"); }), "ProductID inválido [0G03]");
    EXPECT_EQ(lista.Count(), 0);  // nothing half-made is kept
}

TEST(USBIDDataBase, AFileReplacesTheBuiltInTableWhole) {
    TempDir dir;
    const std::string arquivo = dir.File("VornUSBID.ini");
    // The file mixes what the reader must take: a comment line, blank lines, CR LF endings, blanks
    // around the equals sign, and ids whose case differs between the vendor key, the section name
    // and the lookup. A product line holds description, kind and protocol, parted by semicolons.
    Escrever(arquivo,
             "; ours\r\n[VENDORS]\r\nABCD = Balancas Sul\r\n\r\n[abcd]\r\n00A1=Prix 3 ; 2;7\r\n00a2=Sem tipo\r\n"
             "00a3=Tipo ruim;x;y\r\n00a4=Tipo fora;9;4\r\n");
    TVornUSBIDDataBase db(arquivo);
    std::string f, m;
    int p = -1;
    HT t{};
    EXPECT_TRUE(db.FindDeviceByID("abcd", "00a1", f, m, p, t));
    EXPECT_EQ(f, "Balancas Sul");
    EXPECT_EQ(m, "Prix 3 ");  // blanks belong to the fields
    // The field is " 2" with a leading blank, and is still read as the number of htLabelPrinter.
    // Blanks are kept in the description only as text; they do not spoil a number.
    EXPECT_EQ(t, HT::htLabelPrinter);
    EXPECT_EQ(p, 7);
    EXPECT_TRUE(db.FindDeviceByID("abcd", "00a2", f, m, p, t));
    EXPECT_EQ(m, "Sem tipo");
    EXPECT_EQ(t, HT::htUnknown);
    // A line with a description alone is a full entry: kind and protocol fall back to htUnknown
    // and 0, and the device counts as found.
    EXPECT_EQ(p, 0);
    db.FindDeviceByID("abcd", "00a3", f, m, p, t);
    EXPECT_EQ(t, HT::htUnknown);
    EXPECT_EQ(p, 0);
    db.FindDeviceByID("abcd", "00a4", f, m, p, t);
    EXPECT_EQ(t, HT::htUnknown);  // a kind outside the enumeration
    // Kind and protocol are judged apart: the kind 9 is dropped while the protocol 4 on the same
    // line is kept.
    EXPECT_EQ(p, 4);
    // The built-in Epson is gone with the file in place.
    EXPECT_FALSE(db.FindDeviceByID("04b8", "0e03", f, m, p, t));
}

TEST(USBIDDataBase, FileNameMustExistAndLoadsAtOnce) {
    TempDir dir;
    // The constructor takes a name that leads to no file without complaint; SetFileName below
    // refuses one.
    TVornUSBIDDataBase db(dir.File("none.ini"));
    EXPECT_EQ(Mensagem([&] { db.SetFileName(dir.File("missing.ini")); }),
              "Arquivo: " + dir.File("missing.ini") + " não encontrado");
    Escrever(dir.File("ok.ini"), "[Vendors]\n0001=Um\n");
    db.SetFileName(dir.File("ok.ini"));
    // True without a lookup in between, since SetFileName reads the file itself instead of leaving
    // that to the first search.
    EXPECT_TRUE(db.Loaded());
    EXPECT_EQ(db.FileName(), dir.File("ok.ini"));
}

TEST(USBIDDataBase, MalformedFileIsAClearError) {
    TempDir dir;
    const struct {
        const char* caso;
        // A std::string and not a const char*, because the binary case holds a NUL that would end
        // a C string. Its length is given as 6: four letters, the NUL and the byte 127.
        std::string texto;
        // The end of the message, after the file name. The brackets around the line belong to the
        // message, so the unclosed "[Vendors" shows with two of them in front.
        const char* linha;
    } casos[] = {
        {"text outside any form", "[Vendors]\n0001=Um\nlixo sem igual\n", ", linha 3 inválida [lixo sem igual]"},
        {"key before any section", "0001=Um\n", ", linha 1 inválida [0001=Um]"},
        {"unclosed section", "[Vendors\n", ", linha 1 inválida [[Vendors]"},
        {"binary", std::string("lixo\x00\x7f", 6), ", linha 1 inválida [lixo[NUL][127]]"},
    };
    for (const auto& c : casos) {
        const std::string arquivo = dir.File("bad.ini");
        Escrever(arquivo, c.texto);
        // Building the object over a bad file does not throw; the file is read, and its error
        // raised, by the first lookup below.
        TVornUSBIDDataBase db(arquivo);
        std::string f, m;
        int p = 0;
        HT t{};
        EXPECT_EQ(Mensagem([&] { db.FindDeviceByID("0001", "0001", f, m, p, t); }),
                  "Arquivo: " + arquivo + c.linha)
            << c.caso;
        // A failed read must not count as loaded, or later lookups would run on a half-read table.
        EXPECT_FALSE(db.Loaded()) << c.caso;
    }
}

// ---------------------------------------------------------------------------
// Device records and the list

TEST(USBWinDevice, DisplayNames) {
    const struct {
        const char* vid;
        const char* pid;
        // The friendly name given to the record before its names are read.
        const char* amigavel;
        // Expected DeviceVornName: vendor and model from the database, joined by a comma. A
        // description that already has a comma stands alone, a product not in the table leaves the
        // vendor, and an unknown vendor gives both ids in lower case (ABCD becomes abcd).
        const char* vorn;
        // Expected DeviceName. The friendly name is used for the id the database does not know;
        // the Epson keeps its database name even with a friendly name set.
        const char* nome;
    } casos[] = {
        {"04b8", "0e03", "", "Epson, TM-T20", "Epson, TM-T20"},
        {"0fe6", "811e", "", "Tanca, TP-650", "Tanca, TP-650"},  // "," in the description: no vendor
        {"0483", "5742", "", "Tec Toy,Q4", "Tec Toy,Q4"},
        {"04b8", "9999", "", "Epson", "Epson"},
        {"1234", "ABCD", "", "1234, abcd", "1234, abcd"},
        {"1234", "abcd", "Balanca X (/dev/ttyACM0)", "1234, abcd", "Balanca X (/dev/ttyACM0)"},
        {"04b8", "0e03", "TM-T20 (/dev/usb/lp0)", "Epson, TM-T20", "Epson, TM-T20"},
    };
    TVornUSBWinDeviceList lista("/nonexistent/VornUSBID.ini");
    for (const auto& c : casos) {
        // New hands back a reference to the entry inside the list, so what is set through d is set
        // on the stored record.
        TVornUSBWinDevice& d = lista.New(c.vid, c.pid);
        d.SetFrendlyName(c.amigavel);
        EXPECT_EQ(d.DeviceVornName(), c.vorn) << c.vid << c.pid;
        EXPECT_EQ(d.DeviceName(), c.nome) << c.vid << c.pid;
    }
}

TEST(USBWinDevice, NameFunctions) {
    const struct {
        const char* texto;
        // Expected ExtractCOMPort: the text between the parentheses when it is a COM port or a
        // ttyUSB node, in the case it was written. A printer node or a missing closing parenthesis
        // gives an empty result.
        const char* porta;
        // Expected ReplaceCOMByVCOM: the same port swapped for VCOM, the rest untouched. Where no
        // port was extracted the text comes back as it was.
        const char* vcom;
    } casos[] = {
        {"Prolific USB-to-Serial Comm Port (COM3)", "COM3", "Prolific USB-to-Serial Comm Port (VCOM)"},
        {"USB-Serial Controller (/dev/ttyUSB0)", "/dev/ttyUSB0", "USB-Serial Controller (VCOM)"},
        {"USB-SERIAL CONTROLLER (/DEV/TTYUSB12)", "/DEV/TTYUSB12", "USB-SERIAL CONTROLLER (VCOM)"},
        {"TM-T20 (/dev/usb/lp0)", "", "TM-T20 (/dev/usb/lp0)"},
        {"Sem fim (COM4", "", "Sem fim (COM4"},
        {"Epson, TM-T20", "", "Epson, TM-T20"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(ExtractCOMPort(c.texto), c.porta) << c.texto;
        EXPECT_EQ(ReplaceCOMByVCOM(c.texto), c.vcom) << c.texto;
    }
}

TEST(USBWinDeviceList, FindByDescriptionAndGUID) {
    TVornUSBWinDeviceList lista("/nonexistent/VornUSBID.ini");
    // With no entries even the empty description finds nothing; compare the same call below, once
    // the list is filled.
    EXPECT_EQ(lista.FindDeviceByDescription(""), -1);
    EXPECT_EQ(lista.FindDeviceByGUID("x"), -1);
    lista.New("04b8", "0e03").SetGUID("/SYS/devices/1-1");
    lista.New("1234", "abcd").SetFrendlyName("Adaptador (/dev/ttyUSB3)");
    lista.New("1234", "abcd").SetFrendlyName("Adaptador (/dev/ttyUSB4)");
    lista.New("1234", "abcd").SetFrendlyName("Adaptador (COM4)");
    // The empty text is a prefix of every name, so it finds the first entry.
    EXPECT_EQ(lista.FindDeviceByDescription(""), 0);
    EXPECT_EQ(lista.FindDeviceByDescription("EPSON"), 0);  // a prefix, any case
    // The prefix works one way only: a description longer than the name does not match it.
    EXPECT_EQ(lista.FindDeviceByDescription("Epson, TM-T20X"), -1);
    // Names that differ only in the port number find the first of them.
    EXPECT_EQ(lista.FindDeviceByDescription("Adaptador (/dev/ttyUSB4)"), 1);
    // Entry 3 has a COM port, yet entry 1 is found. With the port replaced by VCOM, "Adaptador
    // (COM9)" and "Adaptador (/dev/ttyUSB3)" are both "Adaptador (VCOM)", and the search stops at
    // the first match.
    EXPECT_EQ(lista.FindDeviceByDescription("Adaptador (COM9)"), 1);
    EXPECT_EQ(lista.FindDeviceByGUID("/sys/DEVICES/1-1"), 0);
    // Three entries were given no GUID; a blank one must not match them.
    EXPECT_EQ(lista.FindDeviceByGUID("  "), -1);
}

// ---------------------------------------------------------------------------
// Discovery

struct Esperado {
    const char* nome;
    // Expected DeviceInterface, the node to open. Empty for a device that has no node and is
    // listed only because the database knows its ids.
    const char* no;
    const char* amigavel;
    // Expected USBPort, which is also the last part of the GUID.
    const char* porta;
    HT tipo;
    int protocolo;
};

// The list is built in passes: printer nodes, then ttyUSB and ttyACM adapters, then devices the
// database knows that have no node. The Epson and the Prolific are known too, but were taken by
// their nodes and must not come a second time.
TEST(USBDiscovery, ListsPrintersAdaptersThenKnownDevicesOnce) {
    SysfsTree t;
    Bancada(t);
    TVornUSBWinDeviceAPI api;
    api.DataBase().SetFileName("");
    const Esperado esperados[] = {
        {"Epson, TM-T20", "/dev/usb/lp0", "TM-T20 (/dev/usb/lp0)", "1-1", HT::htPOSPrinter, 1},
        {"Prolific, USB-to-Serial Comm Port", "/dev/ttyUSB0", "USB-Serial Controller (/dev/ttyUSB0)", "1-2",
         HT::htUnknown, 0},
        {"Scale ACM (/dev/ttyACM0)", "/dev/ttyACM0", "Scale ACM (/dev/ttyACM0)", "1-3", HT::htUnknown, 0},
        {"Zebra, GC420t", "", "Zebra, GC420t", "1-5", HT::htLabelPrinter, 0},
    };
    // Asserted, not just expected, because the loop below reads four entries by index.
    ASSERT_EQ(api.FindUSBPrinters(), 4);
    ASSERT_EQ(api.DeviceList().Count(), 4);
    for (int i = 0; i < 4; ++i) {
        TVornUSBWinDevice& d = api.DeviceList().Items(i);
        const Esperado& e = esperados[i];
        EXPECT_EQ(d.DeviceName(), e.nome) << i;
        EXPECT_EQ(d.DeviceInterface(), e.no) << i;
        EXPECT_EQ(d.FrendlyName(), e.amigavel) << i;
        EXPECT_EQ(d.USBPort(), e.porta) << i;
        EXPECT_EQ(d.DeviceKind(), e.tipo) << i;
        EXPECT_EQ(d.VornProtocol(), e.protocolo) << i;
        // Only the tail is compared, such as "/1-1"; what stands before it depends on where the
        // test's tree lies.
        EXPECT_TRUE(d.GUID().ends_with("/" + std::string(e.porta))) << d.GUID();
    }
    EXPECT_EQ(api.DeviceList().Items(1).HardwareID(), "usb:v067bicff");
    EXPECT_EQ(api.DeviceList().Items(1).VendorID(), "067b");
}

// The hardware type filters only the devices listed by their ids alone. Those with a node stay
// whatever their kind, so the two adapters of unknown kind pass both filters.
TEST(USBDiscovery, KnownDevicesFollowTheHardwareFilter) {
    SysfsTree t;
    Bancada(t);
    TVornUSBWinDeviceAPI api;
    api.DataBase().SetFileName("");
    api.SetHardwareType(HT::htPOSPrinter);
    EXPECT_EQ(api.FindUSBPrinters(), 3);  // the nodes stay; the Zebra is no POS printer
    api.SetHardwareType(HT::htLabelPrinter);
    // The same object searches twice and gives 4, not 3 + 4: each search builds the list anew.
    // Entry 3 being the Zebra shows it too.
    EXPECT_EQ(api.FindUSBPrinters(), 4);
    EXPECT_EQ(api.DeviceList().Items(3).DeviceName(), "Zebra, GC420t");
}

TEST(USBDiscovery, StrangeTreesGiveClearErrorsOrNothing) {
    {
        SysfsTree t;  // empty tree, and no tree at all
        TVornUSBWinDeviceAPI api;
        // Class folders that are not there mean that nothing is plugged, not an error.
        EXPECT_EQ(api.FindUSBPrinters(), 0);
        ::setenv("VORNBAL_SYSFS_ROOT", (t.Raiz() / "missing").c_str(), 1);
        EXPECT_EQ(api.FindUSBPrinters(), 0);
    }
    {
        SysfsTree t;  // one device with a malformed id is left out, not the others
        // The G makes the vendor id invalid. The error must stop at this device, so that lp1 on
        // the next port is still listed.
        t.Lp(t.Interface(t.Dispositivo("1-1", "12G4", "0001", "Bad"), "07"), "lp0");
        t.Lp(t.Interface(t.Dispositivo("1-2", "04b8", "0e03", "TM-T20"), "07"), "lp1");
        TempDir dir;
        TVornUSBWinDeviceAPI api;
        api.SetLogFile(dir.File("usb.log"));
        EXPECT_EQ(api.FindUSBPrinters(), 1);
        EXPECT_EQ(api.DeviceList().Items(0).DeviceInterface(), "/dev/usb/lp1");
        const std::string log = ReadFile(dir.File("usb.log"));
        // The fragment stops before the accented letter and the id is looked for apart, so neither
        // search depends on how the log writes the accent.
        EXPECT_NE(log.find("1-1 ignorado: VendorID inv"), std::string::npos) << log;
        EXPECT_NE(log.find("[12G4]"), std::string::npos) << log;
        // A device left out of the list cannot be reached by its product name either.
        EXPECT_EQ(Mensagem([&] { api.Connect("USB:Bad"); }), "Erro, dispositivo [USB:Bad] não encontrado");
    }
    {
        SysfsTree t;  // a class entry whose device link leads nowhere, and a loop
        // The entry is a real folder, but its device link dangles, so it cannot be followed to ids
        // or a port.
        fs::create_directories(t.Raiz() / "class/tty/ttyUSB7");
        fs::create_directory_symlink(t.Raiz() / "nowhere", t.Raiz() / "class/tty/ttyUSB7/device");
        // A link to itself: resolving it fails with an error instead of ending at a folder, and
        // the search must take that as nothing found.
        fs::create_directory_symlink(t.Raiz() / "class/tty/ttyACM1", t.Raiz() / "class/tty/ttyACM1");
        TVornUSBWinDeviceAPI api;
        EXPECT_EQ(api.FindUSBPrinters(), 0);
    }
}

TEST(USBDiscovery, PortsListAfterSerialPortsInTheCli) {
    SysfsTree t;
    Bancada(t);
    TVornDevice device;
    device.WinUSB().DataBase().SetFileName("");
    std::vector<std::string> portas;
    // Each entry is "USB:" and the DeviceName, in the order of discovery. The same form is
    // accepted by SetPorta, so a listed port can be used as it stands.
    device.AcharPortasUSB(portas);
    EXPECT_EQ(portas, (std::vector<std::string>{"USB:Epson, TM-T20", "USB:Prolific, USB-to-Serial Comm Port",
                                                "USB:Scale ACM (/dev/ttyACM0)", "USB:Zebra, GC420t"}));
}

TEST(USBDiscovery, DetectsKindAndProtocolAndMovesAdaptersToSerial) {
    SysfsTree t;
    Bancada(t);
    const struct {
        const char* porta;
        HT tipo;
        int protocolo;
        // Expected Porta after the call. An adapter reached by its USB name is replaced by its tty
        // node and becomes a serial port; a printer keeps the name it was given. "USB:Scale ACM
        // (/dev/ttyACM7)" ends at ttyACM0 because the port number does not count in the match.
        const char* portaDepois;
        TVornDeviceType tipoDepois;
    } casos[] = {
        {"USB:Epson", HT::htPOSPrinter, 1, "USB:Epson", TVornDeviceType::dtUSB},
        {"/dev/usb/lp0", HT::htPOSPrinter, 1, "/dev/usb/lp0", TVornDeviceType::dtUSB},
        {"/dev/ttyUSB0", HT::htUnknown, 0, "/dev/ttyUSB0", TVornDeviceType::dtSerial},
        {"USB:Prolific", HT::htUnknown, 0, "/dev/ttyUSB0", TVornDeviceType::dtSerial},
        {"USB:Scale ACM (/dev/ttyACM7)", HT::htUnknown, 0, "/dev/ttyACM0", TVornDeviceType::dtSerial},
        {"USB:Zebra", HT::htLabelPrinter, 0, "USB:Zebra", TVornDeviceType::dtUSB},
        {"USB:Nobody", HT::htFiscal, 0, "USB:Nobody", TVornDeviceType::dtUSB},  // untouched
        {"/dev/ttyUSB9", HT::htFiscal, 0, "/dev/ttyUSB9", TVornDeviceType::dtSerial},
    };
    for (const auto& c : casos) {
        TVornDevice device;
        device.WinUSB().DataBase().SetFileName("");
        device.SetPorta(c.porta);
        // Both start with values that tell the outcomes apart. When no device is found the kind
        // stays htFiscal, while the protocol is still set to 0 and does not stay at 99.
        HT tipo = HT::htFiscal;
        int protocolo = 99;
        device.DetectarTipoEProtocoloDispositivoUSB(tipo, protocolo);
        EXPECT_EQ(tipo, c.tipo) << c.porta;
        EXPECT_EQ(protocolo, c.protocolo) << c.porta;
        EXPECT_EQ(device.Porta(), c.portaDepois) << c.porta;
        EXPECT_EQ(device.DeviceType(), c.tipoDepois) << c.porta;
    }
}

// The first cases need a tree with nothing in it, so Bancada fills it only after them.
TEST(USBDiscovery, PortsThatCannotOpenSayWhy) {
    SysfsTree t;
    const struct {
        const char* porta;
        const char* mensagem;
    } vazios[] = {
        {"USB", "Nenhum dispositivo USB encontrado"},
        {"USB:Balanca", "Erro, dispositivo [USB:Balanca] não encontrado"},
    };
    for (const auto& c : vazios) {
        TVornUSBWinDeviceAPI api;
        // A bare "USB" asks for no device by name, and so gets the message that there is none at
        // all; with a name, the message repeats it.
        EXPECT_EQ(Mensagem([&] { api.Connect(c.porta); }), c.mensagem);
        EXPECT_FALSE(api.Active());
    }
    Bancada(t);
    TVornUSBWinDeviceAPI api;
    api.DataBase().SetFileName("");
    // The Zebra is found by name but has no node, a different failure from a name that is not
    // found.
    const std::string semNo = Mensagem([&] { api.Connect("USB:Zebra"); });
    EXPECT_TRUE(semNo.starts_with("Dispositivo USB [Zebra, GC420t] não tem um nó de dispositivo")) << semNo;
    EXPECT_FALSE(api.Active());
    // A node that is gone, a path outside /dev and a file that is no device.
    EXPECT_EQ(Mensagem([&] { api.Connect("USB:/dev/usb/vornbal-none"); }),
              "Erro 00000002 ao abrir o Porta USB USB:/dev/usb/vornbal-none: Porta /dev/usb/vornbal-none não "
              "encontrada");
    // The path is resolved before it is judged, so starting with /dev/ is not enough: it becomes
    // /etc/hostname, which is the name in the message.
    EXPECT_EQ(Mensagem([&] { api.Connect("USB:/dev/../etc/hostname"); }),
              "Erro 00000013 ao abrir o Porta USB USB:/dev/../etc/hostname: /etc/hostname não é um dispositivo");
    // A listed name says which node would not open.
    EXPECT_EQ(Mensagem([&] { api.Connect("USB:Epson"); }),
              "Erro 00000002 ao abrir o Porta USB USB:Epson: Porta /dev/usb/lp0 não encontrada");
    // The four devices of the tree have indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(Mensagem([&] { api.SetDeviceIndex(4); }), "Dispositivo USB num: 4 não existe");
}

// ---------------------------------------------------------------------------
// The channel on a pseudo-terminal standing for the node

class USBChannel : public ::testing::Test {
protected:
    // The log file is set before Connect so that it covers the whole life of the channel. The
    // tests write as the device on the master side and read through api, which opens the other
    // side by its path.
    void SetUp() override {
        OpenRawPty(fs_master, fs_slave, fs_path);
        api.SetLogFile(dir.File("usb.log"));
        api.Connect("USB:" + fs_path);
    }
    // Plays the device: whatever is written here arrives at the channel. A short write fails the
    // test, but the assertion leaves only this helper, not the test that called it.
    void Dizer(const std::string& bytes) {
        ASSERT_EQ(::write(fs_master.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The lines of the channel's log without their time stamps.
    std::vector<std::string> Log() {
        std::vector<std::string> linhas;
        for (const auto& l : ReadLines(dir.File("usb.log"))) linhas.push_back(l.substr(l.find(" - ") + 3));
        return linhas;
    }
    // Counts lines equal to the whole text, leading blanks included; a part of a line does not
    // count.
    long Contar(const std::string& linha) {
        const auto log = Log();
        return std::count(log.begin(), log.end(), linha);
    }
    // Gathers what the channel sent. It ends after 200 ms without a new byte or when the read
    // fails, so the last wait costs each call those 200 ms.
    std::string Recebido() {
        std::string tudo;
        char buf[256];
        pollfd p{fs_master.Get(), POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(fs_master.Get(), buf, sizeof buf);
            if (n <= 0) break;
            tudo.append(buf, static_cast<std::size_t>(n));
        }
        return tudo;
    }

    // Members are destroyed in reverse order, so api goes first, while the terminal it uses and
    // the folder of its log still exist. Keep api last and dir first. The slave held here also
    // keeps the terminal alive while a test has the channel closed.
    TempDir dir;
    TVornFd fs_master, fs_slave;
    std::string fs_path;
    TVornUSBWinDeviceAPI api;
};

TEST_F(USBChannel, BurstIsHandedOutInTheCountsAsked) {
    Dizer("12345");
    EXPECT_EQ(api.ReceiveNumBytes(3, 1000), "123");
    // Taken after the first call, which read all five bytes and kept "45". If the second call read
    // the device again, the count would go up.
    const long leituras = Contar("ReceivePacket: TimeOut: 1000");
    EXPECT_EQ(api.ReceiveNumBytes(2, 1000), "45");
    EXPECT_EQ(Contar("ReceivePacket: TimeOut: 1000"), leituras);  // from the buffer, no read
    EXPECT_EQ(api.ReceiveNumBytes(0, 1000), "");
}

TEST_F(USBChannel, PurgeDropsAnEarlierReadingsBytes) {
    Dizer("2.000\r");
    EXPECT_EQ(api.ReceiveNumBytes(3, 1000), "2.0");
    // "00" and CR are still in the buffer from the first reading. Without the purge the next
    // terminated read would return "00" at once in place of the new weight.
    api.Purge();
    EXPECT_EQ(api.InternalBuffer(), "");
    Dizer("3.000\r");
    EXPECT_EQ(api.ReceiveTerminated("\r", 1000), "3.000");
}

TEST_F(USBChannel, BufferSurvivesClose) {
    Dizer("abcdef");
    EXPECT_EQ(api.ReceiveNumBytes(2, 1000), "ab");
    api.Close();
    EXPECT_FALSE(api.Active());
    // Closing gives up the node, not the bytes already read.
    EXPECT_EQ(api.InternalBuffer(), "cdef");
    EXPECT_EQ(Mensagem([&] { api.ReceivePacket(10); }), "Dispositivo USB não está aberto");
    api.Connect("USB:" + fs_path);
    // Nothing was written since the reconnection, so these bytes can only come from the kept
    // buffer; Connect does not clear it.
    EXPECT_EQ(api.ReceiveNumBytes(4, 1000), "cdef");
}

TEST_F(USBChannel, TerminatorThatNeverComesKeepsTheBytes) {
    Dizer("1.250");
    // The time-out gives an empty result and not the part received, which stays in the buffer for
    // the next call.
    EXPECT_EQ(api.ReceiveTerminated("\r", 150), "");
    EXPECT_EQ(api.InternalBuffer(), "1.250");
    Dizer("kg\rnext");
    // The kept "1.250" is joined with the new bytes up to the terminator, which is dropped from
    // the result. What follows it waits in the buffer.
    EXPECT_EQ(api.ReceiveTerminated("\r", 1000), "1.250kg");
    EXPECT_EQ(api.InternalBuffer(), "next");
    EXPECT_EQ(Contar("ReceiveTerminated: Terminator: [CR], TimeOut: 1000"), 1);
}

TEST_F(USBChannel, SilentDeviceTimesOutOnceAndReturnsEmpty) {
    const long long antes = AgoraMs();
    EXPECT_EQ(api.ReceivePacket(150), "");
    EXPECT_GE(AgoraMs() - antes, 150);
    // One line means one wait: the read is not tried again after it timed out.
    EXPECT_EQ(Contar("  ReadFile: TimeOut"), 1);
    // The first line of the log is the read's own, so the Connect in SetUp wrote none.
    EXPECT_EQ(Log().front(), "ReceivePacket: TimeOut: 150");
}

TEST_F(USBChannel, PacketIsLoggedAndReadInPiecesOf1024) {
    // 1501 bytes in all. The first packet takes 1024, which leaves 477: 476 letters and the STX.
    Dizer(std::string(1500, 'x') + "\x02");
    EXPECT_EQ(api.ReceivePacket(1000).size(), 1024U);
    EXPECT_EQ(Contar("  Err: 0, BytesReaded: 1024"), 1);
    EXPECT_EQ(api.ReceivePacket(1000), std::string(476, 'x') + "\x02");
    EXPECT_EQ(Contar("  Buffer Lido: " + std::string(476, 'x') + "[STX]"), 1);
}

TEST_F(USBChannel, VanishedDeviceIsAnErrorNotAWait) {
    // Closing the master hangs up the slave side, which is how a pulled device looks to the
    // channel.
    fs_master.Reset();
    const long long antes = AgoraMs();
    // A long time-out, so that failing at once stands far apart from
    // sitting it out.
    EXPECT_THROW(api.ReceivePacket(15000), EVornPortError);
    EXPECT_LT(AgoraMs() - antes, 5000);
}

TEST_F(USBChannel, WriteThatCannotFinishTimesOut) {
    // A time-out of 0 does not keep a write from being made when there is room for it.
    EXPECT_EQ(api.SendData("abc", 0), 3);
    EXPECT_EQ(Recebido(), "abc");
    // Nobody reads the other side: the terminal's queue fills and stays full.
    const std::string muito(1 << 20, 'x');
    // 1 << 20 is the 1048576 of the message, far more than a terminal's queue holds. The message
    // gives the size asked for, not how much went out.
    EXPECT_EQ(Mensagem([&] { api.SendData(muito, 100); }), "Erro TimeOut, ao enviar 1048576 bytes para USB");
    // A write that timed out leaves the channel open, unlike a failed Connect, after which Active
    // is false.
    EXPECT_TRUE(api.Active());
}

TEST_F(USBChannel, LogEventCanTakeTheLines) {
    std::vector<std::string> vistas;
    api.SetOnLog([&](const std::string& linha, bool& tratado) {
        vistas.push_back(linha);
        // Marks the one line as handled. The handler still sees the two that follow, and only
        // those reach the file.
        tratado = linha == "Purge";
    });
    api.Purge();
    EXPECT_EQ(vistas, (std::vector<std::string>{"Purge", "  RX", "  TX"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{"  RX", "  TX"}));
}

TEST(USBTransport, ChunksFollowSendBytesCount) {
    TVornFd master, slave;
    std::string path;
    OpenRawPty(master, slave, path);
    TempDir dir;
    TVornDevice device;
    device.SetArqLOG(dir.File("dev.log"));
    device.SetPorta("USB:" + path);
    ASSERT_TRUE(device.IsUSBPort());
    // Set before the port is opened and before anything is sent, since it decides how EnviaString
    // cuts the text.
    device.SetSendBytesCount(4);
    device.Ativar();
    device.EnviaString("0123456789");
    char buf[32] = {};
    std::string recebido;
    pollfd p{master.Get(), POLLIN, 0};
    // A terminal may give the chunks in one read or in several, so the loop gathers until ten
    // bytes are in or a second passes in silence.
    while (recebido.size() < 10 && ::poll(&p, 1, 1000) > 0) {
        const ssize_t n = ::read(master.Get(), buf, sizeof buf);
        if (n <= 0) break;
        recebido.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(recebido, "0123456789");
    device.Desativar();
    const auto log = DeviceLogTexts(dir.File("dev.log"));
    // Ten bytes in fours make three chunks: 4, 4 and 2. The logged number is the setting, so it is
    // 4 for the short last chunk as well.
    EXPECT_EQ(std::count(log.begin(), log.end(), "  BytesToSend:4"), 3);
    EXPECT_NE(std::find(log.begin(), log.end(), "  TVornDeviceWinUSB.EnviaString"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "   TVornDeviceWinUSB.Conectar(USB:" + path + ", 3000)"), log.end());
}

TEST(USBTransport, ToledoScaleBehindAUSBPort) {
    SeparatorGuard separadores;
    SeparatorGuard::Use('.');
    PtyScale balanca;
    balanca.SetReply(STX + "01.250" + ETX);
    TempDir dir;
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(TVornBALModelo::balToledo);
    bal.SetPorta("USB:" + balanca.Path());
    bal.Device().SetArqLOG(dir.File("dev.log"));
    // The whole path at once: the weight is asked for through the USB channel, and the field
    // between STX and ETX, "01.250", is converted to 1.25. One request must be enough.
    EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25);
    EXPECT_EQ(bal.UltimaResposta(), STX + "01.250" + ETX);
    EXPECT_EQ(balanca.Requests(), 1);
    bal.Desativar();
    const auto log = DeviceLogTexts(dir.File("dev.log"));
    // The read gets what remains of the time-out after the request and the pause.
    const auto leitura = std::find_if(log.begin(), log.end(),
                                      [](const std::string& l) { return l.starts_with("- ReceivePacket: TimeOut: "); });
    // Asserted because the iterator is used on the next line.
    ASSERT_NE(leitura, log.end());
    const int tempo = std::stoi(leitura->substr(std::string("- ReceivePacket: TimeOut: ").size()));
    EXPECT_GT(tempo, 0);
    EXPECT_LE(tempo, 1000);
    EXPECT_NE(std::find(log.begin(), log.end(), "  [STX]01.250[ETX]"), log.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// Serial adapters reached by their USB names

namespace {

// A node under /dev in an adapter's name, leading to a test's pseudo-terminal
// (creating it needs root); removed with the object.
class NoDeAdaptador {
public:
    // Tries up to 50 names, starting at 4000 plus the last three digits of the process id: process
    // 51234 begins at ttyUSB4234. A taken name moves on to the next, so two objects in one test
    // get different nodes. If none can be made, both strings stay empty and the tests stop on
    // that.
    explicit NoDeAdaptador(const std::string& alvo) {
        for (int n = 4000 + static_cast<int>(::getpid() % 1000), tentativas = 0; tentativas < 50; ++n, ++tentativas) {
            const std::string nome = "ttyUSB" + std::to_string(n);
            std::error_code ec;
            fs::create_symlink(alvo, "/dev/" + nome, ec);
            if (ec) continue;
            Nome = nome;
            Caminho = "/dev/" + nome;
            return;
        }
    }
    ~NoDeAdaptador() {
        // The overload with an error code is used so that a failing removal cannot throw out of
        // the destructor. It removes the link, not the terminal behind it.
        std::error_code ec;
        if (!Caminho.empty()) fs::remove(Caminho, ec);
    }
    // A copy would remove the node while the other object still names it.
    NoDeAdaptador(const NoDeAdaptador&) = delete;
    NoDeAdaptador& operator=(const NoDeAdaptador&) = delete;

    std::string Nome;     // "ttyUSB4123"; empty when it could not be made
    std::string Caminho;  // "/dev/ttyUSB4123"
};

// Plugs an adapter into the tree. Its tty must have the name of a node that exists under /dev,
// because that is the path the connection opens.
void Adaptador(SysfsTree& t, const std::string& porta, const std::string& tty) {
    t.TtyUSB(t.Interface(t.Dispositivo(porta, "0403", "6001", "FT232R USB UART"), "ff"), tty);
}

}  // namespace

// A fresh adapter's tty has the kernel's modes: cooked input, echo, ETX as
// an interrupt. Reached by its USB name it must be set up as the serial
// port it is, with the device's line settings.
TEST(USBSerialAdapter, AUSBNameSetsTheTtyUpAsItsSerialPort) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a node under /dev";
    SeparatorGuard separadores;
    SeparatorGuard::Use('.');
    SysfsTree t;
    PtyScale balanca(PtyModes::KernelDefaults);
    balanca.SetReply(STX + "01.250" + ETX);
    NoDeAdaptador no(balanca.Path());
    ASSERT_FALSE(no.Nome.empty());
    Adaptador(t, "1-2", no.Nome);

    // The adapter is reached once by its product name and once by the path of its node; both must
    // end in the same line settings.
    for (const std::string& porta : std::vector<std::string>{"USB:FT232R USB UART", "USB:" + no.Caminho}) {
        TVornBAL bal(std::make_unique<TVornManualTimer>());
        bal.SetModelo(TVornBALModelo::balToledo);
        bal.SetPorta(porta);
        ASSERT_TRUE(bal.Device().IsUSBPort()) << porta;  // the name stays as the user gave it
        // Given to the device and checked on the terminal below, so the setting must travel with a
        // port that was named as USB.
        bal.Device().SetBaud(4800);
        EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25) << porta;
        // Read before Desativar, while the port is still in use.
        const termios modos = balanca.Modes();
        // With ICANON on, input is held until a line ends, and this reply has no line end. ICRNL
        // would turn a CR into LF, and IXON would swallow the flow control bytes.
        EXPECT_EQ(modos.c_lflag & (ICANON | ECHO | ISIG), 0U) << porta;
        EXPECT_EQ(modos.c_iflag & (ICRNL | IXON), 0U) << porta;
        EXPECT_EQ(::cfgetospeed(&modos), static_cast<speed_t>(B4800)) << porta;
        bal.Desativar();
    }
    EXPECT_EQ(balanca.Requests(), 2);
}

// A device plugged after the program started, and an adapter that comes back
// under another number, are found on the next connection.
TEST(USBSerialAdapter, EachConnectionLooksAtWhatIsPluggedNow) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a node under /dev";
    SysfsTree t;
    PtyScale balanca;
    balanca.SetReply("ok");
    // Two nodes lead to the same terminal, the second standing for the number the adapter gets
    // when it comes back.
    NoDeAdaptador antes(balanca.Path()), depois(balanca.Path());
    ASSERT_FALSE(antes.Nome.empty());
    ASSERT_FALSE(depois.Nome.empty());

    TVornDevice device;
    device.SetPorta("USB:FT232R USB UART (" + antes.Caminho + ")");
    EXPECT_EQ(Mensagem([&] { device.Ativar(); }),
              "Erro, dispositivo [USB:FT232R USB UART (" + antes.Caminho + ")] não encontrado");
    EXPECT_FALSE(device.Ativo());

    Adaptador(t, "1-3", depois.Nome);  // plugged now, and under another number
    // The port was not set again. It still names the first node, and the search finds the adapter
    // under the second because the number in parentheses does not count.
    device.Ativar();
    ASSERT_TRUE(device.Ativo());
    device.EnviaString("\x05");
    // Two bytes are asked for and no terminator is given, so the count ends the read.
    EXPECT_EQ(device.LeString(2000, 2, {}), "ok");
    EXPECT_EQ(balanca.Requests(), 1);
    device.Desativar();
}
