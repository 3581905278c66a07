/*
 * Checks how TVornDevice validates, stores and logs its serial line settings, and how it turns
 * them into a parameter string and back. Each test builds its own device and none asks for the
 * port to be opened. Results are read back through the getters, the parameter strings or, where
 * the order of effects matters, a device log in a temporary directory. That log must be set before
 * the calls whose lines are expected.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "device/VornDevice.h"

using namespace vornbal;
using vornbal::test::DeviceLogTexts;
using vornbal::test::TempDir;

namespace {

// Compared in full, line break included; the log test also expects this text inside a single
// entry.
const char* const kBaudMessage =
    "Valor deve estar na faixa de 50 a 4000000.\nNormalmente os equipamentos Seriais utilizam: 9600";
const char* const kDataMessage = "Valor deve estar na faixa de 5 a 8.\nNormalmente os equipamentos Seriais utilizam: 7 ou 8";

// Turns a thrown message into a value that EXPECT_EQ can compare. If nothing is thrown, the fixed
// text returned matches neither message, so the check fails.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace

TEST(SerialSettings, BaudAndDataLimits) {
    TVornDevice device;
    device.SetBaud(50);
    EXPECT_EQ(device.Baud(), 50);
    device.SetBaud(4000000);
    EXPECT_EQ(device.Baud(), 4000000);
    // One below, one above and a negative: each must throw and leave the 4000000 stored before.
    for (int bad : {49, 4000001, -1}) {
        EXPECT_EQ(MessageOf([&] { device.SetBaud(bad); }), kBaudMessage) << bad;
        EXPECT_EQ(device.Baud(), 4000000);
    }
    device.SetData(5);
    device.SetData(8);
    for (int bad : {4, 9}) {
        EXPECT_EQ(MessageOf([&] { device.SetData(bad); }), kDataMessage) << bad;
        EXPECT_EQ(device.Data(), 8);
    }
}

TEST(SerialSettings, SetterLinesThenErrorLine) {
    TempDir dir;
    TVornDevice device;
    device.SetArqLOG(dir.File("dev.log"));
    device.SetBaud(9600);  // current value: nothing
    device.SetBaud(19200);
    // A rejected call still logs its own line first, then the exception, so it accounts for two
    // expected entries.
    EXPECT_THROW(device.SetBaud(10), Exception);
    device.SetParity(TVornSerialParity::pOdd);
    device.SetStop(TVornSerialStop::s1eMeio);
    // Logged as a number, not a name, and Stop() then reads s1 rather than the s1eMeio set just
    // before.
    device.SetStop(static_cast<TVornSerialStop>(3));
    // Turning the flag on also sets the handshake, which logs a second line. The two calls with
    // false log only their own line, because the flag they clear is not the active handshake.
    device.SetHardFlow(true);
    device.SetSoftFlow(false);
    device.SetHandShake(TVornHandShake::hsDTR_DSR);
    device.SetHardFlow(false);
    const std::vector<std::string> expected = {
        "SetBaud(19200)",
        "SetBaud(10)",
        std::string("Exception: ") + kBaudMessage,
        "SetParity(pOdd)",
        "SetStop(s1eMeio)",
        "SetStop(3)",
        "SetHardFlow(True)",
        "SetHandShake(hsRTS_CTS)",
        "SetSoftFlow(False)",
        "SetHandShake(hsDTR_DSR)",
        "SetHardFlow(False)",
    };
    auto log = DeviceLogTexts(dir.File("dev.log"));
    EXPECT_EQ(log, expected);
    EXPECT_EQ(device.Stop(), TVornSerialStop::s1);
    EXPECT_EQ(device.HandShake(), TVornHandShake::hsDTR_DSR);
    EXPECT_FALSE(device.HardFlow());
}

TEST(SerialSettings, FlowFlagsFollowTheHandshake) {
    TVornDevice device;
    device.SetHardFlow(true);
    EXPECT_EQ(device.HandShake(), TVornHandShake::hsRTS_CTS);
    EXPECT_FALSE(device.SoftFlow());
    device.SetSoftFlow(true);
    EXPECT_EQ(device.HandShake(), TVornHandShake::hsXON_XOFF);
    EXPECT_FALSE(device.HardFlow());
    // Clearing the active flag gives hsNenhum; the earlier RTS/CTS does not come back.
    device.SetSoftFlow(false);
    EXPECT_EQ(device.HandShake(), TVornHandShake::hsNenhum);
}

TEST(ParamsString, BothForms) {
    TVornDevice device;
    EXPECT_EQ(device.ParamsString(), "");
    // False gives the long form, defaults and sending limits included; true gives the short form,
    // which leaves out line settings still at their defaults.
    EXPECT_EQ(device.DeviceToString(false),
              "BAUD=9600 DATA=8 PARITY=N STOP=1 HANDSHAKE= MAXBANDWIDTH=0 SENDBYTESCOUNT=0 SENDBYTESINTERVAL=0");
    device.SetBaud(4800);
    device.SetData(7);
    device.SetParity(TVornSerialParity::pEven);
    device.SetStop(TVornSerialStop::s2);
    device.SetHandShake(TVornHandShake::hsRTS_CTS);
    EXPECT_EQ(device.ParamsString(), "BAUD=4800 DATA=7 PARITY=E STOP=2 HANDSHAKE=RTS/CTS HARDFLOW");
    device.SetStop(TVornSerialStop::s1eMeio);
    device.SetSoftFlow(true);
    EXPECT_EQ(device.DeviceToString(true), "BAUD=4800 DATA=7 PARITY=E STOP=1,5 HANDSHAKE=XON/XOFF SOFTFLOW");
}

TEST(ParamsString, DeviceToStringIsLoggedTwice) {
    TempDir dir;
    TVornDevice device;
    device.SetArqLOG(dir.File("dev.log"));
    device.DeviceToString(true);
    const std::vector<std::string> expected = {"  DeviceToString: ", "  DeviceToString: "};
    EXPECT_EQ(DeviceLogTexts(dir.File("dev.log")), expected);
}

TEST(SetParamsString, Parsing) {
    struct Case {
        std::string input;
        std::string shortForm;
    } cases[] = {
        {"stop=1,5 parity=odd baud=19200", "BAUD=19200 PARITY=O STOP=1,5"},
        {"BAUD = 4800 DATA 7 PARITY=E STOP=2 HANDSHAKE=RTS/CTS", "BAUD=4800 DATA=7 PARITY=E STOP=2 HANDSHAKE=RTS/CTS HARDFLOW"},
        {"HARDFLOW=0", "HANDSHAKE=RTS/CTS HARDFLOW"},  // only the key's presence counts
        {"HANDSHAKE=DTR/DSR", "HANDSHAKE=DTR/DSR"},
        {"BAUD=abc DATA=", ""},
        {"BAUD=9600 DATA=8 PARITY=N STOP=1 HANDSHAKE= MAXBANDWIDTH=0 SENDBYTESCOUNT=0 SENDBYTESINTERVAL=0", ""},
        {"PARITY=X", ""},
        {"SOFTFLOW", "HANDSHAKE=XON/XOFF SOFTFLOW"},
    };
    // A new device per case keeps settings from leaking between rows. Keys match in either case
    // and any order, and the equals sign may be spaced or missing; unusable values such as
    // BAUD=abc leave the default.
    for (const auto& c : cases) {
        TVornDevice device;
        device.SetParamsString(c.input);
        EXPECT_EQ(device.ParamsString(), c.shortForm) << c.input;
    }
}

TEST(SetParamsString, EmptyRestoresLineDefaultsAndKeepsSending) {
    TVornDevice device;
    device.SetPorta("COM1");
    device.SetParamsString("BAUD=1200 MAXBANDWIDTH=300 SENDBYTESCOUNT=8 SENDBYTESINTERVAL=20");
    EXPECT_EQ(device.Baud(), 1200);
    EXPECT_EQ(device.MaxBandwidth(), 300);
    device.SetParamsString("");
    EXPECT_EQ(device.Baud(), 9600);
    EXPECT_EQ(device.MaxBandwidth(), 300);
    EXPECT_EQ(device.SendBytesCount(), 8);
    EXPECT_EQ(device.SendBytesInterval(), 20);
}

TEST(SetParamsString, RejectedBaudStopsAfterDefaults) {
    TVornDevice device;
    device.SetParamsString("DATA=7 PARITY=E");
    // Defaults are restored before BAUD=10 throws, so the earlier DATA=7 and PARITY=E are lost: a
    // failed call does not roll back.
    EXPECT_EQ(MessageOf([&] { device.SetParamsString("BAUD=10 DATA=7"); }), kBaudMessage);
    EXPECT_EQ(device.Baud(), 9600);
    EXPECT_EQ(device.Data(), 8);  // the keys after BAUD were never applied
    EXPECT_EQ(device.Parity(), TVornSerialParity::pNone);
}

TEST(SerialSettings, ClosedPortStoresWithoutConfiguring) {
    TempDir dir;
    TVornDevice device;
    device.SetArqLOG(dir.File("dev.log"));
    device.SetBaud(2400);
    device.SetHandShake(TVornHandShake::hsRTS_CTS);
    for (const auto& line : DeviceLogTexts(dir.File("dev.log"))) EXPECT_EQ(line.find("ConfigurarSerial"), std::string::npos);
    EXPECT_EQ(device.Baud(), 2400);
}
