#include "serve/ServeMqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "util/VornTexto.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveS = 30;
// How long a broker that took the connection has to acknowledge it
// (CONNACK) before it is said not to answer.
constexpr int kPrazoConexaoS = 10;
// Distinct warnings said about requests; past these, the rest go unsaid.
constexpr std::size_t kMaxAvisos = 256;

struct TSoltarMosquitto {
    void operator()(mosquitto* m) const noexcept { mosquitto_destroy(m); }
};

// What the client library allocates for a property it reads.
struct TLivre {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Properties for one publish, freed with it.
class TPropriedades {
public:
    TPropriedades() = default;
    ~TPropriedades() { mosquitto_property_free_all(&fs_lista); }
    TPropriedades(const TPropriedades&) = delete;
    TPropriedades& operator=(const TPropriedades&) = delete;
    mosquitto_property** Endereco() noexcept { return &fs_lista; }
    const mosquitto_property* Lista() const noexcept { return fs_lista; }

private:
    mosquitto_property* fs_lista = nullptr;
};

// weight/get takes an empty body or {"timeout": MS, "sale": true,
// "min": KG, "settle": MS}, numbers or text; the same checks as the query
// of GET /scales/ID/weight then apply.
std::optional<std::string> PedidoDeLeitura(const std::string& corpo, TPedidoHttp& pedido) {
    if (corpo.empty()) return std::nullopt;
    const auto json = nlohmann::json::parse(corpo, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return "expected nothing or a JSON object such as {\"sale\": true, \"min\": 0.1}";
    const auto texto = [](const nlohmann::json& v) -> std::optional<std::string> {
        if (v.is_string()) return v.get<std::string>();
        if (v.is_number_integer()) return std::to_string(v.get<long long>());
        if (v.is_number()) return TextoPeso(v.get<double>());
        if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
        return std::nullopt;
    };
    for (const auto& [chave, valor] : json.items()) {
        const auto t = texto(valor);
        if (!t) return "invalid " + chave + " (expected a number or text)";
        if (chave == "timeout")
            pedido.TimeOut = t;
        else if (chave == "sale")
            pedido.Venda = t;
        else if (chave == "min")
            pedido.Minimo = t;
        else if (chave == "settle")
            pedido.Assentar = t;
        else
            return "unknown key '" + chave + "' (expected timeout, sale, min or settle)";
    }
    return std::nullopt;
}

// Why an answer is not published on the response topic a request names;
// nothing when it may be. Answers go out under the server's identity, so
// they stay out of the tree the servers publish in (the first level of the
// prefix: vornbal/ by default), out of the broker's own topics ($SYS/...),
// and on one topic, not a filter.
std::optional<std::string> RespostaRecusada(const std::string& topico, const std::string& prefixo) {
    if (topico.empty()) return std::string("it is empty");
    if (topico.find_first_of("+#") != std::string::npos) return std::string("it holds a wildcard (+ or #)");
    if (topico.front() == '$') return std::string("it begins with $, as the broker's own topics do");
    const std::string raiz = prefixo.substr(0, prefixo.find('/'));
    if (topico == raiz || topico.rfind(raiz + "/", 0) == 0)
        return "it is under " + raiz + "/, where the servers publish";
    if (mosquitto_pub_topic_check(topico.c_str()) != MOSQ_ERR_SUCCESS || Utf8Valido(topico) != topico)
        return std::string("it is no valid topic");
    return std::nullopt;
}

// What the client library says of a connection it ended; for a broker that
// stops answering it has only "Unknown error".
std::string TextoDoErro(int rc) {
    if (rc == MOSQ_ERR_KEEPALIVE) return "no answer within the keepalive of " + std::to_string(kKeepAliveS) + " s";
    return mosquitto_strerror(rc);
}

}  // namespace

struct TPublicadorMqtt::TNucleo : std::enable_shared_from_this<TNucleo> {
    TMqttConfig Config;
    const TQuadro& Quadro;
    const TRotas& Rotas;
    std::unique_ptr<mosquitto, TSoltarMosquitto> Cliente;
    std::atomic<int> Pendentes{0};
    std::atomic<long> Perdidas{0};
    std::atomic<bool> Fechando{false};
    bool Comandos = false;

