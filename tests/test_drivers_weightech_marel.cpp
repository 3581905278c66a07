// Weightech WT1000, WT3000_ABS and WT27R_ETH; Marel CG62XL, Precision and
// Lenke LK2500 drivers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {

const std::string LF = "\n";

// "." and "," in a reply must read the same whatever the host's separator is.

// WT1000 record: status, 17 bytes, 7 bytes of weight (25).
std::string RegistroWT1000(const std::string& peso, char status = '0') {
    // The weight is columns 19 to 25: 1 + 17 + 7 = 25. The default status '0' stands for a settled
    // weight, and tests pass '1' for an unstable one.
    return std::string(1, status) + std::string(17, ' ') + peso;
}
// WT3000_ABS record: status, 6 bytes, 7 bytes of weight, 2 bytes (16).
std::string RegistroWT3000(const std::string& peso, char status = '0') {
    // The weight is columns 8 to 14, followed by two blanks: 1 + 6 + 7 + 2 = 16. A weight of
    // another length would change the record's length, which the driver checks.
    return std::string(1, status) + std::string(6, ' ') + peso + "  ";
}
// WT27R_ETH columns: 1 status, 4-5 unit, 9 sign, 10-15 weight.
std::string ColunasWT27R(char status, const std::string& unidade, char sinal, const std::string& peso) {
    // The columns hold only if the unit is given as two characters, so grams are passed as "g "
    // with a blank. Blanks fill columns 2 and 3 and columns 6 to 8.
    return std::string(1, status) + "  " + unidade + "   " + std::string(1, sinal) + peso;
}
// Marel frame: STX, 13 bytes, 9 bytes of weight, CR.
std::string QuadroMarel(const std::string& peso) { return STX + "0123456789abc" + peso + CR; }

}  // namespace

// ---------------------------------------------------------------------------
// Weightech WT1000 and WT3000_ABS

TEST(DriversWeightechMarel, WT1000ReadsTheRecordAfterTheFirstLf) {
    const std::string registro = RegistroWT1000("012.345");
    // With an LF in the reply the record starts right after the first one and needs at least 25
    // characters. Without an LF the reply must be exactly 25 long, so 24 and 26 both give 0. The
    // field needs three decimals when it has a point: 012.34 is refused although it fills the
    // seven bytes. Without a point the number is taken as kilograms, so 0001250 is 1250.
    ConferirNosDoisSeparadores(M::balWeightechWT1000,
                               {
                                   {"record", LF + registro, 12.345},
                                   {"comma", LF + RegistroWT1000("012,345"), 12.345},
                                   {"blanks in the field", LF + RegistroWT1000("  1.250"), 1.25},
                                   {"whole number: kilograms as sent", LF + RegistroWT1000("0001250"), 1250},
                                   {"bytes before the LF are ignored", "xyz\r" + LF + registro, 12.345},
                                   {"bytes after the record are ignored", LF + registro + "\r\n99", 12.345},
                                   // A digit right after the weight: a byte was added to it.
                                   {"a digit runs on", LF + registro + "9", 0},
                                   {"two decimals", LF + RegistroWT1000(" 012.34"), 0},
                                   {"only the first LF counts", LF + registro + LF + RegistroWT1000("009.999"), 12.345},
                                   {"no LF, exactly 25", registro, 12.345},
                                   {"no LF, 24", registro.substr(1), 0},
                                   {"no LF, 26", registro + " ", 0},
                                   {"record cut short", LF + registro.substr(0, 24), 0},
                                   {"status 1 is unstable", LF + RegistroWT1000("012.345", '1'), -1},
                                   {"status 2 is not", LF + RegistroWT1000("012.345", '2'), 12.345},
                                   {"field not a number", LF + RegistroWT1000("---.---"), 0},
                                   {"letters are no status", LF + RegistroWT1000("IIIIIII"), 0},
                                   {"empty", "", 0},
                               });
}

TEST(DriversWeightechMarel, WT3000ReadsTheSixteenCharacterRecord) {
    const std::string registro = RegistroWT3000("012.345");
    // The rules on LF and length are those of the WT1000, with 16 in place of 25. A WT1000 record
    // is long enough to pass the length, but its columns 8 to 14 are blanks, so no weight comes
    // out and the result is 0.
    ConferirNosDoisSeparadores(M::balWeightechWT3000_ABS,
                               {
                                   {"record", LF + registro, 12.345},
                                   {"comma", LF + RegistroWT3000("012,345"), 12.345},
                                   {"bytes around are ignored", "ab" + LF + registro + "\r\nzz", 12.345},
                                   {"no LF, exactly 16", registro, 12.345},
                                   {"no LF, 15", registro.substr(1), 0},
                                   {"record cut short", LF + registro.substr(0, 15), 0},
                                   {"status 1 is unstable", LF + RegistroWT3000("012.345", '1'), -1},
                                   {"WT1000 record is not one", LF + RegistroWT1000("012.345"), 0},
                                   {"empty", "", 0},
                               });
}

