// Each model's frame form: every frame its scales send has it; the frames
// of another model that its driver would misread as a weight do not; the
// manuals' worked replies have it; random bytes practically never do.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RespostasDosManuais.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "scale/VornBALModelos.h"
#include "scale/VornDeteccao.h"
#include "scale/VornFormaQuadro.h"
#include "scale/VornQuadro.h"
#include "sim/SimModelos.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

using M = TVornBALModelo;
using sim::TEstado;

// Whether the model's frames have a fixed form; the simulator plays each
// such model.
bool FormaFixa(M modelo) {
    // This is a list of exclusions, so a model added to TVornBALModelo counts as having a fixed
    // form until it is named here. It then needs a simulator row of its own, or the ASSERT_EQ in
    // EveryFrameTheSimulatorSendsHasItsModelsForm stops that test.
    return modelo != M::balNenhum && modelo != M::balGenerica && modelo != M::balMarte && modelo != M::balHID;
}

// Keeps the order of Modelos(). That order matters to the skeleton test at the end, where one
// random generator runs on from model to model: inserting or moving a model changes the bytes
// drawn for those after it.
std::vector<M> ModelosComForma() {
    std::vector<M> r;
    for (const auto& info : Modelos())
        if (FormaFixa(info.Modelo)) r.push_back(info.Modelo);
    return r;
}

// Reads each model's frame format from its driver once, on the first call, and from then on hands
// out references into a function-local static, which stay valid while the tests run. The pair
// tests ask for formats a great many times, and without the table each request would create a
// driver.
const TFormatoQuadro& FormatoDe(M modelo) {
    static const auto formatos = [] {
        // Indexed by the enumerator's numeric value, so each model's value must be below
        // QuantidadeModelos. Only the models that Modelos() lists get their slot filled.
        std::array<TFormatoQuadro, QuantidadeModelos> r;
        for (const auto& info : Modelos())
            r[static_cast<std::size_t>(info.Modelo)] = Balanca(info.Modelo)->BAL().FormatoQuadro();
        return r;
    }();
    return formatos[static_cast<std::size_t>(modelo)];
}

// The frames the model's reader makes of a reply.
std::vector<std::string> Quadros(M modelo, std::string_view resposta) {
    return QuadrosDe(FormatoDe(modelo), resposta);
}

// Whether the model's reader makes frames of the reply and every one has
// the model's form.
bool TemForma(M modelo, std::string_view resposta) {
    // The check for an empty list is needed because std::all_of is true over an empty range: a
    // reply the reader can cut no frame from would otherwise count as having the form. One frame
    // without the form is enough to turn the whole reply down.
    const std::vector<std::string> quadros = Quadros(modelo, resposta);
    return !quadros.empty() && std::all_of(quadros.begin(), quadros.end(), [modelo](const std::string& q) {
        return QuadroTemFormaDoModelo(modelo, q);
    });
}

// Brackets show where one frame ends and the next begins, so a reply cut into two frames prints as
// two bracketed groups. A reply that gave no frames prints as nothing.
std::string Mostrar(const std::vector<std::string>& quadros) {
    std::string r;
    for (const auto& q : quadros) r += "[" + VisualizarBytes(q) + "]";
    return r;
}

using vornbal::LeituraPlausivel;
const auto Plausivel = LeituraPlausivel;

// What the model's driver, fresh, makes of the reply.
TLeituraPeso LerComo(M modelo, const std::string& resposta) { return Balanca(modelo)->BAL().LerResposta(resposta); }

// ---------------------------------------------------------------------------
// What the simulator sends

struct Jogada {
    M modelo;
    // Index into the simulator row's Formatos. It also goes into the TContexto that the reply is
    // made with, so the two must stay in step.
    int formato;
    TEstado estado;
    // The weight given to the simulator, not one read back from the reply. The skeleton test
    // compares it with 1.25 by ==, which is exact because both come from the same literal and no
    // arithmetic is done on it.
    double pesoKg;
    // The whole reply as sent, before any cutting. One reply may give several frames, and how many
    // depends on which model's format cuts it.
    std::string resposta;
};

// The largest weight the form's field holds (a field of free width is held
// to five whole digits).
double MaiorPeso(const sim::TSimModelo& linha, const sim::TContexto& contexto) {
    // Tries rows of nines, eight lengths in two scalings, and returns the first that fits. Within
    // one length thousandths come before hundredths, so the candidates run 99999.999, 999999.99,
    // 9999.999, 99999.99, 999.999 and so on down to 0.009 and 0.09.
    for (double unidades = 1e8; unidades >= 10; unidades /= 10)
        for (const double divisor : {1000.0, 100.0}) {
            // With unidades at 1e8 this gives 99999999 / 1000 = 99999.999, which is under the 1e5
            // limit, and then 99999999 / 100 = 999999.99, which is over it and is passed by
            // without looking at the field.
            const double peso = (unidades - 1) / divisor;
            // An empty result from PesoForaDoCampo means that the weight fits. The 1e5 limit is
            // what ends the search for a field of free width, which would otherwise take whatever
            // is tried first.
            if (peso < 1e5 && sim::PesoForaDoCampo(linha, contexto, peso).empty()) return peso;
        }
    // Reached only when none of the sixteen candidates fits. Jogadas then plays 1 kg as its
    // largest weight.
    return 1;
}

