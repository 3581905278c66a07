// Readings as a real line delivers the bytes: frames split across reads, a
// byte at a time, back to back, a buffer that fills while nobody reads. A
// reading decides from the newest whole frame, and says what it means.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "scale/VornQuadro.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {

const std::string SOH(1, Byte::SOH);

// ---------------------------------------------------------------------------
// The frame assembler on its own

std::vector<std::string> EmPedacos(const TFormatoQuadro& formato, const std::vector<std::string>& pedacos,
                                   bool sincronizado) {
    TVornMontadorQuadros montador(formato);
    if (sincronizado) montador.Sincronizar();
    std::deque<std::string> quadros;
    for (const auto& p : pedacos) {
        montador.Acrescentar(p);
        montador.Extrair(quadros, 100);
    }
    return {quadros.begin(), quadros.end()};
}

TEST(MontadorQuadros, EverySplitOfTheLineGivesTheSameFrames) {
    const struct {
        const char* caso;
        TFormatoQuadro formato;
        std::string linha;
        std::vector<std::string> quadros;
    } casos[] = {
        {"opened and closed", QuadroEntre(SOH, {STX}), SOH + "  1.250E" + STX + SOH + "  2.500I" + STX,
         {SOH + "  1.250E" + STX, SOH + "  2.500I" + STX}},
        {"closed only, line ends between", QuadroAte({"\r", "\n"}), "ST,GS,   01.250\r\nUS,GS,   02.500\r\n",
         {"ST,GS,   01.250\r", "US,GS,   02.500\r"}},
        {"fixed length", QuadroDeTamanho("\n", 6), "\n0 1.2\n0 2.5", {"\n0 1.2", "\n0 2.5"}},
        {"header line kept", QuadroEntre(STX, {"\r"}).ComCabecalho(), "2090\r\n" + STX + "0x0001250\r\n",
         {"2090\r\n" + STX + "0x0001250\r"}},
        {"CR LF is one line end", QuadroAte({"\r"}), "X001250\r\nX002500\r\n", {"X001250\r", "X002500\r"}},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(EmPedacos(c.formato, {c.linha}, true), c.quadros) << c.caso;
        for (std::size_t corte = 1; corte < c.linha.size(); ++corte)
            EXPECT_EQ(EmPedacos(c.formato, {c.linha.substr(0, corte), c.linha.substr(corte)}, true), c.quadros)
                << c.caso << ", cut at " << corte;
        std::vector<std::string> bytes;
        for (const char b : c.linha) bytes.emplace_back(1, b);
        EXPECT_EQ(EmPedacos(c.formato, bytes, true), c.quadros) << c.caso << ", a byte at a time";
    }
}

TEST(MontadorQuadros, AFrameCaughtHalfwayIsNoFrame) {
    // Without an opening byte, what comes before the first line end may be
    // the tail of a frame: it counts only when the reader knows it starts
    // a reply.
    const TFormatoQuadro precision = QuadroAte({"\r"});
    EXPECT_EQ(EmPedacos(precision, {"250\rX002500\r"}, false), std::vector<std::string>{"X002500\r"});
    EXPECT_EQ(EmPedacos(precision, {"X001250\rX002500\r"}, true), (std::vector<std::string>{"X001250\r", "X002500\r"}));
    // With one, noise before it goes, and an opening byte before the close
    // starts the frame again.
    const TFormatoQuadro lider = QuadroEntre(SOH, {STX});
    EXPECT_EQ(EmPedacos(lider, {"50E" + STX + SOH + "  2.5"}, false), std::vector<std::string>{});
    EXPECT_EQ(EmPedacos(lider, {"50E" + STX + SOH + "  2.5", "00E" + STX}, false),
              std::vector<std::string>{SOH + "  2.500E" + STX});
    EXPECT_EQ(EmPedacos(lider, {SOH + "  1.2" + SOH + "  2.500E" + STX}, false),
              std::vector<std::string>{SOH + "  2.500E" + STX});
}

