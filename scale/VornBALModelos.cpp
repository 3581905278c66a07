/*
 * Keeps one constant table that ties a model value to its name and to a function that builds its
 * driver. Creation and naming go straight to a row by the numeric value of the model, so row order
 * matters, and a compile-time check guards it. Text from a user or a configuration goes the other
 * way, to a model value, by number or by name. The remaining functions are fixed per-model facts
 * (unit, price command, HID reports, whether it is asked) that are coded apart from the table, so
 * a new model may need a change in both places.
 */
#include "scale/VornBALModelos.h"

#include <array>

#include "scale/VornBALClass.h"
#include "scale/drivers/VornBALAFTS.h"
#include "scale/drivers/VornBALAlfa.h"
#include "scale/drivers/VornBALCapital.h"
#include "scale/drivers/VornBALDigitron.h"
#include "scale/drivers/VornBALDigitron_UL.h"
#include "scale/drivers/VornBALFilizola.h"
#include "scale/drivers/VornBALHID.h"
#include "scale/drivers/VornBALLenkeLK2500.h"
#include "scale/drivers/VornBALLibratek.h"
#include "scale/drivers/VornBALLibratekWT3000IR.h"
#include "scale/drivers/VornBALLider.h"
#include "scale/drivers/VornBALLucasTec.h"
#include "scale/drivers/VornBALMagellan.h"
#include "scale/drivers/VornBALMagna.h"
#include "scale/drivers/VornBALMarelCG62XL.h"
#include "scale/drivers/VornBALMarte.h"
#include "scale/drivers/VornBALMicheletti.h"
#include "scale/drivers/VornBALMuller.h"
#include "scale/drivers/VornBALPrecision.h"
#include "scale/drivers/VornBALRinnert.h"
#include "scale/drivers/VornBALSaturno.h"
#include "scale/drivers/VornBALToledo.h"
#include "scale/drivers/VornBALToledo2090.h"
#include "scale/drivers/VornBALToledo2090N.h"
#include "scale/drivers/VornBALToledo2180.h"
#include "scale/drivers/VornBALToledo9091_8530_8540.h"
#include "scale/drivers/VornBALToledoBCS21.h"
#include "scale/drivers/VornBALToledoTi420.h"
#include "scale/drivers/VornBALUrano.h"
#include "scale/drivers/VornBALUranoPOP.h"
#include "scale/drivers/VornBALWeighTRUTest.h"
#include "scale/drivers/VornBALWeightechWT1000.h"
#include "scale/drivers/VornBALWeightechWT3000_ABS.h"
#include "scale/drivers/VornbalWeightechWT27R_ETH.h"

