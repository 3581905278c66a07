// Toledo drivers: the general one (format recognition, decimals switch,
// price command, protocol in the log) and the model variants.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "scale/drivers/VornBALToledo.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {

// The escape \xE3 is the single byte 227 and ends at the 'o', which is no hex digit. The log test
// expects that byte written as [227]. Keep the one-byte spelling: the two-byte UTF-8 form would no
// longer equal what Protocolo returns.
const std::string NaoDefinido = "N\xE3o Definido";

// Casting to a reference makes a wrong model fail with std::bad_cast instead of giving a null
// pointer. The result refers to the driver that bal holds at this moment. SetModelo replaces that
// driver, so call this again after a change of model rather than keep the reference.
const TVornBALToledo& Toledo(TVornBAL& bal) { return dynamic_cast<const TVornBALToledo&>(bal.BAL()); }

// 22 bytes: STX, a byte, the weight, the status, 12 bytes, CR.
std::string QuadroA(const std::string& peso, char status, const std::string& meio = std::string(12, 'y')) {
    // The weight starts two bytes after the STX and the status eight bytes after it. The total is
    // 22 only with six bytes of weight and twelve in the middle: 1 + 1 + 6 + 1 + 12 + 1. A caller
    // with its own middle must keep it at twelve, for example an ETX and eleven other bytes.
    return STX + "x" + peso + status + meio + CR;
}
// 17 bytes: STX, the status, 2 bytes, the weight, 6 bytes, CR.
std::string QuadroP03(char status, const std::string& peso) { return STX + status + "ab" + peso + "cdefgh" + CR; }
// 61 bytes: STX, "02", 3 bytes, the weight, 48 bytes, ETX.
std::string QuadroEth(const std::string& peso) { return STX + "02" + "abc" + peso + std::string(48, 'z') + ETX; }

}  // namespace

// ---------------------------------------------------------------------------
// Toledo: format recognition

