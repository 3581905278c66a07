/*
 * Opens Bluetooth RFCOMM connections on non-blocking sockets, with waits bounded by a deadline.
 * Connect takes a known channel, while ConnectSerialPort first asks the remote device's SDP
 * service for the serial port channel and then calls Connect with the time left. Attach and
 * Release move an already open descriptor in and out. The descriptor reaches fs_fd only once the
 * connection stands, and failures are recorded through Fail or FailErrno rather than returned.
 */
#include "device/VornRfcommSocket.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include "util/VornSistema.h"

namespace vornbal {

namespace {

// poll() on one descriptor until the deadline, resuming after signals.
int EsperarAte(int fd, short events, long long deadlineMs, short& revents) {
    for (;;) {
        // Recomputed on each pass so that interruptions do not lengthen the wait: with 5000 ms
        // allowed and a signal after 2000, the next poll gets 3000. A deadline already past gives
        // 0, which makes poll check once and return.
        const long long restante = std::max(deadlineMs - AgoraMs(), 0LL);
        pollfd entrada{fd, events, 0};
        // poll takes an int and treats a negative time-out as endless, so the remainder is capped
        // before the cast.
        const int rc = ::poll(&entrada, 1, static_cast<int>(std::min<long long>(restante, INT_MAX)));
        if (rc < 0 && errno == EINTR) continue;
        revents = entrada.revents;
        return rc;
    }
}

// Waits for a non-blocking connect to finish: 0, or the errno it ended with.
int EsperarConexao(int fd, long long deadlineMs) {
    short revents = 0;
    const int rc = EsperarAte(fd, POLLOUT, deadlineMs, revents);
    // poll reports an expired wait as 0 without setting errno, so the time-out is turned into the
    // errno that ClassifyErrno words as a connection time-out.
    if (rc == 0) return ETIMEDOUT;
    if (rc < 0) return errno;
    int erro = 0;
    socklen_t tamanho = sizeof erro;
    // A writable socket only says that the attempt has ended; SO_ERROR tells how, with 0 for
    // success.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tamanho) != 0) return errno;
    return erro;
}

bool LerEndereco(const std::string& address, bdaddr_t& destino) {
    // Six two-digit pairs and five colons make 6 * 2 + 5 = 17 characters; any other length is
    // refused before str2ba parses the text.
    return address.size() == 17 && ::str2ba(address.c_str(), &destino) == 0;
}

struct TSdpSessaoDeleter {
    void operator()(sdp_session_t* s) const noexcept { ::sdp_close(s); }
};
// Frees the list nodes but not what they point to, because ProcurarCanal puts the addresses of its
// own local variables in them.
struct TSdpListaDeleter {
    void operator()(sdp_list_t* l) const noexcept { ::sdp_list_free(l, nullptr); }
};
using TSdpLista = std::unique_ptr<sdp_list_t, TSdpListaDeleter>;

// The RFCOMM channel in one SDP record, or 0.
int CanalDoRegistro(const sdp_record_t* registro) {
    // sdp_get_access_protos hands back a list of lists, so the inner lists must be freed before
    // the outer one that leads to them.
    sdp_list_t* protocolos = nullptr;
    if (::sdp_get_access_protos(registro, &protocolos) != 0) return 0;
    const int canal = ::sdp_get_proto_port(protocolos, RFCOMM_UUID);
    for (sdp_list_t* p = protocolos; p != nullptr; p = p->next)
        ::sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
    ::sdp_list_free(protocolos, nullptr);
    return canal > 0 ? canal : 0;
}

// What the asynchronous search hands back.
struct TBusca {
    // Set by AoResponder on any answer, good or bad; ProcurarCanal waits on it.
    bool concluida = false;
    // 0 means that no channel was found.
    int canal = 0;
};

// Walks the attribute lists of a ServiceSearchAttribute response.
void AoResponder(uint8_t tipo, uint16_t status, uint8_t* rsp, size_t size, void* udata) {
    auto& busca = *static_cast<TBusca*>(udata);
    // Set before any check, so that the early returns below still end the wait in ProcurarCanal,
    // with canal left at 0.
    busca.concluida = true;
    if (tipo != SDP_SVC_SEARCH_ATTR_RSP || status != 0 || rsp == nullptr || size == 0 || size > INT_MAX) return;
    uint8_t tipoSequencia = 0;
    int tamanhoSequencia = 0;
    // lido starts as the length of the sequence header, so rsp + lido is the first record; the
    // loop then advances it record by record.
    int lido = ::sdp_extract_seqtype(rsp, static_cast<int>(size), &tipoSequencia, &tamanhoSequencia);
    if (lido <= 0) return;
    while (lido < static_cast<int>(size) && busca.canal == 0) {
        int tamanhoRegistro = 0;
        sdp_record_t* registro = ::sdp_extract_pdu(rsp + lido, static_cast<int>(size) - lido, &tamanhoRegistro);
        if (registro == nullptr) return;
        busca.canal = CanalDoRegistro(registro);
        ::sdp_record_free(registro);
        // A record that reports no length would leave lido where it is and repeat the loop on the
        // same bytes.
        if (tamanhoRegistro <= 0) return;
        lido += tamanhoRegistro;
    }
}

}  // namespace

ssize_t TVornRfcommSocket::WriteSome(const char* data, std::size_t count) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process.
    return ::send(fs_fd.Get(), data, count, MSG_NOSIGNAL);
}