// Every reply form, state and a few weights: none, the least, a usual one
// and the largest.
std::vector<Jogada> Jogadas(M modelo) {
    // Each form gives sixteen plays, four states by four weights, so a row with three forms gives
    // 48. A row with no forms gives an empty list, and loops over it check nothing; the skeleton
    // test is the one that fails in that case, on its ASSERT_FALSE.
    const sim::TSimModelo& linha = sim::SimModeloDe(modelo);
    std::vector<Jogada> r;
    for (int formato = 0; formato < static_cast<int>(linha.Formatos.size()); ++formato) {
        const sim::TContexto contexto{sim::TemplatePadrao, formato};
        // The weight is varied in the three other states too, because a form may send the weight
        // along with the state or put letters in its place, and both kinds of frame have to be
        // covered.
        for (const TEstado estado : {TEstado::Estavel, TEstado::Instavel, TEstado::Negativo, TEstado::Sobrepeso})
            for (const double peso : {0.0, 0.005, 1.25, MaiorPeso(linha, contexto)})
                r.push_back({modelo, formato, estado, peso, linha.Resposta({peso, estado}, contexto)});
    }
    return r;
}

// Descrever indexes this by the numeric value of TEstado, so the texts must keep the order of the
// enumerators, and a new state needs its text here before it is played.
constexpr const char* kEstados[] = {"stable", "unstable", "negative", "overload"};

// Names everything needed to play a failing case again: model, form, state, weight and the bytes
// sent. The weight goes through std::to_string, so 1.25 shows as 1.250000 whatever the form itself
// sends.
std::string Descrever(const Jogada& j) {
    const sim::TSimModelo& linha = sim::SimModeloDe(j.modelo);
    const std::string_view forma = linha.Formatos[static_cast<std::size_t>(j.formato)];
    return std::string(ToString(j.modelo)) + " form " + std::string(forma) +
           " " + kEstados[static_cast<std::size_t>(j.estado)] + " " + std::to_string(j.pesoKg) + " kg: " +
           VisualizarBytes(j.resposta);
}

// Covers the cutting as well as the form, since each reply first goes through the model's own
// frame format. A form that is too strict and a format that cuts in the wrong place both show up
// here.
TEST(FormaQuadro, EveryFrameTheSimulatorSendsHasItsModelsForm) {
    for (const M modelo : ModelosComForma()) {
        // The row's own Modelo is compared because the lookup returns a row by reference and has
        // no null to test for. With another model's row the plays below would be judged against
        // the wrong form.
        ASSERT_EQ(sim::SimModeloDe(modelo).Modelo, modelo) << ToString(modelo) << " has no simulator row";
        for (const Jogada& j : Jogadas(modelo)) {
            const std::vector<std::string> quadros = Quadros(modelo, j.resposta);
            // Without this a reply that gives no frames would pass unnoticed, as the loop below
            // would have nothing to check.
            EXPECT_FALSE(quadros.empty()) << Descrever(j);
            for (const std::string& q : quadros)
                EXPECT_TRUE(QuadroTemFormaDoModelo(modelo, q)) << Descrever(j) << " frame " << VisualizarBytes(q);
        }
    }
}

TEST(FormaQuadro, ModelsWithoutAFixedFormTakeAnyFrame) {
    // These are the four models that FormaFixa leaves out, and the two lists must change together.
    // The samples include an empty frame and one with its ETX first. One literal is split after
    // \x02 because a hex escape takes every hex digit that follows it and would swallow the start
    // of the weight.
    for (const M modelo : {M::balNenhum, M::balGenerica, M::balMarte, M::balHID})
        for (const std::string_view quadro : {"", "x", "\x02" "01.250\x03", "\x03\x01\xff"})
            EXPECT_TRUE(QuadroTemFormaDoModelo(modelo, quadro)) << ToString(modelo);
}