TEST(MontadorQuadros, ALineThatNeverClosesAFrameKeepsOnlyItsNewestBytes) {
    TVornMontadorQuadros montador(QuadroAte({"\r"}));
    montador.Sincronizar();
    std::deque<std::string> quadros;
    for (int i = 0; i < 100; ++i) {
        montador.Acrescentar(std::string(1000, 'x'));
        montador.Extrair(quadros, 1);
    }
    EXPECT_LE(montador.Pendente().size(), TVornMontadorQuadros::MaxPendente);
    EXPECT_TRUE(quadros.empty());
    // The bytes kept may be the middle of anything: the next line end only
    // brings the reader back in step.
    montador.Acrescentar("\rX001250\r");
    montador.Extrair(quadros, 1);
    EXPECT_EQ(quadros, std::deque<std::string>{"X001250\r"});
}

// ---------------------------------------------------------------------------
// A scale on a pseudo-terminal that sends what a script says: pieces of
// frames with pauses between them, the way a serial line delivers bytes.

struct CasoContinuo {
    const char* nome;
    M modelo;
    std::string estavel;    // a frame of 1.25 kg
    std::string outro;      // a frame of 2.5 kg
    std::string instavel;   // a frame that says the weight moves
};

const CasoContinuo kContinuos[] = {
    {"Lider", M::balLider, SOH + "  1.250E" + STX, SOH + "  2.500E" + STX, SOH + "  2.500I" + STX},
    {"Libratek", M::balLibratek, "ST,GS,   01.250\r\n", "ST,GS,   02.500\r\n", "US,GS,   02.500\r\n"},
    {"Precision", M::balPrecision, "X001250\r", "X002500\r", "A002500\r"},
    {"PrecisionSTX", M::balPrecision, STX + " 001250\r", STX + " 002500\r", STX + "A002500\r"},
    {"Lenke", M::balLenkeLK2500, STX + " 001250  \r", STX + " 002500  \r", STX + " 002500MP\r"},
    {"LenkeSemSTX", M::balLenkeLK2500, "  001250  \r", "  002500  \r", "  002500MP\r"},
};

void PrintTo(const CasoContinuo& c, std::ostream* out) { *out << c.nome; }

struct LeituraContinua : ::testing::TestWithParam<CasoContinuo> {};

// A component on the line, active; then the scale sends `inicio` once and
// `repetido` over and over (started once the reader has the port open, so
// nothing is lost to the opening).
std::unique_ptr<TVornBAL> Ativa(PtyScale& linha, M modelo, Script inicio, Script repetido) {
    auto bal = std::make_unique<TVornBAL>(std::make_unique<TVornManualTimer>());
    bal->SetModelo(modelo);
    bal->SetPorta(linha.Path());
    bal->Ativar();
    linha.Send(std::move(inicio), std::move(repetido));
    return bal;
}

// The line end that closes whatever the scale said before.
std::string FimAnterior(M modelo) { return modelo == M::balLider ? std::string() : "\r"; }

TEST_P(LeituraContinua, AFrameSplitAcrossReadsIsReadWhole) {
    const CasoContinuo& c = GetParam();
    for (const std::size_t corte : {std::size_t{1}, c.estavel.size() / 2, c.estavel.size() - 1}) {
        PtyScale linha;
        const TLeituraPeso leitura = Ativa(linha, c.modelo, {}, Split(c.estavel, corte, 10))->LerPeso(3000);
        EXPECT_DOUBLE_EQ(leitura.Valor, 1.25) << "cut at " << corte << ": " << VisualizarBytes(leitura.Resposta);
        EXPECT_EQ(leitura.Status, TStatusPeso::Ok);
    }
}

TEST_P(LeituraContinua, AByteAtATimeIsReadWhole) {
    const CasoContinuo& c = GetParam();
    PtyScale linha;
    const TLeituraPeso leitura = Ativa(linha, c.modelo, {}, ByteByByte(c.estavel, 2))->LerPeso(3000);
    EXPECT_DOUBLE_EQ(leitura.Valor, 1.25) << VisualizarBytes(leitura.Resposta);
}

