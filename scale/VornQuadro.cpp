#include "scale/VornQuadro.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vornbal {

namespace {

constexpr auto npos = std::string_view::npos;

// Line ends only: what separates two frames, no frame of its own.
bool SoSeparadores(std::string_view quadro) {
    return std::all_of(quadro.begin(), quadro.end(), [](char c) { return c == '\r' || c == '\n'; });
}

// Start of the earliest closing text at or after `desde`, and its length
// (the longest of those starting there: CR LF before CR).
std::size_t AcharFecho(std::string_view dados, const std::vector<std::string>& fechos, std::size_t desde,
                       std::size_t& tamanho) {
    std::size_t melhor = npos;
    tamanho = 0;
    for (const std::string& fecho : fechos) {
        if (fecho.empty()) continue;
        const std::size_t p = dados.find(fecho, desde);
        if (p == npos) continue;
        if (p < melhor || (p == melhor && fecho.size() > tamanho)) {
            melhor = p;
            tamanho = fecho.size();
        }
    }
    return melhor;
}

}  // namespace

TFormatoQuadro QuadroAte(std::vector<std::string> fechos) {
    TFormatoQuadro f;
    f.Fechos = std::move(fechos);
    return f;
}

TFormatoQuadro QuadroEntre(std::string abertura, std::vector<std::string> fechos) {
    TFormatoQuadro f = QuadroAte(std::move(fechos));
    f.Abertura = std::move(abertura);
    return f;
}

TFormatoQuadro QuadroDeTamanho(std::string abertura, std::size_t tamanho) {
    TFormatoQuadro f;
    f.Abertura = std::move(abertura);
    f.Tamanho = tamanho;
    return f;
}

TFormatoQuadro QuadroAteSilencio(std::string abertura) {
    TFormatoQuadro f;
    f.Abertura = std::move(abertura);
    return f;
}

TVornMontadorQuadros::TVornMontadorQuadros(TFormatoQuadro formato) : fs_formato(std::move(formato)) {}

void TVornMontadorQuadros::SetFormato(TFormatoQuadro formato) {
    fs_formato = std::move(formato);
    Limpar();
}

void TVornMontadorQuadros::Limpar() {
    fs_dados.clear();
    fs_sincronizado = false;
    fs_resposta = false;
    fs_tomouQuadro = false;
    fs_silencio = false;
    fs_aposCR = false;
}

void TVornMontadorQuadros::PedidoEnviado() noexcept {
    fs_resposta = true;
    fs_tomouQuadro = false;
    fs_calou = false;
    if (!fs_formato.Continuo) fs_sincronizado = true;
}

bool TVornMontadorQuadros::EsperaSilencio() const noexcept {
    return fs_dados.empty() ? !fs_sincronizado || RespostaEmCurso() : FechaNoSilencio();
}

bool TVornMontadorQuadros::ExtrairNoSilencio(std::string& quadro) {
    fs_silencio = false;
    fs_calou = true;
    const bool inicioConhecido = fs_sincronizado;
    fs_sincronizado = true;
    if (fs_dados.empty()) return false;
    // A frame of a scale that sends on its own waits for its closing text.
    if (!FechaNoSilencio()) {
        fs_sincronizado = inicioConhecido;
        return false;
    }
    const std::string_view dados(fs_dados);
    const std::string& abertura = fs_formato.Abertura;
    const std::size_t ultimaAbertura = abertura.empty() ? npos : dados.find_last_of(abertura);
    std::size_t desde = 0;
    if (ultimaAbertura != npos) {
        // The newest opening byte starts the frame; what came before it was
        // cut short.
        if (!fs_formato.ComPrefixo) desde = ultimaAbertura;
    } else {
        // A reply without its opening byte is whole only from a known start,
        // if no frame came before it (then it is a trailer: a check byte
        // after the line end) and if it is not the end of a frame caught
        // halfway.
        std::size_t tamanhoFecho = 0;
        const bool temFecho = AcharFecho(dados, fs_formato.Fechos, 0, tamanhoFecho) != npos;
        if (!inicioConhecido || fs_tomouQuadro || (!abertura.empty() && temFecho)) {
            fs_dados.clear();
            return true;
        }
    }
    quadro.assign(dados.substr(desde));
    fs_dados.clear();
    fs_tomouQuadro = true;
    if (SoSeparadores(quadro)) quadro.clear();
    return true;
}