// The bytes a form is exact about, one at a time: a frame that passes, and
// the same frame with one thing wrong.
TEST(FormaQuadro, OneByteOutOfPlaceIsAnotherForm) {
    // Each pair goes to the form check directly, without being cut by a frame format, so a failure
    // here is the form's alone. The lengths are exact: format A is 1 + 1 + 6 + 1 + 12 + 1 = 22
    // bytes and its bad twin has 21; Eth is 1 + 11 + 48 + 1 = 61 and its bad twin has 60. When
    // adding a row, change one thing only, or the reason given no longer tells which rule turned
    // the frame down.
    const struct {
        M modelo;
        std::string bom, ruim;
        const char* porque;
    } casos[] = {
        {M::balFilizola, STX + "01.250" + ETX, STX + "1.250" + ETX, "a byte lost in the field"},
        {M::balFilizola, STX + "01.250" + ETX, STX + "001.250" + ETX, "a byte added to the field"},
        {M::balFilizola, STX + "  1250" + ETX, STX + "12 50 " + ETX, "blanks only pad on the left"},
        {M::balFilizola, STX + "01.250" + ETX, STX + "01.2.5" + ETX, "one decimal point"},
        {M::balFilizola, STX + "IIIIII" + ETX, STX + "IIXIII" + ETX, "status letters repeated"},
        {M::balFilizola, STX + "IIIIII" + ETX, STX + "IIIII" + ETX, "letters over the whole field"},
        {M::balToledo, STX + "0" + "001250" + "0" + std::string(12, '0') + CR,
         STX + "0" + "01.250" + "0" + std::string(12, '0') + CR, "format A sends grams"},
        {M::balToledo, STX + "0" + "001250" + "0" + std::string(12, '0') + CR,
         STX + "0" + "001250" + "0" + std::string(11, '0') + CR, "format A is 22 bytes"},
        {M::balToledo, STX + "1.250kg" + CR, STX + "1.250" + CR, "format C ends in its unit"},
        {M::balToledo, STX + "02000 1.250" + std::string(48, '0') + ETX,
         STX + "02000 1.250" + std::string(47, '0') + ETX,
         "Eth is 61 bytes"},
        {M::balToledo2090, "2090\r\n" + STX + "0x00001250" + "00000" + CR,
         "2090\r\n" + STX + "0q00001250" + "00000" + CR,
         "the status letters"},
        {M::balToledo2090, "2090\r\n" + STX + "0x00001250" + "00000" + CR, STX + "0x00001250" + "00000" + CR,
         "the weight record is the second line"},
        {M::balToledo2180, "`01.250", "`1.250", "six bytes of weight"},
        {M::balToledo9091_8530_8540, STX + "00 001250" + CR, STX + "00 01250" + CR, "six digits"},
        {M::balToledoBCS21, STX + "S+0001.250" + CR, STX + "S+001.250" + CR, "eight bytes of weight"},
        {M::balToledoBCS21, STX + "S+0001.250" + CR, STX + "X+0001.250" + CR, "the status pair"},
        {M::balDigitron, STX + "00125" + ETX, STX + "1.25" + ETX, "hundredths, no point"},
        {M::balDigitron_UL, "D0000125", "0000125", "its status letters first"},
        {M::balDigitron_UL, "E@0150", "ED0150", "each letter once, in order"},
        {M::balMagellan, STX + "1.250" + ETX, STX + "01.250" + ETX, "the short field has five bytes"},
        {M::balMagellan, STX + "1.250" + ETX, STX + "01250" + ETX, "kilograms before an ETX"},
        {M::balUrano, "*0PESO: 1,250 kg", "*0PESO: 1,250 g", "the unit"},
        {M::balUrano, "PESO(L):    135 g      TARA:      0 g\x1b[K\x1b[0m", "PESO(L):    135 g      TARA:      0 gXX",
         "after the tare only a terminal's codes"},
        {M::balLider, SOH + "  1.250E" + STX, SOH + " 1.250E" + STX, "seven bytes of weight"},
        {M::balSaturno, "0001.250E" + CR, "0001.250" + CR, "the weight's letter"},
        {M::balSaturno, "\xB0\xB0\xB0\xB1.\xB2\xB5\xB0" "E" + CR, "\xB0\xB0\xB0\xB1.\xB2\xB5\x30" "E" + CR,
         "every digit with its high bit"},
        {M::balAFTS, STX + "052.100" + CR, STX + "0521.00" + CR, "three decimals, reversed"},
        {M::balRinnert, "+01.250" + ETX, "+001.2500" + ETX, "at most seven bytes after the +"},
        {M::balMicheletti, STX + "  1250  99999 124999" + ETX, STX + "  1250  99999 124999" + CR, "P15 ends in ETX"},
        {M::balAlfa, "PB: 012,50 T: 000,00" + CR, "PB: 01,250 T: 000,00" + CR, "labelled: two decimals"},
        {M::balLibratek, "ST,GS,   01.250" + CR, "XX,GS,   01.250" + CR, "the state"},
        {M::balLibratek, "ST,GS,   01.250" + CR, "ST,GS,+0001.250kg" + CR, "a blank or a minus, no unit"},
        {M::balLibratekWT3000IR, "ST,GS,+0001.250kg" + CR, "ST,GS,+0001.250" + CR, "the unit"},
        {M::balWeightechWT1000, LF + "0" + std::string(17, ' ') + "001.250",
         LF + "0" + std::string(17, ' ') + "01.2500",
         "three decimals"},
        {M::balWeightechWT27R_ETH, "0  kg   +01.250", "0  lb   +01.250", "the unit"},
        {M::balMarelCG62XL, STX + std::string(13, '0') + "    1.250", STX + std::string(13, '0') + "   1.250",
         "nine bytes of weight"},
        {M::balMarelCG62XL, STX + std::string(13, '0') + "    1.250", STX + std::string(13, '0') + "00001.250",
         "blanks pad the weight"},
        {M::balPrecision, STX + " 001250" + CR, STX + " 01.250" + CR, "whole grams"},
        {M::balLenkeLK2500, STX + " 001250MP" + CR, STX + " 001250XP" + CR, "the status pair"},
        {M::balCapital, "E 01.250X" + CR, "E 1.25X" + CR, "six bytes of weight"},
        {M::balWeighTRUTest, "[U1.250]", "[X1.250]", "U alone marks a moving weight"},
        {M::balToledo2090N, STX + "0x0" + "01.250" + "000000" + ETX, STX + "0x0" + "01.250" + "00000" + ETX,
         "the second field has six bytes"},
        {M::balLucasTec, STX + "P 1.250 kg L 0.000 kg T 1.250 kg B ", STX + "P 1.250 kg L 0.000 kg T 1.250 kg",
         "all three weights"},
        {M::balMagna, "\t 1.250 kg\r", "\t 1250 kg\r", "kilograms with their point"},
        {M::balUranoPOP, "PESO L: 1,250kg", "PESO L: 1,25kg", "five bytes of weight"},
        {M::balWeightechWT3000_ABS, LF + "0      001.250  ", LF + "0      001.2500 ", "seven bytes of weight"},
    };
    // Both halves are needed: the good frame shows that the form does not simply refuse
    // everything, the bad one that it does not accept everything.
    for (const auto& c : casos) {
        EXPECT_TRUE(QuadroTemFormaDoModelo(c.modelo, c.bom)) << ToString(c.modelo) << " " << VisualizarBytes(c.bom);
        EXPECT_FALSE(QuadroTemFormaDoModelo(c.modelo, c.ruim))
            << ToString(c.modelo) << ", " << c.porque << ": " << VisualizarBytes(c.ruim);
    }
}

