// Lider, Saturno, AFTS, Micheletti, Alfa, Libratek and Libratek WT3000IR
// drivers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "scale/VornVenda.h"
#include "sim/SimModelos.h"
#include "util/VornTexto.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {

// A std::string and not a char, so that SOH + "  1.250E" joins text; a char added to a literal
// would move the literal's pointer instead.
const std::string SOH(1, Byte::SOH);


// A scale on a pseudo-terminal that sends the same frame on its own every
// few milliseconds, read or not, until it is destroyed.
struct ContinuousPtyScale : PtyScale {
    ContinuousPtyScale(std::string frame, int intervalMs) { Send({}, {{std::move(frame), intervalMs}}); }
};

// A scale that sends on its own behind the hook port: each read gets the
// next frame of a script, CR LF ended (the line end of the frame before
// comes first, so the first frame is known to be whole), and nothing once
// the script is over.
struct ScriptedReads {
    // The frames without line ends; the hook in Attach adds them, so a frame written here with its
    // own CR LF would end twice.
    std::vector<std::string> replies;
    // Counts reads, not frames: it goes on rising once the script is over, so a test can tell from
    // it exactly how often the driver read.
    std::size_t next = 0;
    // The hook keeps a pointer to this object, so the script has to stay alive and in place for as
    // long as bal reads from it.
    void Attach(TVornBAL& bal) {
        bal.SetPorta("DLL");
        bal.Device().SetHookLeString([this](int, int, std::string& out) {
            // With the replies "US" and "ST" the reads get "\r\nUS\r\n", then "ST\r\n", then an
            // empty string each time. The hook ignores the time-out it is given and returns at
            // once, so a driver that loops on it is bounded only by its own clock.
            out = next < replies.size() ? (next == 0 ? "\r\n" : "") + replies[next] + "\r\n" : std::string();
            ++next;
        });
    }
};

// One Libratek reading of one reply through the hook port, after the line
// end of the frame before it.
double LerLibratek(TVornBAL& bal, ScriptedScale& balanca, const std::string& resposta) {
    // Assigning replaces whatever an earlier case left unread, so one case cannot feed the next.
    // The leading line end closes the frame before, which lets the driver take what follows as a
    // whole frame.
    balanca.pending = "\r\n" + resposta;
    // Calls the driver's read directly and not LePeso, which would read again after an unstable or
    // negative frame. The port must already be active, and the result comes back through
    // UltimoPesoLido.
    bal.BAL().LeSerial(100);
    return bal.UltimoPesoLido();
}

}  // namespace

// ---------------------------------------------------------------------------
// Lider

TEST(DriversLiderLibratek, LiderTakesTheLastStableFrame) {
    ConferirNosDoisSeparadores(M::balLider, {
                                       {"stable", SOH + "  1.250E" + STX, 1.25},
                                       {"comma", SOH + "  1,250E" + STX, 1.25},
                                       {"unstable", SOH + "  1.250I" + STX, -1},
                                       {"unstable frame before", "I" + STX + SOH + "  1.250E" + STX, 1.25},
                                       {"stable frame before an unstable one",
                                        SOH + "  1.250E" + STX + SOH + "  1.300I" + STX, 1.25},
                                       {"the last of two stable frames",
                                        SOH + "  1.250E" + STX + SOH + "  2.500E" + STX, 2.5},
                                       {"lower-case e is found but is no state", SOH + "  1.250e" + STX, 0},
                                       {"lower-case i likewise", SOH + "  1.250i" + STX, 0},
                                       {"no frame: the whole reply", "  1.250E", 1.25},
                                       // The weight has 7 bytes.
                                       {"six bytes", SOH + "01.250E" + STX, 0},
                                       {"eight bytes", SOH + "001.2500E" + STX, 0},
                                       {"blank inside", SOH + "  1 250E" + STX, 0},
                                       {"whole number: kilograms as sent", SOH + "   1250E" + STX, 1250},
                                       {"field of letters", SOH + "abcdefgE" + STX, 0},
                                       {"no letter", SOH + "  1.250" + STX, 0},
                                       {"empty", "", 0},
                                   });
}

