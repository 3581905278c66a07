#include "scale/VornFormaQuadro.h"
namespace vornbal {
bool QuadroTemFormaDoModelo(TVornBALModelo, std::string_view) { return true; }
}
