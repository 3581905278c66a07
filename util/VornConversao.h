#pragma once
// Number conversions: the decimal separators, the standard conversion of a
// weight text, money amounts. None depends on the C library's locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/VornCurrency.h"
#include "util/VornException.h"
#include "util/VornPeso.h"

namespace vornbal {

// Decimal separators. Two library-wide values, both initialised once from
// the user's LC_NUMERIC: SeparadorDecimal, the character decoders normalise
// weight texts to, and the process number format's separator, the one the
// decimal conversion accepts. They differ only when a host or a driver
// changes one of them.
char SeparadorDecimal() noexcept;
void SetSeparadorDecimal(char separador) noexcept;
char DecimalSeparator() noexcept;  // the process number format
void SetDecimalSeparator(char separador) noexcept;

// Decimal conversion in the process number format: blanks allowed before
// and after, optional sign, digits with at most one separator. Nothing
// else: no exponent (a scale never sends one, and one noisy "e" among the
// digits would read as 1e+50 kg), no inf or nan, no hexadecimal, no
// grouping. Every weight, typed or received, goes through it.
bool ConverterDecimal(std::string_view texto, double& valor) noexcept;
// Whole-number conversion: blanks allowed before but not after, optional
// sign, decimal digits.
bool ConverterInteiro(std::string_view texto, std::int64_t& valor) noexcept;

// Replaces every "." and every "," by SeparadorDecimal.
std::string NormalizarSeparador(std::string_view texto);

// The standard conversion of a weight text cut from a reply: normalise; with
// a separator, decimal conversion in kilograms; without, whole number over
// Divisor; when neither converts, the first character of the trimmed text
// decides (I -1, N -2, S -10, others Outro). Vazio is the result for an
// empty text.
struct TConversaoPeso {
    double Divisor = 1000.0;
    double Vazio = 0.0;
    bool LetraI = true;  // unstable
    bool LetraN = true;  // negative
    bool LetraS = true;  // overload
    double Outro = 0.0;
};
TPesoLido ConverterPeso(std::string_view texto, const TConversaoPeso& regras = {});
// The status-letter rule on its own.
TPesoLido LetraDeStatus(std::string_view texto, const TConversaoPeso& regras = {});

// A weight field of fixed width, as a model's scale writes it. Where a
// frame's field has a fixed width, one noisy byte either changes that
// width (a byte lost or added, a frame ended early by a stray terminator)
// or puts a character the field never holds where it stands: both make the
// field no weight, instead of a number at another scale.
struct TCampoFixo {
    enum class TForma : std::uint8_t {
        Inteiro,   // digits only: grams, hundredths... (the conversion's divisor)
        Decimal,   // digits with one decimal point ("." or ","): kilograms as sent
        Qualquer,  // either, as the model's manual shows both
    };
    std::size_t Largura = 6;  // bytes
    TForma Forma = TForma::Qualquer;
    int Decimais = 0;             // with a point: exactly this many digits after it (0: any, at least one)
    bool BrancosDepois = false;   // blanks may follow the number (a field padded on the right too)
};
// The field is exactly Largura bytes: blanks the scale pads with before the
// number (and after it with BrancosDepois), then digits with at most one
// decimal point where the form allows one, with a digit on each side of it.
// No sign, no control byte, no blank inside, nothing else.
bool CampoFixoValido(std::string_view campo, const TCampoFixo& forma) noexcept;
// The standard conversion of a field of fixed width: a field of the right
// shape converts (ConverterPeso); any other holds no weight, but its first
// character may still be one of the rules' status letters (IIIIII, SSSSSS).
// An empty or blank field gives the rules' Vazio.
TPesoLido ConverterCampoFixo(std::string_view campo, const TCampoFixo& forma, const TConversaoPeso& regras = {});
// A digit or a decimal point stands at this 1-based position of the text: a
// number that ends just before it would run on (a byte was added to it).
bool NumeroContinua(std::string_view texto, int posicao) noexcept;

// The general floating-point form of the logs: shortest, up to 15
// significant digits, the process decimal separator (1,5 / 0 / -9).
std::string DoubleParaTexto(double valor);

double TextoParaDouble(std::string_view texto);  // raises on bad text
double TextoParaDoubleDef(std::string_view texto, double padrao) noexcept;
std::string DoubleParaTextoInteiro(double valor, std::int16_t decimais);

}  // namespace vornbal