// Off the range the display shows dashes, below zero a weight with its
// sign: the number API keeps its 0, the status says which, and so does a
// sale's refusal.
TEST(DriversLiderLibratek, LiderFramesBelowZeroAndOffTheRangeSaySo) {
    struct TCaso {
        const char* Caso;
        std::string Quadro;
        TStatusPeso Status;
        const char* Motivo;  // a sale's refusal
    };
    const TCaso casos[] = {
        {"below zero", SOH + " -1.250E" + STX, TStatusPeso::Negativo, "under-zero"},
        {"below zero, zeros kept", SOH + "-01.250E" + STX, TStatusPeso::Negativo, "under-zero"},
        {"dashes", SOH + "-------E" + STX, TStatusPeso::Sobrepeso, "overload"},
        {"dashes after blanks", SOH + "  -----E" + STX, TStatusPeso::Sobrepeso, "overload"},
        {"a dash inside the digits", SOH + "  1-250E" + STX, TStatusPeso::Invalida, "invalid"},
        {"a sign before letters", SOH + " -abcdeE" + STX, TStatusPeso::Invalida, "invalid"},
        {"a sign alone", SOH + "      -E" + STX, TStatusPeso::Sobrepeso, "overload"},
        {"dashes, moving", SOH + "-------I" + STX, TStatusPeso::Instavel, "unstable"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Caso);
        auto bal = Balanca(M::balLider);
        // The first half decodes the bytes with no port at all, so a failure here lies in the
        // decoder and not in the reading or the sale.
        const TLeituraPeso lida = bal->BAL().LerResposta(c.Quadro);
        EXPECT_EQ(ToString(lida.Status), std::string(ToString(c.Status)));
        // Three different statuses share the value 0, so a caller that looks at Valor alone cannot
        // tell below zero, overload and invalid apart. Only the unstable frame has a code of its
        // own here, -1.
        EXPECT_DOUBLE_EQ(lida.Valor, c.Status == TStatusPeso::Instavel ? -1 : 0);
        if (c.Status == TStatusPeso::Negativo) {
            // Valor is 0 for this status, but Peso keeps the signed weight: " -1.250" and
            // "-01.250" both give -1.25.
            EXPECT_DOUBLE_EQ(lida.Peso, -1.25);
        }

        // The second half sends the same frame through a real port. At one frame every 50 ms some
        // 16 fit into the sale's 800 ms, so a read that starts in the middle of a frame still
        // meets whole ones later.
        ContinuousPtyScale balanca(c.Quadro, 50);
        bal->SetPorta(balanca.Path());
        TVornVendas vendas("balcao");
        TOpcoesVenda opcoes;
        // None of these frames holds a weight that can be sold, so this limit is what keeps the
        // sale from waiting on for a better one.
        opcoes.TimeOutMs = 800;
        const TPesoVenda venda = vendas.Ler(*bal, opcoes);
        // Both sides are compared as text, so a failure prints the two reasons in words, followed
        // by the bytes the sale received.
        EXPECT_EQ(ToString(venda.Motivo), std::string(c.Motivo)) << VisualizarBytes(venda.Leitura.Resposta);
    }
}

// No request is sent; the reply and its result go to the log.
TEST(DriversLiderLibratek, LiderReadsWithoutRequestAndLogsItsResultLine) {
    // Declared before the scale and so destroyed after it: the folder is still there for as long
    // as the scale can write its log.
    TempDir pasta;
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balLider, balanca);
    bal->SetArqLOG(pasta.File("bal.log"));
    const std::string quadro = SOH + "  1.250E" + STX;
    // The frame is put in place before the read, since this driver sends nothing that could
    // trigger an answer.
    balanca.pending = quadro;
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
    EXPECT_TRUE(balanca.sent.empty());
    EXPECT_EQ(bal->UltimaResposta(), quadro);

    const auto linhas = ReadLines(pasta.File("bal.log"));
    // Stops the test here if the log is too short, because the next line indexes the last line but
    // one.
    ASSERT_GE(linhas.size(), 2u);
    const std::string& rx = linhas[linhas.size() - 2];
    // Lider's RX line starts with a blank before the dash; the Libratek log test further down
    // expects "- " without it.
    EXPECT_EQ(rx.substr(0, 3), " - ");
    EXPECT_NE(rx.find(" RX <- [SOH]  1.250E[STX]"), std::string::npos) << rx;
    // The weight is written with the host's decimal separator, so the expected text is built with
    // DoubleParaTexto and not typed as "1.25". The reply is shown as received, with its own point.
    EXPECT_EQ(linhas.back(),
              "              UltimoPesoLido: " + DoubleParaTexto(1.25) + " , Resposta: [SOH]  1.250E[STX]");
}

