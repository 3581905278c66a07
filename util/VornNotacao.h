#pragma once
// The inverse of VisualizarBytes: turns the log notation back into bytes, so
// replies can be typed on a command line, in a simulator template or in a
// test table exactly as the logs show them.
//
// Printable bytes stand for themselves; [NUL] [SOH] [STX] [ETX] [ENQ] [ACK]
// [BS] [TAB] [LF] [FF] [CR] [WAK] [NAK] [ESC] [FS] [GS] and [n] (n decimal,
// 0 to 255) stand for one byte each; any other bracketed text is literal, so
// "[12.5]" stays six characters. Mnemonics are upper case, as the logs write
// them.

#include <string>
#include <string_view>

namespace vornbal {

std::string BytesDeNotacao(std::string_view notacao);

// Hexadecimal bytes ("02 30 31 03", "02:30", "023031"); blanks, tabs and
// colons between pairs are ignored. False, with bytes untouched, when a
// character is not hexadecimal or a pair is left incomplete.
bool BytesDeHexadecimal(std::string_view texto, std::string& bytes);
// Bytes as lower-case hexadecimal digits, two a byte, nothing between.
std::string HexadecimalDeBytes(std::string_view bytes);

}  // namespace vornbal
