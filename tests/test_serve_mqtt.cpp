// vornbal serve on a real broker: state and readings seen by a subscriber,
// requests for a reading or a price over MQTT 5, two stores on one broker,
// and the broker stopped and started again.

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MqttFixtures.h"
#include "ProcessFixtures.h"
#include "ServeFixtures.h"
#include "TestSupport.h"
#include "util/VornTexto.h"

namespace vornbal {
namespace {

using nlohmann::json;
using test::TBroker;
using test::TClienteMqtt;
using test::TMensagem;

std::vector<std::string> ComBroker(const TBroker& broker, const std::string& prefixo, std::vector<std::string> args) {
    args.insert(args.end(), {"--mqtt", broker.Url(), "--mqtt-user", "vornbal", "--mqtt-password-file",
                             broker.SenhaDoServidor(), "--mqtt-prefix", prefixo});
    return args;
}

// A message on the topic whose JSON satisfies aceita.
std::function<bool(const TMensagem&)> JsonEm(const std::string& topico, std::function<bool(const json&)> aceita) {
    return [topico, aceita](const TMensagem& m) {
        if (m.Topico != topico) return false;
        const auto j = json::parse(m.Corpo, nullptr, false);
        return !j.is_discarded() && aceita(j);
    };
}

std::function<bool(const json&)> Peso(double peso) {
    return [peso](const json& j) { return j.value("status", json()) == "ok" && j.value("weight", json()) == peso; };
}

// Polls (every 50 ms) until pronto holds or the deadline passes.
template <class Pronto>
bool EsperarAte(int prazoMs, Pronto pronto) {
    const long long prazo = Agora() + prazoMs;
    do {
        if (pronto()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Agora() < prazo);
    return false;
}

// Stops the server as its service does (SIGTERM) and gives what it said on
// stderr.
std::string ErrosAoEncerrar(TServe& serve) {
    serve.processo->Sinal(SIGTERM);
    EXPECT_TRUE(serve.processo->Esperar(20000)) << "the server did not end on SIGTERM";
    return serve.processo->Erros();
}

// The subscription is in place once a message of its own comes back.
void Assinado(TClienteMqtt& cliente, const std::string& filtro, const std::string& sonda) {
    ASSERT_TRUE(cliente.Assinar(filtro));
    ASSERT_TRUE(cliente.Publicar(sonda, "sonda"));
    ASSERT_TRUE(cliente.Esperar([&](const TMensagem& m) { return m.Topico == sonda; }, 10000)) << filtro;
}

// One store: a Toledo scale served with the broker, and a client of the
// broker that hears everything under vornbal/ and the answers under resp/.
class ServeMqtt : public ::testing::Test {
protected:
    void SetUp() override {
        log = pasta.File("sim.log");
        toledo = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--log", log});
        ASSERT_TRUE(toledo);
        cliente = std::make_unique<TClienteMqtt>(broker.Porta(), "cliente", "segredo-do-cliente", "observador");
        ASSERT_TRUE(cliente->Conectado(1, 10000));
        ASSERT_NO_FATAL_FAILURE(Assinado(*cliente, "vornbal/#", "vornbal/sonda"));
        ASSERT_NO_FATAL_FAILURE(Assinado(*cliente, "resp/#", "resp/sonda"));
    }
    void Servir(std::vector<std::string> extras = {}) {
        std::vector<std::string> args = ComBroker(
            broker, "vornbal/loja1", {"--scale", "a=balToledo@" + toledo->porta + ",poll=yes,interval=200,timeout=1000"});
        args.insert(args.end(), extras.begin(), extras.end());
        serve = IniciarServe(args);
        ASSERT_TRUE(serve);
    }
    // The price commands that reached the simulator.
    std::vector<std::string> PrecosRecebidos() const {
        std::vector<std::string> recebidos;
        for (const auto& linha : test::ReadLines(log))
            if (const auto p = linha.find("RX <- [STX]"); p != std::string::npos) recebidos.push_back(linha.substr(p + 6));
        return recebidos;
    }

    TBroker broker;
    test::TempDir pasta;
    std::string log;
    std::unique_ptr<TSim> toledo;
    std::unique_ptr<TClienteMqtt> cliente;
    std::unique_ptr<TServe> serve;
};

TEST_F(ServeMqtt, StateAndReadingsReachASubscriber) {
    ASSERT_NO_FATAL_FAILURE(Servir());
    EXPECT_TRUE(cliente->Esperar([](const TMensagem& m) { return m.Topico == "vornbal/loja1/status" && m.Corpo == "online"; },
                                 10000));
    EXPECT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/state",
                                        [](const json& j) {
                                            return j.value("state", "") == "connected" &&
                                                   j.value("model", "") == "balToledo" && j.value("unit", "") == "kg";
                                        }),
                                 10000));
    EXPECT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading", Peso(1.25)), 10000));
    ASSERT_TRUE(toledo->Comando("weight 2.5"));
    EXPECT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading", Peso(2.5)), 10000));
    // A scale that stops answering is news too, with the weight it last sent.
    ASSERT_TRUE(toledo->Comando("silent"));
    EXPECT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading",
                                        [](const json& j) {
                                            return j.value("status", "") == "no-reply" && j["ready"] == false &&
                                                   j["last"].is_object() && j["last"]["weight"] == 2.5;
                                        }),
                                 20000));
    // Only what came after the silence counts as the scale back.
    const std::size_t calada = cliente->Mensagens().size();
    ASSERT_TRUE(toledo->Comando("normal"));
    EXPECT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading", Peso(2.5)), 10000, calada));

    // Who subscribes later is given the state and the status the broker retained.
    TClienteMqtt tarde(broker.Porta(), "cliente", "segredo-do-cliente", "tarde");
    ASSERT_TRUE(tarde.Conectado(1, 10000));
    ASSERT_TRUE(tarde.Assinar("vornbal/loja1/#"));
    EXPECT_TRUE(tarde.Esperar([](const TMensagem& m) { return m.Topico == "vornbal/loja1/status" && m.Retida; }, 10000));
    EXPECT_TRUE(tarde.Esperar([](const TMensagem& m) { return m.Topico == "vornbal/loja1/a/state" && m.Retida; }, 10000));

    // A server that vanishes is said offline by the broker, from its last will.
    serve->processo->Sinal(SIGKILL);
    EXPECT_TRUE(cliente->Esperar([](const TMensagem& m) { return m.Topico == "vornbal/loja1/status" && m.Corpo == "offline"; },
                                 60000));
}

