#pragma once
// The board of `vornbal serve`: what is known of each scale, and the events
// the event streams send. The loop thread writes it; the HTTP threads read
// it and wait on it. Nothing here touches a scale.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scale/VornBALClass.h"

namespace vornbal::cli {

struct TRetrato {
    std::string Id;
    std::string Nome;  // shown instead of the id; empty: none given
    std::string Modelo;
    std::string Porta;
    std::string Unidade;  // "kg", or "raw" for the number as the scale sends it
    bool Conectada = false;
    std::string Erro;  // why it is not connected
    bool TemLeitura = false;
    TLeituraPeso Leitura;
    long long HoraMs = 0;  // of the reading, ms since the epoch
    // The last reading the scale itself sent, kept for when it falls
    // silent: the page still shows that weight, greyed, with its age.
    bool TemOuvida = false;
    TLeituraPeso Ouvida;
    long long OuvidaMs = 0;
    // The weight shown would be handed over as sale-grade now: settled,
    // above the minimum, not the last sale's again.
    bool ProntaParaVenda = false;
};

// The scale as /scales and the events give it, one line of JSON.
std::string JsonDoRetrato(const TRetrato& retrato);

class TQuadro {
public:
    // Streams kept open at once; one more is refused, so streams cannot
    // take every connection.
    static constexpr int MaxFluxos = 32;

    explicit TQuadro(std::vector<TRetrato> iniciais);

    std::vector<TRetrato> Retratos() const;
    // Ids never change: no lock needed.
    std::optional<std::size_t> Indice(std::string_view id) const;

    // Replaces the scale's picture; with an event name, streams send it.
    void Atualizar(std::size_t indice, const TRetrato& retrato, const char* evento);
    // Told of each event (its name and the scale's JSON), on the thread
    // that makes it, once the board has it. Set before the scales start.
    using TOuvinte = std::function<void(const TRetrato& retrato, const char* evento, const std::string& json)>;
    void Ouvir(TOuvinte ouvinte) { fs_ouvinte = std::move(ouvinte); }

    // A stream: its place in the events, and the scale it follows (none: all).
    struct TAssinatura {
        unsigned long long Proximo = 0;
        std::optional<std::size_t> Filtro;
    };
    // Opens a stream: the current picture of its scales as "state" events,
    // in saida. False when MaxFluxos are open or the board is stopped.
    bool Assinar(TAssinatura& assinatura, std::string& saida);
    void Desassinar();
    // Appends the stream's new events to saida, waiting for one until the
    // deadline. False once the board is stopped.
    bool Esperar(TAssinatura& assinatura, std::chrono::steady_clock::time_point ate, std::string& saida);
    // Whether the stream has events to take, or the board is stopped.
    bool TemNovos(const TAssinatura& assinatura) const;
    // Waits until an event after numero comes (or the board stops, or the
    // deadline); gives the number the next event will have. Start with 0.
    unsigned long long AguardarApos(unsigned long long numero, std::chrono::steady_clock::time_point ate) const;
    bool Parado() const;
    // Ends every stream; no new one opens.
    void Parar();

private:
    struct TEvento {
        unsigned long long Numero;
        std::size_t Indice;
        std::string Texto;
    };
    // Events kept for streams that are behind; an older one is lost to them.
    static constexpr std::size_t kMaxEventos = 1024;

    const std::vector<std::string> fs_ids;
    bool NovosPara(const TAssinatura& assinatura) const;  // under the lock

    mutable std::mutex fs_mutex;
    mutable std::condition_variable fs_mudou;
    std::vector<TRetrato> fs_retratos;
    std::deque<TEvento> fs_eventos;
    unsigned long long fs_proximo = 1;
    int fs_fluxos = 0;
    bool fs_parado = false;
    TOuvinte fs_ouvinte;
};

// "event: NAME\ndata: JSON\n\n".
std::string EventoSse(std::string_view nome, const std::string& json);

}  // namespace vornbal::cli
