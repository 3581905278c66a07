#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli/Cli.h"
#include "cli/CliOpcoesTabela.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

namespace {

struct TOpcaoLonga {
    const char* Nome;
    int TemArgumento;
    int Id;
    unsigned Grupo;
};

constexpr TOpcaoLonga kOpcoes[] = {
    {"model", required_argument, oModel, gModel},
    {"port", required_argument, oPort, gPort},
    {"timeout", required_argument, oTimeout, gTimeout},
    {"baud", required_argument, oBaud, gSerial},
    {"data", required_argument, oData, gSerial},
    {"parity", required_argument, oParity, gSerial},
    {"stop", required_argument, oStop, gSerial},
    {"handshake", required_argument, oHandshake, gSerial},
    {"params", required_argument, oParams, gSerial},
    {"pos-ini", required_argument, oPosIni, gJanela},
    {"pos-fim", required_argument, oPosFim, gJanela},
    {"log", required_argument, oLog, gLog},
    {"device-log", required_argument, oDeviceLog, gLog},
    {"decimal-separator", required_argument, oDecimalSeparator, gSeparador},
    {"json", no_argument, oJson, gJson},
    {"hex", no_argument, oHex, gHex},
    {"interval", required_argument, oInterval, gWatch},
    {"count", required_argument, oCount, gWatch},
    {"seconds", required_argument, oSeconds, gWatch},
    {"poll", no_argument, oPoll, gWatch},
};

const char* NomeDaOpcao(int id) {
    for (const auto& o : kOpcoes)
        if (o.Id == id) return o.Nome;
    return "?";
}

std::string Minusculas(std::string_view texto) {
    std::string r(texto);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

[[noreturn]] void Invalido(int id, std::string_view valor, std::string_view esperado) {
    throw TErroUso("invalid value '" + std::string(valor) + "' for --" + NomeDaOpcao(id) + " (expected " +
                   std::string(esperado) + ")");
}

long long Inteiro(int id, std::string_view texto, long long minimo, long long maximo) {
    long long valor = 0;
    const auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size() || valor < minimo || valor > maximo) {
        char faixa[80];
        std::snprintf(faixa, sizeof faixa, "a whole number from %lld to %lld", minimo, maximo);
        Invalido(id, texto, faixa);
    }
    return valor;
}

double Segundos(int id, std::string_view texto) {
    double valor = 0;
    const auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size() || !std::isfinite(valor) ||
        valor <= 0 || valor > 1e6)
        Invalido(id, texto, "a number of seconds above 0");
    return valor;
}

TVornBALModelo Modelo(std::string_view texto) {
    TVornBALModelo modelo{};
    if (!ModeloDeTexto(texto, modelo))
        throw TErroUso("unknown model '" + std::string(texto) + "' (see 'vornbal models')");
    return modelo;
}

TVornSerialParity Paridade(std::string_view texto) {
    const std::string t = Minusculas(texto);
    if (t == "none" || t == "n") return TVornSerialParity::pNone;
    if (t == "odd" || t == "o") return TVornSerialParity::pOdd;
    if (t == "even" || t == "e") return TVornSerialParity::pEven;
    if (t == "mark" || t == "m") return TVornSerialParity::pMark;
    if (t == "space" || t == "s") return TVornSerialParity::pSpace;
    Invalido(oParity, texto, "none, odd, even, mark or space");
}

TVornSerialStop Parada(std::string_view texto) {
    if (texto == "1") return TVornSerialStop::s1;
    if (texto == "1.5" || texto == "1,5") return TVornSerialStop::s1eMeio;
    if (texto == "2") return TVornSerialStop::s2;
    Invalido(oStop, texto, "1, 1.5 or 2");
}

TVornHandShake Controle(std::string_view texto) {
    const std::string t = Minusculas(texto);
    if (t == "none") return TVornHandShake::hsNenhum;
    if (t == "xon/xoff") return TVornHandShake::hsXON_XOFF;
    if (t == "rts/cts") return TVornHandShake::hsRTS_CTS;
    if (t == "dtr/dsr") return TVornHandShake::hsDTR_DSR;
    Invalido(oHandshake, texto, "none, xon/xoff, rts/cts or dtr/dsr");
}

void Aplicar(TOpcoes& r, int id, std::string_view valor) {
    switch (id) {
        case oModel: r.Modelo = Modelo(valor); break;
        case oPort:
            if (valor.empty()) Invalido(id, valor, "a port name");
            r.Porta = std::string(valor);
            break;
        case oTimeout: r.TimeOut = static_cast<int>(Inteiro(id, valor, 0, 86400000)); break;
        case oBaud: r.Baud = static_cast<int>(Inteiro(id, valor, 0, 1000000000)); break;
        case oData: r.Data = static_cast<int>(Inteiro(id, valor, 0, 64)); break;
        case oParity: r.Parity = Paridade(valor); break;
        case oStop: r.Stop = Parada(valor); break;
        case oHandshake: r.HandShake = Controle(valor); break;
        case oParams: r.Params = std::string(valor); break;
        case oPosIni: r.PosIni = static_cast<int>(Inteiro(id, valor, 0, 1000000)); break;
        case oPosFim: r.PosFim = static_cast<int>(Inteiro(id, valor, 0, 1000000)); break;
        case oLog: r.Log = std::string(valor); break;
        case oDeviceLog: r.DeviceLog = std::string(valor); break;
        case oDecimalSeparator:
            if (valor.size() != 1 || static_cast<unsigned char>(valor[0]) <= ' ' ||
                static_cast<unsigned char>(valor[0]) > '~')
                Invalido(id, valor, "one character, such as . or ,");
            r.SeparadorDecimal = valor[0];
            break;
        case oJson: r.Json = true; break;
        case oHex: r.Hex = true; break;
        case oInterval: r.Intervalo = static_cast<int>(Inteiro(id, valor, 1, 86400000)); break;
        case oCount: r.Count = Inteiro(id, valor, 1, 1000000000000LL); break;
        case oSeconds: r.Seconds = Segundos(id, valor); break;
        case oPoll: r.Poll = true; break;
        default: break;
    }
}

}  // namespace