TEST_F(ServeMqtt, RequestsAreAnsweredOnTheirResponseTopic) {
    ASSERT_NO_FATAL_FAILURE(Servir());
    ASSERT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading", Peso(1.25)), 10000));
    const auto resposta = [&](const std::string& correlacao) {
        return cliente->Esperar([&](const TMensagem& m) { return m.Topico == "resp/caixa-3" && m.Correlacao == correlacao; },
                                10000);
    };

    // A reading, and a sale-grade one with its id.
    ASSERT_TRUE(cliente->Publicar("vornbal/loja1/a/weight/get", "", "resp/caixa-3", "pedido-1"));
    auto r = resposta("pedido-1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, "200");
    EXPECT_EQ(json::parse(r->Corpo).value("weight", 0.0), 1.25) << r->Corpo;
    ASSERT_TRUE(cliente->Publicar("vornbal/loja1/a/weight/get", R"({"sale": true, "min": 0.1})", "resp/caixa-3", "pedido-2"));
    r = resposta("pedido-2");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, "200") << r->Corpo;
    EXPECT_TRUE(json::parse(r->Corpo).contains("id")) << r->Corpo;

    // A price reaches the scale byte for byte; one refused sends nothing.
    ASSERT_TRUE(cliente->Publicar("vornbal/loja1/a/price/set", R"({"price": "9,99"})", "resp/caixa-3", "pedido-3"));
    r = resposta("pedido-3");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, "200");
    EXPECT_EQ(json::parse(r->Corpo).value("acknowledged", false), true) << r->Corpo;
    EXPECT_EQ(PrecosRecebidos(), std::vector<std::string>{"[STX]000999[ETX]"});
    const std::string grande = R"({"price": "9,99", "x": ")" + std::string(5000, 'x') + "\"}";
    const struct {
        const char* topico;
        const char* corpo;
        const char* status;
        const char* erro;
    } recusados[] = {
        {"vornbal/loja1/a/price/set", R"({"price": "9,999"})", "400", "invalid price"},
        {"vornbal/loja1/a/price/set", R"({"price": 9.99})", "400", "must be text"},
        {"vornbal/loja1/a/price/set", "9,99", "400", "JSON object"},
        {"vornbal/loja1/a/weight/get", R"({"timeout": "x"})", "400", "invalid timeout"},
        {"vornbal/loja1/a/weight/get", R"({"speed": 1})", "400", "unknown key"},
        {"vornbal/loja1/z/weight/get", "", "404", "no scale 'z'"},
        {"vornbal/loja1/a/price/set", grande.c_str(), "413", "4096"},
    };
    int n = 10;
    for (const auto& c : recusados) {
        const std::string correlacao = "pedido-" + std::to_string(n++);
        ASSERT_TRUE(cliente->Publicar(c.topico, c.corpo, "resp/caixa-3", correlacao));
        r = resposta(correlacao);
        ASSERT_TRUE(r) << c.topico << " " << c.corpo;
        EXPECT_EQ(r->Status, c.status) << c.corpo << ": " << r->Corpo;
        EXPECT_NE(r->Corpo.find(c.erro), std::string::npos) << r->Corpo;
    }
    EXPECT_EQ(PrecosRecebidos().size(), 1u) << "a refused price reached the scale";
}

