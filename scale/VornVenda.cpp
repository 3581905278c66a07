#include "scale/VornVenda.h"

#include <algorithm>
#include <cmath>

#include "scale/VornBALModelos.h"

namespace vornbal {

namespace {

// A request's pause, or a frame or two of a continuous sender.
constexpr int kLeituraMinimaMs = 200;

}  // namespace

const char* ToString(TMotivoVenda motivo) noexcept {
    switch (motivo) {
        case TMotivoVenda::Aceito: return "ok";
        case TMotivoVenda::Instavel: return "unstable";
        case TMotivoVenda::AbaixoDeZero: return "under-zero";
        case TMotivoVenda::Sobrepeso: return "overload";
        case TMotivoVenda::AbaixoDoMinimo: return "below-minimum";
        case TMotivoVenda::MesmoPeso: return "same-weight";
        case TMotivoVenda::SemResposta: return "no-reply";
        case TMotivoVenda::Invalida: return "invalid";
        case TMotivoVenda::TempoEsgotado: return "timeout";
    }
    return "no-reply";
}

TMotivoVenda TVornAssentamento::Juntar(const TLeituraPeso& leitura, std::chrono::steady_clock::time_point quando,
                                       bool& zerou) {
    zerou = false;
    TMotivoVenda motivo = TMotivoVenda::Instavel;
    switch (leitura.Status) {
        case TStatusPeso::Ok: break;
        case TStatusPeso::Zero: motivo = TMotivoVenda::AbaixoDoMinimo; break;
        case TStatusPeso::Instavel: motivo = TMotivoVenda::Instavel; break;
        case TStatusPeso::Negativo: motivo = TMotivoVenda::AbaixoDeZero; break;
        case TStatusPeso::Sobrepeso: motivo = TMotivoVenda::Sobrepeso; break;
        case TStatusPeso::Invalida: motivo = TMotivoVenda::Invalida; break;
        case TStatusPeso::TempoEsgotado: motivo = TMotivoVenda::TempoEsgotado; break;
        case TStatusPeso::SemResposta:
        case TStatusPeso::Erro: motivo = TMotivoVenda::SemResposta; break;
    }
    const bool pesou = leitura.Status == TStatusPeso::Ok && std::isfinite(leitura.Peso);
    if (pesou && leitura.Peso < fs_opcoes.Minimo()) motivo = TMotivoVenda::AbaixoDoMinimo;
    // An empty plate, below zero or under the minimum: the item is off.
    zerou = motivo == TMotivoVenda::AbaixoDoMinimo || motivo == TMotivoVenda::AbaixoDeZero;
    if (!pesou || motivo != TMotivoVenda::Instavel) {
        fs_temJanela = false;
        return motivo;
    }
    // Settling: the readings since the window began all lie within the
    // tolerance of one another; one that does not begins a new window.
    const double peso = leitura.Peso;
    const double menor = std::min(fs_menor, peso);
    const double maior = std::max(fs_maior, peso);
    if (!fs_temJanela || maior - menor > fs_opcoes.ToleranciaKg + 1e-9) {
        fs_temJanela = true;
        fs_menor = fs_maior = peso;
        fs_leituras = 1;
        fs_inicio = quando;
        return TMotivoVenda::Instavel;
    }
    fs_menor = menor;
    fs_maior = maior;
    ++fs_leituras;
    const bool assentou =
        fs_leituras >= 2 && quando - fs_inicio >= std::chrono::milliseconds(std::max(fs_opcoes.AssentarMs, 0));
    return assentou ? TMotivoVenda::Aceito : TMotivoVenda::Instavel;
}

TVornVendas::TVornVendas(std::string nomeBalanca, const std::string& diario) : fs_nome(std::move(nomeBalanca)) {
    if (!diario.empty()) fs_diario = std::make_unique<TVornDiarioVendas>(diario);
}

bool TVornVendas::MesmoQueAUltima(double peso, double tolerancia) const {
    const auto ultima = fs_diario ? fs_diario->UltimaVenda() : fs_ultimaVenda;
    const bool voltou = fs_diario ? fs_diario->VoltouAZero() : fs_voltouAZero;
    return ultima && !voltou && std::fabs(peso - *ultima) <= tolerancia + 1e-9;
}

void TVornVendas::PratoVazio() {
    if (fs_diario)
        fs_diario->RegistrarZero(fs_nome);
    else
        fs_voltouAZero = true;
}

TPesoVenda TVornVendas::Ler(TVornBAL& bal, const TOpcoesVenda& opcoes) {
    using Relogio = std::chrono::steady_clock;
    const auto fim = Relogio::now() + std::chrono::milliseconds(std::max(opcoes.TimeOutMs, 1));
    TVornAssentamento assentamento(opcoes);
    TPesoVenda r;
    for (;;) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now()).count();
        r.Leitura = bal.LerPeso(static_cast<int>(std::clamp<long long>(resta, 1, opcoes.TimeOutMs)));
        bool zerou = false;
        r.Motivo = assentamento.Juntar(r.Leitura, Relogio::now(), zerou);
        if (zerou) PratoVazio();
        if (r.Motivo == TMotivoVenda::Aceito && MesmoQueAUltima(r.Leitura.Peso, opcoes.ToleranciaKg))
            r.Motivo = TMotivoVenda::MesmoPeso;
        if (r.Motivo == TMotivoVenda::Aceito) break;
        // Refused as it stands: the plate may still change before the end.
        // A reading is not begun in the last moments, too short to hold
        // one: its "no reply" would hide what the scale last said.
        if (fim - Relogio::now() < std::chrono::milliseconds(kLeituraMinimaMs)) return r;
    }
    if (fs_diario) {
        r.Id = fs_diario->RegistrarVenda(fs_nome, r.Leitura, PesoEmQuilos(bal.Modelo()) ? "kg" : "raw");
    } else {
        r.Id = fs_nome + "-" + std::to_string(++fs_vendas);
        fs_ultimaVenda = r.Leitura.Peso;
        fs_voltouAZero = false;
    }
    return r;
}

}  // namespace vornbal
