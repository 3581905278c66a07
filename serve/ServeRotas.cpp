// Who may ask and what each path answers.

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include "cli/CliAchado.h"
#include "serve/ServeHttp.h"
#include "util/VornConversao.h"
#include "util/VornTexto.h"

namespace vornbal::cli {

namespace {

TRespostaHttp Json(int status, std::string corpo) {
    TRespostaHttp r;
    r.Status = status;
    r.Corpo = std::move(corpo);
    return r;
}

// The host name in a Host header, without the port.
std::string NomeDoHost(const std::string& host) {
    // An IPv6 address comes in brackets because it has colons of its own: "[::1]:8080" gives
    // "::1". With no closing bracket the text is returned whole, and HostAceito then refuses it.
    if (!host.empty() && host.front() == '[') {
        const auto fim = host.find(']');
        return fim == std::string::npos ? host : host.substr(1, fim - 1);
    }
    const auto doisPontos = host.find(':');
    return MinusculasAscii(doisPontos == std::string::npos ? host : host.substr(0, doisPontos));
}

// A page on a name that some DNS resolves to this machine would be one
// origin with us, and could read the scales and set prices: only IP
// addresses and "localhost" are taken as our name.
bool HostAceito(const std::string& host) {
    const std::string nome = NomeDoHost(host);
    if (nome == "localhost") return true;
    // Sixteen bytes hold the larger of the two forms, IPv6. The converted address is not used;
    // only whether the conversion worked counts.
    unsigned char binario[16];
    return ::inet_pton(AF_INET, nome.c_str(), binario) == 1 || ::inet_pton(AF_INET6, nome.c_str(), binario) == 1;
}

// Compares in a time that does not tell how much of a guess was right.
bool IguaisEmTempoConstante(const std::string& a, const std::string& b) {
    // Differences are gathered with OR and the loop has no early exit, so a wrong first character
    // costs as much as a wrong last one. A different length is marked at the start, and positions
    // past the end of b compare against 0.
    unsigned char diferenca = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        diferenca |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diferenca == 0;
}

// Splits "/scales/ID/rest" into its words.
std::vector<std::string> Partes(const std::string& caminho) {
    std::vector<std::string> partes;
    // Starts after the leading slash. "/scales/a/weight" gives three words, while "/scales/" gives
    // "scales" and an empty word, so a trailing slash is not ignored. An empty path gives no words
    // at all, which Rotear checks before it looks at the first.
    std::size_t inicio = 1;
    while (inicio <= caminho.size()) {
        auto fim = caminho.find('/', inicio);
        if (fim == std::string::npos) fim = caminho.size();
        partes.push_back(caminho.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    return partes;
}

int ValorHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A control character in the target once its escapes are decoded: a %00
// ends the path where the server reads it, and "a%00/weight" would be "a".
bool TemControle(const std::string& alvo) {
    for (std::size_t i = 0; i < alvo.size(); ++i) {
        int c = static_cast<unsigned char>(alvo[i]);
        // An escape needs both hex digits; a '%' without them is taken as a plain character. "%0a"
        // becomes 10 and is refused. Decoding happens once: "%2500" is read as '%' followed by
        // "00" and passes.
        if (c == '%' && i + 2 < alvo.size() && ValorHex(alvo[i + 1]) >= 0 && ValorHex(alvo[i + 2]) >= 0) {
            c = ValorHex(alvo[i + 1]) * 16 + ValorHex(alvo[i + 2]);
            i += 2;
        }
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// A JSON body, refusing an object that gives a key twice at any depth:
// which of the two counts would be a guess (the parser takes the last).
nlohmann::json LerJson(const std::string& texto, std::optional<std::string>& repetida) {
    using Evento = nlohmann::json::parse_event_t;
    // Works as a stack: a set is pushed when an object opens and popped when it closes, so keys
    // are compared only within their own object. {"a":{"b":1},"b":2} passes, while {"b":1,"b":2}
    // fails on its second insert. The first repeated key found is the one reported.
    std::vector<std::set<std::string>> chaves;  // of each object still open
    repetida.reset();
    const auto vigiar = [&](int, Evento evento, nlohmann::json& valor) {
        if (evento == Evento::object_start) {
            chaves.emplace_back();
        } else if (evento == Evento::object_end) {
            if (!chaves.empty()) chaves.pop_back();
        } else if (evento == Evento::key && !chaves.empty() && valor.is_string()) {
            if (!chaves.back().insert(valor.get<std::string>()).second && !repetida) repetida = valor.get<std::string>();
        }
        // Returning true keeps the value; false would drop it from the parsed result.
        return true;
    };
    // The last argument turns parse exceptions off: malformed text gives a discarded value
    // instead. Callers must test is_discarded, and do so before repetida, which may already be set
    // when the text breaks later on.
    return nlohmann::json::parse(texto, vigiar, false);
}

TRespostaHttp MetodoNaoPermitido(const char* permitidos) {
    TRespostaHttp r = RespostaDeErro(405, "method not allowed");
    r.Cabecalhos.emplace_back("Allow", permitidos);
    return r;
}

// Marks the answer as a stream and names its scale instead of filling a body. An empty filter
// means all scales.
TRespostaHttp Fluxo(std::optional<std::size_t> filtro) {
    TRespostaHttp r;
    r.Fluxo = true;
    r.FiltroFluxo = filtro;
    r.Tipo = "text/event-stream";
    return r;
}

}  // namespace

TRespostaHttp RespostaDeErro(int status, const std::string& mensagem) {
    const TResultado r = ResultadoDeErro(status, mensagem);
    return Json(r.Status, r.Corpo);
}

TRespostaHttp CorpoGrandeDemais() {
    return RespostaDeErro(413, "the body is larger than " + std::to_string(MaxCorpo) + " bytes");
}

// The index that fs_quadro gives for an id is also used on fs_balancas and passed to the bridge,
// so the scales must come in the same order as the board's pictures.
TRotas::TRotas(const TServeConfig& config, TQuadro& quadro, TPonte& ponte, std::vector<TBalancaServida*> balancas,
               TDeteccoes& deteccoes)
    : fs_config(config), fs_quadro(quadro), fs_ponte(ponte), fs_balancas(std::move(balancas)), fs_deteccoes(deteccoes) {}

// Returns the refusal, or nothing when the request may go on. entreOrigens turns true only once a
// foreign origin is found in the allowed list, so a refusal after that point, such as the 401,
// still carries the header that lets that page read it.
std::optional<TRespostaHttp> TRotas::Barrar(const TPedidoHttp& p, bool& entreOrigens) const {
    entreOrigens = false;
    // Comes first because the checks below each rely on a header having a single value.
    if (p.Repetido) return RespostaDeErro(400, "the " + *p.Repetido + " header is given more than once");
    if (p.Versao == "HTTP/1.1" && !p.Host) return RespostaDeErro(400, "an HTTP/1.1 request needs a Host header");
    if (TemControle(p.Alvo)) return RespostaDeErro(400, "the address holds a control character");
    // An HTTP/1.0 request may come without a Host; it passes here, but then no Origin can count as
    // our own.
    if (p.Host && !HostAceito(*p.Host))
        return RespostaDeErro(403, "host '" + *p.Host + "' not allowed: use 127.0.0.1, localhost or an IP address");
    if (p.Origem) {
        const std::string origem = MinusculasAscii(*p.Origem);
        const bool propria = p.Host && origem == "http://" + MinusculasAscii(*p.Host);
        if (!propria) {
            bool permitida = false;
            // The request's origin was put in lower case but the configured ones are compared as
            // they stand, so an entry must already be in lower case to match.
            for (const auto& o : fs_config.Origens) permitida = permitida || o == origem;
            if (!permitida) return RespostaDeErro(403, "origin '" + *p.Origem + "' not allowed (see --allow-origin)");
            entreOrigens = true;
        }
    }
    // A preflight never carries credentials; the page itself holds no data
    // and is how a browser gets to the token prompt.
    const bool pagina = (p.Metodo == "GET" || p.Metodo == "HEAD") && p.Caminho == "/";
    const bool livre = p.Metodo == "OPTIONS" || pagina;
    // Another site's page asking without an Origin (an image, a link, a
    // form): with no token it would weigh and hold stream places from the
    // browser at the counter. Typed addresses and bookmarks say "none".
    if (p.SitioDoPedido && !entreOrigens && !pagina) {
        // Only these two values are refused. "same-origin", "none" or a missing header go on to
        // the token check.
        const std::string sitio = MinusculasAscii(*p.SitioDoPedido);
        if (sitio == "cross-site" || sitio == "same-site")
            return RespostaDeErro(403, "requests from another site's page are not allowed (see --allow-origin)");
    }
    // An empty token in the configuration turns this check off.
    if (!fs_config.Token.empty() && !livre) {
        // The whole header value is compared, scheme included, so "bearer" in lower case counts as
        // a wrong token.
        const std::string esperado = "Bearer " + fs_config.Token;
        if (!p.Autorizacao || !IguaisEmTempoConstante(*p.Autorizacao, esperado)) {
            TRespostaHttp r = RespostaDeErro(401, p.Autorizacao ? "wrong token" : "a bearer token is required");
            r.Cabecalhos.emplace_back("WWW-Authenticate", "Bearer realm=\"vornbal\"");
            return r;
        }
    }
    return std::nullopt;
}

void TRotas::Atender(const TPedidoHttp& p, TResponder responderAoCliente) const {
    bool entreOrigens = false;
    auto barrada = Barrar(p, entreOrigens);
    // The headers every answer carries, however and whenever it comes.
    const std::optional<std::string> origem = entreOrigens ? p.Origem : std::nullopt;
    // Wraps the client's responder so that later code need not know about these headers. It holds
    // its own copies of the origin and the responder, since an answer that comes through the
    // bridge may be given after p is out of reach.
    const TResponder responder = [origem, responderAoCliente = std::move(responderAoCliente)](TRespostaHttp r) {
        if (origem) {
            r.Cabecalhos.emplace_back("Access-Control-Allow-Origin", *origem);
            // The answer names one origin, so a cache must not reuse it for another.
            r.Cabecalhos.emplace_back("Vary", "Origin");
        }
        r.Cabecalhos.emplace_back("Cache-Control", "no-store");
        r.Cabecalhos.emplace_back("X-Content-Type-Options", "nosniff");
        responderAoCliente(std::move(r));
    };
    if (barrada) return responder(std::move(*barrada));
    // A preflight is answered for any path, without routing, so it does not tell whether the path
    // exists. Status 204 has no body, hence the cleared type.
    if (p.Metodo == "OPTIONS") {
        TRespostaHttp r;
        r.Status = 204;
        r.Tipo.clear();
        r.Cabecalhos.emplace_back("Access-Control-Allow-Methods", "GET, POST");
        r.Cabecalhos.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
        r.Cabecalhos.emplace_back("Access-Control-Max-Age", "600");
        // Browsers ask before a public page may reach a local service.
        if (p.PedeRedePrivada) r.Cabecalhos.emplace_back("Access-Control-Allow-Private-Network", "true");
        return responder(std::move(r));
    }
    Rotear(p, responder);
}

// Each branch either calls responder once or hands it to Ler, Preco or Detectar, which do the
// same. The early returns matter: falling through would answer a request twice.
void TRotas::Rotear(const TPedidoHttp& p, const TResponder& responder) const {
    // HEAD is answered where an answer is only looked up; a reading or a
    // stream would do the work a GET does, so there it is refused.
    const bool get = p.Metodo == "GET" || p.Metodo == "HEAD";
    const bool trabalho = p.Metodo == "GET";
    if (p.Caminho == "/") {
        if (!get) return responder(MetodoNaoPermitido("GET, HEAD"));
        TRespostaHttp r;
        r.Tipo = "text/html; charset=utf-8";
        r.Corpo = PaginaInicial();
        r.Cabecalhos.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                                  "connect-src 'self'; frame-ancestors 'none'");
        return responder(std::move(r));
    }
    if (p.Caminho == "/events") return responder(trabalho ? Fluxo(std::nullopt) : MetodoNaoPermitido("GET"));
    if (p.Caminho == "/detect")
        return p.Metodo == "POST" ? Detectar(p, responder) : responder(MetodoNaoPermitido("POST"));
    const auto partes = Partes(p.Caminho);
    if (partes.empty() || partes[0] != "scales") return responder(RespostaDeErro(404, "not found"));
    if (partes.size() == 1) {
        if (!get) return responder(MetodoNaoPermitido("GET, HEAD"));
        std::string corpo = "[";
        // The opening bracket makes the length 1, so the first scale gets no comma before it and
        // an empty board gives "[]".
        for (const auto& retrato : fs_quadro.Retratos())
            corpo += (corpo.size() > 1 ? "," : "") + JsonDoRetrato(retrato);
        return responder(Json(200, corpo + "]"));
    }
    const auto indice = fs_quadro.Indice(partes[1]);
    // An unknown scale is named even when the path is also too long; "not found" is kept for a
    // known scale with extra words.
    if (!indice || partes.size() > 3)
        return responder(RespostaDeErro(404, indice ? "not found" : "no scale '" + partes[1] + "'"));
    if (partes.size() == 2) {
        if (!get) return responder(MetodoNaoPermitido("GET, HEAD"));
        // The index stays valid on this new copy, because the board never adds, removes or
        // reorders its scales.
        return responder(Json(200, JsonDoRetrato(fs_quadro.Retratos().at(*indice))));
    }
    if (partes[2] == "weight") return trabalho ? Ler(*indice, p, responder) : responder(MetodoNaoPermitido("GET"));
    if (partes[2] == "price")
        return p.Metodo == "POST" ? Preco(*indice, p, responder) : responder(MetodoNaoPermitido("POST"));
    if (partes[2] == "events") return responder(trabalho ? Fluxo(indice) : MetodoNaoPermitido("GET"));
    responder(RespostaDeErro(404, "not found"));
}

namespace {

// Whole milliseconds from minimo to MaxTimeOutPedido.
bool Milissegundos(const std::string& texto, int minimo, int& valor) {
    // The number must take up the whole text: "500ms" stops at the 'm' and fails, as do "+5", " 5"
    // and a number too large for int. On failure valor is left as it was.
    int lido = 0;
    const auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), lido);
    if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size() || lido < minimo ||
        lido > MaxTimeOutPedido)
        return false;
    valor = lido;
    return true;
}

// The scale's answer, as the bridge gives it, to the client.
TPonte::TResponder ParaCliente(const TRotas::TResponder& responder) {
    // The responder is copied into the function, because the reference may be gone by the time the
    // result arrives.
    return [responder](TResultado r) { responder(Json(r.Status, std::move(r.Corpo))); };
}

}  // namespace

// All parameters are checked before anything goes to the bridge, so a bad request is answered at
// once and the scale is not asked. Without a timeout in the request, the scale's own is used.
void TRotas::Ler(std::size_t indice, const TPedidoHttp& p, const TResponder& responder) const {
    TBalancaServida* balanca = fs_balancas.at(indice);
    int timeout = balanca->TimeOut();
    if (p.TimeOut && !Milissegundos(*p.TimeOut, 1, timeout))
        return responder(RespostaDeErro(400, "invalid timeout '" + *p.TimeOut + "' (expected milliseconds, 1 to " +
                                                 std::to_string(MaxTimeOutPedido) + ")"));
    // A missing sale or "0" means a plain reading, "1" a sale reading, and other text is refused.
    // settle and min are looked at only for a sale; on a plain reading even a malformed one is
    // ignored.
    if (p.Venda && *p.Venda != "0") {
        if (*p.Venda != "1") return responder(RespostaDeErro(400, "invalid sale '" + *p.Venda + "' (expected 1)"));
        TOpcoesVenda opcoes;
        opcoes.TimeOutMs = timeout;
        if (p.Assentar && !Milissegundos(*p.Assentar, 0, opcoes.AssentarMs))
            return responder(RespostaDeErro(400, "invalid settle '" + *p.Assentar + "' (expected milliseconds, 0 to " +
                                                     std::to_string(MaxTimeOutPedido) + ")"));
        if (p.Minimo) {
            // NAN is the fallback for text that is not a number, so the isfinite test below
            // refuses it along with infinities. Both 0 and 1000000 are accepted.
            const double minimo = TextoParaDoubleDef(*p.Minimo, NAN);
            if (!std::isfinite(minimo) || minimo < 0 || minimo > 1e6)
                return responder(RespostaDeErro(400, "invalid min '" + *p.Minimo + "' (expected kilograms, such as 0.1)"));
            opcoes.MinimoKg = minimo;
        }
        // The job holds copies of the options but only a pointer to the scale, so the scale must
        // outlive any job that uses it.
        return fs_ponte.Executar(
            indice, timeout, [balanca, opcoes] { return balanca->LerVenda(opcoes); }, ParaCliente(responder),
            p.ClienteFoi);
    }
    fs_ponte.Executar(
        indice, timeout, [balanca, timeout] { return balanca->Ler(timeout); }, ParaCliente(responder), p.ClienteFoi);
}

void TRotas::Preco(std::size_t indice, const TPedidoHttp& p, const TResponder& responder) const {
    // Checked here, before the scale's thread: text that is not a price
    // never reaches the scale.
    std::optional<std::string> repetida;
    const auto corpo = LerJson(p.Corpo, repetida);
    // Comes before the check for repeated keys, so a body with no price gets this message even if
    // it also repeats a key.
    if (corpo.is_discarded() || !corpo.is_object() || !corpo.contains("price"))
        return responder(RespostaDeErro(400, "expected a JSON object such as {\"price\": \"9.99\"}"));
    if (repetida)
        return responder(RespostaDeErro(400, "the key '" + *repetida + "' is given more than once in the body"));
    // A JSON number such as 9.99 is refused; as text, the comma form is possible too.
    if (!corpo["price"].is_string())
        return responder(RespostaDeErro(400, "the price must be text, such as \"9.99\" or \"9,99\""));
    Currency valor;
    try {
        valor = PrecoDeTexto(corpo["price"].get<std::string>());
    } catch (const TErroUso& e) {
        // The message of PrecoDeTexto goes to the client as it is. Only TErroUso is caught here;
        // another exception would leave this method.
        return responder(RespostaDeErro(400, e.what()));
    }
    TBalancaServida* balanca = fs_balancas.at(indice);
    fs_ponte.Executar(
        indice, balanca->TimeOut(), [balanca, valor] { return balanca->EnviarPreco(valor); }, ParaCliente(responder));
}

namespace {

// The settings of POST /detect, named as `vornbal detect` names its
// options. Raises TErroUso with what is wrong.
TPedidoDeteccao PedidoDeDeteccao(const nlohmann::json& corpo) {
    const char* exemplo = "expected a JSON object such as {\"port\": \"/dev/ttyUSB0\"}";
    if (!corpo.is_object() || !corpo.contains("port")) throw TErroUso(exemplo);
    TPedidoDeteccao pedido;
    if (!corpo["port"].is_string() || corpo["port"].get<std::string>().empty())
        throw TErroUso("the port must be text, such as \"/dev/ttyUSB0\" or \"TCP:192.168.0.50:4001\"");
    pedido.Porta = corpo["port"].get<std::string>();
    // Nothing is returned to look at here, so a refusal has to come as an exception, which
    // Detectar turns into a 400.
    ConferirPortaDeDeteccao(pedido.Porta);
    if (corpo.contains("models")) {
        const auto& modelos = corpo["models"];
        if (!modelos.is_array() || modelos.empty())
            throw TErroUso("models must be a list of model names, such as [\"balToledo\", \"balFilizola\"]");
        // The given list replaces the default one instead of adding to it. An empty list was
        // refused above, so at least one model remains.
        pedido.Opcoes.Modelos.clear();
        for (const auto& nome : modelos) {
            TVornBALModelo modelo{};
            if (!nome.is_string() || !ModeloDeTexto(nome.get<std::string>(), modelo))
                throw TErroUso("unknown model " + nome.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               " in models (see 'vornbal models')");
            // A repeated model is dropped, not refused, and the order of first mention is kept: A,
            // B, A becomes A, B.
            if (std::find(pedido.Opcoes.Modelos.begin(), pedido.Opcoes.Modelos.end(), modelo) ==
                pedido.Opcoes.Modelos.end())
                pedido.Opcoes.Modelos.push_back(modelo);
        }
    }
    if (corpo.contains("bauds")) {
        const auto& bauds = corpo["bauds"];
        if (!bauds.is_array() || bauds.empty()) throw TErroUso("bauds must be a list of rates, such as [9600, 4800]");
        pedido.Opcoes.Bauds.clear();
        for (const auto& b : bauds) {
            // 9600.0 is refused, being a floating-point value in JSON. The range is tested as long
            // long before the value becomes an int; otherwise 4294976896 would turn into 9600 in
            // 32 bits.
            if (!b.is_number_integer() || b.get<long long>() < Faixas::BaudMin || b.get<long long>() > Faixas::BaudMax)
                throw TErroUso("invalid baud rate " + b.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               " in bauds (expected whole numbers from " + std::to_string(Faixas::BaudMin) + " to " +
                               std::to_string(Faixas::BaudMax) + ")");
            const int baud = b.get<int>();
            if (std::find(pedido.Opcoes.Bauds.begin(), pedido.Opcoes.Bauds.end(), baud) == pedido.Opcoes.Bauds.end())
                pedido.Opcoes.Bauds.push_back(baud);
        }
    }
    if (corpo.contains("known")) {
        const auto& conhecido = corpo["known"];
        // Zero is refused and 100000 is still accepted.
        if (!conhecido.is_number() || !(conhecido.get<double>() > 0) || conhecido.get<double>() > 1e5)
            throw TErroUso("known must be the weight on the plate in the model's unit, a number such as 1.0");
        pedido.Opcoes.PesoConhecido = conhecido.get<double>();
    }
    if (corpo.contains("ask")) {
        if (!corpo["ask"].is_boolean()) throw TErroUso("ask must be true or false");
        pedido.Opcoes.Perguntar = corpo["ask"].get<bool>();
    }
    return pedido;
}

}  // namespace

// Works on a port given by the client, not on a scale of the board, so it takes no index and goes
// to fs_deteccoes instead of the bridge.
void TRotas::Detectar(const TPedidoHttp& p, const TResponder& responder) const {
    std::optional<std::string> repetida;
    const auto corpo = LerJson(p.Corpo, repetida);
    if (corpo.is_discarded())
        return responder(RespostaDeErro(400, "expected a JSON object such as {\"port\": \"/dev/ttyUSB0\"}"));
    if (repetida)
        return responder(RespostaDeErro(400, "the key '" + *repetida + "' is given more than once in the body"));
    TPedidoDeteccao pedido;
    try {
        pedido = PedidoDeDeteccao(corpo);
    } catch (const std::exception& e) {
        return responder(RespostaDeErro(400, e.what()));
    }
    fs_deteccoes.Detectar(std::move(pedido), ParaCliente(responder), p.ClienteFoi);
}

}  // namespace vornbal::cli