// ---------------------------------------------------------------------------
// Look-alikes

struct Par {
    // The order counts: a pair and its reverse are separate cases, because one driver may misread
    // the other's frames without the opposite being true.
    M tocado;  // the scale on the line
    M leitor;  // the model whose driver reads its replies
};

// The played model's replies as the reader's model takes them.
struct Confronto {
    // The three flags are independent and gathered over all plays, so one pair can have several
    // set. That happens when one form of the played scale is misread and another is truly the same
    // frame.
    bool errado = false;          // its driver reads one as a weight or a state, and its form turns it down
    bool mesmoPeso = false;       // one it reads as a weight or zero has its form
    bool mesmoEstado = false;     // one it reads as a state has its form
    std::string exemplo;          // a reply that has its form, or else one misread
};

// Zero counts as a weight here, because a false zero is a wrong reading just as a false 1.25 is.
// The remaining plausible readings are the states, which a look-alike row with peso false still
// allows.
bool EhPeso(const TLeituraPeso& leitura) {
    return leitura.Status == TStatusPeso::Ok || leitura.Status == TStatusPeso::Zero;
}

std::string Nome(const Par& par) { return std::string(ToString(par.tocado)) + " read as " + ToString(par.leitor); }

// Plays every reply of one model to the driver of the other and sums up what came of it. The
// result is only a summary; whether it is acceptable is decided by the caller from the two tables.
Confronto Confrontar(const Par& par) {
    Confronto c;
    for (const Jogada& j : Jogadas(par.tocado)) {
        // LerComo takes a fresh driver for each reply, so nothing kept from one reading can colour
        // the next and the order of the plays does not matter.
        const TLeituraPeso leitura = LerComo(par.leitor, j.resposta);
        // A reading that is not plausible does no harm whatever the frame looks like, so it sets
        // no flag, even when the frame happens to have the reader's form.
        if (!Plausivel(leitura)) continue;
        const std::string exemplo = Descrever(j) + " frames " + Mostrar(Quadros(par.leitor, j.resposta)) + " read as " +
                                    ToString(leitura.Status) + " " + std::to_string(leitura.Peso);
        if (!TemForma(par.leitor, j.resposta)) {
            // A misread reply serves as the example only while no reply with the reader's form has
            // been found. The first misread one is kept, as errado is set right after.
            if (!c.errado && !c.mesmoPeso && !c.mesmoEstado) c.exemplo = exemplo;
            c.errado = true;
            continue;
        }
        // The first reply with the form replaces a misread example, since passing for another
        // model is the graver finding. This must come before the flags are set, or the condition
        // would already be false.
        if (!c.mesmoPeso && !c.mesmoEstado) c.exemplo = exemplo;
        (EhPeso(leitura) ? c.mesmoPeso : c.mesmoEstado) = true;
    }
    return c;
}

