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
    // Every place was taken at some point.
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

// Connections that hold a place and never finish a request (idle, or
// sending a header line now and then) cost the server a socket each, not
// its attention: another client is answered meanwhile, and the slow ones
// still get their answers once their requests are complete.
TEST_F(ServeHttpBalanca, IdleAndTricklingConnectionsLeaveOthersAnswered) {
    Iniciar({});
    const int porta = serve->porta;
    // 300 of each, unless the descriptors the server inherits from us
    // allow one address fewer connections (a quarter of its up to 8192
    // descriptors is kept for others).
    rlimit limite{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limite), 0);
    const rlim_t porEndereco = std::min<rlim_t>(limite.rlim_max, 8192) / 2 / 4 * 3;
    const int cada = static_cast<int>(std::min<rlim_t>(300, (porEndereco - 16) / 2));
    std::vector<TVornFd> ociosas;
    std::vector<TVornFd> lentas;
    for (int i = 0; i < cada; ++i) {
        ociosas.push_back(http::Conectar(porta));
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
