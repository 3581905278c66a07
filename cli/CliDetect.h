#pragma once
// `vornbal detect`: the library's detection on the ports named, or listened
// to on every free serial port, printed one line a port, and written as a
// `vornbal serve` configuration.

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "device/serial/VornSerialPort.h"
#include "scale/VornDeteccao.h"

namespace vornbal::cli {

// The serial ports `vornbal ports` lists that a detection may listen on:
// present, open to this user and held by no other program. Each one left
// out is said in `deixadas` with the reason.
std::vector<std::string> PortasLivres(const std::vector<TVornPortaListada>& listadas, std::vector<std::string>& deixadas);

// A `vornbal serve` configuration with a [scale ID] section per scale whose
// model was named (found and not ambiguous).
std::string ConfigDeServe(const std::vector<TAchado>& achados);

int ExecutarDetect(const TOpcoes& o);

}  // namespace vornbal::cli
