// The HTTP server: libmicrohttpd on one event-driven thread. A connection
// that is idle or sends its headers slowly costs a socket, not a thread,
// so no number of them keeps others out. A request that waits for a scale
// or a stream that waits for events is set aside (suspended) and taken up
// again when its answer or its next event comes.

#include "serve/ServeHttp.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "device/VornSystemError.h"
#include "util/VornFd.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

namespace {

// The client closed or reset its end. The server would learn it only on
// its next read or write, and a connection set aside does neither.
bool ClienteSaiu(int socket) {
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::chrono::steady_clock::time_point ProximoBatimento() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(IntervaloBatimentoMs);
}

class TSalaDeFluxos;

// One open event stream.
struct TFluxoAberto {
    TFluxoAberto(TQuadro& quadro, TSalaDeFluxos& sala, MHD_Connection* conexao, int socket)
        : Quadro(quadro), Sala(sala), Conexao(conexao), Socket(socket) {}

    TQuadro& Quadro;
    TSalaDeFluxos& Sala;
    MHD_Connection* Conexao;
    int Socket = -1;  // the client's; the server closes it only after the stream
    TQuadro::TAssinatura Assinatura;
    std::chrono::steady_clock::time_point Batimento = ProximoBatimento();  // when nothing else has been sent by then
    std::string Pendente;
    std::size_t Enviado = 0;
};

// Where streams with nothing to send wait, set aside. One thread takes
// each up again when the board has an event for it, its heartbeat is due,
// or its client has gone.
class TSalaDeFluxos {
public:
    enum class TVez { Suspenso, HaNovos, Fechada };

    explicit TSalaDeFluxos(TQuadro& quadro) : fs_quadro(quadro), fs_thread([this] { Vigiar(); }) {}
    ~TSalaDeFluxos() { Parar(); }
    TSalaDeFluxos(const TSalaDeFluxos&) = delete;
    TSalaDeFluxos& operator=(const TSalaDeFluxos&) = delete;

    // From the stream's own reader, when it has nothing to send.
    TVez Suspender(TFluxoAberto& fluxo) {
        std::lock_guard lock(fs_mutex);
        if (fs_parada) return TVez::Fechada;
        // Checked under the lock the thread looks with: an event after
        // this wakes the thread, and the thread then sees this stream.
        if (fs_quadro.TemNovos(fluxo.Assinatura)) return TVez::HaNovos;
        MHD_suspend_connection(fluxo.Conexao);
        fs_suspensos.push_back(&fluxo);
        return TVez::Suspenso;
    }
    // The stream is gone: never resumed after this.
    void Retirar(TFluxoAberto& fluxo) {
        std::lock_guard lock(fs_mutex);
        std::erase(fs_suspensos, &fluxo);
    }
    // Ends the streams (the board stops) and takes up every one set aside,
    // so the server may stop; none is set aside again.
    void Parar() {
        fs_quadro.Parar();
        if (fs_thread.joinable()) fs_thread.join();
    }

private:
    void Vigiar() {
        unsigned long long visto = 0;
        for (;;) {
            visto = fs_quadro.AguardarApos(
                visto, std::chrono::steady_clock::now() + std::chrono::milliseconds(IntervaloVistaMs));
            const bool parado = fs_quadro.Parado();
            const auto agora = std::chrono::steady_clock::now();
            std::lock_guard lock(fs_mutex);
            std::erase_if(fs_suspensos, [&](TFluxoAberto* f) {
                if (!parado && agora < f->Batimento && !fs_quadro.TemNovos(f->Assinatura) && !ClienteSaiu(f->Socket))
                    return false;
                MHD_resume_connection(f->Conexao);
                return true;
            });
            if (parado) {
                fs_parada = true;
                return;
            }
        }
    }

    TQuadro& fs_quadro;
    std::mutex fs_mutex;
    std::vector<TFluxoAberto*> fs_suspensos;
    bool fs_parada = false;
    std::thread fs_thread;  // last: it starts once the rest is ready
};

// An answer another thread may give: the request is set aside until then.
struct TEspera {
    std::mutex Mutex;
    MHD_Connection* Conexao = nullptr;
    std::optional<TRespostaHttp> Resposta;
    bool Suspensa = false;