TEST_P(LeituraContinua, FramesBackToBackAreNeverReadFromTheirMiddle) {
    const CasoContinuo& c = GetParam();
    // A byte a millisecond with no pause between frames: a read may start
    // anywhere in a frame.
    for (int tentativa = 0; tentativa < 8; ++tentativa) {
        PtyScale linha;
        auto bal = Ativa(linha, c.modelo, Whole(std::string(static_cast<std::size_t>(tentativa), 'x')),
                         ByteByByte(c.estavel, 1));
        const TLeituraPeso leitura = bal->LerPeso(3000);
        EXPECT_DOUBLE_EQ(leitura.Valor, 1.25) << "try " << tentativa << ": " << VisualizarBytes(leitura.Resposta);
    }
}

// The application activates the component; the weight changes while nobody
// reads, the line buffering every frame; the reading takes the newest.
TEST_P(LeituraContinua, AReadingWhileActiveTakesTheNewestFrameNotTheOldest) {
    const CasoContinuo& c = GetParam();
    Script antes{{FimAnterior(c.modelo), 0}};
    for (int i = 0; i < 20; ++i) antes.push_back({c.estavel, 0});
    for (int i = 0; i < 20; ++i) antes.push_back({c.outro, 0});
    PtyScale linha;
    auto bal = Ativa(linha, c.modelo, antes, {{c.outro, 100}});
    ASSERT_TRUE(linha.WaitSent());
    const TLeituraPeso leitura = bal->LerPeso(3000);
    EXPECT_DOUBLE_EQ(leitura.Valor, 2.5) << VisualizarBytes(leitura.Resposta);
}

TEST_P(LeituraContinua, AnUnstableNewestFrameMakesTheReadingUnstable) {
    const CasoContinuo& c = GetParam();
    Script antes{{FimAnterior(c.modelo), 0}};
    for (int i = 0; i < 10; ++i) antes.push_back({c.estavel, 0});
    antes.push_back({c.instavel, 0});
    // After the burst the scale goes quiet: the unstable frame stays the
    // newest for the whole reading.
    PtyScale linha;
    auto bal = Ativa(linha, c.modelo, antes, {});
    ASSERT_TRUE(linha.WaitSent());
    const TLeituraPeso leitura = bal->LerPeso(500);
    EXPECT_DOUBLE_EQ(leitura.Valor, -1) << VisualizarBytes(leitura.Resposta);
    EXPECT_EQ(leitura.Status, TStatusPeso::Instavel);
}

// A line that always has a byte more (frames faster than the reader takes
// them): the reading catches up a few times, then decides; it does not
// chase the line until its deadline.
TEST(LeituraContinuaRapida, ALineThatNeverPausesIsReadLongBeforeTheDeadline) {
    std::string rajada;
    for (int i = 0; i < 100; ++i) rajada += "`01.250\r";
    PtyScale linha;
    auto bal = Ativa(linha, M::balToledo2180, {}, {{rajada, 1}});
    const long long inicio = AgoraMs();
    bal->BAL().LeSerial(20000);
    EXPECT_LT(AgoraMs() - inicio, 10000);
    EXPECT_DOUBLE_EQ(bal->UltimoPesoLido(), 1.25) << VisualizarBytes(bal->UltimaResposta());
}