// An unstable record makes both ask again until the scale settles.
TEST(DriversWeightechMarel, WeightechAndMarelAskAgainWhileUnstable) {
    const struct {
        M modelo;
        std::string instavel, estavel;
        double peso;
    } casos[] = {
        {M::balWeightechWT1000, LF + RegistroWT1000("001.250", '1'), LF + RegistroWT1000("001.250"), 1.25},
        {M::balWeightechWT3000_ABS, LF + RegistroWT3000("001.250", '1'), LF + RegistroWT3000("001.250"), 1.25},
        {M::balMarelCG62XL, QuadroMarel("IIIIIIIII"), QuadroMarel("    1.250"), 1.25},
    };
    for (const auto& c : casos) {
        ScriptedScale balanca;
        auto bal = BalancaNoHook(c.modelo, balanca);
        // Two unstable replies, then the stable one. The fourth is there to catch a driver that
        // goes on asking after the weight has settled: it would take this reply and return
        // something else.
        balanca.answers = {c.instavel, c.instavel, c.estavel, c.instavel};
        EXPECT_DOUBLE_EQ(bal->LePeso(5000), c.peso) << ToString(c.modelo);
        // One request per reply used: two that were unstable and the one that settled.
        EXPECT_EQ(balanca.sent, std::vector<std::string>(3, ENQ)) << ToString(c.modelo);
    }
}

// ---------------------------------------------------------------------------
// Weightech WT27R_ETH

TEST(DriversWeightechMarel, WT27RReadsFixedColumnsOfTheTrimmedReply) {
    ConferirNosDoisSeparadores(
        M::balWeightechWT27R_ETH,
        {
            {"kilograms", ColunasWT27R('0', "kg", '+', "01.250"), 1.25},
            {"comma", ColunasWT27R('0', "kg", '+', "01,250"), 1.25},
            {"grams when the unit is not kg", ColunasWT27R('0', "g ", '+', "001250"), 1.25},
            {"unit in upper case is kg", ColunasWT27R('0', "KG", '+', "001250"), 1250},
            {"whole kilograms", ColunasWT27R('0', "kg", '+', "001250"), 1250},
            // With a decimal point the unit is not read, whichever point it is.
            {"point with a gram unit", ColunasWT27R('0', "g ", '+', "01.250"), 1.25},
            {"comma with a gram unit", ColunasWT27R('0', "g ", '+', "01,250"), 1.25},
            {"negative", ColunasWT27R('0', "kg", '-', "01.250"), -2},
            {"overload", ColunasWT27R('0', "kg", '+', "999999"), -10},
            {"negative wins over overload", ColunasWT27R('0', "kg", '-', "999999"), -2},
            {"unstable", ColunasWT27R('I', "kg", '+', "01.250"), -1},
            {"unstable wins over negative", ColunasWT27R('I', "kg", '-', "01.250"), -1},
            {"blanks and line ends around", "  \r\n" + ColunasWT27R('0', "kg", '+', "01.250") + "\r\n", 1.25},
            // The weight is the record's last column: more is a byte added, or noise.
            {"bytes after the field", ColunasWT27R('0', "kg", '+', "01.250") + "xyz", 0},
            {"a digit after the field", ColunasWT27R('0', "kg", '+', "01.250") + "0", 0},
            {"a record in the noise before", "0  kg   +09.999" + ColunasWT27R('0', "kg", '+', "01.250"), 0},
            {"five characters and a blank", ColunasWT27R('0', "kg", '+', "1.250 "), 0},
            {"field cut short", ColunasWT27R('0', "kg", '+', "1.25"), 0},
            {"not a number", ColunasWT27R('0', "kg", '+', "ab.cde"), 0},
            {"short reply: its last byte is the sign", "12-", -2},
            {"short reply otherwise", "12+", 0},
            {"empty", "", 0},
            {"only blanks", " \r\n", 0},
        });
}

// ---------------------------------------------------------------------------
// Marel CG62XL

