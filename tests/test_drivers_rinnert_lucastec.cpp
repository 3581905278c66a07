// Rinnert, Muller, Digitron, Digitron UL and LucasTec drivers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "sim/SimModelos.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {


// STX "P " net " kg L " tare " kg T " gross " kg B " (no CR: a line as read).
std::string LinhaLucasTec(const std::string& liquido, const std::string& tara, const std::string& bruto) {
    // Each label follows its weight, so the net is the number before "kg L" and the gross the one
    // before "kg B". The weights go in exactly as given, which lets a case pass a comma, whole
    // grams or an odd value.
    return STX + "P " + liquido + " kg L " + tara + " kg T " + bruto + " kg B ";
}

}  // namespace

// ---------------------------------------------------------------------------
// Rinnert and Muller

TEST(DriversRinnertLucasTec, RinnertReadsTheSevenBytesAfterThePlus) {
    // The field is at most seven bytes after the plus, less an ETX among them: in "+1.234" the ETX
    // falls inside the window and is dropped, in "+001.234" it is already the eighth byte. There
    // is no scaling, so "0001234" is 1234 and not 1.234. What is neither number nor status is 0.
    ConferirNosDoisSeparadores(M::balRinnert, {
                                       {"kilograms", "+1.234" + ETX, 1.234},
                                       {"comma", "+1,234" + ETX, 1.234},
                                       {"seven bytes, ETX outside", "+001.234" + ETX, 1.234},
                                       {"whole number taken as sent", "+0001234" + ETX, 1234},
                                       {"bytes before the plus", "xx+2.5" + ETX, 2.5},
                                       {"unstable", "+I" + ETX, -1},
                                       {"negative", "+NNNNNN" + ETX, -2},
                                       {"overload", "+SSSSSS" + ETX, -10},
                                       {"letters no status", "+abc" + ETX, 0},
                                       {"no plus: the whole reply", "1.5" + ETX, 1.5},
                                       {"no plus, no ETX", "1.5", 1.5},
                                       {"plus and ETX only", "+" + ETX, 0},
                                       {"plus at the end", "+", 0},
                                       {"empty", "", 0},
                                   });
}

TEST(DriversRinnertLucasTec, MullerKeepsOnlyDigitsAndThePointWithoutEtx) {
    // The ETX decides how letters are treated. With it "+I" is a status and gives -1; without it
    // everything but digits and the separator is thrown away first, so "+1.5 kg" becomes 1.5, but
    // "+IIIIIII" becomes empty and gives 0, not -1.
    ConferirNosDoisSeparadores(M::balMuller, {
                                      {"kilograms", "+1.234" + ETX, 1.234},
                                      {"seven bytes keep the point", "+001.234" + ETX, 1.234},
                                      {"seven bytes keep the comma", "+001,234" + ETX, 1.234},
                                      {"no ETX: what trails goes", "+1.5 kg", 1.5},
                                      {"whole number taken as sent", "+0001234", 1234},
                                      {"unstable", "+I" + ETX, -1},
                                      {"letter without ETX is dropped", "+IIIIIII", 0},
                                      {"no plus: the whole reply", "2,5" + ETX, 2.5},
                                      {"empty", "", 0},
                                  });
}

// Both ask again while the scale says unstable.
TEST(DriversRinnertLucasTec, RinnertAndMullerRequestAgainUntilStable) {
    for (const M modelo : {M::balRinnert, M::balMuller}) {
        ScriptedScale balanca;
        auto bal = BalancaNoHook(modelo, balanca);
        // The third answer is a trap: it may only be used if the driver goes on asking after the
        // stable 1.250.
        balanca.answers = {"+IIIIII" + ETX, "+01.250" + ETX, "+09.999" + ETX};
        EXPECT_DOUBLE_EQ(bal->LePeso(3000), 1.25) << ToString(modelo);
        // One request for the unstable answer and one for the stable one, and no more.
        EXPECT_EQ(balanca.sent, std::vector<std::string>(2, ENQ)) << ToString(modelo);
    }
}

// ---------------------------------------------------------------------------
// Digitron and Digitron UL

