/*
 * Turns a non-blocking descriptor into a source of whole reports. LerAgora does the reading, and
 * Ler, Esperando and Descartar are built on it. They share one look-ahead slot, fs_guardado, which
 * Esperando fills and Ler empties before touching the descriptor, so reports keep their order. A
 * failed read raises EVornPortError but leaves the descriptor open until Fechar or the next Abrir.
 */
#include "device/hid/VornHIDCanal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "device/VornBlockChannel.h"
#include "device/VornSystemError.h"

namespace vornbal {

TVornHIDCanal::TVornHIDCanal(std::unique_ptr<IVornAbridorHID> abridor)
    : fs_abridor(abridor ? std::move(abridor) : CriarAbridorHIDSistema()) {}

void TVornHIDCanal::SetAbridor(std::unique_ptr<IVornAbridorHID> abridor) {
    Fechar();
    fs_abridor = abridor ? std::move(abridor) : CriarAbridorHIDSistema();
}

void TVornHIDCanal::Abrir(const std::string& caminho) {
    // Closing first means a failed open leaves the channel closed; fs_caminho changes only on
    // success.
    Fechar();
    int erro = 0;
    TVornFd fd = fs_abridor->Abrir(caminho, erro);
    if (!fd) {
        const TVornPortFailure falha = ClassifyHIDOpenErrno(erro != 0 ? erro : ENODEV, caminho);
        throw EVornPortError(falha.Code, falha.Message);
    }
    fs_fd = std::move(fd);
    fs_caminho = caminho;
    fs_descartarPrimeiro = true;
}

void TVornHIDCanal::Fechar() noexcept {
    fs_fd.Reset();
    fs_guardado.reset();
}

void TVornHIDCanal::ExigirAberto() const {
    if (fs_fd.Valid()) return;
    const TVornPortFailure falha = NotOpenFailure(fs_caminho);
    throw EVornPortError(falha.Code, falha.Message);
}

void TVornHIDCanal::Falhar(int err) {
    // A node whose device was unplugged answers EIO or ENODEV; a socket
    // whose peer left, an end of stream (err 0).
    const TVornPortFailure falha =
        err == 0 ? ConnectionClosedFailure(fs_caminho) : ClassifyErrno(err, TVornPortOperation::Ler, fs_caminho);
    throw EVornPortError(falha.Code, falha.Message);
}

bool TVornHIDCanal::LerAgora(std::string& relatorio) {
    for (;;) {
        // Restored to full size on each pass, because the resize below shrinks it to the report
        // read.
        relatorio.assign(MaxRelatorio, '\0');
        const ssize_t n = ::read(fs_fd.Get(), relatorio.data(), relatorio.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) Falhar(n == 0 ? 0 : errno);
        relatorio.resize(static_cast<std::size_t>(n));
        // The first report read after Abrir clears the flag and is dropped, whichever method
        // asked; the loop then tries for the next one at once.
        if (std::exchange(fs_descartarPrimeiro, false)) continue;
        return true;
    }
}

std::string TVornHIDCanal::Ler(int timeoutMs) {
    ExigirAberto();
    if (fs_guardado) return *std::exchange(fs_guardado, std::nullopt);
    const long long prazo = canal::DeadlineAfter(timeoutMs);
    std::string relatorio;
    bool desligado = false;
    for (;;) {
        // Reading comes before polling, so a report already waiting is returned without a poll.
        if (LerAgora(relatorio)) return relatorio;
        // Hung up, and still nothing to read: no report can ever come.
        if (desligado) Falhar(0);
        short eventos = 0;
        const int rc = canal::PollUntil(fs_fd.Get(), POLLIN, prazo, eventos);
        if (rc < 0) Falhar(errno);
        if (rc == 0) break;
        if (eventos & POLLNVAL) Falhar(EBADF);
        // Readable or hung up: the next read takes the report or says why.
        desligado = (eventos & (POLLHUP | POLLERR)) != 0 && (eventos & POLLIN) == 0;
    }
    const TVornPortFailure falha = ReadTimeoutFailure(fs_caminho, timeoutMs);
    throw EVornPortError(falha.Code, falha.Message);
}

bool TVornHIDCanal::Esperando() {
    ExigirAberto();
    if (fs_guardado) return true;
    std::string relatorio;
    if (!LerAgora(relatorio)) return false;
    fs_guardado = std::move(relatorio);
    return true;
}

void TVornHIDCanal::Descartar() {
    fs_guardado.reset();
    if (!fs_fd.Valid()) return;
    std::string relatorio;
    // Stops at the first empty read; a device that went away raises here too, through LerAgora.
    for (int i = 0; i < MaxDescartes; ++i)
        if (!LerAgora(relatorio)) return;
}

}  // namespace vornbal