// A request the broker retained would run again on every connection of
// every server: only a request as it is sent is acted on, and the one
// retained is said, once.
TEST_F(ServeMqtt, ARetainedRequestIsNotActedOn) {
    const std::string topico = "vornbal/loja1/a/price/set";
    // Kept by the broker before the server ever connects.
    ASSERT_TRUE(cliente->Publicar(topico, R"({"price": "5,55"})", "resp/caixa-3", "retido", true));
    ASSERT_TRUE(cliente->Esperar([&](const TMensagem& m) { return m.Topico == topico; }, 10000));
    ASSERT_NO_FATAL_FAILURE(Servir());
    const std::string aviso = "ignored a retained request on " + topico + ": requests are acted on only when sent";
    EXPECT_TRUE(serve->processo->EsperarErro(aviso, 20000)) << serve->processo->Erros();

    // The broker restarted gives it to the new connection again. Once the
    // server's status is heard anew, it has subscribed, and been given it.
    const auto online = [](const TMensagem& m) { return m.Topico == "vornbal/loja1/status" && m.Corpo == "online"; };
    ASSERT_TRUE(cliente->Esperar(online, 10000));
    const std::size_t antes = cliente->Mensagens().size();
    broker.Parar();
    broker.Iniciar();
    ASSERT_TRUE(cliente->Conectado(2, 20000));
    ASSERT_TRUE(cliente->Esperar(online, 40000, antes));

    // A request sent now is acted on, and its price is the only one the scale got.
    ASSERT_TRUE(cliente->Publicar(topico, R"({"price": "1,23"})", "resp/caixa-3", "enviado"));
    const auto r = cliente->Esperar(
        [](const TMensagem& m) { return m.Topico == "resp/caixa-3" && m.Correlacao == "enviado"; }, 10000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, "200") << r->Corpo;
    EXPECT_EQ(PrecosRecebidos(), std::vector<std::string>{"[STX]000123[ETX]"});
    for (const auto& m : cliente->Mensagens())
        EXPECT_TRUE(m.Topico == topico || m.Correlacao != "retido") << "the retained request was answered on " << m.Topico;
    const std::string erros = ErrosAoEncerrar(*serve);
    EXPECT_EQ(ContarOcorrencias(erros, aviso), 1) << erros;
}

