// vornbal serve end to end: simulators on pseudo-terminals and TCP, the
// server as a process, HTTP over loopback.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "HttpFixtures.h"
#include "SysfsFixture.h"
#include "ProcessFixtures.h"
#include "ScaleFixtures.h"
#include "ServeFixtures.h"
#include "TestSupport.h"

namespace vornbal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// What a loaded machine may add to a wait: only that the wait ends is
// checked here; how soon is bench/bench_serve.cpp's figure.
constexpr int kFolgaMs = 3000;

// How many of the process's descriptors are open on the device.
int DescritoresAbertos(pid_t pid, const std::string& dispositivo) {
    int n = 0;
    std::error_code erro;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", erro)) {
        std::error_code erroLink;
        if (fs::read_symlink(e.path(), erroLink) == dispositivo) ++n;
    }
    return n;
}

// Three scales at once: two on pseudo-terminals that answer requests, one
// over TCP sending on its own.
class ServeTresBalancas : public ::testing::Test {
protected:
    void SetUp() override {
        toledo = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
        filizola = IniciarSim({"--model", "balFilizola", "--pty", "--weight", "2.5"});
        lider = IniciarSim({"--model", "balLider", "--tcp", "0", "--weight", "3.5", "--continuous", "100"});
        ASSERT_TRUE(toledo && filizola && lider);
        serve = IniciarServe({"--scale", "a=balToledo@" + toledo->porta + ",poll=yes,interval=200,timeout=1000",
                              "--scale", "b=balFilizola@" + filizola->porta + ",poll",
                              "--scale", "c=balLider@" + lider->porta + ",interval=200,timeout=1000"});
        ASSERT_TRUE(serve);
    }

    std::unique_ptr<TSim> toledo, filizola, lider;
    std::unique_ptr<TServe> serve;
};