namespace vornbal {

namespace {

// One instantiation per driver type gives plain functions of the same signature, whose addresses
// can sit in a constexpr table. The returned pointer converts to the base, whose virtual
// destructor lets the owner delete any driver through it.
template <class TDriver>
std::unique_ptr<TVornBALClass> Criar(TVornBAL* AOwner) {
    return std::make_unique<TDriver>(AOwner);
}

using M = TVornBALModelo;
using TGenerico = TVornBALClass;

// Models whose drivers are not in this build yet create the generic driver;
// each driver fills its own row.
constexpr std::array<TVornBALModeloInfo, QuantidadeModelos> kModelos{{
    {M::balNenhum, "balNenhum", Criar<TGenerico>},
    {M::balFilizola, "balFilizola", Criar<TVornBALFilizola>},
    {M::balToledo, "balToledo", Criar<TVornBALToledo>},
    {M::balToledo2090, "balToledo2090", Criar<TVornBALToledo2090>},
    {M::balToledo2180, "balToledo2180", Criar<TVornBALToledo2180>},
    {M::balUrano, "balUrano", Criar<TVornBALUrano>},
    {M::balLucasTec, "balLucasTec", Criar<TVornBALLucasTec>},
    {M::balMagna, "balMagna", Criar<TVornBALMagna>},
    {M::balDigitron, "balDigitron", Criar<TVornBALDigitron>},
    {M::balMagellan, "balMagellan", Criar<TVornBALMagellan>},
    {M::balUranoPOP, "balUranoPOP", Criar<TVornBALUranoPOP>},
    {M::balLider, "balLider", Criar<TVornBALLider>},
    {M::balRinnert, "balRinnert", Criar<TVornBALRinnert>},
    {M::balMuller, "balMuller", Criar<TVornBALMuller>},
    {M::balSaturno, "balSaturno", Criar<TVornBALSaturno>},
    {M::balAFTS, "balAFTS", Criar<TVornBALAFTS>},
    {M::balGenerica, "balGenerica", Criar<TGenerico>},
    {M::balLibratek, "balLibratek", Criar<TVornBALLibratek>},
    {M::balMicheletti, "balMicheletti", Criar<TVornBALMicheletti>},
    {M::balAlfa, "balAlfa", Criar<TVornBALAlfa>},
    {M::balToledo9091_8530_8540, "balToledo9091_8530_8540", Criar<TVornBALToledo9091_8530_8540>},
    {M::balWeightechWT1000, "balWeightechWT1000", Criar<TVornBALWeightechWT1000>},
    {M::balMarelCG62XL, "balMarelCG62XL", Criar<TVornBALMarelCG62XL>},
    {M::balWeightechWT3000_ABS, "balWeightechWT3000_ABS", Criar<TVornBALWeightechWT3000_ABS>},
    {M::balToledo2090N, "balToledo2090N", Criar<TVornBALToledo2090N>},
    {M::balToledoBCS21, "balToledoBCS21", Criar<TVornBALToledoBCS21>},
    {M::balPrecision, "balPrecision", Criar<TVornBALPrecision>},
    {M::balDigitron_UL, "balDigitron_UL", Criar<TVornBALDigitron_UL>},
    {M::balLibratekWT3000IR, "balLibratekWT3000IR", Criar<TVornBALLibratekWT3000IR>},
    {M::balToledoTi420, "balToledoTi420", Criar<TVornBALToledoTi420>},
    {M::balWeightechWT27R_ETH, "balWeightechWT27R_ETH", Criar<TVornbalWeightechWT27R_ETH>},
    {M::balCapital, "balCapital", Criar<TVornBALCapital>},
    {M::balMarte, "balMarte", Criar<TVornBALMarte>},
    {M::balLenkeLK2500, "balLenkeLK2500", Criar<TVornBALLenkeLK2500>},
    {M::balWeighTRUTest, "balWeighTRUTest", Criar<TVornBALWeighTRUTest>},
    {M::balHID, "balHID", Criar<TVornBALHID>},
}};

// Lookups use the enumeration value as the index without comparing Modelo, so a swapped row would
// silently create another scale's driver. A row left out at the end fails here too: its
// zero-filled Modelo is 0, not its index.
static_assert([] {
    for (std::size_t i = 0; i < kModelos.size(); ++i)
        if (static_cast<std::size_t>(kModelos[i].Modelo) != i) return false;
    return true;
}(), "the registry rows must follow the enumeration order");

}  // namespace

// The span views the static table, so it stays valid for the whole run and callers may keep it.
std::span<const TVornBALModeloInfo> Modelos() noexcept { return kModelos; }

std::unique_ptr<TVornBALClass> CriarDriver(TVornBALModelo modelo, TVornBAL* AOwner) {
    // The conversion is to an unsigned type, so a negative value becomes a huge index and the
    // single upper-bound test covers both ends.
    const auto indice = static_cast<std::size_t>(modelo);
    if (indice >= kModelos.size()) return std::make_unique<TVornBALClass>(AOwner);
    return kModelos[indice].Criar(AOwner);
}

const char* ToString(TVornBALModelo value) noexcept {
    const auto indice = static_cast<std::size_t>(value);
    return indice < kModelos.size() ? kModelos[indice].Nome : "";
}

// Accepts an ordinal or a full enumeration name, ignoring ASCII case and surrounding blanks: "16"
// and " BALGENERICA " both give balGenerica, while "generica" without its prefix fails. On false,
// modelo keeps what the caller had in it.
bool ModeloDeTexto(std::string_view texto, TVornBALModelo& modelo) {
    const std::string procurado = MaiusculasAscii(Aparar(texto));
    if (procurado.empty()) return false;
    std::int64_t ordinal = 0;
    if (ConverterInteiro(procurado, ordinal)) {
        // Text that is a number is settled here: "36" is past the last row, 35, and fails without
        // being tried as a name.
        if (ordinal < 0 || ordinal >= QuantidadeModelos) return false;
        modelo = static_cast<TVornBALModelo>(ordinal);
        return true;
    }
    for (const auto& info : kModelos) {
        if (MaiusculasAscii(info.Nome) == procurado) {
            modelo = info.Modelo;
            return true;
        }
    }
    return false;
}

bool PesoEmQuilos(TVornBALModelo modelo) noexcept { return modelo != TVornBALModelo::balToledo9091_8530_8540; }

const char* UnidadeDoPeso(TVornBALModelo modelo) noexcept { return PesoEmQuilos(modelo) ? "kg" : "raw"; }

// The unit follows the model, not the reading, so 1250 from balToledo9091_8530_8540 is labelled
// raw. When there is no usable weight the number may be a code, which is why the status is written
// after it.
std::string TextoDaLeitura(TVornBALModelo modelo, const TLeituraPeso& leitura) {
    return DoubleParaTexto(PesoDaLeitura(leitura)) + " " + UnidadeDoPeso(modelo) + " " + ToString(leitura.Status);
}

// Only the Toledo driver has the price command.
bool AceitaPrecoKg(TVornBALModelo modelo) noexcept { return modelo == TVornBALModelo::balToledo; }

// ModelosDetectaveis uses this to leave such models out of the port sweep.
bool LeRelatoriosHID(TVornBALModelo modelo) noexcept { return modelo == TVornBALModelo::balHID; }

// Detection relies on this twice: models that give false get no request group, and they sort ahead
// of asked models when both read the same bytes.
bool PedePeso(TVornBALModelo modelo) noexcept {
    switch (modelo) {
        case TVornBALModelo::balLider:
        case TVornBALModelo::balLibratek:
        case TVornBALModelo::balPrecision:
        case TVornBALModelo::balLenkeLK2500:
        case TVornBALModelo::balHID: return false;
        // A model added without a case here counts as one that must be asked.
        default: return true;
    }
}

}  // namespace vornbal
