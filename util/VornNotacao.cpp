/*
 * Converts between raw bytes and two written forms, the bracket notation of the logs and
 * hexadecimal. BytesDeNotacao never fails: what ByteDoNome does not recognise stays literal.
 * BytesDeHexadecimal instead rejects the whole text at the first character that does not fit.
 */
#include "util/VornNotacao.h"

#include <array>
#include <utility>

namespace vornbal {

namespace {

struct TMnemonico {
    std::string_view Nome;
    char Byte;
};

// The names VisualizarBytes writes; nothing else is read back as a mnemonic.
constexpr std::array<TMnemonico, 16> kMnemonicos{{
    {"NUL", 0x00}, {"SOH", 0x01}, {"STX", 0x02}, {"ETX", 0x03}, {"ENQ", 0x05}, {"ACK", 0x06},
    {"BS", 0x08},  {"TAB", 0x09}, {"LF", 0x0A},  {"FF", 0x0C},  {"CR", 0x0D},  {"WAK", 0x11},
    {"NAK", 0x15}, {"ESC", 0x1B}, {"FS", 0x1C},  {"GS", 0x1D},
}};

// The byte a bracketed name stands for; false when the name is literal text.
bool ByteDoNome(std::string_view nome, char& byte) {
    for (const auto& m : kMnemonicos) {
        if (m.Nome == nome) {
            byte = m.Byte;
            return true;
        }
    }
    // Three digits at most keep valor under 1000, so it cannot overflow. "[007]" is byte 7, while
    // "[0065]" and "[256]" stay literal.
    if (nome.empty() || nome.size() > 3) return false;
    int valor = 0;
    for (char c : nome) {
        if (c < '0' || c > '9') return false;
        valor = valor * 10 + (c - '0');
    }
    if (valor > 255) return false;
    byte = static_cast<char>(static_cast<unsigned char>(valor));
    return true;
}

int ValorHexa(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string BytesDeNotacao(std::string_view notacao) {
    std::string bytes;
    // No notation is shorter than the byte it gives, so this is enough room.
    bytes.reserve(notacao.size());
    std::size_t i = 0;
    while (i < notacao.size()) {
        if (notacao[i] == '[') {
            const auto fecha = notacao.find(']', i + 1);
            char byte = 0;
            if (fecha != std::string_view::npos && ByteDoNome(notacao.substr(i + 1, fecha - i - 1), byte)) {
                bytes.push_back(byte);
                i = fecha + 1;
                continue;
            }
            // Not a name: the bracket is literal, and a name may still start
            // right after it ("[[STX]").
        }
        // Only one character is consumed, so in "[[STX]" the failed name "[STX" costs just the
        // first bracket, and the next round finds STX.
        bytes.push_back(notacao[i]);
        ++i;
    }
    return bytes;
}

bool BytesDeHexadecimal(std::string_view texto, std::string& bytes) {
    std::string resultado;
    // Holds the first digit of a pair until the second arrives; -1 means no pair is open.
    int alto = -1;
    for (char c : texto) {
        if (c == ' ' || c == '\t' || c == ':') {
            if (alto >= 0) return false;  // a lone digit before a separator
            continue;
        }
        const int v = ValorHexa(c);
        if (v < 0) return false;
        if (alto < 0) {
            alto = v;
        } else {
            // For "31" this is 3 * 16 + 1 = 49, the character "1".
            resultado.push_back(static_cast<char>(static_cast<unsigned char>(alto * 16 + v)));
            alto = -1;
        }
    }
    if (alto >= 0) return false;
    // Assigned only once the whole text has passed, which keeps the caller's bytes intact on
    // failure. An empty text succeeds with no bytes.
    bytes = std::move(resultado);
    return true;
}

std::string HexadecimalDeBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string texto;
    texto.reserve(2 * bytes.size());
    for (const char c : bytes) {
        // Without this cast a byte from 0x80 up could be negative, and its shift would index
        // before the start of kHex. Byte 0x1B gives 1 and 11, written "1b".
        const auto b = static_cast<unsigned char>(c);
        texto += kHex[b >> 4];
        texto += kHex[b & 15];
    }
    return texto;
}

}  // namespace vornbal
