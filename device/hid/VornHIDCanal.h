#pragma once
// The report channel of a HID device: a node where each read returns one
// whole report (a hidraw node, or a socket of packets), read-only. How the
// node is opened is behind IVornAbridorHID, so a program or a test can
// hand over a channel of its own.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "util/VornFd.h"

namespace vornbal {

class IVornAbridorHID {
public:
    virtual ~IVornAbridorHID() = default;
    // An open, non-blocking descriptor, or an invalid one with erro = errno.
    virtual TVornFd Abrir(const std::string& caminho, int& erro) = 0;
};

// The system's: a character device (/dev/hidrawN) opened read-only, no
// terminal settings; a unix socket of packets (SOCK_SEQPACKET) connected
// to, one report a packet (the simulator serves so).
std::unique_ptr<IVornAbridorHID> CriarAbridorHIDSistema();

class TVornHIDCanal {
public:
    explicit TVornHIDCanal(std::unique_ptr<IVornAbridorHID> abridor = nullptr);

    void SetAbridor(std::unique_ptr<IVornAbridorHID> abridor);
    // Raises EVornPortError: the open failure, with the udev hint when
    // permission is missing.
    void Abrir(const std::string& caminho);
    void Fechar() noexcept;
    bool Aberto() const noexcept { return fs_fd.Valid(); }
    const std::string& Caminho() const noexcept { return fs_caminho; }

    // The next report, waiting until the time-out (read time-out error);
    // "Conexão com ... encerrada" when the device went away. The first
    // report after opening is dropped: a device may hand over at once one
    // it held from before.
    std::string Ler(int timeoutMs);
    // Whether a report waits (it is kept for the next Ler); raises when
    // the device went away.
    bool Esperando();
    // Drops the reports waiting, at most a bounded number.
    void Descartar();

    // Longer reports are cut: no scale's is near this.
    static constexpr std::size_t MaxRelatorio = 4096;
    // Reports dropped by one Descartar at most; a device that never
    // stops cannot hold the caller.
    static constexpr int MaxDescartes = 1024;

private:
    // One report already waiting, without blocking; false when none.
    bool LerAgora(std::string& relatorio);
    [[noreturn]] void Falhar(int err);
    void ExigirAberto() const;

    std::unique_ptr<IVornAbridorHID> fs_abridor;
    TVornFd fs_fd;
    std::string fs_caminho;
    std::optional<std::string> fs_guardado;
    bool fs_descartarPrimeiro = false;
};

}  // namespace vornbal
