// vornbal serve's HTTP side: requests that are malformed, sent by another
// site, or asked with HEAD, streams whose client has gone, and the
// settings that say who can reach the server.

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "HttpFixtures.h"
#include "serve/ServeHttp.h"
#include "ProcessFixtures.h"
#include "ServeFixtures.h"
#include "TestSupport.h"

namespace vornbal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// What a loaded machine may add to a wait.
constexpr int kFolgaMs = 4000;

// The lines of texto that hold parte.
int LinhasCom(const std::string& texto, const std::string& parte) {
    int linhas = 0;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        std::size_t fim = texto.find('\n', inicio);
        if (fim == std::string::npos) fim = texto.size();
        if (texto.substr(inicio, fim - inicio).find(parte) != std::string::npos) ++linhas;
        inicio = fim + 1;
    }
    return linhas;
}

// How many times the simulator's log says it received something.
int Recebidos(const std::string& log) { return test::CountLinesWith(log, " RX "); }

// A Toledo simulator that logs what it hears, and a server that asks it
// only when told to (no polling).
class ServeHttpBalanca : public ::testing::Test {
protected:
    void Iniciar(std::vector<std::string> opcoes) {
        sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--log", log});
        ASSERT_TRUE(sim);
        opcoes.insert(opcoes.begin(), {"--scale", "a=balToledo@" + sim->porta + ",timeout=1000"});
        serve = IniciarServe(opcoes);
        ASSERT_TRUE(serve);
        ASSERT_TRUE(serve->EsperarEstado("a", "connected", 5000));
        ASSERT_EQ(Recebidos(log), 0);
    }

    const TempDir pasta;
    const std::string log = (pasta.Path() / "sim.log").string();
    std::unique_ptr<TSim> sim;
    std::unique_ptr<TServe> serve;
};

TEST_F(ServeHttpBalanca, HeadLooksUpButNeverReadsAScaleNorOpensAStream) {
    Iniciar({});
    const int porta = serve->porta;
    struct Caso {
        const char* caminho;
        int status;
    } const casos[] = {
        {"/", 200}, {"/scales", 200}, {"/scales/a", 200},
        {"/scales/a/weight", 405}, {"/scales/a/events", 405}, {"/events", 405},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caminho);
        auto r = http::Bruto(porta, http::Pedido(porta, "HEAD", c.caminho));
        EXPECT_EQ(r.Status, c.status);
        EXPECT_TRUE(r.Corpo.empty()) << r.Corpo;
        if (c.status == 405) {
            EXPECT_EQ(r.Cabecalhos["allow"], "GET");
        } else {
            EXPECT_EQ(r.Cabecalhos["allow"], "");
            EXPECT_FALSE(r.Cabecalhos["content-type"].empty());
        }
    }
    EXPECT_EQ(http::Bruto(porta, http::Pedido(porta, "DELETE", "/scales")).Cabecalhos["allow"], "GET, HEAD");
    EXPECT_EQ(Recebidos(log), 0) << "a HEAD reached the scale";

    // The log does see a reading asked with GET.
    const auto leitura = serve->Get("/scales/a/weight");
    ASSERT_EQ(leitura.Status, 200) << leitura.Corpo;
    EXPECT_EQ(json::parse(leitura.Corpo)["weight"], 1.25);
    EXPECT_GE(Recebidos(log), 1);
}