// Played scale and the models whose lenient drivers read some of its
// replies as a weight or a state (a number where the field is cut, a status
// letter where the rest does not convert); their forms tell them apart.
constexpr Par kLeiturasErradas[] = {
    {M::balFilizola, M::balDigitron}, {M::balFilizola, M::balMagellan}, {M::balFilizola, M::balRinnert},
    {M::balFilizola, M::balMuller}, {M::balFilizola, M::balSaturno}, {M::balFilizola, M::balAFTS},
    {M::balFilizola, M::balDigitron_UL}, {M::balFilizola, M::balWeightechWT27R_ETH},
    {M::balFilizola, M::balCapital},
    {M::balToledo, M::balFilizola}, {M::balToledo, M::balUrano}, {M::balToledo, M::balMagna},
    {M::balToledo, M::balDigitron}, {M::balToledo, M::balMagellan}, {M::balToledo, M::balUranoPOP},
    {M::balToledo, M::balRinnert}, {M::balToledo, M::balMuller}, {M::balToledo, M::balSaturno},
    {M::balToledo, M::balAFTS}, {M::balToledo, M::balDigitron_UL}, {M::balToledo, M::balWeightechWT27R_ETH},
    {M::balToledo, M::balCapital},
    {M::balUrano, M::balUranoPOP},
    {M::balLucasTec, M::balMagna}, {M::balLucasTec, M::balUranoPOP}, {M::balLucasTec, M::balMarelCG62XL},
    {M::balMagna, M::balFilizola}, {M::balMagna, M::balUrano}, {M::balMagna, M::balDigitron},
    {M::balMagna, M::balMagellan}, {M::balMagna, M::balUranoPOP}, {M::balMagna, M::balRinnert},
    {M::balMagna, M::balSaturno}, {M::balMagna, M::balDigitron_UL}, {M::balMagna, M::balWeightechWT27R_ETH},
    {M::balDigitron, M::balFilizola}, {M::balDigitron, M::balMagellan}, {M::balDigitron, M::balRinnert},
    {M::balDigitron, M::balMuller}, {M::balDigitron, M::balSaturno}, {M::balDigitron, M::balAFTS},
    {M::balDigitron, M::balDigitron_UL}, {M::balDigitron, M::balWeightechWT27R_ETH},
    {M::balDigitron, M::balCapital},
    {M::balMagellan, M::balFilizola}, {M::balMagellan, M::balToledo}, {M::balMagellan, M::balRinnert},
    {M::balMagellan, M::balMuller}, {M::balMagellan, M::balSaturno}, {M::balMagellan, M::balAFTS},
    {M::balMagellan, M::balMarelCG62XL}, {M::balMagellan, M::balDigitron_UL},
    {M::balMagellan, M::balWeightechWT27R_ETH}, {M::balMagellan, M::balCapital},
    {M::balUranoPOP, M::balUrano},
    {M::balRinnert, M::balFilizola}, {M::balRinnert, M::balAFTS}, {M::balRinnert, M::balCapital},
    {M::balMuller, M::balFilizola}, {M::balMuller, M::balAFTS}, {M::balMuller, M::balCapital},
    {M::balSaturno, M::balFilizola}, {M::balSaturno, M::balMagna}, {M::balSaturno, M::balDigitron},
    {M::balSaturno, M::balMagellan}, {M::balSaturno, M::balRinnert}, {M::balSaturno, M::balMuller},
    {M::balSaturno, M::balAFTS}, {M::balSaturno, M::balAlfa}, {M::balSaturno, M::balDigitron_UL},
    {M::balSaturno, M::balWeightechWT27R_ETH},
    {M::balAFTS, M::balFilizola}, {M::balAFTS, M::balToledo}, {M::balAFTS, M::balMagna},
    {M::balAFTS, M::balDigitron}, {M::balAFTS, M::balMagellan}, {M::balAFTS, M::balRinnert},
    {M::balAFTS, M::balSaturno}, {M::balAFTS, M::balDigitron_UL}, {M::balAFTS, M::balWeightechWT27R_ETH},
    {M::balAFTS, M::balCapital},
    {M::balLibratek, M::balFilizola}, {M::balLibratek, M::balMagna}, {M::balLibratek, M::balDigitron},
    {M::balLibratek, M::balMagellan}, {M::balLibratek, M::balRinnert}, {M::balLibratek, M::balSaturno},
    {M::balLibratek, M::balAlfa}, {M::balLibratek, M::balDigitron_UL}, {M::balLibratek, M::balLibratekWT3000IR},
    {M::balLibratek, M::balWeightechWT27R_ETH}, {M::balLibratek, M::balWeighTRUTest},
    {M::balMicheletti, M::balFilizola}, {M::balMicheletti, M::balCapital},
    {M::balAlfa, M::balFilizola}, {M::balAlfa, M::balMagna}, {M::balAlfa, M::balDigitron},
    {M::balAlfa, M::balMagellan}, {M::balAlfa, M::balRinnert}, {M::balAlfa, M::balSaturno},
    {M::balAlfa, M::balDigitron_UL}, {M::balAlfa, M::balWeightechWT27R_ETH},
    {M::balToledo9091_8530_8540, M::balMagna},
    {M::balWeightechWT1000, M::balMarelCG62XL}, {M::balWeightechWT1000, M::balWeightechWT3000_ABS},
    {M::balMarelCG62XL, M::balFilizola}, {M::balMarelCG62XL, M::balCapital},
    {M::balWeightechWT3000_ABS, M::balMarelCG62XL},
    {M::balToledo2090N, M::balWeightechWT27R_ETH}, {M::balToledo2090N, M::balCapital},
    {M::balToledoBCS21, M::balFilizola}, {M::balToledoBCS21, M::balToledo}, {M::balToledoBCS21, M::balDigitron},
    {M::balToledoBCS21, M::balMagellan}, {M::balToledoBCS21, M::balRinnert}, {M::balToledoBCS21, M::balMuller},
    {M::balToledoBCS21, M::balSaturno}, {M::balToledoBCS21, M::balDigitron_UL},
    {M::balPrecision, M::balFilizola}, {M::balPrecision, M::balToledo}, {M::balPrecision, M::balMagna},
    {M::balPrecision, M::balDigitron}, {M::balPrecision, M::balMagellan}, {M::balPrecision, M::balRinnert},
    {M::balPrecision, M::balSaturno}, {M::balPrecision, M::balAFTS}, {M::balPrecision, M::balDigitron_UL},
    {M::balPrecision, M::balCapital}, {M::balPrecision, M::balLenkeLK2500},
    {M::balDigitron_UL, M::balLider}, {M::balDigitron_UL, M::balAFTS},
    {M::balLibratekWT3000IR, M::balFilizola}, {M::balLibratekWT3000IR, M::balDigitron},
    {M::balLibratekWT3000IR, M::balMagellan}, {M::balLibratekWT3000IR, M::balRinnert},
    {M::balLibratekWT3000IR, M::balMuller}, {M::balLibratekWT3000IR, M::balSaturno},
    {M::balLibratekWT3000IR, M::balLibratek}, {M::balLibratekWT3000IR, M::balAlfa},
    {M::balLibratekWT3000IR, M::balDigitron_UL}, {M::balLibratekWT3000IR, M::balWeighTRUTest},
    {M::balWeightechWT27R_ETH, M::balFilizola}, {M::balWeightechWT27R_ETH, M::balDigitron},
    {M::balWeightechWT27R_ETH, M::balRinnert}, {M::balWeightechWT27R_ETH, M::balMuller},
    {M::balWeightechWT27R_ETH, M::balSaturno}, {M::balWeightechWT27R_ETH, M::balAlfa},
    {M::balWeightechWT27R_ETH, M::balDigitron_UL},
    {M::balCapital, M::balMagna}, {M::balCapital, M::balAFTS}, {M::balCapital, M::balDigitron_UL},
    {M::balLenkeLK2500, M::balFilizola}, {M::balLenkeLK2500, M::balToledo}, {M::balLenkeLK2500, M::balDigitron},
    {M::balLenkeLK2500, M::balMagellan}, {M::balLenkeLK2500, M::balRinnert}, {M::balLenkeLK2500, M::balSaturno},
    {M::balLenkeLK2500, M::balAFTS}, {M::balLenkeLK2500, M::balDigitron_UL}, {M::balLenkeLK2500, M::balCapital},
    {M::balWeighTRUTest, M::balAFTS},
    // Misread by earlier drivers, before their fields had a width.
    {M::balDigitron, M::balToledo}, {M::balAlfa, M::balMicheletti}, {M::balDigitron_UL, M::balMicheletti},
    {M::balLenkeLK2500, M::balPrecision}, {M::balMarelCG62XL, M::balToledo9091_8530_8540},
    {M::balToledo2090N, M::balToledo},
};

