// The HTTP server: libmicrohttpd on one event-driven thread. A connection
// that is idle or sends its headers slowly costs a socket, not a thread;
// it has PrazoPedidoMs to bring each request whole, and one address holds
// only its share of the connections and of the streams. A request that
// waits for a scale or a stream that waits for events is set aside
// (suspended) and taken up again when its answer or its next event comes.

#include "serve/ServeHttp.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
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

// The client's address as text, the key of its share of the places.
std::string EnderecoDoCliente(MHD_Connection* conexao) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(conexao, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char texto[INET6_ADDRSTRLEN] = "?";
    if (info != nullptr && info->client_addr != nullptr) {
        const sockaddr* endereco = info->client_addr;
        if (endereco->sa_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(endereco)->sin_addr, texto, sizeof texto);
        else if (endereco->sa_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(endereco)->sin6_addr, texto, sizeof texto);
    }
    return texto;
}

// The streams each address holds.
class TVagasPorEndereco {
public:
    // False when the address holds its share already.
    bool Tomar(const std::string& endereco) {
        std::lock_guard lock(fs_mutex);
        int& vagas = fs_ocupadas[endereco];
        if (vagas >= MaxFluxosPorEndereco) return false;
        ++vagas;
        return true;
    }
    void Devolver(const std::string& endereco) {
        std::lock_guard lock(fs_mutex);
        const auto it = fs_ocupadas.find(endereco);
        if (it != fs_ocupadas.end() && --it->second <= 0) fs_ocupadas.erase(it);
    }

private:
    std::mutex fs_mutex;
    std::map<std::string, int> fs_ocupadas;
};

class TSalaDeFluxos;

// One open event stream. It holds a place on the board and one of its
// address's; both are given back the moment the stream ends, before its
// connection closes, so a client that sees the close may open another.
struct TFluxoAberto {
    TFluxoAberto(TQuadro& quadro, TSalaDeFluxos& sala, TVagasPorEndereco& vagas, std::string endereco,
                 MHD_Connection* conexao, int socket)
        : Quadro(quadro), Sala(sala), Vagas(vagas), Endereco(std::move(endereco)), Conexao(conexao),
          Socket(socket) {}
    TFluxoAberto(const TFluxoAberto&) = delete;
    TFluxoAberto& operator=(const TFluxoAberto&) = delete;
    ~TFluxoAberto() { Encerrar(); }

    void Encerrar() {
        if (!std::exchange(Aberto, false)) return;
        Quadro.Desassinar();
        Vagas.Devolver(Endereco);
    }

    TQuadro& Quadro;
    TSalaDeFluxos& Sala;
    TVagasPorEndereco& Vagas;
    const std::string Endereco;
    MHD_Connection* Conexao;
    int Socket = -1;  // the client's; the server closes it only after the stream
    bool Aberto = true;  // both places are held
    TQuadro::TAssinatura Assinatura;
    std::chrono::steady_clock::time_point Batimento = ProximoBatimento();  // when nothing else has been sent by then
    std::string Pendente;
    std::size_t Enviado = 0;
};

// Where streams with nothing to send wait, set aside. Two threads take
// each up again: one when the board has an event for it, the other when
// its heartbeat is due or its client hangs up (the socket's hang-up, seen
// by poll the moment it comes).
class TSalaDeFluxos {
public:
    enum class TVez { Suspenso, HaNovos, Fechada };

    explicit TSalaDeFluxos(TQuadro& quadro)
        : fs_quadro(quadro), fs_acordar(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!fs_acordar) throw Exception("cannot start the event streams: " + SystemErrorText(errno));
        fs_eventos = std::thread([this] { VigiarEventos(); });
        try {
            fs_clientes = std::thread([this] { VigiarClientes(); });
        } catch (...) {
            Parar();
            throw;
        }
    }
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
        Acordar();  // its socket joins those watched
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
        if (fs_eventos.joinable()) fs_eventos.join();
        if (fs_clientes.joinable()) fs_clientes.join();
    }

