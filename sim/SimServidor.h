#pragma once
// The simulator's single-threaded loop: one poll() over the signals, stdin,
// the line (pty master, or listening and client sockets) and, as its
// deadline, the continuous-output timer.

#include <random>
#include <string>

#include "sim/SimModelos.h"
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
    int PortaTcp = 0;  // with Pty false; 0 picks a free port
};

class TSimulador {
public:
    explicit TSimulador(TSimConfig config);
    TSimulador(const TSimulador&) = delete;
    TSimulador& operator=(const TSimulador&) = delete;

    // Opens the line and returns the name clients use: the pty's path or
    // "TCP:127.0.0.1:<port>". Raises std::runtime_error on failure.
    std::string Abrir();
    // Serves until quit, SIGINT or SIGTERM.
    void Executar();

private:
    enum class TModo { Normal, Silencioso, Lixo };

    void Receber(int fd);
    void Responder();
    void Enviar(const std::string& bytes);
    std::string Lixo();
    void EnviarContinuo();
    void LerComandos();
    void Comando(std::string linha);
    void Aceitar();
    void Desconectar();
    int Linha() const noexcept;  // where replies go, -1 when nobody is there
    void Registrar(const char* direcao, const std::string& bytes) const;

    TSimConfig fs_config;
    TModo fs_modo = TModo::Normal;
    bool fs_sair = false;
    TVornFd fs_sinais;
    bool fs_stdinAberto = true;
    std::string fs_stdin;
    TVornFd fs_mestre;   // pty master
    TVornFd fs_escravo;  // our own pty slave, held so the master never hangs up
    TVornFd fs_escuta;   // listening socket
    TVornFd fs_cliente;  // the one client
    std::string fs_recebido;
    std::mt19937 fs_aleatorio;
};

}  // namespace vornbal::sim