// Answers go out under the server's identity: never on the servers' tree
// (its own status, a scale's state, another store's), the broker's own
// topics or a filter. Each refusal is said; the answer is not published.
TEST_F(ServeMqtt, AResponseTopicNotTheRequestersToNameIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Servir());
    ASSERT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading", Peso(1.25)), 10000));
    const struct {
        const char* resposta;
        const char* motivo;
    } recusadas[] = {
        {"vornbal/loja1/status", "it is under vornbal/, where the servers publish"},
        {"vornbal/loja1/a/state", "it is under vornbal/, where the servers publish"},
        {"vornbal/loja2/a/reading", "it is under vornbal/, where the servers publish"},
        {"vornbal", "it is under vornbal/, where the servers publish"},
        {"$SYS/broker/clients", "it begins with $, as the broker's own topics do"},
        {"resp/+", "it holds a wildcard (+ or #)"},
        {"resp/#", "it holds a wildcard (+ or #)"},
        // The client library will not send this one: it is written by hand.
        {"", "it is empty"},
    };
    int n = 0;
    for (const auto& c : recusadas) {
        const std::string correlacao = "recusado-" + std::to_string(n++);
        if (*c.resposta == '\0')
            ASSERT_TRUE(test::PublicarCru(broker.Porta(), "vornbal/loja1/a/weight/get", c.resposta, correlacao));
        else
            ASSERT_TRUE(cliente->Publicar("vornbal/loja1/a/weight/get", "", std::string(c.resposta), correlacao));
        EXPECT_TRUE(serve->processo->EsperarErro("a request on vornbal/loja1/a/weight/get is not answered on its "
                                                 "response topic '" + std::string(c.resposta) + "': " + c.motivo,
                                                 10000))
            << c.resposta << "\n" << serve->processo->Erros();
    }
    // One the requester may name is answered; its answer came after any
    // the server had published for those before it.
    ASSERT_TRUE(cliente->Publicar("vornbal/loja1/a/weight/get", "", "resp/caixa-3", "aceito"));
    const auto r = cliente->Esperar(
        [](const TMensagem& m) { return m.Topico == "resp/caixa-3" && m.Correlacao == "aceito"; }, 10000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, "200") << r->Corpo;
    // The requests themselves are heard too, on their own topic.
    for (const auto& m : cliente->Mensagens())
        EXPECT_TRUE(m.Topico == "vornbal/loja1/a/weight/get" || !m.Correlacao.starts_with("recusado"))
            << "answered on " << m.Topico;
    const std::string erros = ErrosAoEncerrar(*serve);
    EXPECT_EQ(erros.find("Invalid function arguments"), std::string::npos) << erros;
}

// Requests over a connection without a user are not taken unless asked
// for; the scale is still published.
TEST_F(ServeMqtt, AnAnonymousConnectionTakesNoRequests) {
    for (const bool permitir : {false, true}) {
        std::vector<std::string> args = {"--scale", "a=balToledo@" + toledo->porta + ",poll=yes,interval=200,timeout=1000",
                                         "--mqtt", broker.Url(), "--mqtt-prefix", "vornbal/anonima"};
        if (permitir) args.push_back("--mqtt-allow-anonymous");
        // This server's own announcement, not the last one's.
        const std::size_t desde = cliente->Mensagens().size();
        serve = IniciarServe(args);
        ASSERT_TRUE(serve);
        const std::string correlacao = permitir ? "permitido" : "anonimo";
        ASSERT_TRUE(cliente->Esperar(
            [](const TMensagem& m) { return m.Topico == "vornbal/anonima/status" && m.Corpo == "online"; }, 10000, desde));
        ASSERT_TRUE(cliente->Publicar("vornbal/anonima/a/weight/get", "", "resp/anonima", correlacao));
        const auto r = cliente->Esperar(
            [&](const TMensagem& m) { return m.Topico == "resp/anonima" && m.Correlacao == correlacao; }, permitir ? 10000 : 3000);
        EXPECT_EQ(r.has_value(), permitir);
        const std::string erros = ErrosAoEncerrar(*serve);
        EXPECT_EQ(erros.find("requests over the broker are not taken") != std::string::npos, !permitir) << erros;
    }
}

// Over TLS the broker is trusted only when its certificate comes from the
// CA given: from another CA, nothing is published.
TEST_F(ServeMqtt, OverTlsTheBrokersCertificateIsChecked) {
    for (const bool certa : {false, true}) {
        const std::string prefixo = certa ? "vornbal/tls" : "vornbal/tls-errada";
        auto s = IniciarServe({"--scale", "a=balToledo@" + toledo->porta + ",poll=yes,interval=200", "--mqtt",
                               broker.UrlTls(), "--mqtt-ca", certa ? broker.Ca() : broker.OutraCa(), "--mqtt-user",
                               "vornbal", "--mqtt-password-file", broker.SenhaDoServidor(), "--mqtt-prefix", prefixo});
        ASSERT_TRUE(s);
        const auto estado = cliente->Esperar([&](const TMensagem& m) { return m.Topico == prefixo + "/a/state"; },
                                             certa ? 10000 : 3000);
        EXPECT_EQ(estado.has_value(), certa);
        const std::string erros = ErrosAoEncerrar(*s);
        EXPECT_EQ(erros.find("certificate verify failed") != std::string::npos, !certa) << erros;
    }
}