void TVornRfcommSocket::Attach(TVornFd fd, const std::string& name) {
    CloseSocket();
    fs_name = name;
    ClearError();
    // WriteSome passes no non-blocking flag to send, so the descriptor itself must carry
    // O_NONBLOCK or a full send buffer would stall the caller. The other flags are read first and
    // kept.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    fs_fd = std::move(fd);
    Status(THookSerialReason::HR_Connect, fs_name);
}

TVornFd TVornRfcommSocket::Release() {
    // The descriptor is taken out before CloseSocket runs, so the cleanup does not close what the
    // caller receives.
    TVornFd fd(fs_fd.Release());
    CloseSocket();
    return fd;
}

void TVornRfcommSocket::Connect(const std::string& address, int channel, int timeoutMs) {
    CloseSocket();
    fs_name = address;
    ClearError();
    sockaddr_rc destino{};
    destino.rc_family = AF_BLUETOOTH;
    destino.rc_channel = static_cast<uint8_t>(channel);
    // The test uses the original int, not rc_channel: 257 would have been narrowed to 1 and passed
    // as valid.
    if (channel < 1 || channel > 30 || !LerEndereco(address, destino.rc_bdaddr)) {
        Fail(InvalidSettingFailure(fs_name, "endereço ou canal RFCOMM"));
        return;
    }
    TVornFd fd(::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM));
    if (!fd) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&destino), sizeof destino) != 0) {
        // After either of these errno values the connection attempt goes on in the background, so
        // both lead to the wait below instead of a failure.
        if (errno != EINPROGRESS && errno != EINTR) {
            FailErrno(errno, TVornPortOperation::Conectar);
            return;
        }
        const int erro = EsperarConexao(fd.Get(), AgoraMs() + std::max(timeoutMs, 0));
        if (erro != 0) {
            FailErrno(erro, TVornPortOperation::Conectar);
            return;
        }
    }
    fs_fd = std::move(fd);
    Status(THookSerialReason::HR_Connect, fs_name);
}

void TVornRfcommSocket::ConnectSerialPort(const std::string& address, int timeoutMs) {
    CloseSocket();
    fs_name = address;
    ClearError();
    // One deadline covers the search and the connection: of 5000 ms, a search that takes 1200
    // leaves 3800 for Connect. A negative time-out counts as 0.
    const long long prazo = AgoraMs() + std::max(timeoutMs, 0);
    const int canal = ProcurarCanal(address, prazo);
    if (canal == 0) return;  // failure recorded
    Connect(address, canal, static_cast<int>(std::max(prazo - AgoraMs(), 0LL)));
}

// Returns the channel, or 0 after recording a failure, so the caller can stop without reporting
// anything itself.
int TVornRfcommSocket::ProcurarCanal(const std::string& address, long long deadlineMs) {
    bdaddr_t origem{}, destino{};
    if (!LerEndereco(address, destino)) {
        Fail(InvalidSettingFailure(fs_name, "endereço Bluetooth"));
        return 0;
    }
    // Non-blocking: the SDP connection and search must end by the deadline.
    std::unique_ptr<sdp_session_t, TSdpSessaoDeleter> sessao(::sdp_connect(&origem, &destino, SDP_NON_BLOCKING));
    if (!sessao) {
        FailErrno(errno, TVornPortOperation::Conectar);
        return 0;
    }
    const int sock = ::sdp_get_socket(sessao.get());
    if (const int erro = EsperarConexao(sock, deadlineMs); erro != 0) {
        FailErrno(erro, TVornPortOperation::Conectar);
        return 0;
    }

    uuid_t spp{};
    ::sdp_uuid16_create(&spp, SERIAL_PORT_SVCLASS_ID);
    uint32_t faixa = 0x0000ffff;  // all attributes
    const TSdpLista procura(::sdp_list_append(nullptr, &spp));
    const TSdpLista atributos(::sdp_list_append(nullptr, &faixa));
    TBusca busca;
    // The callback and its busca must be registered before the search starts, since AoResponder
    // writes its result there. The two lists hold pointers to spp and faixa, which therefore have
    // to outlive the request.
    if (!procura || !atributos || ::sdp_set_notify(sessao.get(), AoResponder, &busca) != 0 ||
        ::sdp_service_search_attr_async(sessao.get(), procura.get(), SDP_ATTR_REQ_RANGE, atributos.get()) != 0) {
        // These calls may fail without setting errno, and 0 would be worded as success, hence EIO
        // as a substitute.
        FailErrno(errno != 0 ? errno : EIO, TVornPortOperation::Conectar);
        return 0;
    }
    while (!busca.concluida) {
        short revents = 0;
        const int rc = EsperarAte(sock, POLLIN, deadlineMs, revents);
        if (rc == 0) {
            Fail(ConnectTimeoutFailure(fs_name));
            return 0;
        }
        // sdp_process reads the answer and runs AoResponder from inside this call, which is how
        // concluida changes during the loop.
        if (rc < 0 || ::sdp_process(sessao.get()) != 0) {
            // A nonzero result does not matter once the answer has been delivered; the channel
            // found, or its absence, decides the outcome.
            if (busca.concluida) break;
            FailErrno(rc < 0 ? errno : EIO, TVornPortOperation::Conectar);
            return 0;
        }
    }
    if (busca.canal == 0) Fail(ServiceNotFoundFailure(fs_name));
    return busca.canal;
}

}  // namespace vornbal
