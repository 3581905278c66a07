#pragma once
// What a reply says about the plate. The number API (LePeso, the weight
// event) folds every answer into one double: > 0 kilograms, 0 no usable
// reply, -1 unstable, -2 negative, -9 error while reading, -10 overload.
// That number cannot tell an empty plate from noise, nor a weight of
// -1.000 kg from "unstable"; TPesoLido carries the number together with
// what it means.

#include <cstdint>

namespace vornbal {

namespace Peso {
constexpr double SemResposta = 0;
constexpr double Instavel = -1;
constexpr double Negativo = -2;
constexpr double Erro = -9;
constexpr double Sobrepeso = -10;
}  // namespace Peso

enum class TStatusPeso : std::uint8_t {
    Ok,             // a weight above zero
    Zero,           // the scale sent a zero: an empty plate
    Instavel,       // the weight is still moving
    Negativo,       // below zero
    Sobrepeso,      // over (or under) the scale's range
    SemResposta,    // nothing came back
    Invalida,       // a reply came that holds no weight (noise, an unknown form)
    TempoEsgotado,  // a reply began but did not end before the deadline
    Erro            // the device failed while reading
};

// "ok", "zero", "unstable", "negative", "overload", "no-reply", "invalid",
// "time-out", "error".
const char* ToString(TStatusPeso status) noexcept;

struct TPesoLido {
    double Valor = 0;  // the number the number API reports
    TStatusPeso Status = TStatusPeso::Invalida;
    double Kg = 0;     // the weight the reply carried (differs from Valor only
                       // where a code stands for a weight that is known)
    const char* Nota = nullptr;  // an error the scale names itself ("balança precisa ser zerada")

    constexpr TPesoLido() = default;
    // A decoder's bare result: a result code, or a weight it worked out.
    // 0 and -9 say the reply held no weight; other negative values that are
    // not codes are negative weights.
    constexpr TPesoLido(double valor) : Valor(valor), Status(StatusDe(valor)), Kg(valor) {}  // NOLINT: implicit on purpose
    // A number read off the reply: its sign decides, and a zero is an empty
    // plate, not a missing weight.
    static constexpr TPesoLido Medido(double kg) {
        TPesoLido r(kg);
        r.Status = kg > 0 ? TStatusPeso::Ok : kg == 0 ? TStatusPeso::Zero : TStatusPeso::Negativo;
        return r;
    }
    // A reply flagged negative, or unstable, or out of range, whose weight
    // field still holds the magnitude: the code for the number API, the
    // weight for whoever wants it.
    static constexpr TPesoLido Sinalizado(TStatusPeso status, double kg) {
        TPesoLido r(status == TStatusPeso::Negativo    ? Peso::Negativo
                    : status == TStatusPeso::Instavel  ? Peso::Instavel
                    : status == TStatusPeso::Sobrepeso ? Peso::Sobrepeso
                                                       : kg);
        r.Status = status;
        r.Kg = kg;
        return r;
    }
    static constexpr TPesoLido Com(double valor, TStatusPeso status) {
        TPesoLido r(valor);
        r.Status = status;
        return r;
    }

    friend constexpr bool operator==(const TPesoLido& a, const TPesoLido& b) {
        return a.Valor == b.Valor && a.Status == b.Status && a.Kg == b.Kg;
    }

private:
    static constexpr TStatusPeso StatusDe(double valor) {
        if (valor > 0) return TStatusPeso::Ok;
        if (valor == Peso::Instavel) return TStatusPeso::Instavel;
        if (valor == Peso::Negativo) return TStatusPeso::Negativo;
        if (valor == Peso::Sobrepeso) return TStatusPeso::Sobrepeso;
        if (valor == 0 || valor == Peso::Erro) return TStatusPeso::Invalida;
        if (valor < 0) return TStatusPeso::Negativo;
        return TStatusPeso::Invalida;  // NaN
    }
};

}  // namespace vornbal