private:
    void Acordar() {
        const std::uint64_t um = 1;
        [[maybe_unused]] const ssize_t escrito = ::write(fs_acordar.Get(), &um, sizeof um);
    }

    // Takes up the streams for which vez says so; under the lock.
    template <class Vez>
    void Retomar(Vez vez) {
        std::erase_if(fs_suspensos, [&](TFluxoAberto* f) {
            if (!vez(*f)) return false;
            MHD_resume_connection(f->Conexao);
            return true;
        });
    }

    void VigiarEventos() {
        unsigned long long visto = 0;
        for (;;) {
            visto = fs_quadro.AguardarApos(visto, ProximoBatimento());
            const bool parado = fs_quadro.Parado();
            std::lock_guard lock(fs_mutex);
            Retomar([&](const TFluxoAberto& f) { return parado || fs_quadro.TemNovos(f.Assinatura); });
            if (parado) {
                fs_parada = true;
                Acordar();
                return;
            }
        }
    }

    void VigiarClientes() {
        std::vector<pollfd> vigiados;
        for (;;) {
            auto prazo = ProximoBatimento();
            {
                std::lock_guard lock(fs_mutex);
                const auto agora = std::chrono::steady_clock::now();
                Retomar([&](const TFluxoAberto& f) { return agora >= f.Batimento || ClienteSaiu(f.Socket); });
                if (fs_parada) return;
                // The sockets as they are now: one taken up meanwhile and
                // closed may wake the poll once for nothing; the next pass
                // leaves it out.
                vigiados.assign(1, pollfd{fs_acordar.Get(), POLLIN, 0});
                for (const TFluxoAberto* f : fs_suspensos) {
                    vigiados.push_back(pollfd{f->Socket, POLLRDHUP, 0});
                    prazo = std::min(prazo, f->Batimento);
                }
            }
            const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
                prazo - std::chrono::steady_clock::now());
            const int esperaMs = static_cast<int>(std::clamp<long long>(resta.count() + 1, 0, IntervaloBatimentoMs));
            if (::poll(vigiados.data(), vigiados.size(), esperaMs) > 0 && vigiados[0].revents != 0) {
                std::uint64_t contador = 0;
                [[maybe_unused]] const ssize_t lido = ::read(fs_acordar.Get(), &contador, sizeof contador);
            }
        }
    }

    TQuadro& fs_quadro;
    std::mutex fs_mutex;
    std::vector<TFluxoAberto*> fs_suspensos;
    bool fs_parada = false;
    TVornFd fs_acordar;  // an eventfd: the suspended streams changed, or the board stopped
    std::thread fs_eventos;
    std::thread fs_clientes;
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

// An answer written straight to the socket, then the connection cut both
// ways: for a client the server no longer reads (its request came too
// slowly, or its body grew too long), while the server writes it nothing
// else. The server sees the cut at its next read and closes.
//
//   HTTP/1.1 <status> <reason>\r\nContent-Type: application/json\r\n
//   Content-Length: <n>\r\nConnection: close\r\n\r\n<body>
void CortarComResposta(int socket, const TRespostaHttp& r) {
    const char* razao = MHD_get_reason_phrase_for(static_cast<unsigned>(r.Status));
    const std::string texto = "HTTP/1.1 " + std::to_string(r.Status) + " " + razao + "\r\nContent-Type: " + r.Tipo +
                              "\r\nContent-Length: " + std::to_string(r.Corpo.size()) +
                              "\r\nConnection: close\r\n\r\n" + r.Corpo;
    // Into a send buffer that holds nothing else: a short write is lost
    // along with the connection, and nothing waits for it.
    [[maybe_unused]] const ssize_t escrito = ::send(socket, texto.data(), texto.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_RDWR);
}

// One connection, from its accept to its close.
struct TConexao {
    int Socket = -1;
    // While a request is awaited: when it must be in, and its place in the
    // line of those awaited (in the order of their deadlines).
    bool Aguardada = false;
    std::chrono::steady_clock::time_point Prazo;
    std::list<TConexao*>::iterator NaFila;
    bool CabecalhosLidos = false;  // the server may answer now: nothing else is written to it
    bool Cortada = false;
};

// Keeps the deadline of every request still coming, and the log from
// repeating itself. A thread cuts off connections past their deadline and
// writes the count of lines held back.
class TPorteiro {
public:
    TPorteiro() : fs_thread([this] { Vigiar(); }) {}
    ~TPorteiro() {
        {
            std::lock_guard lock(fs_mutex);
            fs_parar = true;
        }
        fs_mudou.notify_all();
        fs_thread.join();
        std::lock_guard lock(fs_mutex);
        for (auto& [linha, contagem] : fs_registro)
            if (contagem.Omitidas > 0) EscreverContagem(linha, contagem.Omitidas);
    }
    TPorteiro(const TPorteiro&) = delete;
    TPorteiro& operator=(const TPorteiro&) = delete;