TEST(DriversLiderLibratek, LiderKeepsReadingAnUnstableScaleUntilTheTimeOut) {
    // A frame every 50 ms against a time-out of 300 ms lets the driver see several unstable
    // frames. It must go on reading after the first one and still end in -1, not in an error.
    ContinuousPtyScale balanca(SOH + "  1.250I" + STX, 50);
    auto bal = Balanca(M::balLider);
    bal->SetPorta(balanca.Path());
    EXPECT_DOUBLE_EQ(bal->LePeso(300), -1);
    // Only the first frame is compared: SOH, seven weight bytes and the letter make 9. How many
    // more frames had arrived by the time-out depends on timing.
    EXPECT_EQ(bal->UltimaResposta().substr(0, 9), SOH + "  1.250I");
}

// ---------------------------------------------------------------------------
// Saturno

TEST(DriversLiderLibratek, SaturnoReadsBeforeTheFirstE) {
    // The text 0001.250 with 0x80 added to each digit: '0' is 0x30 and becomes 0xB0, '5' becomes
    // 0xB5. The point stays plain.
    const std::string altos = "\xB0\xB0\xB0\xB1.\xB2\xB5\xB0";
    // The field ends at the first E, or at the first O if there is no E, or after 9 characters if
    // there is neither. Line ends are taken out before the length is checked, so "0001.2\r\n50E"
    // becomes "0001.250", 8 bytes, and gives 1.25. With neither letter "0001.2500000" is cut to
    // "0001.2500", 9 bytes, and gives 0. Status letters are not held to the 8 bytes: six of them
    // are enough for -1, -2 or -10.
    ConferirNosDoisSeparadores(M::balSaturno, {
                                         {"stable", "0001.250E\r\n", 1.25},
                                         // "," too, whatever the host's separator
                                         {"comma", "0001,250E\r\n", 1.25},
                                         {"digits with the high bit", altos + "E\r\n", 1.25},
                                         {"O in place of E", "0001.250O", 1.25},
                                         {"lower-case e", "0001.250e", 1.25},
                                         {"first E even after an O", "1.5O2E", 0},
                                         {"neither: the first 9 characters", "0001.2500000", 0},
                                         {"neither: 8 characters", "0001.250", 1.25},
                                         // The weight has 8 bytes.
                                         {"seven bytes", "001.250E\r\n", 0},
                                         {"an e among the digits", "0001.2e5E\r\n", 0},
                                         {"[CR] and [LF] texts are removed", "0001.250[CR][LF]E", 1.25},
                                         {"line ends inside are removed", "0001.2\r\n50E", 1.25},
                                         {"unstable", "IIIIIIE", -1},
                                         {"negative", "NNNNNNE", -2},
                                         {"overload", "SSSSSSE", -10},
                                         {"E first", "E0001.250", 0},
                                         {"blanks", "   \r\n", 0},
                                         {"empty", "", 0},
                                     });
}

// ---------------------------------------------------------------------------
// AFTS, Micheletti, Alfa