TEST(DriversWeightechMarel, MarelReadsNineBytesFourteenAfterTheLastStx) {
    // The weight is the nine bytes that start 14 after the last STX. Without an STX the count runs
    // as if one stood just before the first byte, which gives bytes 14 to 22. One capital I, N or
    // S in the field is enough for a status. A field that is neither number nor status gives -9,
    // where the Weightech drivers give 0.
    ConferirNosDoisSeparadores(M::balMarelCG62XL,
                               {
                                   {"kilograms", QuadroMarel("    1.250"), 1.25},
                                   {"comma", QuadroMarel("    1,250"), 1.25},
                                   {"whole number: kilograms, not grams", QuadroMarel("     1250"), 1250},
                                   {"unstable", QuadroMarel("I        "), -1},
                                   {"negative", QuadroMarel("  N      "), -2},
                                   {"overload", QuadroMarel("SSSSSSSSS"), -10},
                                   {"other text is an error", QuadroMarel("    --.--"), -9},
                                   {"lower-case letters are no status", QuadroMarel("iiiiiiiii"), -9},
                                   {"the last STX wins", QuadroMarel("    9.999") + QuadroMarel("    1.250"), 1.25},
                                   {"bytes before the STX", "xx\r" + QuadroMarel("    1.250"), 1.25},
                                   {"no STX: bytes 14 to 22", "0123456789abc    1.250\r", 1.25},
                                   {"frame cut before the weight", STX + "0123456789", -9},
                                   {"empty", "", -9},
                               });
}

TEST(DriversWeightechMarel, MarelKeepsTheLastFrameAsTheReply) {
    TempDir dir;
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balMarelCG62XL, balanca);
    bal->SetArqLOG(dir.File("bal.log"));
    const std::string ultimo = QuadroMarel("    1.250");
    // Noise, an older complete frame and the newest one. Returning 9.999 would mean that the first
    // STX was used.
    const std::string resposta = "ab" + QuadroMarel("    9.999") + ultimo;
    balanca.answers = {resposta};
    EXPECT_DOUBLE_EQ(bal->LePeso(1000), 1.25);
    // The kept frame runs from its STX to its CR, both included.
    EXPECT_EQ(bal->UltimaResposta(), ultimo);

    // The read hands the newest frame over: the RX line and the result line
    // both show it.
    const auto linhas = DriverLogTexts(dir.File("bal.log"));
    // Stops the test on a short log, because size() - 3 on an unsigned number would wrap round and
    // index far outside the vector.
    ASSERT_GE(linhas.size(), 3u);
    EXPECT_EQ(linhas[linhas.size() - 3], " TX -> [ENQ]");
    // The line shows the newest frame and not the whole text received, so the reply is cut before
    // the read is logged.
    EXPECT_EQ(linhas[linhas.size() - 2], " RX <- " + VisualizarBytes(ultimo));
    // The number is formatted by the helper and not written out, since this test sets no
    // separator. Nothing about a protocol follows the reply, unlike in the general Toledo driver.
    EXPECT_EQ(linhas.back(),
              "              UltimoPesoLido: " + DoubleParaTexto(1.25) + " - Resposta: " + VisualizarBytes(ultimo));
}

// ---------------------------------------------------------------------------
// Precision and Lenke LK2500: scales that send on their own

TEST(DriversWeightechMarel, PrecisionStatusLetterAndWeight) {
    // A frame is one status character, six bytes of grams and a CR, so 001250 is 1250 / 1000 =
    // 1.25. The letters fall into groups: G and F give 0, A and @ give -1, and H, I, L, M and t
    // give -2, while X and a blank let the weight through. Blanks may come before the digits but
    // not after them, and seven or five bytes in the field give 0. When two frames are waiting the
    // first one counts, not the last as with the Marel.
    ConferirNosDoisSeparadores(
        M::balPrecision,
        {
            {"grams", "X001250" + CR, 1.25},
            // The field holds grams: a point there is a digit gone bad.
            {"kilograms with a point", "X01.250" + CR, 0},
            {"kilograms with a comma", "X01,250" + CR, 0},
            {"0012.0", STX + " 0012.0" + CR, 0},
            {"blanks before the digits", "X  1250" + CR, 1.25},
            {"blank after the digits", "X 1250 " + CR, 0},
            {"a byte more", STX + " 0012500" + CR, 0},
            {"a byte less", STX + " 00125" + CR, 0},
            {"G zero", "G001250" + CR, 0},
            {"g zero", "g001250" + CR, 0},
            {"F zero", "F001250" + CR, 0},
            {"A unstable", "A001250" + CR, -1},
            {"a unstable", "a001250" + CR, -1},
            {"@ unstable", "@001250" + CR, -1},
            {"H negative", "H001250" + CR, -2},
            {"t negative", "t001250" + CR, -2},
            {"M negative", "M001250" + CR, -2},
            {"L negative", "L001250" + CR, -2},
            {"I negative", "I001250" + CR, -2},
            {"with STX: status and weight after it", STX + "X001250" + CR, 1.25},
            {"with STX: the status is read too", STX + "A001250" + CR, -1},
            {"with STX: lower-case status", STX + "h001250" + CR, -2},
            {"no CR: to the end", STX + "X001250", 1.25},
            {"only the first frame", STX + "X001250" + CR + STX + "X009999" + CR, 1.25},
            // Read mid-stream: the frame starts at the STX whatever came first.
            {"bytes before the STX", "250" + CR + STX + "X001250" + CR, 1.25},
            {"bytes before the STX, unstable", "9" + STX + "A001250" + CR, -1},
            {"field not a number", "Xab1250" + CR, 0},
            {"empty field", "X" + CR, 0},
            {"empty", "", 0},
        });
}

