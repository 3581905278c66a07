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

}  // namespace
}  // namespace vornbal
