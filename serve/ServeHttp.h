#pragma once
// The HTTP side of `vornbal serve`: who may ask (host, origin, token), the
// routes, and the server that carries them. Handlers never touch a scale
// nor wait for one: they hand the work to its thread through the bridge,
// and the answer comes back when it is done.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serve/ServeBalanca.h"
#include "serve/ServeConfig.h"
#include "serve/ServeDeteccao.h"
#include "serve/ServeQuadro.h"

namespace vornbal::cli {

// Bodies are a price or a detection's settings at most: a few hundred bytes.
constexpr std::size_t MaxCorpo = 4096;
// The request line and headers of one request, together.
constexpr std::size_t MaxCabecalhos = 16384;
// A reading asked with ?timeout= waits at most this long.
constexpr int MaxTimeOutPedido = 60000;
// A stream sends a comment after this long without events, so proxies and
// clients see it alive.
constexpr int IntervaloBatimentoMs = 15000;
// One address may hold this many of the TQuadro::MaxFluxos streams, so one
// client (a page reloaded in a loop, a program that never reads) cannot
// keep every other page without events.
constexpr int MaxFluxosPorEndereco = 8;
// A connection sends each request whole (line, headers and body) within
// this long of its start or of its previous answer, however slowly it
// trickles; else it gets 408 and is closed.
constexpr int PrazoPedidoMs = 10000;
// A log line that repeats is written once, then its count once per interval.
constexpr int IntervaloRegistroMs = 10000;

struct TPedidoHttp {
    std::string Metodo;
    std::string Versao;  // "HTTP/1.1"
    std::string Caminho;
    std::string Alvo;  // the target as sent, escapes and all
    std::optional<std::string> Host;
    std::optional<std::string> Origem;
    std::optional<std::string> Autorizacao;
    std::optional<std::string> SitioDoPedido;  // Sec-Fetch-Site
    // A header that says who asks, given more than once.
    std::optional<std::string> Repetido;
    std::optional<std::string> TimeOut;  // ?timeout=
    // ?sale=1 asks a sale-grade weight, with ?min=KG and ?settle=MS.
    std::optional<std::string> Venda;
    std::optional<std::string> Minimo;
    std::optional<std::string> Assentar;
    bool PedeRedePrivada = false;        // Access-Control-Request-Private-Network
    std::string Corpo;
    // Whether the client has closed its end by now; empty: unknown. Work
    // for a client that has gone is not started.
    std::function<bool()> ClienteFoi;
};

struct TRespostaHttp {
    int Status = 200;
    std::string Tipo = "application/json";
    std::string Corpo;
    std::vector<std::pair<std::string, std::string>> Cabecalhos;
    // An event stream, of one scale or (none) of all.
    bool Fluxo = false;
    std::optional<std::size_t> FiltroFluxo;
};

// An error answer: the status and {"error": mensagem}, as the tool writes it.
TRespostaHttp RespostaDeErro(int status, const std::string& mensagem);
// 413: a body over MaxCorpo.
TRespostaHttp CorpoGrandeDemais();

class TRotas {
public:
    using TResponder = std::function<void(TRespostaHttp)>;

    // balancas are used only inside work handed to their threads.
    TRotas(const TServeConfig& config, TQuadro& quadro, TPonte& ponte, std::vector<TBalancaServida*> balancas,
           TDeteccoes& deteccoes);
    // Gives the answer to responder exactly once: before returning when
    // nothing waits for a scale, else later from the scale's thread.
    void Atender(const TPedidoHttp& pedido, TResponder responder) const;
    // A request the broker carried: the broker authenticated its sender,
    // so host, origin and token do not apply; the paths are the same.
    void AtenderDoBroker(const TPedidoHttp& pedido, TResponder responder) const { Rotear(pedido, responder); }

private:
    std::optional<TRespostaHttp> Barrar(const TPedidoHttp& pedido, bool& entreOrigens) const;
    void Rotear(const TPedidoHttp& pedido, const TResponder& responder) const;
    void Ler(std::size_t indice, const TPedidoHttp& pedido, const TResponder& responder) const;
    void Preco(std::size_t indice, const TPedidoHttp& pedido, const TResponder& responder) const;
    void Detectar(const TPedidoHttp& pedido, const TResponder& responder) const;

    const TServeConfig& fs_config;
    TQuadro& fs_quadro;
    TPonte& fs_ponte;
    std::vector<TBalancaServida*> fs_balancas;
    TDeteccoes& fs_deteccoes;
};

// The built-in page.
const char* PaginaInicial() noexcept;

class TServidorHttp {
public:
    // Listens at once; raises Exception when the address cannot be taken.
    TServidorHttp(const TServeConfig& config, const TRotas& rotas, TQuadro& quadro);
    TServidorHttp(const TServidorHttp&) = delete;
    TServidorHttp& operator=(const TServidorHttp&) = delete;
    // Ends the streams, answers 503 to any request still set aside, and
    // closes every connection.
    ~TServidorHttp();
    int Porta() const noexcept { return fs_porta; }
    // Waits, at most prazoMs, until every answer under way (streams aside)
    // has been sent: at closing, the 503s reach their clients.
    void Esvaziar(int prazoMs) const;

    struct TEstado;

private:
    std::unique_ptr<TEstado> fs_estado;
    int fs_porta = 0;
};

}  // namespace vornbal::cli
