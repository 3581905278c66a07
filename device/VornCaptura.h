#pragma once
// A capture: what a line delivered and what was written to it, chunk by
// chunk, with the time of each, so a reading that went wrong at a counter
// can be replayed by the simulator and decoded again offline. JSON lines:
//
//   {"capture":2,"program":"vornbal 0.1.0","model":"balToledo","port":"/dev/ttyUSB0",
//    "settings":"BAUD=9600 DATA=8 PARITY=NONE STOP=1 ...","decimal_separator":",",
//    "started":"2026-12-16T09:30:00.000Z"}
//   {"t":0,"dir":"clear"}
//   {"t":152,"dir":"tx","len":1,"hex":"05"}
//   {"t":4310,"dir":"rx","len":1,"hex":"02"}
//   {"t":5390,"dir":"rx","len":2,"hex":"3031"}
//   ...
//   {"t":200530,"dir":"reading","status":"ok","weight":1.25}
//
// "t" is microseconds since the header it follows (a monotonic clock);
// "started" is the header's wall-clock time. An "rx" line is what one
// read of the port took from the line, timed as it took it: the times the
// scale's bytes came, not when the reading had its whole reply. Bytes
// dropped when the line is cleared are there too, before the "clear". A
// transport with no port of its own (an application's hook) has its read
// calls' results instead, an empty one being a call that timed out.
// Format 1 (written before) had every rx as one read call's result, timed
// when the call returned; it is read and replayed as well.
//
// A header starts each activation, since the settings may change between
// them. Lines are written as they happen, unbuffered, so a crash keeps
// what came before; the file is bounded: past MaxBytes it moves to FILE.1
// (one older file kept) and a new one begins with the session's header
// again, with "continues":true, the time of the move as "started" and t
// from 0 again, so each file replays on its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/VornFd.h"
#include "util/VornPeso.h"

namespace vornbal {

class TVornCaptura {
public:
    static constexpr std::size_t MaxBytes = 8 * 1024 * 1024;

    // Opens (creating, appending) the file; raises Exception when it cannot.
    explicit TVornCaptura(std::string caminho, std::size_t maxBytes = MaxBytes);
    const std::string& Caminho() const noexcept { return fs_caminho; }

    struct TCabecalho {
        std::string Modelo;
        std::string Porta;
        std::string Configuracao;  // the port's settings, as ParamsString
        char SeparadorDecimal = '.';
    };
    // A new session: its header, and the clock starts again.
    void Iniciar(const TCabecalho& cabecalho);
    void Enviado(const std::string& bytes);
    void Recebido(const std::string& bytes);
    void Limpo();
    void Leitura(TStatusPeso status, double peso);

private:
    // The header line of the session, started now (the clock starts again).
    std::string Cabecalho(bool continua);
    void Evento(const std::string& corpo);
    // False when the line would take the file past its bound.
    bool Cabe(std::size_t tamanho) const noexcept { return fs_tamanho == 0 || fs_tamanho + tamanho <= fs_maxBytes; }
    // Moves the file to FILE.1 and opens a new one; false when that failed
    // (the capture then stops).
    bool Rodar();
    void Escrever(const std::string& linha);

    std::string fs_caminho;
    std::size_t fs_maxBytes;
    TVornFd fs_fd;
    std::size_t fs_tamanho = 0;
    std::optional<TCabecalho> fs_sessao;  // none before the first Iniciar
    std::chrono::steady_clock::time_point fs_inicio = std::chrono::steady_clock::now();
};

// A capture read back.
struct TEventoCaptura {
    enum class TTipo { Enviado, Recebido, Limpo, Leitura };
    TTipo Tipo = TTipo::Recebido;
    long long Micros = 0;
    std::string Bytes;  // sent or received
    std::string Status;  // of a reading, as the library names it
    double Peso = 0;
    int Sessao = 0;  // which header it follows, from 0
};

// A header read back.
struct TSessaoCaptura : TVornCaptura::TCabecalho {
    std::optional<long long> InicioMs;  // "started", in ms since the epoch, when it is a time
    bool Continua = false;  // the header of a file that went on where FILE.1 ended
};

struct TCapturaLida {
    std::vector<TSessaoCaptura> Sessoes;
    std::vector<TEventoCaptura> Eventos;
    // A last line cut short (a crash, a copy cut off): read up to it.
    bool Cortada = false;
    std::string Aviso;
};

// Reads a capture file; raises Exception naming the line of anything that
// is not one of its lines (a cut last line is no error: see Cortada).
TCapturaLida LerCaptura(const std::string& caminho);

}  // namespace vornbal
