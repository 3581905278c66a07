#pragma once
// What `vornbal serve` is told to do: its scales, where it listens and who
// may ask, from the command line and from a configuration file.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "util/VornAssinatura.h"

namespace vornbal::cli {

struct TBalancaConfig {
    std::string Id;  // ASCII letters, digits, "-" and "_": it is part of the paths
    std::string Nome;  // what people read on the page (any UTF-8); empty: the id
    TOpcoes Opcoes;  // model, port, serial settings, time-out, interval, poll, logs
    std::string Origem;  // "--scale" or "FILE, line N", for messages
    std::string Diario;  // the sales journal of sale-grade readings; empty: none
    std::string ChaveDiario;  // the file of the secret key that signs its lines; empty: unsigned
    std::shared_ptr<const TVornChaveSecreta> Chave;  // read from it at start
};

// A broker `vornbal serve` publishes its scales to.
struct TMqttConfig {
    std::string Url;  // as given; empty: no broker
    std::string Host;
    int Porta = 1883;
    bool Tls = false;     // mqtts://
    std::string Ca;       // the CA file for mqtts; empty: the system's
    std::string Usuario;  // empty: anonymous
    std::string Senha;    // from the password file
    std::string Prefixo;  // empty: vornbal/<host name>
    bool PermitirAnonimo = false;  // commands over an anonymous connection
};

struct TServeConfig {
    std::vector<TBalancaConfig> Balancas;
    std::string Endereco = "127.0.0.1";
    int Porta = 8787;
    std::vector<std::string> Origens;  // allowed cross-origin callers
    std::string Token;                 // empty: none required
    std::optional<char> SeparadorDecimal;
    TMqttConfig Mqtt;
};

// The groups of settings a scale takes: those of `vornbal read` plus the
// monitoring interval and polling.
unsigned GruposDeBalanca();

// "ID=MODEL@PORT[,key=value...]". Raises TErroUso.
TBalancaConfig BalancaDeTexto(std::string_view texto);
// "ADDR:PORT", "[IPv6]:PORT" or "localhost:PORT". Raises TErroUso.
void EnderecoDeTexto(std::string_view texto, TServeConfig& config);
// The decoders' decimal separator: one printable character. Raises TErroUso.
void SeparadorDeTexto(std::string_view texto, TServeConfig& config);
// "https://pos.example.com": scheme, host and optional port, nothing more.
void AcrescentarOrigem(std::string_view texto, TServeConfig& config);
// The token in the first line of a file; refuses a file others can read or
// change.
std::string TokenDeArquivo(const std::string& caminho);
// A configuration file (INI); command-line settings given later override
// its server settings, and add scales to its own.
void CarregarConfig(const std::string& caminho, TServeConfig& config);
// Refuses two scales with one id. Raises TErroUso.
void ConferirBalancas(const TServeConfig& config);

// The broker settings, one key each as the command line names them
// (mqtt, mqtt-ca, mqtt-user, mqtt-password-file, mqtt-prefix,
// mqtt-allow-anonymous); false for a key that is none of them. Raises TErroUso.
bool AplicarMqtt(std::string_view chave, std::string_view valor, TServeConfig& config);
// Settings that need a broker, or mqtts, refused without; the prefix
// defaulted. Raises TErroUso.
void ConferirMqtt(TServeConfig& config);

}  // namespace vornbal::cli