INSTANTIATE_TEST_SUITE_P(Modelos, LeituraContinua, ::testing::ValuesIn(kContinuos),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---------------------------------------------------------------------------
// What a reply means, as a read takes it

struct CasoLeitura {
    const char* caso;
    M modelo;
    std::string resposta;
    double valor;
    TStatusPeso status;
    double kg;
};

void ConferirLeituras(const std::vector<CasoLeitura>& casos) {
    SeparatorGuard guarda;
    for (const char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        for (const auto& c : casos) {
            auto bal = Balanca(c.modelo);
            const TLeituraPeso leitura = bal->BAL().LerResposta(c.resposta);
            EXPECT_DOUBLE_EQ(leitura.Valor, c.valor) << c.caso << " with " << separador;
            EXPECT_EQ(ToString(leitura.Status), std::string(ToString(c.status))) << c.caso << " with " << separador;
            EXPECT_DOUBLE_EQ(leitura.Peso, c.kg) << c.caso << " with " << separador;
        }
    }
}

TEST(LeituraTipada, AReplyThatIsNoWeightIsInvalidNotAnEmptyPlate) {
    ConferirLeituras({
        {"Precision zero", M::balPrecision, STX + " 000000\r", 0, TStatusPeso::Zero, 0},
        {"Precision letters", M::balPrecision, STX + " SSSSSS\r", 0, TStatusPeso::Invalida, 0},
        {"Lenke letters", M::balLenkeLK2500, STX + " SSSSSS  \r", 0, TStatusPeso::Invalida, 0},
        {"Capital zero", M::balCapital, "E 00.000X\r", 0, TStatusPeso::Zero, 0},
        {"Capital garbage", M::balCapital, "E garbage\r", 0, TStatusPeso::Invalida, 0},
        {"Micheletti letters", M::balMicheletti, "ABCIIIIIII\r", 0, TStatusPeso::Invalida, 0},
        {"TRU-Test zero", M::balWeighTRUTest, "[0.000]", 0, TStatusPeso::Zero, 0},
        {"TRU-Test letters", M::balWeighTRUTest, "[abc]", 0, TStatusPeso::Invalida, 0},
        {"LucasTec overload line", M::balLucasTec,
         STX + "P ------ kg L\r" + STX + "P ------ kg L\r" + STX + "P ------ kg L\r", 0, TStatusPeso::Invalida, 0},
        // Dashes are the display off its range: no weight, but not noise.
        {"Lider dashes", M::balLider, SOH + "-------E" + STX, 0, TStatusPeso::Sobrepeso, 0},
        {"Toledo zero", M::balToledo, STX + "00.000" + ETX, 0, TStatusPeso::Zero, 0},
        {"Toledo noise without a frame", M::balToledo, "garbage", 0, TStatusPeso::Invalida, 0},
        {"Toledo reply the line's silence ends", M::balToledo, STX + "1.250kg", 1.25, TStatusPeso::Ok, 1.25},
        {"nothing", M::balToledo, "", -9, TStatusPeso::SemResposta, -9},
    });
}

// A negative weight that equals a result code is still a weight.
TEST(LeituraTipada, ANegativeWeightIsNegativeEvenWhereItsNumberIsACode) {
    ConferirLeituras({
        {"Rinnert -1.000", M::balRinnert, "-1.000" + ETX, -1, TStatusPeso::Negativo, -1},
        {"Rinnert -10", M::balRinnert, "-10.00" + ETX, -10, TStatusPeso::Negativo, -10},
        {"Rinnert unstable", M::balRinnert, "+I" + ETX, -1, TStatusPeso::Instavel, -1},
        {"Toledo 2090 r", M::balToledo2090, "x\r\n" + STX + "arb0001000cdefg\r\n", -1, TStatusPeso::Negativo, -1},
    });
}

TEST(LeituraTipada, ARequestLoopStopsAtANegativeWeightThatLooksLikeUnstable) {
    ScriptedScale balanca;
    auto bal = BalancaNoHook(M::balRinnert, balanca);
    balanca.answers = {"+1.000" + ETX, "-1.000" + ETX, "+2.000" + ETX};
    balanca.answers.pop_front();
    const TLeituraPeso leitura = bal->LerPeso(2000);
    EXPECT_DOUBLE_EQ(leitura.Valor, -1);
    EXPECT_EQ(leitura.Status, TStatusPeso::Negativo);
    EXPECT_EQ(balanca.sent.size(), 1u);  // not asked again as if unstable
}

// Toledo's continuous output: STX, status bytes A B C, six digits of
// weight, six of tare, CR, a check byte. Byte B (bit 5 always set): bit 3
// the weight moves, bit 2 out of range, bit 1 negative.
TEST(LeituraTipada, ToledoContinuousStatusByteSaysMotionSignAndRange) {
    auto quadro = [](char a, char b, const std::string& peso) {
        return STX + std::string(1, a) + std::string(1, b) + "\x60" + peso + "000000\r" + "\x5f";
    };
    ConferirLeituras({
        {"at rest", M::balToledo, quadro('\x2c', '\x70', "003845"), 38.45, TStatusPeso::Ok, 38.45},
        {"three decimals", M::balToledo, quadro('\x24', '\x70', "001250"), 1.25, TStatusPeso::Ok, 1.25},
        {"moving", M::balToledo, quadro('\x2c', '\x78', "003845"), -1, TStatusPeso::Instavel, 38.45},
        {"negative", M::balToledo, quadro('\x2c', '\x72', "000002"), -2, TStatusPeso::Negativo, -0.02},
        {"out of range", M::balToledo, quadro('\x2c', '\x74', "007094"), -10, TStatusPeso::Sobrepeso, 70.94},
        {"zero", M::balToledo, quadro('\x2c', '\x70', "000000"), 0, TStatusPeso::Zero, 0},
        // A byte in that place without bit 5 is no status byte.
        {"no status byte", M::balToledo, STX + "0\x08" + "0001250000000\r", 1.25, TStatusPeso::Ok, 1.25},
    });
}

TEST(LeituraTipada, AlfaHonoursItsSignAndItsUnstableMark) {
    ConferirLeituras({
        {"gross", M::balAlfa, "PB: 135,02 T: 000,00\r\n", 135.02, TStatusPeso::Ok, 135.02},
        {"net", M::balAlfa, "PL: 035,02 T: 100,00\r\n", 35.02, TStatusPeso::Ok, 35.02},
        {"unstable", M::balAlfa, "**: 230,50 T: 000,00\r\n", -1, TStatusPeso::Instavel, 230.5},
        {"negative", M::balAlfa, "PB:-000,50 T: 000,00\r\n", -2, TStatusPeso::Negativo, -0.5},
        {"hundredths", M::balAlfa, "P000001250\r", 12.5, TStatusPeso::Ok, 12.5},
    });
}

TEST(LeituraTipada, MichelettiFindsItsP15FrameInsideTheReply) {
    const std::string p15 = STX + "  1250  99999  79999" + ETX;
    ConferirLeituras({
        {"alone", M::balMicheletti, p15, 1.25, TStatusPeso::Ok, 1.25},
        {"a stray byte before", M::balMicheletti, "x" + p15, 1.25, TStatusPeso::Ok, 1.25},
        {"a line end after", M::balMicheletti, p15 + "\r\n", 1.25, TStatusPeso::Ok, 1.25},
        {"kilograms with a point", M::balMicheletti, STX + " 1.250  99999  79999" + ETX, 1.25, TStatusPeso::Ok, 1.25},
    });
    // The number decoder finds it too.
    auto bal = Balanca(M::balMicheletti);
    EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso("x" + p15 + "\r\n"), 1.25);
}

