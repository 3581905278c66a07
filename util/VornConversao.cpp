/*
 * Turns weight texts into readings and numbers into text, with the decimal separator held in two
 * process-wide atomics instead of being asked of the C library at each call. A weight text goes
 * through ConverterCampoFixo or straight to ConverterPeso, which normalises it, tries
 * ConverterDecimal or ConverterInteiro, and falls back to LetraDeStatus. NormalizarSeparador
 * writes one of the two separators and ConverterDecimal accepts the other, so a weight with a
 * decimal point converts only while both hold the same character.
 */
#include "util/VornConversao.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "util/VornTexto.h"

namespace vornbal {

Currency CurrencyFromDouble(double value) {
    // 9.2e14 * 10000 still fits in 64 bits; beyond, the cast is undefined.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e14) throw Exception("Valor fora da faixa");
    // llround absorbs the binary error of the product, so 9.99 gives exactly 99900; halves go away
    // from zero.
    return Currency(std::llround(value * 10000.0));
}

// ---------------------------------------------------------------------------
// Decimal separators

namespace {

// Builds a private locale object from the environment, so the process's global locale is neither
// read nor changed.
char SeparadorDoLocale() noexcept {
    char separador = '.';
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        // Only a one-byte radix fits the char; a longer or empty one leaves ".". The string
        // belongs to loc, so the byte is copied out before freelocale.
        if (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') separador = radix[0];
        freelocale(loc);
    }
    return separador;
}

struct TSeparadores {
    std::atomic<char> decoder;
    std::atomic<char> formato;
    TSeparadores() {
        const char s = SeparadorDoLocale();
        decoder = s;
        formato = s;
    }
};

// The local static is built at the first call, once even with several threads; later changes to
// the environment are not seen, only the setters change the values.
TSeparadores& Separadores() noexcept {
    static TSeparadores separadores;
    return separadores;
}

}  // namespace

char SeparadorDecimal() noexcept { return Separadores().decoder.load(std::memory_order_relaxed); }
void SetSeparadorDecimal(char separador) noexcept { Separadores().decoder.store(separador); }
char DecimalSeparator() noexcept { return Separadores().formato.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char separador) noexcept { Separadores().formato.store(separador); }

// ---------------------------------------------------------------------------
// Conversions

namespace {

bool EhDigito(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool ConverterDecimal(std::string_view texto, double& valor) noexcept {
    // Read once, so a change from another thread cannot split one text between two separators.
    const char separador = DecimalSeparator();
    std::size_t i = 0, fim = texto.size();
    while (i < fim && texto[i] == ' ') ++i;
    while (fim > i && texto[fim - 1] == ' ') --fim;
    if (i == fim) return false;

    // Rebuild the number in the form from_chars reads, checking the grammar.
    std::string canonico;
    canonico.reserve(fim - i + 1);
    // from_chars rejects a leading "+", so only the minus is copied.
    if (texto[i] == '+' || texto[i] == '-') {
        if (texto[i] == '-') canonico.push_back('-');
        ++i;
    }
    // Counts digits on both sides of the separator together: "5," and ",5" convert, while a lone
    // sign or separator does not.
    int digitos = 0;
    while (i < fim && EhDigito(texto[i])) canonico.push_back(texto[i++]), ++digitos;
    if (i < fim && texto[i] == separador) {
        canonico.push_back('.');
        ++i;
        while (i < fim && EhDigito(texto[i])) canonico.push_back(texto[i++]), ++digitos;
    }
    if (digitos == 0) return false;
    // Catches whatever the grammar did not consume, such as a second separator, an exponent letter
    // or an inner blank.
    if (i != fim) return false;

    double resultado = 0;
    const char* inicio = canonico.data();
    const char* final = canonico.data() + canonico.size();
    auto [ptr, ec] = std::from_chars(inicio, final, resultado);
    // A number outside the range of a double comes back as an error code here. valor is assigned
    // only after this test, so a failed call leaves the caller's value alone.
    if (ec != std::errc() || ptr != final || !std::isfinite(resultado)) return false;
    valor = resultado;
    return true;
}

bool ConverterInteiro(std::string_view texto, std::int64_t& valor) noexcept {
    std::size_t i = 0;
    while (i < texto.size() && texto[i] == ' ') ++i;
    if (i == texto.size()) return false;
    bool negativo = false;
    if (texto[i] == '+' || texto[i] == '-') negativo = texto[i++] == '-';
    if (i == texto.size()) return false;
    // The limit is checked before each step, so no digit run can wrap the
    // accumulator around; the negative side holds one more.
    const std::uint64_t limite = static_cast<std::uint64_t>(INT64_MAX) + (negativo ? 1U : 0U);
    std::uint64_t acumulado = 0;
    for (; i < texto.size(); ++i) {
        if (!EhDigito(texto[i])) return false;
        const auto digito = static_cast<std::uint64_t>(texto[i] - '0');
        // Same as testing acumulado * 10 + digito > limite, without computing it. For the positive
        // limit 9223372036854775807, after 922337203685477580 a digit 7 passes and an 8 fails;
        // with a minus sign the 8 passes too.
        if (acumulado > (limite - digito) / 10) return false;
        acumulado = acumulado * 10 + digito;
    }
    // The subtraction is done unsigned because the magnitude of INT64_MIN has no positive signed
    // counterpart to negate.
    valor = negativo ? static_cast<std::int64_t>(0U - acumulado) : static_cast<std::int64_t>(acumulado);
    return true;
}

// Cuts control bytes as well as blanks at both ends. Without the unsigned cast, bytes from 0x80 up
// would compare as negative where char is signed, and accented text would be trimmed.
std::string Aparar(std::string_view texto) {
    std::size_t i = 0, fim = texto.size();
    while (i < fim && static_cast<unsigned char>(texto[i]) <= ' ') ++i;
    while (fim > i && static_cast<unsigned char>(texto[fim - 1]) <= ' ') --fim;
    return std::string(texto.substr(i, fim - i));
}

std::string NormalizarSeparador(std::string_view texto) {
    std::string resultado(texto);
    const char separador = SeparadorDecimal();
    for (char& c : resultado)
        if (c == '.' || c == ',') c = separador;
    return resultado;
}

TPesoLido LetraDeStatus(std::string_view texto, const TConversaoPeso& regras) {
    const std::string aparado = Aparar(texto);
    // The blank stands for an empty text and matches no letter, so such a text ends in Outro.
    const char primeira = aparado.empty() ? ' ' : aparado[0];
    if (primeira == 'I' && regras.LetraI) return Peso::Instavel;
    if (primeira == 'N' && regras.LetraN) return Peso::Negativo;
    if (primeira == 'S' && regras.LetraS) return Peso::Sobrepeso;
    return regras.Outro;
}

// With the default Divisor, "001234" and "1.234" both give 1.234: only a text without a separator
// is divided. Vazio covers just the zero-length text; one made of blanks converts to nothing and
// ends in Outro.
TPesoLido ConverterPeso(std::string_view texto, const TConversaoPeso& regras) {
    if (texto.empty()) return regras.Vazio;
    const std::string normalizado = NormalizarSeparador(texto);
    if (normalizado.find(SeparadorDecimal()) != std::string::npos) {
        double valor = 0;
        if (ConverterDecimal(normalizado, valor)) return TPesoLido::Medido(valor);
    } else {
        std::int64_t inteiro = 0;
        // A blank after the digits makes this fail, unlike the decimal branch, so callers trim a
        // field padded on the right first.
        if (ConverterInteiro(normalizado, inteiro)) return TPesoLido::Medido(static_cast<double>(inteiro) / regras.Divisor);
    }
    return LetraDeStatus(normalizado, regras);
}

namespace {

bool EhPonto(char c) noexcept { return c == '.' || c == ','; }

}  // namespace

bool CampoFixoValido(std::string_view campo, const TCampoFixo& forma) noexcept {
    using TForma = TCampoFixo::TForma;
    if (campo.size() != forma.Largura) return false;
    std::size_t i = 0, fim = campo.size();
    while (i < fim && campo[i] == ' ') ++i;
    if (forma.BrancosDepois)
        while (fim > i && campo[fim - 1] == ' ') --fim;
    std::size_t inteiros = 0, decimais = 0;
    while (i < fim && EhDigito(campo[i])) ++i, ++inteiros;
    bool ponto = false;
    if (i < fim && EhPonto(campo[i])) {
        ponto = true;
        ++i;
        while (i < fim && EhDigito(campo[i])) ++i, ++decimais;
    }
    // Leftover characters or a missing integer part fail here, so an all-blank field and ".500"
    // are both refused.
    if (i != fim || inteiros == 0) return false;
    if (!ponto) return forma.Forma != TForma::Decimal;
    if (forma.Forma == TForma::Inteiro || decimais == 0) return false;
    // With Largura 6 and Decimais 3, " 1.234" passes and " 12.34" does not, although both have the
    // right width.
    return forma.Decimais == 0 || decimais == static_cast<std::size_t>(forma.Decimais);
}

// Blankness is tested before the shape, so a blank field of the wrong width still gives Vazio. The
// shape is checked on the untrimmed field, since trimming would change its width, and the trimmed
// copy is converted.
TPesoLido ConverterCampoFixo(std::string_view campo, const TCampoFixo& forma, const TConversaoPeso& regras) {
    const std::string aparado = Aparar(campo);
    if (aparado.empty()) return regras.Vazio;
    if (!CampoFixoValido(campo, forma)) return LetraDeStatus(aparado, regras);
    return ConverterPeso(aparado, regras);
}

bool NumeroContinua(std::string_view texto, int posicao) noexcept {
    // The lower bound is tested first, so a negative position never reaches the unsigned cast. A
    // position past the end means nothing follows the number.
    if (posicao < 1 || static_cast<std::size_t>(posicao) > texto.size()) return false;
    const char c = texto[static_cast<std::size_t>(posicao) - 1];
    return EhDigito(c) || EhPonto(c);
}

std::string DoubleParaTexto(double valor) {
    char buffer[64];
    // Fifteen digits hide binary noise: 0.1 + 0.2 prints as 0.3. From 1e15 up the form turns to an
    // exponent ("1e+15"), which ConverterDecimal does not read back.
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, valor, std::chars_format::general, 15);
    if (ec != std::errc()) return "0";
    std::string texto(buffer, ptr);
    // to_chars keeps no trailing zeros in general form; only the point moves.
    const char separador = DecimalSeparator();
    for (char& c : texto)
        if (c == '.') c = separador;
    return texto;
}

// With "," as separator, "1.234,5" becomes "1,234,5", then "1234,5", and gives 1234.5. A single
// separator is the decimal point, so "1.234" is 1.234 and not 1234.
double TextoParaDouble(std::string_view texto) {
    const char separador = DecimalSeparator();
    std::string t = Aparar(texto);
    for (char& c : t)
        if (c == '.' || c == ',') c = separador;
    // Only the last separator is the decimal point; the others group
    // thousands and go. One pass: erasing them one by one was quadratic.
    if (const auto ultimo = t.rfind(separador); ultimo != std::string::npos) {
        std::string numero;
        numero.reserve(t.size());
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] != separador || i == ultimo) numero.push_back(t[i]);
        t = std::move(numero);
    }
    double valor = 0;
    if (!ConverterDecimal(t, valor)) throw Exception("'" + std::string(texto) + "' não é um valor numérico válido");
    return valor;
}

