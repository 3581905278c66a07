#pragma once
// HID report descriptors: walked item by item, enough to tell which usage
// pages a device declares (a scale declares the Scale page, 0x8D).

#include <cstdint>
#include <string_view>

namespace vornbal {

constexpr std::uint16_t PaginaDeUsoBalanca = 0x8D;

// True when the descriptor declares the usage page: a Usage Page item of
// that value, or an extended Usage (four data bytes) whose upper half is
// it. The walk goes by item headers, so the page's number inside another
// item's data does not count; long items are skipped whole; an item the
// descriptor's end cuts short is not taken.
bool DeclaraPaginaDeUso(std::string_view descritor, std::uint16_t pagina) noexcept;

}  // namespace vornbal
