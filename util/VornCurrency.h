#pragma once
// Money amounts: a fixed-point value with four decimals, as prices travel
// between the application and the drivers.

#include <compare>
#include <concepts>
#include <cstdint>

namespace vornbal {

// The amount times 10000. A double does not turn into a Currency by
// accident (EnviarPrecoKg(9.99, ...) does not compile): it goes through
// CurrencyFromDouble, which rounds and checks the range.
class Currency {
public:
    constexpr Currency() noexcept = default;
    // From ten-thousandths: Currency(99900) is 9,99.
    constexpr explicit Currency(std::int64_t tenThousandths) noexcept : fs_valor(tenThousandths) {}
    template <std::floating_point T>
    Currency(T) = delete;

    constexpr std::int64_t TenThousandths() const noexcept { return fs_valor; }

    friend constexpr auto operator<=>(Currency, Currency) noexcept = default;

private:
    std::int64_t fs_valor = 0;
};

// Rounded to four decimals; raises for a value a Currency cannot hold.
Currency CurrencyFromDouble(double value);
constexpr double CurrencyToDouble(Currency value) noexcept {
    return static_cast<double>(value.TenThousandths()) / 10000.0;
}

}  // namespace vornbal
