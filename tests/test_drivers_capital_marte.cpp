// Capital, Marte and Weigh TRU-Test drivers.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {

// Request the TRU-Test driver must send, once for each reading attempt.
const std::string RW = "{RW}";

// Keeps the lines that contain trecho, in their order. Comparing the whole result checks the
// number of such lines as well as their text; no match gives an empty vector.
std::vector<std::string> LinhasCom(const std::vector<std::string>& linhas, const std::string& trecho) {
    std::vector<std::string> achadas;
    std::copy_if(linhas.begin(), linhas.end(), std::back_inserter(achadas),
                 [&](const std::string& l) { return l.find(trecho) != std::string::npos; });
    return achadas;
}

}  // namespace

// ---------------------------------------------------------------------------
// Capital

TEST(DriversCapitalMarte, CapitalReadsAfterTheLastE) {
    // The number lies between the last E and the CR behind it, less the final byte, which is a
    // check byte. "E 1.2509" CR therefore drops the 9 and reads 1.250. A whole number is already
    // in kilograms: "E 1250X" gives 1250, not 1.25 as in the models that send grams. Status
    // letters are not decoded here, so "IIIII" gives 0 and not -1.
    ConferirTabela(M::balCapital,
                   {
                       {"point", "E 1.250X" + CR, 1.25},
                       {"comma", "E 1,250X" + CR, 1.25},
                       {"the byte before the CR is not part of it", "E 1.2509" + CR, 1.25},
                       {"whole number: kilograms", "E 1250X" + CR, 1250},
                       {"the last E wins", "E 9.999X" + CR + "E 1.250X" + CR, 1.25},
                       {"bytes before the E", STX + "0E 1.250X" + CR, 1.25},
                       {"no E: from the first byte", " 1.250X" + CR, 1.25},
                       {"lower-case e is no mark", "e 1.250X" + CR, 0},
                       {"no CR: all after the E", "E 1.250", 1.25},
                       {"CR right after the E", "E" + CR + "1.250", 0},
                       {"only the check byte", "E X" + CR, 0},
                       {"not a number", "E abcdeX" + CR, 0},
                       {"letters are no status", "E IIIIIX" + CR, 0},
                       {"empty", "", 0},
                   },
                   ".,");
}

TEST(DriversCapitalMarte, CapitalAsksOnceWithEnq) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balCapital, balanca);
    // A single answer is enough, since this driver reads one reply per call.
    balanca.answers = {"E 1.250X" + CR};
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
    EXPECT_EQ(balanca.sent, std::vector<std::string>{ENQ});
}

// ---------------------------------------------------------------------------
// Marte

TEST(DriversCapitalMarte, MarteAsksTwiceAndReadsTheWindow) {
    TempDir dir;
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balMarte, balanca);
    bal->SetArqLOG(dir.File("bal.log"));

    // Without a window every reading is 0, though the scale is asked.
    balanca.answers = {"x", STX + "001250" + CR};
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 0);
    EXPECT_EQ(balanca.sent, (std::vector<std::string>{ENQ, "D05"}));

    // The input is cleared between the two parts: what came after ENQ is
    // dropped and the answer to "D05" is read.
    bal->SetPosIni(2);
    bal->SetPosFim(6);
    balanca.sent.clear();
    // Were the first answer left in the input, the window would pick up "009999" and the result
    // would be 9.999 instead of 1.25.
    balanca.answers = {STX + "009999" + CR, STX + "001250" + CR};
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
    EXPECT_EQ(balanca.sent, (std::vector<std::string>{ENQ, "D05"}));

    // Only the ENQ appears in the log.
    const auto linhas = DriverLogTexts(dir.File("bal.log"));
    // Two calls to LePeso give two lines. The leading blank belongs to the text here, since this
    // helper leaves it in place.
    EXPECT_EQ(LinhasCom(linhas, "TX ->"), std::vector<std::string>(2, " TX -> [ENQ]"));
    EXPECT_TRUE(LinhasCom(linhas, "D05").empty());
}

// ---------------------------------------------------------------------------
// Weigh TRU-Test

TEST(DriversCapitalMarte, TruTestDecodesWithItsOwnSeparator) {
    // Brackets and blanks are stripped, then point and comma both count as the decimal mark. Whole
    // numbers are kilograms, so "[125]" is 125 and not 0.125. The U that marks an unstable weight
    // is handled while reading; passed straight to the decoder it is not a number and gives 0.
    ConferirTabela(M::balWeighTRUTest,
                   {
                       {"point", "[12.5]", 12.5},
                       {"comma", "[12,5]", 12.5},
                       {"no brackets", "12.5", 12.5},
                       {"whole kilograms", "[125]", 125},
                       {"blanks", "[  12.5 ]", 12.5},
                       {"negative", "[-1.25]", -1.25},
                       {"two points", "[1.2.5]", 0},
                       {"U is left to the read step", "[U12.5]", 0},
                       {"only brackets", "[]", 0},
                       {"line end after it", "[12.5]" + CR, 0},
                       {"empty", "", 0},
                   },
                   ".,");
}

