/*
 * Drives TVornDevice through its public calls and checks the port type it deduces, the settings it
 * keeps, the log it writes and the text it sends. SetPorta stores the name and settles the type,
 * Ativar opens the matching transport, and the port is locked while the device is active. Where
 * activation has to succeed, the port is the null one or the hook one ("DLL"), so no hardware is
 * needed. Refusals are checked by their exact message or its beginning, and then by the state the
 * device is left in. Each test builds its own devices, and log files live in a TempDir.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "device/VornDevice.h"
#include "device/tcp/VornDeviceTCP.h"

using namespace vornbal;
using vornbal::test::DeviceLogTexts;
using vornbal::test::ReadLines;
using vornbal::test::ScriptedScale;
using vornbal::test::TempDir;

using DT = TVornDeviceType;

// The near misses matter most here. "TCP" without its colon is no port at all, while "COM" without
// a number is still serial. "/dev/usb/lp0" is USB although "/dev/lp0" is parallel, and
// "/dev/log.TXT" is a file in spite of its /dev/ prefix.
TEST(DeduzirTipoPorta, EachNameFindsItsType) {
    struct Case {
        std::string port;
        DT type;
    } cases[] = {
        {"*", DT::dtRawPrinter},         {"NULL", DT::dtNenhum},          {"null2", DT::dtNenhum},
        {"TCP:10.0.0.5:4001", DT::dtTCP}, {"tcp:balanca", DT::dtTCP},     {"TCP", DT::dtNenhum},
        {"RAW:Zebra", DT::dtRawPrinter}, {"BTH:00:11:22", DT::dtBlueTooth}, {"saida.txt", DT::dtFile},
        {"FILE:saida.prn", DT::dtFile},  {"C:\\temp\\saida.prn", DT::dtFile}, {"LPT1", DT::dtParallel},
        {"lpt1", DT::dtParallel},        {"COM3", DT::dtSerial},          {"COM", DT::dtSerial},
        {"\\\\.\\COM12", DT::dtSerial},  {"DLL", DT::dtHook},             {"dll:x", DT::dtHook},
        {"USB", DT::dtUSB},              {"usb:Printer", DT::dtUSB},      {"\\\\?\\usb#vid_0b1b", DT::dtUSB},
        {"\\\\?\\USB#VID", DT::dtUSB},   {"XYZ", DT::dtNenhum},           {"", DT::dtNenhum},
        // native names, each at the place of its counterpart
        {"/dev/ttyUSB0", DT::dtSerial},  {"/dev/pts/3", DT::dtSerial},    {"/dev/serial/by-id/usb-x", DT::dtSerial},
        {"/dev/lp0", DT::dtParallel},    {"/dev/parport0", DT::dtParallel}, {"/dev/usb/lp0", DT::dtUSB},
        {"/tmp/saida.prn", DT::dtFile},  {"/dev/log.TXT", DT::dtFile},    {"relative/out", DT::dtFile},
    };
    // SetPorta is never called on this device, so each answer comes from the argument and not from
    // a stored port.
    TVornDevice device;
    for (const auto& c : cases) EXPECT_EQ(device.DeduzirTipoPorta(c.port), c.type) << c.port;
}

TEST(SetPorta, StoresTrimmedAndUpperCasesComAndLpt) {
    TVornDevice device;
    device.SetPorta("  com3  ");
    EXPECT_EQ(device.Porta(), "COM3");
    EXPECT_EQ(device.DeviceType(), DT::dtSerial);
    device.SetPorta("lpt1");
    EXPECT_EQ(device.Porta(), "LPT1");
    EXPECT_EQ(device.DeviceType(), DT::dtParallel);
    // Only COM and LPT names are upper-cased; a TCP name keeps its case, both in the prefix and in
    // the host.
    device.SetPorta("tcp:Balanca:4001");
    EXPECT_EQ(device.Porta(), "tcp:Balanca:4001");
    EXPECT_EQ(device.DeviceType(), DT::dtTCP);
}

TEST(SetPorta, RefusedWhileActiveAndLogged) {
    TempDir dir;
    TVornDevice device;
    device.SetArqLOG(dir.File("dev.log"));
    // The null port can be activated without hardware, which is the quickest way to a device that
    // refuses a new port.
    device.SetPorta("NULL");
    device.Ativar();
    try {
        device.SetPorta("COM2");
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Não é possível mudar a Porta com o Dispositivo Ativo");
    }
    EXPECT_EQ(device.Porta(), "NULL");
    EXPECT_EQ(device.DeviceType(), DT::dtNenhum);
    const auto log = DeviceLogTexts(dir.File("dev.log"));
    // Guards the index below: with fewer than two lines, size() - 2 would wrap round, being
    // unsigned. The refused call leaves two lines, the attempt first and then the exception.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "SetPorta(COM2)");
    EXPECT_EQ(log.back(), "Exception: Não é possível mudar a Porta com o Dispositivo Ativo");
}

TEST(DeviceLog, LinesOfOneSessionByteForByte) {
    TempDir dir;
    const auto file = dir.File("dev.log");
    {
        // The inner block ends the device's life before the log is read; its destruction writes
        // the closing "Destroy" line.
        TVornDevice device;
        device.SetArqLOG(file);
        device.SetPorta("null");
        device.SetPorta("null");  // same name: no line, no deduction
        // Zero is raised to one second, so the SetTimeOut(1) that follows changes nothing and adds
        // no line to the log. That second is the 1000 seen later in Conectar, LeString and LeByte.
        device.SetTimeOut(0);
        device.SetTimeOut(1);
        device.Ativar();
        device.Limpar();
        device.EnviaString(std::string(1, '\x05'));
        // A timeout of 0 in LeString and LeByte means the device's own, hence the 1000 logged for
        // both; EmLinha logs the 0 as given. The null transport answers reads with nothing and
        // still counts as on line.
        EXPECT_EQ(device.LeString(0, 0, "\r"), "");
        EXPECT_EQ(device.LeByte(0), 0);
        EXPECT_EQ(device.BytesParaLer(), 0);
        EXPECT_TRUE(device.EmLinha(0));
        device.EnviaByte(65);
        device.Desativar();
        device.Desativar();  // inactive: nothing
    }
    const std::vector<std::string> expected = {
        "SetPorta(null)",
        "DeduzirTipoPorta(null)",
        "  dtNenhum",
        "SetTimeOut(0)",
        "Ativar - Porta Nenhum: null",
        "   TVornDeviceClass.Conectar(null, 1000)",
        "Limpar",
        "EnviaString([ENQ])",
        "LeString(1000, 0, [CR])",
        "  ",
        "LeByte(1000)",
        "  0",
        "BytesParaLer: 0",
        "EmLinha(0)",
        "  True",
        "EnviaByte(65)",
        "Desativar",
        "   TVornDeviceClass.Desconectar(True)",
        "Destroy",
    };
    EXPECT_EQ(DeviceLogTexts(file), expected);
    // Every line carries the "-- dd/mm hh:nn:ss:zzz " stamp.
    for (const auto& line : ReadLines(file)) {
        // The stamp takes 22 characters: "-- " is 3, dd/mm 5, a blank, hh:nn:ss:zzz 12, and a last
        // blank at index 21. The ASSERT keeps the indexing below within the line.
        ASSERT_GE(line.size(), 22u);
        EXPECT_EQ(line.substr(0, 3), "-- ");
        EXPECT_EQ(line[5], '/');
        EXPECT_EQ(line[8], ' ');
        EXPECT_EQ(line[11], ':');
        EXPECT_EQ(line[17], ':');
        EXPECT_EQ(line[21], ' ');
    }
}

TEST(Ativar, PortNotDefined) {
    // Both names deduce to dtNenhum, as "NULL" does, yet "NULL" activates and these are refused:
    // the type alone does not decide it.
    for (const std::string port : {"", "XYZ"}) {
        TVornDevice device;
        device.SetPorta(port);
        try {
            device.Ativar();
            FAIL() << "expected an exception for [" << port << "]";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Porta não definida");
        }
        EXPECT_FALSE(device.Ativo());
    }
}

TEST(Ativar, UsbAndBluetoothPortsWithoutTheirDeviceRefuseClearly) {
    // Never the system's bus in a test: here a bus that is not there.
    ::setenv("VORNBAL_DBUS_ADDRESS", "unix:path=/nonexistent/vornbal-test-bus", 1);
    const std::pair<const char*, const char*> casos[] = {
        {"USB:Printer", "Erro, dispositivo [USB:Printer] não encontrado"},
        {"BTH:00:11:22", "Sem Permissão para acesso a Dispositivos BlueTooth: o barramento D-Bus "
                         "unix:path=/nonexistent/vornbal-test-bus não está disponível"},
    };
    for (const auto& [port, mensagem] : casos) {
        TVornDevice device;
        device.SetPorta(port);
        try {
            device.Ativar();
            // ADD_FAILURE lets the loop go on, where FAIL would return at once, skipping the next
            // port and leaving the environment variable set for later tests in this process.
            ADD_FAILURE() << "expected an exception for " << port;
        } catch (const Exception& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(mensagem)) << e.what();  // then the system's words
        }
        EXPECT_FALSE(device.Ativo());
    }
    ::unsetenv("VORNBAL_DBUS_ADDRESS");
}

TEST(TimeOut, SecondsAndMilliseconds) {
    TVornDevice device;
    // One second is the floor: zero and negative values end up at 1000 ms as well.
    for (int seconds : {0, 1, -5}) {
        device.SetTimeOut(seconds);
        EXPECT_EQ(device.TimeOutMilissegundos(), 1000) << seconds;
    }
    // Reading back in seconds drops the fraction, so 2999 ms gives 2; 500 ms would give 0 and is
    // raised to 1.
    device.SetTimeOutMilissegundos(2999);
    EXPECT_EQ(device.TimeOut(), 2);
    device.SetTimeOutMilissegundos(500);
    EXPECT_EQ(device.TimeOut(), 1);
    // In milliseconds this is 2,000,000,000,000, more than a 32-bit int holds. Only the sign is
    // checked, not the value it is limited to.
    device.SetTimeOut(2000000000);  // no overflow
    EXPECT_GT(device.TimeOutMilissegundos(), 0);
}

TEST(SetDeviceType, CheckedAgainstThePort) {
    TVornDevice device;
    device.SetPorta("COM1");
    try {
        device.SetDeviceType(DT::dtTCP);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Tipo de dispositivo informado não condiz com o valor da Porta");
    }
    EXPECT_EQ(device.DeviceType(), DT::dtSerial);
    // A COM name rules out dtTCP but not these types. An exception from any of the three calls
    // would fail the test, which is how dtParallel is checked.
    device.SetDeviceType(DT::dtFile);
    EXPECT_EQ(device.DeviceType(), DT::dtFile);
    device.SetDeviceType(DT::dtParallel);
    device.SetDeviceType(DT::dtNenhum);
    EXPECT_EQ(device.DeviceType(), DT::dtNenhum);
}

TEST(MaxBandwidth, LostWithTheNullTransport) {
    TVornDevice device;
    device.SetPorta("NULL");
    // The null transport keeps no bandwidth, so the value reads back as 0 and has to be set again
    // once a real port is chosen.
    device.SetMaxBandwidth(1000);
    EXPECT_EQ(device.MaxBandwidth(), 0);
    device.SetPorta("COM1");
    device.SetMaxBandwidth(1000);
    EXPECT_EQ(device.MaxBandwidth(), 1000);
}

TEST(ImprimePos, PositionsByLineFeedsReturnsAndBlanks) {
    TVornDevice device;
    ScriptedScale printer;
    printer.Attach(device);
    device.SetPorta("DLL");
    device.Ativar();
    // From 0,0, row 2 takes two line feeds and column 5 five blanks; "AB" then leaves the column
    // at 5 + 2 = 7.
    device.ImprimePos(2, 5, "AB");
    EXPECT_EQ(device.PosImp().X, 2);
    EXPECT_EQ(device.PosImp().Y, 7);
    // Same row, but column 3 lies left of 7: a return goes first, then three blanks, and "C" ends
    // at 4.
    device.ImprimePos(2, 3, "C");
    EXPECT_EQ(device.PosImp().Y, 4);
    // Row 1 is above row 2 and paper does not go back, so a form feed goes out as a string of its
    // own and the row is counted again from the new page.
    device.ImprimePos(1, 0, "D");
    EXPECT_EQ(device.PosImp().X, 1);
    EXPECT_EQ(device.PosImp().Y, 1);
    // Empty text and a negative row send nothing, so the expected list ends with "D".
    device.ImprimePos(1, 1, "");
    device.ImprimePos(-1, 0, "E");
    const std::vector<std::string> expected = {"\n\n     AB", "\r   C", "\f", "\n\rD"};
    EXPECT_EQ(printer.sent, expected);
}

TEST(Assign, CopiesSettingsAndHooksButNotThePort) {
    TVornDevice source, target;
    source.SetPorta("COM4");
    source.SetBaud(4800);
    source.SetData(7);
    source.SetParity(TVornSerialParity::pEven);
    source.SetStop(TVornSerialStop::s2);
    source.SetHandShake(TVornHandShake::hsRTS_CTS);
    source.SetMaxBandwidth(1200);
    source.SetSendBytesCount(4);
    source.SetSendBytesInterval(10);
    source.SetProcessMessages(false);
    bool called = false;
    source.SetHookEnviaString([&](const std::string&) { called = true; });
    // Set before Assign, so that a copied port would show as COM4.
    target.SetPorta("COM1");
    target.Assign(source);
    EXPECT_EQ(target.Porta(), "COM1");
    EXPECT_EQ(target.ParamsString(), "BAUD=4800 DATA=7 PARITY=E STOP=2 HANDSHAKE=RTS/CTS HARDFLOW MAXBANDWIDTH=1200 "
                                     "SENDBYTESCOUNT=4 SENDBYTESINTERVAL=10");
    EXPECT_FALSE(target.ProcessMessages());
    // Stops the test before an empty hook could be called on the next line.
    ASSERT_TRUE(static_cast<bool>(target.HookEnviaString()));
    target.HookEnviaString()("x");
    EXPECT_TRUE(called);
}

TEST(NomeDocumento, DefaultsToTheClassName) {
    TVornDevice device;
    EXPECT_EQ(device.NomeDocumento(), "TVornDevice");
    device.SetNomeDocumento("  Etiqueta ");
    EXPECT_EQ(device.NomeDocumento(), "Etiqueta");
}

TEST(TCPAddress, HostAndPortFromTheName) {
    struct Case {
        std::string port, host, tcpPort;
    } cases[] = {
        {"TCP:192.168.0.50:4001", "192.168.0.50", "4001"},
        {"TCP:192.168.0.50", "192.168.0.50", "9100"},
        {"TCP:192.168.0.50:", "192.168.0.50", "9100"},
        {"tcp:balanca:4001", "balanca", "4001"},
        {"TCP:host:1234567", "host", "12345"},
        {"TCP:", "", "9100"},
    };
    for (const auto& c : cases) {
        std::string host, port;
        // The port falls back to 9100 when it is missing or empty after the colon, and is cut to
        // five characters, so "1234567" becomes "12345". An empty host is returned as it is, not
        // refused.
        TVornDeviceTCP::SepararEndereco(c.port, host, port);
        EXPECT_EQ(host, c.host) << c.port;
        EXPECT_EQ(port, c.tcpPort) << c.port;
    }
}