    std::mutex Mutex;
    std::condition_variable Confirmado;
    std::condition_variable Mudou;  // connected, away, or closing
    bool Conectado = false;
    bool JaConectou = false;
    bool AvisouQueda = false;
    std::string UltimoErro;  // the client library's, said once until it changes
    // What was said of refused requests, so a client repeating one does
    // not fill the log.
    std::set<std::string> Avisados;
    bool CalouAvisos = false;

    TNucleo(const TMqttConfig& config, const TQuadro& quadro, const TRotas& rotas)
        : Config(config), Quadro(quadro), Rotas(rotas) {}

    std::string Topico(const std::string& resto) const { return Config.Prefixo + "/" + resto; }

    // Queues a message; false when it is dropped (too many wait already,
    // or the library refused it). QoS 1 messages published while the
    // broker is away are kept by the library and sent on reconnection.
    bool Publicar(const std::string& topico, const std::string& corpo, bool retido, const mosquitto_property* props) {
        if (Pendentes.load() >= MaxPendentes) {
            ++Perdidas;
            return false;
        }
        // Counted first: the broker's answer may come before this returns.
        ++Pendentes;
        const int rc = mosquitto_publish_v5(Cliente.get(), nullptr, topico.c_str(), static_cast<int>(corpo.size()),
                                            corpo.data(), kQos, retido, props);
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
            --Pendentes;
            std::fprintf(stderr, "vornbal serve: mqtt: %s not published: %s\n", topico.c_str(), mosquitto_strerror(rc));
            return false;
        }
        return true;
    }

    void PublicarJson(const std::string& topico, const std::string& corpo, bool retido) {
        TPropriedades props;
        mosquitto_property_add_string(props.Endereco(), MQTT_PROP_CONTENT_TYPE, "application/json");
        Publicar(topico, corpo, retido, props.Lista());
    }

    // Each warning about requests once, up to kMaxAvisos of them.
    void AvisarUmaVez(const std::string& chave, const std::string& texto) {
        std::lock_guard lock(Mutex);
        if (Avisados.count(chave) != 0) return;
        if (Avisados.size() >= kMaxAvisos) {
            if (!CalouAvisos)
                std::fprintf(stderr, "vornbal serve: mqtt: more requests were refused; they are no longer said\n");
            CalouAvisos = true;
            return;
        }
        Avisados.insert(chave);
        std::fprintf(stderr, "vornbal serve: mqtt: %s\n", texto.c_str());
    }

    void AoConectar(int rc) {
        if (rc != 0) {
            {
                std::lock_guard lock(Mutex);
                AvisouQueda = true;
            }
            Mudou.notify_all();
            std::fprintf(stderr, "vornbal serve: mqtt: %s refused the connection: %s\n", Config.Url.c_str(),
                         mosquitto_reason_string(rc));
            return;
        }
        bool voltou;
        {
            std::lock_guard lock(Mutex);
            voltou = JaConectou;
            JaConectou = true;
            Conectado = true;
            AvisouQueda = false;
            UltimoErro.clear();
        }
        Mudou.notify_all();
        const long perdidas = Perdidas.exchange(0);
        std::fprintf(stderr, "vornbal serve: mqtt: connected%s to %s as %s/...\n", voltou ? " again" : "",
                     Config.Url.c_str(), Config.Prefixo.c_str());
        if (perdidas > 0)
            std::fprintf(stderr, "vornbal serve: mqtt: %ld messages were dropped while the broker was away\n", perdidas);
        // Requests first: "online" is said once they are taken.
        if (Comandos) {
            for (const char* comando : {"+/weight/get", "+/price/set"}) {
                const int r = mosquitto_subscribe_v5(Cliente.get(), nullptr, Topico(comando).c_str(), kQos, 0, nullptr);
                if (r != MOSQ_ERR_SUCCESS)
                    std::fprintf(stderr, "vornbal serve: mqtt: cannot take requests on %s: %s\n",
                                 Topico(comando).c_str(), mosquitto_strerror(r));
            }
        }
        // A broker that restarted may have lost what it retained.
        Publicar(Topico("status"), "online", true, nullptr);
        for (const auto& retrato : Quadro.Retratos()) PublicarJson(Topico(retrato.Id + "/state"), JsonDoRetrato(retrato), true);
    }