void TVornMontadorQuadros::Acrescentar(std::string_view bytes) {
    // CR LF is one line end, however the line split it: the LF belongs to
    // the frame the CR closed, not to the next one.
    if (fs_aposCR && fs_dados.empty() && !bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
    if (!bytes.empty()) fs_aposCR = false;
    fs_dados.append(bytes);
    if (fs_dados.size() > MaxPendente) {
        // A line that never closes a frame: keep the newest bytes, where the
        // next frame will be, and no longer trust where the oldest started.
        fs_dados.erase(0, fs_dados.size() - MaxPendente);
        fs_sincronizado = false;
    }
}

bool TVornMontadorQuadros::ExtrairUm(std::string& quadro) {
    const std::string_view dados(fs_dados);
    const bool nadaFecha = dados.empty() || fs_formato.Livre();
    if (nadaFecha) return fs_silencio && ExtrairNoSilencio(quadro);
    const std::string& abertura = fs_formato.Abertura;
    std::size_t inicio = 0;
    if (!abertura.empty()) {
        inicio = dados.find_first_of(abertura);
        if (inicio == npos) {
            if (fs_silencio) return ExtrairNoSilencio(quadro);
            // No frame has begun: what is here is noise, a header the
            // opening byte will follow, or a reply that comes without one.
            if (!fs_formato.ComPrefixo && !(fs_resposta && fs_sincronizado)) fs_dados.clear();
            return false;
        }
    }

    std::size_t fim = npos;
    std::size_t inicioFecho = npos;
    if (!fs_formato.Fechos.empty()) {
        std::size_t tamanhoFecho = 0;
        inicioFecho = AcharFecho(dados, fs_formato.Fechos, inicio + (abertura.empty() ? 0 : 1), tamanhoFecho);
        if (inicioFecho != npos) fim = inicioFecho + tamanhoFecho;
        // An opening byte before the close means the frame before it was
        // cut short: the frame starts again there.
        if (!abertura.empty()) {
            const std::size_t limite = inicioFecho == npos ? dados.size() : inicioFecho;
            const std::size_t ultimaAbertura = dados.substr(0, limite).find_last_of(abertura);
            if (ultimaAbertura != npos && ultimaAbertura > inicio) inicio = ultimaAbertura;
        }
    } else if (dados.size() >= inicio + fs_formato.Tamanho) {
        fim = inicio + fs_formato.Tamanho;
    }
    if (fim == npos) {
        if (fs_silencio) return ExtrairNoSilencio(quadro);
        if (!fs_formato.ComPrefixo) fs_dados.erase(0, inicio);
        return false;
    }

    const std::size_t desde = fs_formato.ComPrefixo ? 0 : inicio;
    const std::size_t ate = fs_formato.SemFecho && inicioFecho != npos ? inicioFecho : fim;
    quadro.assign(dados.substr(desde, ate - desde));
    if (fim < dados.size() && dados[fim - 1] == '\r' && dados[fim] == '\n') ++fim;
    fs_aposCR = fim == dados.size() && dados[fim - 1] == '\r';
    fs_dados.erase(0, fim);
    const bool confiavel = !abertura.empty() || fs_sincronizado;
    fs_sincronizado = true;
    fs_tomouQuadro = true;
    if (!confiavel || SoSeparadores(quadro)) quadro.clear();
    return true;
}

void TVornMontadorQuadros::Extrair(std::deque<std::string>& quadros, std::size_t maximo) {
    std::string quadro;
    while (ExtrairUm(quadro)) {
        if (quadro.empty()) continue;
        quadros.push_back(std::move(quadro));
        quadro.clear();
        while (quadros.size() > maximo) quadros.pop_front();
    }
}

void TVornMontadorQuadros::ExtrairDe(std::string_view resposta, std::deque<std::string>& quadros, std::size_t maximo) {
    // Bounded like a read: a reply longer than the cap keeps its newest bytes.
    for (std::size_t i = 0; i < resposta.size(); i += MaxPendente) {
        Acrescentar(resposta.substr(i, MaxPendente));
        Extrair(quadros, maximo);
    }
}

std::vector<std::string> QuadrosDe(const TFormatoQuadro& formato, std::string_view resposta, bool pedido) {
    TVornMontadorQuadros montador(formato);
    montador.Sincronizar();
    if (pedido) montador.PedidoEnviado();
    std::deque<std::string> quadros;
    montador.ExtrairDe(resposta, quadros, resposta.size() + 1);
    montador.Silencio();
    montador.Extrair(quadros, resposta.size() + 1);
    return {quadros.begin(), quadros.end()};
}

std::vector<TLeituraGravada> LeiturasGravadas(const TFormatoQuadro& formato, long long silencioMicros,
                                              std::span<const TEventoCaptura> sessao, bool cortada) {
    using TTipo = TEventoCaptura::TTipo;
    constexpr long long kNunca = std::numeric_limits<long long>::max();
    const std::size_t precisa = static_cast<std::size_t>(std::max(1, formato.Concordantes));
    TVornMontadorQuadros montador(formato);
    TLeituraGravada lida;
    std::vector<TLeituraGravada> lidas;
    // The gap is counted from the newest chunk; before the first one it is
    // not known when the reader began to listen.
    long long ultimoChunk = -1;
    bool calou = false;  // the gap after it was already told
    bool novos = false;  // bytes came since the last reading
    const auto calouAte = [&](long long micros) {
        if (ultimoChunk < 0 || calou || micros - ultimoChunk < silencioMicros) return;
        calou = true;
        // A reading notices a silence only where it waits for one.
        if (!montador.EsperaSilencio()) return;
        montador.Silencio();
        montador.Extrair(lida.Quadros, precisa);
    };
    // When the next chunk came after event `i`: never, if none did.
    const auto proximoChunk = [&](std::size_t i) {
        for (std::size_t j = i + 1; j < sessao.size(); ++j)
            if (sessao[j].Tipo == TTipo::Recebido && !sessao[j].Bytes.empty()) return sessao[j].Micros;
        return cortada ? -1 : kNunca;
    };
    const auto concluir = [&](const TEventoCaptura* leitura) {
        lida.Pendente = montador.Pendente();
        lida.Leitura = leitura;
        lidas.push_back(std::move(lida));
        // The next reading starts with what the line had begun.
        lida = {};
        lida.Recebido = montador.Pendente();
        novos = false;
    };
    for (std::size_t i = 0; i < sessao.size(); ++i) {
        const TEventoCaptura& e = sessao[i];
        switch (e.Tipo) {
            case TTipo::Enviado: montador.PedidoEnviado(); break;
            case TTipo::Limpo:
                montador.Limpar();
                lida.Recebido.clear();
                break;
            case TTipo::Recebido:
                // An empty read is a read that timed out: no chunk.
                if (e.Bytes.empty()) break;
                calouAte(e.Micros);
                ultimoChunk = e.Micros;
                calou = false;
                novos = true;
                lida.Recebido += e.Bytes;
                if (lida.Recebido.size() > TVornMontadorQuadros::MaxPendente)
                    lida.Recebido.erase(0, lida.Recebido.size() - TVornMontadorQuadros::MaxPendente);
                montador.Acrescentar(e.Bytes);
                montador.Extrair(lida.Quadros, precisa);
                break;
            case TTipo::Leitura:
                // The reading decided after the line fell silent if it did
                // so before the next chunk.
                if (const long long proximo = proximoChunk(i); proximo >= 0) calouAte(proximo);
                concluir(&e);
                break;
        }
    }
    if (novos) {
        if (!cortada) calouAte(kNunca);
        concluir(nullptr);
    }
    return lidas;
}

}  // namespace vornbal