TEST(DriversRinnertLucasTec, DigitronReadsHundredthsInTheFirstTenBytes) {
    // The field must be exactly five digits, in hundredths: 01234 is 12.34. STX and ETX may be
    // missing, but only the first 10 bytes count: STX and nine digits fill them, the ETX behind is
    // not seen, and nine digits are no weight. Failure is -9 in this driver, also for an empty
    // reply, where Rinnert and Muller give 0.
    ConferirNosDoisSeparadores(M::balDigitron, {
                                        {"hundredths", STX + "01234" + ETX, 12.34},
                                        // Hundredths: a point there is a digit gone bad.
                                        {"kilograms", STX + "12.34" + ETX, -9},
                                        {"comma", STX + "12,34" + ETX, -9},
                                        {"four digits", STX + "0123" + ETX, -9},
                                        {"no STX", "00150" + ETX, 1.5},
                                        {"no ETX", STX + "00150", 1.5},
                                        {"empty field", STX + ETX, -9},
                                        {"unstable", STX + "IIIII" + ETX, -1},
                                        {"negative", STX + "NNNNN" + ETX, -2},
                                        {"overload", STX + "SSSSS" + ETX, -10},
                                        {"other letter", STX + "XXXXX" + ETX, -9},
                                        // A field of more than 5 bytes is no weight.
                                        {"ETX beyond 10 bytes is not seen", STX + "000000012" + ETX, -9},
                                        {"cut at 10 bytes", STX + "0000000123" + ETX, -9},
                                        {"empty", "", -9},
                                    });
}

TEST(DriversRinnertLucasTec, DigitronUlDropsLeadingStatusLettersOnce) {
    // The letters D, E, F and @ are taken off the front in that order, each once. "DEF@0150" loses
    // all four and gives 1.50; "ED0150" does not start with D when D is tried, so after E goes the
    // D is still there and the result is -9. The 8 bytes include the prefix: "D0000125" leaves
    // 0000125, 1.25, and a further digit right behind them makes the whole reply invalid.
    ConferirNosDoisSeparadores(M::balDigitron_UL, {
                                           {"D", "D01234", 12.34},
                                           {"E and at sign", "E@0150", 1.5},
                                           {"D, E, F and at sign", "DEF@0150", 1.5},
                                           {"D after E stays", "ED0150", -9},
                                           // Hundredths, digits only; a digit after the 8 bytes runs the number on.
                                           {"kilograms", "D1.50", -9},
                                           {"only the first 8 bytes", "D0000125" + CR + "99", 1.25},
                                           {"a digit after the 8 bytes", "D00000012345", -9},
                                           {"letters only", "DEF@", -9},
                                           {"unstable", "DIIIII", -1},
                                           {"overload", "SSSSS", -10},
                                           {"empty", "", -9},
                                       });
}

// ---------------------------------------------------------------------------
// LucasTec

TEST(DriversRinnertLucasTec, LucasTecLineTakesNetOrGross) {
    // The net wins unless it is zero or not found, and then the gross is taken: 0.000 net with
    // 1.334 gross gives 1.334. A whole number is grams, so 1234 is 1.234. A tare above the gross
    // gives -2. Without a gross the line is worth 0 even when the net is good, so a line cut short
    // gives no weight.
    ConferirNosDoisSeparadores(M::balLucasTec,
                               {
                                   {"net", LinhaLucasTec("1.234", "0.100", "1.334"), 1.234},
                                   {"comma", LinhaLucasTec("1,234", "0,100", "1,334"), 1.234},
                                   {"grams", LinhaLucasTec("1234", "100", "1334"), 1.234},
                                   {"zero net: the gross", LinhaLucasTec("0.000", "0.000", "1.334"), 1.334},
                                   {"tare above gross: negative", LinhaLucasTec("0.000", "2.000", "1.000"), -2},
                                   {"net at the start of the line is not found",
                                    STX + "1.234 kg L 0.100 kg T 1.334 kg B ", 1.334},
                                   {"labels in other case", STX + "P 1.5 KG L 0 KG T 1.5 kg B ", 1.5},
                                   {"gross label must be lower case", STX + "P 1.5 kg L 0 kg T 1.5 KG B ", 0},
                                   {"no gross", STX + "P 1.5 kg L 0 kg T", 0},
                                   {"no STX", "P 1.5 kg L 0 kg T 1.5 kg B ", 1.5},
                                   {"empty", "", 0},
                               });
}