    void AoCair(int rc) {
        std::lock_guard lock(Mutex);
        Conectado = false;
        Mudou.notify_all();
        if (rc == 0 || Fechando.load() || AvisouQueda) return;
        AvisouQueda = true;
        std::fprintf(stderr, "vornbal serve: mqtt: %s is away (%s); trying again with a growing pause\n",
                     Config.Url.c_str(), TextoDoErro(rc).c_str());
    }

    // A broker that takes the connection and never acknowledges it would
    // be heard of only when the keepalive ends it: said within
    // kPrazoConexaoS instead. Runs on a thread of its own until closing.
    void Vigiar() {
        std::unique_lock lock(Mutex);
        while (!Fechando.load()) {
            // Wait for a connection under way that nothing has been said of.
            Mudou.wait(lock, [&] { return Fechando.load() || (!Conectado && !AvisouQueda); });
            if (Fechando.load()) return;
            const bool resolvida = Mudou.wait_for(lock, std::chrono::seconds(kPrazoConexaoS),
                                                  [&] { return Fechando.load() || Conectado || AvisouQueda; });
            if (resolvida) {
                // Connected: wait for it to end before timing the next one.
                Mudou.wait(lock, [&] { return Fechando.load() || !Conectado; });
                continue;
            }
            AvisouQueda = true;
            std::fprintf(stderr,
                         "vornbal serve: mqtt: %s did not answer: no acknowledgement (CONNACK) within %d s of "
                         "connecting (is it an MQTT broker?); trying again with a growing pause\n",
                         Config.Url.c_str(), kPrazoConexaoS);
        }
    }

    // The library's own account of what failed (a certificate refused, a
    // name not resolved), which its callbacks do not give: once each.
    void AoRegistrar(int nivel, const char* texto) {
        if ((nivel & MOSQ_LOG_ERR) == 0 || texto == nullptr || Fechando.load()) return;
        std::lock_guard lock(Mutex);
        if (UltimoErro == texto) return;
        UltimoErro = texto;
        std::fprintf(stderr, "vornbal serve: mqtt: %s: %s\n", Config.Url.c_str(), texto);
    }

    void AoConfirmar() {
        if (Pendentes.load() > 0) --Pendentes;
        std::lock_guard lock(Mutex);
        Confirmado.notify_all();
    }

