// The whole model table: each model value creates its own driver
// class, with its model name and its request; the simulator asks for the
// same bytes.

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "sim/SimModelos.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

using M = TVornBALModelo;

// Checks each model value against one expected row: the driver class it creates, the name that
// driver reports and the bytes it sends to ask for a weight. The rows feed two parameterized
// tests, each of which builds a driver over a fresh ScriptedScale and compares what the scale
// received. A plain test ties row positions to the enum values, so a new model needs its row at
// the same position. The last test starts from the simulator's own list instead and compares its
// expected request with the driver's.
struct LinhaModelo {
    M modelo;
    const char* classe;
    const char* nome;
    // What SolicitarPeso sends, one entry per send. Lider and Libratek keep
    // the base request although their reading never sends it.
    std::vector<std::string> pedido;
};

// GoogleTest finds this overload through the type's namespace and uses it when it prints a
// parameter, so a failure shows the model and not the raw bytes of the struct.
void PrintTo(const LinhaModelo& linha, std::ostream* out) { *out << ToString(linha.modelo); }

const std::vector<std::string> kEnq{ENQ};
// An empty list means that nothing is sent at all. A list holding one empty string would mean one
// send of no bytes, and would not compare equal.
const std::vector<std::string> kNada{};

// The row index equals the enum value, starting at 0 with balNenhum. Names may repeat: balUrano
// and balUranoPOP both report "Urano", so only the class column tells them apart. Class names are
// compared letter by letter, including the lower-case "bal" in TVornbalWeightechWT27R_ETH.
const LinhaModelo kTabela[] = {
    {M::balNenhum, "TVornBALClass", "Generica", kEnq},
    {M::balFilizola, "TVornBALFilizola", "Filizola", kEnq},
    {M::balToledo, "TVornBALToledo", "Toledo", kEnq},
    {M::balToledo2090, "TVornBALToledo2090", "Toledo 2090", kEnq},
    {M::balToledo2180, "TVornBALToledo2180", "Toledo 2180", kEnq},
    {M::balUrano, "TVornBALUrano", "Urano", kEnq},
    {M::balLucasTec, "TVornBALLucasTec", "LucasTec", kEnq},
    {M::balMagna, "TVornBALMagna", "Magna", {"P"}},
    {M::balDigitron, "TVornBALDigitron", "Digitron", kEnq},
    {M::balMagellan, "TVornBALMagellan", "Magellan", {"W"}},
    {M::balUranoPOP, "TVornBALUranoPOP", "Urano", kEnq},
    {M::balLider, "TVornBALLider", "Lider", kEnq},
    {M::balRinnert, "TVornBALRinnert", "Rinnert", kEnq},
    {M::balMuller, "TVornBALMuller", "Muller", kEnq},
    {M::balSaturno, "TVornBALSaturno", "Saturno", kEnq},
    {M::balAFTS, "TVornBALAFTS", "AFTS", kEnq},
    {M::balGenerica, "TVornBALClass", "Generica", kEnq},
    {M::balLibratek, "TVornBALLibratek", "Libratek", kEnq},
    {M::balMicheletti, "TVornBALMicheletti", "Micheletti", kEnq},
    {M::balAlfa, "TVornBALAlfa", "Alfa", kEnq},
    {M::balToledo9091_8530_8540, "TVornBALToledo9091_8530_8540", "Toledo 9091 8530 8540", kEnq},
    {M::balWeightechWT1000, "TVornBALWeightechWT1000", "Weightech WT1000", kEnq},
    {M::balMarelCG62XL, "TVornBALMarelCG62XL", "Marel", kEnq},
    {M::balWeightechWT3000_ABS, "TVornBALWeightechWT3000_ABS", "Weightech WT3000_ABS", kEnq},
    {M::balToledo2090N, "TVornBALToledo2090N", "Toledo 2090N", kEnq},
    {M::balToledoBCS21, "TVornBALToledoBCS21", "Toledo BCS21", kEnq},
    {M::balPrecision, "TVornBALPrecision", "Precision", kNada},
    {M::balDigitron_UL, "TVornBALDigitron_UL", "Digitron_UL", kEnq},
    {M::balLibratekWT3000IR, "TVornBALLibratekWT3000IR", "Libratek WT3000IR", kEnq},
    {M::balToledoTi420, "TVornBALToledoTi420", "Toledo Ti420", kEnq},
    {M::balWeightechWT27R_ETH, "TVornbalWeightechWT27R_ETH", "WeightechWT27R_ETH", kEnq},
    {M::balCapital, "TVornBALCapital", "Capital", kEnq},
    {M::balMarte, "TVornBALMarte", "Marte", {ENQ, "D05"}},
    {M::balLenkeLK2500, "TVornBALLenkeLK2500", "Lenke LK2500", kNada},
    {M::balWeighTRUTest, "TVornBALWeighTRUTest", "Weigh TRU-Test", {"{RW}"}},
    {M::balHID, "TVornBALHID", "HID", kNada},
};

