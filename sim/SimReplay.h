#pragma once
// The scale's side of a capture, played again: each request the reader
// sends is answered with the reply recorded after that request, in the
// recorded chunks and at the recorded times; what came without a request
// (a continuous sender) is sent as it came, timed from when the reader
// arrived, so a reader started after the simulator misses none of it.
//
// The sessions (a header each) play in order, each on its own clock:
// session k begins where session k-1 ended (its last event, timed from
// its last request or its start) plus the pause the line had between them,
// the difference of the headers' "started" less the earlier session's
// length. A pause that cannot be known (no "started", or one going back)
// is none; one longer than MaxPausa is played as MaxPausa, since nothing
// happens on the line in a pause. A request belongs to the session it was
// recorded in: a session's requests are answered once the one before has
// had all of its own.
//
// Each chunk was taken from the line when its last byte had come: that
// byte leaves at the chunk's time, the ones before it a character apart
// (start, data, parity and stop bits at the recorded BAUD), as a scale
// would have sent them; never before what came earlier, nor before the
// request or the session it follows. A line that is no serial port (TCP)
// is not paced.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "device/VornCaptura.h"

namespace vornbal::sim {

class TReproducao {
public:
    using TRelogio = std::chrono::steady_clock;
    static constexpr long long MaxPausaMicros = 60LL * 1000000;

    // velocidade: 2 plays twice as fast, 0.5 half as fast.
    TReproducao(const TCapturaLida& captura, double velocidade);

    // The reader is there: chunks recorded before any request are due from
    // now. Only the first call counts: a reader that comes back finds the
    // replay where it was.
    void Iniciar(TRelogio::time_point agora);
    // Bytes from the reader: each recorded request they complete is
    // answered as recorded. A request that differs from the recording is
    // answered as recorded too, and said in aviso.
    void Receber(const std::string& bytes, TRelogio::time_point agora, std::string& aviso);
    // When the next byte is due.
    std::optional<TRelogio::time_point> Proximo() const;
    // The bytes due by now, in order, a chunk's bytes together.
    std::vector<std::string> Devidos(TRelogio::time_point agora);
    bool Terminada() const noexcept {
        return fs_iniciada && fs_sessao >= fs_sessoes.size() && fs_agenda.empty();
    }

    // The time one character takes on the line the settings describe
    // ("BAUD=9600 DATA=8 PARITY=N STOP=1"): zero when they name no rate.
    static TRelogio::duration TempoDeCaractere(const std::string& configuracao);

private:
    struct TPedaco {
        long long Micros;  // after the request (or the session's start)
        std::string Bytes;
    };
    struct TTroca {
        std::string Pedido;
        long long Micros;  // of the request, in its session
        std::vector<TPedaco> Resposta;
    };
    struct TSessao {
        std::vector<TPedaco> Espontaneos;
        std::vector<TTroca> Trocas;
        long long Fim = 0;     // the last event's time
        long long Pausa = 0;   // before it, after the previous session ended
        TRelogio::duration Caractere{};
    };
    struct TAgendado {
        TRelogio::time_point Quando;  // of its first byte
        TRelogio::duration Passo;     // between its bytes
        std::string Bytes;
        std::size_t Enviados = 0;
        TRelogio::time_point Ultimo() const {
            return Quando + Passo * static_cast<TRelogio::rep>(Bytes.empty() ? 0 : Bytes.size() - 1);
        }
    };
    TRelogio::duration Tempo(long long micros) const;
    void Agendar(const std::vector<TPedaco>& pedacos, TRelogio::time_point base, TRelogio::duration caractere);
    // Starts the sessions that follow one with no request left, from base.
    void ComecarSessoes(TRelogio::time_point base);

    std::vector<TSessao> fs_sessoes;
    std::size_t fs_sessao = 0;  // the one playing
    std::size_t fs_troca = 0;   // its next request
    // Where the playing session is: when its recorded time `fs_marcaMicros` was.
    TRelogio::time_point fs_marca{};
    long long fs_marcaMicros = 0;
    std::string fs_recebido;
    std::deque<TAgendado> fs_agenda;
    double fs_velocidade;
    bool fs_iniciada = false;
};

}  // namespace vornbal::sim