    // The first answer stands; a request set aside is taken up again.
    void Responder(TRespostaHttp r) {
        std::lock_guard lock(Mutex);
        if (Resposta) return;
        Resposta = std::move(r);
        if (std::exchange(Suspensa, false)) MHD_resume_connection(Conexao);
    }
};

}  // namespace

struct TServidorHttp::TEstado {
    TEstado(const TRotas& rotas, TQuadro& quadro) : Rotas(rotas), Quadro(quadro), Sala(quadro) {}

    const TRotas& Rotas;
    TQuadro& Quadro;
    TSalaDeFluxos Sala;
    MHD_Daemon* Daemon = nullptr;
    // Answers being made or sent, streams aside.
    std::mutex Mutex;
    std::condition_variable Mudou;
    int EmCurso = 0;
    // Requests handed to the routes and not yet ended: at stopping, any
    // still set aside is answered, since the server cannot stop over one.
    std::set<std::shared_ptr<TEspera>> Esperas;

    void Contar(int delta) {
        std::lock_guard lock(Mutex);
        EmCurso += delta;
        Mudou.notify_all();
    }
};

namespace {

// What one request gathers across the handler's calls.
struct TPedidoEmCurso {
    std::string Alvo;
    bool Iniciado = false;  // the headers were looked at
    TServidorHttp::TEstado* Contado = nullptr;  // counted among the answers under way
    std::string Corpo;
    std::size_t Recebidos = 0;
    std::shared_ptr<TEspera> Espera;  // once handed to the routes
};

std::optional<std::string> Cabecalho(MHD_Connection* conexao, MHD_ValueKind tipo, const char* nome) {
    const char* valor = MHD_lookup_connection_value(conexao, tipo, nome);
    return valor != nullptr ? std::optional<std::string>(valor) : std::nullopt;
}

// Never waits: with nothing to send, the stream is set aside and this is
// called again when it is taken up.
ssize_t LerFluxo(void* cls, std::uint64_t, char* buf, std::size_t max) {
    auto& f = *static_cast<TFluxoAberto*>(cls);
    while (f.Enviado == f.Pendente.size()) {
        f.Pendente.clear();
        f.Enviado = 0;
        // Ended, not failed: a failure would be logged for every closed tab.
        if (ClienteSaiu(f.Socket)) return MHD_CONTENT_READER_END_OF_STREAM;
        const auto agora = std::chrono::steady_clock::now();
        if (agora >= f.Batimento)
            f.Pendente = ": heartbeat\n\n";
        else if (!f.Quadro.Esperar(f.Assinatura, agora, f.Pendente))
            return MHD_CONTENT_READER_END_OF_STREAM;
        if (!f.Pendente.empty()) {
            f.Batimento = ProximoBatimento();
            break;
        }
        switch (f.Sala.Suspender(f)) {
            case TSalaDeFluxos::TVez::Suspenso: return 0;
            case TSalaDeFluxos::TVez::Fechada: return MHD_CONTENT_READER_END_OF_STREAM;
            case TSalaDeFluxos::TVez::HaNovos: break;
        }
    }
    const std::size_t n = std::min(max, f.Pendente.size() - f.Enviado);
    std::memcpy(buf, f.Pendente.data() + f.Enviado, n);
    f.Enviado += n;
    return static_cast<ssize_t>(n);
}

void FecharFluxo(void* cls) {
    std::unique_ptr<TFluxoAberto> f(static_cast<TFluxoAberto*>(cls));
    f->Sala.Retirar(*f);
    f->Quadro.Desassinar();
}

MHD_Result Enviar(MHD_Connection* conexao, TServidorHttp::TEstado& estado, TRespostaHttp r) {
    TQuadro& quadro = estado.Quadro;
    MHD_Response* resposta = nullptr;
    if (r.Fluxo) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(conexao, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr) return MHD_NO;
        auto fluxo = std::make_unique<TFluxoAberto>(quadro, estado.Sala, conexao, info->connect_fd);
        fluxo->Assinatura.Filtro = r.FiltroFluxo;
        if (quadro.Assinar(fluxo->Assinatura, fluxo->Pendente)) {
            resposta = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, LerFluxo, fluxo.get(), FecharFluxo);
            if (resposta == nullptr) {
                quadro.Desassinar();
                return MHD_NO;
            }
            fluxo.release();  // the response owns it now, until FecharFluxo
        } else {
            auto cabecalhos = std::move(r.Cabecalhos);
            r = RespostaDeErro(503, "too many event streams are open, or the server is stopping");
            r.Cabecalhos = std::move(cabecalhos);
        }
    }
    if (resposta == nullptr)
        resposta = MHD_create_response_from_buffer(r.Corpo.size(), r.Corpo.data(), MHD_RESPMEM_MUST_COPY);
    if (resposta == nullptr) return MHD_NO;
    if (!r.Tipo.empty()) MHD_add_response_header(resposta, MHD_HTTP_HEADER_CONTENT_TYPE, r.Tipo.c_str());
    for (const auto& [nome, valor] : r.Cabecalhos) MHD_add_response_header(resposta, nome.c_str(), valor.c_str());
    const MHD_Result resultado = MHD_queue_response(conexao, static_cast<unsigned>(r.Status), resposta);
    MHD_destroy_response(resposta);
    return resultado;
}

