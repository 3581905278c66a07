#pragma once
// A detection's result as `vornbal detect --json` prints it and `vornbal
// serve` answers POST /detect, and the ports a detection may try.

#include <string>

#include "scale/VornDeteccao.h"

namespace vornbal::cli {

// One line: port, found, message or model, also, line settings,
// confidence, request, frame, weight, and each candidate with its reading.
std::string ObjetoAchado(const TAchado& a);

// A serial or TCP port; anything else raises TErroUso.
void ConferirPortaDeDeteccao(const std::string& porta);

}  // namespace vornbal::cli
