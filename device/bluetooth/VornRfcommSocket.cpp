/*
 * Opens non-blocking RFCOMM sockets to Bluetooth devices and asks a device over SDP which channel
 * its serial port is on. ConnectSerialPort turns its time-out into one deadline; ProcurarCanal
 * spends part of it on the search and Connect gets the rest. The SDP answer arrives through the
 * AoResponder callback, which leaves its result in a TBusca that ProcurarCanal polls for. A new
 * descriptor goes into fs_fd only after its setup or connection succeeded, so a failed attempt
 * leaves no half-open stream there.
 */
#include "device/bluetooth/VornRfcommSocket.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include "device/VornBibliotecaDinamica.h"
#include "util/VornSistema.h"

namespace vornbal {

namespace {

// poll() on one descriptor until the deadline, resuming after signals.
int EsperarAte(int fd, short events, long long deadlineMs, short& revents) {
    for (;;) {
        // Worked out again on each pass, so repeated signals cannot stretch the wait. The floor of
        // 0 matters: a negative time-out would make poll() wait without limit, while 0 still gives
        // a past deadline one look.
        const long long restante = std::max(deadlineMs - AgoraMs(), 0LL);
        pollfd entrada{fd, events, 0};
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
    if (rc == 0) return ETIMEDOUT;
    if (rc < 0) return errno;
    // Writable only means the attempt ended; SO_ERROR tells whether it succeeded (0) or why it did
    // not.
    int erro = 0;
    socklen_t tamanho = sizeof erro;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &tamanho) != 0) return errno;
    return erro;
}

// The part of libbluetooth's SDP client used here, opened at the first
// use: a program that never connects over Bluetooth does not load it.
struct TSdp {
    // decltype takes the signature from the header without calling the function, so the program
    // needs no link-time reference to libbluetooth.
    decltype(&::sdp_close) close;
    decltype(&::sdp_connect) connect;
    decltype(&::sdp_extract_pdu) extract_pdu;
    decltype(&::sdp_extract_seqtype) extract_seqtype;
    decltype(&::sdp_get_access_protos) get_access_protos;
    decltype(&::sdp_get_proto_port) get_proto_port;
    decltype(&::sdp_get_socket) get_socket;
    decltype(&::sdp_list_append) list_append;
    decltype(&::sdp_list_free) list_free;
    decltype(&::sdp_process) process;
    decltype(&::sdp_record_free) record_free;
    decltype(&::sdp_service_search_attr_async) service_search_attr_async;
    decltype(&::sdp_set_notify) set_notify;
    decltype(&::sdp_uuid16_create) uuid16_create;
    TVornBibliotecaDinamica Biblioteca{"libbluetooth.so.3"};

