// The simulator's standard-input commands, read from one line each.

#include <gtest/gtest.h>

#include <string>

#include "sim/SimComandos.h"
#include "util/VornUtil.h"

namespace vornbal::sim {
namespace {

using TAcao = TComandoSim::TAcao;

// One input line and the command it must read as. The weight is compared only in Peso rows, so the
// 0 elsewhere is filler; the text is compared in every row, and "" there demands an empty one.
struct CasoComando {
    const char* linha;
    TAcao acao;
    double peso;        // with Peso
    const char* texto;  // what a message names
};

// Blanks and a final \r around a command are dropped, but its letter case counts and extra words
// make it unknown. A lone comma is the decimal mark, and with both marks the dot groups thousands:
// 1.234,56 reads as 1234.56. 1e400 overflows a double, while 1e12 fits one and is refused all the
// same.
TEST(SimComandos, EachLineReadsAsItsCommand) {
    const CasoComando casos[] = {
        {"", TAcao::Nenhuma, 0, ""},
        {" \t\r", TAcao::Nenhuma, 0, ""},
        {"weight 1.5", TAcao::Peso, 1.5, ""},
        {"weight 12,345", TAcao::Peso, 12.345, ""},
        {"  weight   -0,5 \r", TAcao::Peso, -0.5, ""},
        {"weight 1.234,56", TAcao::Peso, 1234.56, ""},
        {"weight abc", TAcao::PesoInvalido, 0, "abc"},
        {"weight 1e12", TAcao::PesoInvalido, 0, "1e12"},
        {"weight 1e400", TAcao::PesoInvalido, 0, "1e400"},
        {"weight", TAcao::PesoFaltando, 0, ""},
        {"stable", TAcao::Estavel, 0, ""},
        {"unstable", TAcao::Instavel, 0, ""},
        {"negative", TAcao::Negativo, 0, ""},
        {"overload\r", TAcao::Sobrepeso, 0, ""},
        {"normal", TAcao::Normal, 0, ""},
        {"silent", TAcao::Silencioso, 0, ""},
        {"garbage", TAcao::Lixo, 0, ""},
        {" quit ", TAcao::Sair, 0, ""},
        {"quit now", TAcao::Desconhecido, 0, "quit now"},
        {"STABLE", TAcao::Desconhecido, 0, "STABLE"},
        {"stable\tx", TAcao::Desconhecido, 0, "stable\tx"},
    };
    for (const auto& c : casos) {
        const TComandoSim comando = LerComandoSim(c.linha);
        // Shown through VisualizarBytes because some of the lines hold tabs and carriage returns.
        EXPECT_EQ(comando.Acao, c.acao) << VisualizarBytes(c.linha);
        if (c.acao == TAcao::Peso) {
            EXPECT_DOUBLE_EQ(comando.PesoKg, c.peso) << c.linha;
        }
        EXPECT_EQ(comando.Texto, c.texto) << VisualizarBytes(c.linha);
    }
}

}  // namespace
}  // namespace vornbal::sim