// The request's state begins with its target as it came, before the
// server decodes it: a decoded %00 would cut the path short unseen.
void* AlvoRecebido(void*, const char* alvo, MHD_Connection*) {
    auto pedido = std::make_unique<TPedidoEmCurso>();
    pedido->Alvo = alvo;
    return pedido.release();  // owned by the request until Concluido
}

// The headers that say who asks: given twice, the server would take the
// first and a proxy or a browser might have meant the other.
constexpr const char* kCabecalhosUnicos[] = {MHD_HTTP_HEADER_HOST, MHD_HTTP_HEADER_ORIGIN,
                                             MHD_HTTP_HEADER_AUTHORIZATION, "Sec-Fetch-Site"};

struct TContagem {
    int Vezes[std::size(kCabecalhosUnicos)] = {};
};

MHD_Result ContarCabecalho(void* cls, MHD_ValueKind, const char* nome, const char*) {
    auto& contagem = *static_cast<TContagem*>(cls);
    for (std::size_t i = 0; i < std::size(kCabecalhosUnicos); ++i)
        if (::strcasecmp(nome, kCabecalhosUnicos[i]) == 0) ++contagem.Vezes[i];
    return MHD_YES;
}

std::optional<std::string> CabecalhoRepetido(MHD_Connection* conexao) {
    TContagem contagem;
    MHD_get_connection_values(conexao, MHD_HEADER_KIND, &ContarCabecalho, &contagem);
    for (std::size_t i = 0; i < std::size(kCabecalhosUnicos); ++i)
        if (contagem.Vezes[i] > 1) return kCabecalhosUnicos[i];
    return std::nullopt;
}

MHD_Result Responder(MHD_Connection* conexao, TServidorHttp::TEstado& estado, TPedidoEmCurso& pedido,
                     TRespostaHttp resposta) {
    // A stream lasts as long as its client: the closing ends it apart.
    if (resposta.Fluxo && pedido.Contado != nullptr) {
        estado.Contar(-1);
        pedido.Contado = nullptr;
    }
    return Enviar(conexao, estado, std::move(resposta));
}