    TSdp() {
        Biblioteca.Ligar(close, "sdp_close");
        Biblioteca.Ligar(connect, "sdp_connect");
        Biblioteca.Ligar(extract_pdu, "sdp_extract_pdu");
        Biblioteca.Ligar(extract_seqtype, "sdp_extract_seqtype");
        Biblioteca.Ligar(get_access_protos, "sdp_get_access_protos");
        Biblioteca.Ligar(get_proto_port, "sdp_get_proto_port");
        Biblioteca.Ligar(get_socket, "sdp_get_socket");
        Biblioteca.Ligar(list_append, "sdp_list_append");
        Biblioteca.Ligar(list_free, "sdp_list_free");
        Biblioteca.Ligar(process, "sdp_process");
        Biblioteca.Ligar(record_free, "sdp_record_free");
        Biblioteca.Ligar(service_search_attr_async, "sdp_service_search_attr_async");
        Biblioteca.Ligar(set_notify, "sdp_set_notify");
        Biblioteca.Ligar(uuid16_create, "sdp_uuid16_create");
    }
};

const TSdp& Sdp() {
    // Built once, at the first call, so the outcome of that load holds for the rest of the
    // process.
    static const TSdp sdp;
    return sdp;
}

// "00:11:22:33:44:55", stored last byte first as the kernel wants it.
bool LerEndereco(const std::string& address, bdaddr_t& destino) {
    // Six pairs of digits and five colons make 17 characters, which also keeps the fixed offsets
    // below within the text.
    if (address.size() != 17) return false;
    for (int i = 0; i < 6; ++i) {
        const char* texto = address.data() + i * 3;
        if (i < 5 && texto[2] != ':') return false;
        unsigned valor = 0;
        const auto [fim, ec] = std::from_chars(texto, texto + 2, valor, 16);
        // Both characters must be hexadecimal digits: "1:" stops after one and is refused.
        if (ec != std::errc() || fim != texto + 2) return false;
        // For the address above, 0x00 goes to b[5] and 0x55 to b[0]. A refusal midway leaves
        // destino partly filled.
        destino.b[5 - i] = static_cast<std::uint8_t>(valor);
    }
    return true;
}

struct TSdpSessaoDeleter {
    void operator()(sdp_session_t* s) const noexcept { Sdp().close(s); }
};
struct TSdpListaDeleter {
    // Frees the nodes only: the data they point to are local variables of ProcurarCanal.
    void operator()(sdp_list_t* l) const noexcept { Sdp().list_free(l, nullptr); }
};
using TSdpLista = std::unique_ptr<sdp_list_t, TSdpListaDeleter>;

// The RFCOMM channel in one SDP record, or 0.
int CanalDoRegistro(const sdp_record_t* registro) {
    sdp_list_t* protocolos = nullptr;
    if (Sdp().get_access_protos(registro, &protocolos) != 0) return 0;
    const int canal = Sdp().get_proto_port(protocolos, RFCOMM_UUID);
    // The result is a list of lists: the inner ones go first, because their pointers are held by
    // the outer nodes.
    for (sdp_list_t* p = protocolos; p != nullptr; p = p->next)
        Sdp().list_free(static_cast<sdp_list_t*>(p->data), nullptr);
    Sdp().list_free(protocolos, nullptr);
    return canal > 0 ? canal : 0;
}

// What the asynchronous search hands back.
struct TBusca {
    bool concluida = false;
    int canal = 0;
};

// Walks the attribute lists of a ServiceSearchAttribute response.
void AoResponder(uint8_t tipo, uint16_t status, uint8_t* rsp, size_t size, void* udata) {
    auto& busca = *static_cast<TBusca*>(udata);
    // Set before the checks, so a refused or malformed answer also ends the wait in ProcurarCanal,
    // with canal still 0.
    busca.concluida = true;
    if (tipo != SDP_SVC_SEARCH_ATTR_RSP || status != 0 || rsp == nullptr || size == 0 || size > INT_MAX) return;
    uint8_t tipoSequencia = 0;
    int tamanhoSequencia = 0;
    // Returns the length of the sequence header, which is where the first record starts.
    int lido = Sdp().extract_seqtype(rsp, static_cast<int>(size), &tipoSequencia, &tamanhoSequencia);
    if (lido <= 0) return;
    while (lido < static_cast<int>(size) && busca.canal == 0) {
        int tamanhoRegistro = 0;
        sdp_record_t* registro = Sdp().extract_pdu(rsp + lido, static_cast<int>(size) - lido, &tamanhoRegistro);
        if (registro == nullptr) return;
        busca.canal = CanalDoRegistro(registro);
        Sdp().record_free(registro);
        // Without a positive length lido would not advance and the loop would read the same record
        // again.
        if (tamanhoRegistro <= 0) return;
        lido += tamanhoRegistro;
    }
}

}  // namespace

ssize_t TVornRfcommSocket::WriteSome(const char* data, std::size_t count) {
    // MSG_NOSIGNAL turns a write to a closed link into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    const ssize_t n = ::send(fs_fd.Get(), data, count, MSG_NOSIGNAL);
    // Partial writes count too: EnviaString sends a string again only if this total is still 0.
    if (n > 0) fs_enviados += static_cast<std::size_t>(n);
    return n;
}

