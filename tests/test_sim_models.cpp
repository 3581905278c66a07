// The simulator's grammar against the drivers: every reply form and state
// the simulator writes decodes to what the model's driver must report.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "sim/SimModelos.h"

using namespace vornbal;
using namespace vornbal::sim;
using vornbal::test::SeparatorGuard;

namespace {

using M = TVornBALModelo;
using E = TEstado;

// One row of the table: the model and reply form the simulator writes with, the state it
// simulates, and the number the driver must return.
struct Caso {
    M modelo;
    // Index of the reply form within the model's simulator row, counted from 0; balToledo runs
    // from 0 to 4.
    int formato;
    E estado;
    // The weight itself or a negative code: -1 for Instavel, -2 for Negativo and -10 for
    // Sobrepeso, except where a model's driver reports something else.
    double esperado;
};

}  // namespace

TEST(SimModelos, EveryFormAndStateDecodesWithItsDriver) {
    // Every row simulates 1.25, so a differing result comes from the model. balToledo2090 gives a
    // negative weight as -1.25 rather than -2, balToledo9091_8530_8540 reads 1250, and a 0 marks a
    // state the driver reports without a code, such as Instavel on balMagna.
    const Caso casos[] = {
        // Toledo: b, a, c, p03, eth
        {M::balToledo, 0, E::Estavel, 1.25},      {M::balToledo, 0, E::Instavel, -1},
        {M::balToledo, 0, E::Negativo, -2},       {M::balToledo, 0, E::Sobrepeso, -10},
        {M::balToledo, 1, E::Estavel, 1.25},      {M::balToledo, 1, E::Instavel, -1},
        {M::balToledo, 2, E::Estavel, 1.25},      {M::balToledo, 2, E::Sobrepeso, -10},
        {M::balToledo, 3, E::Estavel, 1.25},      {M::balToledo, 3, E::Negativo, -2},
        {M::balToledo, 4, E::Estavel, 1.25},      {M::balToledo, 4, E::Instavel, -1},
        {M::balToledo2090, 0, E::Estavel, 1.25},  {M::balToledo2090, 0, E::Negativo, -1.25},
        {M::balToledo2090, 0, E::Sobrepeso, -10}, {M::balToledo2090N, 0, E::Estavel, 1.25},
        {M::balToledo2090N, 0, E::Instavel, -1},  {M::balToledo2090N, 0, E::Negativo, -2},
        {M::balToledo2090N, 0, E::Sobrepeso, -10}, {M::balToledo9091_8530_8540, 0, E::Estavel, 1250},
        {M::balToledoBCS21, 0, E::Estavel, 1.25}, {M::balToledoBCS21, 0, E::Instavel, -1},
        {M::balToledoBCS21, 0, E::Negativo, -2},  {M::balFilizola, 0, E::Estavel, 1.25},
        {M::balFilizola, 0, E::Instavel, -1},     {M::balFilizola, 0, E::Negativo, -2},
        {M::balFilizola, 0, E::Sobrepeso, -10},   {M::balMagna, 0, E::Estavel, 1.25},
        {M::balMagna, 0, E::Negativo, -2},        {M::balMagna, 0, E::Instavel, 0},
        {M::balMagellan, 0, E::Estavel, 1.25},    {M::balMagellan, 0, E::Instavel, -1},
        {M::balMagellan, 1, E::Estavel, 1.25},    {M::balMagellan, 1, E::Sobrepeso, -10},
        {M::balUrano, 0, E::Estavel, 1.25},       {M::balUrano, 0, E::Instavel, -1},
        {M::balUrano, 0, E::Negativo, -2},        {M::balUranoPOP, 0, E::Estavel, 1.25},
        {M::balUranoPOP, 0, E::Instavel, -1},     {M::balUranoPOP, 0, E::Negativo, -2},
        {M::balWeightechWT1000, 0, E::Estavel, 1.25}, {M::balWeightechWT1000, 0, E::Instavel, -1},
        {M::balWeightechWT1000, 0, E::Negativo, 0}, {M::balWeightechWT3000_ABS, 0, E::Estavel, 1.25},
        {M::balWeightechWT3000_ABS, 0, E::Instavel, -1}, {M::balWeightechWT27R_ETH, 0, E::Estavel, 1.25},
        {M::balWeightechWT27R_ETH, 0, E::Instavel, -1}, {M::balWeightechWT27R_ETH, 0, E::Negativo, -2},
        {M::balWeightechWT27R_ETH, 0, E::Sobrepeso, -10}, {M::balMarelCG62XL, 0, E::Estavel, 1.25},
        {M::balMarelCG62XL, 0, E::Instavel, -1},  {M::balMarelCG62XL, 0, E::Negativo, -2},
        {M::balMarelCG62XL, 0, E::Sobrepeso, -10}, {M::balPrecision, 0, E::Estavel, 1.25},
        {M::balPrecision, 0, E::Instavel, -1},    {M::balPrecision, 0, E::Negativo, -2},
        {M::balPrecision, 0, E::Sobrepeso, 0},    {M::balLenkeLK2500, 0, E::Estavel, 1.25},
        {M::balLenkeLK2500, 0, E::Instavel, -1},  {M::balLenkeLK2500, 0, E::Negativo, -2},
        {M::balLenkeLK2500, 0, E::Sobrepeso, 0},  {M::balCapital, 0, E::Estavel, 1.25},
        {M::balCapital, 0, E::Instavel, 0},       {M::balWeighTRUTest, 0, E::Estavel, 1.25},
        {M::balWeighTRUTest, 0, E::Negativo, 0},
    };
    for (const char separador : {'.', ','}) {
        // Declared inside the loop, so each separator has a guard of its own that ends before the
        // next one is set.
        SeparatorGuard guard;
        SeparatorGuard::Use(separador);
        for (const auto& c : casos) {
            // A new component for each row keeps one model's decoding from affecting the next. No
            // port is opened and the timer is not ticked: the reply goes straight to the decoder.
            TVornBAL bal(std::make_unique<TVornManualTimer>());
            bal.SetModelo(c.modelo);
            const TSimModelo& linha = SimModeloDe(c.modelo);
            // The lookup returns a reference, so a missing row shows only as a different Modelo.
            // The assertion stops the test there, since decoding another model's reply would prove
            // nothing; a wrong weight below lets the remaining rows run.
            ASSERT_EQ(linha.Modelo, c.modelo) << ToString(c.modelo) << " has no simulator row";
            const std::string resposta = linha.Resposta({1.25, c.estado}, {TemplatePadrao, c.formato});
            EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso(resposta), c.esperado)
                << ToString(c.modelo) << " form " << c.formato << " state " << static_cast<int>(c.estado) << ": "
                << VisualizarBytes(resposta) << " separator " << separador;
        }
    }
}

TEST(SimModelos, ToledoFramesHaveTheirRecognisedLengths) {
    const TSimModelo& toledo = SimModeloDe(M::balToledo);
    EXPECT_TRUE(toledo.AceitaPreco);
    // The position is the form number, so the order must follow the simulator's. In form 2 the
    // text 1.250kg takes 7 of the 9 bytes.
    const std::size_t tamanhos[] = {8, 22, 9, 17, 61};  // b, a, c (1.250kg), p03, eth
    // The bound must match the number of lengths above: a larger one would read past the array, a
    // smaller one would leave forms unchecked.
    for (int formato = 0; formato < 5; ++formato)
        EXPECT_EQ(toledo.Resposta({1.25, E::Estavel}, {"", formato}).size(), tamanhos[formato]) << formato;
    // A form can be given by name or by number: P03 is found at 3, and 4 stands for itself.
    EXPECT_EQ(FormatoDe(toledo, "P03"), 3);
    EXPECT_EQ(FormatoDe(toledo, "4"), 4);
    // An unknown name and a number past the last form both give -1, so the result must be checked
    // before it serves as an index.
    EXPECT_EQ(FormatoDe(toledo, "x"), -1);
    EXPECT_EQ(FormatoDe(toledo, "5"), -1);
}