// Two stores, each with its own server and prefix, seen by one subscriber.
TEST_F(ServeMqtt, TwoStoresOnOneBroker) {
    auto outra = IniciarSim({"--model", "balToledo", "--pty", "--weight", "4.5"});
    ASSERT_TRUE(outra);
    ASSERT_NO_FATAL_FAILURE(Servir());
    // The second store from a configuration file.
    const std::string config = pasta.File("loja2.ini");
    std::ofstream(config) << "[serve]\nmqtt = " << broker.Url() << "\nmqtt-user = vornbal\nmqtt-password-file = "
                          << broker.SenhaDoServidor() << "\nmqtt-prefix = vornbal/loja2\n[scale a]\nmodel = balToledo\n"
                          << "port = " << outra->porta << "\npoll = yes\ninterval = 200\n";
    auto loja2 = IniciarServe({"--config", config});
    ASSERT_TRUE(loja2);
    EXPECT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading", Peso(1.25)), 10000));
    EXPECT_TRUE(cliente->Esperar(JsonEm("vornbal/loja2/a/reading", Peso(4.5)), 10000));
    for (const char* loja : {"vornbal/loja1/status", "vornbal/loja2/status"})
        EXPECT_TRUE(cliente->Esperar([&](const TMensagem& m) { return m.Topico == loja && m.Corpo == "online"; }, 10000)) << loja;
}

// The broker away: readings go on over HTTP; the server comes back with
// its state, and the readings made meanwhile reach a subscriber whose
// session the broker kept.
TEST_F(ServeMqtt, TheBrokerAwayLosesNoReading) {
    ASSERT_NO_FATAL_FAILURE(Servir());
    ASSERT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading", Peso(1.25)), 10000));
    broker.Parar();

    for (const double peso : {3.5, 4.75}) {
        ASSERT_TRUE(toledo->Comando("weight " + std::to_string(peso)));
        const auto r = serve->Get("/scales/a/weight?timeout=2000");
        ASSERT_EQ(r.Status, 200) << r.Corpo;
        EXPECT_EQ(json::parse(r.Corpo).value("weight", 0.0), peso);
        // Seen by the monitoring too, so each is an event of its own.
        ASSERT_TRUE(EsperarAte(10000, [&] {
            const auto j = json::parse(serve->Get("/scales/a").Corpo, nullptr, false);
            return !j.is_discarded() && j.value("weight", json()) == peso;
        }));
    }
    const auto antes = cliente->Mensagens().size();
    broker.Iniciar();
    ASSERT_TRUE(cliente->Conectado(2, 20000));
    for (const double peso : {3.5, 4.75})
        EXPECT_TRUE(cliente->Esperar(JsonEm("vornbal/loja1/a/reading", Peso(peso)), 40000)) << peso;
    // The status and the state are published again on reconnecting.
    EXPECT_TRUE(cliente->Esperar(
        [](const TMensagem& m) { return m.Topico == "vornbal/loja1/status" && m.Corpo == "online"; }, 10000, antes));
    EXPECT_TRUE(cliente->Esperar([](const TMensagem& m) { return m.Topico == "vornbal/loja1/a/state"; }, 10000, antes));
    const std::string erros = ErrosAoEncerrar(*serve);
    EXPECT_NE(erros.find("mqtt: connected again"), std::string::npos) << erros;
}

// A peer that takes the connection and never acknowledges it is said not to
// answer within the connect time-out, not after the keepalive as an
// "Unknown error".
TEST(ServeMqttSemBroker, APeerThatNeverAcknowledgesIsSaidNotToAnswer) {
    // The kernel completes every connection to a listening socket; nothing
    // here ever reads or writes one.
    TVornFd escuta(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    ASSERT_TRUE(escuta);
    ASSERT_EQ(::bind(escuta.Get(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    ASSERT_EQ(::listen(escuta.Get(), 16), 0);
    ASSERT_EQ(::getsockname(escuta.Get(), reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(ntohs(endereco.sin_port));

    auto sim = IniciarSim({"--model", "balToledo", "--pty"});
    ASSERT_TRUE(sim);
    auto serve = IniciarServe({"--scale", "a=balToledo@" + sim->porta, "--mqtt", url, "--mqtt-prefix", "vornbal/mudo"});
    ASSERT_TRUE(serve);
    // The keepalive would end it at 30 s or more, with no word of why.
    EXPECT_TRUE(serve->processo->EsperarErro(" did not answer", 60000)) << serve->processo->Erros();
    const std::string erros = ErrosAoEncerrar(*serve);
    EXPECT_NE(erros.find("mqtt: " + url + " did not answer: no acknowledgement (CONNACK) within 10 s of connecting"),
              std::string::npos)
        << erros;
    EXPECT_EQ(erros.find("Unknown error"), std::string::npos) << erros;
}

}  // namespace
}  // namespace vornbal