void TVornRfcommSocket::Attach(TVornFd fd, const std::string& name) {
    CloseSocket();
    fs_name = name;
    ClearError();
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    // Adds O_NONBLOCK to the flags the descriptor already has, rather than replacing them.
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    fs_fd = std::move(fd);
    Status(THookSerialReason::HR_Connect, fs_name);
}

TVornFd TVornRfcommSocket::Release() {
    // Taken out before CloseSocket, so the caller receives the descriptor still open.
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
    // Tests the int, not the narrowed rc_channel: 257 would have become 1 there.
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
        // After either of these errors the connection attempt goes on in the kernel, so its end is
        // awaited instead of calling connect() again.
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
    // One deadline for both steps: with 5000 ms, a search that takes 1200 leaves 3800 for the
    // connection. A negative time-out counts as 0.
    const long long prazo = AgoraMs() + std::max(timeoutMs, 0);
    const int canal = ProcurarCanal(address, prazo);
    if (canal == 0) return;  // failure recorded
    Connect(address, canal, static_cast<int>(std::max(prazo - AgoraMs(), 0LL)));
}

int TVornRfcommSocket::ProcurarCanal(const std::string& address, long long deadlineMs) {
    bdaddr_t origem{}, destino{};
    if (!LerEndereco(address, destino)) {
        Fail(InvalidSettingFailure(fs_name, "endereço Bluetooth"));
        return 0;
    }
    if (!Sdp().Biblioteca.Carregada()) {
        Fail(ErroPorta::Outro, "Bluetooth: libbluetooth (" + Sdp().Biblioteca.Erro() + ")");
        return 0;
    }
    // Non-blocking: the SDP connection and search must end by the deadline.
    std::unique_ptr<sdp_session_t, TSdpSessaoDeleter> sessao(Sdp().connect(&origem, &destino, SDP_NON_BLOCKING));
    if (!sessao) {
        FailErrno(errno, TVornPortOperation::Conectar);
        return 0;
    }
    const int sock = Sdp().get_socket(sessao.get());
    // The session is returned before its link is up, so no request may be sent until the socket
    // has connected.
    if (const int erro = EsperarConexao(sock, deadlineMs); erro != 0) {
        FailErrno(erro, TVornPortOperation::Conectar);
        return 0;
    }

    uuid_t spp{};
    Sdp().uuid16_create(&spp, SERIAL_PORT_SVCLASS_ID);
    // The high 16 bits are the first attribute and the low 16 the last: 0x0000 to 0xffff.
    uint32_t faixa = 0x0000ffff;  // all attributes
    // The lists keep pointers to spp and faixa, which must therefore outlive them.
    const TSdpLista procura(Sdp().list_append(nullptr, &spp));
    const TSdpLista atributos(Sdp().list_append(nullptr, &faixa));
    TBusca busca;
    // The callback is registered before the request is sent, so the answer has somewhere to go.
    // The || chain stops at the first failure.
    if (!procura || !atributos || Sdp().set_notify(sessao.get(), AoResponder, &busca) != 0 ||
        Sdp().service_search_attr_async(sessao.get(), procura.get(), SDP_ATTR_REQ_RANGE, atributos.get()) != 0) {
        // errno may still be 0 here, and a failure must not be reported as success.
        FailErrno(errno != 0 ? errno : EIO, TVornPortOperation::Conectar);
        return 0;
    }
    // An answer may come in several parts, so process() runs for each until AoResponder marks the
    // search as done.
    while (!busca.concluida) {
        short revents = 0;
        const int rc = EsperarAte(sock, POLLIN, deadlineMs, revents);
        if (rc == 0) {
            Fail(ConnectTimeoutFailure(fs_name));
            return 0;
        }
        if (rc < 0 || Sdp().process(sessao.get()) != 0) {
            // A nonzero result is no failure once the callback has run: the answer is already in
            // busca.
            if (busca.concluida) break;
            FailErrno(rc < 0 ? errno : EIO, TVornPortOperation::Conectar);
            return 0;
        }
    }
    // The search ended, but no record gave an RFCOMM channel, or the answer could not be used.
    if (busca.canal == 0) Fail(ServiceNotFoundFailure(fs_name));
    return busca.canal;
}

}  // namespace vornbal
