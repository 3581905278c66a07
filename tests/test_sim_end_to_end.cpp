// Every model read end to end from the simulator as a serial line delivers
// it: bytes paced by the baud rate, each frame split at a random byte with
// a pause in between, continuous senders sending whether read or not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

using M = TVornBALModelo;

// One model in one reply form, with the value the library must read from it. The name becomes part
// of the test's name, so GoogleTest needs it to be unique and made of letters, digits and
// underscores only.
struct CasoFimAFim {
    const char* nome;
    M modelo;
    const char* formato;  // empty: the model's only form
    double esperado;
    bool janela = false;  // the generic reply window, 2 and 6
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name instead of
// dumping the bytes of the struct.
void PrintTo(const CasoFimAFim& c, std::ostream* out) { *out << c.nome; }

// A model with several reply forms has a row for each form tested. The simulator always weighs
// 1.25, so that is the value expected throughout, except for Toledo9091, which gives raw counts
// and reads as 1250.
const CasoFimAFim kCasos[] = {
    {"Generica", M::balGenerica, "", 1.25, true},
    {"Nenhum", M::balNenhum, "", 1.25, true},
    {"Filizola", M::balFilizola, "", 1.25},
    {"ToledoB", M::balToledo, "b", 1.25},
    {"ToledoA", M::balToledo, "a", 1.25},
    {"ToledoC", M::balToledo, "c", 1.25},
    {"ToledoP03", M::balToledo, "p03", 1.25},
    {"ToledoEth", M::balToledo, "eth", 1.25},
    {"Toledo2090", M::balToledo2090, "", 1.25},
    {"Toledo2180", M::balToledo2180, "", 1.25},
    {"Urano", M::balUrano, "", 1.25},
    {"LucasTec", M::balLucasTec, "", 1.25},
    {"Magna", M::balMagna, "", 1.25},
    {"Digitron", M::balDigitron, "", 1.25},
    {"MagellanShort", M::balMagellan, "short", 1.25},
    {"MagellanLong", M::balMagellan, "long", 1.25},
    {"UranoPOP", M::balUranoPOP, "", 1.25},
    {"Lider", M::balLider, "", 1.25},
    {"Rinnert", M::balRinnert, "", 1.25},
    {"Muller", M::balMuller, "", 1.25},
    {"SaturnoAscii", M::balSaturno, "ascii", 1.25},
    {"SaturnoHighbit", M::balSaturno, "highbit", 1.25},
    {"AFTS", M::balAFTS, "", 1.25},
    {"Libratek", M::balLibratek, "", 1.25},
    {"MichelettiP15", M::balMicheletti, "p15", 1.25},
    {"MichelettiFixed", M::balMicheletti, "fixed", 1.25},
    {"Alfa", M::balAlfa, "", 1.25},
    {"Toledo9091", M::balToledo9091_8530_8540, "", 1250},
    {"WeightechWT1000", M::balWeightechWT1000, "", 1.25},
    {"MarelCG62XL", M::balMarelCG62XL, "", 1.25},
    {"WeightechWT3000", M::balWeightechWT3000_ABS, "", 1.25},
    {"Toledo2090N", M::balToledo2090N, "", 1.25},
    {"ToledoBCS21", M::balToledoBCS21, "", 1.25},
    {"Precision", M::balPrecision, "", 1.25},
    {"DigitronUL", M::balDigitron_UL, "", 1.25},
    {"LibratekWT3000IR", M::balLibratekWT3000IR, "", 1.25},
    {"ToledoTi420", M::balToledoTi420, "", 1.25},
    {"WeightechWT27R", M::balWeightechWT27R_ETH, "", 1.25},
    {"Capital", M::balCapital, "", 1.25},
    {"Marte", M::balMarte, "", 1.25, true},
    {"LenkeLK2500", M::balLenkeLK2500, "", 1.25},
    {"WeighTRUTest", M::balWeighTRUTest, "", 1.25},
};

// Holds no state of its own; it only lets each row of kCasos run as a separate test.
struct FimAFim : ::testing::TestWithParam<CasoFimAFim> {};

// Each row starts its own simulator and reads it twice through the library. The fixed seed makes
// the random cuts repeat from run to run, so a failing split can be reproduced.
TEST_P(FimAFim, ReadsTheWeightOffAPacedLineThatSplitsEveryFrame) {
    const CasoFimAFim& c = GetParam();
    std::vector<std::string> argumentos = {"--model", ToString(c.modelo), "--pty", "--weight", "1.25", "--split",
                                           "--seed", "7"};
    // The option is left out for a model with a single form, where the row has no form name to
    // pass.
    if (*c.formato != '\0') argumentos.insert(argumentos.end(), {"--format", c.formato});
    auto sim = IniciarSim(argumentos);
    ASSERT_NE(sim, nullptr);
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(c.modelo);
    // These models are told where in the reply the weight lies, so the window has to be set before
    // the first reading.
    if (c.janela) {
        bal.SetPosIni(2);
        bal.SetPosFim(6);
    }
    bal.SetPorta(sim->porta);
    // Two readings on one open port: the second must not see the first's
    // leftovers.
    for (int leitura = 0; leitura < 2; ++leitura) {
        // The value and the status are checked separately, so a right number that comes with a
        // wrong status still fails. The raw reply is in the message, to show what the line
        // delivered.
        const TLeituraPeso lida = bal.LerPeso(5000);
        EXPECT_DOUBLE_EQ(lida.Valor, c.esperado) << "reading " << leitura << ": " << VisualizarBytes(lida.Resposta);
        EXPECT_EQ(lida.Status, TStatusPeso::Ok) << "reading " << leitura << ": " << ToString(lida.Status);
        bal.Ativar();  // the second reading finds the port already open
    }
    bal.Desativar();
}

// The generator names each test after its row instead of its index, as in Modelos/FimAFim with the
// ending ToledoB, so one model can be picked with a filter and keeps its name when rows are added.
INSTANTIATE_TEST_SUITE_P(Modelos, FimAFim, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