TEST(DriversToledo, RecognisesEachFormatInOrder) {
    // Weight and format are checked apart, because a reply can have a known format and still hold
    // no usable weight, which reads as 0. In A and P03 the status '0' is 0x30 and '8' is 0x38, so
    // they differ in one bit, the two-decimals flag. With it clear, 001250 gives 1250 / 1000 =
    // 1.25; with it set, 1250 / 100 = 12.5. The negative results are statuses: -1 unstable, -2
    // negative, -10 overload.
    const struct {
        const char* caso;
        // Some replies look like two formats at once. The A frame whose middle begins with an ETX
        // also holds a stretch from STX to ETX, as B does, and STX 02.500 ETX begins like an Eth
        // frame. These rows fail if the order of the tests or their position checks change.
        std::string resposta;
        double peso;
        // A reply that fits no format leaves the driver's protocol as it was. On a new driver that
        // is NaoDefinido, as for "abc".
        std::string protocolo;
    } casos[] = {
        {"B", STX + "01.250" + ETX, 1.25, "Protocolo B"},
        {"B with a comma", STX + "01,250" + ETX, 1.25, "Protocolo B"},
        {"B whole number in grams", STX + "001250" + ETX, 1.25, "Protocolo B"},
        {"B field of five", STX + "1.250" + ETX, 0, "Protocolo B"},
        {"B field of seven", STX + "01.2500" + ETX, 0, "Protocolo B"},
        {"B blank-padded", STX + " 1.250" + ETX, 1.25, "Protocolo B"},
        {"B unstable", STX + "IIIII" + ETX, -1, "Protocolo B"},
        {"B overload", STX + "SSSSS" + ETX, -10, "Protocolo B"},
        {"B negative", STX + "NNNNN" + ETX, -2, "Protocolo B"},
        {"B lower-case letters are no status", STX + "iiiii" + ETX, 0, "Protocolo B"},
        {"B neither number nor letter", STX + "abc" + ETX, 0, "Protocolo B"},
        {"B from the last STX", STX + "9.999" + ETX + STX + "01.250" + ETX, 1.25, "Protocolo B"},
        {"'02' without ETX at P+60 is not Eth", STX + "02.500" + ETX, 2.5, "Protocolo B"},
        {"C", STX + "1.250kg" + CR, 1.25, "Protocolo C"},
        {"C trimmed before kg is removed", STX + "12,5 kg" + CR, 12.5, "Protocolo C"},
        {"C without STX", "1.250kg" + CR, 1.25, "Protocolo C"},
        {"C without CR keeps the format", STX + "2.5kg", 2.5, NaoDefinido},
        {"C without its unit is no weight", STX + "2.5" + CR, 0, "Protocolo C"},
        {"C whole number in grams", STX + "001250kg" + CR, 1.25, "Protocolo C"},
        {"C without CR, not a number", "abc", 0, NaoDefinido},
        {"A", QuadroA("001250", '0'), 1.25, "Protocolo A"},
        {"A with the two-decimals flag", QuadroA("001250", '8'), 12.5, "Protocolo A"},
        {"A is tested before B", QuadroA("001250", '0', ETX + std::string(11, 'y')), 1.25, "Protocolo A"},
        {"A after noise: status after the weight, clear", "#" + QuadroA("001258", '0'), 1.258, "Protocolo A"},
        {"A after noise: status after the weight, set", "#" + QuadroA("001250", '8'), 12.5, "Protocolo A"},
        {"P03", QuadroP03('0', "001250"), 1.25, "Protocolo P03"},
        {"P03 with the two-decimals flag", QuadroP03('8', "001250"), 12.5, "Protocolo P03"},
        {"P03 whole number with trailing blanks", QuadroP03('0', "1250  "), 0, "Protocolo P03"},
        // P03 sends grams: a point there is a digit gone bad.
        {"P03 decimal with trailing blanks", QuadroP03('0', "1.25  "), 0, "Protocolo P03"},
        {"P03 blank-padded", QuadroP03('0', "  1250"), 1.25, "Protocolo P03"},
        {"P03 after noise: CR 16 bytes after the first STX", "zz" + QuadroP03('0', "001250"), 1.25, "Protocolo P03"},
        // Without its CR, or its STX, the frame is another one cut or shifted.
        {"P03 without CR: 15 bytes after the STX", STX + "0ab001250cdefgh", 0, "Protocolo P03"},
        {"P03 without STX", "0ab001250cdefgh" + CR, 0, "Protocolo P03"},
        {"A with a point", QuadroA("01.250", '0'), 0, "Protocolo A"},
        {"A robbed of a byte is no C", STX + "x00125" + std::string(13, 'y') + CR, 0, "Protocolo C"},
        {"Eth", QuadroEth(" 1.250"), 1.25, "Protocolo Eth"},
        {"Eth whole number", QuadroEth("001250"), 1.25, "Protocolo Eth"},
        {"Eth after noise", "ab" + QuadroEth(" 2.000"), 2, "Protocolo Eth"},
        {"empty", "", 0, NaoDefinido},
    };
    SeparatorGuard guarda;
    // The decimal mark in a reply must not depend on the host's separator, so the whole table runs
    // once under each: 01.250 and 01,250 give 1.25 in both passes.
    for (char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        for (const auto& c : casos) {
            // Each row needs a new driver because a driver carries state from one reply to the
            // next. After a row with the flag set, 001250 would go on reading 12.5, and a row that
            // expects NaoDefinido would see the format of an earlier row.
            auto bal = Balanca(M::balToledo);
            EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(c.resposta), c.peso) << c.caso << " with " << separador;
            // Interpreting the reply is what sets the format, so this check must come after the
            // call above.
            EXPECT_EQ(Toledo(*bal).Protocolo(), c.protocolo) << c.caso;
        }
    }
}

// The call gets 65 bytes: two of noise, the 61-byte frame, CR and LF. What stays as the reply is
// the first 60 bytes of the frame, from the STX up to the ETX but without it.
TEST(DriversToledo, EthKeepsOnlyTheFrameAsTheReply) {
    auto bal = Balanca(M::balToledo);
    const std::string quadro = QuadroEth(" 1.250");
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso("ab" + quadro + "\r\n"), 1.25);
    EXPECT_EQ(bal->UltimaResposta(), quadro.substr(0, quadro.size() - 1));
}

