// vornbal-sim: a scale on a pseudo-terminal or a TCP port, for developers,
// tests, and users who want to try their program without a scale.

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/SimModelos.h"
#include "sim/SimModos.h"
#include "sim/SimServidor.h"
#include "util/VornNotacao.h"
#include "util/VornUtil.h"

namespace {

using namespace vornbal;
using namespace vornbal::sim;

// Turns the command line into a TSimConfig and runs one simulated scale, or a peer that is no
// scale, until it is told to stop. LerArgumentos first gathers the options in whatever order they
// come, then settles those that depend on each other: capture, model, kind of line, reply form,
// template, weights and sending interval. main moves the result into a TSimulador, opens it,
// prints the port name as the first line of output and only then enters the loop. Errors in usage
// travel as TErroUso and end in exit code 1; failures while opening or serving end in 2.
constexpr const char* kAjuda =
    "Usage: vornbal-sim (--model M | --mode PEER) (--pty | --tcp PORT | --hid) [OPTIONS]\n"
    "Simulate a scale. The first line of output is the port to give programs:\n"
    "a pseudo-terminal path (/dev/pts/4), TCP:127.0.0.1:<port> or\n"
    "HID:<socket path>.\n"
    "\n"
    "  --model M          model name (case ignored) or ordinal\n"
    "  --mode PEER        a peer that is no scale, instead of a model: echo\n"
    "                     (sends back what it receives, as a modem or a\n"
    "                     terminal with echo on), nmea (a GPS: two NMEA\n"
    "                     sentences every second), printer (a receipt printer:\n"
    "                     answers DLE EOT n with its status byte only),\n"
    "                     silent, or noise (1 to 16 random bytes every 30 ms,\n"
    "                     repeatable with --seed); scale (the default) is the\n"
    "                     model's scale\n"
    "  --pty              serve on a pseudo-terminal\n"
    "  --tcp PORT         listen on 127.0.0.1:PORT (0: any free port)\n"
    "  --hid              a HID scale (--model balHID, which implies it):\n"
    "                     its data reports, one a packet, on a unix socket of\n"
    "                     packets in a new folder under TMPDIR, every 200 ms\n"
    "                     (--continuous); a new reader first gets a report\n"
    "                     held from before (an empty plate), as a scale's\n"
    "                     may hand over. --format: g (default), kg, oz, lb\n"
    "  --weight KG        weight on the plate (default 0); refused when the\n"
    "                     model's reply form has no room for it\n"
    "  --state S          stable, unstable, negative or overload\n"
    "  --continuous MS    also send a reading every MS milliseconds\n"
    "  --log FILE         log what is received and sent\n"
    "  --template T       generic reply, in the log notation (default\n"
    "                     \"[STX]%06d[CR]\"); %d and %0Nd take the weight in\n"
    "                     grams, replaced by I, N or S for the states\n"
    "  --version          print the version and exit\n"
    "  --format F         which of the model's reply forms to send, by name or\n"
    "                     index (balToledo: b, a, c, p03, eth; balMagellan:\n"
    "                     short, long; balSaturno: ascii, highbit;\n"
    "                     balMicheletti: p15, fixed)\n"
    "  --baud N           the line's rate, 50 to 4000000 (default 9600): bytes\n"
    "                     leave one by one at the pace of a serial port\n"
    "  --framing F        data bits, parity and stop bits of each byte, e.g.\n"
    "                     8N1 (default, 10 bits a byte), 7E1, 8N2; parity N,\n"
    "                     O, E, M or S; fewer than 8 data bits clear the\n"
    "                     high bits\n"
    "                     On the pseudo-terminal a reader set to another rate\n"
    "                     or framing gets what its UART would take from the\n"
    "                     line (a 7E1 scale read at 8N1: the parity bit in\n"
    "                     bit 7; errors as 0 bytes where it checks them), and\n"
    "                     what it writes reaches the scale so garbled too (a\n"
    "                     scale with a parity checks it). Linux keeps only\n"
    "                     the reader's rate, stop bits, kind of parity and\n"
    "                     input flags there: a reader without INPCK is taken\n"
    "                     for 8N1, one with INPCK for the parity PARODD and\n"
    "                     CMSPAR say, on this scale's data bits when it has a\n"
    "                     parity too, else on 7 (an 8E1 reader of an 8N1\n"
    "                     scale is taken for 7E1; CS7|PARENB without INPCK\n"
    "                     for 8N1)\n"
    "  --split            send each frame in two pieces, cut at a random byte,\n"
    "                     with a random pause of 5 to 50 ms between them\n"
    "  --seed N           repeat the random choices (where frames are cut, the\n"
    "                     pauses, garbage bytes) of an earlier run with the\n"
    "                     same N, 0 to 4294967295 (default: new each run)\n"
    "  --replay FILE      play a capture (vornbal read --capture) instead of the\n"
    "                     model: each request is answered with the reply\n"
    "                     recorded after it, in its chunks and at its times;\n"
    "                     what came without a request is sent as it came,\n"
    "                     timed from when the reader opens the line (or\n"
    "                     connects). Sessions follow each other with the\n"
    "                     pauses recorded between them (at most 60 s); a\n"
    "                     chunk's bytes leave a character apart at the\n"
    "                     recorded BAUD.\n"
    "                     --model is then the recorded one unless given\n"
    "  --speed X          replay X times as fast, 0.01 to 100 (default 1)\n"
    "  --script FILE      play a weight over time: a step a line, \"SECONDS\n"
    "                     WEIGHT STATE\" (e.g. \"0.5 1.250 unstable\"), seconds\n"
    "                     from the start, never going back; '#' comments.\n"
    "                     The last step stays; commands still apply\n"
    "\n"
    "Nothing is thrown away on the reader's behalf: frames nobody reads wait\n"
    "in the reader's buffer, and when it is full the bytes that do not fit\n"
    "are lost, as on a real line. The simulator never waits for a reader;\n"
    "at most 4096 bytes wait for the line, and a frame that would not fit\n"
    "is dropped.\n"
    "\n"
    "Commands on standard input: weight 1.5, stable, unstable, negative,\n"
    "overload, silent (answer nothing), garbage (answer random bytes),\n"
    "normal (answer again), quit. SIGINT or SIGTERM stop it too. A weight\n"
    "the reply form has no room for is refused on standard error and the\n"
    "weight stays as it was.\n";

// A type of its own lets main tell a mistake in the arguments (exit code 1, with a pointer to
// --help) from a failure at run time (exit code 2). Errors from reading a capture or a script are
// rethrown as this type, so they count as usage errors too.
class TErroUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values start above the range of a char, so that none can collide with the 'h', 'V', ':' or
// '?' that getopt_long also returns through the same int.
enum : int {
    oModel = 256, oPty, oTcp, oWeight, oState, oContinuous, oLog, oTemplate, oFormat,
    oBaud, oFraming, oSplit, oSeed, oScript, oReplay, oSpeed, oMode, oHid
};

// Reads a whole decimal number and raises TErroUso unless it lies in minimo..maximo, both
// included. Callers narrow the result with a static_cast, so the bounds they pass are what keeps
// that cast from losing digits.
long long Inteiro(const char* opcao, std::string_view texto, long long minimo, long long maximo) {
    long long valor = 0;
    const auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    // from_chars stops at the first character that is no digit and still reports success: for
    // "80x" it gives 80 with fim at the 'x'. Comparing fim with the end refuses such text. A
    // number too large for long long comes back as an error in ec, and from_chars takes neither
    // leading spaces nor a '+'.
    if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size() || valor < minimo || valor > maximo)
        throw TErroUso("invalid value '" + std::string(texto) + "' for --" + opcao + " (expected a whole number from " +
                       std::to_string(minimo) + " to " + std::to_string(maximo) + ")");
    return valor;
}