    // PREFIX/ID/weight/get or PREFIX/ID/price/set, answered on the
    // request's response topic with its correlation data, the answer's
    // HTTP status in the user property "status".
    void AoReceber(const mosquitto_message* mensagem, const mosquitto_property* props) {
        if (Fechando.load() || mensagem->topic == nullptr) return;
        const std::string topico = mensagem->topic;
        const std::string inicio = Config.Prefixo + "/";
        if (topico.rfind(inicio, 0) != 0) return;
        const std::string resto = topico.substr(inicio.size());
        const auto barra = resto.find('/');
        if (barra == std::string::npos) return;
        const std::string id = resto.substr(0, barra);
        const std::string comando = resto.substr(barra + 1);

        if (comando != "weight/get" && comando != "price/set") return;
        const std::string onde = TextoDeUmaLinha(topico);
        // One kept by the broker would be run again on every connection,
        // of this server and of the next one.
        if (mensagem->retain)
            return AvisarUmaVez("retained " + topico, "ignored a retained request on " + onde +
                                                          ": requests are acted on only when sent");

        char* resposta = nullptr;
        mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &resposta, false);
        const std::unique_ptr<char, TLivre> respostaLivre(resposta);
        if (resposta == nullptr)
            return AvisarUmaVez("no response topic " + topico,
                                "a request on " + onde + " without a response topic is ignored");
        if (const auto motivo = RespostaRecusada(resposta, Config.Prefixo))
            return AvisarUmaVez("response topic " + std::string(resposta),
                                "a request on " + onde + " is not answered on its response topic '" +
                                    TextoDeUmaLinha(resposta) + "': " + *motivo);
        void* correlacao = nullptr;
        uint16_t tamanho = 0;
        mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlacao, &tamanho, false);
        const std::unique_ptr<void, TLivre> correlacaoLivre(correlacao);

        const std::weak_ptr<TNucleo> fraco = weak_from_this();
        const std::string para = resposta;
        const std::string dados = correlacao != nullptr ? std::string(static_cast<const char*>(correlacao), tamanho)
                                                        : std::string();
        const bool temDados = correlacao != nullptr;
        const TRotas::TResponder responder = [fraco, para, dados, temDados](TRespostaHttp r) {
            const auto nucleo = fraco.lock();
            if (!nucleo || nucleo->Fechando.load()) return;
            TPropriedades p;
            if (temDados)
                mosquitto_property_add_binary(p.Endereco(), MQTT_PROP_CORRELATION_DATA, dados.data(),
                                              static_cast<uint16_t>(dados.size()));
            mosquitto_property_add_string(p.Endereco(), MQTT_PROP_CONTENT_TYPE, "application/json");
            mosquitto_property_add_string_pair(p.Endereco(), MQTT_PROP_USER_PROPERTY, "status",
                                               std::to_string(r.Status).c_str());
            nucleo->Publicar(para, r.Corpo, false, p.Lista());
        };

        // The cap of an HTTP body holds here too: a price is a few bytes.
        if (mensagem->payloadlen < 0 || static_cast<std::size_t>(mensagem->payloadlen) > MaxCorpo)
            return responder(CorpoGrandeDemais());
        TPedidoHttp pedido;
        pedido.Versao = "MQTT/5";
        const std::string corpo(static_cast<const char*>(mensagem->payload),
                                mensagem->payload != nullptr ? static_cast<std::size_t>(mensagem->payloadlen) : 0);
        if (comando == "weight/get") {
            pedido.Metodo = "GET";
            pedido.Caminho = "/scales/" + id + "/weight";
            if (const auto erro = PedidoDeLeitura(corpo, pedido)) return responder(RespostaDeErro(400, *erro));
        } else {
            pedido.Metodo = "POST";
            pedido.Caminho = "/scales/" + id + "/price";
            pedido.Corpo = corpo;
        }
        pedido.Alvo = pedido.Caminho;
        Rotas.AtenderDoBroker(pedido, responder);
    }
};

