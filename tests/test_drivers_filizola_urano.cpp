// Filizola, Magna, Magellan, Urano and Urano POP drivers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "scale/drivers/VornBALMagellan.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {


}  // namespace

// ---------------------------------------------------------------------------
// Filizola

TEST(DriversFilizolaUrano, FilizolaReadsBetweenStxAndEtxOrCr) {
    // The field runs from STX to ETX, or to CR when there is no ETX. Digits without a mark are
    // grams: "001500" is 1500 / 1000 = 1.5. The length rule guards framed numbers, so "1.500" with
    // 5 bytes gives 0, while "IIIII" of the same length is still read as a status. Without STX the
    // rule does not apply and "2.5" is accepted. In a long field the first six bytes count:
    // "001500123456" is cut to "001500". The control byte must spoil the field; trimming it away
    // would leave "01.50" and wrongly yield 1.5.
    ConferirNosDoisSeparadores(M::balFilizola, {
                                       {"kilograms", STX + "01.500" + ETX, 1.5},
                                       {"comma", STX + "01,500" + ETX, 1.5},
                                       {"grams", STX + "001500" + ETX, 1.5},
                                       {"blank-padded", STX + " 1.500" + ETX, 1.5},
                                       // Framed by an STX the field has 6 bytes (or more than 10).
                                       {"five characters", STX + "1.500" + ETX, 0},
                                       {"seven characters", STX + "001.500" + ETX, 0},
                                       {"ten characters", STX + "0000001500" + ETX, 0},
                                       {"control byte in the field", STX + "01.50\x01" + ETX, 0},
                                       {"unstable", STX + "IIIII" + ETX, -1},
                                       {"negative", STX + "NNNNN" + ETX, -2},
                                       {"overload", STX + "SSSSS" + ETX, -10},
                                       {"not a number", STX + "abc" + ETX, 0},
                                       {"ended by CR", STX + "02.500" + CR + "x", 2.5},
                                       {"ETX is looked for before CR", STX + "1.5" + CR + "9" + ETX, 0},
                                       {"no STX", "2.5" + CR, 2.5},
                                       {"no STX, no end: the whole reply", "  2.5  ", 2.5},
                                       {"long field: first six in grams", STX + "001500123456" + ETX, 1.5},
                                       {"long field with a point: kilograms", STX + "01.500 00.000" + ETX, 1.5},
                                       {"long field of letters", STX + "IIIIIIIIIIII" + ETX, -1},
                                       {"empty field", STX + ETX, 0},
                                       {"empty", "", 0},
                                   });
}

// Filizola and Urano ask again while the scale says unstable.
TEST(DriversFilizolaUrano, FilizolaAndUranoRequestAgainUntilStable) {
    // Each model has its own way of saying unstable: Filizola fills the field with I, Urano sends
    // a blank where a stable reply has an asterisk.
    const struct {
        M modelo;
        std::string instavel, estavel;
        double peso;
    } casos[] = {
        {M::balFilizola, STX + "IIIII" + ETX, STX + "01.500" + ETX, 1.5},
        {M::balUrano, " 0PESO: 1,250 kg", "*0PESO: 1,250 kg", 1.25},
    };
    for (const auto& c : casos) {
        ScriptedScale balanca;
        auto bal = BalancaNoHook(c.modelo, balanca);
        // The third answer must stay in the queue, which shows that asking stops at the first
        // stable weight.
        balanca.answers = {c.instavel, c.estavel, STX + "09.999" + ETX};
        EXPECT_DOUBLE_EQ(bal->LePeso(3000), c.peso) << ToString(c.modelo);
        EXPECT_EQ(balanca.sent, std::vector<std::string>(2, ENQ)) << ToString(c.modelo);
        EXPECT_EQ(balanca.answers.size(), 1u) << ToString(c.modelo);
    }
}

// ---------------------------------------------------------------------------
// Magna

