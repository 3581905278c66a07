#pragma once
// SHA-256 from the system's Nettle, opened at its first use: only the
// sale journal needs it, and a plain reading never loads it.

#include <string>
#include <string_view>

namespace vornbal {

// The digest in 64 lower-case hexadecimal digits. Raises Exception when
// the system's Nettle cannot be opened.
std::string Sha256Hex(std::string_view dados);

}  // namespace vornbal
