#pragma once
// A price per kilogram as a person types it. One rule for every program that
// takes a price as text, checked before anything is sent: at a checkout a
// typo must never set another price on the scale.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/VornCurrency.h"

namespace vornbal {

// The price command carries six digits of cents: 0,00 to 9999,99.
constexpr std::int64_t PrecoMaximoCentavos = 999999;

// Digits, then at most one separator ("," or ".") followed by one or two
// decimals: "9,99", "9.99", "9", "0,5". Nothing else is a price: no blank,
// sign, thousands separator or exponent, no third decimal (a price is never
// rounded into another one), nothing above 9999,99. The cents are built
// from the digits, never through a double. False, with valor untouched,
// for text that is not a price.
bool ConverterPreco(std::string_view texto, Currency& valor) noexcept;

// ConverterPreco that raises, for text that is not a price, a message
// naming the text and showing the accepted form (MensagemPrecoInvalido).
Currency TextoParaPreco(std::string_view texto);

// "Preço/Kg inválido: "abc"" and, on a second line, the accepted form with
// examples.
std::string MensagemPrecoInvalido(std::string_view texto);

}  // namespace vornbal