double TextoParaDoubleDef(std::string_view texto, double padrao) noexcept {
    // Spares the common empty case a throw; a blank text takes the longer way and gets padrao from
    // the catch.
    if (texto.empty()) return padrao;
    try {
        return TextoParaDouble(texto);
    } catch (...) {
        return padrao;
    }
}

// Gives the scaled value as plain digits without a separator: 12.5 with 3 decimals is "12500". The
// sign of decimais is ignored.
std::string DoubleParaTextoInteiro(double valor, std::int16_t decimais) {
    const double escalado = valor * std::pow(10.0, std::abs(static_cast<int>(decimais)));
    // Half away from zero; the small nudge absorbs binary error (9.99*100 = 998.9999...).
    const double arredondado = std::round(escalado + (escalado >= 0 ? 1e-9 : -1e-9));
    // The bound lies just under the largest long long, about 9.22e18, so the cast below stays
    // defined.
    if (!std::isfinite(arredondado) || std::fabs(arredondado) > 9.2e18) throw Exception("Valor fora da faixa");
    return std::to_string(static_cast<long long>(arredondado));
}

const char* ToString(TStatusPeso status) noexcept {
    switch (status) {
        case TStatusPeso::Ok: return "ok";
        case TStatusPeso::Zero: return "zero";
        case TStatusPeso::Instavel: return "unstable";
        case TStatusPeso::Negativo: return "negative";
        case TStatusPeso::Sobrepeso: return "overload";
        case TStatusPeso::SemResposta: return "no-reply";
        case TStatusPeso::Invalida: return "invalid";
        case TStatusPeso::TempoEsgotado: return "time-out";
        case TStatusPeso::Erro: return "error";
    }
    // Reached only by a value that is none of the enumerators.
    return "error";
}

}  // namespace vornbal
