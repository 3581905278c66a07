// vornbal-sim: a scale on a pseudo-terminal or a TCP port, for developers,
// tests, and users who want to try their program without a scale.

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/SimModelos.h"
#include "sim/SimServidor.h"
#include "util/VornNotacao.h"
#include "util/VornUtil.h"

namespace {

using namespace vornbal;
using namespace vornbal::sim;

constexpr const char* kAjuda =
    "Usage: vornbal-sim --model M (--pty | --tcp PORT) [OPTIONS]\n"
    "Simulate a scale. The first line of output is the port to give programs:\n"
    "a pseudo-terminal path (/dev/pts/4) or TCP:127.0.0.1:<port>.\n"
    "\n"
    "  --model M          model name (case ignored) or ordinal\n"
    "  --pty              serve on a pseudo-terminal\n"
    "  --tcp PORT         listen on 127.0.0.1:PORT (0: any free port)\n"
    "  --weight KG        weight on the plate (default 0)\n"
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
    "\n"
    "Commands on standard input: weight 1.5, stable, unstable, negative,\n"
    "overload, silent (answer nothing), garbage (answer random bytes),\n"
    "normal (answer again), quit. SIGINT or SIGTERM stop it too.\n";

class TErroUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum : int { oModel = 256, oPty, oTcp, oWeight, oState, oContinuous, oLog, oTemplate, oFormat };

long long Inteiro(const char* opcao, std::string_view texto, long long minimo, long long maximo) {
    long long valor = 0;
    const auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size() || valor < minimo || valor > maximo)
        throw TErroUso("invalid value '" + std::string(texto) + "' for --" + opcao + " (expected a whole number from " +
                       std::to_string(minimo) + " to " + std::to_string(maximo) + ")");
    return valor;
}

TEstado Estado(std::string_view texto) {
    if (texto == "stable") return TEstado::Estavel;
    if (texto == "unstable") return TEstado::Instavel;
    if (texto == "negative") return TEstado::Negativo;
    if (texto == "overload") return TEstado::Sobrepeso;
    throw TErroUso("invalid value '" + std::string(texto) +
                   "' for --state (expected stable, unstable, negative or overload)");
}

struct TArgumentos {
    bool Ajuda = false;
    bool Versao = false;
    TSimConfig Config;
};

TArgumentos LerArgumentos(int argc, char** argv) {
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
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    TArgumentos r;
    TSimConfig& c = r.Config;
    bool temModelo = false, temTcp = false, temContinuo = false;
    TVornBALModelo modelo{};
    std::string notacao(TemplatePadrao);
    std::string formato;
    opterr = 0;
    for (;;) {
        const int op = getopt_long(argc, argv, ":h", kOpcoes, nullptr);
        if (op == -1) break;
        const std::string_view valor = optarg != nullptr ? optarg : "";
        switch (op) {
            case 'h': r.Ajuda = true; break;
            case 'V': r.Versao = true; break;
            case oModel:
                if (!ModeloDeTexto(valor, modelo)) throw TErroUso("unknown model '" + std::string(valor) + "'");
                temModelo = true;
                break;
            case oPty: c.Pty = true; break;
            case oTcp:
                c.PortaTcp = static_cast<int>(Inteiro("tcp", valor, 0, 65535));
                temTcp = true;
                break;
            case oWeight: {
                const double peso = TextoParaDoubleDef(valor, NAN);
                if (!std::isfinite(peso) || std::fabs(peso) >= 1e12)
                    throw TErroUso("invalid value '" + std::string(valor) + "' for --weight (expected kilograms)");
                c.Leitura.PesoKg = peso;
                break;
            }
            case oState: c.Leitura.Estado = Estado(valor); break;
            case oContinuous:
                c.ContinuoMs = static_cast<int>(Inteiro("continuous", valor, 1, 86400000));
                temContinuo = true;
                break;
            case oLog: c.Log = std::string(valor); break;
            case oTemplate: notacao = std::string(valor); break;
            case oFormat: formato = std::string(valor); break;
            case ':': throw TErroUso("option '" + std::string(argv[optind - 1]) + "' requires an argument");
            default:
                throw TErroUso(
                    "unrecognized option '" +
                    (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1])) + "'");
        }
    }
    if (r.Ajuda || r.Versao) return r;
    if (optind < argc) throw TErroUso("unexpected argument '" + std::string(argv[optind]) + "'");
    if (!temModelo) throw TErroUso("option '--model' is required");
    if (c.Pty == temTcp) throw TErroUso("give exactly one of --pty and --tcp PORT");

    c.Modelo = &SimModeloDe(modelo);
    if (!formato.empty()) {
        c.Formato = FormatoDe(*c.Modelo, formato);
        if (c.Formato < 0) {
            std::string nomes;
            for (const auto nome : c.Modelo->Formatos) nomes += (nomes.empty() ? "" : ", ") + std::string(nome);
            throw TErroUso("--format " + formato + ": the model's reply forms are " + nomes);
        }
    }
    c.Template = BytesDeNotacao(notacao);
    if (const std::string erro = ValidarTemplate(c.Template); !erro.empty()) throw TErroUso("--template: " + erro);
    // A scale that is never asked must talk on its own to be of any use.
    if (c.Modelo->SomenteContinuo && !temContinuo) c.ContinuoMs = 500;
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
    if (argumentos.Ajuda) {
        std::fputs(kAjuda, stdout);
        return 0;
    }
    if (argumentos.Versao) {
        std::puts("vornbal-sim " VORNBAL_VERSION);
        return 0;
    }
    try {
        TSimulador simulador(std::move(argumentos.Config));
        const std::string porta = simulador.Abrir();
        std::printf("%s\n", porta.c_str());
        std::fflush(stdout);
        simulador.Executar();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornbal-sim: %s\n", e.what());
        return 2;
    }
}