TEST(DriversFilizolaUrano, MagnaReadsTheNumberBeforeKg) {
    // The driver takes the text from the last TAB to the CR after it and cuts it at "kg". An
    // earlier CR does not end the field, as in "PESO" CR LF TAB " 2,500 kg" CR, which gives 2.5,
    // and a reply whose CR comes before the TAB gives 0. Digits without a decimal mark followed by
    // a blank are not converted: " 1234 kg" gives neither 1234 nor 1.234 but 0. N is the one
    // status letter of the three that is decoded.
    ConferirNosDoisSeparadores(M::balMagna, {
                                    {"kilograms", "\t 1.234 kg\r", 1.234},
                                    {"comma", "\t 1,234 kg\r", 1.234},
                                    {"whole number keeps its trailing blank", "\t 1234 kg\r", 0},
                                    {"negative", "\t N kg\r", -2},
                                    {"I is no status here", "\t I kg\r", 0},
                                    {"S is no status here", "\t S kg\r", 0},
                                    {"no CR", "\t 1.234 kg", 0},
                                    {"no TAB: from the first byte", " 1.234 kg\r", 1.234},
                                    {"the last TAB's line", "PESO\r\n\t 2,500 kg\r", 2.5},
                                    {"bytes before the TAB", "x\t 1.234 kg\r", 1.234},
                                    {"no unit: to the end of the line", "\t 1.234\r", 1.234},
                                    {"no unit, bytes before the TAB", "x\t 1.234\r", 1.234},
                                    {"TAB after the last CR", "\r\t 1.234 kg", 0},
                                    {"empty", "", 0},
                                });
}

// Both models use a letter of their own where Filizola and Urano send ENQ. Comparing the whole
// list of sent requests also shows that a good reply is not asked for twice.
TEST(DriversFilizolaUrano, MagnaAndMagellanSendTheirOwnRequest) {
    const struct {
        M modelo;
        std::string pedido, resposta;
        double peso;
    } casos[] = {
        {M::balMagna, "P", "\t 1.234 kg\r", 1.234},
        {M::balMagellan, "W", STX + "01250" + CR, 1.25},
    };
    for (const auto& c : casos) {
        ScriptedScale balanca;
        auto bal = BalancaNoHook(c.modelo, balanca);
        balanca.answers = {c.resposta};
        EXPECT_DOUBLE_EQ(bal->LePeso(500), c.peso) << ToString(c.modelo);
        EXPECT_EQ(balanca.sent, std::vector<std::string>{c.pedido}) << ToString(c.modelo);
    }
}

// ---------------------------------------------------------------------------
// Magellan

TEST(DriversFilizolaUrano, MagellanShortAndLongReplies) {
    // Two layouts are told apart by length. A short reply needs ETX or CR and a number of exactly
    // 5 characters, so "01.250" gives 0 while "1.250" gives 1.25. A long reply has exactly 24
    // bytes: 2 leading bytes, 6 of weight, 1 of status and 15 more. There "001250" is 1250 grams,
    // 1.25. With 21 or 25 bytes the positions can no longer be relied on and the result is 0. At
    // 20 bytes the reply counts as short, and without an end mark it also gives 0.
    ConferirNosDoisSeparadores(M::balMagellan,
                   {
                       {"STX ETX", STX + "1.250" + ETX, 1.25},
                       {"whole number, CR", STX + "01250" + CR, 1.25},
                       // Without ETX or CR it may be a long reply cut short.
                       {"whole number to the end", STX + "01250", 0},
                       {"four characters", STX + "1.25" + ETX, 0},
                       {"six characters", STX + "01.250" + ETX, 0},
                       {"no STX", "01250" + CR, 1.25},
                       {"unstable", STX + "IIIII" + ETX, -1},
                       {"negative", STX + "NNNNN" + ETX, -2},
                       {"overload", STX + "SSSSS" + ETX, -10},
                       {"not a number", STX + "abc" + ETX, 0},
                       {"ETX before the STX", ETX + STX + "1.250", 0},
                       {"empty field", STX + ETX, 0},
                       {"long: bytes 3 to 8", "xx001250" + std::string(1, '\x20') + std::string(15, 'y'), 1.25},
                       // 24 bytes: a long reply of another length lost or gained a byte.
                       {"long, 21 bytes", "xx001250" + std::string(1, '\x20') + std::string(12, 'y'), 0},
                       {"long, 25 bytes", "xx001250" + std::string(1, '\x20') + std::string(16, 'y'), 0},
                       // The long field holds grams.
                       {"long with a point", "xx 1.250" + std::string(1, '\x20') + std::string(15, 'y'), 0},
                       {"20 bytes are short", "xx001250" + std::string(12, 'y'), 0},
                       {"empty", "", 0},
                   });
}

