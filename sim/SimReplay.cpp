/*
 * Turns a capture into sessions of request and reply exchanges, then plays the scale's side
 * against a live reader. The constructor makes recorded times relative to a request or session
 * start; Receber matches incoming bytes to the next exchange and queues its reply through Agendar.
 * The caller asks Proximo when to wake and takes the bytes from Devidos, which empties the same
 * queue. Spontaneous data enters that queue when a session begins, so sending always follows one
 * ordered line.
 */
#include "sim/SimReplay.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "util/VornTexto.h"

namespace vornbal::sim {

namespace {

// A line that is no serial port has no rate of its own.
bool LinhaSerial(const std::string& porta) {
    const std::string u = MaiusculasAscii(porta);
    return !u.starts_with("TCP:") && !u.starts_with("HID:") && !u.starts_with("BTH:");
}

}  // namespace

TReproducao::TRelogio::duration TReproducao::TempoDeCaractere(const std::string& configuracao) {
    // Missing or out-of-range settings keep these defaults, 8 data bits, no parity and one stop
    // bit; only the rate has none, and without it the result is zero, meaning no pacing.
    int baud = 0, dados = 8, paridade = 0, meiosBitsDeParada = 2;
    std::istringstream campos(MaiusculasAscii(configuracao));
    for (std::string campo; campos >> campo;) {
        const auto igual = campo.find('=');
        if (igual == std::string::npos) continue;
        const std::string chave = campo.substr(0, igual), valor = campo.substr(igual + 1);
        int numero = 0;
        const bool inteiro = std::from_chars(valor.data(), valor.data() + valor.size(), numero).ec == std::errc();
        if (chave == "BAUD" && inteiro && numero > 0) baud = numero;
        if (chave == "DATA" && inteiro && numero >= 5 && numero <= 8) dados = numero;
        if (chave == "PARITY") paridade = !valor.empty() && valor[0] != 'N';
        if (chave == "STOP") meiosBitsDeParada = valor == "2" ? 4 : valor == "1,5" || valor == "1.5" ? 3 : 2;
    }
    if (baud <= 0) return {};
    // Start bit, data bits, parity bit, stop bits: counted in half bits.
    const long long meiosBits = 2LL * (1 + dados + paridade) + meiosBitsDeParada;
    return std::chrono::nanoseconds(meiosBits * 1000000000LL / (2LL * baud));
}

TReproducao::TReproducao(const TCapturaLida& captura, double velocidade) : fs_velocidade(velocidade) {
    fs_sessoes.resize(captura.Sessoes.size());
    long long inicioDaTroca = 0;
    for (const auto& e : captura.Eventos) {
        if (e.Sessao < 0 || static_cast<std::size_t>(e.Sessao) >= fs_sessoes.size()) continue;
        TSessao& sessao = fs_sessoes[static_cast<std::size_t>(e.Sessao)];
        // Every kind of event extends the session, even those that replay nothing, because the
        // pause before the next session is measured from this end.
        sessao.Fim = std::max(sessao.Fim, e.Micros);
        switch (e.Tipo) {
            case TEventoCaptura::TTipo::Enviado:
                sessao.Trocas.push_back({e.Bytes, e.Micros, {}});
                inicioDaTroca = e.Micros;
                break;
            case TEventoCaptura::TTipo::Recebido:
                // An empty read (a hook's read call that timed out) sent nothing.
                if (e.Bytes.empty()) break;
                // Data received before the session's first request has nothing to answer, so it
                // keeps its session time. Later chunks are stored relative to the latest request.
                if (sessao.Trocas.empty())
                    sessao.Espontaneos.push_back({e.Micros, e.Bytes});
                else
                    sessao.Trocas.back().Resposta.push_back({std::max(0LL, e.Micros - inicioDaTroca), e.Bytes});
                break;
            case TEventoCaptura::TTipo::Limpo:
            case TEventoCaptura::TTipo::Leitura: break;
        }
    }
    for (std::size_t k = 0; k < fs_sessoes.size(); ++k) {
        const auto& cabecalho = captura.Sessoes[k];
        if (LinhaSerial(cabecalho.Porta)) fs_sessoes[k].Caractere = TempoDeCaractere(cabecalho.Configuracao);
        if (k == 0) continue;
        const auto& anterior = captura.Sessoes[k - 1];
        if (!cabecalho.InicioMs || !anterior.InicioMs || *cabecalho.InicioMs < *anterior.InicioMs) continue;
        // Headers count milliseconds and events microseconds. Starts of 10000 and 15000 ms with an
        // earlier session lasting 2000000 µs leave a pause of 3000000 µs; a negative result
        // becomes zero.
        const long long pausa = (*cabecalho.InicioMs - *anterior.InicioMs) * 1000 - fs_sessoes[k - 1].Fim;
        fs_sessoes[k].Pausa = std::clamp(pausa, 0LL, MaxPausaMicros);
    }
}

TReproducao::TRelogio::duration TReproducao::Tempo(long long micros) const {
    return std::chrono::duration_cast<TRelogio::duration>(
        std::chrono::duration<double, std::micro>(static_cast<double>(micros) / fs_velocidade));
}

void TReproducao::Agendar(const std::vector<TPedaco>& pedacos, TRelogio::time_point base,
                          TRelogio::duration caractere) {
    // The character step is scaled by the speed just as the recorded times are, so a chunk keeps
    // its proportions at any speed.
    const auto passo =
        std::chrono::duration_cast<TRelogio::duration>(std::chrono::duration<double>(caractere) / fs_velocidade);
    for (const auto& p : pedacos) {
        // The chunk's last byte at its time, the others a character apart
        // before it; never before the base, nor before the line is free.
        auto quando = base + Tempo(p.Micros) - passo * static_cast<TRelogio::rep>(p.Bytes.size() - 1);
        quando = std::max(quando, base);
        if (!fs_agenda.empty()) quando = std::max(quando, fs_agenda.back().Ultimo() + passo);
        fs_agenda.push_back({quando, passo, p.Bytes, 0});
    }
}

// Needs fs_sessao to be a valid index. It queues spontaneous data of successive sessions until one
// has a request to wait for, or none are left. Receber relies on this: whenever fs_sessao is in
// range after the start, that session has an exchange at fs_troca.
void TReproducao::ComecarSessoes(TRelogio::time_point base) {
    for (;;) {
        TSessao& sessao = fs_sessoes[fs_sessao];
        fs_troca = 0;
        fs_marca = base;
        fs_marcaMicros = 0;
        Agendar(sessao.Espontaneos, base, sessao.Caractere);
        if (!sessao.Trocas.empty()) return;
        // Nothing to wait for: the next session begins after this one's
        // last event and the pause between them.
        base = fs_marca + Tempo(sessao.Fim - fs_marcaMicros);
        if (++fs_sessao >= fs_sessoes.size()) return;
        base += Tempo(fs_sessoes[fs_sessao].Pausa);
    }
}

void TReproducao::Iniciar(TRelogio::time_point agora) {
    if (fs_iniciada) return;
    fs_iniciada = true;
    if (!fs_sessoes.empty()) ComecarSessoes(agora);
}

void TReproducao::Receber(const std::string& bytes, TRelogio::time_point agora, std::string& aviso) {
    // Requests before the reader was noticed (a TCP client's first bytes)
    // start the replay.
    Iniciar(agora);
    fs_recebido += bytes;
    // One read may hold several requests, or only part of one. Each pass consumes one exchange;
    // replies triggered by the same read share a base time, and Agendar places them one after
    // another.
    while (!fs_recebido.empty() && fs_sessao < fs_sessoes.size()) {
        TSessao& sessao = fs_sessoes[fs_sessao];
        const TTroca& troca = sessao.Trocas[fs_troca];
        if (fs_recebido.rfind(troca.Pedido, 0) == 0) {
            fs_recebido.erase(0, troca.Pedido.size());
        } else if (troca.Pedido.rfind(fs_recebido, 0) == 0) {
            return;  // the rest of the request is still on its way
        } else {
            aviso += "request " + VisualizarBytes(fs_recebido) + " differs from the recording's " +
                     VisualizarBytes(troca.Pedido) + "; answered as recorded\n";
            // After a mismatch the boundary of the request is unknown, so everything buffered is
            // dropped and the exchange still counts as used, which keeps the replay moving.
            fs_recebido.clear();
        }
        Agendar(troca.Resposta, agora, sessao.Caractere);
        // The mark ties the request's recorded time to the moment it really came, so the session's
        // end shifts with a slow or fast reader.
        fs_marca = agora;
        fs_marcaMicros = troca.Micros;
        if (++fs_troca < sessao.Trocas.size()) continue;
        // Worked out before fs_sessao advances, since it needs the finished session's end. With a
        // request recorded at 2 s and an end at 5 s, the session ends 3 s after this request at
        // normal speed.
        const auto fim = fs_marca + Tempo(sessao.Fim - fs_marcaMicros);
        if (++fs_sessao < fs_sessoes.size()) ComecarSessoes(fim + Tempo(fs_sessoes[fs_sessao].Pausa));
    }
    if (!fs_recebido.empty() && fs_sessao >= fs_sessoes.size()) {
        aviso += "request " + VisualizarBytes(fs_recebido) + " after the end of the recording; not answered\n";
        fs_recebido.clear();
    }
}

// Only the front chunk matters, because the queue is in time order. Its next unsent byte is due
// Enviados steps after its first; an empty result means there is nothing to wait for.
std::optional<TReproducao::TRelogio::time_point> TReproducao::Proximo() const {
    if (fs_agenda.empty()) return std::nullopt;
    const TAgendado& a = fs_agenda.front();
    return a.Quando + a.Passo * static_cast<TRelogio::rep>(a.Enviados);
}

std::vector<std::string> TReproducao::Devidos(TRelogio::time_point agora) {
    std::vector<std::string> devidos;
    while (!fs_agenda.empty()) {
        TAgendado& a = fs_agenda.front();
        if (agora < a.Quando) break;
        std::size_t ate = a.Bytes.size();
        // The first byte is due at Quando itself, hence the plus one: 2.5 steps later three bytes
        // are due. A zero step, an unpaced line, skips the division and releases the whole chunk.
        if (a.Passo.count() > 0)
            ate = std::min<std::size_t>(ate, static_cast<std::size_t>((agora - a.Quando) / a.Passo) + 1);
        if (ate > a.Enviados) devidos.push_back(a.Bytes.substr(a.Enviados, ate - a.Enviados));
        a.Enviados = ate;
        // A partly sent chunk stays at the front with its count, so the next call resumes there
        // and no later chunk overtakes it.
        if (a.Enviados < a.Bytes.size()) break;
        fs_agenda.pop_front();
    }
    return devidos;
}

}  // namespace vornbal::sim
