#include "device/hid/VornHIDDescritor.h"

#include <cstddef>

namespace vornbal {

namespace {

// Short item: a prefix byte, then 0, 1, 2 or 4 data bytes, little-endian.
//   prefix  7..4 tag | 3..2 type (0 main, 1 global, 2 local) | 1..0 size (3 = 4 bytes)
// Long item: FE, data size, long tag, then that many data bytes.
constexpr unsigned char kItemLongo = 0xFE;
constexpr unsigned char kTipoGlobal = 1;
constexpr unsigned char kTipoLocal = 2;
constexpr unsigned char kEtiquetaPagina = 0;  // Usage Page (global)
constexpr unsigned char kEtiquetaUso = 0;     // Usage (local)

}  // namespace

bool DeclaraPaginaDeUso(std::string_view descritor, std::uint16_t pagina) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(descritor[i]); };
    std::size_t i = 0;
    while (i < descritor.size()) {
        const unsigned char prefixo = byte(i);
        if (prefixo == kItemLongo) {
            if (i + 3 > descritor.size()) return false;
            const std::size_t tamanho = byte(i + 1);
            i += 3 + tamanho;
            continue;
        }
        const std::size_t tamanho = (prefixo & 3) == 3 ? 4 : (prefixo & 3);
        if (i + 1 + tamanho > descritor.size()) return false;
        std::uint32_t valor = 0;
        for (std::size_t k = 0; k < tamanho; ++k) valor |= static_cast<std::uint32_t>(byte(i + 1 + k)) << (8 * k);
        const unsigned char tipo = (prefixo >> 2) & 3;
        const unsigned char etiqueta = prefixo >> 4;
        if (tipo == kTipoGlobal && etiqueta == kEtiquetaPagina && tamanho > 0 && valor == pagina) return true;
        if (tipo == kTipoLocal && etiqueta == kEtiquetaUso && tamanho == 4 && (valor >> 16) == pagina) return true;
        i += 1 + tamanho;
    }
    return false;
}

}  // namespace vornbal