TEST(DriversToledo, DecimalsSwitchLastsForTheDriverAndResetsWithANewOne) {
    // A and P03 can each set the switch, so the sequence runs once for each format, with its own
    // driver.
    for (const std::string& interruptor : {QuadroA("001250", '8'), QuadroP03('8', "001250")}) {
        auto bal = Balanca(M::balToledo);
        // One driver takes all the steps, so their order matters. The same six digits read 1.25
        // before the flag and 12.5 after it, and the two steps with a clear flag show that the
        // switch goes one way. The last reply brings its own decimal point, so no divisor applies
        // to it.
        const CasoPeso passos[] = {
            {"three decimals at first", STX + "001250" + ETX, 1.25},
            {"the flag switches to two", interruptor, 12.5},
            {"a clear A flag does not switch back", QuadroA("001250", '0'), 12.5},
            {"a clear P03 flag does not switch back", QuadroP03('0', "001250"), 12.5},
            {"other formats follow", STX + "001250" + ETX, 12.5},
            {"a decimal point is kilograms as sent", STX + "01.250" + ETX, 1.25},
        };
        for (const auto& p : passos) EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(p.resposta), p.peso) << p.caso;
        // This is the divisor for whole numbers, not a count of digits: 1250 / 100 = 12.5.
        EXPECT_EQ(Toledo(*bal).Decimais(), 100);

        // Choosing the model again creates a new driver, back to three decimals.
        bal->SetModelo(M::balToledo2090);
        // Going through another model first makes this a real change of model and not the same
        // value set twice.
        bal->SetModelo(M::balToledo);
        // The old driver read this same reply as 12.5, so 1.25 shows that nothing of the switch
        // was carried over.
        EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(STX + "001250" + ETX), 1.25);
    }
}

// ---------------------------------------------------------------------------
// Toledo: price and log

TEST(DriversToledo, SendsThePriceAndWantsAckAlone) {
    // The price travels in cents, padded with zeros to six digits: 9.99 becomes 999 and then
    // 000999. The answer counts as accepted when it is exactly one ACK. A NAK, an ACK with a byte
    // behind it and silence all return false, without an exception.
    const struct {
        double preco;
        std::string digitos;
        std::string resposta;
        bool aceito;
    } casos[] = {
        {9.99, "000999", ACK, true},     {0.5, "000050", ACK, true},      {0, "000000", ACK, true},
        {9999.99, "999999", NAK, false}, {1, "000100", ACK + "0", false}, {2.5, "000250", "", false},  // no answer
    };
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balToledo, balanca);
    for (const auto& c : casos) {
        // Assigning the whole list drops an answer left from the row before, so each price meets
        // its own reply.
        balanca.answers = {c.resposta};
        // The scripted scale is shared by all rows and its list of sent messages keeps growing.
        // The size before the call lets the check below prove that one price means one message,
        // also when the answer is a refusal.
        const auto enviados = balanca.sent.size();
        EXPECT_EQ(bal->EnviarPrecoKg(CurrencyFromDouble(c.preco), 300), c.aceito) << c.preco;
        // An ASSERT and not an EXPECT: with nothing sent, back() on an empty vector would be
        // undefined behaviour.
        ASSERT_EQ(balanca.sent.size(), enviados + 1) << c.preco;
        EXPECT_EQ(balanca.sent.back(), STX + c.digitos + ETX) << c.preco;
    }
    // The first message is spelled out byte by byte, so this check does not depend on the STX and
    // ETX constants used above. The digits are escapes too, since a hex escape takes in every hex
    // digit that follows: "\x02" followed directly by a plain 0 would be read as one escape.
    EXPECT_EQ(balanca.sent.front(), std::string("\x02\x30\x30\x30\x39\x39\x39\x03"));
}

// Six digits of cents end at 999999, which is 9999.99. The price 10000.0 is the first that does
// not fit, as it needs 1000000, and a negative price has no place for its sign.
TEST(DriversToledo, RefusesAPriceSixDigitsCannotHold) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balToledo, balanca);
    for (double preco : {12345.67, 10000.0, -1.5}) {
        // An ACK is ready, so a price that did go out would be accepted. The exception can then
        // come only from the check on the price.
        balanca.answers = {ACK};
        EXPECT_THROW(bal->EnviarPrecoKg(CurrencyFromDouble(preco), 300), Exception) << preco;
    }
    // The price must be refused before anything is written; half a message or a cut price would
    // show here.
    EXPECT_TRUE(balanca.sent.empty());
}

