#pragma once
#include <string_view>
#include "scale/VornBALModelos.h"
namespace vornbal {
bool QuadroTemFormaDoModelo(TVornBALModelo modelo, std::string_view quadro);
}