TEST(DriversLiderLibratek, AftsReversesBytesTwoToEight) {
    // The field arrives with its last digit first: "052.100" turned round is "001.250", so 1.25.
    // Trimming comes before reversing, so trailing blanks cost only leading zeros ("052.1" gives
    // "1.250"), but a leading blank costs the last decimal (" 52.100" gives "001.25") and the
    // result is 0. The status letter is the first character after reversing, which is the last one
    // sent.
    ConferirNosDoisSeparadores(M::balAFTS, {
                                      {"reversed", STX + "052.100" + CR, 1.25},
                                      {"comma", STX + "052,100" + CR, 1.25},
                                      {"blanks trimmed before reversing", STX + "052.1  " + CR, 1.25},
                                      // Kilograms with three decimals, in 7 bytes, then CR.
                                      {"a blank for the last digit", STX + " 52.100" + CR, 0},
                                      {"six bytes", STX + "52.100" + CR, 0},
                                      {"eight bytes", STX + "052.1000" + CR, 0},
                                      {"unstable", STX + "IIIIIII" + CR, -1},
                                      {"negative", STX + "NNNNNNN" + CR, -2},
                                      {"overload", STX + "SSSSSSS" + CR, -10},
                                      {"letter read after reversing", STX + "xxxxxxI" + CR, -1},
                                      {"letter first is last once reversed", STX + "Ixxxxxx" + CR, 0},
                                      {"empty", "", 0},
                                  });
}

// A frame of 22 bytes between STX and ETX is read as P15: its first number is grams, so 0800 gives
// 0.8. Every other reply gives bytes 4 to 10 as kilograms. With x in place of STX and ETX those
// bytes are "0800  9", which is no number, so the result is 0. Status letters mean nothing to this
// driver and also give 0.
TEST(DriversLiderLibratek, MichelettiReadsItsFieldOrTheP15Frame) {
    ConferirNosDoisSeparadores(M::balMicheletti,
                               {
                                   {"bytes 4 to 10", "ABC001.250", 1.25},
                                   {"comma", "ABC001,250", 1.25},
                                   {"P15 frame: grams", STX + "  0800  99999  79999" + ETX, 0.8},
                                   {"P15 frame, zero", STX + "     0  99999      0" + ETX, 0},
                                   {"22 bytes without STX and ETX keep bytes 4 to 10",
                                    "x  0800  99999  79999x", 0},
                                   {"letters are no status", "ABCIIIIIII", 0},
                                   {"short", "ABC", 0},
                                   {"empty", "", 0},
                               });
}

// Both forms hold the weight in bytes 5 to 10. "001250" is hundredths and gives 12.50; after a
// label such as "PB:" the field "001,25" is kilograms as written. Status comes only from the very
// first byte, which is why "N   ------" is -2 while the same text moved one byte to the right is
// 0.
TEST(DriversLiderLibratek, AlfaReadsHundredthsAndTheReplysFirstLetter) {
    ConferirNosDoisSeparadores(M::balAlfa, {
                                      {"hundredths", "Pbcd001250", 12.5},
                                      {"labelled: kilograms, two decimals", "PB: 001,25 T: 000,00\r\n", 1.25},
                                      {"labelled with a point", "PL: 012.50 T: 000,00\r\n", 12.5},
                                      // One form each: a point in the hundredths, three decimals in a labelled one.
                                      {"a point in the hundredths", "Pbcd01.250", 0},
                                      {"labelled, three decimals", "PB: 01,250 T: 000,00\r\n", 0},
                                      {"a digit runs on", "Pbcd0012500", 0},
                                      {"unstable", "Ibcdxxxxxx", -1},
                                      {"overload", "Sxxx------", -10},
                                      {"the first byte is the label", "N   ------", -2},
                                      // Noise before the label would shift the fields.
                                      {"a blank before the label", " N  ------", 0},
                                      {"noise before the label", "<P000000125\r", 0},
                                      {"the field's letter does not count", "abcdIIIIII", 0},
                                      {"no field", "abcd", 0},
                                      {"empty", "", 0},
                                  });
}

// ---------------------------------------------------------------------------
// Libratek