MHD_Result Acesso(void* cls, MHD_Connection* conexao, const char* url, const char* metodo, const char* versao,
                  const char* dados, std::size_t* tamanhoDados, void** estadoPedido) {
    auto& estado = *static_cast<TServidorHttp::TEstado*>(cls);
    if (*estadoPedido == nullptr) *estadoPedido = AlvoRecebido(nullptr, url, conexao);
    auto& pedido = *static_cast<TPedidoEmCurso*>(*estadoPedido);
    if (!pedido.Iniciado) {
        // First call: the headers are in, the body (if any) is not.
        pedido.Iniciado = true;
        const auto comprimento = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        const bool excede = comprimento && std::strtoull(comprimento->c_str(), nullptr, 10) > MaxCorpo;
        // Refused before the body is read: the connection closes after.
        return excede ? Enviar(conexao, estado, CorpoGrandeDemais()) : MHD_YES;
    }
    if (*tamanhoDados > 0) {
        // A body without a length is counted as it comes; the answer waits
        // for its end, and one that goes on and on loses the connection.
        pedido.Recebidos += *tamanhoDados;
        if (pedido.Recebidos <= MaxCorpo) pedido.Corpo.append(dados, *tamanhoDados);
        *tamanhoDados = 0;
        return pedido.Recebidos <= 16 * MaxCorpo ? MHD_YES : MHD_NO;
    }
    if (pedido.Espera) {
        // Taken up again: the answer has come.
        std::unique_lock lock(pedido.Espera->Mutex);
        if (!pedido.Espera->Resposta) return MHD_YES;
        TRespostaHttp resposta = std::move(*pedido.Espera->Resposta);
        lock.unlock();
        return Responder(conexao, estado, pedido, std::move(resposta));
    }
    if (pedido.Recebidos > MaxCorpo) return Enviar(conexao, estado, CorpoGrandeDemais());
    TPedidoHttp p;
    p.Metodo = metodo;
    p.Versao = versao;
    p.Caminho = url;
    p.Alvo = std::move(pedido.Alvo);
    p.Host = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    p.Origem = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
    p.Autorizacao = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    p.SitioDoPedido = Cabecalho(conexao, MHD_HEADER_KIND, "Sec-Fetch-Site");
    p.Repetido = CabecalhoRepetido(conexao);
    p.TimeOut = Cabecalho(conexao, MHD_GET_ARGUMENT_KIND, "timeout");
    p.Venda = Cabecalho(conexao, MHD_GET_ARGUMENT_KIND, "sale");
    p.Minimo = Cabecalho(conexao, MHD_GET_ARGUMENT_KIND, "min");
    p.Assentar = Cabecalho(conexao, MHD_GET_ARGUMENT_KIND, "settle");
    p.PedeRedePrivada = Cabecalho(conexao, MHD_HEADER_KIND, "Access-Control-Request-Private-Network") == "true";
    p.Corpo = std::move(pedido.Corpo);
    // The socket stays open while the request is set aside: it closes only
    // after its answer.
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(conexao, MHD_CONNECTION_INFO_CONNECTION_FD))
        p.ClienteFoi = [socket = info->connect_fd] { return ClienteSaiu(socket); };
    estado.Contar(+1);
    pedido.Contado = &estado;
    auto espera = std::make_shared<TEspera>();
    espera->Conexao = conexao;
    pedido.Espera = espera;
    {
        std::lock_guard lock(estado.Mutex);
        estado.Esperas.insert(espera);
    }
    estado.Rotas.Atender(p, [espera](TRespostaHttp r) { espera->Responder(std::move(r)); });
    std::unique_lock lock(espera->Mutex);
    if (!espera->Resposta) {
        // A scale's thread answers later.
        MHD_suspend_connection(conexao);
        espera->Suspensa = true;
        return MHD_YES;
    }
    TRespostaHttp resposta = std::move(*espera->Resposta);
    lock.unlock();
    return Responder(conexao, estado, pedido, std::move(resposta));
}

void Concluido(void* cls, MHD_Connection*, void** estadoPedido, MHD_RequestTerminationCode) {
    auto& estado = *static_cast<TServidorHttp::TEstado*>(cls);
    std::unique_ptr<TPedidoEmCurso> pedido(static_cast<TPedidoEmCurso*>(*estadoPedido));
    *estadoPedido = nullptr;
    if (!pedido) return;
    if (pedido->Espera) {
        std::lock_guard lock(estado.Mutex);
        estado.Esperas.erase(pedido->Espera);
    }
    if (pedido->Contado != nullptr) pedido->Contado->Contar(-1);
}