// Four reads on one driver give four result lines. They cover no format, B, Eth and a read that
// fails, in that order, because the last line depends on the format that the third read left
// behind.
TEST(DriversToledo, LogsTheProtocolAfterTheResult) {
    SeparatorGuard guarda;
    // With a comma the log must show the weight as 1,25 while the raw reply beside it keeps its
    // own point, 01.250.
    SeparatorGuard::Use(',');
    TempDir pasta;
    const std::string log = pasta.File("toledo.log");
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balToledo, balanca);
    bal->SetArqLOG(log);

    const std::string eth = QuadroEth(" 1.250");
    // One answer for each of the next three requests. "abc" matches no format and reads 0, and the
    // CR and LF after the Eth frame must not reach the log.
    balanca.answers = {"abc", STX + "01.250" + ETX, eth + "\r\n"};
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 0);
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
    // A failing read still logs the line, with the last format recognised.
    // (Clearing before the fourth request still reads normally.)
    bal->Device().SetHookLeString([&balanca](int, int, std::string& out) {
        // Each read sends one ENQ and three have gone out already. The count therefore becomes 4
        // when the fourth request is sent, and the read after it is the one that throws.
        if (balanca.sent.size() == 4) throw Exception("falha de leitura");
        out.swap(balanca.pending);
    });
    // The exception does not leave LePeso; it comes back as the value -9.
    EXPECT_DOUBLE_EQ(bal->LePeso(500), -9);
    EXPECT_EQ(balanca.sent, std::vector<std::string>(4, ENQ));

    // The log also holds other lines, so the result lines are picked out by their label. They keep
    // the order of the reads.
    std::vector<std::string> resultados;
    for (const auto& linha : ReadLines(log))
        if (linha.find("UltimoPesoLido") != std::string::npos) resultados.push_back(linha);
    const std::string prefixo = "              UltimoPesoLido: ";
    // The third reply is cut to 60 bytes because the driver keeps the Eth frame without its ETX.
    // The fourth has an empty reply but still names Eth, since the failed read recognised nothing
    // new.
    const std::vector<std::string> esperado = {
        prefixo + "0 - Resposta: abc - Protocolo: N[227]o Definido",
        prefixo + "1,25 - Resposta: [STX]01.250[ETX] - Protocolo: Protocolo B",
        prefixo + "1,25 - Resposta: " + VisualizarBytes(eth.substr(0, 60)) + " - Protocolo: Protocolo Eth",
        prefixo + "-9 - Resposta:  - Protocolo: Protocolo Eth",
    };
    EXPECT_EQ(resultados, esperado);
}

// ---------------------------------------------------------------------------
// Toledo 2090

namespace {

// The weight record: STX, a byte, the status, a byte, 7 weight bytes, then
// 5 bytes (16 in all); or a byte, STX, the status, a byte, 7 weight bytes
// and 6 bytes (17).
std::string Registro2090(char status, const std::string& peso, bool longo = false) {
    // In both forms the status is byte 3 and the weight bytes 5 to 11. What changes is the STX, at
    // byte 1 or byte 2, and the tail of five or six bytes: 4 + 7 + 5 = 16 and 4 + 7 + 6 = 17.
    return longo ? "a" + STX + status + "b" + peso + "cdefgh" : STX + "a" + status + "b" + peso + "cdefg";
}

}  // namespace