TEST(DriversLiderLibratek, LibratekReadsStateAndWindow) {
    // The sign in byte 7 is looked at before the state, so OL with a minus there is -2 and not
    // -10; a minus in byte 8 does not count. An unknown state gives 0, while ST with a field that
    // is no number gives -9. A frame cut off at "01.2" is -9 too, so a partial number never passes
    // for a weight.
    const CasoPeso casos[] = {
        {"stable", "ST,GS,   01.250\r\n", 1.25},
        {"stable, comma", "ST,GS,   01,250\r\n", 1.25},
        {"unstable", "US,GS,   01.250\r\n", -1},
        {"overload", "OL,GS,   99.999\r\n", -10},
        {"minus in byte 7: negative", "OL,GS,-  01.250\r\n", -2},
        {"minus elsewhere is no sign", "OL,GS, -01.250\r\n", -10},
        {"state in lower case", "st,GS,   01.250\r\n", 0},
        {"other state", "XX,GS,   01.250\r\n", 0},
        {"stable weight that does not convert", "ST,GS,   abcdef\r\n", -9},
        {"a line end alone", "", 0},
        {"a frame the time-out cuts short", "ST,GS,   01.2", -9},
    };
    SeparatorGuard guarda;
    for (const char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        ScriptedScale balanca;
        auto bal = BalancaNoHook(M::balLibratek, balanca);
        // LerLibratek goes straight to the driver's read, so the port has to be opened here; the
        // tests that use LePeso need no such call.
        bal->Ativar();
        // All cases share one scale object, so each result must replace the one before. The lone
        // line end shows it: it has to give 0 although the case before it left -9.
        for (const auto& c : casos) EXPECT_DOUBLE_EQ(LerLibratek(*bal, balanca, c.resposta), c.peso) << c.caso;
    }
}

TEST(DriversLiderLibratek, LibratekLogsTheWeightFieldAfterTheResult) {
    SeparatorGuard guarda;
    // The frame carries a point and the host uses a comma, so the log shows which of the two the
    // driver writes.
    SeparatorGuard::Use(',');
    TempDir pasta;
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balLibratek, balanca);
    bal->SetArqLOG(pasta.File("bal.log"));
    bal->Ativar();
    EXPECT_DOUBLE_EQ(LerLibratek(*bal, balanca, "ST,GS,   01.250\r\n"), 1.25);
    const auto linhas = ReadLines(pasta.File("bal.log"));
    ASSERT_GE(linhas.size(), 2u);
    EXPECT_EQ(linhas[linhas.size() - 2].substr(0, 2), "- ");
    EXPECT_NE(linhas[linhas.size() - 2].find(" RX <- ST,GS,   01.250[CR]"), std::string::npos);
    // Unlike Lider, the result line ends with the weight field and not the whole reply: "
    // 01.250" loses its blanks and takes the host's separator, which gives 01,250.
    EXPECT_EQ(linhas.back(), "              UltimoPesoLido: 1,25 , Resposta: 01,250");
}

// The driver's own window is 7 and 9, whatever window the model before it
// set for itself; one the application set goes with it, and one set
// afterwards wins.
TEST(DriversLiderLibratek, LibratekWindow) {
    auto bal = Balanca(M::balLibratek);  // from the generic driver, window 0 and 0
    EXPECT_EQ(bal->PosIni(), 7);
    // PosFim works as a number of bytes, not an end position: 7 and 9 cover bytes 7 to 15, "
    // 01.250" in the frames here.
    EXPECT_EQ(bal->PosFim(), 9);
    // Its number decoder is the generic window's, which knows no states;
    // a read, and a decode as read, know them.
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso("US,GS,   01.250\r\n"), 1.25);
    EXPECT_DOUBLE_EQ(bal->BAL().LerResposta("US,GS,   01.250\r\n").Valor, -1);

    auto outra = Balanca(M::balNenhum);
    outra->SetPosIni(10);
    outra->SetPosFim(6);
    // The window is set before the model on purpose: changing to Libratek must not overwrite 10
    // and 6 with its own 7 and 9.
    outra->SetModelo(M::balLibratek);
    EXPECT_EQ(outra->PosIni(), 10);
    EXPECT_EQ(outra->PosFim(), 6);

    ScriptedScale balanca;
    bal->SetPorta("DLL");
    balanca.Attach(bal->Device());
    bal->Ativar();
    // The window of 7 and 9 takes in "XYZ01.250", which is no number, so a stable frame ends in
    // -9. With 10 and 6 the same frame yields "01.250".
    EXPECT_DOUBLE_EQ(LerLibratek(*bal, balanca, "ST,GS,XYZ01.250\r\n"), -9);
    bal->SetPosIni(10);
    bal->SetPosFim(6);
    EXPECT_DOUBLE_EQ(LerLibratek(*bal, balanca, "ST,GS,XYZ01.250\r\n"), 1.25);
    // State and sign stay in bytes 1-2 and 7.
    EXPECT_DOUBLE_EQ(LerLibratek(*bal, balanca, "OL,GS,-YZ01.250\r\n"), -2);
    // Zeros set by the application are kept as they are and do not bring back 7 and 9, so even a
    // good stable frame has no field to convert and gives -9.
    bal->SetPosIni(0);
    bal->SetPosFim(0);
    EXPECT_DOUBLE_EQ(LerLibratek(*bal, balanca, "ST,GS,   01.250\r\n"), -9);
}

