#pragma once
// Which scale model talks on a port, at which baud and framing. A serial
// port is first only listened to, at each rate, for a scale that sends on
// its own; then, when the caller allows it, asked with each model's own
// request, one request per rate for all the models that share it. A TCP
// port (a serial-to-Ethernet converter) is listened to and asked once.
//
// A model counts only when several of its frames (or replies) each have
// exactly its scales' form, decode by its own driver to a plausible reading,
// and agree. Look-alikes whose drivers read the same frames differently are
// reported as such, each with what it read: the detection names one model
// only when no other reads the scale otherwise, or when the weight known to
// be on the plate settles it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scale/VornBAL.h"

namespace vornbal {

// A line setting as the detection reports it.
struct TAjusteLinha {
    int Baud = 9600;
    int BitsDados = 8;
    char Paridade = 'N';  // N, E or O
    int BitsParada = 1;
};
std::string TextoAjuste(const TAjusteLinha& a);  // "9600 7E1"
// "none", "even", "odd".
const char* NomeParidade(char paridade) noexcept;

// The framing bytes read at 8N1 were sent with: the eighth bit of a 7E1 or
// 7O1 line is its parity bit, so when every byte's high bit is the even
// (odd) parity of its low seven, the line is 7E1 (7O1); bytes that never
// set it read the same at 8N1. `dados` gets the bytes as a receiver of
// that framing takes them.
TAjusteLinha EnquadramentoDosBytes(std::string_view bytes, int baud, std::string& dados);

// One model whose driver reads the scale's frames alike.
struct TCandidato {
    TVornBALModelo Modelo{};
    TLeituraPeso Leitura;  // the newest frame's
    int Quadros = 0;       // frames (or replies) that agreed on it
    // For balMarte, whose reply is read through a window: where the weight
    // was found in it (1-based) and how long it is; else 0.
    int PosIni = 0;
    int PosFim = 0;
};
// "balToledo 1.25 kg ok": the model and what it reads.
std::string TextoDoCandidato(const TCandidato& c);

// A reading a detection takes for a scale's: a weight, zero or a state
// within a scale's range, written with digits where it is a weight.
bool LeituraPlausivel(const TLeituraPeso& leitura);

// Whether two readings say the same: the same status and weight.
bool MesmaLeitura(const TLeituraPeso& a, const TLeituraPeso& b);

// The models (of those given) each of whose frames in `bytes` has exactly
// the model's form and decodes, by its own driver, to a plausible reading
// (a weight, zero or a state within a scale's range), the newest
// `concordantes` of them all alike. Most specific first: frames of fixed
// length before frames with an opening and a closing byte, before frames
// closed only, then the longer frame. With meioDeQuadro, the bytes may
// start inside a frame (a line listened to): what comes before a model's
// first frame boundary is not its frame. `pedido`: the bytes are a reply
// to a request (a silence ends it) rather than a scale's own stream.
std::vector<TCandidato> Reconhecer(std::string_view bytes, const std::vector<TVornBALModelo>& modelos,
                                   bool meioDeQuadro = false, int concordantes = 1, bool pedido = true);

// The models the detection tries by default: all but the generic ones,
// whose reply is whatever window the user sets and so fits anything, and
// the HID scale, which is no serial line's.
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
    // A weight the user placed on the plate, in the model's unit: only the
    // models that read it (stable) are kept.
    std::optional<double> PesoConhecido;
    // Asked between steps (a second at most apart): true ends the sweep at
    // once, with Interrompida set. A server stops a detection whose client
    // left this way.
    std::function<bool()> Parar;
};

// The longest one port's sweep may take with these options, in ms.
long long OrcamentoMs(const TOpcoesDeteccao& opcoes);

// A candidate reads the known weight: stable, within a scale's rounding.
bool LeOPesoConhecido(const TCandidato& candidato, double conhecido);

struct TAchado {
    std::string Porta;
    bool Achou = false;
    // The models that read the scale. When Ambiguo is false they all read
    // it alike and the first is the one named; else they read it
    // differently and none is named.
    std::vector<TCandidato> Candidatos;
    bool Ambiguo = false;
    TAjusteLinha Ajuste;
    bool Tcp = false;         // a TCP port: no line settings
    bool Ocupada = false;     // held by another program: not tried
    bool Perguntado = false;  // found by asking, not by listening
    bool Interrompida = false;  // stopped by the caller (TOpcoesDeteccao::Parar)
    std::string Pedido;       // the request that found it
    std::string Quadro;       // the newest bytes that decided it
    // "nenhuma balança encontrada" (and why, when something was seen), or
    // why the port was not tried; empty when found.
    std::string Mensagem;

    // The one model named: found and not ambiguous.
    const TCandidato* Nomeado() const { return Achou && !Ambiguo && !Candidatos.empty() ? &Candidatos.front() : nullptr; }
};

using TProgresso = std::function<void(const std::string& linha)>;

// Sweeps one port: a serial port (/dev/ttyUSB0, COM1) or "TCP:host:port".
// The port is opened for the detection alone and a serial port gets back
// the settings it had. A port another program holds (a lock, the kernel's
// exclusive mode, or an open descriptor in another process) is not tried:
// Mensagem says who holds it. Raises on a port that cannot be opened.
TAchado DetectarNaPorta(const std::string& porta, const TOpcoesDeteccao& opcoes, const TProgresso& progresso = {});

// Why detection leaves a serial port alone (held by another program); empty
// when it is free to try.
std::string PortaOcupada(const std::string& porta);

}  // namespace vornbal