    // A new connection, or one kept open after its answer: its next
    // request is awaited from now.
    void Aguardar(TConexao& c) {
        std::lock_guard lock(fs_mutex);
        if (c.Cortada) return;
        if (c.Aguardada) fs_fila.erase(c.NaFila);
        c.Prazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(PrazoPedidoMs);
        c.CabecalhosLidos = false;
        c.Aguardada = true;
        c.NaFila = fs_fila.insert(fs_fila.end(), &c);
        if (fs_fila.size() == 1) fs_mudou.notify_all();
    }
    // The headers are in; false when the connection was cut off already.
    bool CabecalhosChegaram(TConexao& c) {
        std::lock_guard lock(fs_mutex);
        c.CabecalhosLidos = true;
        return !c.Cortada;
    }
    // The request is whole (or answered before its end): no deadline now.
    void Recebido(TConexao& c) {
        std::lock_guard lock(fs_mutex);
        Tirar(c);
    }
    // Before the connection's socket is closed.
    void Fechada(TConexao& c) {
        std::lock_guard lock(fs_mutex);
        Tirar(c);
        c.Cortada = true;
    }

    // A line for the log: the first of its kind is written at once; the
    // same line again within IntervaloRegistroMs is counted, and the count
    // written when the interval ends.
    void Registrar(const std::string& linha) {
        std::lock_guard lock(fs_mutex);
        const auto agora = std::chrono::steady_clock::now();
        const auto it = fs_registro.find(linha);
        if (it != fs_registro.end()) {
            ++it->second.Omitidas;
            return;
        }
        std::fprintf(stderr, "vornbal serve: http: %s\n", linha.c_str());
        // Lines unlike each other are never held back: a bounded memory of
        // those seen.
        if (fs_registro.size() < kMaxLinhasLembradas) {
            fs_registro.emplace(linha, TContagem{agora + std::chrono::milliseconds(IntervaloRegistroMs), 0});
            fs_mudou.notify_all();
        }
    }

private:
    static constexpr std::size_t kMaxLinhasLembradas = 64;
    struct TContagem {
        std::chrono::steady_clock::time_point Fim;  // of the interval
        long long Omitidas = 0;
    };

    static void EscreverContagem(const std::string& linha, long long vezes) {
        std::fprintf(stderr, "vornbal serve: http: %s (and %lld more like it in %d s)\n", linha.c_str(), vezes,
                     IntervaloRegistroMs / 1000);
    }

    void Tirar(TConexao& c) {
        if (std::exchange(c.Aguardada, false)) fs_fila.erase(c.NaFila);
    }

    void Vigiar() {
        std::unique_lock lock(fs_mutex);
        while (!fs_parar) {
            const auto agora = std::chrono::steady_clock::now();
            long long cortadas = 0;
            while (!fs_fila.empty() && fs_fila.front()->Prazo <= agora) {
                TConexao& c = *fs_fila.front();
                Tirar(c);
                c.Cortada = true;
                ++cortadas;
                // Before its headers, nothing else writes to it; after, only
                // the cut is safe.
                if (!c.CabecalhosLidos)
                    CortarComResposta(c.Socket, RespostaDeErro(408, "the request did not come whole within " +
                                                                        std::to_string(PrazoPedidoMs / 1000) + " s"));
                else
                    ::shutdown(c.Socket, SHUT_RDWR);
            }
            auto proximo = agora + std::chrono::milliseconds(IntervaloRegistroMs);
            for (auto it = fs_registro.begin(); it != fs_registro.end();) {
                if (it->second.Fim <= agora) {
                    if (it->second.Omitidas > 0) {
                        EscreverContagem(it->first, it->second.Omitidas);
                        // Still coming: counted on for another interval.
                        it->second = TContagem{agora + std::chrono::milliseconds(IntervaloRegistroMs), 0};
                    } else {
                        it = fs_registro.erase(it);
                        continue;
                    }
                }
                proximo = std::min(proximo, it->second.Fim);
                ++it;
            }
            if (!fs_fila.empty()) proximo = std::min(proximo, fs_fila.front()->Prazo);
            if (cortadas > 0) {
                lock.unlock();
                for (long long i = 0; i < cortadas; ++i)
                    Registrar("closed a connection whose request did not come whole within " +
                              std::to_string(PrazoPedidoMs / 1000) + " s");
                lock.lock();
                continue;
            }
            fs_mudou.wait_until(lock, proximo);
        }
    }

