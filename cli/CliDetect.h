#pragma once
// `vornbal detect`: which scale model talks on a serial port, at which
// baud and framing. A port is first only listened to, at each rate, for a
// scale that sends on its own; then, if the user named it, asked with each
// model's own request, one request per rate for all the models that share
// it. A model counts when a whole frame decodes, by its own driver, to a
// plausible reading, and is confirmed by a second frame or exchange.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "device/serial/VornSerialPort.h"

namespace vornbal::cli {

// A line setting as the detection reports it.
struct TAjusteLinha {
    int Baud = 9600;
    int BitsDados = 8;
    char Paridade = 'N';  // N, E or O
    int BitsParada = 1;
};
std::string TextoAjuste(const TAjusteLinha& a);  // "9600 7E1"

// The framing bytes read at 8N1 were sent with: the eighth bit of a 7E1 or
// 7O1 line is its parity bit, so when every byte's high bit is the even
// (odd) parity of its low seven, the line is 7E1 (7O1); bytes that never
// set it read the same at 8N1. `dados` gets the bytes as a receiver of
// that framing takes them.
TAjusteLinha EnquadramentoDosBytes(std::string_view bytes, int baud, std::string& dados);

// One model whose driver takes a reply for a plausible reading.
struct TCandidato {
    TVornBALModelo Modelo{};
    TLeituraPeso Leitura;
    // For balMarte, whose reply is read through a window: where the weight
    // was found in it (1-based) and how long it is; else 0.
    int PosIni = 0;
    int PosFim = 0;
};

// The models (of those given) whose drivers find in `bytes` a whole frame
// that decodes to a plausible reading: a weight, zero or a state, within a
// scale's range. Most specific first: frames of fixed length before frames
// with an opening and a closing byte, before frames closed only, then the
// longer frame. A driver that raises on the bytes does not take them.
// With meioDeQuadro, the bytes may start inside a frame (a line listened
// to): what comes before a model's first frame boundary is not its frame.
std::vector<TCandidato> Reconhecer(std::string_view bytes, const std::vector<TVornBALModelo>& modelos,
                                   bool meioDeQuadro = false);

// The models the detection tries by default: all but the generic ones,
// whose reply is whatever window the user sets and so fits anything.
std::vector<TVornBALModelo> ModelosDetectaveis();

// A request and the models asked with it.
struct TGrupoPedido {
    std::string Pedido;  // bytes
    std::vector<TVornBALModelo> Modelos;
    int PausaMs = 200;  // the longest pause of its models' drivers before they read
};
// The models' requests as their drivers send them, grouped; scales that are
// never asked are left out. ENQ first, ENQ "D05" last.
std::vector<TGrupoPedido> GruposDePedido(const std::vector<TVornBALModelo>& modelos);

constexpr int kBaudsPadrao[] = {9600, 4800, 2400, 19200};

struct TOpcoesDeteccao {
    std::vector<int> Bauds{std::begin(kBaudsPadrao), std::end(kBaudsPadrao)};
    std::vector<TVornBALModelo> Modelos = ModelosDetectaveis();
    bool Perguntar = true;  // false: listen only, write nothing
};

// The longest one port's sweep may take with these options, in ms.
long long OrcamentoMs(const TOpcoesDeteccao& opcoes);

struct TAchado {
    std::string Porta;
    bool Achou = false;
    std::vector<TCandidato> Candidatos;  // most specific first
    TAjusteLinha Ajuste;
    bool Confirmado = false;  // two frames or exchanges agreed
    bool Perguntado = false;  // found by asking, not by listening
    std::string Pedido;       // the request that found it
    std::string Quadro;       // the bytes that decided it
    std::string Mensagem;     // "nenhuma balança encontrada", or why the port was not tried
};

using TProgresso = std::function<void(const std::string& linha)>;

// Sweeps one serial port. Raises on a port that cannot be opened.
TAchado DetectarNaPorta(const std::string& porta, const TOpcoesDeteccao& opcoes, const TProgresso& progresso);

// The serial ports `vornbal ports` lists that a detection may listen on:
// present, open to this user and held by no other program. Each one left
// out is said in `deixadas` with the reason.
std::vector<std::string> PortasLivres(const std::vector<TVornPortaListada>& listadas, std::vector<std::string>& deixadas);

// A `vornbal serve` configuration with a [scale ID] section per scale found.
std::string ConfigDeServe(const std::vector<TAchado>& achados);

// "none", "even", "odd".
const char* NomeParidade(char paridade) noexcept;

int ExecutarDetect(const TOpcoes& o);

}  // namespace vornbal::cli
