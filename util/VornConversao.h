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
// and after, optional sign, digits with at most one separator, optional
// exponent.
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

// The general floating-point form of the logs: shortest, up to 15
// significant digits, the process decimal separator (1,5 / 0 / -9).
std::string DoubleParaTexto(double valor);

double TextoParaDouble(std::string_view texto);  // raises on bad text
double TextoParaDoubleDef(std::string_view texto, double padrao) noexcept;
std::string DoubleParaTextoInteiro(double valor, std::int16_t decimais);

}  // namespace vornbal