TOpcoes LerOpcoes(const TComando& comando, int argc, char** argv) {
    std::vector<option> longas;
    for (const auto& o : kOpcoes)
        if ((comando.Opcoes & o.Grupo) != 0) longas.push_back({o.Nome, o.TemArgumento, nullptr, o.Id});
    longas.push_back({"help", no_argument, nullptr, 'h'});
    longas.push_back({nullptr, 0, nullptr, 0});

    TOpcoes r;
    // getopt keeps its state in globals: start afresh and report errors here.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":h", longas.data(), nullptr);
        if (c == -1) break;
        if (c == 'h') {
            r.Ajuda = true;
            continue;
        }
        if (c == ':') {
            const char* nome = optopt == 'h' ? "help" : NomeDaOpcao(optopt);
            throw TErroUso(std::string("option '--") + nome + "' requires an argument");
        }
        if (c == '?') {
            // getopt_long reports "--json=1" with the option's id in optopt,
            // an unknown long option with 0, an unknown short one with its letter.
            const std::string dado = argv[optind - 1];
            if (optopt >= oModel || (optopt == 'h' && dado.rfind("--", 0) == 0)) {
                const char* nome = optopt == 'h' ? "help" : NomeDaOpcao(optopt);
                throw TErroUso(std::string("option '--") + nome + "' doesn't allow an argument");
            }
            const std::string texto = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : dado;
            throw TErroUso("unrecognized option '" + texto + "'");
        }
        Aplicar(r, c, optarg != nullptr ? std::string_view(optarg) : std::string_view());
    }
    for (int i = optind; i < argc; ++i) r.Argumentos.emplace_back(argv[i]);
    if (r.Ajuda) return r;

    for (const auto& o : kOpcoes) {
        if ((comando.Obrigatorias & o.Grupo) == 0) continue;
        const bool falta = (o.Id == oModel && !r.Modelo) || (o.Id == oPort && !r.Porta);
        if (falta) throw TErroUso(std::string("option '--") + o.Nome + "' is required");
    }
    const int n = static_cast<int>(r.Argumentos.size());
    if (n < comando.MinArgumentos)
        throw TErroUso(comando.MinArgumentos == 1 && comando.MaxArgumentos == 1 ? "missing argument"
                                                                                : "missing arguments");
    if (comando.MaxArgumentos >= 0 && n > comando.MaxArgumentos)
        throw TErroUso("unexpected argument '" + r.Argumentos[static_cast<std::size_t>(comando.MaxArgumentos)] + "'");
    return r;
}

void AplicarSeparador(const TOpcoes& opcoes) {
    if (!opcoes.SeparadorDecimal) return;
    SetSeparadorDecimal(*opcoes.SeparadorDecimal);
    SetDecimalSeparator(*opcoes.SeparadorDecimal);
}

void Configurar(TVornBAL& bal, const TOpcoes& o) {
    // The model first: a new driver resets the serial settings.
    if (o.Modelo) bal.SetModelo(*o.Modelo);
    TVornDevice& device = bal.Device();
    // The parameter string resets the line to its defaults, so the single
    // options given with it refine it rather than being undone by it.
    if (o.Params) device.SetParamsString(*o.Params);
    if (o.HandShake) device.SetHandShake(*o.HandShake);
    if (o.Parity) device.SetParity(*o.Parity);
    if (o.Stop) device.SetStop(*o.Stop);
    if (o.Data) device.SetData(*o.Data);
    if (o.Baud) device.SetBaud(*o.Baud);
    if (o.Porta) bal.SetPorta(*o.Porta);
    if (o.Log) bal.SetArqLOG(*o.Log);
    if (o.DeviceLog) device.SetArqLOG(*o.DeviceLog);
    if (o.PosIni) bal.SetPosIni(*o.PosIni);
    if (o.PosFim) bal.SetPosFim(*o.PosFim);
}

std::string TextoPeso(double peso) {
    if (peso == 0) peso = 0;  // no "-0"
    char texto[64];
    std::snprintf(texto, sizeof texto, "%.15g", peso);
    return texto;
}

const char* StatusPeso(double peso) {
    if (peso > 0) return "ok";
    if (peso == 0) return "no-reply";
    if (peso == -1) return "unstable";
    if (peso == -9) return "error";
    if (peso == -10) return "overload";
    // -2, and the drivers that report a negative weight as its value.
    return "negative";
}

namespace {

std::string TextoJson(std::string_view texto) {
    std::string r = "\"";
    for (char c : texto) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            r += '\\';
            r += c;
        } else if (b < 0x20 || b == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            r += escape;
        } else {
            r += c;
        }
    }
    return r + "\"";
}

}  // namespace

std::string ObjetoJson(double peso, const std::string& resposta) {
    const std::string numero = std::isfinite(peso) ? TextoPeso(peso) : "null";
    return "{\"weight\": " + numero + ", \"reply\": " + TextoJson(VisualizarBytes(resposta)) + ", \"status\": \"" +
           StatusPeso(peso) + "\"}";
}

}  // namespace vornbal::cli
