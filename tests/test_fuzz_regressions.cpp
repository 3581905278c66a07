// Every input a fuzz target ever faulted on, run through the same entry the
// target uses (fuzz/FuzzEntradas.h) with the outcome it must have now; and
// the seed corpora, which must all run clean.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/FuzzEntradas.h"
#include "util/VornUtil.h"

namespace vornbal::fuzz {
namespace {

using namespace std::string_view_literals;

using TEntrada = TDesfecho (*)(std::string_view);

struct TAlvo {
    const char* Nome;  // the target, also its corpus folder under fuzz/corpus/
    TEntrada Entrada;
};

constexpr TAlvo kAlvos[] = {
    {"decoders", EntradaDecodificador},
    {"conversions", EntradaConversoes},
    {"notation", EntradaNotacao},
    {"sim_commands", EntradaComandosSim},
};

// Runs one input; a fault (a broken property or a foreign exception) fails
// the test with its message.
void Conferir(TEntrada entrada, std::string_view dados, TDesfecho esperado, const std::string& caso) {
    try {
        EXPECT_EQ(entrada(dados), esperado) << caso;
    } catch (const std::exception& e) {
        ADD_FAILURE() << caso << ": " << e.what();
    }
}

struct TRegressao {
    const char* Caso;
    TEntrada Entrada;
    std::string_view Dados;
    TDesfecho Esperado;
};

// One row per input a target faulted on, as the fuzzer wrote it.
const TRegressao kRegressoes[] = {
    // A 20-digit whole number wrapped around in ConverterInteiro and was
    // taken as another number.
    {"whole number of 20 digits", EntradaConversoes, "\x0e" "19999999999999999999"sv, TDesfecho::Concluido},
};

TEST(FuzzRegressions, EachInputEndsAsExpected) {
    for (const auto& r : kRegressoes) Conferir(r.Entrada, r.Dados, r.Esperado, r.Caso);
}

TEST(FuzzSeeds, EverySeedRunsCleanThroughItsTarget) {
    for (const auto& alvo : kAlvos) {
        const std::filesystem::path pasta = std::filesystem::path(VORNBAL_SOURCE_DIR) / "fuzz" / "corpus" / alvo.Nome;
        ASSERT_TRUE(std::filesystem::is_directory(pasta)) << pasta;
        for (const auto& arquivo : std::filesystem::directory_iterator(pasta)) {
            std::ifstream entrada(arquivo.path(), std::ios::binary);
            const std::string dados{std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
            try {
                alvo.Entrada(dados);
            } catch (const Exception&) {
                // The library's own exception is an ordinary outcome.
            } catch (const std::exception& e) {
                ADD_FAILURE() << arquivo.path() << ": " << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace vornbal::fuzz