// The driver takes the record from the second line of the reply. The same digits 0001250 are 1250
// / 1000 = 1.25 in 16 bytes and 1250 / 100 = 12.5 in 17.
TEST(DriversToledo, Toledo2090ReadsTheSecondLine) {
    // Stands for whatever the scale sends as its first line. The driver needs that line to be
    // there, but its text does not matter, and it may even be empty.
    const std::string antes = "linha 1\r\n";
    SeparatorGuard guarda;
    for (char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        // Here r and R change the sign of the weight, giving -1.25, and do not return the status
        // -2 as in other Toledo models. The digits are checked before the status: s with 00a1250
        // gives -9 and not the overload -10. CR LF counts as one line break, so a record after two
        // of them is on the third line and is not read.
        ConferirTabela(M::balToledo2090,
                       {
                           {"16 bytes: grams", antes + Registro2090('x', "0001250"), 1.25},
                           {"17 bytes: tens of grams", antes + Registro2090('x', "0001250", true), 12.5},
                           {"r negates", antes + Registro2090('r', "0001250"), -1.25},
                           {"R negates", antes + Registro2090('R', "0001250"), -1.25},
                           {"s is overload", antes + Registro2090('s', "0001250"), -10},
                           {"S is overload", antes + Registro2090('S', "0001250"), -10},
                           {"zero is a weight", antes + Registro2090('x', "0000000"), 0},
                           // The field holds grams: a point there is a digit gone bad.
                           {"decimal point", antes + Registro2090('x', "001.250", true), -9},
                           {"decimal comma", antes + Registro2090('x', "001,250"), -9},
                           // The length says the scale, so it must agree with the STX.
                           {"16 bytes, STX at position 2", antes + "a" + STX + "xb0001250cdefg", -9},
                           {"17 bytes, STX at position 1", antes + STX + "axb0001250cdefgh", -9},
                           {"blank in the field", antes + Registro2090('x', "000 250"), -9},
                           {"lines split at LF", "x\n" + Registro2090('x', "0001250"), 1.25},
                           {"lines split at CR", "x\r" + Registro2090('x', "0001250") + "\r", 1.25},
                           {"empty first line", "\r\n" + Registro2090('x', "0001250"), 1.25},
                           {"the third line is not read", "x\r\n\r\n" + Registro2090('x', "0001250"), -9},
                           {"record first", Registro2090('x', "0001250") + "\r\nfim", -9},
                           {"no STX", antes + "aaxb0001250cdefg", -9},
                           {"15 bytes", antes + Registro2090('x', "0001250").substr(0, 15), -9},
                           {"18 bytes", antes + Registro2090('x', "0001250", true) + "i", -9},
                           {"not a number", antes + Registro2090('s', "00a1250"), -9},
                           {"empty", "", -9},
                       });
    }
    // Fewer than two lines is an error the read turns into -9.
    for (const std::string& resposta : {Registro2090('x', "0001250"), Registro2090('x', "0001250") + "\r\n"}) {
        auto bal = Balanca(M::balToledo2090);
        // Called directly, the interpretation lets the exception out. A line end after the record
        // opens no second line, so the reply with CR LF fails as well.
        EXPECT_THROW(bal->InterpretarRepostaPeso(resposta), Exception);
    }
}

TEST(DriversToledo, Toledo2090RequestKeepsWaitingInput) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balToledo2090, balanca);
    // The first line was already waiting; the request must not clear it.
    balanca.pending = "linha 1\r\n";
    // This answer joins the line that is already waiting, so the two together make the two lines
    // the driver needs.
    balanca.answers = {Registro2090('x', "0001250") + "\r\n"};
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
    EXPECT_EQ(balanca.sent, std::vector<std::string>{ENQ});
    // A single read must bring both lines. A driver that stopped at the first LF would have one
    // line and no record.
    EXPECT_EQ(balanca.reads, 1);
    // The stored reply holds both lines with the CR of the last one; just the closing LF is gone.
    EXPECT_EQ(bal->UltimaResposta(), "linha 1\r\n" + Registro2090('x', "0001250") + "\r");

    // The record alone is a single line: the read gives -9 but keeps the reply.
    balanca.answers = {Registro2090('x', "0001250") + "\r\n"};
    // The first read emptied the line, so this time no first line comes before the record.
    EXPECT_DOUBLE_EQ(bal->LePeso(500), -9);
    EXPECT_EQ(bal->UltimaResposta(), Registro2090('x', "0001250") + "\r");
}

// ---------------------------------------------------------------------------
// Toledo 2090N

namespace {

// STX, a byte, the status, a byte, 6 weight bytes, 6 bytes of the second field, ETX.
std::string Quadro2090N(char status, const std::string& peso, const std::string& segundo) {
    // The weight is bytes 5 to 10 and the second field bytes 11 to 16, with the ETX as byte 17.
    // Cutting the frame to 16 bytes therefore removes the ETX and nothing else.
    return STX + "a" + status + "b" + peso + segundo + ETX;
}

}  // namespace