// The reading goes on after 0 and every negative code, and stops at the
// first weight.
TEST(DriversLiderLibratek, LibratekReadsUntilAWeight) {
    auto bal = Balanca(M::balLibratek);
    ScriptedReads balanca;
    // In order these are worth -2, -1, 0, -9 and 1.25, so each kind of result that must not end
    // the reading comes before the first weight.
    balanca.replies = {"OL,GS,-  01.250", "US,GS,   01.250", "XX", "ST,GS,   abcdef", "ST,GS,   01.250",
                       "ST,GS,   09.999"};
    balanca.Attach(*bal);
    EXPECT_DOUBLE_EQ(bal->LePeso(5000), 1.25);
    // Five reads for five frames: the sixth frame, 09.999, must stay unread, or a later weight
    // could replace the first.
    EXPECT_EQ(balanca.next, 5u);
    EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), 1.25);
    // The LF that ends the line is consumed, but the CR before it stays in the reply.
    EXPECT_EQ(bal->UltimaResposta(), "ST,GS,   01.250\r");
}

// A line with nothing to give (the null device) returns at once; the
// reading stops there instead of asking it again and again until the
// time-out.
TEST(DriversLiderLibratek, LibratekStopsWhenNothingArrives) {
    TempDir pasta;
    auto bal = Balanca(M::balLibratek);
    bal->SetPorta("NULL");
    bal->SetArqLOG(pasta.File("bal.log"));
    // The long time-out makes a mistake visible: a driver that kept asking would hold the test for
    // a minute. The result is 0 and not -9, since nothing was read and nothing failed.
    EXPECT_DOUBLE_EQ(bal->LePeso(60000), 0);
    int rx = 0;
    for (const auto& l : ReadLines(pasta.File("bal.log"))) rx += l.find(" RX <- ") != std::string::npos;
    // One RX line in the log means the port was read exactly once.
    EXPECT_EQ(rx, 1);

    EXPECT_DOUBLE_EQ(bal->LePeso(0), 0);
}

// The last read is cut short by the deadline and gets nothing; the result
// is what the scale said before it.
TEST(DriversLiderLibratek, LibratekKeepsTheLastStateWhenTheTimeRunsOut) {
    const struct {
        std::string resposta;
        double peso;
    } casos[] = {
        {"US,GS,   01.250", -1},
        {"OL,GS,-  01.250", -2},
        {"XX,GS,   01.250", 0},
    };
    for (const auto& c : casos) {
        auto bal = Balanca(M::balLibratek);
        ScriptedReads balanca;
        // One frame only, so every later read gets an empty string. That empty read must not
        // replace the state already seen with 0 or -9.
        balanca.replies = {c.resposta};
        balanca.Attach(*bal);
        EXPECT_DOUBLE_EQ(bal->LePeso(300), c.peso) << c.resposta;
        EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), c.peso) << c.resposta;
        // For the XX frame the expected value is 0, which an empty read could give as well; only
        // the kept reply proves that the frame was remembered.
        EXPECT_EQ(bal->UltimaResposta(), c.resposta + "\r");
    }
}

// A scale that keeps sending the same state: the reading ends at the
// time-out with that state, not with the read the deadline cut short.
TEST(DriversLiderLibratek, LibratekKeepsReadingAStateUntilTheTimeOut) {
    const struct {
        std::string quadro;
        double peso;
    } casos[] = {
        {"US,GS,   01.250\r\n", -1},
        {"OL,GS,-  01.250\r\n", -2},
    };
    for (const auto& c : casos) {
        // About eight frames fit into the 400 ms. The deadline can fall inside one of them, and
        // such a cut frame alone would decode to another result.
        ContinuousPtyScale balanca(c.quadro, 50);
        auto bal = Balanca(M::balLibratek);
        bal->SetPorta(balanca.Path());
        EXPECT_DOUBLE_EQ(bal->LePeso(400), c.peso) << c.quadro;
        EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), c.peso) << c.quadro;
        // Only the state bytes are compared, since the rest of the last reply depends on where the
        // deadline fell.
        EXPECT_EQ(bal->UltimaResposta().substr(0, 2), c.quadro.substr(0, 2));
    }
}

