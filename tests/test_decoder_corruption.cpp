// Decoders on noisy lines: a frame with one byte gone bad must never read
// "ok" with another weight. The faults testers found, one test each, and
// the oracle of the decoder fuzz target (fuzz/FuzzOraculo.h) run over a
// fixed table of frames, harms and positions.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fuzz/FuzzOraculo.h"
#include "scale/VornBAL.h"
#include "scale/VornBALClass.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {

const std::string SOH(1, Byte::SOH);

TPesoLido Decodificar(M modelo, const std::string& resposta) {
    auto bal = Balanca(modelo);
    return bal->BAL().Decodificar(resposta);
}

struct TCaso {
    M modelo;
    std::string resposta;
};

// No weight: status invalid, and the number the model gives a reply that
// holds none (0, or -9 where the model says so).
void EsperarSemPeso(const std::vector<TCaso>& casos) {
    SeparatorGuard guarda;
    for (const char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        for (const auto& c : casos) {
            const TPesoLido lido = Decodificar(c.modelo, c.resposta);
            EXPECT_EQ(lido.Status, TStatusPeso::Invalida)
                << ToString(c.modelo) << ": " << VisualizarBytes(c.resposta) << " reads " << lido.Valor << " ("
                << ToString(lido.Status) << ") with " << separador;
            EXPECT_TRUE(lido.Valor == 0 || lido.Valor == Peso::Erro) << ToString(c.modelo) << ": " << lido.Valor;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. A scale never sends an exponent.

TEST(DecoderCorruption, AnExponentLetterInTheDigitsIsNoWeight) {
    EsperarSemPeso({
        {M::balToledo, STX + "01.e50" + ETX},
        {M::balToledo, STX + "1.0E50kg" + CR},
        {M::balLibratek, "ST,GS,   01.e50\r"},
        {M::balLibratekWT3000IR, "ST,GS,+001.e250kg\r\n"},
        {M::balLider, SOH + "  1.e50E" + STX},
        {M::balFilizola, STX + "01.e50" + ETX},
        {M::balFilizola, "1.5e250" + CR},
        {M::balToledo2180, "`1.e250\r"},
        {M::balLucasTec, STX + "P 1.e50 kg L 0.000 kg T 1.e50 kg B " + CR},
        {M::balWeighTRUTest, "[1.e50]"},
        {M::balUrano, "*0PESO: 1.e50 kg"},
        {M::balRinnert, "+1.5e99" + ETX},
        {M::balCapital, "E 1.e50X" + CR},
        {M::balMagna, "\t 1.e50 kg\r"},
        {M::balMarelCG62XL, STX + "0000000000000" + "  1.0e250" + CR},
    });
}

TEST(DecoderCorruption, TheWeightConversionReadsDigitsAPointAndASignOnly) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    double valor = 0;
    for (const char* texto : {"1e5", "1.5e1", "1E5", "1.e50", "2e-3", "inf", "nan", "infinity", "0x10", "1,234.5", "1 234"})
        EXPECT_FALSE(ConverterDecimal(texto, valor)) << texto;
    EXPECT_TRUE(ConverterDecimal(" -1.25 ", valor));
    EXPECT_DOUBLE_EQ(valor, -1.25);
    EXPECT_EQ(ConverterPeso("1.5e1").Status, TStatusPeso::Invalida);
    EXPECT_EQ(ConverterPeso("01.e50").Status, TStatusPeso::Invalida);
    EXPECT_THROW(TextoParaDouble("1e3"), Exception);
    // Its own grouping removal stays: that is what it is for.
    EXPECT_DOUBLE_EQ(TextoParaDouble("1.234,56"), 1234.56);
}

// ---------------------------------------------------------------------------
// 2. A fixed-width field of another width, or with a character the model
// does not put there, is no weight.

TEST(DecoderCorruption, AFixedFieldOfAnotherWidthOrCharacterIsNoWeight) {
    EsperarSemPeso({
        // A decimal point where the grams field never has one (12 kg for 12.0 g).
        {M::balPrecision, STX + " 0012.0" + CR},
        // A comma in a field of grams (0.25 kg for 1.250).
        {M::balLenkeLK2500, STX + " 00,250  " + CR},
        {M::balLenkeLK2500, STX + " 00.250  " + CR},
        // A control byte where the last digit should be (0.125 for 1.25).
        {M::balPrecision, STX + " 00125\x01" + CR},
        {M::balLenkeLK2500, STX + " 00125\x01  " + CR},
        // An ETX or CR inside Toledo's 01.250 ends the frame early.
        {M::balToledo, STX + "01" + ETX},
        {M::balToledo, STX + "01." + ETX},
        {M::balToledo, STX + "01" + CR},
        {M::balToledo, STX + "0" + CR},
        // A "g" inside Urano's field.
        {M::balUrano, "*0PESO: 1,2g0 kg"},
        // A byte lost from a fixed field, or added to it.
        {M::balToledo, STX + "01.25" + ETX},
        {M::balToledo, STX + "011.250" + ETX},
        {M::balToledo2180, "`01.25\r"},
        {M::balToledo2180, "`01.2550\r"},
        {M::balFilizola, STX + "01.25" + ETX},
        {M::balDigitron, STX + "0012" + ETX},
        {M::balMagellan, STX + "1.25" + ETX},
        {M::balToledoBCS21, STX + "S+001.250" + CR + "0"},
        {M::balSaturno, "0001.2e5E\r\n"},
        {M::balMicheletti, STX + "00001.23" + CR},
        {M::balWeightechWT27R_ETH, "0  kg   +01.2500\r\n"},
        {M::balToledo9091_8530_8540, STX + "00 0012500" + CR},
        // A Toledo A frame robbed of a byte is no C frame; cut to 16 bytes it
        // is no P03 frame.
        {M::balToledo, STX + "000123400000000000000" + CR},
        {M::balToledo, STX + "0001234000000000"},
        // Magellan's long reply of another length.
        {M::balMagellan, STX + "001234000000000000000" + CR},
    });
}

// The same frames, whole, read as their manuals say.
TEST(DecoderCorruption, TheWholeFramesStillRead) {
    const CasoPeso casos[] = {
        {"Precision", STX + " 001250" + CR, 1.25},
        {"Lenke", STX + " 001250  " + CR, 1.25},
        {"Toledo B", STX + "01.250" + ETX, 1.25},
        {"Toledo C", STX + "1.250kg" + CR, 1.25},
        {"Urano", "*0PESO: 1,250 kg", 1.25},
        {"Toledo 2180", "`01.250\r", 1.25},
    };
    const M modelos[] = {M::balPrecision, M::balLenkeLK2500, M::balToledo, M::balToledo, M::balUrano, M::balToledo2180};
    SeparatorGuard guarda;
    for (const char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        for (std::size_t i = 0; i < std::size(casos); ++i) {
            const TPesoLido lido = Decodificar(modelos[i], casos[i].resposta);
            EXPECT_EQ(lido.Status, TStatusPeso::Ok) << casos[i].caso;
            EXPECT_DOUBLE_EQ(lido.Valor, casos[i].peso) << casos[i].caso;
        }
    }
}

// ---------------------------------------------------------------------------
// 3. Alfa: a reply starts with its label; noise before it shifts the fixed
// positions.

TEST(DecoderCorruption, AlfaReplyNotStartingWithALabelIsNoWeight) {
    const std::string quadro = "P000000125\r";
    EsperarSemPeso({
        {M::balAlfa, "<" + quadro},
        {M::balAlfa, "xy" + quadro},
        {M::balAlfa, "220" + quadro},
        {M::balAlfa, " " + quadro},
        {M::balAlfa, "#PB: 135,02 T: 000,00\r\n"},
    });
}

TEST(DecoderCorruption, AlfaRepliesWithALabelStillRead) {
    ConferirNosDoisSeparadores(M::balAlfa, {
                                               {"hundredths", "P000000125\r", 1.25},
                                               {"gross", "PB: 135,02 T: 000,00\r\n", 135.02},
                                               {"net", "PL: 001,25 T: 000,50\r\n", 1.25},
                                               {"moving", "**: 230,50 T: 000,00\r\n", -1},
                                               {"negative", "PB:-000,50 T: 000,00\r\n", -2},
                                               {"unstable", "I000------\r", -1},
                                               {"negative state", "N000------\r", -2},
                                               {"overload", "S000------\r", -10},
                                           });
}

// ---------------------------------------------------------------------------
// 4. Precision and Lenke: the newest STX before the frame's CR opens it.

TEST(DecoderCorruption, PrecisionAndLenkeFramesOpenAtTheNewestStx) {
    ConferirNosDoisSeparadores(M::balPrecision, {
                                                    {"two STX", STX + STX + " 001250" + CR, 1.25},
                                                    {"a cut frame before", STX + " 00" + STX + " 001250" + CR, 1.25},
                                                    {"two whole frames: the first", STX + " 001250" + CR + STX + " 009999" + CR, 1.25},
                                                });
    ConferirNosDoisSeparadores(M::balLenkeLK2500, {
                                                      {"two STX", STX + STX + " 001250  " + CR, 1.25},
                                                      {"two STX, unstable", STX + STX + " 001250MP" + CR, -1},
                                                      {"a cut frame before", STX + " 0" + STX + " 001250  " + CR, 1.25},
                                                  });
    for (const M modelo : {M::balPrecision, M::balLenkeLK2500})
        EXPECT_EQ(Decodificar(modelo, STX + STX + (modelo == M::balPrecision ? " 001250" : " 001250  ") + CR).Status,
                  TStatusPeso::Ok);
}

// ---------------------------------------------------------------------------
// 5. Micheletti: no tail of a P15 frame reads as a weight.

TEST(DecoderCorruption, MichelettiTailOfAP15FrameIsNoWeight) {
    const std::string p15 = STX + "  1250  99999  12499" + ETX;
    ASSERT_DOUBLE_EQ(Decodificar(M::balMicheletti, p15).Valor, 1.25);
    std::vector<TCaso> caudas;
    for (std::size_t i = 1; i < p15.size(); ++i) caudas.push_back({M::balMicheletti, p15.substr(i)});
    caudas.push_back({M::balMicheletti, "0  99999  79999" + ETX});
    caudas.push_back({M::balMicheletti, "999  79999" + ETX});
    EsperarSemPeso(caudas);
    // The fixed form still reads, as its manual says.
    ConferirNosDoisSeparadores(M::balMicheletti, {
                                                     {"bytes 4 to 10", "ABC001.250", 1.25},
                                                     {"framed", STX + "00001.250" + CR, 1.25},
                                                 });
}

// ---------------------------------------------------------------------------
// 6. The oracle over a table: every form of every model with a simulator
// writer, a few weights, both separators, each harm at every position.

namespace {

using fuzz::TDano;

// Bytes put into or in place of a frame's: digits (put in only), the
// separators, a sign, a blank, exponent letters, a letter, the framing
// control bytes.
const std::string kBytes = std::string("059.,-+ eExg\x02\x03\r\n\x01\x7f", 18);
const std::string kRuidos[] = {"<", "x", "220", "ab#", std::string("\xff\xfe", 2), "\x7f", "9"};

}  // namespace

TEST(DecoderCorruption, NoHarmedFrameReadsOkWithAnotherWeight) {
    SeparatorGuard guarda;
    std::vector<std::string> falhas;
    std::size_t danos = 0;
    for (const char separador : {'.', ','}) {
        SeparatorGuard::Use(separador);
        for (const auto& forma : fuzz::FormasOraculo()) {
            bool algum = false;
            for (const double peso : {1.234, 0.875, 12.345, 5.5, 0.01}) {
                const auto quadro = fuzz::QuadroOraculo(forma, peso);
                if (!quadro) continue;
                algum = true;
                const std::size_t n = quadro->Bytes.size();
                auto conferir = [&](TDano dano, std::size_t posicao, char byte, std::string_view ruido) {
                    const auto danificado = fuzz::Danificar(forma, *quadro, dano, posicao, byte, ruido);
                    if (!danificado) return;
                    ++danos;
                    if (std::string falha = fuzz::JulgarOraculo(forma, *quadro, *danificado); !falha.empty())
                        falhas.push_back(std::string(fuzz::ToString(dano)) + ", " + separador + ": " + falha);
                };
                for (std::size_t p = 0; p <= n; ++p) {
                    for (const char b : kBytes) {
                        conferir(TDano::Inserir, p, b, {});
                        conferir(TDano::Trocar, p, b, {});
                    }
                    conferir(TDano::Apagar, p, 0, {});
                    conferir(TDano::Cortar, p, 0, {});
                }
                for (const auto& ruido : kRuidos) conferir(TDano::Ruido, 0, 0, ruido);
            }
            EXPECT_TRUE(algum) << ToString(forma.Modelo) << " form " << forma.Formato << " wrote no frame";
        }
    }
    EXPECT_GT(danos, 10000u);
    // The first few of each model's form and harm.
    std::map<std::string, int> vistas;
    for (const auto& f : falhas) {
        const std::string chave = f.substr(0, f.find(':', f.find("form")));
        if (++vistas[chave] <= 3) ADD_FAILURE() << f;
    }
    EXPECT_TRUE(falhas.empty()) << falhas.size() << " harmed frames read ok with another weight";
}
