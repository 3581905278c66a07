#pragma once
// The simulator's model grammar: one row per model value with the bytes it
// is asked with, how it answers for a weight and state, whether it takes a
// price, and whether it only sends on its own. Each driver adds its row; a
// model without one answers ENQ with the generic template.

#include <span>
#include <string>
#include <string_view>

#include "scale/VornBAL.h"

namespace vornbal::sim {

enum class TEstado { Estavel, Instavel, Negativo, Sobrepeso };

struct TLeitura {
    double PesoKg = 0;
    TEstado Estado = TEstado::Estavel;
};

// What a reply builder may use besides the reading.
struct TContexto {
    std::string_view Template;  // bytes of --template (notation already read)
    int Formato = 0;            // --format: which of the model's reply forms
};

using TConstrutorResposta = std::string (*)(const TLeitura& leitura, const TContexto& contexto);

// The weight field of a reply form: how many bytes it has and how the
// weight is written in them. The reply writers write through it and the
// refusal of a weight too large is read from it, so the two cannot
// disagree. The field holds the weight's size: a negative weight is told
// by the state (or, in the template, by a "-" inside the field).
struct TCampoPeso {
    enum class TEscrita {
        Quilos,      // kilograms, three decimals and a separator
        Gramas,      // whole grams
        Centesimos,  // whole hundredths of a kilogram
    };
    TEscrita Escrita = TEscrita::Quilos;
    int Largura = 0;  // bytes; 0: as many as the number takes
    char Preenchimento = '0';
    char Separador = '.';  // with Quilos
};

std::string EscreverCampo(const TCampoPeso& campo, double pesoKg);

struct TSimModelo {
    TVornBALModelo Modelo;
    std::string_view Pedido;  // request bytes; empty when the scale is never asked
    TConstrutorResposta Resposta;
    bool AceitaPreco;      // STX, six digits, ETX acknowledged with ACK
    bool SomenteContinuo;  // the scale only ever sends on its own
    std::span<const std::string_view> Formatos;  // names of the reply forms --format chooses from
    // The weight field of each form, in the order of Formatos; empty when
    // the reply is the template, whose %d directives are the fields, or
    // when the reply is binary and ForaDoCampo says what it holds.
    std::span<const TCampoPeso> Campos;
    // Empty when the form holds the weight, else why not (a binary reply).
    std::string (*ForaDoCampo)(int formato, double pesoKg) = nullptr;
    // The reply is a HID report, one a packet, on a socket of packets.
    bool RelatorioHID = false;
};

// Empty when the reply form the context chooses can hold the weight; else
// why not, with the weights it holds ("the balToledo reply (form eth)
// holds -99.999 to 99.999 kg").
std::string PesoForaDoCampo(const TSimModelo& modelo, const TContexto& contexto, double pesoKg);

// The index of a reply form given by name (case ignored) or by index; -1
// when the model has no such form.
int FormatoDe(const TSimModelo& modelo, std::string_view texto);

std::span<const TSimModelo> SimModelos() noexcept;
// The model's row, or the generic row when it has none.
const TSimModelo& SimModeloDe(TVornBALModelo modelo) noexcept;

// Price command: STX, six digits, ETX. Where the first one in bytes starts,
// or npos.
std::size_t AcharComandoPreco(std::string_view bytes) noexcept;
constexpr std::size_t TamanhoComandoPreco = 8;

// The generic template, in the log notation: %d and %0Nd take the weight in
// grams, %% is a percent sign; unstable, negative and overload put I, N and
// S in place of the digits, padded with blanks to the field's width.
constexpr std::string_view TemplatePadrao = "[STX]%06d[CR]";
// Empty when the template bytes are usable, else what is wrong.
std::string ValidarTemplate(std::string_view bytes);
std::string ExpandirTemplate(std::string_view bytes, const TLeitura& leitura);

}  // namespace vornbal::sim
