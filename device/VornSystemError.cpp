/*
 * Turns errno values, getaddrinfo results and conditions such as time-outs into an ErroPorta code
 * with a Portuguese message. ClassifyErrno is the central table; the address and HID variants
 * handle their special cases and pass the rest to it, while plain files have wording of their own.
 * The operation matters because the same errno can mean a missing port on opening and a lost
 * connection later. Nothing is thrown or stored: callers get a TVornPortFailure by value.
 */
#include "device/VornSystemError.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "device/VornBlockChannel.h"

namespace vornbal {

namespace {

// glibc offers the GNU strerror_r (returns the text) or the XSI one (fills
// the buffer), depending on feature macros; accept either.
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*) { return text; }
// The return type of strerror_r picks the overload at compile time. This one serves the XSI form,
// where nonzero means failure; the null it then returns makes SystemErrorText fall back to the
// number.
[[maybe_unused]] const char* StrerrorResult(int rc, const char* buffer) {
    return rc == 0 ? buffer : nullptr;
}

TVornPortFailure Generic(int code, int err, const std::string& name) {
    return {code, name + ": " + SystemErrorText(err)};
}

}  // namespace

std::string SystemErrorText(int err) {
    char buffer[256] = {};
    const char* text = StrerrorResult(strerror_r(err, buffer, sizeof buffer), buffer);
    // Without a usable text the number is shown, so error 9999 would read "erro do sistema 9999".
    if (text == nullptr || *text == '\0') return "erro do sistema " + std::to_string(err);
    return text;
}

// Codes are chosen by errno first and by operation second. ENOENT, for example, gives
// PortaInexistente when opening but Outro with the system's text when reading.
TVornPortFailure ClassifyErrno(int err, TVornPortOperation operation, const std::string& name) {
    const bool opening = operation == TVornPortOperation::Abrir;
    const bool connecting = operation == TVornPortOperation::Conectar;
    switch (err) {
    case ENOENT:
        if (opening) return {ErroPorta::PortaInexistente, "Porta " + name + " não encontrada"};
        return Generic(ErroPorta::Outro, err, name);
    case ENODEV:
    case ENXIO:
        // When opening, the device was not there to begin with; otherwise it was, and the failure
        // becomes a closed connection.
        if (opening) return {ErroPorta::PortaInexistente, "Porta " + name + " não encontrada"};
        // The device went away while open (a USB adapter pulled out).
        return ConnectionClosedFailure(name);
    case EIO:
        // A serial port node whose hardware is absent refuses the open with
        // EIO; on an open port EIO means the device or the pty master is gone.
        if (opening) return {ErroPorta::PortaInexistente, "Porta " + name + " não encontrada"};
        return ConnectionClosedFailure(name);
    case EWOULDBLOCK:  // flock refusal: another process holds the port
        if (opening) return {ErroPorta::AcessoNegado, "Porta " + name + " em uso ou acesso negado"};
        return Generic(ErroPorta::Outro, err, name);
    case EBUSY:  // TIOCEXCL refusal
    case EACCES:
    case EPERM:
        // All three keep the code AcessoNegado, but while connecting the system's own text
        // replaces the wording about a port in use.
        if (connecting) return Generic(ErroPorta::AcessoNegado, err, name);
        return {ErroPorta::AcessoNegado, "Porta " + name + " em uso ou acesso negado"};
    case EINVAL:
    case ENOTTY:
        return {ErroPorta::DadosInvalidos, "Dados inválidos para a porta " + name};
    case ETIMEDOUT:
        if (connecting) return ConnectTimeoutFailure(name);
        // On an established connection the system has given up on the peer.
        return ConnectionClosedFailure(name);
    case ECONNREFUSED:
        return {ErroPorta::ConexaoRecusada, "Conexão recusada por " + name};
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
    case ENETRESET:
        return ConnectionClosedFailure(name);
    // A bad descriptor is reported as a port that is not open, not as a system error.
    case EBADF:
        return NotOpenFailure(name);
    default:
        return Generic(ErroPorta::Outro, err, name);
    }
}