TEST(DriversToledo, Toledo2090NStatusDependsOnTheSecondField) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    // The sign of the second field decides what the status letter means. At zero or below, x is
    // unstable, r negative and s overload, while y changes nothing. Above zero, y is unstable and
    // s gives 0, while x and r change nothing. Either field failing to parse gives 0. The status
    // is found from the STX and not from the start of the reply, so an x in the noise before the
    // frame has no effect.
    ConferirTabela(
        M::balToledo2090N,
        {
            {"plain", Quadro2090N('q', "01.250", "000000"), 1.25},
            {"whole number in grams", Quadro2090N('q', "001250", "000000"), 1.25},
            {"comma", Quadro2090N('q', "01,250", "000000"), 1.25},
            {"second field 0: x unstable", Quadro2090N('x', "01.250", "000000"), -1},
            {"second field 0: X unstable", Quadro2090N('X', "01.250", "000000"), -1},
            {"second field 0: r negative", Quadro2090N('r', "01.250", "000000"), -2},
            {"second field 0: s overload", Quadro2090N('s', "01.250", "000000"), -10},
            {"second field 0: y keeps", Quadro2090N('y', "01.250", "000000"), 1.25},
            {"second field negative: r negative", Quadro2090N('r', "01.250", "-00001"), -2},
            {"second field > 0: y unstable", Quadro2090N('y', "01.250", "000100"), -1},
            {"second field > 0: Y unstable", Quadro2090N('Y', "01.250", "000100"), -1},
            {"second field > 0: s nothing", Quadro2090N('s', "01.250", "000100"), 0},
            {"second field > 0: x keeps", Quadro2090N('x', "01.250", "000100"), 1.25},
            {"second field > 0: r keeps", Quadro2090N('r', "01.250", "000100"), 1.25},
            {"weight blank", Quadro2090N('q', "      ", "000000"), 0},
            {"weight not a number", Quadro2090N('q', "0a1250", "000000"), 0},
            {"second field not a number", Quadro2090N('q', "01.250", "0000a0"), 0},
            {"no ETX", Quadro2090N('q', "01.250", "000000").substr(0, 16), 1.25},
            {"after noise the status is still two bytes after the STX",
             "#" + STX + "a" + "x" + "b" + "01.250" + "000000" + ETX, -1},
            {"noise whose third byte looks like a status", "#ax" + Quadro2090N('q', "01.250", "000000"), 1.25},
            {"empty", "", 0},
        });
}

TEST(DriversToledo, Toledo2090NKeepsTheFrameAndReadsTheSecondFieldInTheProcessFormat) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    auto bal = Balanca(M::balToledo2090N);
    // The second field is 1.0, above zero, and q is a letter without effect, so the weight must
    // come through unchanged. If the field failed to parse, the result would be 0.
    const std::string quadro = Quadro2090N('q', "01.250", "0001.0");
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso("lixo" + quadro + "\r\n"), 1.25);
    // The noise in front, the ETX and the line end are all dropped, which leaves 16 bytes.
    EXPECT_EQ(bal->UltimaResposta(), quadro.substr(0, quadro.size() - 1));

    // The second field takes "." and "," alike, as every weight field does:
    // the host's separator must not turn a weight into a status.
    SeparatorGuard::Use(',');
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(quadro), 1.25);
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(Quadro2090N('q', "01.250", "0001,0")), 1.25);
    // With y the result depends on the value of the field: -1 proves that 0001.0 was read as above
    // zero, and not merely accepted.
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(Quadro2090N('y', "01.250", "0001.0")), -1);
    SeparatorGuard::Use('.');
    // The opposite pair: a comma in the field while the host uses a point.
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(Quadro2090N('y', "01.250", "0001,0")), -1);
}

// The same trimming, this time through a whole LePeso. The x with a zero second field gives -1,
// and the frame is still kept although the read has no weight to return.
TEST(DriversToledo, Toledo2090NReadKeepsTheFrame) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balToledo2090N, balanca);
    const std::string quadro = Quadro2090N('x', "01,250", "000000");
    balanca.answers = {"#" + quadro + "\r\n"};
    EXPECT_DOUBLE_EQ(bal->LePeso(500), -1);
    EXPECT_EQ(bal->UltimaResposta(), quadro.substr(0, quadro.size() - 1));
}

// ---------------------------------------------------------------------------
// Toledo 2180 and Ti420

