#pragma once
// The simulator's single-threaded loop: one poll() over the signals, stdin,
// the line (pty master, or listening and client sockets), for a replay the
// reader's opening of the pty (inotify), and, as its deadline, the
// continuous-output timer or the moment the line has sent the next queued
// byte, whichever comes first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/SimComandos.h"
#include "sim/SimReplay.h"
#include "sim/SimLinha.h"
#include "sim/SimModelos.h"
#include "sim/SimModos.h"
#include "util/VornFd.h"

namespace vornbal::sim {

struct TSimConfig {
    const TSimModelo* Modelo = nullptr;
    std::string Template;  // bytes
    int Formato = 0;
    TLeitura Leitura;
    int ContinuoMs = 0;  // 0: only answers
    std::string Log;
    bool Pty = false;
    // A HID scale: reports, one a packet, on a unix socket of packets in a
    // folder of its own ("HID:<path>"), as a hidraw node hands them over.
    bool Hid = false;
    int PortaTcp = 0;  // with Pty and Hid false; 0 picks a free port
    // The line: bytes leave at the pace of a UART at this rate and framing.
    int Baud = 9600;
    int BitsDados = 8;
    bool Paridade = false;
    char LetraParidade = 'N';  // N O E M S
    int BitsParada = 1;
    bool Dividir = false;                  // each frame in two pieces, a pause between them
    std::vector<TPassoRoteiro> Roteiro;    // the weight over time, from the start
    // A capture to play instead of the model's replies, and how fast.
    std::optional<TCapturaLida> Reproducao;
    double Velocidade = 1;
    std::optional<std::uint32_t> Semente;  // repeatable random choices
    TPar Par = TPar::Balanca;              // or a peer that is no scale
};

// At most this many bytes wait for the line, as in a Linux serial driver's
// transmit buffer (a page). A frame that does not fit whole is dropped: the
// newest is lost, as when the reader's buffer is full.
constexpr std::size_t kFilaMaxima = 4096;

// A unix socket's file in a folder made for it, both removed at the end.
class TSocketLocal {
public:
    TSocketLocal() = default;
    TSocketLocal(const TSocketLocal&) = delete;
    TSocketLocal& operator=(const TSocketLocal&) = delete;
    ~TSocketLocal();
    // Makes the folder under the temporary folder; the socket's path in it.
    std::string Criar(const char* nome);

private:
    std::string fs_pasta;
    std::string fs_caminho;
};

class TSimulador {
public:
    explicit TSimulador(TSimConfig config);
    TSimulador(const TSimulador&) = delete;
    TSimulador& operator=(const TSimulador&) = delete;

    // Opens the line and returns the name clients use: the pty's path,
    // "TCP:127.0.0.1:<port>" or "HID:<socket path>". Raises
    // std::runtime_error on failure.
    std::string Abrir();
    // Serves until quit, SIGINT or SIGTERM.
    void Executar();

private:
    enum class TModo { Normal, Silencioso, Lixo };

    void Receber(int fd);
    void Responder();
    using TRelogio = std::chrono::steady_clock;
    // A piece of output and the silence on the line before it.
    struct TTrecho {
        std::string Bytes;
        TRelogio::duration Pausa{};
    };

    void Enviar(std::string bytes);
    void Transmitir();
    void Entregar(const std::string& bytes);
    TRelogio::duration Duracao(std::size_t bytes) const;
    std::optional<TRelogio::time_point> ProximoByte() const;
    std::string Lixo();
    void EnviarContinuo();
    void LerComandos();
    void Comando(std::string linha);
    void Aceitar();
    void ReceberAbertura();
    void Desconectar();
    int Linha() const noexcept;  // where replies go, -1 when nobody is there
    void Registrar(const char* direcao, const std::string& bytes) const;
    TQuadroUart Quadro() const;
    // What the reader's end of the line is set to; none on TCP.
    std::optional<TQuadroUart> Leitor() const;

    TSimConfig fs_config;
    TModo fs_modo = TModo::Normal;
    bool fs_sair = false;
    TVornFd fs_sinais;
    bool fs_stdinAberto = true;
    std::string fs_stdin;
    TVornFd fs_mestre;   // pty master
    TVornFd fs_escravo;  // our own pty slave, held so the master never hangs up
    // A replay on a pty: told (inotify) when a reader opens the slave, which
    // the master cannot see while we hold the slave ourselves.
    TVornFd fs_aberturas;
    TSocketLocal fs_socketHid;  // removed after fs_escuta closes (declared first)
    TVornFd fs_escuta;   // listening socket
    TVornFd fs_cliente;  // the one client
    std::unique_ptr<TReproducao> fs_reproducao;
    std::string fs_recebido;
    std::mt19937 fs_aleatorio;
    int fs_bitsPorByte = 10;
    std::deque<TTrecho> fs_fila;
    std::size_t fs_filaBytes = 0;
    std::size_t fs_entregues = 0;    // of the first piece, already on the line
    TRelogio::time_point fs_inicio;  // when the first piece's first start bit goes out
    TRelogio::time_point fs_livre;   // when the line has sent all it was given
    std::string fs_pendentePar;      // a peer's request split across reads
    unsigned fs_saidasPar = 0;       // what a peer sent on its own so far
};

}  // namespace vornbal::sim