// Models whose frames no form tells apart: a detection names them together.
const struct Semelhante {
    // Rows are directed, so models that pass for each other both ways need two rows. The record
    // read as a P03 frame has one row, as it passes in that direction only.
    M tocado, leitor;
    // When false, a reply that has the reader's form and is read as a weight or zero still fails
    // the tests; only moving, negative and overload readings are let through.
    bool peso;  // weights too, not only the states' frames
    const char* porque;
} kSemelhantes[] = {
    {M::balFilizola, M::balToledo, true, "Toledo's format B is Filizola's frame"},
    {M::balToledo, M::balFilizola, true, "Toledo's format B is Filizola's frame"},
    {M::balRinnert, M::balMuller, true, "the same frame"},
    {M::balMuller, M::balRinnert, true, "the same frame"},
    {M::balToledo2180, M::balToledoTi420, true, "the same frames"},
    {M::balToledoTi420, M::balToledo2180, true, "the same frames"},
    {M::balDigitron, M::balMagellan, false, "STX, five status letters, ETX"},
    {M::balMagellan, M::balDigitron, false, "STX, five status letters, ETX"},
    // The Toledo reader drops the first line; the record is then 17 bytes
    // of a P03 frame whose free status bytes hold the x, r or s of the
    // record, which P03 reads as moving or negative, never as a weight.
    {M::balToledo2090, M::balToledo, false, "the record as a P03 frame"},
};

// Matches both ends in their order and returns null when the pair has no row, which the tests take
// as no allowance at all. The pointer leads into the static table, so it may be kept.
const Semelhante* SemelhanteDe(const Par& par) {
    for (const Semelhante& s : kSemelhantes)
        if (s.tocado == par.tocado && s.leitor == par.leitor) return &s;
    return nullptr;
}

// The misreadings, state by state: no reply of the played model has the
// reader's form, unless the two models send the same frame for what the
// reader reads in it.
TEST(FormaQuadro, AReplyMisreadByAnotherModelsDriverLacksThatModelsForm) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    // Walks only the listed pairs, but judges each reply by itself, so a failure names the exact
    // form, state and weight. The test after this one covers the pairs that are not listed.
    for (const Par& par : kLeiturasErradas) {
        // A pair may stand in both tables: some of its replies are misread and turned down by the
        // form, others are the same frame. Two listed pairs are like that, one with weights
        // allowed and one with states only.
        const Semelhante* semelhante = SemelhanteDe(par);
        for (const Jogada& j : Jogadas(par.tocado)) {
            // Lacking the reader's form is the wanted outcome, so such a reply needs no further
            // check.
            if (!TemForma(par.leitor, j.resposta)) continue;
            const TLeituraPeso leitura = LerComo(par.leitor, j.resposta);
            // Stricter than Confrontar: a reply that has the reader's form but gives no plausible
            // reading fails here, even for a known look-alike, whereas Confrontar passes over it.
            EXPECT_TRUE(semelhante != nullptr && Plausivel(leitura) && (semelhante->peso || !EhPeso(leitura)))
                << Nome(par) << ": " << Descrever(j) << " frames " << Mostrar(Quadros(par.leitor, j.resposta))
                << " read as " << ToString(leitura.Status);
        }
    }
}

// Every pair of models: the tables above are the whole story.
TEST(FormaQuadro, OnlyTheKnownLookAlikesPassForEachOther) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    // The second set collects the look-alikes actually found, so that the loop at the end can
    // compare the table with them in the other direction.
    std::set<std::pair<M, M>> erradas, semelhantes;
    for (const Par& p : kLeiturasErradas) erradas.insert({p.tocado, p.leitor});
    for (const M tocado : ModelosComForma())
        for (const M leitor : ModelosComForma()) {
            if (tocado == leitor) continue;
            const Par par{tocado, leitor};
            const Confronto c = Confrontar(par);
            const Semelhante* semelhante = SemelhanteDe(par);
            // Checked one way only: a new misreading must be listed, but a listed pair that is no
            // longer misread raises nothing. That is what lets the rows for earlier drivers stay
            // at the end of kLeiturasErradas.
            if (c.errado) {
                EXPECT_TRUE(erradas.count({tocado, leitor})) << Nome(par) << " is misread: " << c.exemplo;
            }
            if (c.mesmoPeso || c.mesmoEstado) {
                semelhantes.insert({tocado, leitor});
                // A row with peso false covers the pair only while no weight passes. A row with
                // peso true accepts weights and states alike.
                EXPECT_TRUE(semelhante != nullptr && (semelhante->peso || !c.mesmoPeso))
                    << Nome(par) << " passes for it: " << c.exemplo;
                std::cout << "[ look-alike ] " << Nome(par) << (c.mesmoPeso ? " (weights)" : " (states only)") << "\n";
            }
        }
    // The reverse check: a row whose pair no longer passes fails the test, so kSemelhantes cannot
    // gather stale allowances. Finding either weights or states is enough to satisfy a row.
    for (const Semelhante& s : kSemelhantes)
        EXPECT_TRUE(semelhantes.count({s.tocado, s.leitor}))
            << Nome({s.tocado, s.leitor}) << " no longer passes for it";
}