// decode takes a reply as a read would: the read's own rules apply.
TEST(LeituraTipada, ADecodedReplyMeansWhatTheSameReplyReadMeans) {
    ConferirLeituras({
        {"Libratek unstable", M::balLibratek, "US,GS,   01.250\r\n", -1, TStatusPeso::Instavel, -1},
        {"Libratek stable", M::balLibratek, "ST,GS,   01.250\r\n", 1.25, TStatusPeso::Ok, 1.25},
        {"TRU-Test unstable", M::balWeighTRUTest, "[U1.250]", -1, TStatusPeso::Instavel, -1},
        {"TRU-Test empty", M::balWeighTRUTest, "[]", -9, TStatusPeso::Invalida, -9},
        {"Toledo 2180 newest three", M::balToledo2180, "`01.250\r`01.250\r`01.250\r", 1.25, TStatusPeso::Ok, 1.25},
        {"Toledo 2180 disagreeing", M::balToledo2180, "`01.250\r`01.250\r`01.255\r", -1, TStatusPeso::Instavel, -1},
    });
}

// ---------------------------------------------------------------------------
// Where a reply ends

// Replies that carry no line end, answered on a real line: the line falling
// silent ends them.
TEST(FimDaResposta, ARequestsReplyWithoutALineEndEndsWhenTheLineFallsSilent) {
    const struct {
        const char* caso;
        M modelo;
        std::string resposta;
        double valor;
    } casos[] = {
        {"Marel", M::balMarelCG62XL, STX + "0123456789abc" + "    1.250", 1.25},
        {"Marel without STX", M::balMarelCG62XL, "0123456789abc" + std::string("    1.250"), 1.25},
        {"Urano in grams", M::balUrano, "PESO(L):    135 g      TARA:      0 g\x1b[K\x1b[0m", 0.135},
        {"Weightech WT27R_ETH", M::balWeightechWT27R_ETH, "0  kg   +01.250", 1.25},
        {"Toledo, format not yet known", M::balToledo, STX + "1.250kg", 1.25},
        {"Weightech WT1000 record without LF", M::balWeightechWT1000, "0" + std::string(17, ' ') + "012.345", 12.345},
    };
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    for (const auto& c : casos) {
        PtyScale balanca;
        balanca.SetReply(c.resposta);
        auto bal = Balanca(c.modelo);
        bal->SetPorta(balanca.Path());
        const TLeituraPeso leitura = bal->LerPeso(3000);
        EXPECT_DOUBLE_EQ(leitura.Valor, c.valor) << c.caso << ": " << VisualizarBytes(leitura.Resposta);
        EXPECT_EQ(leitura.Status, TStatusPeso::Ok) << c.caso;
        // The reply read is the decoded one too.
        EXPECT_DOUBLE_EQ(bal->BAL().LerResposta(c.resposta).Valor, c.valor) << c.caso;
    }
}

