#pragma once
// The decoders' oracle: a frame written from a known weight, as the
// simulator's writers write it, then harmed in one of the ways no protocol
// without a checksum could miss (a byte added, a byte lost, a byte turned
// into one that is no digit, the frame cut short, noise before it). A
// decoder given the harmed bytes may find no weight, or a state; it must
// never say "ok" with a weight other than the one written.
//
// Shared by the decoder fuzz target (fuzz/FuzzEntradas.cpp) and the unit
// test that runs a fixed table of the same harms (tests/test_decoder_corruption.cpp).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scale/VornBAL.h"

namespace vornbal::fuzz {

// One reply form the oracle harms: a model with a simulator writer and one
// of its forms.
struct TFormaOraculo {
    TVornBALModelo Modelo;
    int Formato = 0;
    // The model's manual gives its weight no fixed width (its worked examples
    // show numbers of several widths): a digit lost or added, or the frame
    // cut inside the number, leaves another valid number there. Only the
    // harms a free number still shows are made: a byte that is foreign to
    // it put in it or in place of one of its bytes, and noise before it.
    bool CampoLivre = false;
    // Bytes of the frame's grammar that, put into a free number, move where
    // the decoder looks for it (a terminator, a label): never put in.
    std::string_view Estrutura = {};
    // 0-based positions of status bytes whose every bit means something
    // (Toledo's "two decimals" bit): any byte there is a valid status, so
    // replacing one is as undetectable as a digit for a digit.
    std::string_view BytesDeStatus = {};
};

// Every form of every model that has a simulator writer, but the generic
// ones (the template's window is the host's, read by the base decoder) and
// the HID scale (a binary report, no text field).
std::span<const TFormaOraculo> FormasOraculo() noexcept;

// A frame of a form, for a weight, and what it decodes to unharmed.
struct TQuadroOraculo {
    std::string Bytes;
    std::size_t InicioCampo = 0;   // where the weight field lies in Bytes (0-based)
    std::size_t TamanhoCampo = 0;
    bool CampoInvertido = false;   // AFTS: the field is sent last digit first
    TPesoLido Limpo;               // the unharmed frame's decoding
};

// The frame, or nothing when the form cannot hold the weight or the frame
// does not decode to "ok" unharmed (a zero, a separator the process format
// does not read).
std::optional<TQuadroOraculo> QuadroOraculo(const TFormaOraculo& forma, double pesoKg);

enum class TDano : unsigned char { Inserir, Apagar, Trocar, Cortar, Ruido };
constexpr int QuantidadeDanos = 5;
const char* ToString(TDano dano) noexcept;

// The frame harmed: a byte put in before position (Inserir), the byte at
// position lost (Apagar) or replaced (Trocar), the first position bytes
// kept (Cortar), or the noise put before the frame (Ruido). Nothing when
// that harm is one a checksum-less protocol cannot see: a digit for a
// digit (Saturno's digits sent with the high bit are digits too), a blank
// for the first digit of a field padded with blanks, a bit status byte
// replaced, a harm a free number does not show (see TFormaOraculo), a harm
// that makes a whole frame of another of the model's forms (see Outro in
// FuzzOraculo.cpp), or noise holding the frame's opening or closing byte
// (a frame of its own).
std::optional<std::string> Danificar(const TFormaOraculo& forma, const TQuadroOraculo& quadro, TDano dano,
                                     std::size_t posicao, char byte, std::string_view ruido = {});

// Empty when the form's decoder, given the harmed bytes, does not say "ok"
// with a weight other than the frame's; else what it said.
std::string JulgarOraculo(const TFormaOraculo& forma, const TQuadroOraculo& quadro, const std::string& danificado);

}  // namespace vornbal::fuzz