// The scale on a pseudo-terminal answers each ENQ with four lines.
TEST(DriversRinnertLucasTec, LucasTecComparesTheLastThreeOfFourLines) {
    const struct {
        const char* caso;
        std::vector<std::string> pesos;
        double esperado;
    } casos[] = {
        {"first line ignored", {"1.000", "1.200", "1.200", "1.200"}, 1.2},
        {"one differs", {"1.200", "1.200", "1.300", "1.200"}, -1},
        {"no gross in any", {"", "", "", ""}, 0},
    };
    for (const auto& c : casos) {
        PtyScale balanca;
        std::string linhas;
        // An empty weight stands for a line without any label; otherwise net and gross are equal
        // and the tare is zero. The CR is added outside the brackets, so both kinds of line get
        // one.
        for (const auto& p : c.pesos) linhas += (p.empty() ? STX + "P ---" : LinhaLucasTec(p, "0.000", p)) + CR;
        balanca.SetReply(linhas);
        auto bal = Balanca(M::balLucasTec);
        bal->SetPorta(balanca.Path());
        EXPECT_DOUBLE_EQ(bal->LePeso(1000), c.esperado) << c.caso;
        // The line read up to its CR, the CR consumed.
        const std::string ultima = linhas.substr(linhas.rfind(STX));
        EXPECT_EQ(bal->UltimaResposta(), ultima.substr(0, ultima.size() - 1)) << c.caso;
        // The four lines come from a single request; asking once per line would leave lines in the
        // port for the next reading.
        EXPECT_EQ(balanca.Requests(), 1) << c.caso;
    }
}

// Fewer lines than the three that must agree within the time-out: the
// reading ends at its time-out (not one time-out per line) in -9, and the
// reply, in the event and in the log, is what did come.
TEST(DriversRinnertLucasTec, LucasTecWithFewerThanThreeLinesEndsAtItsTimeOut) {
    TempDir pasta;
    PtyScale balanca;
    // One line to ignore and one to compare: the driver still needs two more when the port goes
    // quiet.
    const std::string duas =
        LinhaLucasTec("1.200", "0.000", "1.200") + CR + LinhaLucasTec("1.200", "0.000", "1.200") + CR;
    balanca.SetReply(duas);
    auto bal = Balanca(M::balLucasTec);
    bal->SetPorta(balanca.Path());
    bal->SetArqLOG(pasta.File("bal.log"));
    // Starts empty, so the check below also fails if the event is never raised.
    std::string respostaDoEvento;
    bal->SetOnLePeso([&](double, const std::string& resposta) { respostaDoEvento = resposta; });

    const long long inicio = AgoraMs();
    // LerPeso returns a status with the value, which separates a time-out from the other causes of
    // -9.
    const TLeituraPeso leitura = bal->LerPeso(2000);
    // The pause and one time-out (a read per missing line would take 4200 ms).
    EXPECT_GE(AgoraMs() - inicio, 2000);
    // The limit is 3700 ms: the pause of 200, one time-out of 2000 and 1500 to spare for a slow
    // machine. It has to stay below 4200, or waiting once for each missing line would pass as
    // well.
    EXPECT_LT(AgoraMs() - inicio, 200 + 2000 + 1500);
    EXPECT_DOUBLE_EQ(leitura.Valor, -9);
    EXPECT_EQ(leitura.Status, TStatusPeso::TempoEsgotado);
    // After a failed reading the reply is both lines with their CRs, whereas a complete reading
    // leaves only the last line, without its CR.
    EXPECT_EQ(bal->UltimaResposta(), duas);
    EXPECT_EQ(respostaDoEvento, duas);

    const auto linhas = ReadLines(pasta.File("bal.log"));
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(linhas.back(), "              UltimoPesoLido: -9 , Resposta: " + VisualizarBytes(duas));
}