// ---------------------------------------------------------------------------
// The manuals' worked replies

// Rows that carry a weight or a state but are not the form the scale sends:
// the decoder's edge cases.
const struct {
    // A row is found by model and name together, as several models use the same example name, such
    // as Unstable. If an example is renamed, its row no longer matches and the test fails, because
    // the reply is then expected to have the form.
    M modelo;
    const char* nome;
    const char* porque;
} kForaDaForma[] = {
    // FORMA_EXCLUIDAS
    {M::balFilizola, "Unstable", "five letters in the six-byte field"},
    {M::balFilizola, "Overload", "five letters in the six-byte field"},
    {M::balFilizola, "NoSTX", "no STX"},
    {M::balFilizola, "NeitherSTXNorEnd", "neither STX nor line end"},
    {M::balFilizola, "LongFieldFirstSix", "twelve bytes in the six-byte field"},
    {M::balToledo, "Unstable", "five letters in the six-byte field"},
    {M::balToledo, "Overload", "five letters in the six-byte field"},
    {M::balToledoBCS21, "Unstable", "seven bytes in the eight-byte field"},
    {M::balToledoBCS21, "Negative", "seven bytes in the eight-byte field"},
    {M::balToledoBCS21, "NoCR", "no CR"},
    {M::balMagna, "NoTAB", "no TAB"},
    {M::balMagellan, "LongReplyTwoDecimals", "a letter where the long reply's CR goes"},
    {M::balUrano, "NoPESOFirstByteBlank", "no label"},
    {M::balUrano, "NoPESOFirstByteNotBlank", "no label"},
    {M::balUrano, "NeitherColonNorN0", "no label"},
    {M::balRinnert, "NoPlus", "no +"},
    {M::balRinnert, "WholeDigits", "seven digits after the +, no ETX"},
    {M::balMuller, "NoPlus", "no +"},
    {M::balLucasTec, "NetAtTheStartIsNotFound", "no P before the net weight"},
    {M::balLucasTec, "LabelsIgnoreCase", "KG in capitals"},
    {M::balSaturno, "Unstable", "six letters in the eight-byte field"},
    {M::balSaturno, "BracketedLineEnds", "the line ends written out as text"},
    {M::balLibratek, "Overload", "cut short after the sign"},
    {M::balWeightechWT1000, "NoLineFeed", "no LF"},
    {M::balWeightechWT1000, "BytesAroundTheRecord", "noise before the LF"},
    {M::balWeightechWT3000_ABS, "BytesAroundTheRecord", "noise before the LF"},
    {M::balWeightechWT27R_ETH, "LeadingBlanks", "blanks before the record"},
    {M::balPrecision, "NoCRAfterSTX", "no CR"},
    {M::balLenkeLK2500, "NoCRAfterSTX", "no CR"},
    {M::balLenkeLK2500, "MNOutsideThePair", "MN after the status pair"},
    {M::balCapital, "LastE", "two E's"},
    {M::balCapital, "NoE", "no E"},
    {M::balWeighTRUTest, "NoBrackets", "no brackets"},
};

TEST(FormaQuadro, TheManualsWorkedRepliesHaveTheirModelsForm) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    for (const Exemplo& e : Exemplos()) {
        if (e.janela || !FormaFixa(e.modelo)) continue;
        // Only replies that should give a weight or a state are judged; those for errors or no
        // reading need not look like a frame. The break leaves just the switch, while the continue
        // under default goes on to the next example.
        switch (StatusEsperado(e)) {
            case TStatusPeso::Ok:
            case TStatusPeso::Zero:
            case TStatusPeso::Instavel:
            case TStatusPeso::Negativo:
            case TStatusPeso::Sobrepeso: break;
            default: continue;
        }
        // The comparison below asks for two unequal booleans, so it catches both kinds of drift:
        // an unlisted reply that lacks the form, and a listed one that has come to have it and
        // whose row should go.
        const bool excluida = std::any_of(std::begin(kForaDaForma), std::end(kForaDaForma), [&e](const auto& x) {
            return x.modelo == e.modelo && e.nome == x.nome;
        });
        const std::string nome = std::string(ToString(e.modelo)) + " " + e.nome + ": " + VisualizarBytes(e.resposta) +
                                 " frames " + Mostrar(Quadros(e.modelo, e.resposta));
        // An excluded row is one the form turns down.
        EXPECT_NE(TemForma(e.modelo, e.resposta), excluida) << nome;
    }
}

// ---------------------------------------------------------------------------
// Random bytes

// At most this many of ten thousand random frames pass a model's form.
constexpr int kPoucos = 5;

