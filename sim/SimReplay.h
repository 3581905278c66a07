#pragma once
// The scale's side of a capture, played again: each request the reader
// sends is answered with the reply recorded after that request, in the
// recorded chunks and at the recorded times; what came without a request
// (a continuous sender) is sent as it came, timed from when the reader
// arrived, so a reader started after the simulator misses none of it.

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
    std::optional<TRelogio::time_point> Proximo() const;
    // The chunks due by now, in order.
    std::vector<std::string> Devidos(TRelogio::time_point agora);
    bool Terminada() const noexcept { return fs_iniciada && fs_troca >= fs_trocas.size() && fs_agenda.empty(); }

private:
    struct TPedaco {
        long long Micros;  // after the request (or the start)
        std::string Bytes;
    };
    struct TTroca {
        std::string Pedido;
        std::vector<TPedaco> Resposta;
    };
    struct TAgendado {
        TRelogio::time_point Quando;
        std::string Bytes;
    };
    void Agendar(const std::vector<TPedaco>& pedacos, TRelogio::time_point base);

    std::vector<TPedaco> fs_espontaneos;
    std::vector<TTroca> fs_trocas;
    std::size_t fs_troca = 0;  // the next request expected
    std::string fs_recebido;
    std::deque<TAgendado> fs_agenda;
    double fs_velocidade;
    bool fs_iniciada = false;
};

}  // namespace vornbal::sim