// The driver's dynamic class, without the namespace: "TVornBALToledo".
std::string ClasseDe(const TVornBALClass& driver) {
    int status = 0;
    // The demangler returns a buffer allocated with malloc, so the pointer must release it with
    // free, not delete.
    const std::unique_ptr<char, void (*)(void*)> nome(
        abi::__cxa_demangle(typeid(driver).name(), nullptr, nullptr, &status), std::free);
    // When demangling fails the mangled name is used, and the comparison then fails with a
    // readable hint instead of a null pointer.
    std::string classe = status == 0 && nome ? nome.get() : typeid(driver).name();
    // The prefix "vornbal::" is 9 characters long: "vornbal::TVornBALToledo" becomes
    // "TVornBALToledo".
    if (classe.starts_with("vornbal::")) classe.erase(0, 9);
    return classe;
}

class TabelaDeModelos : public ::testing::TestWithParam<LinhaModelo> {};

}  // namespace

TEST(TabelaDeModelos, HasOneRowPerValueInOrder) {
    // This has to be an ASSERT: the loop below indexes the table up to QuantidadeModelos and would
    // read past its end if a row were missing.
    ASSERT_EQ(std::size(kTabela), static_cast<std::size_t>(QuantidadeModelos));
    for (int i = 0; i < QuantidadeModelos; ++i) EXPECT_EQ(static_cast<int>(kTabela[i].modelo), i);
}

TEST_P(TabelaDeModelos, CreatesItsDriverWithItsNameAndRequest) {
    const LinhaModelo& linha = GetParam();
    // Declared before the driver so that it is destroyed after it; the driver's sends are recorded
    // here.
    ScriptedScale balanca;
    auto bal = BalancaNoHook(linha.modelo, balanca);
    EXPECT_EQ(ClasseDe(bal->BAL()), linha.classe);
    EXPECT_EQ(bal->ModeloStr(), linha.nome);

    bal->Ativar();
    bal->SolicitarPeso();
    // The whole list is compared, so an extra send during Ativar fails too. For balMarte, ENQ and
    // "D05" must arrive as two sends in that order.
    EXPECT_EQ(balanca.sent, linha.pedido);
}

// Only the general Toledo driver sends a price; every other model refuses
// it with the base's message, before a byte reaches the scale.
TEST_P(TabelaDeModelos, RefusesAPriceUnlessItsScaleTakesOne) {
    const LinhaModelo& linha = GetParam();
    ScriptedScale balanca;
    auto bal = BalancaNoHook(linha.modelo, balanca);
    if (linha.modelo == M::balToledo) {
        // The price 9.99 goes out as hundredths in six digits, "000999", between STX and ETX. The
        // frame is sent even though the call returns false.
        EXPECT_FALSE(bal->EnviarPrecoKg(CurrencyFromDouble(9.99), 100));  // no acknowledgement
        EXPECT_EQ(balanca.sent, std::vector<std::string>{STX + "000999" + ETX});
        return;
    }
    // A try block, not EXPECT_THROW, because the text of the message is checked as well.
    try {
        bal->EnviarPrecoKg(CurrencyFromDouble(9.99), 100);
        ADD_FAILURE() << linha.nome << " accepted a price";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Modelo ") + linha.nome + " não possui essa funcionalidade");
    }
    EXPECT_TRUE(balanca.sent.empty()) << linha.nome;
    // Ativar was not called here, and the refused call must not have activated the driver on its
    // own.
    EXPECT_FALSE(bal->Ativo());
}

INSTANTIATE_TEST_SUITE_P(Modelos, TabelaDeModelos, ::testing::ValuesIn(kTabela),
                         [](const ::testing::TestParamInfo<LinhaModelo>& info) {
                             // Test names must be unique and free of blanks, so the nome column
                             // cannot serve: it has "Toledo 2090" and two rows with "Urano".
                             return std::string(ToString(info.param.modelo));
                         });

// A simulated scale waits for exactly the bytes its model's driver sends.
TEST(TabelaDeModelos, SimulatorWaitsForTheDriversRequest) {
    for (const auto& linha : sim::SimModelos()) {
        // An empty request is accepted only for a model marked as continuous-only, since nothing
        // would ever make another one talk.
        if (linha.Pedido.empty()) {
            EXPECT_TRUE(linha.SomenteContinuo) << ToString(linha.Modelo) << " is never asked and never talks";
            continue;
        }
        ScriptedScale balanca;
        auto bal = BalancaNoHook(linha.Modelo, balanca);
        bal->Ativar();
        bal->SolicitarPeso();
        // Pedido is a single string while the scale records a list of sends, so the parts are
        // joined first: ENQ and "D05" would be compared as ENQ followed by "D05".
        std::string enviado;
        for (const auto& parte : balanca.sent) enviado += parte;
        EXPECT_EQ(enviado, linha.Pedido) << ToString(linha.Modelo);
    }
}