// A scale that sends on its own even when asked: the tail of the frame in
// flight when the request went out is no reply.
TEST(FimDaResposta, TheTailOfAFrameInFlightIsDroppedNotDecoded) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    const std::string p15 = STX + "  1250  99999 124999" + ETX;
    ScriptedScale micheletti;
    auto bal = BalancaNoHook(M::balMicheletti, micheletti);
    micheletti.answers = {"99 124999" + ETX + p15};
    EXPECT_DOUBLE_EQ(bal->LerPeso(1000).Valor, 1.25) << VisualizarBytes(bal->UltimaResposta());

    // LucasTec: the line in progress when the request went out is not one
    // of the three that must agree.
    ScriptedScale lucasTec;
    auto outra = BalancaNoHook(M::balLucasTec, lucasTec);
    const std::string linha = STX + "P 1.200 kg L 0.000 kg T 1.200 kg B \r";
    lucasTec.answers = {"0 kg T 1.300 kg B \r" + linha + linha + linha};
    const TLeituraPeso leitura = outra->LerPeso(1000);
    EXPECT_DOUBLE_EQ(leitura.Valor, 1.2) << VisualizarBytes(leitura.Resposta);
    EXPECT_EQ(leitura.Status, TStatusPeso::Ok);
}

// A continuous sender's frame waits for its end however long the line
// pauses in it; a frame with an end is never cut by a pause.
TEST(FimDaResposta, APauseInsideAContinuousFrameDoesNotEndIt) {
    PtyScale linha;
    auto bal = Ativa(linha, M::balLibratek, Whole("\r"), {{"ST,GS,   01.", 300}, {"250\r\n", 50}});
    const TLeituraPeso leitura = bal->LerPeso(3000);
    EXPECT_DOUBLE_EQ(leitura.Valor, 1.25) << VisualizarBytes(leitura.Resposta);
}

TEST(FimDaResposta, TheGapGrowsWithSlowLinesAndNeverEndsAReplyTooSoon) {
    auto bal = Balanca(M::balToledo);
    bal->SetPorta("/dev/ttyVORNBAL-NONE");  // a serial port, never opened here
    EXPECT_EQ(bal->BAL().SilencioMs(), 100);
    bal->Device().SetBaud(300);
    // Ten characters of ten bits at 300 baud.
    EXPECT_EQ(bal->BAL().SilencioMs(), 334);
    bal->SetPorta("TCP:127.0.0.1:1");
    EXPECT_EQ(bal->BAL().SilencioMs(), 100);
}

}  // namespace
