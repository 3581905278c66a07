// The "DLL" port: the application's own channel behind four hooks.

#include <gtest/gtest.h>

#include <deque>

#include "TestSupport.h"
#include "device/VornDevice.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

// A device on the hook port whose read hook hands out queued pieces and
// records how it was called.
struct HookDevice : ::testing::Test {
    TVornDevice device;
    std::deque<std::string> pieces;
    std::vector<std::pair<int, int>> calls;  // (NumBytes, ATimeOut)

    void SetUp() override {
        device.SetPorta("DLL");
        device.SetHookLeString([this](int numBytes, int timeOut, std::string& retorno) {
            calls.emplace_back(numBytes, timeOut);
            EXPECT_TRUE(retorno.empty());
            if (!pieces.empty()) {
                retorno = pieces.front();
                pieces.pop_front();
            }
        });
        device.Ativar();
    }
};

}  // namespace

TEST_F(HookDevice, TerminatorCountsOnlyAtTheEndOfAPiece) {
    pieces = {"12.345\r"};
    EXPECT_EQ(device.LeString(1000, 0, "\r"), "12.345");
    pieces = {"12.345", "\r"};
    EXPECT_EQ(device.LeString(1000, 0, "\r"), "12.345");  // the first piece already ends a plain read
    EXPECT_EQ(pieces.size(), 1u);
    pieces = {"1\r2", "3\r"};
    EXPECT_EQ(device.LeString(1000, 5, "\r"), "1\r23");  // a count keeps asking; the last piece's CR ends it
}

TEST_F(HookDevice, CountMayBeExceededAndEveryCallGetsTheWholeTimeOut) {
    pieces = {"ABCD", "EFGH", "IJKL"};
    EXPECT_EQ(device.LeString(700, 6, ""), "ABCDEFGH");
    const std::vector<std::pair<int, int>> expected = {{6, 700}, {6, 700}};
    EXPECT_EQ(calls, expected);
}

TEST_F(HookDevice, NothingArrivingIsAskedUntilTheTimeOutThenEmpty) {
    const long long start = AgoraMs();
    EXPECT_EQ(device.LeString(150, 0, ""), "");
    EXPECT_GE(AgoraMs() - start, 149);
    EXPECT_GT(calls.size(), 1u);
    EXPECT_EQ(calls.front().first, 1);  // at least one byte is asked for
}

TEST_F(HookDevice, ZeroTimeOutStillAsksOnce) {
    pieces = {"X"};
    EXPECT_EQ(device.DeviceAtivo().LeString(0, 0, ""), "X");
    EXPECT_EQ(calls.size(), 1u);
}

TEST(Hook, ActivationHandsOverPortAndSettings) {
    TVornDevice device;
    std::string port, params, closed;
    device.SetHookAtivar([&](const std::string& p, const std::string& s) {
        port = p;
        params = s;
    });
    device.SetHookDesativar([&](const std::string& p) { closed = p; });
    device.SetPorta("dll");
    EXPECT_EQ(device.DeviceType(), TVornDeviceType::dtHook);
    device.Ativar();
    EXPECT_EQ(port, "dll");
    EXPECT_TRUE(params.starts_with("BAUD=9600 DATA=8 PARITY=N STOP=1")) << params;
    device.Desativar();
    EXPECT_EQ(closed, "dll");
}

TEST(Hook, FailingActivationLeavesTheDeviceInactive) {
    TVornDevice device;
    device.SetHookAtivar([](const std::string&, const std::string&) { throw Exception("canal indisponível"); });
    device.SetPorta("DLL");
    EXPECT_THROW(device.Ativar(), Exception);
    EXPECT_FALSE(device.Ativo());
}

TEST(Hook, UnassignedHooksAreSkipped) {
    TempDir dir;
    TVornDevice device;
    device.SetArqLOG(dir.File("dev.log"));
    device.SetPorta("DLL");
    device.Ativar();
    EXPECT_NO_THROW(device.EnviaString("abc"));
    EXPECT_EQ(device.LeString(100, 0, ""), "");
    EXPECT_NO_THROW(device.Limpar());
    const auto log = DeviceLogTexts(dir.File("dev.log"));
    EXPECT_NE(std::find(log.begin(), log.end(), "EnviaString(abc)"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "  TVornDeviceHook.EnviaString"), log.end());
}

TEST(Hook, ClearingAChattySourceIsBounded) {
    // A scale in continuous mode behind the hook never stops talking;
    // clearing its input must still return.
    TVornDevice device;
    device.SetHookLeString([](int, int, std::string& retorno) { retorno = "0.500\r"; });
    device.SetPorta("DLL");
    device.Ativar();
    const long long start = AgoraMs();
    device.Limpar();
    EXPECT_LT(AgoraMs() - start, 2000 + 5000);  // its 2 s drain, and whatever a loaded machine adds
}

TEST_F(HookDevice, AHookWithNothingIsAskedAgainAfterAPauseNotInATightLoop) {
    // 200 ms of a hook that never has bytes: with a millisecond between calls
    // that is at most a few hundred calls (a tight loop made hundreds of
    // thousands), and the read still ends at its time-out.
    const long long antes = AgoraMs();
    EXPECT_EQ(device.LeString(200, 4, ""), "");
    EXPECT_GE(AgoraMs() - antes, 200);
    EXPECT_GE(calls.size(), 2u);
    EXPECT_LE(calls.size(), 400u);
}
