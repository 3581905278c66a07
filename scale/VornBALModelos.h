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

}  // namespace vornbal
