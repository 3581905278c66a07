#pragma once
// A plain HTTP/1.x client over loopback for the server's tests and
// benchmark: raw bytes out, so a test can send what no polite client would,
// and every read bounded by a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/VornFd.h"

namespace vornbal::http {

inline long long AgoraMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct TResposta {
    int Status = 0;  // 0: no answer
    std::map<std::string, std::string> Cabecalhos;  // names in lower case
    std::string Corpo;
};

// From origem, another loopback address (127.0.0.2...), the client is
// another address to the server.
inline TVornFd Conectar(int porta, const char* origem = nullptr) {
    TVornFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd && origem != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, origem, &local.sin_addr) != 1 ||
            ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error(std::string("cannot bind to ") + origem);
    }
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    endereco.sin_port = htons(static_cast<std::uint16_t>(porta));
    if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(porta));
    return fd;
}

inline bool EnviarTudo(int fd, const std::string& bytes) {
    std::size_t feito = 0;
    while (feito < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + feito, bytes.size() - feito, MSG_NOSIGNAL);
        if (n <= 0) return false;
        feito += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads what arrives until pronto says enough, the peer closes, or the
// deadline passes. False on the deadline.
template <class Pronto>
bool LerAte(int fd, std::string& recebido, long long prazo, Pronto pronto) {
    while (!pronto()) {
        const long long resta = prazo - AgoraMs();
        if (resta <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(resta));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char bloco[16384];
        const ssize_t lidos = ::recv(fd, bloco, sizeof bloco, 0);
        if (lidos <= 0) return true;  // closed
        recebido.append(bloco, static_cast<std::size_t>(lidos));
    }
    return true;
}

// Splits the head (status line and headers) from what follows it.
inline bool LerCabeca(const std::string& bruto, TResposta& r, std::size_t& inicioCorpo) {
    const auto fim = bruto.find("\r\n\r\n");
    if (fim == std::string::npos || bruto.compare(0, 5, "HTTP/") != 0) return false;
    r.Status = std::stoi(bruto.substr(bruto.find(' ') + 1, 3));
    std::size_t linha = bruto.find("\r\n") + 2;
    while (linha < fim) {
        const auto fimLinha = bruto.find("\r\n", linha);
        const std::string texto = bruto.substr(linha, fimLinha - linha);
        const auto doisPontos = texto.find(':');
        std::string nome = texto.substr(0, doisPontos);
        for (char& c : nome) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string valor = doisPontos == std::string::npos ? "" : texto.substr(doisPontos + 1);
        while (!valor.empty() && valor.front() == ' ') valor.erase(0, 1);
        r.Cabecalhos[nome] = valor;
        linha = fimLinha + 2;
    }
    inicioCorpo = fim + 4;
    return true;
}

// Sends the request bytes as they are and reads the answer to its end
// (Content-Length, or the close).
inline TResposta Bruto(int porta, const std::string& pedido, int prazoMs = 10000) {
    const TVornFd fd = Conectar(porta);
    TResposta r;
    if (!EnviarTudo(fd.Get(), pedido)) {
        // The server may answer and close before taking the whole request.
    }
    std::string bruto;
    const long long prazo = AgoraMs() + prazoMs;
    std::size_t inicio = 0;
    LerAte(fd.Get(), bruto, prazo, [&] {
        TResposta cabeca;
        if (!LerCabeca(bruto, cabeca, inicio)) return false;
        const auto comprimento = cabeca.Cabecalhos.find("content-length");
        return comprimento != cabeca.Cabecalhos.end() &&
               bruto.size() - inicio >= static_cast<std::size_t>(std::stoul(comprimento->second));
    });
    if (!LerCabeca(bruto, r, inicio)) return r;
    if (r.Cabecalhos.count("transfer-encoding") != 0) throw std::runtime_error("chunked answers are not expected here");
    r.Corpo = bruto.substr(inicio);
    return r;
}

inline std::string Pedido(int porta, const std::string& metodo, const std::string& caminho,
                          const std::vector<std::string>& cabecalhos = {}, const std::string& corpo = {}) {
    std::string p = metodo + " " + caminho + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                    "\r\nConnection: close\r\n";
    for (const auto& c : cabecalhos) p += c + "\r\n";
    if (!corpo.empty() || metodo == "POST") p += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
    return p + "\r\n" + corpo;
}

inline TResposta Get(int porta, const std::string& caminho, const std::vector<std::string>& cabecalhos = {},
                     int prazoMs = 10000) {
    return Bruto(porta, Pedido(porta, "GET", caminho, cabecalhos), prazoMs);
}

inline TResposta Post(int porta, const std::string& caminho, const std::string& corpo,
                      const std::vector<std::string>& cabecalhos = {}) {
    return Bruto(porta, Pedido(porta, "POST", caminho, cabecalhos, corpo));
}

struct TEvento {
    std::string Nome;
    std::string Dados;
};

// An open event stream, asked over HTTP/1.0 so it comes unchunked.
class TFluxo {
public:
    TFluxo(int porta, const std::string& caminho, const std::vector<std::string>& cabecalhos = {},
           const char* origem = nullptr)
        : fs_fd(Conectar(porta, origem)) {
        std::string p = "GET " + caminho + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n";
        for (const auto& c : cabecalhos) p += c + "\r\n";
        EnviarTudo(fs_fd.Get(), p + "\r\n");
        std::size_t inicio = 0;
        LerAte(fs_fd.Get(), fs_bruto, AgoraMs() + 5000, [&] { return LerCabeca(fs_bruto, fs_cabeca, inicio); });
        if (!LerCabeca(fs_bruto, fs_cabeca, inicio)) throw std::runtime_error("the stream sent no head");
        fs_bruto.erase(0, inicio);
    }
    const TResposta& Cabeca() const { return fs_cabeca; }
    // Says the client is done (a FIN), as a closing tab does, but still reads.
    void FecharEscrita() { ::shutdown(fs_fd.Get(), SHUT_WR); }

    // The next event; comments are counted, not returned. Nothing at the
    // deadline or at the end of the stream.
    std::optional<TEvento> Proximo(int prazoMs) {
        const long long prazo = AgoraMs() + prazoMs;
        for (;;) {
            std::size_t fim;
            while ((fim = fs_bruto.find("\n\n")) != std::string::npos) {
                const std::string bloco = fs_bruto.substr(0, fim);
                fs_bruto.erase(0, fim + 2);
                if (bloco.rfind(":", 0) == 0) {
                    ++Comentarios;
                    continue;
                }
                TEvento e;
                std::size_t linha = 0;
                while (linha <= bloco.size()) {
                    auto fimLinha = bloco.find('\n', linha);
                    if (fimLinha == std::string::npos) fimLinha = bloco.size();
                    const std::string texto = bloco.substr(linha, fimLinha - linha);
                    if (texto.rfind("event: ", 0) == 0) e.Nome = texto.substr(7);
                    if (texto.rfind("data: ", 0) == 0) e.Dados += texto.substr(6);
                    linha = fimLinha + 1;
                }
                return e;
            }
            const std::size_t antes = fs_bruto.size();
            if (!LerAte(fs_fd.Get(), fs_bruto, prazo, [&] { return fs_bruto.size() > antes; })) return std::nullopt;
            if (fs_bruto.size() == antes) {
                Terminou = true;
                return std::nullopt;
            }
        }
    }

    int Comentarios = 0;
    bool Terminou = false;

private:
    TVornFd fs_fd;
    std::string fs_bruto;
    TResposta fs_cabeca;
};

}  // namespace vornbal::http
