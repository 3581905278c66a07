/*
 * Drives the generic model of the component, with a scripted scale in place of a serial line. The
 * fixture hooks the scale into the device; LePeso then sends its request, which lands in
 * scale.sent, takes the next entry of scale.answers and decodes it through the window set by
 * SetPosIni and SetPosFim. The raw reply stays readable in UltimaResposta, and a status or failure
 * comes back as a negative weight. Log tests read the driver's file back from a temporary
 * directory. The last two tests build their own component without a scale.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using vornbal::test::ReadLines;
using vornbal::test::ScriptedScale;
using vornbal::test::SeparatorGuard;
using vornbal::test::TempDir;

namespace {

// Members are destroyed in reverse order, so bal goes first, then scale, then separators.
struct GenericFixture : ::testing::Test {
    SeparatorGuard separators;
    ScriptedScale scale;  // outlives the component, whose hooks call it
    TVornBAL bal{std::make_unique<TVornManualTimer>()};
    void SetUp() override {
        SeparatorGuard::Use('.');
        scale.Attach(bal.Device());
        bal.SetPorta("DLL");
    }
};

// Lines of a driver log without time stamps: " - hh:nn:ss:zzz TX -> x" -> "TX -> x".
std::vector<std::string> DriverLogTexts(const std::string& path) {
    // The prefix is 3 bytes of " - ", 12 of time and a blank, 16 in all. Result lines start with
    // blanks instead and stay whole.
    std::vector<std::string> texts;
    for (const auto& line : ReadLines(path)) {
        if (line.starts_with(" - ") && line.size() > 16)
            texts.push_back(line.substr(16));
        else
            texts.push_back(line);
    }
    return texts;
}

}  // namespace

TEST_F(GenericFixture, WindowDecodesTheReply) {
    // PosFim works as a length: from byte 2, six bytes of STX "001250" CR give 1250 grams, 1.25.
    // As an end position it would give "00125", 0.125.
    bal.SetPosIni(2);
    bal.SetPosFim(6);
    // The STX literals are split before digits because a hex escape would swallow them as further
    // hex digits.
    struct Case {
        std::string reply;
        double weight;
    } cases[] = {
        {"\x02" "01.250\r", 1.25}, {"\x02" "001250\r", 1.25}, {"\x02I     \r", -1}, {"\x02S-----\r", -10},
        {"\x02" "12,5  \r", 12.5}, {"\x02 N    \r", -2},     {"\x02X1    \r", 0},  {"\x02", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso(c.reply), c.weight) << c.reply;
    bal.SetPosIni(40);
    EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso("\x02" "01.250\r"), 0);  // window beyond the reply
    bal.SetPosIni(-3);
    bal.SetPosFim(3);
    EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso("125xyz"), 0.125);  // start below 1 counts as 1
}

TEST_F(GenericFixture, NoWindowGivesZeroAfterOneRequestAndOneRead) {
    scale.answers = {"\x02" "01.250\r"};
    EXPECT_DOUBLE_EQ(bal.LePeso(2000), 0);
    EXPECT_EQ(scale.sent, std::vector<std::string>{"\x05"});
    EXPECT_EQ(bal.UltimaResposta(), "\x02" "01.250\r");
}

TEST_F(GenericFixture, ZeroTimeOutSendsNothingAndKeepsTheLastWeight) {
    bal.SetPosIni(2);
    bal.SetPosFim(6);
    scale.answers = {"\x02" "01.250\r"};
    bal.Ativar();
    ASSERT_DOUBLE_EQ(bal.LePeso(2000), 1.25);
    scale.sent.clear();
    // With no time to wait the call returns -1 before any request, and that -1 is not stored as
    // the last weight.
    EXPECT_DOUBLE_EQ(bal.LePeso(0), -1);
    EXPECT_TRUE(scale.sent.empty());
    EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), 1.25);
}

TEST_F(GenericFixture, UnstableReplyIsRequestedAgainUntilStable) {
    bal.SetPosIni(2);
    bal.SetPosFim(6);
    scale.answers = {"\x02I     \r", "\x02I     \r", "\x02" "00.500\r"};
    const long long start = AgoraMs();
    EXPECT_DOUBLE_EQ(bal.LePeso(5000), 0.5);
    EXPECT_EQ(scale.sent.size(), 3u);
    // Three requests at 200 ms each make 600 ms.
    EXPECT_GE(AgoraMs() - start, 600);  // a 200 ms pause after each request
}

TEST_F(GenericFixture, UnstableUntilTheDeadlineReturnsMinusOne) {
    bal.SetPosIni(2);
    bal.SetPosFim(6);
    // Ten answers are queued so that a second request, if made, would be answered and show up in
    // scale.sent.
    scale.answers.assign(10, "\x02I     \r");
    EXPECT_DOUBLE_EQ(bal.LePeso(150), -1);
    EXPECT_EQ(scale.sent.size(), 1u);  // one pass: 200 ms pause, then the reply is there
}

TEST_F(GenericFixture, ReceiveFailureGivesMinusNineAndTheResultLine) {
    TempDir dir;
    bal.SetArqLOG(dir.File("bal.log"));
    // Clearing before the request reads with 100 ms and succeeds; the reply read fails.
    bal.Device().SetHookLeString([](int, int timeout, std::string&) {
        if (timeout != 100) throw Exception("canal caiu");
    });
    EXPECT_DOUBLE_EQ(bal.LePeso(1000), -9);
    EXPECT_EQ(bal.UltimaResposta(), "");
    const auto log = DriverLogTexts(dir.File("bal.log"));
    ASSERT_GE(log.size(), 2u);
    // No RX line stands between the request and the result, as the read threw before returning
    // bytes.
    EXPECT_EQ(log[log.size() - 2], "TX -> [ENQ]");
    EXPECT_EQ(log.back(), "              UltimoPesoLido: -9 - Resposta: ");
}

TEST_F(GenericFixture, DriverLogOfOneReading) {
    TempDir dir;
    bal.SetArqLOG(dir.File("bal.log"));
    bal.SetPosIni(2);
    bal.SetPosFim(6);
    scale.answers = {"\x02" "01.250\r"};
    bal.Ativar();
    bal.Ativar();  // one banner only
    EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25);
    const auto lines = ReadLines(dir.File("bal.log"));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(80, '-'));
    EXPECT_TRUE(lines[2].starts_with("ATIVAR - ")) << lines[2];
    // "ATIVAR - dd/mm/yy hh:nn:ss:zzz - Modelo: ..."
    EXPECT_EQ(lines[2].substr(11, 1), "/");
    EXPECT_EQ(lines[2].substr(14, 1), "/");
    // "ATIVAR - " takes 9 bytes, the date 8, a blank 1 and the time 12, so the fixed text starts
    // at offset 30.
    EXPECT_EQ(lines[2].substr(30),
              " - Modelo: Generica - Porta: DLL         Device: BAUD=9600 DATA=8 PARITY=N STOP=1 HANDSHAKE= "
              "MAXBANDWIDTH=0 SENDBYTESCOUNT=0 SENDBYTESINTERVAL=0");
    EXPECT_EQ(lines[3], std::string(80, '-'));
    EXPECT_EQ(lines[4], "");
    EXPECT_TRUE(lines[5].starts_with(" - ")) << lines[5];
    EXPECT_EQ(lines[5].substr(15), " TX -> [ENQ]");
    EXPECT_EQ(lines[6].substr(15), " RX <- [STX]01.250[CR]");
    EXPECT_EQ(lines[7], "              UltimoPesoLido: 1.25 - Resposta: [STX]01.250[CR]");
}

TEST(DriverBase, EmptyPortActivatesWithoutOpening) {
    TempDir dir;
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetPorta("");
    bal.SetArqLOG(dir.File("bal.log"));
    bal.Ativar();
    EXPECT_TRUE(bal.Ativo());
    EXPECT_FALSE(bal.Device().Ativo());
    // The five banner lines are written although no device was opened.
    EXPECT_EQ(ReadLines(dir.File("bal.log")).size(), 5u);
}

TEST(DriverBase, GenericHasNoPrice) {
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetPorta("NULL");
    try {
        bal.EnviarPrecoKg(Currency(99900), 1000);
        // Reached when no exception came, which fails the test.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Modelo Generica não possui essa funcionalidade");
    }
    EXPECT_FALSE(bal.Ativo());
}