TEST_F(ServeTresBalancas, ListsAndReadsEveryScale) {
    const json lista = serve->Json("/scales");
    ASSERT_TRUE(lista.is_array());
    ASSERT_EQ(lista.size(), 3u);
    const struct {
        const char* id;
        const char* modelo;
        std::string porta;
        double peso;
        const char* resposta;
    } esperadas[] = {{"a", "balToledo", toledo->porta, 1.25, "[STX]01.250[ETX]"},
                     {"b", "balFilizola", filizola->porta, 2.5, "[STX]02.500[ETX]"},
                     {"c", "balLider", lider->porta, 3.5, nullptr}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& e = esperadas[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(lista[i]["id"], e.id);
        EXPECT_EQ(lista[i]["model"], e.modelo);
        EXPECT_EQ(lista[i]["port"], e.porta);
        EXPECT_TRUE(serve->EsperarEstado(e.id, "connected", 3000));

        const auto r = serve->Get(std::string("/scales/") + e.id + "/weight?timeout=1500");
        ASSERT_EQ(r.Status, 200) << r.Corpo;
        EXPECT_EQ(r.Cabecalhos.at("content-type"), "application/json");
        const json leitura = json::parse(r.Corpo);
        EXPECT_DOUBLE_EQ(leitura["weight"].get<double>(), e.peso);
        EXPECT_EQ(leitura["status"], "ok");
        if (e.resposta != nullptr) {
            EXPECT_EQ(leitura["reply"], e.resposta);
        }

        // The reading is what /scales then shows, with its time.
        const json depois = serve->Json(std::string("/scales/") + e.id);
        EXPECT_DOUBLE_EQ(depois["weight"].get<double>(), e.peso);
        EXPECT_EQ(depois["status"], "ok");
        EXPECT_TRUE(depois["time"].is_string());
        EXPECT_TRUE(depois["error"].is_null());
    }
}

TEST_F(ServeTresBalancas, WeightChangeReachesTheStreamAndAnUnchangedReadingSendsNothing) {
    ASSERT_TRUE(serve->EsperarEstado("a", "connected", 3000));
    http::TFluxo fluxo(serve->porta, "/scales/a/events");
    ASSERT_EQ(fluxo.Cabeca().Status, 200);
    EXPECT_EQ(fluxo.Cabeca().Cabecalhos.at("content-type"), "text/event-stream");
    const auto inicial = fluxo.Proximo(2000);
    ASSERT_TRUE(inicial);
    EXPECT_EQ(inicial->Nome, "state");
    EXPECT_EQ(json::parse(inicial->Dados)["id"], "a");

    // The median of three changes, so one late scheduling on a busy
    // machine does not decide it.
    std::vector<long long> atrasos;
    for (const char* peso : {"3.75", "4.5", "0.5"}) {
        const long long mudou = Agora();
        ASSERT_TRUE(toledo->Comando(std::string("weight ") + peso));
        std::optional<long long> chegou;
        while (!chegou) {
            const auto e = fluxo.Proximo(3000);
            ASSERT_TRUE(e) << "no event for weight " << peso;
            const json dados = json::parse(e->Dados);
            // Only scale a's events come on its stream.
            EXPECT_EQ(dados["id"], "a");
            if (e->Nome == "reading" && dados["weight"] == std::stod(peso)) chegou = Agora();
        }
        atrasos.push_back(*chegou - mudou);
    }
    std::sort(atrasos.begin(), atrasos.end());
    EXPECT_LE(atrasos[1], 200 + kFolgaMs)
        << "delays " << atrasos[0] << ", " << atrasos[1] << ", " << atrasos[2] << " ms";

    // Held still, the weight becomes ready for a sale: that is news too.
    bool pronta = false;
    while (!pronta) {
        const auto e = fluxo.Proximo(2000 + kFolgaMs);
        ASSERT_TRUE(e) << "the still weight never became ready for a sale";
        pronta = json::parse(e->Dados).value("ready", false);
    }
    // A reading that changes nothing sends nothing: only the heartbeat
    // keeps the stream alive, and it comes every 15 s.
    EXPECT_FALSE(fluxo.Proximo(700));
}

TEST_F(ServeTresBalancas, FiftyConcurrentReadsAllAnswerInTurnOnOnePort) {
    ASSERT_TRUE(serve->EsperarEstado("a", "connected", 3000));
    std::atomic<bool> fim{false};
    std::atomic<int> maximo{0};
    std::thread amostras([&] {
        while (!fim) {
            maximo = std::max(maximo.load(), DescritoresAbertos(serve->processo->Pid(), toledo->porta));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(serve->EsperarEstado("c", "connected", 3000));
    http::TFluxo eventosC(serve->porta, "/scales/c/events");
    ASSERT_TRUE(eventosC.Proximo(2000));
    std::vector<http::TResposta> respostas(50);
    std::vector<std::thread> clientes;
    for (auto& r : respostas)
        clientes.emplace_back([&r, this] { r = http::Get(serve->porta, "/scales/a/weight", {}, 60000); });

    // Each reading takes its 200 ms: while they queue up, the other scales'
    // monitoring still gets its turns between them. Held up behind the
    // queue, scale c would wait about 9 s more, far past this bound.
    constexpr int kPrazoMs = 5000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long long mudou = Agora();
    EXPECT_TRUE(lider->Comando("weight 6.5"));
    // No ASSERT before the join: the client threads must be joined.
    bool chegou = false;
    while (!chegou) {
        const auto e = eventosC.Proximo(kPrazoMs);
        if (!e) break;
        chegou = e->Nome == "reading" && json::parse(e->Dados)["weight"] == 6.5;
    }
    EXPECT_TRUE(chegou) << "scale c was held up by scale a's queue";
    EXPECT_LT(Agora() - mudou, kPrazoMs);
    for (auto& c : clientes) c.join();
    fim = true;
    amostras.join();

    for (const auto& r : respostas) {
        ASSERT_EQ(r.Status, 200) << r.Corpo;
        const json leitura = json::parse(r.Corpo);
        EXPECT_DOUBLE_EQ(leitura["weight"].get<double>(), 1.25);
        EXPECT_EQ(leitura["status"], "ok");
    }
    EXPECT_EQ(maximo.load(), 1) << "the port was open " << maximo.load() << " times at once";
    // The other scales were never held up for good.
    EXPECT_EQ(json::parse(serve->Get("/scales/b/weight").Corpo)["status"], "ok");
}

// The next "reading" event on a stream, if one comes within 5 s.
std::optional<json> ProximaLeitura(http::TFluxo& fluxo) {
    while (const auto e = fluxo.Proximo(5000))
        if (e->Nome == "reading") return json::parse(e->Dados);
    return std::nullopt;
}

// Noise weighs 0 as an empty plate does, silence and a reply cut short
// both give -9: the status tells them apart, in a reading asked for, on the
// board, and on the stream, where a change of status alone is news.
TEST(Serve, EachReadingSaysWhatItIsAndAChangeOfStatusIsAnEvent) {
    auto ruido = IniciarSim({"--model", "balNenhum", "--pty", "--template", "[STX]#?*x=[CR]"});
    auto vazia = IniciarSim({"--model", "balToledo", "--pty", "--weight", "0"});
    // A frame still arriving when the time runs out, for a Toledo: a slow
    // line and a long frame.
    auto cortada = IniciarSim(
        {"--model", "balNenhum", "--pty", "--baud", "300", "--template", "[STX]00125" + std::string(40, '0')});
    ASSERT_TRUE(ruido && vazia && cortada);
    // Not polled: the only readings are the ones asked for here.
    const auto serve = IniciarServe({"--scale", "n=balNenhum@" + ruido->porta + ",pos-ini=2,pos-fim=6",
                                     "--scale", "z=balToledo@" + vazia->porta + ",timeout=300",
                                     "--scale", "t=balToledo@" + cortada->porta + ",timeout=300,baud=300"});
    ASSERT_TRUE(serve);
    ASSERT_TRUE(serve->EsperarEstado("n", "connected", 3000));
    ASSERT_TRUE(serve->EsperarEstado("t", "connected", 3000));
    http::TFluxo fluxoN(serve->porta, "/scales/n/events");
    http::TFluxo fluxoT(serve->porta, "/scales/t/events");
    ASSERT_EQ(fluxoN.Cabeca().Status, 200);
    ASSERT_EQ(fluxoT.Cabeca().Status, 200);

    const auto n = serve->Get("/scales/n/weight");
    ASSERT_EQ(n.Status, 200) << n.Corpo;
    EXPECT_EQ(json::parse(n.Corpo), json::parse(R"({"weight": 0, "unit": "kg", "reply": "[STX]#?*x=[CR]", "status": "invalid"})"));
    EXPECT_EQ(serve->Json("/scales/n")["status"], "invalid");
    const auto eventoN = ProximaLeitura(fluxoN);
    ASSERT_TRUE(eventoN) << "no reading event for the noisy scale";
    EXPECT_EQ((*eventoN)["status"], "invalid");
    EXPECT_EQ((*eventoN)["weight"], 0);

    const auto z = serve->Get("/scales/z/weight");
    ASSERT_EQ(z.Status, 200) << z.Corpo;
    EXPECT_EQ(json::parse(z.Corpo)["status"], "zero");
    EXPECT_EQ(json::parse(z.Corpo)["weight"], 0);

    const auto t = serve->Get("/scales/t/weight");
    ASSERT_EQ(t.Status, 200) << t.Corpo;
    const json tJson = json::parse(t.Corpo);
    EXPECT_EQ(tJson["status"], "time-out") << t.Corpo;
    EXPECT_EQ(tJson["weight"], -9) << t.Corpo;
    EXPECT_TRUE(tJson["reply"].get<std::string>().starts_with("[STX]0")) << t.Corpo;
    const auto cortadaT = ProximaLeitura(fluxoT);
    ASSERT_TRUE(cortadaT);
    EXPECT_EQ((*cortadaT)["status"], "time-out");
    ASSERT_TRUE(cortada->Comando("silent"));
    // The rest of the long frame may still be on its way: the scale is
    // silent once it has gone.
    json calada = json::object();
    for (int i = 0; i < 20 && calada.value("status", "") != "no-reply"; ++i) {
        const auto r = serve->Get("/scales/t/weight");
        ASSERT_EQ(r.Status, 200) << r.Corpo;
        calada = json::parse(r.Corpo);
    }
    EXPECT_EQ(calada, json::parse(R"({"weight": -9, "unit": "kg", "reply": "", "status": "no-reply"})"));
    EXPECT_EQ(serve->Json("/scales/t")["status"], "no-reply");
    // The same -9, another status: the stream tells.
    std::optional<json> caladaT;
    for (int i = 0; i < 20 && (caladaT = ProximaLeitura(fluxoT)) && (*caladaT)["status"] != "no-reply"; ++i) {
    }
    ASSERT_TRUE(caladaT) << "a change of status alone sent no reading event";
    EXPECT_EQ((*caladaT)["status"], "no-reply");
    EXPECT_EQ((*caladaT)["weight"], -9);
}

// Reads the stream into each scale's latest object until pronto says so,
// or the deadline passes.
template <class Pronto>
bool AcompanharAte(http::TFluxo& fluxo, std::map<std::string, json>& ultimos, int prazoMs, Pronto pronto) {
    const long long prazo = Agora() + prazoMs;
    while (!pronto()) {
        const long long resta = prazo - Agora();
        if (resta <= 0) return false;
        const auto e = fluxo.Proximo(static_cast<int>(resta));
        if (!e) return false;
        const json dados = json::parse(e->Dados);
        ultimos[dados["id"].get<std::string>()] = dados;
    }
    return true;
}

// A scale that stops answering with its port still open, in its three
// forms: polled on a pseudo-terminal, polled over TCP with the simulator
// stopped (SIGSTOP), and one that sends on its own. Each turns no-reply,
// not ready, with an event, keeping the weight it last sent; each comes
// back when it speaks again.
TEST(ServeSilencio, AScaleThatStopsAnsweringTurnsNoReplyAndComesBack) {
    auto pty = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    auto tcp = IniciarSim({"--model", "balToledo", "--tcp", "0", "--weight", "1.25"});
    auto continua = IniciarSim({"--model", "balLider", "--tcp", "0", "--weight", "1.25", "--continuous", "100"});
    ASSERT_TRUE(pty && tcp && continua);
    const auto serve = IniciarServe({"--scale", "p=balToledo@" + pty->porta + ",poll=yes,interval=200,timeout=1000",
                                     "--scale", "t=balToledo@" + tcp->porta + ",poll=yes,interval=200,timeout=1000",
                                     "--scale", "c=balLider@" + continua->porta + ",interval=200,timeout=1000"});
    ASSERT_TRUE(serve);
    http::TFluxo eventos(serve->porta, "/events");
    ASSERT_EQ(eventos.Cabeca().Status, 200);
    const std::vector<std::string> ids = {"p", "t", "c"};
    std::map<std::string, json> ultimos;
    const auto todas = [&](auto condicao) {
        return [&, condicao] {
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return ultimos.count(id) != 0 && condicao(ultimos[id]);
            });
        };
    };
    const auto viva = [](const json& j) {
        return j["state"] == "connected" && j["status"] == "ok" && j["weight"] == 1.25 && j["ready"] == true;
    };
    ASSERT_TRUE(AcompanharAte(eventos, ultimos, 20000, todas(viva)))
        << "not every scale was live and ready first: " << json(ultimos).dump();

    ASSERT_TRUE(pty->Comando("silent"));
    tcp->processo->Sinal(SIGSTOP);
    ASSERT_TRUE(continua->Comando("silent"));
    // A few intervals each: generous for a busy machine.
    const bool caladas = AcompanharAte(eventos, ultimos, 20000,
                                       todas([](const json& j) { return j["status"] == "no-reply"; }));
    // The stopped simulator goes on before any check can end the test.
    tcp->processo->Sinal(SIGCONT);
    ASSERT_TRUE(caladas) << "still live after the scales went silent: " << json(ultimos).dump();
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        const json& j = ultimos[id];
        EXPECT_EQ(j["state"], "connected");
        EXPECT_EQ(j["ready"], false);
        EXPECT_EQ(j["weight"], -9);
        ASSERT_TRUE(j["last"].is_object()) << j.dump();
        if (id == "t" && j["last"]["status"] != "ok") {
            // SIGSTOP may land in the middle of a reply: then the last thing
            // heard is that reply's first bytes, which hold no weight.
            EXPECT_TRUE(j["last"]["status"] == "invalid" || j["last"]["status"] == "time-out") << j.dump();
        } else {
            EXPECT_EQ(j["last"]["weight"], 1.25);
            EXPECT_EQ(j["last"]["status"], "ok");
        }
        EXPECT_TRUE(j["last"]["time"].is_string());
        // What the board answers is the same.
        const json agora = serve->Json("/scales/" + id);
        EXPECT_EQ(agora["status"], "no-reply");
        EXPECT_EQ(agora["ready"], false);
    }

    ASSERT_TRUE(pty->Comando("normal"));
    ASSERT_TRUE(continua->Comando("normal"));
    EXPECT_TRUE(AcompanharAte(eventos, ultimos, 20000, todas([](const json& j) {
        return j["status"] == "ok" && j["weight"] == 1.25 && j["last"].is_null();
    }))) << "not every scale came back: " << json(ultimos).dump();
    serve->processo->Sinal(SIGTERM);
    ASSERT_TRUE(serve->processo->Esperar(20000));
    for (const auto& id : ids) {
        EXPECT_NE(serve->processo->Erros().find("scale " + id + ": no reply for "), std::string::npos) << id;
        EXPECT_NE(serve->processo->Erros().find("scale " + id + ": answering again"), std::string::npos) << id;
    }
}

TEST(Serve, SimulatorKilledTurnsDisconnectedAndComesBackOnItsOwn) {
    auto toledo = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    auto lider = IniciarSim({"--model", "balLider", "--tcp", "0", "--weight", "3.5", "--continuous", "100"});
    ASSERT_TRUE(toledo && lider);
    const auto serve = IniciarServe({"--scale", "a=balToledo@" + toledo->porta + ",poll,interval=200,timeout=500",
                                     "--scale", "c=balLider@" + lider->porta + ",interval=200,timeout=500"});
    ASSERT_TRUE(serve);
    ASSERT_TRUE(serve->EsperarEstado("c", "connected", 3000));
    http::TFluxo eventos(serve->porta, "/events");

    lider->processo->Sinal(SIGKILL);
    const long long morto = Agora();
    // Within its time-out (and the interval that notices it).
    EXPECT_TRUE(serve->EsperarEstado("c", "disconnected", 500 + 200 + kFolgaMs));
    const json c = serve->Json("/scales/c");
    EXPECT_FALSE(c["error"].get<std::string>().empty());
    // The others keep reading meanwhile.
    const auto leitura = serve->Get("/scales/a/weight");
    EXPECT_EQ(leitura.Status, 200);
    EXPECT_EQ(json::parse(leitura.Corpo)["weight"], 1.25);
    // A reading asked of the scale away fails at once, with the reason.
    const auto ausente = serve->Get("/scales/c/weight");
    EXPECT_EQ(ausente.Status, 503);
    EXPECT_FALSE(json::parse(ausente.Corpo)["error"].get<std::string>().empty());

    // Back on the same port, with another weight: the server finds it at
    // its next try (1 s after the drop, then 2 s, 4 s, 8 s after each failed
    // one), however long a loaded machine took to start the simulator again.
    const std::string numero = lider->porta.substr(lider->porta.rfind(':') + 1);
    auto novo = IniciarSim({"--model", "balLider", "--tcp", numero, "--weight", "7.25", "--continuous", "100"});
    ASSERT_TRUE(novo);
    EXPECT_TRUE(serve->EsperarEstado("c", "connected", 20000));
    const auto voltou = serve->Get("/scales/c/weight");
    EXPECT_EQ(voltou.Status, 200) << voltou.Corpo;
    EXPECT_EQ(json::parse(voltou.Corpo)["weight"], 7.25);
    EXPECT_LT(Agora() - morto, 20000);

    // The stream told of both changes of scale c: read until it has (the
    // bound is for a stream that never does), not until a silence, which a
    // busy machine may break late or a reading may never let come.
    std::vector<std::string> estados;
    const auto contouAVolta = [&] {
        return !estados.empty() && estados.back() == "connected" &&
               std::find(estados.begin(), estados.end(), "disconnected") != estados.end();
    };
    while (!contouAVolta()) {
        const auto e = eventos.Proximo(2000 + kFolgaMs);
        if (!e) break;
        const json dados = json::parse(e->Dados);
        if (e->Nome == "state" && dados["id"] == "c") estados.push_back(dados["state"]);
    }
    ASSERT_GE(estados.size(), 3u);
    EXPECT_EQ(estados.front(), "connected");  // as the stream opened
    EXPECT_NE(std::find(estados.begin(), estados.end(), "disconnected"), estados.end());
    EXPECT_EQ(estados.back(), "connected");

    // A scale on a pseudo-terminal that vanishes goes the same way.
    toledo->processo->Sinal(SIGKILL);
    EXPECT_TRUE(serve->EsperarEstado("a", "disconnected", 500 + 200 + kFolgaMs));
    EXPECT_EQ(json::parse(serve->Get("/scales/c/weight").Corpo)["weight"], 7.25);
}

// Requests that must be refused, each with its status and reason, and none
// of which may reach the scale.
TEST(Serve, RefusesBadRequestsWithTheirStatusAndNothingReachesTheScale) {
    const TempDir pasta;
    const std::string logSim = (pasta.Path() / "sim.log").string();
    auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--log", logSim});
    ASSERT_TRUE(sim);
    const std::string arquivoToken = (pasta.Path() / "token").string();
    std::ofstream(arquivoToken) << "s3cret-token\n";
    fs::permissions(arquivoToken, fs::perms::owner_read | fs::perms::owner_write);
    // No polling: the scale hears only what a request sends it.
    const auto serve = IniciarServe({"--scale", "a=balToledo@" + sim->porta, "--token-file", arquivoToken,
                                     "--allow-origin", "https://pos.example.com"});
    ASSERT_TRUE(serve);
    const std::string token = "Authorization: Bearer s3cret-token";
    const int porta = serve->porta;

    struct Caso {
        const char* nome;
        std::string pedido;
        int status;
        const char* mensagem;  // part of the error, or nullptr
    };
    const std::string grande(5000, 'x');
    std::string cabecalhosGrandes;
    for (int i = 0; i < 400; ++i) cabecalhosGrandes += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'y') + "\r\n";
    const Caso casos[] = {
        {"no token", http::Pedido(porta, "GET", "/scales"), 401, "token is required"},
        {"wrong token", http::Pedido(porta, "GET", "/scales", {"Authorization: Bearer s3cret-tokeN"}), 401, "wrong token"},
        {"not bearer", http::Pedido(porta, "GET", "/scales", {"Authorization: Basic czNjcmV0"}), 401, nullptr},
        {"unknown id", http::Pedido(porta, "GET", "/scales/zz/weight", {token}), 404, "no scale 'zz'"},
        {"unknown path", http::Pedido(porta, "GET", "/etc/passwd", {token}), 404, nullptr},
        {"dot dot", http::Pedido(porta, "GET", "/scales/../../etc/passwd", {token}), 404, nullptr},
        {"price not a number", http::Pedido(porta, "POST", "/scales/a/price", {token}, R"({"price": "abc"})"), 400,
         "invalid price 'abc'"},
        {"price as a number", http::Pedido(porta, "POST", "/scales/a/price", {token}, R"({"price": 9.99})"), 400,
         "must be text"},
        {"price too many decimals", http::Pedido(porta, "POST", "/scales/a/price", {token}, R"({"price": "9.999"})"),
         400, "invalid price"},
        {"body not JSON", http::Pedido(porta, "POST", "/scales/a/price", {token}, "price=9.99"), 400, nullptr},
        {"body over the cap", http::Pedido(porta, "POST", "/scales/a/price", {token}, grande), 413, "4096"},
        {"chunked body over the cap",
         "POST /scales/a/price HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token +
             "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + grande + "\r\n0\r\n\r\n",
         413, "4096"},
        {"foreign origin", http::Pedido(porta, "GET", "/scales", {token, "Origin: https://evil.example"}), 403,
         "origin 'https://evil.example' not allowed"},
        {"foreign preflight", http::Pedido(porta, "OPTIONS", "/scales/a/price", {"Origin: https://evil.example"}), 403,
         nullptr},
        {"wrong method", http::Pedido(porta, "DELETE", "/scales/a", {token}), 405, nullptr},
        {"timeout out of range", http::Pedido(porta, "GET", "/scales/a/weight?timeout=0", {token}), 400,
         "invalid timeout"},
        {"headers over the cap",
         "GET /scales HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + "\r\n" + cabecalhosGrandes + "\r\n", 431, nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = http::Bruto(porta, c.pedido);
        EXPECT_EQ(r.Status, c.status) << r.Corpo;
        if (c.mensagem != nullptr) {
            const json corpo = json::parse(r.Corpo, nullptr, false);
            ASSERT_TRUE(corpo.contains("error")) << r.Corpo;
            EXPECT_NE(corpo["error"].get<std::string>().find(c.mensagem), std::string::npos) << r.Corpo;
        }
        if (c.status == 401) {
            EXPECT_EQ(r.Cabecalhos.at("www-authenticate"), "Bearer realm=\"vornbal\"");
        }
    }
    // A name other than ours or an address: a page on a domain resolved to
    // this machine must not pass as our own origin.
    std::string rebind = "GET /scales HTTP/1.1\r\nHost: scales.evil.example:" + std::to_string(porta) +
                         "\r\nOrigin: http://scales.evil.example:" + std::to_string(porta) + "\r\n" + token +
                         "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(http::Bruto(porta, rebind).Status, 403);

    // Allowed: the page without a token, an allowed origin with its headers,
    // a preflight from it.
    EXPECT_EQ(http::Get(porta, "/").Status, 200);
    auto cors = http::Get(porta, "/scales", {token, "Origin: https://pos.example.com"});
    EXPECT_EQ(cors.Status, 200);
    EXPECT_EQ(cors.Cabecalhos["access-control-allow-origin"], "https://pos.example.com");
    auto preflight = http::Bruto(
        porta, http::Pedido(porta, "OPTIONS", "/scales/a/price",
                            {"Origin: https://pos.example.com", "Access-Control-Request-Method: POST",
                             "Access-Control-Request-Headers: authorization, content-type",
                             "Access-Control-Request-Private-Network: true"}));
    EXPECT_EQ(preflight.Status, 204);
    EXPECT_EQ(preflight.Cabecalhos["access-control-allow-origin"], "https://pos.example.com");
    EXPECT_NE(preflight.Cabecalhos["access-control-allow-headers"].find("Authorization"), std::string::npos);
    EXPECT_EQ(preflight.Cabecalhos["access-control-allow-private-network"], "true");

    // None of the above sent the scale a byte.
    std::ifstream log(logSim);
    const std::string conteudo((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(conteudo.find("<"), std::string::npos) << conteudo;
    // And the server is still serving, with the token.
    const auto preco = http::Post(porta, "/scales/a/price", R"({"price": "9,99"})", {token});
    EXPECT_EQ(preco.Status, 200) << preco.Corpo;
    EXPECT_EQ(json::parse(preco.Corpo)["acknowledged"], true);
}

struct CasoConfig {
    const char* nome;
    std::vector<std::string> argumentos;  // "{CONFIG}" stands for the file
    std::string config;
    const char* mensagem;
};

// Runs serve with a refused setting: the configuration, when the case has
// one, is written with the given permissions; base comes first otherwise.
// Usage exit, the message on stderr, nothing on stdout.
TResultado ServeRecusado(const CasoConfig& c, fs::perms permissoes, const std::vector<std::string>& base = {}) {
    const TempDir pasta;
    const std::string arquivo = (pasta.Path() / "serve.ini").string();
    std::ofstream(arquivo) << c.config;
    fs::permissions(arquivo, permissoes);
    std::vector<std::string> argumentos{"serve"};
    if (c.config.empty()) argumentos.insert(argumentos.end(), base.begin(), base.end());
    for (const auto& a : c.argumentos) argumentos.push_back(a == "{CONFIG}" ? arquivo : a);
    auto r = Vornbal(argumentos);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.mensagem), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    return r;
}

TEST(Serve, RefusesBadSettingsBeforeListening) {
    const CasoConfig casos[] = {
        {"no scale", {}, "", "no scale given"},
        {"no port", {"--scale", "a=balToledo"}, "", "expected ID=MODEL@PORT"},
        {"bad id", {"--scale", "a/b=balToledo@/dev/null"}, "", "invalid scale id 'a/b'"},
        // The message says what an id takes, and where other text goes.
        {"accented id", {"--scale", "balança=balToledo@/dev/null"}, "",
         "invalid scale id 'balança' (expected 1 to 64 ASCII letters, digits, '-' or '_'; name=... takes any text)"},
        {"empty name", {"--scale", "a=balToledo@/dev/null,name="}, "", "invalid name ''"},
        {"name with a control character", {"--config", "{CONFIG}"},
         "[scale a]\nmodel=balToledo\nport=/dev/null\nname=Bal\x01-cão\n", "line 4: invalid name"},
        {"name that is not UTF-8", {"--config", "{CONFIG}"},
         "[scale a]\nmodel=balToledo\nport=/dev/null\nname=Balc\xe3o\n", "line 4: invalid name"},
        {"name too long", {"--scale", "a=balToledo@/dev/null,name=" + std::string(201, 'x')}, "", "invalid name"},
        {"unknown model", {"--scale", "a=balNada@/dev/null"}, "", "unknown model 'balNada'"},
        {"unknown key", {"--scale", "a=balToledo@/dev/null,speed=9600"}, "", "unknown key 'speed'"},
        {"bad baud", {"--scale", "a=balToledo@/dev/null,baud=12"}, "", "invalid value '12' for --baud"},
        {"bad poll", {"--scale", "a=balToledo@/dev/null,poll=maybe"}, "", "expected yes or no"},
        {"one id twice", {"--scale", "a=balToledo@/dev/null", "--scale", "a=balFilizola@/dev/null"}, "",
         "the id 'a' is already taken"},
        {"bad listen", {"--scale", "a=balToledo@/dev/null", "--listen", "somewhere"}, "", "for --listen"},
        {"origin with a path", {"--scale", "a=balToledo@/dev/null", "--allow-origin", "https://pos.example/x"}, "",
         "for --allow-origin"},
        {"any origin", {"--scale", "a=balToledo@/dev/null", "--allow-origin", "*"}, "", "for --allow-origin"},
        {"bad separator", {"--scale", "a=balToledo@/dev/null", "--decimal-separator", ".,"}, "",
         "invalid value '.,' for --decimal-separator"},
        {"config bad separator", {"--config", "{CONFIG}"},
         "[serve]\ndecimal-separator = ab\n[scale a]\nmodel=balToledo\nport=/dev/null\n",
         "line 2: invalid value 'ab' for --decimal-separator"},
        {"config unknown section", {"--config", "{CONFIG}"}, "[scales]\nmodel=balToledo\n", "unknown section [scales]"},
        {"config key twice", {"--config", "{CONFIG}"}, "[scale a]\nmodel=balToledo\nport=/dev/null\nbaud=9600\nbaud=4800\n",
         "line 5: 'baud' given twice"},
        {"config bad value", {"--config", "{CONFIG}"}, "[scale a]\nmodel=balToledo\nport=/dev/null\ndata=9\n",
         "line 4: invalid value '9' for --data"},
        {"config scale without a port", {"--config", "{CONFIG}"}, "[scale a]\nmodel=balToledo\n", "has no port"},
        {"config token readable by others", {"--config", "{CONFIG}"},
         "[serve]\ntoken=abc\n[scale a]\nmodel=balToledo\nport=/dev/null\n", "other users can read it"},
        {"config missing", {"--config", "/nonexistent/serve.ini"}, "", "cannot read configuration file"},
        {"broker not mqtt", {"--scale", "a=balToledo@/dev/null", "--mqtt", "http://broker:1883"}, "", "for --mqtt"},
        {"broker port 0", {"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtt://broker:0"}, "", "for --mqtt"},
        {"broker with a user in it", {"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtt://u@broker"}, "", "for --mqtt"},
        {"broker settings without a broker", {"--scale", "a=balToledo@/dev/null", "--mqtt-user", "vornbal"}, "",
         "need a broker"},
        {"a CA without TLS", {"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtt://broker", "--mqtt-ca", "/etc/hosts"},
         "", "over TLS"},
        {"wildcard in the prefix", {"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtt://broker", "--mqtt-prefix", "loja/+"},
         "", "for --mqtt-prefix"},
        {"the broker's own topics as the prefix",
         {"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtt://broker", "--mqtt-prefix", "$SYS/vornbal"}, "",
         "not beginning with $"},
        {"a CA that is not there",
         {"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtts://broker", "--mqtt-ca", "/nonexistent/ca.crt"}, "",
         "cannot read the --mqtt-ca file /nonexistent/ca.crt: No such file or directory"},
        {"empty level in the prefix",
         {"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtt://broker", "--mqtt-prefix", "loja//1"}, "",
         "for --mqtt-prefix"},
        {"password others can read",
         {"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtt://broker", "--mqtt-user", "u", "--mqtt-password-file",
          "{CONFIG}"},
         "segredo\n", "holds a password and other users can read it"},
        {"config bad broker", {"--config", "{CONFIG}"},
         "[serve]\nmqtt = tcp://broker\n[scale a]\nmodel=balToledo\nport=/dev/null\n", "line 2: invalid value"},
        {"config bad anonymous", {"--config", "{CONFIG}"},
         "[serve]\nmqtt = mqtt://broker\nmqtt-allow-anonymous = perhaps\n[scale a]\nmodel=balToledo\nport=/dev/null\n",
         "expected yes or no"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = ServeRecusado(c, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
        EXPECT_NE(r.err.find("Try 'vornbal serve --help'"), std::string::npos) << r.err;
    }
}

// A secret given where its option or file was meant is refused without
// being repeated; options are taken by their whole names only, so a
// shortened one is never another.
TEST(Serve, NeverRepeatsASecretGivenByMistake) {
    const std::string segredo = "s3gr3do-da-loja";
    const std::vector<std::string> base{"--scale", "a=balToledo@/dev/null", "--mqtt", "mqtt://broker", "--mqtt-user", "u"};
    const CasoConfig casos[] = {
        {"the password after a shortened name", {"--mqtt-password", segredo}, "",
         "unrecognized option '--mqtt-password' (options are taken by their whole names only)"},
        {"the password after '='", {"--mqtt-password=" + segredo}, "", "unrecognized option '--mqtt-password'"},
        {"another shortened name", {"--mqtt-password-f", segredo}, "", "unrecognized option '--mqtt-password-f'"},
        {"a shortened --token", {"--tok", segredo}, "", "unrecognized option '--tok'"},
        {"an unknown option with a value", {"--secret=" + segredo}, "", "unrecognized option '--secret'\n"},
        {"a value where none is taken", {"--mqtt-allow-anonymous=" + segredo}, "",
         "option '--mqtt-allow-anonymous' doesn't allow an argument"},
        {"the password as its file", {"--mqtt-password-file", segredo}, "",
         "cannot read the password file: No such file or directory (its name is not repeated here: it may be the "
         "password itself)"},
        {"the token as its file", {"--token-file", segredo}, "", "cannot read the token file: No such file"},
        {"the password as its file, in the configuration", {"--config", "{CONFIG}"},
         "[serve]\nmqtt = mqtt://broker\nmqtt-user = u\nmqtt-password-file = " + segredo +
             "\n[scale a]\nmodel=balToledo\nport=/dev/null\n",
         "line 4: cannot read the password file"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto r = ServeRecusado(c, fs::perms::owner_read | fs::perms::owner_write, base);
        EXPECT_EQ(r.err.find(segredo), std::string::npos) << r.err;
    }
    // The whole names are still taken, in both spellings.
    const TempDir pasta;
    const std::string senha = (pasta.Path() / "mqtt.pw").string();
    std::ofstream(senha) << segredo << "\n";
    fs::permissions(senha, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& forma : {std::vector<std::string>{"--mqtt-password-file", senha},
                              std::vector<std::string>{"--mqtt-password-file=" + senha}}) {
        std::vector<std::string> argumentos{"serve"};
        argumentos.insert(argumentos.end(), base.begin(), base.end());
        argumentos.insert(argumentos.end(), forma.begin(), forma.end());
        argumentos.insert(argumentos.end(), {"--mqtt-ca", "/etc/hosts"});
        // The password read, what is refused is the CA given without TLS.
        const auto r = Vornbal(argumentos);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("--mqtt-ca is for a broker reached over TLS"), std::string::npos) << forma[0] << ": "
                                                                                                 << r.err;
        EXPECT_EQ(r.err.find(segredo), std::string::npos) << r.err;
    }
}

TEST(Serve, ConfigFileGivesScalesAndTheCommandLineOverridesIt) {
    auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    auto tcp = IniciarSim({"--model", "balFilizola", "--tcp", "0", "--weight", "2.5"});
    ASSERT_TRUE(sim && tcp);
    const TempDir pasta;
    const std::string arquivo = (pasta.Path() / "serve.ini").string();
    std::ofstream(arquivo) << "; the counter's scales\n"
                              "[serve]\n"
                              "listen = 127.0.0.1:1\n"  // overridden by the fixture's --listen
                              "allow-origin = https://pos.example.com https://other.example\n"
                              "\n"
                              "[scale balcao]\n"
                              "model = balToledo\n"
                              "port = " + sim->porta + "\n"
                              "poll = yes\n"
                              "interval = 100\n"
                              "name = Balança do balcão \"1\" <b>\n"
                              "[Scale Deposito]\n"
                              "MODEL = balFilizola\n"
                              "port = " + tcp->porta + "\n"
                              "timeout = 800\n";
    const auto serve = IniciarServe({"--config", arquivo, "--scale", "extra=balToledo@NULL"});
    ASSERT_TRUE(serve);
    const json lista = serve->Json("/scales");
    ASSERT_EQ(lista.size(), 3u);
    EXPECT_EQ(lista[0]["id"], "balcao");
    EXPECT_EQ(lista[1]["id"], "Deposito");  // as written
    EXPECT_EQ(lista[1]["model"], "balFilizola");
    EXPECT_EQ(lista[2]["id"], "extra");
    // The name as written, UTF-8 and quotes intact, wherever the scale's
    // JSON goes; none given: null.
    const std::string nome = "Balança do balcão \"1\" <b>";
    EXPECT_EQ(lista[0]["name"], nome);
    EXPECT_TRUE(lista[1]["name"].is_null());
    const json leitura = json::parse(serve->Get("/scales/balcao/weight").Corpo);
    EXPECT_EQ(leitura["weight"], 1.25);
    EXPECT_EQ(leitura["name"], nome);
    EXPECT_FALSE(json::parse(serve->Get("/scales/Deposito/weight").Corpo).contains("name"));
    http::TFluxo eventos(serve->porta, "/scales/balcao/events");
    const auto estado = eventos.Proximo(5000);
    ASSERT_TRUE(estado);
    EXPECT_EQ(json::parse(estado->Dados)["name"], nome);
    EXPECT_EQ(json::parse(serve->Get("/scales/Deposito/weight").Corpo)["weight"], 2.5);
    // Both origins of the file are allowed.
    EXPECT_EQ(serve->Get("/scales", {"Origin: https://other.example"}).Status, 200);
}

// Streams are capped: past the cap one more is refused with a clear error
// that a cross-origin page can still read, and a stream that ends gives
// its place back. The places are taken from four other addresses, each
// within its share.
TEST(Serve, EventStreamsAreCappedAndAClosedOneFreesItsPlace) {
    const auto serve = IniciarServe({"--scale", "a=balToledo@NULL", "--allow-origin", "https://pos.example.com"});
    ASSERT_TRUE(serve);
    std::vector<std::unique_ptr<http::TFluxo>> fluxos;
    for (int i = 0; i < 32; ++i) {
        const std::string origem = "127.0.0." + std::to_string(2 + i / 8);
        fluxos.push_back(std::make_unique<http::TFluxo>(serve->porta, "/events", std::vector<std::string>{},
                                                        origem.c_str()));
        ASSERT_EQ(fluxos.back()->Cabeca().Status, 200) << "stream " << i;
    }
    const std::vector<std::string> origem{"Origin: https://pos.example.com"};
    auto recusado = serve->Get("/events", origem);
    EXPECT_EQ(recusado.Status, 503);
    EXPECT_NE(recusado.Corpo.find("too many event streams are open, or"), std::string::npos) << recusado.Corpo;
    EXPECT_EQ(recusado.Cabecalhos.at("content-type"), "application/json");
    EXPECT_EQ(recusado.Cabecalhos["access-control-allow-origin"], "https://pos.example.com");

    fluxos.pop_back();
    // The server sees a waiting stream's client hang up; at the next
    // heartbeat (15 s) would be too late.
    const long long prazo = Agora() + 1000 + kFolgaMs;
    int status = 0;
    while (Agora() < prazo) {
        http::TFluxo novo(serve->porta, "/events");
        status = novo.Cabeca().Status;
        if (status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status, 200);
}

TEST(Serve, SigtermClosesEveryScaleAndEndsTheStreams) {
    auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const auto serve = IniciarServe({"--scale", "a=balToledo@" + sim->porta + ",poll,interval=100"});
    ASSERT_TRUE(serve);
    ASSERT_TRUE(serve->EsperarEstado("a", "connected", 3000));
    http::TFluxo fluxo(serve->porta, "/events");
    ASSERT_TRUE(fluxo.Proximo(2000));

    serve->processo->Sinal(SIGTERM);
    const auto status = serve->processo->Esperar(5000);
    ASSERT_TRUE(status) << "still running 5 s after SIGTERM";
    EXPECT_EQ(*status, 0) << serve->processo->Erros();
    EXPECT_NE(serve->processo->Erros().find("vornbal serve: stopped"), std::string::npos);
    while (fluxo.Proximo(2000)) {
    }
    EXPECT_TRUE(fluxo.Terminou);
    // The port is free again: a read opens it.
    const auto leitura = Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--json"});
    EXPECT_EQ(leitura.status, 0) << leitura.err;
}

// A scale that never answers: a TCP listener the system accepts for and
// nobody reads; the requests the server sends it can be counted.
struct TBalancaMuda {
    std::string Porta;  // "TCP:127.0.0.1:N"
    TVornFd Escuta;
    TVornFd Conexao;

    TBalancaMuda() {
        std::string numero;
        Escuta = test::LoopbackSocket(numero, 8);
        Porta = "TCP:127.0.0.1:" + numero;
    }
    // Takes the server's connection, once it has made it.
    bool Aceitar() {
        pollfd escuta{Escuta.Get(), POLLIN, 0};
        if (::poll(&escuta, 1, 5000) != 1) return false;
        Conexao = TVornFd(::accept4(Escuta.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        return Conexao.Valid();
    }
    // The ENQs that came within prazoMs, with what was already behind them.
    long Pedidos(int prazoMs) {
        std::string recebido;
        pollfd p{Conexao.Get(), POLLIN, 0};
        char buffer[64];
        while (::poll(&p, 1, prazoMs) == 1) {
            const ssize_t n = ::read(Conexao.Get(), buffer, sizeof buffer);
            if (n <= 0) break;
            recebido.append(buffer, static_cast<std::size_t>(n));
            prazoMs = 0;
        }
        return std::count(recebido.begin(), recebido.end(), '\x05');
    }
};

// Each scale's work runs apart: a scale that never answers holds only its
// own requests. The silent scale is a TCP listener the system accepts for
// and nobody reads; its reading is under way once its request arrives.
// The server with the silent scale "m" after the scales given, all of them
// connected, and the silent scale's connection taken.
class ServeBalancasLadoALado : public ::testing::Test {
protected:
    void Servir(const std::vector<std::string>& outras = {}) {
        std::vector<std::string> argumentos;
        std::vector<std::string> ids;
        for (const auto& b : outras) {
            argumentos.insert(argumentos.end(), {"--scale", b});
            ids.push_back(b.substr(0, b.find('=')));
        }
        argumentos.insert(argumentos.end(), {"--scale", "m=balToledo@" + muda.Porta + ",timeout=1000"});
        ids.push_back("m");
        serve = IniciarServe(argumentos);
        ASSERT_TRUE(serve);
        for (const auto& id : ids) ASSERT_TRUE(serve->EsperarEstado(id, "connected", 5000)) << id;
        ASSERT_TRUE(muda.Aceitar());
    }

    TBalancaMuda muda;
    std::unique_ptr<TServe> serve;
};

TEST_F(ServeBalancasLadoALado, ASilentScaleHoldsOnlyItsOwnRequests) {
    auto toledo = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(toledo);
    ASSERT_NO_FATAL_FAILURE(Servir({"a=balToledo@" + toledo->porta + ",timeout=1000"}));

    std::atomic<bool> mudaRespondeu{false};
    int statusMuda = 0;
    std::thread leituraMuda([&] {
        statusMuda = serve->Get("/scales/m/weight?timeout=8000").Status;
        mudaRespondeu = true;
    });
    // The silent scale's request has reached it: its reading waits now.
    EXPECT_GE(muda.Pedidos(5000), 1);

    const auto r = serve->Get("/scales/a/weight?timeout=1000");
    EXPECT_FALSE(mudaRespondeu.load()) << "scale a waited for the silent scale";
    ASSERT_EQ(r.Status, 200) << r.Corpo;
    EXPECT_DOUBLE_EQ(json::parse(r.Corpo)["weight"].get<double>(), 1.25);
    leituraMuda.join();
    EXPECT_EQ(statusMuda, 200);
}

// SIGTERM while a reading waits on a scale that never answers (up to a
// minute): the waiting client gets 503 and the server ends, without waiting
// for the reading.
TEST_F(ServeBalancasLadoALado, SigtermDuringALongReadingAnswers503AndEnds) {
    ASSERT_NO_FATAL_FAILURE(Servir());

    http::TResposta resposta;
    std::thread leitura([&] { resposta = serve->Get("/scales/m/weight?timeout=60000"); });
    EXPECT_GE(muda.Pedidos(5000), 1);

    serve->processo->Sinal(SIGTERM);
    const auto status = serve->processo->Esperar(20000);
    leitura.join();
    ASSERT_TRUE(status) << "still running 20 s after SIGTERM";
    EXPECT_EQ(*status, 0) << serve->processo->Erros();
    EXPECT_EQ(resposta.Status, 503) << resposta.Corpo;
    EXPECT_NE(resposta.Corpo.find("the server is stopping"), std::string::npos) << resposta.Corpo;
}

// A client that gives up while its reading waits in the scale's queue: the
// reading is dropped, and the scale is not asked for it.
TEST_F(ServeBalancasLadoALado, AReadingWhoseClientHasGoneIsNotStarted) {
    ASSERT_NO_FATAL_FAILURE(Servir());

    // The first reading holds the scale for 4 s.
    int statusPrimeira = 0;
    std::thread primeira([&] { statusPrimeira = serve->Get("/scales/m/weight?timeout=4000").Status; });
    EXPECT_EQ(muda.Pedidos(5000), 1);
    // The second waits behind it; its client gives up after 1 s.
    EXPECT_EQ(http::Get(serve->porta, "/scales/m/weight?timeout=4000", {}, 1000).Status, 0);
    primeira.join();
    EXPECT_EQ(statusPrimeira, 200);
    // Its turn came after the first: no request was sent for it.
    EXPECT_EQ(muda.Pedidos(1500), 0);
    // The scale still serves the next one.
    std::thread terceira([&] { serve->Get("/scales/m/weight?timeout=1000"); });
    EXPECT_EQ(muda.Pedidos(5000), 1);
    terceira.join();
}

// ---------------------------------------------------------------------------
// Ports plugged in again

// Polls (every 100 ms) until the scale's entry in /scales satisfies pronto.
template <class Pronto>
bool EsperarBalanca(const TServe& serve, const std::string& id, int prazoMs, Pronto pronto) {
    const long long prazo = Agora() + prazoMs;
    do {
        const auto j = json::parse(serve.Get("/scales/" + id).Corpo, nullptr, false);
        if (!j.is_discarded() && pronto(j)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Agora() < prazo);
    return false;
}

// A scale named by its adapter's node follows the adapter, by its by-id
// name, to the node it gets when plugged in again; the old node, now
// another adapter's, is left alone.
TEST(ServeReplug, FollowsTheAdapterToItsNewNode) {
    test::DevTree d;
    auto antes = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    auto depois = IniciarSim({"--model", "balToledo", "--pty", "--weight", "2.5"});
    auto outra = IniciarSim({"--model", "balToledo", "--pty", "--weight", "7.75"});
    ASSERT_TRUE(antes && depois && outra);
    const std::string usb0 = d.No("ttyUSB0", antes->porta);
    const std::string porId = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string id = d.PorId(porId, "ttyUSB0");
    auto serve = IniciarServe({"--scale", "a=balToledo@" + usb0 + ",poll=yes,interval=200,timeout=1000"});
    ASSERT_TRUE(serve);
    ASSERT_TRUE(EsperarBalanca(*serve, "a", 10000, [](const json& j) {
        return j.value("state", "") == "connected" && j.contains("weight") && j["weight"] == 1.25;
    })) << serve->Get("/scales/a").Corpo;

    // Unplugged and plugged in again: the adapter comes back as ttyUSB1,
    // and another adapter takes ttyUSB0.
    const std::string usb1 = d.No("ttyUSB1", depois->porta);
    d.PorId(porId, "ttyUSB1");
    d.No("ttyUSB0", outra->porta);
    antes.reset();

    EXPECT_TRUE(EsperarBalanca(*serve, "a", 15000, [&](const json& j) {
        return j.value("state", "") == "connected" && j.value("port", "") == usb1;
    })) << serve->Get("/scales/a").Corpo;
    const auto r = serve->Get("/scales/a/weight?timeout=2000");
    ASSERT_EQ(r.Status, 200) << r.Corpo;
    EXPECT_DOUBLE_EQ(json::parse(r.Corpo).at("weight").get<double>(), 2.5);

    serve->processo->Sinal(SIGTERM);
    ASSERT_TRUE(serve->processo->Esperar(20000));
    EXPECT_NE(serve->processo->Erros().find("its adapter came back as " + usb1 + " (" + id + ")"), std::string::npos)
        << serve->processo->Erros();
}

// Gone with no node for it, the adapter is not looked for under its old
// node, which may be another adapter's now.
TEST(ServeReplug, AnAdapterAwayIsNotTakenForTheOneOnItsOldNode) {
    test::DevTree d;
    auto antes = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    auto outra = IniciarSim({"--model", "balToledo", "--pty", "--weight", "7.75"});
    ASSERT_TRUE(antes && outra);
    const std::string usb0 = d.No("ttyUSB0", antes->porta);
    const std::string id = d.PorId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    auto serve = IniciarServe({"--scale", "a=balToledo@" + usb0 + ",poll=yes,interval=200,timeout=1000"});
    ASSERT_TRUE(serve);
    ASSERT_TRUE(serve->EsperarEstado("a", "connected", 10000));

    std::filesystem::remove(id);
    d.No("ttyUSB0", outra->porta);
    antes.reset();
    ASSERT_TRUE(EsperarBalanca(*serve, "a", 10000, [&](const json& j) {
        return j.value("state", "") == "disconnected" && j.value("error", "").find(id) != std::string::npos;
    })) << serve->Get("/scales/a").Corpo;
    // Through a pause of 2 s or more the other adapter's weight never shows.
    EXPECT_FALSE(EsperarBalanca(*serve, "a", 4000, [](const json& j) { return j.value("state", "") == "connected"; }))
        << serve->Get("/scales/a").Corpo;
}

// The attempts to open a port, counted in the device log.
int Tentativas(const std::string& log) { return test::CountLinesWith(log, "Ativar - Porta"); }

// Waits, up to prazoMs, for the device log to show n attempts; the count then.
int EsperarTentativas(const std::string& log, int n, int prazoMs) {
    const long long prazo = Agora() + prazoMs;
    while (Tentativas(log) < n && Agora() < prazo) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Tentativas(log);
}

// The tty nodes whose uevent this user may write: writing "add" there has
// the kernel announce the node (a synthetic uevent, written as root).
std::vector<std::string> NosAnunciaveis() {
    std::vector<std::string> nos;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/tty", ec), fim; !ec && it != fim; it.increment(ec))
        if (::access((it->path() / "uevent").c_str(), W_OK) == 0) nos.push_back(it->path().filename().string());
    std::sort(nos.begin(), nos.end());
    return nos;
}

void Anunciar(const std::string& no) { std::ofstream("/sys/class/tty/" + no + "/uevent") << "add"; }

// A port plugged in ends a scale's wait to reconnect, long before its
// pause of 8 s is over; other devices plugged in meanwhile neither make
// it try nor push its next try out. The scale's node is named after a tty
// the kernel can be made to announce, in the tree that stands for /dev.
TEST(ServeReplug, OnlyItsOwnPortPluggedInEndsTheWaitAndOthersLeaveThePauseAlone) {
    const auto nos = NosAnunciaveis();
    if (nos.size() < 2) GTEST_SKIP() << "fewer than two uevents this user may write in /sys/class/tty";
    const std::string meu = nos[0];
    const std::string outro = nos[1];

    test::DevTree d;
    TempDir dir;
    const std::string log = (fs::path(dir.Path()) / "device.log").string();
    const std::string porta = (d.Raiz() / meu).string();  // not plugged in yet
    auto serve = IniciarServe(
        {"--scale", "a=balToledo@" + porta + ",poll=yes,interval=200,timeout=1000,device-log=" + log});
    ASSERT_TRUE(serve);
    // Attempts come after pauses of 1, 2 and 4 s; after the fourth the
    // pause is 8 s.
    ASSERT_EQ(EsperarTentativas(log, 4, 30000), 4);
    const long long quarta = Agora();

    // Four other devices, then its own port still empty: the announcements
    // reach the scale in order, so once its own made it try, the others
    // were taken, and none of them made an attempt.
    for (int i = 0; i < 4; ++i) Anunciar(outro);
    Anunciar(meu);
    const int tentativas = EsperarTentativas(log, 5, 6000);
    if (Agora() - quarta >= 7000) {
        // So slow a machine that the 8 s pause may have run out too: only
        // the bound holds, and the pause cannot be timed.
        EXPECT_LE(tentativas, 6) << "other devices plugged in made the scale try";
        return;
    }
    EXPECT_EQ(tentativas, 5) << "other devices plugged in made the scale try";

    // The try at its own port failed without pushing the next one out: the
    // 8 s pause still ends where it did, and the scale finds its port then
    // with no announcement (doubled, it would wait 16 s or more).
    auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    d.No(meu, sim->porta);
    // Doubled, the next try would come 16 s or more after the fourth.
    EXPECT_TRUE(serve->EsperarEstado("a", "connected", static_cast<int>(quarta + 8000 + 5000 - Agora())))
        << serve->Get("/scales/a").Corpo;
    EXPECT_EQ(Tentativas(log), tentativas + 1);
}

TEST(ServeReplug, APortPluggedInEndsTheWaitAtOnce) {
    const auto nos = NosAnunciaveis();
    if (nos.empty()) GTEST_SKIP() << "no uevent this user may write in /sys/class/tty";
    test::DevTree d;
    TempDir dir;
    const std::string log = (fs::path(dir.Path()) / "device.log").string();
    const std::string porta = (d.Raiz() / nos[0]).string();  // not plugged in yet
    auto serve = IniciarServe(
        {"--scale", "a=balToledo@" + porta + ",poll=yes,interval=200,timeout=1000,device-log=" + log});
    ASSERT_TRUE(serve);
    ASSERT_EQ(EsperarTentativas(log, 4, 30000), 4);

    auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    d.No(nos[0], sim->porta);
    Anunciar(nos[0]);
    EXPECT_TRUE(serve->EsperarEstado("a", "connected", 6000)) << serve->Get("/scales/a").Corpo;
}

}  // namespace
}  // namespace vornbal
