#pragma once
// A real MQTT broker (mosquitto) for the tests, on a free loopback port,
// with users and an access list; and a client that records what it hears
// and asks MQTT 5 requests.

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "util/VornFd.h"

namespace vornbal::test {

// Whether something accepts connections on the port, tried until the deadline.
inline bool Aceita(int porta, int prazoMs) {
    const long long prazo = Agora() + prazoMs;
    do {
        TVornFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(porta));
        if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Agora() < prazo);
    return false;
}

// mosquitto with three users: "vornbal" (the servers: everything under
// vornbal/), "cliente" (reads everything, asks requests, gets answers
// under resp/) and anonymous connections, which may publish and read
// under vornbal/ too, so only the server's own rule keeps their
// requests out. Messages persist across a restart. Also a TLS listener,
// with a certificate for 127.0.0.1 from a CA of the test's own.
class TBroker {
public:
    TBroker() {
        const std::filesystem::path d = fs_dir.Path();
        const std::string senhas = (d / "passwords").string();
        if (Rodar({"/usr/bin/mosquitto_passwd", "-c", "-b", senhas, "vornbal", "segredo-do-servidor"}) != 0 ||
            Rodar({"/usr/bin/mosquitto_passwd", "-b", senhas, "cliente", "segredo-do-cliente"}) != 0)
            throw std::runtime_error("mosquitto_passwd failed");
        std::ofstream(d / "acl") << "topic readwrite vornbal/#\ntopic write resp/#\n"
                                    "user vornbal\ntopic readwrite vornbal/#\ntopic write resp/#\n"
                                    "user cliente\ntopic readwrite vornbal/#\ntopic readwrite resp/#\n";
        fs_porta = FreeLoopbackPort();
        fs_portaTls = FreeLoopbackPort();
        Certificados(d);
        // Started as root, mosquitto would become user mosquitto, who
        // cannot read the test's private folder.
        std::ofstream(d / "mosquitto.conf") << (::geteuid() == 0 ? "user root\n" : "")
                                            << "listener " << fs_porta << " 127.0.0.1\n"
                                            << "allow_anonymous true\n"
                                            << "password_file " << senhas << "\n"
                                            << "acl_file " << (d / "acl").string() << "\n"
                                            << "persistence true\n"
                                            << "persistence_location " << d.string() << "/\n"
                                            << "listener " << fs_portaTls << " 127.0.0.1\n"
                                            << "cafile " << (d / "ca.crt").string() << "\n"
                                            << "certfile " << (d / "server.crt").string() << "\n"
                                            << "keyfile " << (d / "server.key").string() << "\n";
        std::ofstream(d / "server.pw") << "segredo-do-servidor\n";
        std::filesystem::permissions(d / "server.pw", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        Iniciar();
    }
    ~TBroker() { Parar(); }

    void Iniciar() {
        const std::string conf = (std::filesystem::path(fs_dir.Path()) / "mosquitto.conf").string();
        fs_processo = std::make_unique<TProcesso>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", conf}, false);
        if (!Aceita(fs_porta, 10000) || !Aceita(fs_portaTls, 10000)) {
            fs_processo->Esperar(100);
            ADD_FAILURE() << "the broker did not start: " << fs_processo->Erros();
        }
    }
    // Ends the broker as a service stop would: it saves what it holds.
    void Parar() {
        if (!fs_processo) return;
        fs_processo->Sinal(SIGTERM);
        fs_processo->Esperar(10000);
        fs_processo.reset();
    }
    int Porta() const { return fs_porta; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(fs_porta); }
    std::string UrlTls() const { return "mqtts://127.0.0.1:" + std::to_string(fs_portaTls); }
    std::string Ca() const { return (std::filesystem::path(fs_dir.Path()) / "ca.crt").string(); }
    // A CA that signed nothing the broker shows.
    std::string OutraCa() const { return (std::filesystem::path(fs_dir.Path()) / "outra-ca.crt").string(); }
    std::string SenhaDoServidor() const { return (std::filesystem::path(fs_dir.Path()) / "server.pw").string(); }

private:
    static int Rodar(const std::vector<std::string>& argumentos) {
        TProcesso p(argumentos, false);
        return p.Esperar(10000).value_or(-1);
    }
    // Two CAs (EC keys: quick to make), the broker's certificate from the first.
    static void Certificados(const std::filesystem::path& d) {
        const auto f = [&](const char* nome) { return (d / nome).string(); };
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        const auto req = [&](std::vector<std::string> extra) {
            std::vector<std::string> a{"/usr/bin/openssl", "req"};
            a.insert(a.end(), ec.begin(), ec.end());
            a.insert(a.end(), extra.begin(), extra.end());
            return Rodar(a);
        };
        std::ofstream(d / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
        if (req({"-x509", "-days", "2", "-subj", "/CN=vornbal test CA", "-keyout", f("ca.key"), "-out", f("ca.crt")}) != 0 ||
            req({"-x509", "-days", "2", "-subj", "/CN=another CA", "-keyout", f("outra-ca.key"), "-out",
                 f("outra-ca.crt")}) != 0 ||
            req({"-subj", "/CN=127.0.0.1", "-keyout", f("server.key"), "-out", f("server.csr")}) != 0 ||
            Rodar({"/usr/bin/openssl", "x509", "-req", "-days", "2", "-in", f("server.csr"), "-CA", f("ca.crt"), "-CAkey",
                   f("ca.key"), "-CAcreateserial", "-extfile", f("san.ext"), "-out", f("server.crt")}) != 0)
            throw std::runtime_error("openssl could not make the test certificates");
    }

    TempDir fs_dir;
    int fs_porta = 0;
    int fs_portaTls = 0;
    std::unique_ptr<TProcesso> fs_processo;
};

// An MQTT 5 request written byte by byte, for what the client library will
// not send (an empty response topic): an anonymous CONNECT, a PUBLISH at
// QoS 0 with its response topic and correlation data, a DISCONNECT. True
// once the broker acknowledged the connection and took the rest.
//   CONNECT    10 len | 00 04 "MQTT" 05 02 00 3C 00 | 00 00 (no client id)
//   PUBLISH    30 len | topic(2+n) | props len | 08 response(2+n) 09 data(2+n) | body
//   DISCONNECT E0 00
inline bool PublicarCru(int porta, const std::string& topico, const std::string& resposta,
                        const std::string& correlacao) {
    const auto comTamanho = [](const std::string& texto) {
        return std::string{static_cast<char>(texto.size() >> 8), static_cast<char>(texto.size() & 0xff)} + texto;
    };
    // The remaining length, in 7-bit groups, low first.
    const auto pacote = [](unsigned char tipo, const std::string& corpo) {
        std::string p(1, static_cast<char>(tipo));
        std::size_t n = corpo.size();
        do {
            unsigned char b = n % 128;
            n /= 128;
            if (n > 0) b |= 0x80;
            p += static_cast<char>(b);
        } while (n > 0);
        return p + corpo;
    };
    const std::string propriedades = std::string(1, '\x08') + comTamanho(resposta) + '\x09' + comTamanho(correlacao);
    const std::string connect = pacote(0x10, std::string("\x00\x04MQTT\x05\x02\x00\x3c\x00\x00\x00", 13));
    const std::string resto =
        pacote(0x30, comTamanho(topico) + static_cast<char>(propriedades.size()) + propriedades) +
        std::string("\xe0\x00", 2);
    TVornFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(porta));
    if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    // The rest once the broker said yes: 20 len 00 00 ...
    if (::send(s.Get(), connect.data(), connect.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(connect.size()))
        return false;
    pollfd p{s.Get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    unsigned char connack[4] = {};
    if (::recv(s.Get(), connack, sizeof connack, 0) < 4 || connack[0] != 0x20 || connack[3] != 0) return false;
    if (::send(s.Get(), resto.data(), resto.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(resto.size())) return false;
    // The broker closes the connection once it took the DISCONNECT.
    char lixo[256];
    return ::poll(&p, 1, 10000) == 1 && ::recv(s.Get(), lixo, sizeof lixo, 0) >= 0;
}

struct TMensagem {
    std::string Topico;
    std::string Corpo;
    bool Retida = false;
    std::string Correlacao;
    std::string Status;  // the user property "status"
};

// A client on its own thread, recording each message it hears. Its
// session outlives a broker restart (clean start off, a fixed id).
class TClienteMqtt {
public:
    TClienteMqtt(int porta, const char* usuario, const char* senha, const std::string& id) {
        static std::once_flag iniciada;
        std::call_once(iniciada, [] { mosquitto_lib_init(); });
        fs_m.reset(mosquitto_new(id.c_str(), false, this));
        mosquitto_int_option(fs_m.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        if (usuario != nullptr) mosquitto_username_pw_set(fs_m.get(), usuario, senha);
        mosquitto_reconnect_delay_set(fs_m.get(), 1, 1, false);
        mosquitto_connect_v5_callback_set(fs_m.get(), [](mosquitto*, void* obj, int rc, int, const mosquitto_property*) {
            auto* c = static_cast<TClienteMqtt*>(obj);
            std::lock_guard lock(c->fs_mutex);
            if (rc == 0) ++c->fs_conexoes;
            c->fs_mudou.notify_all();
        });
        mosquitto_message_v5_callback_set(
            fs_m.get(), [](mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property* props) {
                auto* c = static_cast<TClienteMqtt*>(obj);
                TMensagem msg;
                msg.Topico = m->topic;
                if (m->payload != nullptr) msg.Corpo.assign(static_cast<const char*>(m->payload), m->payloadlen);
                msg.Retida = m->retain;
                void* dados = nullptr;
                uint16_t n = 0;
                if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &dados, &n, false) != nullptr) {
                    msg.Correlacao.assign(static_cast<const char*>(dados), n);
                    std::free(dados);
                }
                char* nome = nullptr;
                char* valor = nullptr;
                if (mosquitto_property_read_string_pair(props, MQTT_PROP_USER_PROPERTY, &nome, &valor, false) != nullptr) {
                    if (std::string(nome) == "status") msg.Status = valor;
                    std::free(nome);
                    std::free(valor);
                }
                std::lock_guard lock(c->fs_mutex);
                c->fs_mensagens.push_back(std::move(msg));
                c->fs_mudou.notify_all();
            });
        // MQTT 5 ends a session with its connection unless it says how
        // long to keep it.
        mosquitto_property* props = nullptr;
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 600);
        mosquitto_connect_bind_v5(fs_m.get(), "127.0.0.1", porta, 30, nullptr, props);
        mosquitto_property_free_all(&props);
        mosquitto_loop_start(fs_m.get());
    }
    ~TClienteMqtt() {
        mosquitto_disconnect(fs_m.get());
        mosquitto_loop_stop(fs_m.get(), false);
    }

    // Waits for the nth connection (1: the first).
    bool Conectado(int n, int prazoMs) {
        std::unique_lock lock(fs_mutex);
        return fs_mudou.wait_for(lock, std::chrono::milliseconds(prazoMs), [&] { return fs_conexoes >= n; });
    }
    bool Assinar(const std::string& filtro) {
        return mosquitto_subscribe_v5(fs_m.get(), nullptr, filtro.c_str(), 1, 0, nullptr) == MOSQ_ERR_SUCCESS;
    }
    // With a response topic when one is given, even an empty one; retained
    // by the broker when asked.
    bool Publicar(const std::string& topico, const std::string& corpo, const std::optional<std::string>& resposta = {},
                  const std::string& correlacao = {}, bool retida = false) {
        mosquitto_property* props = nullptr;
        if (resposta) mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, resposta->c_str());
        if (!correlacao.empty())
            mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlacao.data(),
                                          static_cast<uint16_t>(correlacao.size()));
        const int rc = mosquitto_publish_v5(fs_m.get(), nullptr, topico.c_str(), static_cast<int>(corpo.size()),
                                            corpo.data(), 1, retida, props);
        mosquitto_property_free_all(&props);
        return rc == MOSQ_ERR_SUCCESS;
    }
    // The first message heard, from the desde-th on, that satisfies aceita.
    std::optional<TMensagem> Esperar(const std::function<bool(const TMensagem&)>& aceita, int prazoMs,
                                     std::size_t desde = 0) {
        std::unique_lock lock(fs_mutex);
        std::optional<TMensagem> achada;
        fs_mudou.wait_for(lock, std::chrono::milliseconds(prazoMs), [&] {
            for (std::size_t i = desde; i < fs_mensagens.size(); ++i)
                if (const auto& m = fs_mensagens[i]; aceita(m)) {
                    achada = m;
                    return true;
                }
            return false;
        });
        return achada;
    }
    std::vector<TMensagem> Mensagens() {
        std::lock_guard lock(fs_mutex);
        return fs_mensagens;
    }

private:
    struct TSoltar {
        void operator()(mosquitto* m) const noexcept { mosquitto_destroy(m); }
    };
    std::unique_ptr<mosquitto, TSoltar> fs_m;
    std::mutex fs_mutex;
    std::condition_variable fs_mudou;
    std::vector<TMensagem> fs_mensagens;
    int fs_conexoes = 0;
};

}  // namespace vornbal::test
