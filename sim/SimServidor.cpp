#include "sim/SimServidor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/SimComandos.h"
#include "util/VornUtil.h"

namespace vornbal::sim {

namespace {

[[noreturn]] void FalhaSistema(const std::string& oque) {
    throw std::runtime_error(oque + ": " + std::strerror(errno));
}

void NaoBloqueante(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) FalhaSistema("fcntl");
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

TSocketLocal::~TSocketLocal() {
    if (!fs_caminho.empty()) ::unlink(fs_caminho.c_str());
    if (!fs_pasta.empty()) ::rmdir(fs_pasta.c_str());
}

std::string TSocketLocal::Criar(const char* nome) {
    const char* tmp = std::getenv("TMPDIR");
    std::string modelo = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vornbal-sim-XXXXXX";
    if (::mkdtemp(modelo.data()) == nullptr) FalhaSistema("mkdtemp " + modelo);
    fs_pasta = modelo;
    fs_caminho = fs_pasta + "/" + nome;
    return fs_caminho;
}

TSimulador::TSimulador(TSimConfig config)
    : fs_config(std::move(config)),
      fs_aleatorio(fs_config.Semente ? *fs_config.Semente : std::random_device{}()),
      fs_bitsPorByte(1 + fs_config.BitsDados + (fs_config.Paridade ? 1 : 0) + fs_config.BitsParada) {}

std::string TSimulador::Abrir() {
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &sinais, nullptr) != 0) FalhaSistema("sigprocmask");
    fs_sinais.Reset(::signalfd(-1, &sinais, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fs_sinais) FalhaSistema("signalfd");
    ::signal(SIGPIPE, SIG_IGN);

    if (fs_config.Pty) {
        termios bruto{};
        ::cfmakeraw(&bruto);
        bruto.c_cflag |= CLOCAL | CREAD;
        int mestre = -1, escravo = -1;
        if (::openpty(&mestre, &escravo, nullptr, &bruto, nullptr) != 0) FalhaSistema("openpty");
        fs_mestre.Reset(mestre);
        fs_escravo.Reset(escravo);
        NaoBloqueante(mestre);
        ::fcntl(escravo, F_SETFD, FD_CLOEXEC);
        // A reader that sets nothing reads the line at its own rate.
        if (!AplicarQuadro(escravo, Quadro())) FalhaSistema("setting the pseudo-terminal's rate");
        char nome[128] = {};
        if (::ptsname_r(mestre, nome, sizeof nome) != 0) FalhaSistema("ptsname");
        // A replay starts when the reader opens the line. Our own slave was
        // opened before inotify looked, so the first opening it reports is
        // the reader's. Without inotify it starts at once, as a scale
        // switched on would.
        if (fs_config.Reproducao) {
            fs_aberturas.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            if (!fs_aberturas || ::inotify_add_watch(fs_aberturas.Get(), nome, IN_OPEN) < 0) {
                std::fprintf(stderr, "vornbal-sim: the replay starts now, not when the reader opens %s (inotify: %s)\n",
                             nome, std::strerror(errno));
                fs_aberturas.Reset();
            }
        }
        return nome;
    }

    if (fs_config.Hid) {
        fs_escuta.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fs_escuta) FalhaSistema("socket");
        const std::string caminho = fs_socketHid.Criar("hidraw");
        sockaddr_un endereco{};
        endereco.sun_family = AF_UNIX;
        if (caminho.size() >= sizeof endereco.sun_path)
            throw std::runtime_error("the socket's path " + caminho + " is too long (set TMPDIR to a shorter folder)");
        std::memcpy(endereco.sun_path, caminho.c_str(), caminho.size() + 1);
        if (::bind(fs_escuta.Get(), reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0)
            FalhaSistema("bind " + caminho);
        if (::listen(fs_escuta.Get(), 4) != 0) FalhaSistema("listen");
        return "HID:" + caminho;
    }

    fs_escuta.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fs_escuta) FalhaSistema("socket");
    const int sim = 1;
    ::setsockopt(fs_escuta.Get(), SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    endereco.sin_port = htons(static_cast<std::uint16_t>(fs_config.PortaTcp));
    if (::bind(fs_escuta.Get(), reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0)
        FalhaSistema("bind 127.0.0.1:" + std::to_string(fs_config.PortaTcp));
    if (::listen(fs_escuta.Get(), 4) != 0) FalhaSistema("listen");
    socklen_t tamanho = sizeof endereco;
    if (::getsockname(fs_escuta.Get(), reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
        FalhaSistema("getsockname");
    return "TCP:127.0.0.1:" + std::to_string(ntohs(endereco.sin_port));
}

// A scale with a parity checks it, and its firmware takes a byte with a
// wrong one as a 0 byte that matches no request: a request sent without
// the scale's parity goes unanswered.
TQuadroUart TSimulador::Quadro() const {
    return {fs_config.Baud, fs_config.BitsDados, fs_config.LetraParidade, fs_config.BitsParada,
            fs_config.Paridade ? static_cast<tcflag_t>(INPCK) : 0u};
}

std::optional<TQuadroUart> TSimulador::Leitor() const {
    if (!fs_config.Pty) return std::nullopt;
    auto leitor = QuadroDoLeitor(fs_escravo.Get(), Quadro());
    // The pseudo-terminal's own line discipline strips and doubles what we
    // write, as the reader's c_iflag says; it would double a mark's \377
    // too, so a flagged byte comes as a 0 byte even under PARMRK.
    if (leitor) leitor->Entrada &= ~static_cast<tcflag_t>(PARMRK | ISTRIP);
    return leitor;
}

int TSimulador::Linha() const noexcept { return fs_config.Pty ? fs_mestre.Get() : fs_cliente.Get(); }

void TSimulador::Registrar(const char* direcao, const std::string& bytes) const {
    GravarLinhaLog(fs_config.Log, HoraLog() + " " + direcao + " " + VisualizarBytes(bytes), false);
}

void TSimulador::Executar() {
    const std::chrono::milliseconds intervalo(fs_config.ContinuoMs);
    std::optional<TRelogio::time_point> proximo;
    if (fs_config.ContinuoMs > 0) proximo = TRelogio::now() + intervalo;
    const auto inicio = TRelogio::now();
    // A replay waits for its reader (ReceberAbertura, Aceitar).
    if (fs_config.Reproducao) {
        fs_reproducao = std::make_unique<TReproducao>(*fs_config.Reproducao, fs_config.Velocidade);
        if (fs_config.Pty && !fs_aberturas) fs_reproducao->Iniciar(inicio);
    }
    std::size_t passo = 0;  // the script's next step
    const auto quandoDoPasso = [&] {
        const auto segundos = std::chrono::duration<double>(fs_config.Roteiro[passo].Segundos);
        return inicio + std::chrono::duration_cast<TRelogio::duration>(segundos);
    };
    while (!fs_sair) {
        while (passo < fs_config.Roteiro.size() && TRelogio::now() >= quandoDoPasso()) {
            fs_config.Leitura.PesoKg = fs_config.Roteiro[passo].PesoKg;
            fs_config.Leitura.Estado = fs_config.Roteiro[passo].Estado;
            ++passo;
        }
        Transmitir();
        // One client at a time: while one is connected, the next waits in
        // the listen backlog.
        pollfd fds[5] = {
            {fs_sinais.Get(), POLLIN, 0},
            {fs_stdinAberto ? STDIN_FILENO : -1, POLLIN, 0},
            {fs_config.Pty ? fs_mestre.Get() : (fs_cliente ? -1 : fs_escuta.Get()), POLLIN, 0},
            {fs_cliente.Get(), POLLIN, 0},
            {fs_aberturas.Get(), POLLIN, 0},
        };
        // Woken for the next frame or the next byte due on the line; a
        // byte due within a millisecond waits that millisecond.
        std::optional<TRelogio::time_point> prazo = proximo;
        if (const auto byte = ProximoByte(); byte && (!prazo || *byte < *prazo)) prazo = byte;
        if (passo < fs_config.Roteiro.size() && (!prazo || quandoDoPasso() < *prazo)) prazo = quandoDoPasso();
        const auto pedaco = fs_reproducao ? fs_reproducao->Proximo() : std::nullopt;
        if (pedaco && (!prazo || *pedaco < *prazo)) prazo = pedaco;
        int espera = -1;
        if (prazo) {
            const auto resta = std::chrono::ceil<std::chrono::milliseconds>(*prazo - TRelogio::now()).count();
            espera = static_cast<int>(std::clamp<long long>(resta, 0, 86400000));
        }
        const int n = ::poll(fds, 5, espera);
        if (n < 0) {
            if (errno == EINTR) continue;
            FalhaSistema("poll");
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            while (::read(fs_sinais.Get(), &info, sizeof info) > 0) fs_sair = true;
        }
        if (fds[1].revents != 0) LerComandos();
        // Before the line: a reader's first request finds the replay started.
        if (fds[4].revents != 0) ReceberAbertura();
        if (fds[2].revents != 0) {
            if (fs_config.Pty)
                Receber(fs_mestre.Get());
            else
                Aceitar();
        }
        if (fds[3].revents != 0 && fs_cliente) Receber(fs_cliente.Get());
        // A replay's bytes go out at their recorded times, paced as the
        // recorded line carried them.
        if (fs_reproducao)
            for (const auto& pedaco : fs_reproducao->Devidos(TRelogio::now())) {
                Registrar("TX ->", pedaco);
                Entregar(pedaco);
            }
        if (proximo && TRelogio::now() >= *proximo) {
            EnviarContinuo();
            // Keep the pace without a burst of catch-up frames after a stall.
            *proximo += intervalo;
            if (const auto agora = TRelogio::now(); *proximo <= agora) proximo = agora + intervalo;
        }
    }
}

void TSimulador::Aceitar() {
    TVornFd cliente(::accept4(fs_escuta.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!cliente) return;  // gone before we took it; poll tells us of the next
    if (!fs_config.Hid) {
        const int sim = 1;
        ::setsockopt(cliente.Get(), IPPROTO_TCP, TCP_NODELAY, &sim, sizeof sim);
    }
    fs_cliente = std::move(cliente);
    fs_recebido.clear();
    if (fs_reproducao) fs_reproducao->Iniciar(TRelogio::now());
    // A HID scale may hand a new reader at once a report it held from
    // before: an empty plate here, which the reader must not take.
    if (fs_config.Hid && fs_modo != TModo::Silencioso) {
        const TContexto contexto{fs_config.Template, fs_config.Formato};
        const std::string antigo = fs_config.Modelo->Resposta(TLeitura{}, contexto);
        Registrar("TX (held from before) ->", antigo);
        Entregar(antigo);
    }
}

void TSimulador::ReceberAbertura() {
    alignas(inotify_event) char bloco[4096];
    if (::read(fs_aberturas.Get(), bloco, sizeof bloco) < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // One opening is all it takes: later readers find the replay where it is.
    fs_aberturas.Reset();
    if (fs_reproducao) fs_reproducao->Iniciar(TRelogio::now());
}

void TSimulador::Desconectar() {
    fs_cliente.Reset();
    fs_recebido.clear();
}

void TSimulador::Receber(int fd) {
    char bloco[4096];
    const ssize_t n = ::read(fd, bloco, sizeof bloco);
    if (n > 0) {
        std::string bytes(bloco, static_cast<std::size_t>(n));
        // Written at the reader's rate, taken at ours.
        if (const auto leitor = Leitor()) bytes = Atravessar(bytes, *leitor, Quadro());
        Registrar("RX <-", bytes);
        if (fs_reproducao) {
            std::string aviso;
            fs_reproducao->Receber(bytes, TRelogio::now(), aviso);
            if (!aviso.empty()) std::fprintf(stderr, "%s", aviso.c_str());
            return;
        }
        fs_recebido += bytes;
        Responder();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // End of a TCP client. The pty should not get here, since we hold its
    // slave open; if it does, stop rather than spin on a dead line.
    if (fs_config.Pty) FalhaSistema("read from the pseudo-terminal");
    Desconectar();
}

std::string TSimulador::Lixo() {
    std::uniform_int_distribution<int> tamanho(1, 16), byte(0, 255);
    std::string bytes(static_cast<std::size_t>(tamanho(fs_aleatorio)), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(fs_aleatorio));
    return bytes;
}

void TSimulador::Responder() {
    if (fs_config.Par != TPar::Balanca) {
        Enviar(RespostaDoPar(fs_config.Par, fs_pendentePar, fs_recebido));
        fs_recebido.clear();
        return;
    }
    const TSimModelo& modelo = *fs_config.Modelo;
    const TContexto contexto{fs_config.Template, fs_config.Formato};
    for (;;) {
        const std::size_t pedido = modelo.Pedido.empty() ? std::string::npos : fs_recebido.find(modelo.Pedido);
        const std::size_t preco = modelo.AceitaPreco ? AcharComandoPreco(fs_recebido) : std::string::npos;
        if (pedido == std::string::npos && preco == std::string::npos) break;
        std::string resposta;
        if (pedido != std::string::npos && (preco == std::string::npos || pedido < preco)) {
            fs_recebido.erase(0, pedido + modelo.Pedido.size());
            resposta = modelo.Resposta(fs_config.Leitura, contexto);
        } else {
            fs_recebido.erase(0, preco + TamanhoComandoPreco);
            resposta = std::string(1, Byte::ACK);
        }
        if (fs_modo == TModo::Silencioso) continue;
        Enviar(fs_modo == TModo::Lixo ? Lixo() : resposta);
    }
    // Only the tail can still become a request or a price command.
    const std::size_t guardar = std::max(modelo.Pedido.size(), TamanhoComandoPreco) - 1;
    if (fs_recebido.size() > guardar) fs_recebido.erase(0, fs_recebido.size() - guardar);
}

// Queues a frame for the line, in two pieces with --split.
void TSimulador::Enviar(std::string bytes) {
    if (bytes.empty()) return;
    // A report is one packet, whole, at once: no line paces it.
    if (fs_config.Hid) {
        Registrar("TX ->", bytes);
        Entregar(bytes);
        return;
    }
    // Fewer data bits carry only the low bits of each byte.
    if (fs_config.BitsDados < 8) {
        const auto mascara = static_cast<unsigned char>((1u << fs_config.BitsDados) - 1u);
        for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) & mascara);
    }
    // Sent at our rate, taken at the reader's.
    if (const auto leitor = Leitor()) bytes = Atravessar(bytes, Quadro(), *leitor);
    if (bytes.empty()) return;
    // An empty queue takes any frame, so that one longer than the queue
    // (a long template) still goes out.
    if (!fs_fila.empty() && fs_filaBytes + bytes.size() > kFilaMaxima) {
        Registrar("TX lost (the line is behind) ->", bytes);
        return;
    }
    std::vector<TTrecho> trechos;
    if (fs_config.Dividir && bytes.size() > 1) {
        std::uniform_int_distribution<std::size_t> ponto(1, bytes.size() - 1);
        std::uniform_int_distribution<int> pausaMs(5, 50);
        const std::size_t corte = ponto(fs_aleatorio);
        trechos.push_back({bytes.substr(0, corte), {}});
        trechos.push_back({bytes.substr(corte), std::chrono::milliseconds(pausaMs(fs_aleatorio))});
    } else {
        trechos.push_back({std::move(bytes), {}});
    }
    for (auto& trecho : trechos) {
        Registrar("TX ->", trecho.Bytes);
        if (fs_fila.empty()) {
            // An idle line starts now; a busy one when it has sent the rest.
            fs_inicio = std::max(TRelogio::now(), fs_livre) + trecho.Pausa;
            fs_entregues = 0;
        }
        fs_filaBytes += trecho.Bytes.size();
        fs_fila.push_back(std::move(trecho));
    }
}

TSimulador::TRelogio::duration TSimulador::Duracao(std::size_t bytes) const {
    // Rounded up: the line is never faster than its rate.
    const auto bits = static_cast<long long>(bytes) * fs_bitsPorByte;
    return std::chrono::nanoseconds((bits * 1000000000LL + fs_config.Baud - 1) / fs_config.Baud);
}

std::optional<TSimulador::TRelogio::time_point> TSimulador::ProximoByte() const {
    if (fs_fila.empty()) return std::nullopt;
    return fs_inicio + Duracao(fs_entregues + 1);
}

// Hands the reader every byte whose stop bit has gone by now.
void TSimulador::Transmitir() {
    const auto agora = TRelogio::now();
    while (!fs_fila.empty()) {
        const TTrecho& trecho = fs_fila.front();
        const std::size_t tamanho = trecho.Bytes.size();
        std::size_t devidos = 0;
        if (agora > fs_inicio) {
            // Capped first, so that the product cannot overflow after a stall.
            const long long passado =
                std::min(std::chrono::nanoseconds(agora - fs_inicio), std::chrono::nanoseconds(Duracao(tamanho)))
                    .count();
            devidos = std::min(tamanho, static_cast<std::size_t>(passado * fs_config.Baud /
                                                                 (fs_bitsPorByte * 1000000000LL)));
        }
        if (devidos > fs_entregues) {
            Entregar(trecho.Bytes.substr(fs_entregues, devidos - fs_entregues));
            fs_entregues = devidos;
        }
        if (fs_entregues < tamanho) return;
        fs_livre = fs_inicio + Duracao(tamanho);
        fs_filaBytes -= tamanho;
        fs_fila.pop_front();
        fs_entregues = 0;
        if (!fs_fila.empty()) fs_inicio = fs_livre + fs_fila.front().Pausa;
    }
}

// The line never waits for its reader: what the reader's buffer cannot
// take is lost, and with nobody connected all of it is.
void TSimulador::Entregar(const std::string& bytes) {
    const int fd = Linha();
    if (fd < 0) return;
    const ssize_t n =
        fs_config.Pty ? ::write(fd, bytes.data(), bytes.size()) : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const std::size_t escritos = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (escritos < bytes.size()) Registrar("TX lost (the reader's buffer is full) ->", bytes.substr(escritos));
}

void TSimulador::EnviarContinuo() {
    if (fs_modo == TModo::Silencioso) return;
    if (fs_config.Par != TPar::Balanca) {
        Enviar(fs_config.Par == TPar::Ruido ? Lixo() : SaidaDoPar(fs_config.Par, fs_saidasPar++));
        return;
    }
    const TContexto contexto{fs_config.Template, fs_config.Formato};
    Enviar(fs_modo == TModo::Lixo ? Lixo() : fs_config.Modelo->Resposta(fs_config.Leitura, contexto));
}

void TSimulador::LerComandos() {
    char bloco[1024];
    const ssize_t n = ::read(STDIN_FILENO, bloco, sizeof bloco);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // End of input is not a reason to stop: scripts start us with
        // stdin from /dev/null.
        fs_stdinAberto = false;
        if (!fs_stdin.empty()) Comando(std::exchange(fs_stdin, {}));
        return;
    }
    fs_stdin.append(bloco, static_cast<std::size_t>(n));
    for (auto fim = fs_stdin.find('\n'); fim != std::string::npos; fim = fs_stdin.find('\n')) {
        std::string linha = fs_stdin.substr(0, fim);
        fs_stdin.erase(0, fim + 1);
        Comando(std::move(linha));
        if (fs_sair) return;
    }
    // No command is this long: whatever it is, it is not one.
    if (fs_stdin.size() > 4096) fs_stdin.clear();
}

void TSimulador::Comando(std::string linha) {
    using TAcao = TComandoSim::TAcao;
    const TComandoSim comando = LerComandoSim(linha);
    auto estado = [this](TEstado e) {
        fs_config.Leitura.Estado = e;
        fs_modo = TModo::Normal;
    };
    switch (comando.Acao) {
    case TAcao::Nenhuma: break;
    case TAcao::Peso:
        if (const std::string fora =
                PesoForaDoCampo(*fs_config.Modelo, {fs_config.Template, fs_config.Formato}, comando.PesoKg);
            !fora.empty())
            std::fprintf(stderr, "vornbal-sim: weight %s does not fit: %s; the weight stays %s\n",
                         DoubleParaTexto(comando.PesoKg).c_str(), fora.c_str(),
                         DoubleParaTexto(fs_config.Leitura.PesoKg).c_str());
        else
            fs_config.Leitura.PesoKg = comando.PesoKg;
        break;
    case TAcao::PesoFaltando:
        std::fprintf(stderr, "vornbal-sim: 'weight' needs the weight in kilograms, e.g. 'weight 1.5'\n");
        break;
    case TAcao::PesoInvalido: std::fprintf(stderr, "vornbal-sim: bad weight '%s'\n", comando.Texto.c_str()); break;
    case TAcao::Estavel: estado(TEstado::Estavel); break;
    case TAcao::Instavel: estado(TEstado::Instavel); break;
    case TAcao::Negativo: estado(TEstado::Negativo); break;
    case TAcao::Sobrepeso: estado(TEstado::Sobrepeso); break;
    case TAcao::Normal: fs_modo = TModo::Normal; break;
    case TAcao::Silencioso: fs_modo = TModo::Silencioso; break;
    case TAcao::Lixo: fs_modo = TModo::Lixo; break;
    case TAcao::Sair: fs_sair = true; break;
    case TAcao::Desconhecido:
        std::fprintf(stderr, "vornbal-sim: unknown command '%s'\n", comando.Texto.c_str());
        break;
    }
}

}  // namespace vornbal::sim