TEST(DriversToledo, Toledo2180DecodesTheSixBytesAfterTheGraveAccent) {
    // The two models must decode alike, so they share one table.
    for (M modelo : {M::balToledo2180, M::balToledoTi420}) {
        // A number without a point is not divided, so 001250 is 1250 kilograms here and not 1.25.
        // The field must be exactly six bytes: 1.2 is too short, and a seventh digit makes the
        // whole field unusable. Letters such as IIIIII are no status in these models and read as
        // 0.
        ConferirTabela(modelo, {
                                   {"plain", "`01.250", 1.25},
                                   {"bytes around", "P1`01.250 kg", 1.25},
                                   {"comma", "`01,250", 1.25},
                                   {"short at the end", "`1.2", 0},
                                   {"a digit runs on", "`01.2500", 0},
                                   {"blank-padded", "` 1.250\r", 1.25},
                                   {"no decimal point: kilograms as sent", "`001250", 1250},
                                   {"first accent counts", "`02.000`01.250", 2},
                                   {"no grave accent", "01.250", 0},
                                   {"no status letter", "`IIIIII", 0},
                                   {"not a number", "`0a.250", 0},
                                   {"empty", "", 0},
                               });
    }
}

namespace {

// Each frame gets its own CR, the last one included. A test that wants an unfinished frame adds it
// behind the result.
std::string Quadros(const std::vector<std::string>& quadros) {
    std::string texto;
    for (const auto& q : quadros) texto += q + CR;
    return texto;
}

}  // namespace

// The frames wait in the line; the newest three decide.
TEST(DriversToledo, Toledo2180WantsTheNewestThreeFramesAlike) {
    // The case names count from the end of the list, where the newest frame is. One frame of
    // 01.255 among the last three is enough for -1, the unstable status, while differences further
    // back are ignored.
    const struct {
        const char* caso;
        std::vector<std::string> quadros;
        double peso;
    } casos[] = {
        {"five alike", {"`01.250", "`01.250", "`01.250", "`01.250", "`01.250"}, 1.25},
        {"the older ones may differ", {"`09.999", "`05.000", "`01.250", "`01.250", "`01.250"}, 1.25},
        {"the newest differs", {"`01.250", "`01.250", "`01.250", "`01.250", "`01.255"}, -1},
        {"the third newest differs", {"`01.250", "`01.250", "`01.255", "`01.250", "`01.250"}, -1},
        {"the second newest differs", {"`01.250", "`01.250", "`01.250", "`01.255", "`01.250"}, -1},
        {"three are enough", {"`01.250", "`01.250", "`01.250"}, 1.25},
        {"a frame cut before the newest three", {"01.0", "`01.250", "`01.250", "`01.250"}, 1.25},
    };
    for (M modelo : {M::balToledo2180, M::balToledoTi420}) {
        ScriptedScale balanca;
        auto bal = BalancaNoHook(modelo, balanca);
        // LeSerial is called on the driver itself and not through LePeso, so the scale is
        // activated by hand first.
        bal->Ativar();
        for (const auto& c : casos) {
            // Replaces the whole line, so frames left by the row before cannot count among the
            // newest three.
            balanca.pending = Quadros(c.quadros);
            bal->BAL().LeSerial(500);
            EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), c.peso) << ToString(modelo) << ": " << c.caso;
            // The reply is the newest frame alone, also when the three differ and no weight
            // results.
            EXPECT_EQ(bal->UltimaResposta(), c.quadros.back()) << c.caso;  // the CR consumed
        }
    }
}

// Lines without the grave accent are no frames: noise, no usable reply.
// Fewer than three frames by the time-out: a read that failed.
TEST(DriversToledo, Toledo2180WithoutThreeFramesHasNoWeight) {
    const struct {
        const char* caso;
        // Raw text and not a list of frames, because the last case ends in a piece without its CR.
        std::string linha;
        double peso;
        TStatusPeso status;
    } casos[] = {
        {"no grave accent", Quadros({"x", "x", "01.250", "01.250", "01.250"}), 0, TStatusPeso::Invalida},
        {"two frames", Quadros({"`01.250", "`01.250"}), -9, TStatusPeso::TempoEsgotado},
        {"the third cut short", Quadros({"`01.250", "`01.250"}) + "`01.2", -9, TStatusPeso::TempoEsgotado},
    };
    for (const auto& c : casos) {
        ScriptedScale balanca;
        auto bal = BalancaNoHook(M::balToledo2180, balanca);
        bal->Ativar();
        balanca.pending = c.linha;
        // Two of the cases have to wait for the time-out, so it is kept short.
        bal->BAL().LeSerial(200);
        EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), c.peso) << c.caso;
        // The status tells apart what the weight alone cannot. Three equal lines without an accent
        // are a complete but useless reply, Invalida with 0. Too few frames are a time-out,
        // TempoEsgotado with -9.
        EXPECT_EQ(bal->BAL().Leitura().Status, c.status) << c.caso;
    }
}

