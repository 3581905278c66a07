#pragma once
// A sale-grade weight: a weight that may price a sale. It is handed over
// only when the scale says it is stable (where its protocol says so), it
// has stayed within a tolerance over a settle time, it is at least the
// minimum, and it is not the last sale's weight again unless the plate
// came back to zero (or below the minimum) since. Otherwise the answer is
// a refusal with its reason, so the cashier knows whether to wait, lift
// the item, or call a technician.

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "scale/VornBAL.h"
#include "scale/VornDiario.h"

namespace vornbal {

enum class TMotivoVenda : std::uint8_t {
    Aceito,
    Instavel,        // moving, or not yet settled for the settle time
    AbaixoDeZero,    // below zero
    Sobrepeso,       // over the scale's range
    AbaixoDoMinimo,  // an empty plate or less than the minimum
    MesmoPeso,       // the last sale's weight, and the plate was not cleared
    SemResposta,     // the scale did not answer (or the device failed)
    Invalida,        // a reply that holds no weight
    TempoEsgotado    // a reply began but did not end
};

// "ok", "unstable", "under-zero", "overload", "below-minimum",
// "same-weight", "no-reply", "invalid", "timeout".
const char* ToString(TMotivoVenda motivo) noexcept;

struct TOpcoesVenda {
    // The whole reading, requests and settling included: the reading ends
    // by it (plus one request's pause, as every reading).
    int TimeOutMs = 3000;
    // How long consecutive readings must stay within the tolerance; two
    // readings at least.
    int AssentarMs = 300;
    // One display division; the protocols do not tell it, so 5 g.
    double ToleranciaKg = 0.005;
    // Default: 20 divisions.
    std::optional<double> MinimoKg;
    // A weight refused as the last sale's again: true keeps reading within
    // the time-out, until the plate is seen cleared and an item settles
    // (a point of sale asking once per sale); false refuses it at once.
    bool EsperarPratoVazio = true;

    double Minimo() const noexcept { return MinimoKg.value_or(20 * ToleranciaKg); }
};

struct TPesoVenda {
    TMotivoVenda Motivo = TMotivoVenda::SemResposta;
    TLeituraPeso Leitura;  // the weight handed over, or the last reading seen
    std::string Id;        // the weighing's id: the scale's name and a number
    // MesmoPeso: the sale it would repeat (its id and time).
    std::optional<TVendaDiario> Colide;
    // Accepted into a signed journal: its line, without the newline, and
    // the fingerprint of the key that signed it.
    std::string LinhaDiario;
    std::string ChaveDiario;
    bool Aceito() const noexcept { return Motivo == TMotivoVenda::Aceito; }
};

// Judges a series of readings of one scale as they come: whether the
// newest makes a settled weight, and if not, why.
class TVornAssentamento {
public:
    explicit TVornAssentamento(TOpcoesVenda opcoes) : fs_opcoes(opcoes) {}
    // Aceito when the readings so far, this one last, hold a settled
    // weight of at least the minimum; the same-weight rule is the
    // caller's. zerou tells whether this reading shows a cleared plate.
    TMotivoVenda Juntar(const TLeituraPeso& leitura, std::chrono::steady_clock::time_point quando, bool& zerou);
    const TOpcoesVenda& Opcoes() const noexcept { return fs_opcoes; }

private:
    TOpcoesVenda fs_opcoes;
    bool fs_temJanela = false;
    double fs_menor = 0;
    double fs_maior = 0;
    int fs_leituras = 0;
    std::chrono::steady_clock::time_point fs_inicio{};
};

// The sales of one scale: what the same-weight rule remembers, kept in a
// journal when one is given (and then across restarts), else in memory.
class TVornVendas {
public:
    // nomeBalanca names the weighings' ids ("balcao-12"); diario, when
    // not empty, is the journal's path, whose lock is waited for until
    // prazo (see TVornDiarioVendas for its errors and aoEsperar); chave,
    // when given, signs its lines.
    explicit TVornVendas(std::string nomeBalanca, const std::string& diario = {},
                         TVornDiarioVendas::Relogio::time_point prazo = {},
                         const std::function<void()>& aoEsperar = {},
                         std::shared_ptr<const TVornChaveSecreta> chave = {});

    // Reads the scale until its weight is sale-grade or the time-out, and
    // journals an accepted one before returning it. Models that only
    // answer requests are asked as often as settling needs; a continuous
    // sender's stream is read. The component is activated once for the
    // whole reading (when it was not active) and left as it was. Raises
    // Exception for a model whose weight is not in kilograms: the rules'
    // tolerance and minimum mean nothing in its raw counts.
    TPesoVenda Ler(TVornBAL& bal, const TOpcoesVenda& opcoes);
    // The last sale a weight so judged would repeat, or nullptr.
    const TVendaDiario* Colide(double peso, double tolerancia) const;
    bool MesmoQueAUltima(double peso, double tolerancia) const { return Colide(peso, tolerancia) != nullptr; }
    // A reading made elsewhere (monitoring) that shows the plate cleared:
    // the next sale may weigh the same.
    void PratoVazio();
    // A sale that would grow the journal past bytes moves it first (see
    // TVornDiarioVendas::RodarAcimaDe).
    void RodarDiarioAcimaDe(std::uintmax_t bytes) noexcept {
        if (fs_diario) fs_diario->RodarAcimaDe(bytes);
    }
    // A cut journal line recovered at opening, to be said to the user.
    std::string Aviso() const { return fs_diario ? fs_diario->Aviso() : std::string(); }

private:
    std::string fs_nome;
    std::unique_ptr<TVornDiarioVendas> fs_diario;
    std::optional<TVendaDiario> fs_ultimaVenda;  // without a journal
    unsigned long long fs_vendas = 0;
};

}  // namespace vornbal
