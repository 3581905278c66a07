/*
 * Opens a TCP connection by resolving the host and trying each resulting address in turn until one
 * accepts. Sockets are non-blocking from the start, so the wait for a connection is a poll bounded
 * by the deadline. Only a connected descriptor is stored in the channel; otherwise the failure is
 * reported through the channel's error calls.
 */
#include "device/tcp/VornTCPSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "device/tcp/VornResolvedor.h"

namespace vornbal {

using canal::DeadlineAfter;
using canal::kNoDeadline;
using canal::PollUntil;

std::string TVornTCPSocket::Describe() const {
    // An IPv6 address needs brackets to keep the port readable.
    if (fs_host.find(':') != std::string::npos) return "[" + fs_host + "]:" + fs_port;
    return fs_host + ":" + fs_port;
}

ssize_t TVornTCPSocket::WriteSome(const char* data, std::size_t count) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process.
    return ::send(fs_fd.Get(), data, count, MSG_NOSIGNAL);
}

void TVornTCPSocket::Connect(const std::string& host, const std::string& port) {
    CloseSocket();
    fs_host = host;
    fs_port = port;
    ClearError();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // One time limit for the name and all the addresses it has.
    const long long deadline = ConnectionTimeout > 0 ? DeadlineAfter(ConnectionTimeout) : kNoDeadline;
    const TVornResolucao resolucao = ResolverComPrazo(host, port, hints, deadline);
    if (resolucao.TempoEsgotado) {
        Fail(NameTimeoutFailure(Describe(), host));
        return;
    }
    if (resolucao.ErroGai != 0) {
        Fail(ClassifyAddrInfoError(resolucao.ErroGai, resolucao.Errno, Describe()));
        return;
    }

    // This is the error reported if the list of addresses is empty; after that, the latest failure
    // replaces it.
    int lastError = ECONNREFUSED;
    for (const TVornEndereco& address : resolucao.Enderecos) {
        TVornFd fd(::socket(address.Familia, address.Tipo | SOCK_NONBLOCK | SOCK_CLOEXEC, address.Protocolo));
        if (!fd) {
            lastError = errno;
            continue;
        }
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address.Endereco), address.Tamanho) != 0) {
            // Both codes mean the attempt goes on in the background: an interrupted connect is not
            // cancelled, so it is awaited, not restarted.
            if (errno != EINPROGRESS && errno != EINTR) {
                lastError = errno;
                continue;
            }
            short revents = 0;
            const int rc = PollUntil(fd.Get(), POLLOUT, deadline, revents);
            if (rc == 0) {
                lastError = ETIMEDOUT;
                // The deadline is shared, so once it has passed no time is left for the remaining
                // addresses.
                break;
            }
            if (rc < 0) {
                lastError = errno;
                break;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            // A socket also turns writable when the attempt fails, so SO_ERROR tells the outcome.
            // A refusal moves on to the next address.
            if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
            if (soError != 0) {
                lastError = soError;
                continue;
            }
        }
        // Scale requests are a few bytes: send them now, not after Nagle's wait.
        int on = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fs_fd = std::move(fd);
        Status(THookSerialReason::HR_Connect, Describe());
        return;
    }
    FailErrno(lastError, TVornPortOperation::Conectar);
}

}  // namespace vornbal