// Random bytes: any, or drawn from `alfabeto`.
std::string BytesAleatorios(std::mt19937& gerador, std::size_t quantos, std::string_view alfabeto = {}) {
    // Both ends of the distribution are included, hence 255 and size() - 1. An empty alphabet
    // stands for every byte value, not for no bytes.
    std::uniform_int_distribution<std::size_t> indice(0, alfabeto.empty() ? 255 : alfabeto.size() - 1);
    std::string r(quantos, '\0');
    for (char& c : r) {
        const std::size_t i = indice(gerador);
        c = alfabeto.empty() ? static_cast<char>(i) : alfabeto[i];
    }
    return r;
}

// A model's random frames that pass its form: a handful at most, and none
// of them read as the same weight or state twice in a row, which is what a
// detection takes for a scale.
void ConferirAleatorios(const std::string& origem, M modelo, const std::vector<std::string>& quadros) {
    // Takes one model and a batch of frames and applies two limits: how many may pass the form,
    // and what the driver may make of those that do.
    int aceitos = 0;
    for (const std::string& quadro : quadros) {
        // Frames the form turns down are not read at all, since the drivers are lenient and might
        // well find a weight in them; keeping those out is the form's task.
        if (!QuadroTemFormaDoModelo(modelo, quadro)) continue;
        ++aceitos;
        // A new driver for each frame but the same one for both readings, so the pair is like two
        // equal replies in a row on one line, with nothing left over from earlier frames.
        auto bal = Balanca(modelo);
        const TLeituraPeso primeira = bal->BAL().LerResposta(quadro);
        const TLeituraPeso segunda = bal->BAL().LerResposta(quadro);
        // An accepted frame is tolerated if either reading is implausible or if the two differ in
        // status or value. Only a steady, plausible answer fails.
        EXPECT_FALSE(Plausivel(primeira) && Plausivel(segunda) && primeira.Status == segunda.Status &&
                     primeira.Valor == segunda.Valor)
            << origem << ": " << ToString(modelo) << " takes " << VisualizarBytes(quadro) << " for "
            << ToString(primeira.Status) << " " << primeira.Valor;
    }
    // The allowance is per model and per batch: with 10000 frames, five is 0.05 percent. A larger
    // batch would need kPoucos raised to match.
    EXPECT_LE(aceitos, kPoucos) << origem << ": " << ToString(modelo);
}

// Frames of 1 to 64 random bytes: any bytes, and the characters scales'
// frames are made of.
TEST(FormaQuadro, RandomBytesPracticallyNeverHaveAForm) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    // Drawing from these characters is the harder trial: frames made of digits, points, status
    // letters and control bytes come much closer to a real form than bytes of any value do.
    const std::string deBalancas = std::string("0123456789 .,+-*:[]`EIKNOPSUgk") + STX + ETX + CR + LF + SOH + TAB;
    for (const std::string_view alfabeto : {std::string_view(), std::string_view(deBalancas)}) {
        // The fixed seed makes a failure repeatable, and setting it inside the loop keeps the two
        // alphabets independent of each other. The engine's sequence is set by the C++ standard
        // but the distributions' is not, so another standard library may produce other frames.
        std::mt19937 gerador(20240611);
        std::uniform_int_distribution<std::size_t> tamanho(1, 64);
        std::vector<std::string> quadros;
        // The length is drawn before the call begins and the bytes inside it, both from the one
        // generator, so the sequence of draws is fixed.
        for (int i = 0; i < 10000; ++i) quadros.push_back(BytesAleatorios(gerador, tamanho(gerador), alfabeto));
        // Every model judges the same frames, whole and not cut by its frame format, so adding a
        // model does not change what the others are tried with.
        for (const M modelo : ModelosComForma())
            ConferirAleatorios(alfabeto.empty() ? "random frames" : "random frames of scales' characters", modelo,
                               quadros);
    }
}

// A real frame's opening and closing bytes around random ones.
TEST(FormaQuadro, RandomBytesInARealFramesSkeletonPracticallyNeverHaveItsForm) {
    SeparatorGuard guarda;
    SeparatorGuard::Use('.');
    // Seeded once for all models, unlike the test above, so each model's bytes depend on how many
    // were drawn for the models before it.
    std::mt19937 gerador(7919);
    for (const M modelo : ModelosComForma()) {
        // The frames of a stable 1.25 kg, from each reply form of the model, so every form lends
        // its own length and its own end bytes.
        std::vector<std::string> reais;
        for (const Jogada& j : Jogadas(modelo))
            if (j.estado == TEstado::Estavel && j.pesoKg == 1.25)
                for (const std::string& q : Quadros(modelo, j.resposta)) reais.push_back(q);
        // Has to be an ASSERT: with no real frames the i % reais.size() below would divide by
        // zero.
        ASSERT_FALSE(reais.empty()) << ToString(modelo);
        std::vector<std::string> quadros;
        for (std::size_t i = 0; i < 10000; ++i) {
            // Takes the real frames in turn, so the forms share the batch evenly: with three of
            // them, each is the base of 3333 or 3334 frames.
            std::string q = reais[i % reais.size()];
            // The replacement is as long as what it replaces, so a 22-byte frame keeps its first
            // and last byte and gets 20 random ones between them. With length and ends already
            // right, only the rules about the inner bytes can turn it down. The size check also
            // keeps size() - 2, which is unsigned, from wrapping round on a one-byte frame.
            if (q.size() > 2) q.replace(1, q.size() - 2, BytesAleatorios(gerador, q.size() - 2));
            quadros.push_back(std::move(q));
        }
        ConferirAleatorios("random bytes in a frame", modelo, quadros);
    }
}

}  // namespace