// Each malformed request is refused with 400 before it gets anywhere; the
// same request made right is served.
TEST_F(ServeHttpBalanca, MalformedRequestsAreRefusedAndNoneReachesTheScale) {
    Iniciar({});
    const int porta = serve->porta;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(porta);
    const auto preco = [&](const std::string& corpo) { return http::Pedido(porta, "POST", "/scales/a/price", {}, corpo); };
    struct Caso {
        const char* nome;
        std::string pedido;
        const char* mensagem;
    };
    const Caso casos[] = {
        {"NUL in the id", http::Pedido(porta, "GET", "/scales/a%00/weight"), "control character"},
        {"NUL ending the path", http::Pedido(porta, "GET", "/scales/a/weight%00"), "control character"},
        {"line feed in the id", http::Pedido(porta, "GET", "/scales/a%0a"), "control character"},
        {"DEL in the path", http::Pedido(porta, "GET", "/scales%7F"), "control character"},
        {"NUL in the time-out", http::Pedido(porta, "GET", "/scales/a/weight?timeout=500%00x"), "control character"},
        {"HTTP/1.1 without Host", "GET /scales/a/weight HTTP/1.1\r\nConnection: close\r\n\r\n", "Host header"},
        {"two Host headers",
         "GET /scales/a/weight HTTP/1.1\r\n" + host + "\r\nHost: scales.evil.example\r\nConnection: close\r\n\r\n",
         "Host header is given more than once"},
        {"two Host headers, other case",
         "GET /scales/a/weight HTTP/1.1\r\n" + host + "\r\nhost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         "given more than once"},
        {"two Origin headers",
         http::Pedido(porta, "GET", "/scales/a/weight", {"Origin: http://127.0.0.1", "Origin: https://evil.example"}),
         "Origin header is given more than once"},
        {"two Authorization headers",
         http::Pedido(porta, "GET", "/scales/a/weight", {"Authorization: Bearer x", "Authorization: Bearer y"}),
         "Authorization header is given more than once"},
        {"price given twice", preco(R"({"price": "1.00", "price": "2.00"})"), "'price' is given more than once"},
        {"key twice deeper down", preco(R"({"price": "1.00", "x": [{"a": 1, "b": {"c": 1, "c": 2}}]})"),
         "'c' is given more than once"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = http::Bruto(porta, c.pedido);
        EXPECT_EQ(r.Status, 400) << r.Corpo;
        const json corpo = json::parse(r.Corpo, nullptr, false);
        ASSERT_TRUE(corpo.is_object() && corpo.contains("error")) << r.Corpo;
        EXPECT_NE(corpo["error"].get<std::string>().find(c.mensagem), std::string::npos) << r.Corpo;
    }
    EXPECT_EQ(Recebidos(log), 0) << "a refused request reached the scale";

    // Right: HTTP/1.0 needs no Host, an escape that is no control character
    // is a name like any other, one key in two objects is no repetition.
    EXPECT_EQ(http::Bruto(porta, "GET /scales/a HTTP/1.0\r\n\r\n").Status, 200);
    EXPECT_EQ(http::Bruto(porta, http::Pedido(porta, "GET", "/scales/%61")).Status, 200);
    EXPECT_EQ(http::Bruto(porta, http::Pedido(porta, "GET", "/scales/a%20")).Status, 404);
    const auto certo = http::Bruto(porta, preco(R"({"price": "1.00", "x": {"a": 1}, "y": {"a": 2}})"));
    EXPECT_EQ(certo.Status, 200) << certo.Corpo;
    EXPECT_GE(Recebidos(log), 1);
}

// Another site's page in the counter's browser: without an allowed Origin
// it can neither weigh, set a price, nor take a stream's place.
TEST_F(ServeHttpBalanca, AnotherSitesPageIsRefusedUnlessItsOriginIsAllowed) {
    Iniciar({"--allow-origin", "https://pos.example.com"});
    const int porta = serve->porta;
    struct Caso {
        const char* nome;
        std::string metodo, caminho;
        std::vector<std::string> cabecalhos;
        int status;
        bool leitura;  // the scale is asked
    };
    const std::string peso = "/scales/a/weight";
    const Caso casos[] = {
        {"image on a foreign page", "GET", peso, {"Sec-Fetch-Site: cross-site"}, 403, false},
        {"page of a sibling site", "GET", peso, {"Sec-Fetch-Site: same-site"}, 403, false},
        {"in capitals", "GET", peso, {"Sec-Fetch-Site: Cross-Site"}, 403, false},
        {"form on a foreign page", "POST", "/scales/a/price", {"Sec-Fetch-Site: cross-site"}, 403, false},
        {"foreign stream", "GET", "/events", {"Sec-Fetch-Site: cross-site"}, 403, false},
        {"foreign origin", "GET", peso, {"Sec-Fetch-Site: cross-site", "Origin: https://evil.example"}, 403, false},
        {"allowed origin", "GET", peso, {"Sec-Fetch-Site: cross-site", "Origin: https://pos.example.com"}, 200, true},
        {"our own page", "GET", peso, {"Sec-Fetch-Site: same-origin"}, 200, true},
        {"typed address", "GET", peso, {"Sec-Fetch-Site: none"}, 200, true},
        {"a link to the page", "GET", "/", {"Sec-Fetch-Site: cross-site"}, 200, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const int antes = Recebidos(log);
        const auto r = http::Bruto(porta, http::Pedido(porta, c.metodo, c.caminho, c.cabecalhos,
                                                       c.metodo == "POST" ? R"({"price": "1.00"})" : ""));
        EXPECT_EQ(r.Status, c.status) << r.Corpo;
        if (c.leitura) {
            EXPECT_GT(Recebidos(log), antes);
        } else {
            EXPECT_EQ(Recebidos(log), antes) << "the scale was asked";
        }
    }
}

// A stream whose client closed gives its place back while it waits for
// news, not at its next write (the heartbeat, 15 s on).
TEST(ServeHttp, StreamsClosedInQuickSuccessionFreeTheirPlacesWithinASecond) {
    const auto serve = IniciarServe({"--scale", "a=balToledo@NULL"});
    ASSERT_TRUE(serve);
    const int porta = serve->porta;
    int abertos = 0;
    for (int i = 0; i < 150; ++i) {
        if (i % 2 == 0) {
            // Closed with all it was sent read, as a tab that is shut.
            http::TFluxo fluxo(porta, "/events");
            if (fluxo.Cabeca().Status == 200 && fluxo.Proximo(2000)) ++abertos;
        } else {
            // Closed with the answer unread, so the close is a reset.
            const TVornFd fd = http::Conectar(porta);
            ASSERT_TRUE(http::EnviarTudo(fd.Get(), http::Pedido(porta, "GET", "/events")));
            std::string bruto;
            http::LerAte(fd.Get(), bruto, http::AgoraMs() + 5000, [&] { return !bruto.empty(); });
            if (bruto.rfind("HTTP/1.1 200", 0) == 0) ++abertos;
        }
    }
    // Places came free as fast as the streams closed.
    EXPECT_GE(abertos, 32);

    const long long fim = Agora();
    std::optional<http::TEvento> primeiro;
    while (!primeiro && Agora() - fim < 1000 + kFolgaMs) {
        http::TFluxo novo(porta, "/events");
        if (novo.Cabeca().Status == 200) primeiro = novo.Proximo(2000);
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(primeiro) << "no stream place came free within " << 1000 + kFolgaMs << " ms";
    EXPECT_EQ(primeiro->Nome, "state");
    EXPECT_EQ(json::parse(primeiro->Dados)["id"], "a");
}

// One address cannot take every stream place: a program that opens
// streams and never reads them keeps only its own share, a page elsewhere
// still gets its events, and the board's cap over all addresses stands.
// A stream whose client hangs up gives its place back on the hang-up
// itself, before its connection closes, so a client that has seen the
// close may open another at once.
TEST(ServeHttp, OneAddressHoldsOnlyItsShareOfTheStreamsAndAHangUpFreesAPlaceAtOnce) {
    const auto serve = IniciarServe({"--scale", "a=balToledo@NULL"});
    ASSERT_TRUE(serve);
    const int porta = serve->porta;
    std::vector<std::unique_ptr<http::TFluxo>> proprios;
    int recusados = 0;
    for (int i = 0; i < cli::TQuadro::MaxFluxos + 1; ++i) {
        auto fluxo = std::make_unique<http::TFluxo>(porta, "/events");
        if (fluxo->Cabeca().Status == 200) {
            proprios.push_back(std::move(fluxo));
        } else {
            EXPECT_EQ(fluxo->Cabeca().Status, 503);
            ++recusados;
        }
    }
    EXPECT_EQ(proprios.size(), static_cast<std::size_t>(cli::MaxFluxosPorEndereco));
    EXPECT_EQ(recusados, cli::TQuadro::MaxFluxos + 1 - cli::MaxFluxosPorEndereco);

    // Other addresses fill the rest, and the next one meets the board's cap.
    std::vector<std::unique_ptr<http::TFluxo>> outros;
    const int enderecos = cli::TQuadro::MaxFluxos / cli::MaxFluxosPorEndereco;
    for (int e = 2; e <= enderecos; ++e) {
        const std::string origem = "127.0.0." + std::to_string(e);
        for (int i = 0; i < cli::MaxFluxosPorEndereco; ++i) {
            SCOPED_TRACE(origem);
            outros.push_back(std::make_unique<http::TFluxo>(porta, "/events", std::vector<std::string>{},
                                                            origem.c_str()));
            ASSERT_EQ(outros.back()->Cabeca().Status, 200);
            const auto primeiro = outros.back()->Proximo(kFolgaMs);
            ASSERT_TRUE(primeiro);
            EXPECT_EQ(primeiro->Nome, "state");
        }
    }
    const std::string alem = "127.0.0." + std::to_string(enderecos + 1);
    http::TFluxo cheio(porta, "/events", {}, alem.c_str());
    EXPECT_EQ(cheio.Cabeca().Status, 503);

    // Hang up, see the close, open again: each turn waits on the server
    // noticing the hang-up, which a look at the clients once a second
    // would make a second long.
    constexpr int kVoltas = 24;
    const long long inicio = Agora();
    for (int volta = 0; volta < kVoltas; ++volta) {
        SCOPED_TRACE(volta);
        auto& fluxo = proprios[static_cast<std::size_t>(volta) % proprios.size()];
        fluxo->FecharEscrita();
        while (fluxo->Proximo(kFolgaMs)) {
        }
        ASSERT_TRUE(fluxo->Terminou) << "the server did not close a stream whose client hung up";
        fluxo = std::make_unique<http::TFluxo>(porta, "/events");
        ASSERT_EQ(fluxo->Cabeca().Status, 200) << fluxo->Cabeca().Corpo;
    }
    EXPECT_LT(Agora() - inicio, kVoltas * 1000 / 2) << "hang-ups are noticed no sooner than a periodic look";
}

// A header line every few seconds would keep a connection forever: each
// has ten seconds for its whole request, then gets 408 and is closed. The
// tricklers at each address hold only that address's share, so a client
// elsewhere is answered meanwhile, even with the server's places few. The
// line the server would repeat for each refused or cut connection is
// written once, then counted.
TEST(ServeHttp, TricklingConnectionsAreCutOffAndLeaveOthersAnswered) {
    // 256 descriptors: 128 connections, 16 per address.
    const auto serve = IniciarServe({"--scale", "a=balToledo@NULL"}, 256);
    ASSERT_TRUE(serve);
    const int porta = serve->porta;
    struct TLenta {
        TVornFd Fd;
        long long Inicio;
        std::string Recebido;
        bool Fechada = false;
        long long Fim = 0;
    };
    std::vector<TLenta> lentas;
    const auto abrir = [&](int primeiro, int ultimo, int porEndereco) {
        for (int e = primeiro; e <= ultimo; ++e) {
            const std::string origem = "127.0.0." + std::to_string(e);
            for (int i = 0; i < porEndereco; ++i) {
                TLenta l{http::Conectar(porta, origem.c_str()), Agora(), {}};
                http::EnviarTudo(l.Fd.Get(), "GET /scales HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                lentas.push_back(std::move(l));
            }
        }
    };
    // Four addresses, each past its share (the refusals are logged);
    // together past the server's places, were the shares larger.
    abrir(2, 5, 40);
    const long long antes = Agora();
    const auto r = http::Get(porta, "/scales", {}, 1000 + kFolgaMs);
    ASSERT_EQ(r.Status, 200) << "another client was not answered beside " << lentas.size() << " trickling ones";
    EXPECT_LT(Agora() - antes, 1000 + kFolgaMs);

    // Trickle a header line every 2 s until the server has closed them all.
    const long long prazo = Agora() + cli::PrazoPedidoMs + 2 * kFolgaMs;
    std::size_t fechadas = 0;
    int linha = 0;
    while (fechadas < lentas.size() && Agora() < prazo) {
        std::vector<pollfd> abertas;
        std::vector<TLenta*> quais;
        for (auto& l : lentas)
            if (!l.Fechada) {
                abertas.push_back(pollfd{l.Fd.Get(), POLLIN, 0});
                quais.push_back(&l);
            }
        if (::poll(abertas.data(), abertas.size(), 2000) == 0) {
            const std::string cabecalho = "X-Trickle: " + std::to_string(++linha) + "\r\n";
            for (TLenta* l : quais) http::EnviarTudo(l->Fd.Get(), cabecalho);
            continue;
        }
        for (std::size_t i = 0; i < abertas.size(); ++i) {
            if (abertas[i].revents == 0) continue;
            char bloco[4096];
            const ssize_t n = ::recv(abertas[i].fd, bloco, sizeof bloco, 0);
            if (n > 0) {
                quais[i]->Recebido.append(bloco, static_cast<std::size_t>(n));
                continue;
            }
            quais[i]->Fechada = true;
            quais[i]->Fim = Agora();
            ++fechadas;
        }
    }
    ASSERT_EQ(fechadas, lentas.size()) << "trickling connections outlived their deadline";
    int cortadas = 0;
    for (const auto& l : lentas) {
        if (l.Recebido.empty()) continue;  // refused at once: the address's share or the server was full
        ++cortadas;
        EXPECT_EQ(l.Recebido.rfind("HTTP/1.1 408", 0), 0u) << l.Recebido.substr(0, 100);
        EXPECT_NE(l.Recebido.find("did not come whole within 10 s"), std::string::npos) << l.Recebido;
        EXPECT_GE(l.Fim - l.Inicio, cli::PrazoPedidoMs - 50) << "cut off before its deadline";
    }
    // Each address held its share, no more.
    EXPECT_EQ(cortadas, 4 * 16);

    const std::string recusa = "Server reached connection limit";
    ASSERT_TRUE(serve->processo->EsperarErro(recusa, kFolgaMs));
    ASSERT_TRUE(serve->processo->EsperarErro(recusa + ". Closing inbound connection. (and ",
                                             cli::IntervaloRegistroMs + kFolgaMs))
        << serve->processo->Erros();
    serve->processo->Sinal(SIGTERM);
    ASSERT_TRUE(serve->processo->Esperar(10000));
    const std::string& erros = serve->processo->Erros();
    EXPECT_EQ(LinhasCom(erros, recusa), 2) << erros;
    // The cut-offs: one line, then their count when the server stops.
    const std::string corte = "closed a connection whose request did not come whole within 10 s";
    EXPECT_EQ(LinhasCom(erros, corte), 2) << erros;
    EXPECT_NE(erros.find(corte + " (and " + std::to_string(cortadas - 1) + " more like it in 10 s)"), std::string::npos)
        << erros;
}

// How a body is framed must leave no doubt, or a proxy in front could read
// it otherwise and take its rest for a request of its own: each such
// request is refused, and its connection closed. A request framed right is
// served and its connection kept.
TEST(ServeHttp, BodiesFramedInDoubtAreRefusedAndTheConnectionClosed) {
    const auto serve = IniciarServe({"--scale", "a=balToledo@NULL"});
    ASSERT_TRUE(serve);
    const int porta = serve->porta;
    const std::string inicio = "POST /scales/a/price HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string preco = R"({"price": "1.00"})";
    const auto pedaco = [](const std::string& dados) {
        char tamanho[16];
        std::snprintf(tamanho, sizeof tamanho, "%zx", dados.size());
        return std::string(tamanho) + "\r\n" + dados + "\r\n";
    };
    const std::string emPedacos = pedaco(preco) + "0\r\n\r\n";
    std::string longo;
    for (int i = 0; i < 70; ++i) longo += pedaco(std::string(1024, ' '));
    longo += "0\r\n\r\n";
    struct Caso {
        const char* nome;
        std::string pedido;
        int status;
        const char* mensagem;
    };
    const Caso casos[] = {
        {"gzip then chunked", inicio + "Transfer-Encoding: gzip, chunked\r\n\r\n" + emPedacos, 501, "gzip, chunked"},
        {"identity", inicio + "Transfer-Encoding: identity\r\n\r\n" + preco, 501, "'identity' is not taken"},
        {"chunked and a length",
         inicio + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(emPedacos.size()) + "\r\n\r\n" +
             emPedacos,
         400, "Transfer-Encoding and Content-Length"},
        {"two lengths", inicio + "Content-Length: 17\r\nContent-Length: 0\r\n\r\n" + preco, 400,
         "Content-Length header is given more than once"},
        {"chunked twice", inicio + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + emPedacos, 400,
         "Transfer-Encoding header is given more than once"},
        {"space before the colon", "GET /scales HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin : https://evil.example\r\n\r\n",
         400, "'Origin '"},
        {"tab before the colon", "GET /scales HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin\t: https://evil.example\r\n\r\n",
         400, "is not one"},
        {"a line with no colon", "GET /scales HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin https://evil.example\r\n\r\n", 400,
         "is not one"},
        {"chunked body over 64 KiB", inicio + "Transfer-Encoding: chunked\r\n\r\n" + longo, 413, "4096"},
        {"chunked body just over the limit",
         inicio + "Transfer-Encoding: chunked\r\n\r\n" + pedaco(std::string(cli::MaxCorpo + 1, ' ')) + "0\r\n\r\n",
         413, "4096"},
        {"a length over the limit",
         inicio + "Content-Length: " + std::to_string(cli::MaxCorpo + 1) + "\r\n\r\n" + std::string(cli::MaxCorpo + 1, ' '),
         413, "4096"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const TVornFd fd = http::Conectar(porta);
        http::EnviarTudo(fd.Get(), c.pedido);  // the server may cut it short
        std::string bruto;
        // Read to the close: true only when the server closes.
        ASSERT_TRUE(http::LerAte(fd.Get(), bruto, http::AgoraMs() + 10000, [] { return false; }))
            << "no answer, or the connection was kept: " << bruto.substr(0, 200);
        http::TResposta r;
        std::size_t corpo = 0;
        ASSERT_TRUE(http::LerCabeca(bruto, r, corpo)) << bruto.substr(0, 200);
        EXPECT_EQ(r.Status, c.status) << bruto.substr(0, 300);
        EXPECT_NE(bruto.find(c.mensagem, corpo), std::string::npos) << bruto.substr(0, 300);
    }

    // Framed right, chunked or with its length: served (the scale has no
    // port, so the price fails there, not here), and the connection kept
    // for the next request.
    const TVornFd fd = http::Conectar(porta);
    ASSERT_TRUE(http::EnviarTudo(fd.Get(), inicio + "Transfer-Encoding: Chunked\r\n\r\n" + emPedacos + inicio +
                                               "Content-Length: 17\r\n\r\n" + preco +
                                               "GET /scales HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    std::string bruto;
    http::LerAte(fd.Get(), bruto, http::AgoraMs() + 10000, [&] { return false; });
    std::vector<int> estados;
    for (std::size_t pos = 0; (pos = bruto.find("HTTP/1.1 ", pos)) != std::string::npos; pos += 9)
        estados.push_back(std::stoi(bruto.substr(pos + 9, 3)));
    ASSERT_EQ(estados.size(), 3u) << bruto;
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(estados[static_cast<std::size_t>(i)], 400) << bruto;
        EXPECT_NE(estados[static_cast<std::size_t>(i)], 413) << bruto;
        EXPECT_NE(estados[static_cast<std::size_t>(i)], 501) << bruto;
    }
    EXPECT_EQ(estados[2], 200) << bruto;
}

// Connections that hold a place and never finish a request (idle, or
// sending a header line now and then) cost the server a socket each, not
// its attention: another client is answered meanwhile, and the slow ones
// still get their answers once their requests are complete.
TEST_F(ServeHttpBalanca, IdleAndTricklingConnectionsLeaveOthersAnswered) {
    Iniciar({});
    const int porta = serve->porta;
    // 300 of each, the idle ones from another address, unless the
    // descriptors the server inherits from us allow one address fewer
    // connections (an eighth of the half of its up to 8192 descriptors).
    rlimit limite{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limite), 0);
    const rlim_t porEndereco = std::min<rlim_t>(limite.rlim_max, 8192) / 2 / 8;
    const int cada = static_cast<int>(std::min<rlim_t>(300, porEndereco - 16));
    std::vector<TVornFd> ociosas;
    std::vector<TVornFd> lentas;
    for (int i = 0; i < cada; ++i) {
        ociosas.push_back(http::Conectar(porta, "127.0.0.2"));
        lentas.push_back(http::Conectar(porta));
        ASSERT_TRUE(http::EnviarTudo(lentas.back().Get(), "GET /scales/a HTTP/1.1\r\n"));
    }
    for (int volta = 0; volta < 10; ++volta) {
        for (const auto& fd : lentas)
            ASSERT_TRUE(http::EnviarTudo(fd.Get(), "X-Slow: " + std::to_string(volta) + "\r\n"));
        const long long antes = Agora();
        const auto r = http::Get(porta, "/scales", {}, 1000 + kFolgaMs);
        ASSERT_EQ(r.Status, 200) << "not answered within " << 1000 + kFolgaMs << " ms beside " << 2 * cada
                                 << " slow connections";
        EXPECT_LT(Agora() - antes, 1000 + kFolgaMs);
        EXPECT_EQ(json::parse(r.Corpo).at(0)["id"], "a");
    }
    // A reading and a stream go through too.
    EXPECT_EQ(serve->Get("/scales/a/weight").Status, 200);
    http::TFluxo fluxo(porta, "/events");
    ASSERT_EQ(fluxo.Cabeca().Status, 200);
    EXPECT_TRUE(fluxo.Proximo(kFolgaMs));
    // The slow requests were kept, not dropped: each ends and is answered.
    for (std::size_t i = 0; i < lentas.size(); i += 30) {
        const int fd = lentas[i].Get();
        ASSERT_TRUE(http::EnviarTudo(fd, "Host: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        std::string bruto;
        http::LerAte(fd, bruto, http::AgoraMs() + kFolgaMs,
                     [&] { return bruto.find("\r\n\r\n") != std::string::npos; });
        EXPECT_EQ(bruto.rfind("HTTP/1.1 200", 0), 0u) << bruto.substr(0, 100);
    }
}

// The look at the client ends only streams whose client has gone: one that
// waits quietly for seconds still gets its news.
TEST_F(ServeHttpBalanca, AQuietStreamStaysOpen) {
    Iniciar({});
    http::TFluxo fluxo(serve->porta, "/scales/a/events");
    ASSERT_EQ(fluxo.Cabeca().Status, 200);
    ASSERT_TRUE(fluxo.Proximo(2000));
    EXPECT_FALSE(fluxo.Proximo(3500));
    EXPECT_FALSE(fluxo.Terminou);
    ASSERT_TRUE(sim->Comando("weight 2.5"));
    ASSERT_EQ(serve->Get("/scales/a/weight").Status, 200);
    const auto e = fluxo.Proximo(kFolgaMs);
    ASSERT_TRUE(e) << "the quiet stream was ended";
    EXPECT_EQ(e->Nome, "reading");
    EXPECT_EQ(json::parse(e->Dados)["weight"], 2.5);
}

// Every spelling of this computer's own addresses listens without the
// warning; an address others can reach gets it.
TEST(ServeHttp, OnlyAnAddressBeyondThisComputerIsWarnedAbout) {
    const struct {
        const char* endereco;
        bool aviso;
    } casos[] = {
        {"127.0.0.1", false},         {"127.1.2.3", false},
        {"localhost", false},         {"[::1]", false},
        {"[0:0:0:0:0:0:0:1]", false}, {"[0000::0001]", false},
        {"[::ffff:127.0.0.1]", false}, {"[::ffff:127.9.8.7]", false},
        {"0.0.0.0", true},            {"[::]", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.endereco);
        TProcesso processo({kCli, "serve", "--scale", "a=balToledo@NULL", "--listen", std::string(c.endereco) + ":0"},
                           false);
        const auto linha = processo.LerLinha(10000);
        ASSERT_TRUE(linha && linha->rfind("vornbal serve: listening on", 0) == 0) << processo.Erros();
        processo.Sinal(SIGTERM);
        const auto status = processo.Esperar(10000);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << processo.Erros();
        EXPECT_EQ(processo.Erros().find("beyond this computer") != std::string::npos, c.aviso) << processo.Erros();
    }
}

// A token file others may read or change is refused, saying which.
TEST(ServeHttp, ATokenFileOpenToOthersIsRefusedSayingHow) {
    using P = fs::perms;
    const struct {
        P modo;
        const char* mensagem;
        const char* nunca;
    } casos[] = {
        {P::owner_read | P::owner_write | P::group_read, "other users can read it", "change"},
        {P::owner_read | P::owner_write | P::others_read, "other users can read it", "change"},
        {P::owner_read | P::owner_write | P::others_write, "other users can change it", "read"},
        {P::owner_read | P::group_write, "other users can change it", "read"},
        {P::owner_read | P::owner_write | P::group_read | P::others_write, "other users can read and change it",
         nullptr},
        {P::owner_read | P::owner_write | P::group_exec, "other users have access to it", "read"},
    };
    for (const auto& c : casos) {
        const TempDir pasta;
        const std::string arquivo = (pasta.Path() / "token").string();
        std::ofstream(arquivo) << "s3cret\n";
        fs::permissions(arquivo, c.modo);
        SCOPED_TRACE(c.mensagem);
        const auto r = Vornbal({"serve", "--scale", "a=balToledo@NULL", "--token-file", arquivo});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("token file " + arquivo + " holds a token and " + c.mensagem), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
        if (c.nunca != nullptr) {
            EXPECT_EQ(r.err.find(c.nunca), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace vornbal
