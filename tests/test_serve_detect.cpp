// POST /detect of vornbal serve: the detection on a port no scale of the
// server uses, against the simulator and silent pseudo-terminals; what is
// refused, and that the server's other work goes on while detections run.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "HttpFixtures.h"
#include "ProcessFixtures.h"
#include "ServeFixtures.h"
#include "TestSupport.h"
#include "util/VornFd.h"

namespace vornbal {
namespace {

using nlohmann::json;

const std::string kToken = "t0k3n-detect";
const std::string kAutorizacao = "Authorization: Bearer " + kToken;
// A detection ends within its budget (about 20 s at the default rates);
// this leaves room for a loaded machine.
constexpr int kPrazoDeteccaoMs = 90000;

// A serial line nobody answers on: a pseudo-terminal whose other end the
// test holds and never writes to.
class TPortaMuda {
public:
    TPortaMuda() {
        int mestre = -1, escravo = -1;
        char nome[128] = {};
        if (::openpty(&mestre, &escravo, nome, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        fs_mestre.Reset(mestre);
        termios cru{};
        ::tcgetattr(mestre, &cru);
        ::cfmakeraw(&cru);
        ::tcsetattr(mestre, TCSANOW, &cru);
        // Only the server may have the terminal side open: one held here
        // would be another program's, and the detection would leave it.
        ::close(escravo);
        fs_caminho = nome;
    }
    const std::string& Caminho() const { return fs_caminho; }

private:
    TVornFd fs_mestre;
    std::string fs_caminho;
};

// A request sent now whose answer is read later.
class TPedidoAberto {
public:
    TPedidoAberto(int porta, const std::string& corpo)
        : fs_fd(http::Conectar(porta)) {
        EXPECT_TRUE(http::EnviarTudo(fs_fd.Get(), http::Pedido(porta, "POST", "/detect", {kAutorizacao}, corpo)));
    }
    // Whether any byte of the answer has come by now.
    bool Respondeu() const {
        pollfd p{fs_fd.Get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    http::TResposta Resposta(int prazoMs) {
        std::string bruto;
        http::LerAte(fs_fd.Get(), bruto, http::AgoraMs() + prazoMs, [] { return false; });
        http::TResposta r;
        std::size_t inicio = 0;
        if (http::LerCabeca(bruto, r, inicio)) r.Corpo = bruto.substr(inicio);
        return r;
    }
    void Fechar() { fs_fd.Reset(); }

private:
    TVornFd fs_fd;
};

// {"port": PORTA, and the rest of the body}.
std::string Corpo(const std::string& porta, const std::string& resto = {}) {
    std::string texto = json{{"port", porta}}.dump();
    texto.pop_back();
    return texto + resto + "}";
}

class ServeDetect : public ::testing::Test {
protected:
    // Scale "a", a Toledo that is asked only when told to, behind a token.
    void SetUp() override {
        sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--log", log});
        ASSERT_TRUE(sim);
        serve = IniciarServe({"--scale", "a=balToledo@" + sim->porta + ",timeout=1000", "--token", kToken});
        ASSERT_TRUE(serve);
    }

    http::TResposta Detectar(const std::string& corpo, std::vector<std::string> cabecalhos = {kAutorizacao}) const {
        return http::Bruto(serve->porta, http::Pedido(serve->porta, "POST", "/detect", cabecalhos, corpo),
                           kPrazoDeteccaoMs);
    }
    http::TResposta Get(const std::string& caminho) const { return http::Get(serve->porta, caminho, {kAutorizacao}); }

    const test::TempDir pasta;
    const std::string log = (pasta.Path() / "sim.log").string();
    std::unique_ptr<TSim> sim;
    std::unique_ptr<TServe> serve;
};

TEST_F(ServeDetect, FindsTheModelTheLineAndTheWeightOnAPortNoScaleUses) {
    const auto outra = IniciarSim({"--model", "balToledo", "--pty", "--weight", "2.5"});
    ASSERT_TRUE(outra);
    auto r = Detectar(Corpo(outra->porta));
    ASSERT_EQ(r.Status, 200) << r.Corpo << "\n" << serve->processo->Erros();
    EXPECT_EQ(r.Cabecalhos["content-type"], "application/json");
    const json j = json::parse(r.Corpo);
    EXPECT_EQ(j["port"], outra->porta);
    ASSERT_EQ(j["found"], true) << r.Corpo;
    EXPECT_EQ(j["ambiguous"], false) << r.Corpo;
    // Toledo's look-alikes may be named with it: the model is among them.
    std::vector<std::string> nomeados{j["model"].get<std::string>()};
    for (const auto& m : j["also"]) nomeados.push_back(m.get<std::string>());
    EXPECT_NE(std::find(nomeados.begin(), nomeados.end(), "balToledo"), nomeados.end()) << r.Corpo;
    EXPECT_EQ(j["weight"], 2.5);
    EXPECT_EQ(j["unit"], "kg");
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["baud"], 9600);
    EXPECT_EQ(j["data_bits"], 8);
    EXPECT_EQ(j["parity"], "none");
    EXPECT_EQ(j["stop_bits"], 1);
    EXPECT_EQ(j["asked"], true);
    EXPECT_EQ(j["request"], "[ENQ]");
    ASSERT_FALSE(j["candidates"].empty());
    for (const auto& c : j["candidates"]) EXPECT_EQ(c["weight"], 2.5) << c;
    // The server's own scale was never asked.
    EXPECT_EQ(test::CountLinesWith(log, " RX "), 0);

    // Listening only writes nothing: a scale that only answers requests is not found.
    const auto escutar = Detectar(Corpo(outra->porta, R"(,"ask": false, "bauds": [9600], "models": ["balToledo"])"));
    ASSERT_EQ(escutar.Status, 200) << escutar.Corpo;
    EXPECT_EQ(json::parse(escutar.Corpo)["found"], false) << escutar.Corpo;
    // A known weight no model reads is no scale.
    const auto conhecido = Detectar(Corpo(outra->porta, R"(,"bauds": [9600], "models": ["balToledo"], "known": 7.5)"));
    ASSERT_EQ(conhecido.Status, 200) << conhecido.Corpo;
    const json k = json::parse(conhecido.Corpo);
    EXPECT_EQ(k["found"], false) << conhecido.Corpo;
    EXPECT_NE(k["message"].get<std::string>().find("7.5"), std::string::npos) << conhecido.Corpo;
}

// Refused before any port is touched: the server's own scale's port (by any
// name that reaches it), bodies that say no port to detect, another method,
// no token.
TEST_F(ServeDetect, RefusesAScalesPortABadBodyAndAnyoneWithoutTheToken) {
    // The same terminal by another spelling.
    const std::string outroNome = "/dev/pts/../" + sim->porta.substr(std::string("/dev/").size());
    ASSERT_EQ(sim->porta.rfind("/dev/pts/", 0), 0u) << sim->porta;
    struct Caso {
        const char* nome;
        std::string corpo;
        int status;
        const char* mensagem;
    };
    const Caso casos[] = {
        {"the scale's port", Corpo(sim->porta), 409, "used by scale 'a'"},
        {"the scale's port by another name", Corpo(outroNome), 409, "used by scale 'a'"},
        {"not JSON", "port=/dev/ttyUSB0", 400, "expected a JSON object"},
        {"no port", R"({"models": ["balToledo"]})", 400, "expected a JSON object"},
        {"a port that is no text", R"({"port": 3})", 400, "the port must be text"},
        {"a port that is no serial port", Corpo("NULL"), 400, "is no serial or TCP port"},
        {"an unknown model", Corpo("/dev/ttyVORNBAL-NONE", R"(,"models": ["balNada"])"), 400,
         "unknown model \"balNada\""},
        {"no models", Corpo("/dev/ttyVORNBAL-NONE", R"(,"models": [])"), 400, "models must be a list"},
        {"a rate that is none", Corpo("/dev/ttyVORNBAL-NONE", R"(,"bauds": [9600, 0])"), 400, "invalid baud rate 0"},
        {"a rate as text", Corpo("/dev/ttyVORNBAL-NONE", R"(,"bauds": ["9600"])"), 400, "invalid baud rate \"9600\""},
        {"a known weight below zero", Corpo("/dev/ttyVORNBAL-NONE", R"(,"known": -1)"), 400, "known must be"},
        {"ask as text", Corpo("/dev/ttyVORNBAL-NONE", R"(,"ask": "yes")"), 400, "ask must be true or false"},
        {"the port twice", Corpo("/dev/ttyVORNBAL-NONE", R"(,"port": "/dev/ttyS0")"), 400,
         "'port' is given more than once"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = Detectar(c.corpo);
        EXPECT_EQ(r.Status, c.status) << r.Corpo;
        const json corpo = json::parse(r.Corpo, nullptr, false);
        ASSERT_TRUE(corpo.is_object() && corpo.contains("error")) << r.Corpo;
        EXPECT_NE(corpo["error"].get<std::string>().find(c.mensagem), std::string::npos) << r.Corpo;
    }
    EXPECT_EQ(serve->processo->Erros().find("detecting on"), std::string::npos) << serve->processo->Erros();

    const auto semToken = Detectar(Corpo("/dev/ttyVORNBAL-NONE"), {});
    EXPECT_EQ(semToken.Status, 401) << semToken.Corpo;
    auto get = http::Get(serve->porta, "/detect", {kAutorizacao});
    EXPECT_EQ(get.Status, 405);
    EXPECT_EQ(get.Cabecalhos["allow"], "POST");
    // Another site's page cannot have a port written to.
    const auto outroSitio = Detectar(Corpo("/dev/ttyVORNBAL-NONE"), {kAutorizacao, "Sec-Fetch-Site: cross-site"});
    EXPECT_EQ(outroSitio.Status, 403) << outroSitio.Corpo;

    // A port that does not open is the library's word, not a result.
    const auto ausente = Detectar(Corpo("/dev/ttyVORNBAL-NONE"));
    EXPECT_EQ(ausente.Status, 503) << ausente.Corpo;
    EXPECT_NE(ausente.Corpo.find("/dev/ttyVORNBAL-NONE"), std::string::npos) << ausente.Corpo;
    // None of it reached the server's scale.
    EXPECT_EQ(test::CountLinesWith(log, " RX "), 0);
    ASSERT_EQ(Get("/scales/a/weight").Status, 200);
    EXPECT_GE(test::CountLinesWith(log, " RX "), 1);
}

// Two silent ports take the whole budget: while they are detected the
// scale is read and listed, a third detection waits for a place (429) and
// a port being detected is not detected twice (409). A client that leaves
// stops its detection, and SIGTERM stops the other rather than waiting.
TEST_F(ServeDetect, TheServerGoesOnWhileDetectionsRunAndStopsThemWhenAsked) {
    const TPortaMuda muda1, muda2, muda3;
    TPedidoAberto primeira(serve->porta, Corpo(muda1.Caminho()));
    const auto comecou = [&](const TPortaMuda& porta) {
        return serve->processo->EsperarErro("detecting on " + porta.Caminho() + ",", 30000);
    };
    ASSERT_TRUE(comecou(muda1)) << serve->processo->Erros();
    TPedidoAberto segunda(serve->porta, Corpo(muda2.Caminho()));
    ASSERT_TRUE(comecou(muda2)) << serve->processo->Erros();

    const auto terceira = Detectar(Corpo(muda3.Caminho()));
    EXPECT_EQ(terceira.Status, 429) << terceira.Corpo;
    EXPECT_NE(terceira.Corpo.find("too many detections"), std::string::npos) << terceira.Corpo;
    const auto dupla = Detectar(Corpo(muda1.Caminho()));
    EXPECT_EQ(dupla.Status, 409) << dupla.Corpo;
    EXPECT_NE(dupla.Corpo.find("already running on " + muda1.Caminho()), std::string::npos) << dupla.Corpo;

    const auto lista = Get("/scales");
    ASSERT_EQ(lista.Status, 200) << lista.Corpo;
    EXPECT_EQ(json::parse(lista.Corpo).at(0)["id"], "a");
    const auto leitura = Get("/scales/a/weight");
    ASSERT_EQ(leitura.Status, 200) << leitura.Corpo;
    EXPECT_EQ(json::parse(leitura.Corpo)["weight"], 1.25);
    // All of that came while both sweeps were still under way.
    EXPECT_FALSE(primeira.Respondeu());
    EXPECT_FALSE(segunda.Respondeu());

    segunda.Fechar();
    EXPECT_TRUE(serve->processo->EsperarErro("detection on " + muda2.Caminho() + " stopped: its client has gone",
                                             kPrazoDeteccaoMs))
        << serve->processo->Erros();

    serve->processo->Sinal(SIGTERM);
    const auto resposta = primeira.Resposta(kPrazoDeteccaoMs);
    EXPECT_EQ(resposta.Status, 503) << resposta.Corpo;
    EXPECT_NE(resposta.Corpo.find("the server is stopping"), std::string::npos) << resposta.Corpo;
    EXPECT_EQ(serve->processo->Esperar(kPrazoDeteccaoMs), 0) << serve->processo->Erros();
    // Abandoned at its next step, not run to its end.
    const std::string erros = serve->processo->Erros();
    EXPECT_NE(erros.find("detection on " + muda1.Caminho() + " stopped: the server is stopping"), std::string::npos)
        << erros;
    EXPECT_EQ(erros.find("detection on " + muda1.Caminho() + ": "), std::string::npos) << erros;
}

}  // namespace
}  // namespace vornbal