TEST(DriversLiderLibratek, LibratekSilentScaleIsAReadError) {
    PtyScale balanca;  // never asked, so never talks
    auto bal = Balanca(M::balLibratek);
    bal->SetPorta(balanca.Path());
    // An open port that stays silent for the whole time-out is -9, whereas the null device, which
    // returns at once, gives 0.
    EXPECT_DOUBLE_EQ(bal->LePeso(200), -9);
    EXPECT_EQ(bal->UltimaResposta(), "");
}

// ---------------------------------------------------------------------------
// Libratek WT3000IR

TEST(DriversLiderLibratek, LibratekWT3000IRReadsCharactersEightToFifteen) {
    // The state is characters 1 and 2, the sign character 7 and the weight characters 8 to 15, so
    // "ST,GS,+0001.250kg" gives "0001.250", 1.25. The state is enough for an overload, so "OL"
    // alone is -10. Anything that is not one of the known states is -9, where the plain Libratek
    // driver gives 0.
    ConferirNosDoisSeparadores(M::balLibratekWT3000IR,
                               {
                                   {"stable", "ST,GS,+0001.250kg\r\n", 1.25},
                                   {"comma", "ST,GS,+0001,250kg\r\n", 1.25},
                                   {"unstable", "US,GS,+0001.250kg\r\n", -1},
                                   {"overload", "OL,GS,+9999.999kg\r\n", -10},
                                   // the sign column of the reply decoded, not of an earlier one
                                   {"negative", "OL,GS,-0001.250kg\r\n", -2},
                                   {"short overload", "OL", -10},
                                   {"state in lower case", "st,GS,+0001.250kg\r\n", -9},
                                   {"blanks before the state", "  ST,GS,+0001.250kg\r\n", -9},
                                   {"empty", "", -9},
                               });
}

TEST(DriversLiderLibratek, LibratekWT3000IRDecodingSetsTheLastWeight) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balLibratekWT3000IR, balanca);
    // Decoding is not free of side effects in this driver: with no read at all it changes
    // UltimoPesoLido, so decoding a saved reply replaces the last weight.
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso("US,GS,+0001.250kg"), -1);
    EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), -1);

    balanca.answers = {"ST,GS,+0001.250kg\r\n", "ST,GS,+00ab.cdekg\r\n"};
    EXPECT_DOUBLE_EQ(bal->LePeso(500), 1.25);
    // The first answer is stable, so a single request is enough; the second answer is left for the
    // next LePeso.
    EXPECT_EQ(balanca.sent, std::vector<std::string>{ENQ});
    // A stable weight that does not convert is a read error.
    EXPECT_DOUBLE_EQ(bal->LePeso(500), -9);
    EXPECT_EQ(bal->UltimaResposta(), "ST,GS,+00ab.cdekg\r");
}

// ---------------------------------------------------------------------------
// The simulator's replies decode with the drivers.