// ---------------------------------------------------------------------------
// The simulator's replies decode with the drivers.

TEST(DriversRinnertLucasTec, SimulatorRepliesDecode) {
    using sim::TEstado;
    const struct {
        M modelo;
        TEstado estado;
        double esperado;
    } casos[] = {
        {M::balRinnert, TEstado::Estavel, 1.25},    {M::balRinnert, TEstado::Instavel, -1},
        {M::balRinnert, TEstado::Negativo, -2},     {M::balRinnert, TEstado::Sobrepeso, -10},
        {M::balMuller, TEstado::Estavel, 1.25},     {M::balMuller, TEstado::Instavel, -1},
        {M::balDigitron, TEstado::Estavel, 1.25},   {M::balDigitron, TEstado::Instavel, -1},
        {M::balDigitron, TEstado::Negativo, -2},    {M::balDigitron, TEstado::Sobrepeso, -10},
        {M::balDigitron_UL, TEstado::Estavel, 1.25}, {M::balDigitron_UL, TEstado::Instavel, -1},
        {M::balDigitron_UL, TEstado::Negativo, -2}, {M::balDigitron_UL, TEstado::Sobrepeso, -10},
    };
    for (const char separador : {'.', ','}) {
        SeparatorGuard guarda;
        SeparatorGuard::Use(separador);
        for (const auto& c : casos) {
            const sim::TSimModelo& linha = sim::SimModeloDe(c.modelo);
            // Ends the test if the row belongs to another model, since its reply would say nothing
            // about this driver.
            ASSERT_EQ(linha.Modelo, c.modelo) << ToString(c.modelo) << " has no simulator row";
            // The weight of 1.25 has just two decimals, so the models that send hundredths can
            // carry it without loss and all rows can expect the same value.
            const std::string resposta = linha.Resposta({1.25, c.estado}, {sim::TemplatePadrao, 0});
            auto bal = Balanca(c.modelo);
            EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(resposta), c.esperado)
                << ToString(c.modelo) << " state " << static_cast<int>(c.estado) << ": " << VisualizarBytes(resposta);
        }
    }
}

// LucasTec's simulator sends four lines per request; each decodes alone.
TEST(DriversRinnertLucasTec, SimulatorLucasTecLinesDecode) {
    using sim::TEstado;
    // LucasTec has no status letter for a moving scale: the simulator lets the weights of the
    // lines differ, so each line decodes to a normal weight (1.265 in the last one) and only
    // comparing them shows the movement.
    const struct {
        TEstado estado;
        double ultima;   // the fourth line
        bool iguais;     // lines 2 to 4 agree
    } casos[] = {
        {TEstado::Estavel, 1.25, true},
        {TEstado::Instavel, 1.265, false},
        {TEstado::Negativo, -2, true},
        {TEstado::Sobrepeso, 0, true},
    };
    const sim::TSimModelo& linha = sim::SimModeloDe(M::balLucasTec);
    ASSERT_EQ(linha.Modelo, M::balLucasTec);
    auto bal = Balanca(M::balLucasTec);
    for (const auto& c : casos) {
        const std::string bytes = linha.Resposta({1.25, c.estado}, {sim::TemplatePadrao, 0});
        const auto partes = SepararLinhas(bytes);
        // Has to stop the test on any other count, because pesos[3] is read below.
        ASSERT_EQ(partes.size(), 4u) << VisualizarBytes(bytes);
        std::vector<double> pesos;
        for (const auto& p : partes) pesos.push_back(bal->InterpretarRepostaPeso(p));
        // A small tolerance, since 1.265 has no exact binary form.
        EXPECT_NEAR(pesos[3], c.ultima, 1e-9) << static_cast<int>(c.estado);
        // The first line is left out, as the driver ignores it too. Exact comparison is right
        // here: equal texts decode to equal numbers.
        EXPECT_EQ(pesos[1] == pesos[2] && pesos[2] == pesos[3], c.iguais) << static_cast<int>(c.estado);
    }
}