// The match is exact, case included, unlike the parity letter of --framing.
TEstado Estado(std::string_view texto) {
    if (texto == "stable") return TEstado::Estavel;
    if (texto == "unstable") return TEstado::Instavel;
    if (texto == "negative") return TEstado::Negativo;
    if (texto == "overload") return TEstado::Sobrepeso;
    throw TErroUso("invalid value '" + std::string(texto) +
                   "' for --state (expected stable, unstable, negative or overload)");
}

// "8N1": 5 to 8 data bits, parity N, O, E, M or S (case ignored), 1 or 2
// stop bits.
void Enquadramento(std::string_view texto, TSimConfig& c) {
    // The length is tested first, so the indexing after it never leaves the text.
    const bool valido = texto.size() == 3 && texto[0] >= '5' && texto[0] <= '8' &&
                        std::string_view("NOEMSnoems").find(texto[1]) != std::string_view::npos &&
                        (texto[2] == '1' || texto[2] == '2');
    // Nothing is written to the configuration before this check, so a refused value leaves the
    // framing as it was.
    if (!valido)
        throw TErroUso("invalid value '" + std::string(texto) +
                       "' for --framing (expected data bits 5 to 8, parity N, O, E, M or S, stop bits 1 or 2, "
                       "e.g. 8N1)");
    // The simulator adds these up, with a start bit, to get the line time of a byte: 7E1 gives 1 +
    // 7 + 1 + 1 = 10 bits, the same as 8N1, while 8E2 gives 1 + 8 + 1 + 2 = 12.
    c.BitsDados = texto[0] - '0';
    c.Paridade = texto[1] != 'N' && texto[1] != 'n';
    c.BitsParada = texto[2] - '0';
    // Kept in upper case, so that "7e1" and "7E1" give the same frame. The cast to unsigned char
    // is there because toupper is undefined for negative values.
    c.LetraParidade = static_cast<char>(std::toupper(static_cast<unsigned char>(texto[1])));
}