// Pairs both marks with both host separators; all four must give the same 1.25. The component is
// created after the separator is set, so the driver starts under the setting being checked.
TEST(DriversFilizolaUrano, MagellanTakesThePointAndTheCommaWhateverTheHostsSeparator) {
    const struct {
        char separador;
        std::string resposta;
        double peso;
    } casos[] = {
        {'.', STX + "1.250" + ETX, 1.25},
        {',', STX + "1.250" + ETX, 1.25},
        {',', STX + "1,250" + ETX, 1.25},
        {'.', STX + "1,250" + ETX, 1.25},
    };
    SeparatorGuard guarda;
    for (const auto& c : casos) {
        SeparatorGuard::Use(c.separador);
        auto bal = Balanca(M::balMagellan);
        EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(c.resposta), c.peso) << c.separador;
    }
}

TEST(DriversFilizolaUrano, MagellanTwoDecimalsFlagLastsForTheDriver) {
    // 24 bytes: bytes 3 to 8 the weight, byte 9 the status (bit 3: two decimals).
    auto longa = [](char status) { return "xx001250" + std::string(1, status) + std::string(15, 'y'); };
    auto bal = Balanca(M::balMagellan);
    // The steps share one driver and depend on their order. 0x28 is 0x20 with bit 3 (0x08) set, so
    // the divisor changes from 1000 to 100 and 001250 becomes 12.5. It then stays at 100: the
    // short "01250" and the later reply with a clear flag both give 12.5. A number with a decimal
    // point is not divided, hence 1.25 at the end.
    const CasoPeso passos[] = {
        {"flag clear", longa('\x20'), 1.25},
        {"flag set", longa('\x28'), 12.5},
        {"short reply after it", STX + "01250" + CR, 12.5},
        {"flag clear again", longa('\x20'), 12.5},
        {"a point is kilograms as sent", STX + "1.250" + ETX, 1.25},
    };
    for (const auto& p : passos) EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(p.resposta), p.peso) << p.caso;
    // Decimais returns the divisor, 100 for two decimals. The cast to a reference throws
    // std::bad_cast if another driver is in place, so the test fails instead of reading a wrong
    // object.
    EXPECT_EQ(dynamic_cast<const TVornBALMagellan&>(bal->BAL()).Decimais(), 100);

    // Changing to another model and back gives a fresh driver with the divisor at 1000 again: 1250
    // / 1000 = 1.25.
    bal->SetModelo(M::balMagna);
    bal->SetModelo(M::balMagellan);
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(STX + "01250" + CR), 1.25);
}

// ---------------------------------------------------------------------------
// Urano and Urano POP