TPublicadorMqtt::TPublicadorMqtt(const TMqttConfig& config, const TQuadro& quadro, const TRotas& rotas)
    : fs_nucleo(std::make_shared<TNucleo>(config, quadro, rotas)) {
    static std::once_flag iniciada;
    std::call_once(iniciada, [] { mosquitto_lib_init(); });
    TNucleo& n = *fs_nucleo;
    n.Comandos = !config.Usuario.empty() || config.PermitirAnonimo;
    // The id is the broker's to choose: each start is a new session, and
    // what the broker has not taken yet is sent again by this side.
    n.Cliente.reset(mosquitto_new(nullptr, true, &n));
    if (!n.Cliente) throw Exception("mqtt: the client could not be made");
    mosquitto* m = n.Cliente.get();
    const auto conferir = [&](int rc, const char* oque) {
        if (rc != MOSQ_ERR_SUCCESS) throw Exception(std::string("mqtt: ") + oque + ": " + mosquitto_strerror(rc));
    };
    conferir(mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5), "MQTT 5");
    const std::string status = n.Topico("status");
    conferir(mosquitto_will_set_v5(m, status.c_str(), 7, "offline", kQos, true, nullptr), "last will");
    if (!config.Usuario.empty())
        conferir(mosquitto_username_pw_set(m, config.Usuario.c_str(), config.Senha.empty() ? nullptr : config.Senha.c_str()),
                 "user");
    if (config.Tls)
        conferir(mosquitto_tls_set(m, config.Ca.empty() ? nullptr : config.Ca.c_str(),
                                   config.Ca.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr),
                 "TLS");
    conferir(mosquitto_reconnect_delay_set(m, 1, 30, true), "reconnection");
    mosquitto_connect_v5_callback_set(m, [](mosquitto*, void* obj, int rc, int, const mosquitto_property*) {
        static_cast<TNucleo*>(obj)->AoConectar(rc);
    });
    mosquitto_disconnect_v5_callback_set(m, [](mosquitto*, void* obj, int rc, const mosquitto_property*) {
        static_cast<TNucleo*>(obj)->AoCair(rc);
    });
    mosquitto_publish_v5_callback_set(m, [](mosquitto*, void* obj, int, int, const mosquitto_property*) {
        static_cast<TNucleo*>(obj)->AoConfirmar();
    });
    mosquitto_log_callback_set(m, [](mosquitto*, void* obj, int nivel, const char* texto) {
        static_cast<TNucleo*>(obj)->AoRegistrar(nivel, texto);
    });
    mosquitto_message_v5_callback_set(
        m, [](mosquitto*, void* obj, const mosquitto_message* mensagem, const mosquitto_property* props) {
            static_cast<TNucleo*>(obj)->AoReceber(mensagem, props);
        });
    conferir(mosquitto_loop_start(m), "client thread");
    fs_vigia = std::thread([nucleo = fs_nucleo] { nucleo->Vigiar(); });
    // Returns at once: the connection, and each later one, is made on the
    // library's thread; an answer that does not come ends with the keepalive.
    const int rc = mosquitto_connect_async(m, config.Host.c_str(), config.Porta, kKeepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) n.AoCair(rc == MOSQ_ERR_ERRNO ? MOSQ_ERR_CONN_LOST : rc);
    if (!n.Comandos)
        std::fprintf(stderr,
                     "vornbal serve: mqtt: requests over the broker are not taken: the connection has no user "
                     "(--mqtt-user, or --mqtt-allow-anonymous)\n");
}

TPublicadorMqtt::~TPublicadorMqtt() { Encerrar(0); }

void TPublicadorMqtt::AoMudar(const TRetrato& retrato, const char* evento, const std::string& json) {
    TNucleo& n = *fs_nucleo;
    if (n.Fechando.load()) return;
    const bool estado = std::string_view(evento) == "state";
    n.PublicarJson(n.Topico(retrato.Id + (estado ? "/state" : "/reading")), json, estado);
}

void TPublicadorMqtt::Encerrar(int prazoMs) {
    TNucleo& n = *fs_nucleo;
    if (n.Fechando.exchange(true)) return;
    {
        // Under the lock, so the watch cannot miss it between two looks.
        std::lock_guard lock(n.Mutex);
    }
    n.Mudou.notify_all();
    if (fs_vigia.joinable()) fs_vigia.join();
    mosquitto* m = n.Cliente.get();
    bool conectado;
    {
        std::lock_guard lock(n.Mutex);
        conectado = n.Conectado;
    }
    // A clean end says "offline" itself, once what is on its way has been
    // taken; an end with no time for that leaves it to the broker's will.
    bool disse = false;
    if (conectado && prazoMs > 0 && n.Publicar(n.Topico("status"), "offline", true, nullptr)) {
        std::unique_lock lock(n.Mutex);
        n.Confirmado.wait_for(lock, std::chrono::milliseconds(prazoMs), [&] { return n.Pendentes.load() == 0; });
        disse = true;
    }
    if (disse)
        mosquitto_disconnect(m);
    else
        mosquitto_disconnect_v5(m, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
    mosquitto_loop_stop(m, false);
}

}  // namespace vornbal::cli