void Registrar(void*, const char* formato, va_list argumentos) {
    char texto[512];
    std::vsnprintf(texto, sizeof texto, formato, argumentos);
    std::string linha = texto;
    // A client that leaves before finishing its request is no fault of
    // ours, and hundreds of them would bury the lines that matter.
    if (linha.rfind("Connection was closed by remote side with incomplete request", 0) == 0) return;
    while (!linha.empty() && linha.back() == '\n') linha.pop_back();
    std::fprintf(stderr, "vornbal serve: http: %s\n", linha.c_str());
}

// Our own socket, so a taken address is reported in our words.
TVornFd Escutar(const TServeConfig& config, int& porta) {
    sockaddr_storage endereco{};
    socklen_t tamanho = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&endereco);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&endereco);
    if (::inet_pton(AF_INET, config.Endereco.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(config.Porta));
        tamanho = sizeof *v4;
    } else if (::inet_pton(AF_INET6, config.Endereco.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(config.Porta));
        tamanho = sizeof *v6;
    } else {
        throw Exception("invalid address " + config.Endereco);
    }
    const std::string nome = config.Endereco + ":" + std::to_string(config.Porta);
    TVornFd fd(::socket(endereco.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto falha = [&](const char* oque) { return Exception(oque + nome + ": " + SystemErrorText(errno)); };
    if (!fd) throw falha("cannot listen on ");
    const int sim = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    // A long queue: a burst of clients waits to be taken, not refused.
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&endereco), tamanho) != 0 ||
        ::listen(fd.Get(), SOMAXCONN) != 0)
        throw falha("cannot listen on ");
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
        throw falha("cannot listen on ");
    porta = ntohs(endereco.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

// Connections held at once: half the descriptors the process may open,
// the rest left to the scales and the log. One address may take three
// quarters, so clients elsewhere still get in (programs on this computer
// all come from one address and share those).
unsigned MaxConexoes() {
    rlimit limite{};
    const rlim_t descritores = ::getrlimit(RLIMIT_NOFILE, &limite) == 0 ? limite.rlim_cur : 1024;
    return static_cast<unsigned>(std::clamp<rlim_t>(descritores / 2, 64, 4096));
}

}  // namespace

TServidorHttp::TServidorHttp(const TServeConfig& config, const TRotas& rotas, TQuadro& quadro)
    : fs_estado(std::make_unique<TEstado>(rotas, quadro)) {
    TVornFd escuta = Escutar(config, fs_porta);
    const bool v6 = config.Endereco.find(':') != std::string::npos;
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                           MHD_USE_ERROR_LOG | (v6 ? MHD_USE_IPv6 : 0);
    const unsigned conexoes = MaxConexoes();
    fs_estado->Daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Acesso, fs_estado.get(),                                   //
        MHD_OPTION_EXTERNAL_LOGGER, &Registrar, nullptr,                                       //
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(escuta.Get()),                      //
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(MaxCabecalhos),           //
        MHD_OPTION_CONNECTION_LIMIT, conexoes,                                                  //
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, conexoes / 4 * 3,                                   //
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(30),                               //
        MHD_OPTION_NOTIFY_COMPLETED, &Concluido, fs_estado.get(),                                      //
        MHD_OPTION_URI_LOG_CALLBACK, &AlvoRecebido, nullptr,                                    //
        MHD_OPTION_END);
    if (fs_estado->Daemon == nullptr) throw Exception("cannot start the HTTP server");
    escuta.Release();  // the server closes it when it stops
}

void TServidorHttp::Esvaziar(int prazoMs) const {
    std::unique_lock lock(fs_estado->Mutex);
    fs_estado->Mudou.wait_for(lock, std::chrono::milliseconds(prazoMs), [this] { return fs_estado->EmCurso == 0; });
}

TServidorHttp::~TServidorHttp() {
    // Nothing may stay set aside when the server stops.
    fs_estado->Sala.Parar();
    std::set<std::shared_ptr<TEspera>> esperas;
    {
        std::lock_guard lock(fs_estado->Mutex);
        esperas = fs_estado->Esperas;
    }
    for (const auto& e : esperas) e->Responder(RespostaDeErro(503, "the server is stopping"));
    if (fs_estado->Daemon != nullptr) MHD_stop_daemon(fs_estado->Daemon);
}

}  // namespace vornbal::cli