TEST(DriversWeightechMarel, LenkeStatusPairAndSign) {
    // The common start of the frames: STX, one byte and six digits of grams. What each row adds
    // begins with the status pair, eight bytes after the STX.
    const std::string f = STX + " 001250";
    // MP and MN in the status pair are statuses, -1 and -2, in either case. The same MN two bytes
    // later is a sign: it turns 1.25 into -1.25, and there only capitals count. Without an STX the
    // first byte takes its place, so the digits stay two bytes from the start. A digit where the
    // pair should begin means the weight has run on, and the result is 0.
    ConferirNosDoisSeparadores(M::balLenkeLK2500,
                               {
                                   {"stable", f + "  " + CR, 1.25},
                                   // The field holds grams: a point there is a digit gone bad.
                                   {"kilograms with a point", STX + " 01.250  " + CR, 0},
                                   {"kilograms with a comma", STX + " 01,250  " + CR, 0},
                                   {"a digit runs on", STX + " 0012500 " + CR, 0},
                                   {"MP unstable", f + "MP" + CR, -1},
                                   {"mp unstable", f + "mp" + CR, -1},
                                   {"MN negative", f + "MN" + CR, -2},
                                   {"mn negative", f + "mn" + CR, -2},
                                   {"MN after the pair only negates", f + "  MN" + CR, -1.25},
                                   {"mn after the pair does not", f + "  mn" + CR, 1.25},
                                   {"no CR: to the end", f + "  ", 1.25},
                                   {"no STX: bytes 1 to 8", " 0001250MP" + CR, -1},
                                   {"no STX, stable", "  001250  " + CR, 1.25},
                                   {"MN after the CR is not in the frame", f + "  " + CR + "MN", 1.25},
                                   {"bytes before the STX", "50MP" + CR + f + "  " + CR, 1.25},
                                   {"bytes before the STX, unstable", "0" + f + "MP" + CR, -1},
                                   {"minus sign alone is no number", STX + std::string(7, ' ') + "  MN" + CR, 0},
                                   {"not a number", STX + " abcdef  " + CR, 0},
                                   {"empty", "", 0},
                               });
}

// These scales are never asked, so the driver has to live on what is already on the line. No
// answers are scripted, and a driver that sent a request and waited for its reply would get
// nothing.
TEST(DriversWeightechMarel, PrecisionAndLenkeReadWithoutAsking) {
    const struct {
        M modelo;
        std::string quadro;
    } casos[] = {
        {M::balPrecision, STX + "X001250" + CR},
        {M::balLenkeLK2500, STX + " 001250  " + CR},
    };
    for (const auto& c : casos) {
        TempDir dir;
        ScriptedScale balanca;
        auto bal = BalancaNoHook(c.modelo, balanca);
        // Set before the request, so that a message sent at any point below would also be in the
        // log.
        bal->SetArqLOG(dir.File("bal.log"));
        balanca.pending = CR + c.quadro;  // already on the line, after the frame before it
        // This must neither send anything nor clear the line. The one frame there is already
        // waiting, and if it were thrown away the read below would find nothing.
        bal->SolicitarPeso();
        // The CR in front ends a frame that was read earlier. The driver has to pass over it and
        // not take it for an empty frame, which would read as 0.
        EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25) << ToString(c.modelo);
        EXPECT_TRUE(balanca.sent.empty()) << ToString(c.modelo);
        // The log must agree with the scale: no line may claim that something was sent.
        for (const auto& linha : DriverLogTexts(dir.File("bal.log")))
            EXPECT_EQ(linha.find("TX ->"), std::string::npos) << ToString(c.modelo) << ": " << linha;
    }
}