// Decoding a TRU-Test reply leaves the separator the other models use alone.
TEST(DriversCapitalMarte, TruTestLeavesTheDecimalSeparatorAlone) {
    SeparatorGuard guarda;
    for (char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        auto bal = Balanca(M::balWeighTRUTest);
        EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso("[12.5]"), 12.5);
        EXPECT_EQ(SeparadorDecimal(), separador);
        EXPECT_EQ(DecimalSeparator(), separador);
        // The same component now decodes with another model. A separator changed by the TRU-Test
        // decoding and not put back would show up in this reading or in the two checks above.
        bal->SetModelo(M::balFilizola);
        EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(STX + "01.250" + ETX), 1.25) << separador;
    }
    // A host whose number format uses another character: that character
    // is no decimal point in a TRU-Test reply.
    SetSeparadorDecimal('.');
    // The library's separator and the host's number format are separate settings, and here they
    // differ on purpose. The point must still work, while the host's apostrophe makes "[12'5]"
    // unreadable, hence 0.
    SetDecimalSeparator('\'');
    auto bal = Balanca(M::balWeighTRUTest);
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso("[12.5]"), 12.5);
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso("[12'5]"), 0);
    EXPECT_EQ(SeparadorDecimal(), '.');
}

TEST(DriversCapitalMarte, TruTestAsksAgainWhileUnstableReadingOnly200Ms) {
    TempDir dir;
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balWeighTRUTest, balanca);
    bal->SetArqLOG(dir.File("bal.log"));
    std::vector<int> prazos;  // time-outs of the reads that got bytes
    // The scale's own hook is kept and called from the new one, because setting a hook replaces
    // the one before it.
    const auto ler = bal->Device().HookLeString();
    bal->Device().SetHookLeString([&, ler](int n, int t, std::string& out) {
        ler(n, t, out);
        // Reads that bring nothing, such as clearing the input, are left out so that prazos lists
        // the reply reads alone.
        if (!out.empty()) prazos.push_back(t);
    });

    // The fourth answer is a decoy: after the stable "[12.5]" there must be no further request, so
    // three are sent.
    balanca.answers = {"[U12.4]", "[U12.6]", "[12.5]", "[U1]"};
    EXPECT_DOUBLE_EQ(bal->LePeso(3000), 12.5);
    EXPECT_EQ(balanca.sent, std::vector<std::string>(3, RW));
    // The caller allowed 3000 ms, yet each reply read gets 200 ms.
    EXPECT_EQ(prazos, std::vector<int>(3, 200));

    // The RX lines show the replies as they came; no TX line, no result line.
    const auto linhas = DriverLogTexts(dir.File("bal.log"));
    EXPECT_EQ(LinhasCom(linhas, "RX <-"),
              (std::vector<std::string>{" RX <- [U12.4]", " RX <- [U12.6]", " RX <- [12.5]"}));
    EXPECT_TRUE(LinhasCom(linhas, "TX ->").empty());
    EXPECT_TRUE(LinhasCom(linhas, "UltimoPesoLido").empty());
}

TEST(DriversCapitalMarte, TruTestEmptyReplyIsAnError) {
    for (const std::string& resposta : {std::string("[]"), std::string()}) {
        ScriptedScale balanca;
        auto bal = BalancaNoHook(M::balWeighTRUTest, balanca);
        // The good second answer would turn the result into 12.5 if the driver asked again. An
        // empty reply ends the call with -9, although the decoder alone gives 0 for "[]".
        balanca.answers = {resposta, "[12.5]"};
        EXPECT_DOUBLE_EQ(bal->LePeso(3000), -9) << resposta;
        EXPECT_EQ(balanca.sent.size(), 1u) << resposta;
        EXPECT_EQ(bal->UltimaResposta(), resposta);
    }
}

TEST(DriversCapitalMarte, TruTestFailedReadLogsOneLine) {
    TempDir dir;
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balWeighTRUTest, balanca);
    bal->SetArqLOG(dir.File("bal.log"));
    // LeSerial is called on the driver directly, so the component is activated by hand first. The
    // throwing hook is set after that and therefore affects the reading alone.
    bal->Ativar();
    bal->Device().SetHookLeString([](int, int, std::string&) { throw Exception("linha caiu"); });
    bal->BAL().LeSerial(500);  // as monitoring reads
    EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), -9);
    EXPECT_EQ(bal->UltimaResposta(), "");
    const auto linhas = DriverLogTexts(dir.File("bal.log"));
    // This driver's failure line has its own wording, with a comma and a weight of 0, while
    // UltimoPesoLido already reports -9.
    EXPECT_EQ(LinhasCom(linhas, "UltimoPesoLido"),
              std::vector<std::string>{"              UltimoPesoLido: 0 , Resposta: "});
    EXPECT_TRUE(LinhasCom(linhas, "RX <-").empty());
}

// A reply longer than 255 bytes is read whole: all that is waiting.
TEST(DriversCapitalMarte, TruTestReadsEveryWaitingByte) {
    // A pseudo-terminal replaces the hooks, so the bytes pass through the real device code.
    PtyScale balanca;
    balanca.SetRequest("{RW}");
    // 1 bracket, 294 zeros and the 5 bytes of "12.5]" make 300. A read that stopped at 255 bytes
    // would hold nothing but the bracket and zeros and lose the weight.
    const std::string resposta = "[" + std::string(294, '0') + "12.5]";
    ASSERT_EQ(resposta.size(), 300u);
    balanca.SetReply(resposta);
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(M::balWeighTRUTest);
    bal.SetPorta(balanca.Path());
    EXPECT_DOUBLE_EQ(bal.LePeso(1000), 12.5);
    EXPECT_EQ(bal.UltimaResposta(), resposta);
    EXPECT_EQ(balanca.Requests(), 1);
}
