#pragma once
// What `vornbal serve` is told to do: its scales, where it listens and who
// may ask, from the command line and from a configuration file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Cli.h"

namespace vornbal::cli {

struct TBalancaConfig {
    std::string Id;  // letters, digits, "-" and "_": it is part of the paths
    TOpcoes Opcoes;  // model, port, serial settings, time-out, interval, poll, logs
    std::string Origem;  // "--scale" or "FILE, line N", for messages
    std::string Diario;  // the sales journal of sale-grade readings; empty: none
};

struct TServeConfig {
    std::vector<TBalancaConfig> Balancas;
    std::string Endereco = "127.0.0.1";
    int Porta = 8787;
    std::vector<std::string> Origens;  // allowed cross-origin callers
    std::string Token;                 // empty: none required
    std::optional<char> SeparadorDecimal;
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

}  // namespace vornbal::cli
