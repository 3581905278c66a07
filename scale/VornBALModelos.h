#pragma once
// The model registry: one row per model value, with its name and the
// driver it creates.

#include <memory>
#include <span>

#include "scale/VornBAL.h"

namespace vornbal {

struct TVornBALModeloInfo {
    TVornBALModelo Modelo;
    const char* Nome;  // the enumeration name, also shown to users
    std::unique_ptr<TVornBALClass> (*Criar)(TVornBAL* AOwner);
};

std::span<const TVornBALModeloInfo> Modelos() noexcept;
// The driver of a model; values outside the enumeration get the generic one.
std::unique_ptr<TVornBALClass> CriarDriver(TVornBALModelo modelo, TVornBAL* AOwner);
// False for the models whose weight is the number as the scale sends it,
// unscaled (balToledo9091_8530_8540 gives 1250 for 1,250 kg).
bool PesoEmQuilos(TVornBALModelo modelo) noexcept;
// "kg", or "raw" for the models whose weight is the number as sent.
const char* UnidadeDoPeso(TVornBALModelo modelo) noexcept;
// What a reading shows, in one line: "1.25 kg ok", "0 kg unstable".
std::string TextoDaLeitura(TVornBALModelo modelo, const TLeituraPeso& leitura);
// True for the models whose driver sends a price per kilogram (STX, six
// digits, ETX); the others raise "Modelo ... não possui essa funcionalidade".
bool AceitaPrecoKg(TVornBALModelo modelo) noexcept;
// True for the models whose driver asks the scale for each weight: such a
// scale answers requests, and sends on its own only when set up to, so
// monitoring it needs a request every interval (SolicitarPeso). False for
// the scales that send on their own and are never asked (Lider, Libratek,
// Precision, Lenke, HID scales).
bool PedePeso(TVornBALModelo modelo) noexcept;
// True for the models read from a HID device's reports (balHID), which
// no serial line or network port carries.
bool LeRelatoriosHID(TVornBALModelo modelo) noexcept;

}  // namespace vornbal