TEST(DriversToledo, Toledo2180RequestsThenReadsTheNewestFrames) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balToledo2180, balanca);
    // All five frames arrive as one answer. The first two differ from the rest and must not spoil
    // the result.
    balanca.answers = {Quadros({"`00.500", "`00.700", "`01.250", "`01.250", "`01.250"})};
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
    EXPECT_EQ(balanca.sent, std::vector<std::string>{ENQ});
    // The older frames are taken off the line too, so they cannot be counted by the next read.
    EXPECT_TRUE(balanca.pending.empty());
}

// A time-out also gives -9, so the status Erro is what marks a read that threw. The exception must
// not leave LeSerial.
TEST(DriversToledo, Toledo2180ReadFailureIsMinusNine) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balToledoTi420, balanca);
    bal->Device().SetHookLeString([](int, int, std::string&) { throw Exception("falha de leitura"); });
    bal->Ativar();
    bal->BAL().LeSerial(500);
    EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), -9);
    EXPECT_EQ(bal->BAL().Leitura().Status, TStatusPeso::Erro);
}

// ---------------------------------------------------------------------------
// Toledo 9091 8530 8540 and BCS21

TEST(DriversToledo, Toledo9091ReturnsTheWholeNumberAsSent) {
    // The number is returned undivided, 001250 as 1250, and a point in it makes it unusable. A
    // reply without its STX is an error, -9, while one that has the STX but no readable number
    // gives 0.
    ConferirTabela(M::balToledo9091_8530_8540, {
                                                   {"after a blank", STX + "ab 001250" + CR, 1250},
                                                   {"without the blank", STX + "ab001250" + CR, 1250},
                                                   {"zero", STX + "ab 000000" + CR, 0},
                                                   {"decimal point does not convert", STX + "ab 01.250" + CR, 0},
                                                   {"not a number", STX + "ab 0a1250" + CR, 0},
                                                   {"too short", STX + "ab", 0},
                                                   {"no STX", "xab 001250" + CR, -9},
                                                   {"empty", "", -9},
                                               });
}

TEST(DriversToledo, ToledoBCS21ReadsTheStatusBeforeTheWeight) {
    SeparatorGuard guarda;
    for (char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        // The two characters after the STX decide first: S- is -2 and D with either sign is -1,
        // even though the weights in those rows have seven bytes. The width of eight matters just
        // for S+, where a wrong width or a bad digit gives -9. An unknown pair gives 0.
        ConferirTabela(M::balToledoBCS21, {
                                              {"stable", STX + "S+0001.250" + CR, 1.25},
                                              {"stable, lower case", STX + "s+0001.250" + CR, 1.25},
                                              {"stable, comma", STX + "S+0001,250" + CR, 1.25},
                                              {"trimmed", STX + "  S+0001.250  " + CR, 1.25},
                                              {"blank-padded", STX + "S+   1.250" + CR, 1.25},
                                              {"no CR: to the end", STX + "S+0002.500", 2.5},
                                              {"from the last STX", STX + "D+000.100" + CR + STX + "S+0003.000" + CR, 3},
                                              // The weight has 8 bytes, characters 3 to 10.
                                              {"seven bytes", STX + "S+001.250" + CR, -9},
                                              {"nine bytes", STX + "S+00001.250" + CR, -9},
                                              {"negative", STX + "S-001.250" + CR, -2},
                                              {"unstable D+", STX + "D+001.250" + CR, -1},
                                              {"unstable d-", STX + "d-001.250" + CR, -1},
                                              {"other status", STX + "XX001.250" + CR, 0},
                                              {"stable, not a number", STX + "S+00a.250" + CR, -9},
                                              {"empty", "", 0},
                                          });
    }
}