TEST(DriversFilizolaUrano, UranoMarksUnstableAndNegative) {
    // Stability is read from a position, not from a letter: the byte two places before PESO, or
    // the first byte when PESO is absent, is blank while the weight moves. In "*0PESO: 001250kg"
    // that byte is an asterisk, the text after the colon is "001250", and 1250 grams give 1.25. A
    // minus sign is reported as status -2 and the amount is dropped, so "-1,250" does not give
    // -1.25. The blank is checked first, which is why a reply both unstable and negative gives -1.
    // Without a g to end the number the result is 0.
    ConferirNosDoisSeparadores(M::balUrano, {
                                    {"stable", "*0PESO: 1,250 kg", 1.25},
                                    {"stable, point", "*0PESO: 1.250 kg", 1.25},
                                    {"grams", "*0PESO: 001250kg", 1.25},
                                    {"blank two before PESO: unstable", " 0PESO: 1,250 kg", -1},
                                    {"minus after the colon: negative", "*0PESO:-1,250 kg", -2},
                                    {"unstable wins over negative", " 0PESO:-1,250 kg", -1},
                                    {"I in the field", "*0PESO: I kg", -1},
                                    {"N in the field", "*0PESO: N kg", -2},
                                    {"S is no status here", "*0PESO: S kg", 0},
                                    {"no PESO: first byte blank", " 0: 1,250 kg", -1},
                                    {"no PESO: first byte not blank", "*0: 1,250 kg", 1.25},
                                    {"N0 in place of the colon", "*N0 1,250 kg", 1.25},
                                    {"neither colon nor N0: from byte 2", "x1,250 kg", 1.25},
                                    {"no g", "*0PESO: 1,250", 0},
                                    {"empty", "", 0},
                                });
}

TEST(DriversFilizolaUrano, UranoPopReadsLabelOrKg) {
    ConferirNosDoisSeparadores(M::balUranoPOP, {
                                       {"labelled", "PESO L: 1,234kg", 1.234},
                                       {"labelled grams", "PESO L: 001234kg", 1.234},
                                       {"labelled after other bytes", STX + "PESO L: 2,500kg" + CR, 2.5},
                                       {"labelled, g beyond 16 bytes", "PESO L:    1,234 kg", 0},
                                       {"labelled unstable", "PESO L: IIIII kg", -1},
                                       {"before kg", "      001234 kg", 1.234},
                                       {"before kg, negative", "      NNNNNN kg", -2},
                                       {"before kg, S is no status", "      SSSSSS kg", 0},
                                       {"kg near the start", "1kg", 0},
                                       {"neither label nor kg", "001234", 0},
                                       {"empty", "", 0},
                                   });
}

TEST(DriversFilizolaUrano, UranoPopWaits600MsAndReadsOnce) {
    using Relogio = std::chrono::steady_clock;
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balUranoPOP, balanca);
    // Both hooks are wrapped to note when the request leaves and when the reply arrives; the
    // scale's own hooks still do the work.
    Relogio::time_point enviado{}, lido{};
    const auto enviar = bal->Device().HookEnviaString();
    bal->Device().SetHookEnviaString([&, enviar](const std::string& pedido) {
        // Taken before the request is passed on, so the measured span covers the whole wait.
        enviado = Relogio::now();
        enviar(pedido);
    });
    const auto ler = bal->Device().HookLeString();
    bal->Device().SetHookLeString([&, ler](int n, int t, std::string& out) {
        ler(n, t, out);
        // The input is also read to clear it, which brings no bytes. Skipping empty reads keeps
        // lido at the time of the reply.
        if (!out.empty()) lido = Relogio::now();
    });

    // An unstable answer is not asked for again.
    balanca.answers = {"PESO L: IIIII kg", "PESO L: 1,234kg"};
    // The pause does not depend on the caller's time-out: 500 ms is shorter than the 600 ms wait,
    // and the reply is still read.
    EXPECT_DOUBLE_EQ(bal->LePeso(500), -1);
    EXPECT_EQ(balanca.sent, std::vector<std::string>{ENQ});
    EXPECT_EQ(balanca.answers.size(), 1u);
    EXPECT_GE(lido - enviado, std::chrono::milliseconds(600));

    // The answer left in the queue is taken by a new call, so asking again after -1 is up to the
    // caller.
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.234);
}