TVornPortFailure ClassifyFileErrno(int err, TVornPortOperation operation, const std::string& name) {
    // The code depends on errno alone; the operation only selects the message. A lock refusal
    // (EWOULDBLOCK) thus counts as denied access, like a lack of permission.
    const int code = err == EACCES || err == EPERM || err == EWOULDBLOCK ? ErroPorta::AcessoNegado : ErroPorta::Outro;
    if (operation == TVornPortOperation::Abrir) {
        if (err == EWOULDBLOCK) return {code, "Arquivo " + name + " em uso por outro processo"};
        return {code, "Não foi possível abrir o arquivo " + name + ": " + SystemErrorText(err)};
    }
    // Operations other than Abrir are all worded as writing.
    return {code, "Erro gravando no arquivo " + name + ": " + SystemErrorText(err)};
}

TVornPortFailure ClassifyAddrInfoError(int gaiError, int err, const std::string& name) {
    switch (gaiError) {
    case EAI_SYSTEM:
        // EAI_SYSTEM says that the real cause is in errno, which the caller passes as err; the
        // other codes ignore that argument.
        return ClassifyErrno(err, TVornPortOperation::Conectar, name);
    case EAI_NONAME:
    case EAI_AGAIN:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        // The name server's temporary failure (EAI_AGAIN) also lands here and is reported as an
        // unknown host.
        return {ErroPorta::HostDesconhecido, "Host desconhecido: " + name};
    case EAI_SERVICE:  // a port that is no number nor a service name
        return {ErroPorta::Outro, "Porta TCP inválida em " + name + ": use um número de 1 a 65535"};
    default:
        return {ErroPorta::Outro, name + ": " + gai_strerror(gaiError)};
    }
}

TVornPortFailure ReadTimeoutFailure(const std::string& name, int timeoutMs) {
    return {ErroPorta::TempoEsgotado,
            "Tempo esgotado ao ler de " + name + " (" + std::to_string(timeoutMs) + " ms)"};
}

TVornPortFailure WriteTimeoutFailure(const std::string& name, int timeoutMs) {
    return {ErroPorta::TempoEsgotado,
            "Tempo esgotado ao escrever em " + name + " (" + std::to_string(timeoutMs) + " ms)"};
}

TVornPortFailure ConnectTimeoutFailure(const std::string& name) {
    return {ErroPorta::TempoEsgotado, "Tempo esgotado ao conectar a " + name};
}

TVornPortFailure NameTimeoutFailure(const std::string& name, const std::string& host) {
    return {ErroPorta::TempoEsgotado,
            "Tempo esgotado ao conectar a " + name + ": o nome " + host +
                " não foi resolvido (o servidor de nomes não respondeu)"};
}

TVornPortFailure ConnectionClosedFailure(const std::string& name) {
    return {ErroPorta::ConexaoEncerrada, "Conexão com " + name + " encerrada"};
}

TVornPortFailure NotOpenFailure(const std::string& name) {
    // Without a name the sentence is built without the gap where the name would go.
    if (name.empty()) return {ErroPorta::Outro, "Porta não está aberta"};
    return {ErroPorta::Outro, "Porta " + name + " não está aberta"};
}

TVornPortFailure InvalidSettingFailure(const std::string& name, const std::string& detail) {
    return {ErroPorta::DadosInvalidos, "Dados inválidos para a porta " + name + " (" + detail + ")"};
}

// The header declares this extern, which gives it external linkage; a const at namespace scope
// would otherwise be private to this source file. ClassifyHIDOpenErrno quotes it in its message,
// so the rule shown to users and the exported one stay the same.
const char* const RegraUdevHID =
    "SUBSYSTEM==\"hidraw\", PROGRAM=\"/usr/bin/vornbal hid-scale %k\", GROUP=\"dialout\", MODE=\"0660\"";

TVornPortFailure ClassifyHIDOpenErrno(int err, const std::string& name) {
    if (err == EACCES || err == EPERM)
        return {ErroPorta::AcessoNegado,
                "Sem permissão para abrir " + name +
                    ": os nós hidraw são só do root; a regra udev " + RegraUdevHID +
                    " dá às balanças HID o grupo dialout (README, seção \"USB HID scales\")"};
    // Causes other than permission keep the ordinary wording for opening a port, so ENOENT still
    // reads as a port not found.
    return ClassifyErrno(err, TVornPortOperation::Abrir, name);
}

TVornPortFailure ServiceNotFoundFailure(const std::string& name) {
    return {ErroPorta::PortaInexistente, "Serviço de porta serial (SPP) não encontrado em " + name};
}

}  // namespace vornbal
