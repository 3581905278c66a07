#pragma once
// A capture: what a line delivered and what was written to it, chunk by
// chunk, with the time of each, so a reading that went wrong at a counter
// can be replayed by the simulator and decoded again offline. JSON lines:
//
//   {"capture":1,"program":"vornbal 0.1.0","model":"balToledo","port":"/dev/ttyUSB0",
//    "settings":"BAUD=9600 DATA=8 PARITY=NONE STOP=1 ...","decimal_separator":",",
//    "started":"2026-12-16T09:30:00.000Z"}
//   {"t":0,"dir":"clear"}
//   {"t":152,"dir":"tx","len":1,"hex":"05"}
//   {"t":200481,"dir":"rx","len":8,"hex":"0230312e32353003"}
//   {"t":200530,"dir":"reading","status":"ok","weight":1.25}
//
// "t" is microseconds since the capture's header (a monotonic clock). An
// "rx" line is one read's result: where one read ended and the next began
// is kept (an empty read is a read that timed out). A header starts each
// activation, since the settings may change between them. Lines are
// written as they happen, unbuffered, so a crash keeps what came before;
// the file is bounded: past MaxBytes it moves to FILE.1 (one older file
// kept) and a new one begins with the header again.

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
    void Evento(const std::string& corpo);
    void Escrever(const std::string& linha);

    std::string fs_caminho;
    std::size_t fs_maxBytes;
    TVornFd fs_fd;
    std::size_t fs_tamanho = 0;
    std::string fs_cabecalho;  // repeated at the top of a rotated file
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

struct TCapturaLida {
    std::vector<TVornCaptura::TCabecalho> Sessoes;
    std::vector<TEventoCaptura> Eventos;
    // A last line cut short (a crash, a copy cut off): read up to it.
    bool Cortada = false;
    std::string Aviso;
};

// Reads a capture file; raises Exception naming the line of anything that
// is not one of its lines (a cut last line is no error: see Cortada).
TCapturaLida LerCaptura(const std::string& caminho);

}  // namespace vornbal