TEST(DriversLiderLibratek, SimulatorRepliesDecode) {
    using sim::TEstado;
    // Each row gives the simulator a model, one of its reply forms and a state, and names the code
    // the driver must make of it. Lider's negative row expects 0 because its number result has no
    // code for below zero; the other models here that have such a row give -2.
    const struct {
        M modelo;
        int formato;
        TEstado estado;
        double esperado;
    } casos[] = {
        {M::balLider, 0, TEstado::Estavel, 1.25},
        {M::balLider, 0, TEstado::Instavel, -1},
        {M::balLider, 0, TEstado::Negativo, 0},
        {M::balSaturno, 0, TEstado::Estavel, 1.25},
        {M::balSaturno, 0, TEstado::Instavel, -1},
        {M::balSaturno, 0, TEstado::Negativo, -2},
        {M::balSaturno, 0, TEstado::Sobrepeso, -10},
        {M::balSaturno, 1, TEstado::Estavel, 1.25},
        {M::balSaturno, 1, TEstado::Instavel, -1},
        {M::balAFTS, 0, TEstado::Estavel, 1.25},
        {M::balAFTS, 0, TEstado::Instavel, -1},
        {M::balAFTS, 0, TEstado::Negativo, -2},
        {M::balAFTS, 0, TEstado::Sobrepeso, -10},
        {M::balMicheletti, 0, TEstado::Estavel, 1.25},
        {M::balMicheletti, 1, TEstado::Estavel, 1.25},
        {M::balAlfa, 0, TEstado::Estavel, 1.25},
        {M::balAlfa, 0, TEstado::Instavel, -1},
        {M::balAlfa, 0, TEstado::Negativo, -2},
        {M::balAlfa, 0, TEstado::Sobrepeso, -10},
        {M::balLibratekWT3000IR, 0, TEstado::Estavel, 1.25},
        {M::balLibratekWT3000IR, 0, TEstado::Instavel, -1},
        {M::balLibratekWT3000IR, 0, TEstado::Negativo, -2},
        {M::balLibratekWT3000IR, 0, TEstado::Sobrepeso, -10},
    };
    // The replies are built and decoded under both separators, because either side could depend on
    // the host's setting.
    for (const char separador : {'.', ','}) {
        SeparatorGuard guarda;
        SeparatorGuard::Use(separador);
        for (const auto& c : casos) {
            const sim::TSimModelo& linha = sim::SimModeloDe(c.modelo);
            // A lookup that came back with another model's row would test the wrong reply, so the
            // test stops before it is decoded.
            ASSERT_EQ(linha.Modelo, c.modelo) << ToString(c.modelo) << " has no simulator row";
            const std::string resposta = linha.Resposta({1.25, c.estado}, {sim::TemplatePadrao, c.formato});
            // A new scale for each case, since some drivers keep the last weight they decoded.
            auto bal = Balanca(c.modelo);
            EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(resposta), c.esperado)
                << ToString(c.modelo) << " form " << c.formato << " state " << static_cast<int>(c.estado) << ": "
                << VisualizarBytes(resposta);
        }
    }
    // Micheletti's P15 frame is the capture's shape.
    const std::string p15 = sim::SimModeloDe(M::balMicheletti).Resposta({0.8, TEstado::Estavel}, {"", 0});
    // 0.8 kg goes out as 800 grams, filled with blanks to six characters.
    EXPECT_EQ(p15, STX + "   800  99999  79999" + ETX);
    // Saturno's high-bit form sends no plain digit.
    const std::string altos = sim::SimModeloDe(M::balSaturno).Resposta({1.25, TEstado::Estavel}, {"", 1});
    // Each digit carries the high bit (0xB0 to 0xB9), so a search for '0' to '9' must find
    // nothing.
    EXPECT_EQ(altos.find_first_of("0123456789"), std::string::npos) << VisualizarBytes(altos);
}

// Libratek decodes in its read: the simulator's frames go through it.
TEST(DriversLiderLibratek, SimulatorLibratekFramesRead) {
    using sim::TEstado;
    const struct {
        TEstado estado;
        double esperado;
    } casos[] = {
        {TEstado::Estavel, 1.25},
        {TEstado::Instavel, -1},
        {TEstado::Negativo, -2},
        {TEstado::Sobrepeso, -10},
    };
    const sim::TSimModelo& linha = sim::SimModeloDe(M::balLibratek);
    ASSERT_EQ(linha.Modelo, M::balLibratek);
    // Both models send on their own, which matches their drivers: neither sends a request, so a
    // simulator that waited for one would never be read.
    EXPECT_TRUE(linha.SomenteContinuo);
    EXPECT_TRUE(sim::SimModeloDe(M::balLider).SomenteContinuo);
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balLibratek, balanca);
    bal->Ativar();
    for (const auto& c : casos)
        EXPECT_DOUBLE_EQ(LerLibratek(*bal, balanca, linha.Resposta({1.25, c.estado}, {"", 0})), c.esperado)
            << static_cast<int>(c.estado);
}
