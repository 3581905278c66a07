#include "scale/VornVenda.h"

#include <algorithm>
#include <cmath>

#include "scale/VornBALModelos.h"
#include "util/VornTexto.h"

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

TVornVendas::TVornVendas(std::string nomeBalanca, const std::string& diario,
                         TVornDiarioVendas::Relogio::time_point prazo, const std::function<void()>& aoEsperar,
                         std::shared_ptr<const TVornChaveSecreta> chave)
    : fs_nome(std::move(nomeBalanca)) {
    if (diario.empty()) return;
    fs_diario = std::make_unique<TVornDiarioVendas>(diario, prazo, aoEsperar);
    fs_diario->AssinarCom(std::move(chave));
}

const TVendaDiario* TVornVendas::Colide(double peso, double tolerancia) const {
    const TVendaDiario* ultima = fs_diario ? fs_diario->UltimaVendaValida() : (fs_ultimaVenda ? &*fs_ultimaVenda : nullptr);
    if (ultima == nullptr || ultima->ZeroDepois || !ultima->Peso) return nullptr;
    return std::fabs(peso - *ultima->Peso) <= tolerancia + 1e-9 ? ultima : nullptr;
}

void TVornVendas::PratoVazio() {
    if (fs_diario)
        fs_diario->RegistrarZero(fs_nome);
    else if (fs_ultimaVenda)
        fs_ultimaVenda->ZeroDepois = true;
}

namespace {

// The component open for a whole sale, as one session of its port (a
// continuous sender's stream is not lost between readings, a capture gets
// one header), and left as it was found, also when a reading raises.
class TAtivaNaVenda {
public:
    explicit TAtivaNaVenda(TVornBAL& bal) : fs_bal(bal), fs_ativou(!bal.Ativo()) {
        if (fs_ativou) fs_bal.Ativar();
    }
    TAtivaNaVenda(const TAtivaNaVenda&) = delete;
    TAtivaNaVenda& operator=(const TAtivaNaVenda&) = delete;
    ~TAtivaNaVenda() {
        if (!fs_ativou) return;
        try {
            fs_bal.Desativar();
        } catch (...) {
            // Closing a port that failed: nothing left to tell.
        }
    }

private:
    TVornBAL& fs_bal;
    bool fs_ativou;
};

}  // namespace

TPesoVenda TVornVendas::Ler(TVornBAL& bal, const TOpcoesVenda& opcoes) {
    using Relogio = std::chrono::steady_clock;
    if (!PesoEmQuilos(bal.Modelo()))
        throw Exception(std::string("a sale-grade weight needs a model that weighs in kilograms; ") +
                        ToString(bal.Modelo()) + " gives raw counts");
    const auto fim = Relogio::now() + std::chrono::milliseconds(std::max(opcoes.TimeOutMs, 1));
    const TAtivaNaVenda ativa(bal);
    TVornAssentamento assentamento(opcoes);
    TPesoVenda r;
    for (;;) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now()).count();
        r.Leitura = bal.LerPeso(static_cast<int>(std::clamp<long long>(resta, 1, opcoes.TimeOutMs)));
        bool zerou = false;
        r.Motivo = assentamento.Juntar(r.Leitura, Relogio::now(), zerou);
        if (zerou) PratoVazio();
        r.Colide.reset();
        if (r.Motivo == TMotivoVenda::Aceito) {
            if (const TVendaDiario* colide = Colide(r.Leitura.Peso, opcoes.ToleranciaKg)) {
                r.Motivo = TMotivoVenda::MesmoPeso;
                r.Colide = *colide;
                // The item has to come off first: nothing to wait for
                // unless told to.
                if (!opcoes.EsperarPratoVazio) return r;
            }
        }
        if (r.Motivo == TMotivoVenda::Aceito) break;
        // Refused as it stands: the plate may still change before the end.
        // A reading is not begun in the last moments, too short to hold
        // one: its "no reply" would hide what the scale last said.
        if (fim - Relogio::now() < std::chrono::milliseconds(kLeituraMinimaMs)) return r;
    }
    if (fs_diario) {
        r.Id = fs_diario->RegistrarVenda(fs_nome, r.Leitura, UnidadeDoPeso(bal.Modelo()));
        if (fs_diario->Assinando()) {
            r.LinhaDiario = fs_diario->UltimaLinha();
            r.ChaveDiario = fs_diario->ImpressaoDaChave();
        }
    } else {
        r.Id = fs_nome + "-" + std::to_string(++fs_vendas);
        fs_ultimaVenda = TVendaDiario{r.Id, HoraIsoUtc(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           r.Leitura.Hora.time_since_epoch())
                                                           .count()),
                                      fs_nome, r.Leitura.Peso, false, false};
    }
    return r;
}

}  // namespace vornbal
