/*
 * Searches, splits, converts and escapes byte strings for the rest of the program. Most helpers
 * work byte by byte, while Utf8Valido and TextoDeUmaLinha share PercorrerUtf8, which cuts the text
 * into characters and invalid sequences. The JSON helpers form a round trip: LiteralJson writes a
 * string, MembroJson finds it still escaped, and SemEscapesJson restores it. HoraIsoUtc and
 * MsDeHoraIsoUtc do the same for times. The functions keep no state between calls.
 */
#include "util/VornTexto.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace vornbal {

namespace {

bool EhDigito(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::string PreencherEsquerda(std::string_view texto, int tamanho, char caractere) {
    if (tamanho <= 0) return {};
    const auto largura = static_cast<std::size_t>(tamanho);
    // Text that is too long keeps its left part: with width 3 and '0', "7" becomes "007" but
    // "12345" becomes "123".
    if (texto.size() < largura) return std::string(largura - texto.size(), caractere) + std::string(texto);
    return std::string(texto.substr(0, largura));
}

int UltimaPosicao(std::string_view sub, std::string_view texto) noexcept {
    // An empty sub counts as not found, although rfind would report a match at the end.
    if (sub.empty()) return 0;
    const auto pos = texto.rfind(sub);
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

int Posicao(std::string_view sub, std::string_view texto, int inicio) noexcept {
    if (sub.empty() || inicio < 1) inicio = 1;
    // The start is 1-based, hence the - 1 before comparing and searching. Posicao("a", "banana",
    // 3) searches from index 2, finds index 3 and returns 4.
    if (sub.empty() || static_cast<std::size_t>(inicio - 1) > texto.size()) return 0;
    const auto pos = texto.find(sub, static_cast<std::size_t>(inicio - 1));
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

std::string Copiar(std::string_view texto, int inicio, int quantidade) {
    // A start below 1 moves to 1 without shortening the count: Copiar("abc", -1, 2) gives "ab". A
    // count running past the end simply stops at the end.
    if (inicio < 1) inicio = 1;
    if (quantidade <= 0 || static_cast<std::size_t>(inicio) > texto.size()) return {};
    return std::string(texto.substr(static_cast<std::size_t>(inicio - 1), static_cast<std::size_t>(quantidade)));
}

int ContarOcorrencias(std::string_view texto, std::string_view sub) noexcept {
    if (sub.empty()) return 0;
    int total = 0;
    // Moving on by one byte counts overlapping matches: "aa" occurs twice in "aaa".
    // SubstituirTodos, by contrast, skips the whole match.
    for (auto pos = texto.find(sub); pos != std::string_view::npos; pos = texto.find(sub, pos + 1)) ++total;
    return total;
}

std::string SubstituirTodos(std::string_view texto, std::string_view de, std::string_view para) {
    if (de.empty()) return std::string(texto);
    std::string resultado;
    std::size_t inicio = 0;
    // The search runs over the original text and resumes after each match, so inserted text is
    // never searched again, even when para contains de. Replacing "aa" by "b" in "aaa" gives "ba".
    for (auto pos = texto.find(de); pos != std::string_view::npos; pos = texto.find(de, inicio)) {
        resultado.append(texto.substr(inicio, pos - inicio)).append(para);
        inicio = pos + de.size();
    }
    resultado.append(texto.substr(inicio));
    return resultado;
}

std::vector<std::string> SepararLinhas(std::string_view texto) {
    std::vector<std::string> linhas;
    std::size_t inicio = 0;
    // An empty text gives no lines, but an empty line between two breaks is kept: "a\n\nb" gives
    // a, an empty line and b.
    while (inicio < texto.size()) {
        const auto fim = texto.find_first_of("\r\n", inicio);
        if (fim == std::string_view::npos) {
            linhas.emplace_back(texto.substr(inicio));
            break;
        }
        linhas.emplace_back(texto.substr(inicio, fim - inicio));
        // CR LF is stepped over as one break; taking one byte there would add an empty line after
        // each such pair.
        inicio = fim + ((texto[fim] == '\r' && fim + 1 < texto.size() && texto[fim + 1] == '\n') ? 2 : 1);
    }
    return linhas;
}

std::string SomenteDigitos(std::string_view texto) {
    std::string resultado;
    for (char c : texto)
        if (EhDigito(c)) resultado.push_back(c);
    return resultado;
}

// An empty text passes, so a caller that needs digits must check for emptiness itself.
bool EhHexadecimal(std::string_view texto) noexcept {
    for (char c : texto)
        if (!EhDigito(c) && !(c >= 'A' && c <= 'F') && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

int SepararTexto(std::string_view texto, char separador, std::vector<std::string>& lista, char aspas) {
    // Items are appended to lista, which is not cleared, and the result counts only those added
    // here. An empty text adds none.
    if (texto.empty()) return 0;
    int itens = 0;
    std::string atual;
    bool entreAspas = false;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (c == aspas) {
            // A doubled quote inside quotes stands for one quote character.
            if (entreAspas && i + 1 < texto.size() && texto[i + 1] == aspas) {
                atual.push_back(aspas);
                ++i;
            } else {
                // A lone quote switches the mode and is itself dropped, so a;"b;c" split at ';'
                // gives a and b;c.
                entreAspas = !entreAspas;
            }
        } else if (c == separador && !entreAspas) {
            lista.push_back(std::move(atual));
            atual.clear();
            ++itens;
        } else {
            atual.push_back(c);
        }
    }
    // The last item has no separator after it, so it is added here even when empty: "a;" gives two
    // items. The + 1 in the result counts it.
    lista.push_back(std::move(atual));
    return itens + 1;
}

bool BitLigado(std::int64_t valor, int bit) noexcept {
    // The bit number wraps into 0 to 31, negatives included: 32 tests bit 0, and -1 gives (-1 +
    // 32) % 32 = 31. The upper half of valor is therefore never tested.
    const int b = ((bit % 32) + 32) % 32;
    return ((static_cast<std::uint64_t>(valor) >> b) & 1U) != 0;
}

std::string MaiusculasAscii(std::string_view texto) {
    std::string resultado(texto);
    // Bytes outside a to z stay as they are, so accented letters in UTF-8 are neither converted
    // nor damaged.
    for (char& c : resultado)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return resultado;
}

std::string MinusculasAscii(std::string_view texto) {
    std::string resultado(texto);
    for (char& c : resultado)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return resultado;
}

std::string ComBarraFinal(std::string_view caminho) {
    std::string resultado = Aparar(caminho);
    // An empty path stays empty; adding the slash would turn it into the root folder.
    if (!resultado.empty() && resultado.back() != '/') resultado.push_back('/');
    return resultado;
}

std::string VisualizarBytes(std::string_view bytes) {
    // Indexed by the byte value, so the order matters. A nullptr entry has no mnemonic and is
    // shown in decimal, as are bytes from 127 up: byte 4 becomes [4].
    static constexpr const char* kNomes[32] = {
        "[NUL]", "[SOH]", "[STX]", "[ETX]", nullptr, "[ENQ]", "[ACK]", nullptr,  //
        "[BS]",  "[TAB]", "[LF]",  nullptr, "[FF]",  "[CR]",  nullptr, nullptr,  //
        nullptr, "[WAK]", nullptr, nullptr, nullptr, "[NAK]", nullptr, nullptr,  //
        nullptr, nullptr, nullptr, "[ESC]", "[FS]",  "[GS]",  nullptr, nullptr};
    std::string texto;
    texto.reserve(bytes.size() + 8);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b <= 126) {
            texto.push_back(c);
        } else if (b < 32 && kNomes[b] != nullptr) {
            texto += kNomes[b];
        } else {
            texto += '[';
            texto += std::to_string(b);
            texto += ']';
        }
    }
    return texto;
}

namespace {

// Walks text as UTF-8, giving each character (its bytes and code point) or
// each invalid sequence (its bytes, valido false). An invalid sequence is
// the longest start of a character that cannot go on, or one stray byte.
template <class F>
void PercorrerUtf8(std::string_view texto, F&& f) {
    std::size_t i = 0;
    while (i < texto.size()) {
        const auto b0 = static_cast<unsigned char>(texto[i]);
        if (b0 < 0x80) {
            f(texto.substr(i, 1), static_cast<char32_t>(b0), true);
            ++i;
            continue;
        }
        int seguintes = 0;
        // These bounds apply to the second byte only. Some lead bytes narrow them below, which
        // rejects overlong forms, surrogates and values beyond the Unicode range before any
        // further byte is taken.
        unsigned char menor = 0x80, maior = 0xBF;
        char32_t cp = 0;
        // C0 and C1 could only begin overlong forms, and nothing valid starts with F5 or above;
        // they reach the last branch as single stray bytes, like a continuation byte without a
        // lead.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            seguintes = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            seguintes = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) menor = 0xA0;  // overlong
            if (b0 == 0xED) maior = 0x9F;  // surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            seguintes = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0) menor = 0x90;  // overlong
            if (b0 == 0xF4) maior = 0x8F;  // beyond U+10FFFF
        } else {
            f(texto.substr(i, 1), char32_t{0xFFFD}, false);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool inteiro = true;
        for (int k = 0; k < seguintes; ++k, ++j) {
            const auto b = j < texto.size() ? static_cast<unsigned char>(texto[j]) : 0;
            // The length test covers text that ends inside a character. The failing byte is not
            // consumed: E2 82 41 gives one invalid sequence of two bytes, then "A" as a character
            // of its own.
            if (j >= texto.size() || b < (k == 0 ? menor : 0x80) || b > (k == 0 ? maior : 0xBF)) {
                inteiro = false;
                break;
            }
            // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) |
            // 0x29 = 0xE9.
            cp = (cp << 6) | (b & 0x3F);
        }
        f(texto.substr(i, j - i), inteiro ? cp : char32_t{0xFFFD}, inteiro);
        i = j;
    }
}

constexpr const char* kSubstituto = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string Utf8Valido(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    PercorrerUtf8(texto, [&](std::string_view bytes, char32_t, bool valido) {
        if (valido)
            r += bytes;
        else
            r += kSubstituto;
    });
    return r;
}

std::string TextoDeUmaLinha(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    // A C1 control takes two bytes in UTF-8, and showing those would give [194][155]. Passing its
    // code point as a single byte gives [155] instead.
    PercorrerUtf8(texto, [&](std::string_view bytes, char32_t cp, bool valido) {
        if (!valido)
            r += kSubstituto;
        else if (cp < 0x20 || cp == 0x7F)
            r += VisualizarBytes(bytes);
        else if (cp >= 0x80 && cp <= 0x9F)  // C1 controls: a terminal may act on them
            r += VisualizarBytes(std::string(1, static_cast<char>(cp)));
        else
            r += bytes;
    });
    return r;
}

std::string LiteralJson(std::string_view texto) {
    std::string r = "\"";
    // Cleaning the text first lets bytes from 0x80 up be copied unchanged and still form valid
    // UTF-8.
    for (const char c : Utf8Valido(texto)) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            r += '\\';
            r += c;
        } else if (b < 0x20 || b == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            r += escape;
        } else {
            r += c;
        }
    }
    return r + "\"";
}

std::string HoraIsoUtc(long long ms) {
    // Whole seconds go through the calendar and the remainder is printed apart: 1500 gives
    // 1970-01-01T00:00:01.500Z.
    const std::time_t segundos = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&segundos, &utc);
    char texto[96];
    std::snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return texto;
}

std::optional<long long> MsDeHoraIsoUtc(std::string_view texto) {
    // sscanf needs a terminated string, which a view does not promise. Longer texts are refused
    // below, so the cut cannot make one pass.
    const std::string copia(texto.substr(0, 40));
    std::tm utc{};
    int ms = 0, lidos = 0;
    char z = 0;
    // %n stores how many characters were read and is not counted in campos, so six means that
    // every field and lidos were set.
    const int campos = std::sscanf(copia.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                                   &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &lidos);
    if (campos != 6 || texto.size() > 40) return std::nullopt;
    std::string_view resto = texto.substr(static_cast<std::size_t>(lidos));
    // What remains must be "Z" or a point, exactly three digits and "Z". Dropping the first four
    // characters leaves both forms to the same final test.
    if (resto.size() == 5 && resto[0] == '.') {
        for (const char c : resto.substr(1, 3)) {
            if (c < '0' || c > '9') return std::nullopt;
            ms = ms * 10 + (c - '0');
        }
        resto.remove_prefix(4);
    }
    if (resto.size() == 1) z = resto[0];
    // The lower bounds matter because %2d also accepts a minus sign. Second 60 is let through for
    // leap seconds.
    if (z != 'Z' || utc.tm_mon < 1 || utc.tm_mon > 12 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour < 0 ||
        utc.tm_hour > 23 || utc.tm_min < 0 || utc.tm_min > 59 || utc.tm_sec < 0 || utc.tm_sec > 60)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0, the reverse of the adjustment in
    // HoraIsoUtc.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t segundos = ::timegm(&utc);
    if (segundos == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<long long>(segundos) * 1000 + ms;
}

std::optional<std::string_view> MembroJson(std::string_view linha, std::string_view chave) {
    const std::string marca = "\"" + std::string(chave) + "\":";
    std::size_t onde = linha.find("{" + marca);
    if (onde == std::string_view::npos) onde = linha.find("," + marca);
    if (onde == std::string_view::npos) return std::nullopt;
    // The + 1 skips the "{" or "," found before the key. The result points into linha, so it is
    // valid only while that text lives. In {"a":"x","b":12} the key b gives 12.
    const std::string_view resto = linha.substr(onde + 1 + marca.size());
    if (!resto.empty() && resto.front() == '"') {
        // A backslash and the byte after it are skipped together, so an escaped quote does not end
        // the string. A string without its closing quote gives none.
        std::size_t fim = 1;
        while (fim < resto.size() && resto[fim] != '"') fim += resto[fim] == '\\' ? 2 : 1;
        return fim < resto.size() ? std::optional(resto.substr(1, fim - 1)) : std::nullopt;
    }
    const std::size_t fim = resto.find_first_of(",}");
    return fim == std::string_view::npos ? std::nullopt : std::optional(resto.substr(0, fim));
}

std::string SemEscapesJson(std::string_view texto) {
    std::string r;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (texto[i] != '\\' || i + 1 >= texto.size()) {
            r += texto[i];
            continue;
        }
        const char c = texto[++i];
        switch (c) {
            case 'b': r += '\b'; break;
            case 'f': r += '\f'; break;
            case 'n': r += '\n'; break;
            case 'r': r += '\r'; break;
            case 't': r += '\t'; break;
            case 'u': {
                unsigned codigo = 0;
                // i stands on the "u", so the four digits occupy i + 1 to i + 4 and the last of
                // them must lie inside the text.
                bool valido = i + 4 < texto.size();
                for (std::size_t k = 1; valido && k <= 4; ++k) {
                    const char h = texto[i + k];
                    const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                                 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                    valido = v >= 0;
                    codigo = codigo * 16 + static_cast<unsigned>(std::max(v, 0));
                }
                if (!valido) {
                    r += "\\u";
                    break;
                }
                i += 4;
                // What LiteralJson escapes: control characters, one byte.
                if (codigo < 0x80) {
                    r += static_cast<char>(codigo);
                } else if (codigo < 0x800) {
                    r += static_cast<char>(0xC0 | (codigo >> 6));
                    r += static_cast<char>(0x80 | (codigo & 0x3F));
                } else {
                    r += static_cast<char>(0xE0 | (codigo >> 12));
                    r += static_cast<char>(0x80 | ((codigo >> 6) & 0x3F));
                    r += static_cast<char>(0x80 | (codigo & 0x3F));
                }
                break;
            }
            // Covers the quote, the backslash and the slash, which stand for themselves; an
            // unknown escape just loses its backslash.
            default: r += c; break;
        }
    }
    return r;
}

}  // namespace vornbal