    std::mutex fs_mutex;
    std::condition_variable fs_mudou;
    std::list<TConexao*> fs_fila;
    std::map<std::string, TContagem> fs_registro;
    bool fs_parar = false;
    std::thread fs_thread;  // last: it starts once the rest is ready
};

}  // namespace

struct TServidorHttp::TEstado {
    TEstado(const TRotas& rotas, TQuadro& quadro) : Rotas(rotas), Quadro(quadro), Sala(quadro) {}

    const TRotas& Rotas;
    TQuadro& Quadro;
    TPorteiro Porteiro;
    TVagasPorEndereco VagasDeFluxo;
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
    bool Cortado = false;  // answered 413 on the socket, which is cut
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
        if (ClienteSaiu(f.Socket)) {
            f.Encerrar();
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        const auto agora = std::chrono::steady_clock::now();
        if (agora >= f.Batimento)
            f.Pendente = ": heartbeat\n\n";
        else if (!f.Quadro.Esperar(f.Assinatura, agora, f.Pendente)) {
            f.Encerrar();
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        if (!f.Pendente.empty()) {
            f.Batimento = ProximoBatimento();
            break;
        }
        switch (f.Sala.Suspender(f)) {
            case TSalaDeFluxos::TVez::Suspenso: return 0;
            case TSalaDeFluxos::TVez::Fechada: f.Encerrar(); return MHD_CONTENT_READER_END_OF_STREAM;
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
}

// A stream, or why none is opened.
MHD_Response* AbrirFluxo(MHD_Connection* conexao, TServidorHttp::TEstado& estado, TRespostaHttp& r) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(conexao, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return nullptr;
    const auto recusar = [&r](const char* mensagem) {
        auto cabecalhos = std::move(r.Cabecalhos);
        r = RespostaDeErro(503, mensagem);
        r.Cabecalhos = std::move(cabecalhos);
        return nullptr;
    };
    std::string endereco = EnderecoDoCliente(conexao);
    if (!estado.VagasDeFluxo.Tomar(endereco))
        return recusar("too many event streams are open from this address");
    auto fluxo = std::make_unique<TFluxoAberto>(estado.Quadro, estado.Sala, estado.VagasDeFluxo, std::move(endereco),
                                                conexao, info->connect_fd);
    fluxo->Assinatura.Filtro = r.FiltroFluxo;
    if (!estado.Quadro.Assinar(fluxo->Assinatura, fluxo->Pendente)) {
        fluxo->Vagas.Devolver(fluxo->Endereco);
        fluxo->Aberto = false;
        return recusar("too many event streams are open, or the server is stopping");
    }
    MHD_Response* resposta =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, LerFluxo, fluxo.get(), FecharFluxo);
    if (resposta != nullptr) fluxo.release();  // the response owns it now, until FecharFluxo
    return resposta;
}

MHD_Result Enviar(MHD_Connection* conexao, TServidorHttp::TEstado& estado, TRespostaHttp r) {
    MHD_Response* resposta = nullptr;
    if (r.Fluxo) {
        resposta = AbrirFluxo(conexao, estado, r);
        if (resposta == nullptr && r.Fluxo) return MHD_NO;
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

// The headers that say how long the body is: given twice, a proxy in
// front might read the body otherwise and take its rest for a request.
constexpr const char* kCabecalhosDoCorpo[] = {MHD_HTTP_HEADER_CONTENT_LENGTH, MHD_HTTP_HEADER_TRANSFER_ENCODING};

// The first of nomes the request gives more than once.
std::optional<std::string> CabecalhoRepetido(MHD_Connection* conexao, std::span<const char* const> nomes) {
    struct TContagem {
        std::span<const char* const> Nomes;
        std::vector<int> Vezes;
    } contagem{nomes, std::vector<int>(nomes.size())};
    const auto contar = [](void* cls, MHD_ValueKind, const char* nome, const char*) {
        auto& c = *static_cast<TContagem*>(cls);
        for (std::size_t i = 0; i < c.Nomes.size(); ++i)
            if (::strcasecmp(nome, c.Nomes[i]) == 0) ++c.Vezes[i];
        return MHD_YES;
    };
    MHD_get_connection_values(conexao, MHD_HEADER_KIND, contar, &contagem);
    for (std::size_t i = 0; i < nomes.size(); ++i)
        if (contagem.Vezes[i] > 1) return nomes[i];
    return std::nullopt;
}

// A header name that is no token (RFC 9110: letters, digits and
// !#$%&'*+-.^_`|~). The server keeps "Origin " (a space before the colon)
// as a name of its own, so an Origin a proxy would have seen goes unseen.
std::optional<std::string> NomeDeCabecalhoInvalido(MHD_Connection* conexao) {
    std::optional<std::string> invalido;
    const auto olhar = [](void* cls, MHD_ValueKind, const char* nome, const char*) {
        const std::string_view n = nome;
        const bool token = !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                   std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        });
        if (token) return MHD_YES;
        *static_cast<std::optional<std::string>*>(cls) = std::string(n);
        return MHD_NO;
    };
    MHD_get_connection_values(conexao, MHD_HEADER_KIND, olhar, &invalido);
    return invalido;
}

// What the headers alone refuse, before any of the body is read: a body
// framed in a way two readers might take differently, or too long.
std::optional<TRespostaHttp> RecusaAntesDoCorpo(MHD_Connection* conexao) {
    if (const auto nome = NomeDeCabecalhoInvalido(conexao))
        return RespostaDeErro(400, "the header name '" + *nome + "' is not one (a space before its colon?)");
    if (const auto nome = CabecalhoRepetido(conexao, kCabecalhosDoCorpo))
        return RespostaDeErro(400, *nome + " header is given more than once");
    const auto comprimento = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (const auto codificacao = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        if (comprimento) return RespostaDeErro(400, "Transfer-Encoding and Content-Length are given together");
        // The server reads chunked bodies only; any other coding it would
        // take as a body that ends with the connection.
        if (::strcasecmp(codificacao->c_str(), "chunked") != 0)
            return RespostaDeErro(501, "the transfer coding '" + *codificacao + "' is not taken; only chunked is");
    }
    if (comprimento && std::strtoull(comprimento->c_str(), nullptr, 10) > MaxCorpo) return CorpoGrandeDemais();
    return std::nullopt;
}

TConexao* ConexaoDe(MHD_Connection* conexao) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(conexao, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<TConexao*>(info->socket_context) : nullptr;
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
    TConexao* const c = ConexaoDe(conexao);
    if (!pedido.Iniciado) {
        // First call: the headers are in, the body (if any) is not.
        pedido.Iniciado = true;
        if (c != nullptr && !estado.Porteiro.CabecalhosChegaram(*c)) return MHD_NO;  // cut off just now
        auto recusa = RecusaAntesDoCorpo(conexao);
        if (!recusa) return MHD_YES;
        // Refused before the body is read: the connection closes after.
        if (c != nullptr) estado.Porteiro.Recebido(*c);
        recusa->Cabecalhos.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
        return Enviar(conexao, estado, std::move(*recusa));
    }
    if (pedido.Cortado) {
        // Answered 413 and cut: what was on its way is dropped unread, and
        // the connection closes at the server's next read.
        const bool resto = *tamanhoDados > 0;
        *tamanhoDados = 0;
        return resto ? MHD_YES : MHD_NO;
    }
    if (*tamanhoDados > 0) {
        // A body without a length (chunked) is counted as it comes. The
        // server answers only once a request is whole, so one past the
        // limit is answered here, on the socket, and cut.
        const std::size_t n = std::exchange(*tamanhoDados, 0);
        pedido.Recebidos += n;
        if (pedido.Recebidos > MaxCorpo) {
            pedido.Cortado = true;
            if (c != nullptr) {
                estado.Porteiro.Recebido(*c);
                CortarComResposta(c->Socket, CorpoGrandeDemais());
            }
            return MHD_YES;
        }
        pedido.Corpo.append(dados, n);
        return MHD_YES;
    }
    if (pedido.Espera) {
        // Taken up again: the answer has come.
        std::unique_lock lock(pedido.Espera->Mutex);
        if (!pedido.Espera->Resposta) return MHD_YES;
        TRespostaHttp resposta = std::move(*pedido.Espera->Resposta);
        lock.unlock();
        return Responder(conexao, estado, pedido, std::move(resposta));
    }
    if (c != nullptr) estado.Porteiro.Recebido(*c);
    TPedidoHttp p;
    p.Metodo = metodo;
    p.Versao = versao;
    p.Caminho = url;
    p.Alvo = std::move(pedido.Alvo);
    p.Host = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    p.Origem = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
    p.Autorizacao = Cabecalho(conexao, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    p.SitioDoPedido = Cabecalho(conexao, MHD_HEADER_KIND, "Sec-Fetch-Site");
    p.Repetido = CabecalhoRepetido(conexao, kCabecalhosUnicos);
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

void Concluido(void* cls, MHD_Connection* conexao, void** estadoPedido, MHD_RequestTerminationCode) {
    auto& estado = *static_cast<TServidorHttp::TEstado*>(cls);
    // Kept open after its answer, the connection owes its next request
    // from now.
    if (TConexao* c = ConexaoDe(conexao)) estado.Porteiro.Aguardar(*c);
    std::unique_ptr<TPedidoEmCurso> pedido(static_cast<TPedidoEmCurso*>(*estadoPedido));
    *estadoPedido = nullptr;
    if (!pedido) return;
    if (pedido->Espera) {
        std::lock_guard lock(estado.Mutex);
        estado.Esperas.erase(pedido->Espera);
    }
    if (pedido->Contado != nullptr) pedido->Contado->Contar(-1);
}

void NotificarConexao(void* cls, MHD_Connection* conexao, void** contexto, MHD_ConnectionNotificationCode codigo) {
    auto& estado = *static_cast<TServidorHttp::TEstado*>(cls);
    if (codigo == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(conexao, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr) return;
        auto c = std::make_unique<TConexao>();
        c->Socket = info->connect_fd;
        estado.Porteiro.Aguardar(*c);
        *contexto = c.release();  // owned by the connection until it closes
        return;
    }
    // Told before the socket is closed: the watch on it ends while it is
    // still this connection's.
    std::unique_ptr<TConexao> c(static_cast<TConexao*>(*contexto));
    *contexto = nullptr;
    if (c) estado.Porteiro.Fechada(*c);
}

void Registrar(void* cls, const char* formato, va_list argumentos) {
    char texto[512];
    std::vsnprintf(texto, sizeof texto, formato, argumentos);
    std::string linha = texto;
    // A client that leaves before finishing its request is no fault of
    // ours, and hundreds of them would bury the lines that matter. One the
    // server cuts off is said once, in our words.
    if (linha.rfind("Connection was closed by remote side with incomplete request", 0) == 0 ||
        linha.rfind("Connection socket is closed when reading request", 0) == 0)
        return;
    while (!linha.empty() && linha.back() == '\n') linha.pop_back();
    static_cast<TServidorHttp::TEstado*>(cls)->Porteiro.Registrar(linha);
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
// the rest left to the scales and the log.
unsigned MaxConexoes() {
    rlimit limite{};
    const rlim_t descritores = ::getrlimit(RLIMIT_NOFILE, &limite) == 0 ? limite.rlim_cur : 1024;
    return static_cast<unsigned>(std::clamp<rlim_t>(descritores / 2, 64, 4096));
}

// One address may hold an eighth of the connections (at least 16: a
// browser opens up to 6 to one server), so it takes clients at eight
// addresses to fill them, and each of those connections must bring a
// whole request within PrazoPedidoMs. Programs on this computer all come
// from one address and share its part.
unsigned MaxConexoesPorEndereco(unsigned conexoes) { return std::min(conexoes, std::max(conexoes / 8, 16u)); }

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
        MHD_OPTION_EXTERNAL_LOGGER, &Registrar, fs_estado.get(),                               //
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(escuta.Get()),                      //
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(MaxCabecalhos),           //
        MHD_OPTION_CONNECTION_LIMIT, conexoes,                                                  //
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConexoesPorEndereco(conexoes),                   //
        MHD_OPTION_NOTIFY_CONNECTION, &NotificarConexao, fs_estado.get(),                       //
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