// With Ajuda or Versao set, Config has not been checked and its Modelo is still null, so the
// caller has to act on the two flags before it uses Config.
struct TArgumentos {
    bool Ajuda = false;
    bool Versao = false;
    TSimConfig Config;
};

// Works in two passes. The loop checks only what a value can tell by itself; whatever needs
// another option waits until the loop is over, so "--format p03 --model balToledo" works as well
// as the reverse. An option given twice keeps its last value.
TArgumentos LerArgumentos(int argc, char** argv) {
    // Each entry has a null flag pointer, which makes getopt_long return the last column as its
    // result. The row of zeros ends the table.
    static const option kOpcoes[] = {
        {"model", required_argument, nullptr, oModel},
        {"pty", no_argument, nullptr, oPty},
        {"tcp", required_argument, nullptr, oTcp},
        {"weight", required_argument, nullptr, oWeight},
        {"state", required_argument, nullptr, oState},
        {"continuous", required_argument, nullptr, oContinuous},
        {"log", required_argument, nullptr, oLog},
        {"template", required_argument, nullptr, oTemplate},
        {"format", required_argument, nullptr, oFormat},
        {"baud", required_argument, nullptr, oBaud},
        {"framing", required_argument, nullptr, oFraming},
        {"split", no_argument, nullptr, oSplit},
        {"seed", required_argument, nullptr, oSeed},
        {"script", required_argument, nullptr, oScript},
        {"replay", required_argument, nullptr, oReplay},
        {"speed", required_argument, nullptr, oSpeed},
        {"mode", required_argument, nullptr, oMode},
        {"hid", no_argument, nullptr, oHid},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    TArgumentos r;
    TSimConfig& c = r.Config;
    // These record that an option was given, which its value cannot show: port 0 is a valid
    // request for any free port and also the default, and an interval the user chose has to be
    // told from one filled in at the end.
    bool temModelo = false, temTcp = false, temContinuo = false;
    TVornBALModelo modelo{};
    std::string notacao(TemplatePadrao);
    std::string formato, textoPeso, roteiro, reproducao;
    // Silences getopt's own messages; the ':' and default cases below word them instead.
    opterr = 0;
    for (;;) {
        // The leading ':' makes an option without its required argument come back as ':' instead
        // of '?', so the two errors can be told apart. Only -h has a short form; 'V' is reached
        // through --version alone.
        const int op = getopt_long(argc, argv, ":h", kOpcoes, nullptr);
        if (op == -1) break;
        // optarg is null for options that take no argument, and a string_view must not be built
        // from a null pointer.
        const std::string_view valor = optarg != nullptr ? optarg : "";
        switch (op) {
            case 'h': r.Ajuda = true; break;
            case 'V': r.Versao = true; break;
            case oModel:
                if (!ModeloDeTexto(valor, modelo)) throw TErroUso("unknown model '" + std::string(valor) + "'");
                temModelo = true;
                break;
            case oPty: c.Pty = true; break;
            case oHid: c.Hid = true; break;
            case oTcp:
                c.PortaTcp = static_cast<int>(Inteiro("tcp", valor, 0, 65535));
                temTcp = true;
                break;
            case oWeight: {
                // NAN as the fallback makes unreadable text fail the isfinite test; a fallback of
                // 0 would pass for an empty plate. The limit applies to the absolute value, so
                // negative weights are accepted here.
                const double peso = TextoParaDoubleDef(valor, NAN);
                if (!std::isfinite(peso) || std::fabs(peso) >= 1e12)
                    throw TErroUso("invalid value '" + std::string(valor) + "' for --weight (expected kilograms)");
                c.Leitura.PesoKg = peso;
                // The text as typed is kept for a later message: whether the weight fits is known
                // only once the model, reply form and template are settled.
                textoPeso = std::string(valor);
                break;
            }
            case oState: c.Leitura.Estado = Estado(valor); break;
            case oContinuous:
                // The minimum is 1 because an interval of 0 means that the scale only answers.
                c.ContinuoMs = static_cast<int>(Inteiro("continuous", valor, 1, 86400000));
                temContinuo = true;
                break;
            case oLog: c.Log = std::string(valor); break;
            case oTemplate: notacao = std::string(valor); break;
            case oFormat: formato = std::string(valor); break;
            // The lower bound also keeps the rate away from zero, by which the simulator divides
            // to time each byte: at 9600 baud and 8N1, 10 bits take 1041667 ns, rounded up.
            case oBaud: c.Baud = static_cast<int>(Inteiro("baud", valor, 50, 4000000)); break;
            case oFraming: Enquadramento(valor, c); break;
            case oSplit: c.Dividir = true; break;
            // The upper bound is the largest 32-bit unsigned value, so the cast keeps each
            // accepted seed distinct.
            case oSeed: c.Semente = static_cast<std::uint32_t>(Inteiro("seed", valor, 0, 4294967295LL)); break;
            case oScript: roteiro = std::string(valor); break;
            case oReplay: reproducao = std::string(valor); break;
            case oSpeed:
                c.Velocidade = TextoParaDoubleDef(valor, NAN);
                // isfinite has to be asked as well, since a NaN compares false with both limits
                // and would slip between them.
                if (!std::isfinite(c.Velocidade) || c.Velocidade < 0.01 || c.Velocidade > 100)
                    throw TErroUso("invalid value '" + std::string(valor) + "' for --speed (expected 0.01 to 100)");
                break;
            case oMode:
                if (!ParDeTexto(valor, c.Par))
                    throw TErroUso("invalid value '" + std::string(valor) +
                                   "' for --mode (expected scale, echo, nmea, printer, silent or noise)");
                break;
            // getopt_long has already stepped past the option, so its text is the element before
            // optind.
            case ':': throw TErroUso("option '" + std::string(argv[optind - 1]) + "' requires an argument");
            default:
                throw TErroUso(
                    "unrecognized option '" +
                    (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1])) + "'");
        }
    }
    // Leaves before the checks on combinations, so --help works without a model or a line. An
    // invalid option elsewhere on the command line has still raised its error in the loop.
    if (r.Ajuda || r.Versao) return r;
    if (optind < argc) throw TErroUso("unexpected argument '" + std::string(argv[optind]) + "'");
    if (!reproducao.empty()) {
        try {
            c.Reproducao = LerCaptura(reproducao);
        } catch (const std::exception& e) {
            throw TErroUso(std::string("--replay: ") + e.what());
        }
        if (!c.Reproducao->Aviso.empty()) std::fprintf(stderr, "vornbal-sim: %s\n", c.Reproducao->Aviso.c_str());
        // Has to come before the front() below, which needs at least one session.
        if (c.Reproducao->Sessoes.empty()) throw TErroUso("--replay " + reproducao + ": the capture is empty");
        // The model recorded, for the log and the options that need one.
        if (!temModelo) temModelo = ModeloDeTexto(c.Reproducao->Sessoes.front().Modelo, modelo);
        // A capture whose model name is not recognised is still played, under balNenhum. From here
        // on a replay always counts as having a model, so the next check refuses it together with
        // a --mode peer.
        if (!temModelo) {
            modelo = TVornBALModelo::balNenhum;
            temModelo = true;
        }
    }
    if (temModelo && c.Par != TPar::Balanca)
        throw TErroUso(std::string("--mode ") + ToString(c.Par) + " is no scale: give it without --model");
    if (!temModelo && c.Par == TPar::Balanca) throw TErroUso("option '--model' is required");
    // A peer gets here with modelo still at its initial value, so Modelo is never null and the
    // checks below can read through it without asking first.
    c.Modelo = &SimModeloDe(modelo);
    // A HID scale is no line: its reports go on a socket of packets.
    if (c.Par == TPar::Balanca && c.Modelo->RelatorioHID && !c.Pty && !temTcp) c.Hid = true;
    // Hid is now final, whether asked for or implied. A HID model given with --pty or --tcp but
    // without --hid passes the next checks and is refused by the one on RelatorioHID further down.
    if (c.Hid && (c.Par != TPar::Balanca || !c.Modelo->RelatorioHID))
        throw TErroUso("--hid serves a HID scale's reports: give it with --model balHID");
    if (c.Hid && (c.Pty || temTcp)) throw TErroUso("--model balHID sends HID reports: serve it with --hid");
    if (c.Hid && (c.Dividir || !reproducao.empty()))
        throw TErroUso(std::string(c.Dividir ? "--split" : "--replay") + " is for a line: a HID report comes whole");
    if (!c.Hid && c.Par == TPar::Balanca && c.Modelo->RelatorioHID)
        throw TErroUso("--model balHID sends HID reports: serve it with --hid");
    // The two flags are equal both when neither line was chosen and when both were, so one
    // comparison refuses the two cases.
    if (!c.Hid && c.Pty == temTcp) throw TErroUso("give exactly one of --pty, --tcp PORT and --hid");

    if (!formato.empty()) {
        // A negative result means the name or index is unknown. Without --format the index stays
        // 0, the model's first form.
        c.Formato = FormatoDe(*c.Modelo, formato);
        if (c.Formato < 0) {
            std::string nomes;
            for (const auto nome : c.Modelo->Formatos) nomes += (nomes.empty() ? "" : ", ") + std::string(nome);
            throw TErroUso("--format " + formato + ": the model's reply forms are " + nomes);
        }
    }
    // The template becomes bytes first, because the validation and the weight checks below work on
    // the bytes that will be sent, not on the notation.
    c.Template = BytesDeNotacao(notacao);
    if (const std::string erro = ValidarTemplate(c.Template); !erro.empty()) throw TErroUso("--template: " + erro);
    // Needs Template and Formato in their final state. The simulator applies the same test to its
    // weight command, so a weight is held to one rule at the start and while running.
    if (const std::string fora = PesoForaDoCampo(*c.Modelo, {c.Template, c.Formato}, c.Leitura.PesoKg); !fora.empty())
        throw TErroUso("--weight " + textoPeso + " does not fit: " + fora);
    if (!roteiro.empty()) {
        std::ifstream arquivo(roteiro);
        if (!arquivo) throw TErroUso("--script " + roteiro + ": cannot open it: " + std::strerror(errno));
        try {
            c.Roteiro = LerRoteiro(arquivo);
        } catch (const std::runtime_error& e) {
            throw TErroUso("--script " + roteiro + ": " + e.what());
        }
        // Every step is tested now because the loop in Executar copies a step's weight into the
        // reading without testing it again.
        for (const auto& p : c.Roteiro)
            if (const std::string fora = PesoForaDoCampo(*c.Modelo, {c.Template, c.Formato}, p.PesoKg); !fora.empty())
                throw TErroUso("--script " + roteiro + ": weight " + DoubleParaTexto(p.PesoKg) + " does not fit: " + fora);
    }
    // A scale that is never asked must talk on its own to be of any use.
    if (c.Modelo->SomenteContinuo && !temContinuo) c.ContinuoMs = c.Hid ? 200 : 500;
    // A replay sends only what was recorded.
    if (c.Reproducao) c.ContinuoMs = 0;
    // Comes after the lines for scales, so a peer's own interval replaces whatever they left. An
    // explicit choice wins: "--mode nmea --continuous 250" keeps 250.
    if (c.Par != TPar::Balanca && !temContinuo) c.ContinuoMs = IntervaloDoPar(c.Par);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    TArgumentos argumentos;
    try {
        argumentos = LerArgumentos(argc, argv);
    } catch (const TErroUso& e) {
        std::fprintf(stderr, "vornbal-sim: %s\nTry 'vornbal-sim --help' for more information.\n", e.what());
        return 1;
    }
    // Help is looked at first, so --help together with --version prints only the help.
    if (argumentos.Ajuda) {
        std::fputs(kAjuda, stdout);
        return 0;
    }
    if (argumentos.Versao) {
        std::puts("vornbal-sim " VORNBAL_VERSION);
        return 0;
    }
    try {
        // The simulator lives inside the try block, so when Abrir or Executar raises, its
        // destructor runs before the message is printed and removes the HID socket and its folder.
        TSimulador simulador(std::move(argumentos.Config));
        // The name can be printed only after this call: with --tcp 0 the system picks the port
        // while binding, and the line is already open when a client reads the name.
        const std::string porta = simulador.Abrir();
        std::printf("%s\n", porta.c_str());
        // Into a pipe stdout is fully buffered and Executar does not return until the simulator
        // stops; without the flush, a script waiting for the port name would wait until then.
        std::fflush(stdout);
        simulador.Executar();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornbal-sim: %s\n", e.what());
        return 2;
    }
}
