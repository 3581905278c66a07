/*
 * Turns a command's words into a TOpcoes, applies that to a scale object, and formats weights,
 * refusals and JSON for output. One table, kOpcoes, drives the reading: LerOpcoes builds the
 * getopt_long tables from the rows a command's groups allow, EmOrdem puts the options ahead of the
 * operands, and Aplicar converts and checks each value. AplicarChave sends configuration keys
 * through the same table and the same Aplicar, so a key and its option accept the same values.
 * What cannot be accepted is thrown as TErroUso. Configurar then hands the options to the device
 * in a fixed order, because some settings reset others.
 */
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "cli/Cli.h"
#include "cli/CliOpcoesTabela.h"
#include "util/VornConversao.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

namespace {

struct TOpcaoLonga {
    const char* Nome;
    int TemArgumento;
    // What getopt_long returns for the long form. The short form returns its letter instead, which
    // IdDaOpcao maps back to this.
    int Id;
    // Bits tested against a command's Opcoes and Obrigatorias masks. A row that shares no bit with
    // Opcoes is left out of that command's getopt tables.
    unsigned Grupo;
    char Curta = 0;  // the one-letter form, for the options used most
};

// Rows without a letter leave Curta at 0, which the lookups skip. The order here is also the order
// of the names in AplicarChave's error message.
constexpr TOpcaoLonga kOpcoes[] = {
    {"model", required_argument, oModel, gModel, 'm'},
    {"port", required_argument, oPort, gPort, 'p'},
    {"timeout", required_argument, oTimeout, gTimeout, 't'},
    {"baud", required_argument, oBaud, gSerial, 'b'},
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
    {"sale", no_argument, oSale, gVenda},
    {"min", required_argument, oMin, gVenda},
    {"settle", required_argument, oSettle, gVenda},
    {"journal", required_argument, oJournal, gVenda},
    {"wait", no_argument, oWait, gVenda},
    {"journal-key", required_argument, oJournalKey, gAssinar},
    {"key", required_argument, oKey, gConferir},
    {"journal-rotate", required_argument, oJournalRotate, gVenda},
    {"reason", required_argument, oReason, gAnular},
    {"capture", required_argument, oCapture, gCaptura},
    {"models", required_argument, oModels, gDetect},
    {"bauds", required_argument, oBauds, gDetect},
    {"write-config", required_argument, oWriteConfig, gDetect},
    {"known", required_argument, oKnown, gDetect},
    {"new", no_argument, oNew, gChave},
};

// The identifier of a one-letter option, or id itself.
int IdDaOpcao(int id) {
    // A long option's id matches no letter and passes through unchanged, which holds as long as no
    // id equals a letter of the table.
    for (const auto& o : kOpcoes)
        if (o.Curta != 0 && o.Curta == id) return o.Id;
    return id;
}

// Takes an id or a letter, because getopt's optopt can hold either one.
const char* NomeDaOpcao(int id) {
    for (const auto& o : kOpcoes)
        if (o.Id == id || (o.Curta != 0 && o.Curta == id)) return o.Nome;
    return "?";
}

// Being noreturn, it can stand as the last statement of functions that return a value, such as
// Paridade and Parada.
[[noreturn]] void Invalido(int id, std::string_view valor, std::string_view esperado) {
    throw TErroUso("invalid value '" + std::string(valor) + "' for --" + NomeDaOpcao(id) + " (expected " +
                   std::string(esperado) + ")");
}

// All of texto is a whole number from minimo to maximo.
bool InteiroNaFaixa(std::string_view texto, long long minimo, long long maximo, long long& valor) {
    // from_chars skips no blanks, takes no "+" and stops at the first foreign character, so
    // comparing the end refuses "12x". A number too large for long long comes back in `ec`.
    // `valor` may have been set even when the result is false, so callers use it only on true.
    const auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    return !texto.empty() && ec == std::errc() && fim == texto.data() + texto.size() && valor >= minimo &&
           valor <= maximo;
}

std::string TextoFaixa(long long minimo, long long maximo) {
    return "a whole number from " + std::to_string(minimo) + " to " + std::to_string(maximo);
}

// Most callers narrow the result to int, so the maximum they pass has to fit in one; 86400000, a
// day in milliseconds, does.
long long Inteiro(int id, std::string_view texto, long long minimo, long long maximo) {
    long long valor = 0;
    if (!InteiroNaFaixa(texto, minimo, maximo, valor)) Invalido(id, texto, TextoFaixa(minimo, maximo));
    return valor;
}

// A size in bytes: digits, then K or M (1024 and 1024 * 1024) or nothing;
// at least 1K, so a file holds its seal and a sale.
std::uintmax_t Tamanho(int id, std::string_view texto) {
    std::uintmax_t fator = 1;
    std::string_view numero = texto;
    if (!numero.empty() && (numero.back() == 'K' || numero.back() == 'k')) fator = 1024;
    if (!numero.empty() && (numero.back() == 'M' || numero.back() == 'm')) fator = 1024 * 1024;
    // Just one letter is dropped. "10M" leaves "10", while "10MB" ends in no known letter, keeps
    // the factor 1 and fails as a number.
    if (fator > 1) numero.remove_suffix(1);
    long long valor = 0;
    constexpr long long kMaior = 1024LL * 1024 * 1024 * 1024;
    // The order of the tests matters: the product is formed only once the number is known to be at
    // most 2^40, so with a factor of at most 2^20 it stays within 2^60 and cannot overflow. "512"
    // is refused as below 1024, "1K" and "1024" are both taken, and "10M" gives 10485760.
    if (!InteiroNaFaixa(numero, 1, kMaior, valor) || static_cast<std::uintmax_t>(valor) * fator < 1024 ||
        static_cast<std::uintmax_t>(valor) * fator > static_cast<std::uintmax_t>(kMaior))
        Invalido(id, texto, "a size of 1K to 1024G, such as 10M or 512K");
    return static_cast<std::uintmax_t>(valor) * fator;
}

double Segundos(int id, std::string_view texto) {
    double valor = 0;
    // This from_chars ignores the locale and knows only the point, so "1,5" stops at the comma and
    // is refused. It does read "inf" and "nan", which is why the finite test is needed.
    const auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size() || !std::isfinite(valor) ||
        valor <= 0 || valor > 1e6)
        Invalido(id, texto, "a number of seconds above 0");
    return valor;
}

// "a,b,c" as its items; "" gives one empty item, for the caller to refuse.
std::vector<std::string> PorVirgulas(std::string_view texto) {
    std::vector<std::string> itens;
    for (;;) {
        const auto virgula = texto.find(',');
        // With no comma left, substr(0, npos) takes the rest of the text. Empty items are kept:
        // "a,,b" gives three items and "a," gives two, the last one empty.
        itens.emplace_back(Aparar(texto.substr(0, virgula)));
        if (virgula == std::string_view::npos) return itens;
        texto.remove_prefix(virgula + 1);
    }
}

TVornBALModelo Modelo(std::string_view texto) {
    TVornBALModelo modelo{};
    if (!ModeloDeTexto(texto, modelo))
        throw TErroUso("unknown model '" + std::string(texto) + "' (see 'vornbal models')");
    return modelo;
}

TVornSerialParity Paridade(std::string_view texto) {
    const std::string t = MinusculasAscii(texto);
    if (t == "none" || t == "n") return TVornSerialParity::pNone;
    if (t == "odd" || t == "o") return TVornSerialParity::pOdd;
    if (t == "even" || t == "e") return TVornSerialParity::pEven;
    if (t == "mark" || t == "m") return TVornSerialParity::pMark;
    if (t == "space" || t == "s") return TVornSerialParity::pSpace;
    Invalido(oParity, texto, "none, odd, even, mark or space");
}

TVornSerialStop Parada(std::string_view texto) {
    if (texto == "1") return TVornSerialStop::s1;
    // Both separators are taken here, unlike the STOP key of --params, which takes "1,5" alone.
    if (texto == "1.5" || texto == "1,5") return TVornSerialStop::s1eMeio;
    if (texto == "2") return TVornSerialStop::s2;
    Invalido(oStop, texto, "1, 1.5 or 2");
}

TVornHandShake Controle(std::string_view texto) {
    const std::string t = MinusculasAscii(texto);
    if (t == "none") return TVornHandShake::hsNenhum;
    if (t == "xon/xoff") return TVornHandShake::hsXON_XOFF;
    if (t == "rts/cts") return TVornHandShake::hsRTS_CTS;
    if (t == "dtr/dsr") return TVornHandShake::hsDTR_DSR;
    Invalido(oHandshake, texto, "none, xon/xoff, rts/cts or dtr/dsr");
}

// The keys of the serial parameter string and what each takes.
enum class TValorParametro { Nenhum, Baud, Data, Paridade, Parada, Controle, Contagem };

struct TChaveParametro {
    const char* Nome;
    TValorParametro Valor;
};

// The names are in upper case because ValidarParametros raises the text before it compares.
// HARDFLOW and SOFTFLOW are bare words; the others need "=" and a value.
constexpr TChaveParametro kChavesParametros[] = {
    {"BAUD", TValorParametro::Baud},
    {"DATA", TValorParametro::Data},
    {"PARITY", TValorParametro::Paridade},
    {"STOP", TValorParametro::Parada},
    {"HANDSHAKE", TValorParametro::Controle},
    {"HARDFLOW", TValorParametro::Nenhum},
    {"SOFTFLOW", TValorParametro::Nenhum},
    {"MAXBANDWIDTH", TValorParametro::Contagem},
    {"SENDBYTESCOUNT", TValorParametro::Contagem},
    {"SENDBYTESINTERVAL", TValorParametro::Contagem},
};

// What a value of the kind must be, or empty when valor is one.
std::string ErroDoParametro(TValorParametro tipo, const std::string& valor) {
    // An exact comparison, enough because the value arrives already in upper case.
    const auto um = [&](std::initializer_list<const char*> aceitos) {
        for (const char* a : aceitos)
            if (valor == a) return true;
        return false;
    };
    // Needed just as a place for InteiroNaFaixa to put the number, which is then dropped: this
    // checks the text and converts nothing for the caller.
    long long n = 0;
    switch (tipo) {
        case TValorParametro::Nenhum: return valor.empty() ? "" : "no value";
        case TValorParametro::Baud:
            return InteiroNaFaixa(valor, Faixas::BaudMin, Faixas::BaudMax, n) ? ""
                                                                              : TextoFaixa(Faixas::BaudMin, Faixas::BaudMax);
        case TValorParametro::Data:
            return InteiroNaFaixa(valor, Faixas::DataMin, Faixas::DataMax, n) ? ""
                                                                              : TextoFaixa(Faixas::DataMin, Faixas::DataMax);
        case TValorParametro::Contagem:
            return InteiroNaFaixa(valor, 0, 1000000000, n) ? "" : TextoFaixa(0, 1000000000);
        // The device takes the first letter.
        case TValorParametro::Paridade:
            return um({"N", "O", "E", "M", "S", "NONE", "ODD", "EVEN", "MARK", "SPACE"}) ? "" : "N, O, E, M or S";
        // The device reads one and a half as "1,5" only.
        case TValorParametro::Parada: return um({"1", "1,5", "2"}) ? "" : "1, 1,5 or 2";
        case TValorParametro::Controle:
            return um({"NONE", "XON/XOFF", "RTS/CTS", "DTR/DSR"}) ? "" : "NONE, XON/XOFF, RTS/CTS or DTR/DSR";
    }
    // Reached only by a value outside the enum, since each kind returns above.
    return {};
}

// The serial parameter string, checked word by word: the device takes what
// it recognises and silently keeps its defaults for the rest, so a typo
// would otherwise set another line than the one asked for.
void ValidarParametros(std::string_view texto) {
    // Upper case, and "KEY = VALUE" joined into one word, as the device reads them.
    std::string juntado;
    // A blank next to "=" is dropped and any other is kept as a space: "baud = 9600 data=8"
    // becomes "BAUD=9600 DATA=8". The search for the next character starts at the blank itself and
    // skips the whole run, so several blanks before "=" all go.
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (c == ' ' || c == '\t') {
            // back() must not be called on an empty string, so leading blanks are treated as if
            // another blank came before them.
            const auto anterior = juntado.empty() ? ' ' : juntado.back();
            const auto proximo = texto.find_first_not_of(" \t", i);
            if (anterior == '=' || (proximo != std::string_view::npos && texto[proximo] == '=')) continue;
            juntado += ' ';
        } else {
            juntado += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    std::size_t inicio = 0;
    while (inicio < juntado.size()) {
        auto fim = juntado.find(' ', inicio);
        // The last word has no space after it and ends with the text; `inicio` then lands past the
        // end, which stops the loop.
        if (fim == std::string::npos) fim = juntado.size();
        const std::string palavra = juntado.substr(inicio, fim - inicio);
        inicio = fim + 1;
        // Several blanks in a row were kept as several spaces, and between those the words are
        // empty.
        if (palavra.empty()) continue;
        const auto igual = palavra.find('=');
        // Without "=" `igual` is npos, and substr then gives the whole word as the key.
        const std::string chave = palavra.substr(0, igual);
        const std::string valor = igual == std::string::npos ? std::string() : palavra.substr(igual + 1);
        const TChaveParametro* achada = nullptr;
        std::string nomes;
        for (const auto& k : kChavesParametros) {
            if (chave == k.Nome) achada = &k;
            // The names are gathered in the same pass that looks for the key, ready for the
            // message if none matches.
            nomes += (nomes.empty() ? "" : ", ") + std::string(k.Nome);
        }
        if (achada == nullptr) throw TErroUso("unknown key '" + chave + "' in --params (expected one of " + nomes + ")");
        // A missing "=" is told apart from an empty value: "BAUD" stops here, while "BAUD=" goes
        // on to the check below, which refuses the empty number.
        if (achada->Valor != TValorParametro::Nenhum && igual == std::string::npos)
            throw TErroUso(chave + " in --params needs a value (" + chave + "=...)");
        if (const std::string esperado = ErroDoParametro(achada->Valor, valor); !esperado.empty())
            throw TErroUso("invalid value '" + valor + "' for " + chave + " in --params (expected " + esperado + ")");
    }
}

// Both getopt's results and configuration keys end up here. An option given twice keeps its last
// value, except that --port also collects all its values in Portas.
void Aplicar(TOpcoes& r, int id, std::string_view valor) {
    switch (id) {
        case oModel: r.Modelo = Modelo(valor); break;
        case oPort:
            if (valor.empty()) Invalido(id, valor, "a port name");
            // Porta keeps the last port named, for commands that work on one; Portas keeps them
            // all in the order given.
            r.Porta = std::string(valor);
            r.Portas.emplace_back(valor);
            break;
        case oTimeout: r.TimeOut = static_cast<int>(Inteiro(id, valor, 1, 86400000)); break;
        case oBaud: r.Baud = static_cast<int>(Inteiro(id, valor, Faixas::BaudMin, Faixas::BaudMax)); break;
        case oData: r.Data = static_cast<int>(Inteiro(id, valor, Faixas::DataMin, Faixas::DataMax)); break;
        case oParity: r.Parity = Paridade(valor); break;
        case oStop: r.Stop = Parada(valor); break;
        case oHandshake: r.HandShake = Controle(valor); break;
        case oParams:
            // The check works on a raised and joined copy; what is stored is the text as typed.
            ValidarParametros(valor);
            r.Params = std::string(valor);
            break;
        case oPosIni: r.PosIni = static_cast<int>(Inteiro(id, valor, 0, 1000000)); break;
        case oPosFim: r.PosFim = static_cast<int>(Inteiro(id, valor, 0, 1000000)); break;
        case oLog: r.Log = std::string(valor); break;
        case oDeviceLog: r.DeviceLog = std::string(valor); break;
        case oDecimalSeparator:
            // A digit or a letter would make a weight that reads as another.
            if (valor != "." && valor != ",") Invalido(id, valor, ". or ,");
            // The test above leaves exactly one character, so index 0 exists.
            r.SeparadorDecimal = valor[0];
            break;
        case oJson: r.Json = true; break;
        case oHex: r.Hex = true; break;
        case oInterval: r.Intervalo = static_cast<int>(Inteiro(id, valor, 1, 86400000)); break;
        case oCount: r.Count = Inteiro(id, valor, 1, 1000000000000LL); break;
        case oSeconds: r.Seconds = Segundos(id, valor); break;
        case oPoll: r.Poll = true; break;
        case oNew: r.ChaveNova = true; break;
        case oSale: r.Venda = true; break;
        case oMin: {
            // NAN is the fallback for text that is no number, so the one finite test refuses both
            // bad text and infinity. Zero is accepted here, but not by --known below.
            const double kg = TextoParaDoubleDef(valor, NAN);
            if (!std::isfinite(kg) || kg < 0 || kg > 1e6) Invalido(id, valor, "kilograms, such as 0.1");
            r.MinimoKg = kg;
            break;
        }
        case oSettle: r.AssentarMs = static_cast<int>(Inteiro(id, valor, 0, 86400000)); break;
        case oJournal:
            if (valor.empty()) Invalido(id, valor, "a file");
            r.Diario = std::string(valor);
            break;
        case oWait: r.EsperarPratoVazio = true; break;
        case oJournalKey:
            if (valor.empty()) Invalido(id, valor, "a secret key file");
            r.ChaveDiario = std::string(valor);
            break;
        case oJournalRotate: r.RodarDiario = Tamanho(id, valor); break;
        case oKey:
            if (valor.empty()) Invalido(id, valor, "a public key file");
            r.ChavePublica = std::string(valor);
            break;
        case oReason:
            // Said to whoever audits the journal: text, kept short.
            if (Aparar(valor).empty() || valor.size() > 1000) Invalido(id, valor, "a reason of 1 to 1000 bytes");
            r.Motivo = std::string(valor);
            break;
        case oCapture:
            if (valor.empty()) Invalido(id, valor, "a file");
            r.Captura = std::string(valor);
            break;
        case oModels:
            // Cleared first, so a second --models replaces the earlier list instead of adding to
            // it. Repeated models are dropped and the first mention sets the order: "a,b,a" gives
            // a, b.
            r.ListaModelos.clear();
            for (const auto& nome : PorVirgulas(valor)) {
                const TVornBALModelo m = Modelo(nome);
                if (std::find(r.ListaModelos.begin(), r.ListaModelos.end(), m) == r.ListaModelos.end())
                    r.ListaModelos.push_back(m);
            }
            if (r.ListaModelos.empty()) Invalido(id, valor, "model names separated by commas");
            break;
        case oBauds:
            // Replaced and stripped of repeats like the models: "9600,4800,9600" gives 9600, 4800.
            // An empty item is refused by Inteiro, so "9600," is an error.
            r.Bauds.clear();
            for (const auto& texto : PorVirgulas(valor)) {
                const int b = static_cast<int>(Inteiro(id, texto, Faixas::BaudMin, Faixas::BaudMax));
                if (std::find(r.Bauds.begin(), r.Bauds.end(), b) == r.Bauds.end()) r.Bauds.push_back(b);
            }
            if (r.Bauds.empty()) Invalido(id, valor, "baud rates separated by commas");
            break;
        case oWriteConfig:
            if (valor.empty()) Invalido(id, valor, "a file");
            r.EscreverConfig = std::string(valor);
            break;
        case oKnown: {
            const double peso = TextoParaDoubleDef(valor, NAN);
            if (!std::isfinite(peso) || peso <= 0 || peso > 1e5)
                Invalido(id, valor, "the weight on the plate in the model's unit, such as 1.000");
            r.PesoConhecido = peso;
            break;
        }
        default: break;
    }
}

// The counterpart of Aplicar for a key set to a "no". It has a case for each no_argument row of
// kOpcoes; a new flag needs one too, or its "no" would silently do nothing.
void Desligar(TOpcoes& r, int id) {
    switch (id) {
        case oJson: r.Json = false; break;
        case oHex: r.Hex = false; break;
        case oPoll: r.Poll = false; break;
        case oNew: r.ChaveNova = false; break;
        case oSale: r.Venda = false; break;
        case oWait: r.EsperarPratoVazio = false; break;
        default: break;
    }
}

// "-1,50" reads as a number, and no option is a digit or a separator.
bool Negativo(std::string_view a) {
    // "-5" and "-,5" count as numbers; "-", "-p" and "-." do not. The size tests come first so
    // that no index runs past the end.
    return a.size() >= 2 && a[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(a[1])) != 0 ||
            (a.size() >= 3 && (a[1] == '.' || a[1] == ',') && std::isdigit(static_cast<unsigned char>(a[2])) != 0));
}

// Whether option word a (not a number) takes the next word as its value.
bool LevaProximo(std::string_view a, const std::vector<option>& longas, std::string_view curtas) {
    if (a.starts_with("--")) {
        const std::string_view nome = a.substr(2);
        // "--port=X" carries its own value, so the next word is not taken.
        if (nome.find('=') != std::string_view::npos) return false;
        const option* achada = nullptr;
        int prefixos = 0;
        for (const auto& o : longas) {
            if (o.name == nullptr) break;
            // An exact name wins at once, even when longer names begin with it, as "journal-key"
            // and "journal-rotate" do with "journal".
            if (nome == o.name) return o.has_arg == required_argument;
            if (std::string_view(o.name).starts_with(nome)) {
                achada = &o;
                ++prefixos;
            }
        }
        // An abbreviation counts when exactly one option starts with it. With several, getopt_long
        // reports it as ambiguous, so no value is claimed; with none, `achada` is null and the &&
        // keeps it from being read.
        return prefixos == 1 && achada->has_arg == required_argument;
    }
    for (std::size_t i = 1; i < a.size(); ++i) {
        // Walks a run of letters such as "-hp". A letter followed by ":" in `curtas` takes a
        // value: the next word when the letter ends the run, as in "-p", or the rest of this word,
        // as in "-pX". The colon is tested apart because it occurs in `curtas` itself without
        // being an option.
        const auto pos = curtas.find(a[i]);
        if (a[i] == ':' || pos == std::string_view::npos) return false;
        if (pos + 1 < curtas.size() && curtas[pos + 1] == ':') return i + 1 == a.size();
    }
    return false;
}

// The words in the order getopt reads them without permuting: the options
// with their values, "--", then the operands as given. A negative number is
// an operand (a price, a reply), not a run of one-letter options.
std::vector<char*> EmOrdem(int argc, char** argv, const std::vector<option>& longas, std::string_view curtas) {
    // An array rather than a literal, since getopt wants char*, and static because its address is
    // returned inside the vector.
    static char separador[] = "--";
    // The program's name keeps the first slot, which getopt_long does not read as an option.
    std::vector<char*> opcoes{argv[0]}, operandos;
    int i = 1;
    // With --port allowed, "prog 7 -p X -1,50" comes out as "prog -p X -- 7 -1,50": the operands
    // keep their order, and the "--" put before them stops getopt from reading "-1,50" as letters.
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        // An empty word and a lone "-" are operands as well.
        if (a.size() < 2 || a[0] != '-' || Negativo(a)) {
            operandos.push_back(argv[i]);
            continue;
        }
        opcoes.push_back(argv[i]);
        if (!LevaProximo(a, longas, curtas)) continue;
        if (i + 1 == argc) {
            // The value is missing: getopt reports it, with nothing after
            // the option to take for it.
            opcoes.push_back(nullptr);
            return opcoes;
        }
        opcoes.push_back(argv[++i]);
    }
    // After a "--" from the user the words are taken as they are, even those that begin with a
    // dash.
    for (; i < argc; ++i) operandos.push_back(argv[i]);
    opcoes.push_back(separador);
    opcoes.insert(opcoes.end(), operandos.begin(), operandos.end());
    opcoes.push_back(nullptr);
    return opcoes;
}

}  // namespace

Currency PrecoDeTexto(std::string_view texto) {
    Currency valor;
    if (!ConverterPreco(texto, valor))
        throw TErroUso("invalid price '" + std::string(texto) +
                       "' (expected 0,00 to 9999,99: digits, then \",\" or \".\" and at most two decimals)");
    return valor;
}

void AplicarChave(TOpcoes& opcoes, unsigned grupos, std::string_view nome, std::string_view valor) {
    std::string nomes;
    // Keys are matched by their full name only; the abbreviations getopt allows do not apply here.
    for (const auto& o : kOpcoes) {
        // Options that end a run or shape the output belong to one command.
        if ((grupos & o.Grupo) == 0 || o.Id == oCount || o.Id == oSeconds) continue;
        // The list is complete only when no key matched, which is the one case that uses it.
        nomes += (nomes.empty() ? "" : ", ") + std::string(o.Nome);
        if (nome != o.Nome) continue;
        if (o.TemArgumento == required_argument) {
            // A refused value is reported under the option's name with "--", even when it came as
            // a key.
            Aplicar(opcoes, o.Id, valor);
            return;
        }
        // A flag: on when named alone or set to a yes, off when set to a no.
        const std::string v = MinusculasAscii(valor);
        if (v.empty() || v == "yes" || v == "true" || v == "1" || v == "on")
            Aplicar(opcoes, o.Id, {});
        else if (v == "no" || v == "false" || v == "0" || v == "off")
            Desligar(opcoes, o.Id);
        else
            Invalido(o.Id, valor, "yes or no");
        return;
    }
    throw TErroUso("unknown key '" + std::string(nome) + "' (expected one of " + nomes + ")");
}

// Parses in three steps: build the getopt tables for this command, reorder the words, then let
// getopt_long walk them and pass each option to Aplicar. The counts and required options are
// checked last, once everything has been read.
TOpcoes LerOpcoes(const TComando& comando, int argcOriginal, char** argvOriginal) {
    std::vector<option> longas;
    // The leading ":" makes getopt_long return ":" for a missing value instead of "?", so the two
    // errors can be worded apart. "h" is there for every command.
    std::string curtas = ":h";
    for (const auto& o : kOpcoes) {
        if ((comando.Opcoes & o.Grupo) == 0) continue;
        // With a null flag pointer getopt_long returns the row's id as its result.
        longas.push_back({o.Nome, o.TemArgumento, nullptr, o.Id});
        if (o.Curta != 0) curtas += std::string(1, o.Curta) + (o.TemArgumento == required_argument ? ":" : "");
    }
    longas.push_back({"help", no_argument, nullptr, 'h'});
    // getopt_long finds the end of the table by this zeroed entry, and LevaProximo stops at its
    // null name.
    longas.push_back({nullptr, 0, nullptr, 0});
    std::vector<char*> ordem = EmOrdem(argcOriginal, argvOriginal, longas, curtas);
    // The closing null pointer is not counted as a word. `ordem` has to outlive the loop, since
    // `argv` points into it.
    const int argc = static_cast<int>(ordem.size()) - 1;
    char** argv = ordem.data();

    TOpcoes r;
    // getopt keeps its state in globals: start afresh and report errors here.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, curtas.c_str(), longas.data(), nullptr);
        if (c == -1) break;
        if (c == 'h') {
            // Help is only noted here: the remaining words are still read, and a mistake in them
            // is still reported.
            r.Ajuda = true;
            continue;
        }
        if (c == ':') {
            // "help" has no row in kOpcoes, so NomeDaOpcao would give "?" for it.
            const char* nome = optopt == 'h' ? "help" : NomeDaOpcao(optopt);
            throw TErroUso(std::string("option '--") + nome + "' requires an argument");
        }
        if (c == '?') {
            // getopt_long reports "--json=1" with the option's id in optopt,
            // an unknown long option with 0, an unknown short one with its letter.
            const std::string dado = argv[optind - 1];
            // Needs the ids from oModel up to lie above any letter, so that such a value can only
            // mean a long flag given "=value". For "h" the word itself has to show that the long
            // form was used.
            if (optopt >= oModel || (optopt == 'h' && dado.rfind("--", 0) == 0)) {
                const char* nome = optopt == 'h' ? "help" : NomeDaOpcao(optopt);
                throw TErroUso(std::string("option '--") + nome + "' doesn't allow an argument");
            }
            // A short option is rebuilt from its letter, because the word may hold other letters
            // in the same run.
            const std::string texto = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : dado;
            // An option of another command: say so, rather than that it
            // does not exist.
            for (const auto& o : kOpcoes) {
                // Looks through the whole table, not just this command's rows. A long option
                // matches as a full word or up to its "=", so "--sale=1" is recognised as
                // "--sale"; an abbreviation of another command's option falls through to the
                // unrecognized message.
                const std::string longa = std::string("--") + o.Nome;
                const bool mesma = optopt != 0 ? o.Curta == optopt
                                               : dado == longa || dado.rfind(longa + "=", 0) == 0;
                if (mesma)
                    throw TErroUso("option '" + texto + "' does not apply to " + comando.Nome);
            }
            throw TErroUso("unrecognized option '" + texto + "'");
        }
        // optarg is null for a flag, and a string_view must not be built from a null pointer.
        Aplicar(r, IdDaOpcao(c), optarg != nullptr ? std::string_view(optarg) : std::string_view());
    }
    // getopt_long has stepped over the "--" by now, so what is left is the operands in the order
    // given.
    for (int i = optind; i < argc; ++i) r.Argumentos.emplace_back(argv[i]);
    // Returning before the checks below lets --help work without the required options and
    // operands.
    if (r.Ajuda) return r;

    for (const auto& o : kOpcoes) {
        if ((comando.Obrigatorias & o.Grupo) == 0) continue;
        // Only --model and --port can be found missing; other rows of a required group raise no
        // error.
        const bool falta = (o.Id == oModel && !r.Modelo) || (o.Id == oPort && !r.Porta);
        if (falta) throw TErroUso(std::string("option '--") + o.Nome + "' is required");
    }
    const int n = static_cast<int>(r.Argumentos.size());
    if (n < comando.MinArgumentos) throw TErroUso(std::string("missing ") + comando.Operandos);
    // A negative maximum means no upper limit. Otherwise the index is that of the first operand
    // too many: with a maximum of 2, the third word is the one named.
    if (comando.MaxArgumentos >= 0 && n > comando.MaxArgumentos)
        throw TErroUso("unexpected argument '" + r.Argumentos[static_cast<std::size_t>(comando.MaxArgumentos)] + "'");
    return r;
}

void AplicarSeparador(const TOpcoes& opcoes) {
    if (!opcoes.SeparadorDecimal) return;
    SetSeparadorDecimal(*opcoes.SeparadorDecimal);
    SetDecimalSeparator(*opcoes.SeparadorDecimal);
}

namespace {

// A value the library refuses is a usage error as much as one the options
// refuse: the same exit status, the library's own words.
template <class T, class F>
void Definir(int id, const std::optional<T>& valor, F&& definir) {
    // An option that was not given leaves the library's own setting alone.
    if (!valor) return;
    try {
        definir(*valor);
    } catch (const Exception& e) {
        throw TErroUso(std::string("invalid value for --") + NomeDaOpcao(id) + ": " + e.what());
    }
}

}  // namespace

void Configurar(TVornBAL& bal, const TOpcoes& o) {
    // The model first: a new driver resets the serial settings.
    if (o.Modelo) bal.SetModelo(*o.Modelo);
    TVornDevice& device = bal.Device();
    // The parameter string resets the line to its defaults, so the single
    // options given with it refine it rather than being undone by it.
    Definir(oParams, o.Params, [&](const std::string& v) { device.SetParamsString(v); });
    Definir(oHandshake, o.HandShake, [&](TVornHandShake v) { device.SetHandShake(v); });
    Definir(oParity, o.Parity, [&](TVornSerialParity v) { device.SetParity(v); });
    Definir(oStop, o.Stop, [&](TVornSerialStop v) { device.SetStop(v); });
    Definir(oData, o.Data, [&](int v) { device.SetData(v); });
    Definir(oBaud, o.Baud, [&](int v) { device.SetBaud(v); });
    // The port and the three log and capture files are set without Definir, so an exception from
    // them keeps its own type instead of becoming a usage error.
    if (o.Porta) bal.SetPorta(*o.Porta);
    if (o.Log) bal.SetArqLOG(*o.Log);
    if (o.DeviceLog) device.SetArqLOG(*o.DeviceLog);
    if (o.Captura) bal.SetArqCaptura(*o.Captura);
    Definir(oPosIni, o.PosIni, [&](int v) { bal.SetPosIni(v); });
    Definir(oPosFim, o.PosFim, [&](int v) { bal.SetPosFim(v); });
}

std::string TextoPeso(double peso) {
    if (peso == 0) peso = 0;  // no "-0"
    char texto[64];
    // Fifteen significant digits hide the binary remainder of a double, so 0.1 + 0.2 prints as
    // 0.3, and %g drops trailing zeros, so 1.500 prints as 1.5.
    std::snprintf(texto, sizeof texto, "%.15g", peso);
    return texto;
}

std::string TextoPeso(double peso, char separador) {
    std::string texto = TextoPeso(peso);
    for (char& c : texto)
        if (c == '.') c = separador;
    return texto;
}

int SaidaDaLeitura(const TLeituraPeso& leitura) {
    return leitura.Status == TStatusPeso::Ok ? Saida::Ok : Saida::SemPeso;
}

std::string TextoJson(std::string_view texto) { return LiteralJson(texto); }

// The value must already be JSON, since it is appended as it stands; plain text goes through
// Texto, which quotes it. Returning the object lets calls be chained. A key added twice appears
// twice.
TObjetoJson& TObjetoJson::Campo(std::string_view chave, const std::string& valor) {
    // More than one character means a field already follows the opening brace, so a comma is due.
    if (fs_texto.size() > 1) fs_texto += ',';
    fs_texto += TextoJson(chave) + ":" + valor;
    return *this;
}

TObjetoJson& TObjetoJson::Texto(std::string_view chave, std::string_view valor) {
    return Campo(chave, TextoJson(valor));
}

TObjetoJson& TObjetoJson::Numero(std::string_view chave, double valor) {
    // JSON has no way to write NaN or infinity, so these become null and the key stays present.
    return Campo(chave, std::isfinite(valor) ? TextoPeso(valor) : "null");
}

TObjetoJson& TObjetoJson::Logico(std::string_view chave, bool valor) { return Campo(chave, valor ? "true" : "false"); }

TObjetoJson& TObjetoJson::Inteiro(std::string_view chave, long long valor) {
    return Campo(chave, std::to_string(valor));
}

TObjetoJson& TObjetoJson::ListaDeTextos(std::string_view chave, const std::vector<std::string>& valores) {
    std::string lista = "[";
    // The same comma test as in Campo, counting from the opening bracket; an empty list gives
    // "[]".
    for (const auto& valor : valores) lista += (lista.size() > 1 ? "," : "") + TextoJson(valor);
    return Campo(chave, lista + "]");
}

namespace {

TObjetoJson ObjetoDaLeitura(const TLeituraPeso& leitura, std::optional<std::string_view> unidade) {
    TObjetoJson objeto;
    objeto.Numero("weight", PesoDaLeitura(leitura));
    // Without a unit the key is left out; an empty unit would still be written as "".
    if (unidade) objeto.Texto("unit", *unidade);
    objeto.Texto("reply", VisualizarBytes(leitura.Resposta)).Texto("status", ToString(leitura.Status));
    if (!leitura.Detalhe.empty()) objeto.Texto("detail", leitura.Detalhe);
    return objeto;
}

// What the cashier does about a refused sale-grade weight.
const char* OQueFazer(TMotivoVenda motivo) {
    // No default label, so a compiler that warns about enum switches can point at a reason left
    // without a text. The return after it covers values outside the enum.
    switch (motivo) {
        case TMotivoVenda::Aceito: return "";
        case TMotivoVenda::Instavel: return "the weight did not hold still for the settle time within the time-out";
        case TMotivoVenda::AbaixoDeZero: return "empty the plate and zero the scale";
        case TMotivoVenda::Sobrepeso: return "the item is too heavy for the scale";
        case TMotivoVenda::AbaixoDoMinimo: return "put the item on the plate: the weight is under the minimum";
        case TMotivoVenda::MesmoPeso: return "lift the item and put it back: the plate must clear between two sales of one weight";
        case TMotivoVenda::SemResposta: return "the scale did not answer: check it and its cable";
        case TMotivoVenda::Invalida: return "the reply holds no weight: check the model and the serial settings";
        case TMotivoVenda::TempoEsgotado: return "the reply was cut short: check the cable";
    }
    return "";
}

}  // namespace

// The parenthesis opened here is closed on return, so whatever is added between must continue the
// same sentence. The advice adds up: the colliding sale first, then the waiting option if the
// caller has one (null means none), then the command that voids the sale if a journal path was
// given.
std::string TextoDaRecusa(const TPesoVenda& venda, const std::string& diario, const char* opcaoEsperar) {
    std::string texto = std::string("not a sale-grade weight: ") + ToString(venda.Motivo) + " (" + OQueFazer(venda.Motivo);
    if (venda.Colide) {
        texto += "; it repeats sale " + venda.Colide->Id + " of " + venda.Colide->Hora;
        if (opcaoEsperar != nullptr) texto += std::string("; or use ") + opcaoEsperar + ", to keep reading until the plate clears";
        if (!diario.empty())
            texto += "; if the point of sale never received that sale, void it: vornbal journal void " + diario + " " +
                     venda.Colide->Id + " --reason TEXT";
    }
    return texto + ")";
}

std::string ObjetoJson(const TLeituraPeso& leitura, std::string_view unidade) {
    return ObjetoDaLeitura(leitura, unidade).Fechar();
}

std::string ObjetoJson(const TLeituraPeso& leitura) { return ObjetoDaLeitura(leitura, std::nullopt).Fechar(); }

std::string ObjetoVenda(const TPesoVenda& venda, std::string_view unidade) {
    // Starts from the fields of a plain reading. Those added below appear only when they apply, so
    // whoever reads the object has to test whether "reason", "collides", "id" and "journal" are
    // present.
    TObjetoJson objeto = ObjetoDaLeitura(venda.Leitura, unidade);
    if (!venda.Aceito()) objeto.Texto("reason", ToString(venda.Motivo));
    // same-weight: the sale it would repeat, to lift the item or void it.
    if (venda.Colide)
        objeto.Objeto("collides", TObjetoJson().Texto("id", venda.Colide->Id).Texto("time", venda.Colide->Hora));
    if (!venda.Id.empty()) objeto.Texto("id", venda.Id);
    // The signed line itself, so a point of sale can prove which scale
    // service weighed it: the hash of the text before ,"hash" and the
    // signature over that hash, with the key's .pub.
    if (!venda.LinhaDiario.empty())
        objeto.Objeto("journal", TObjetoJson().Texto("line", venda.LinhaDiario).Texto("key", venda.ChaveDiario));
    return objeto.Fechar();
}

}  // namespace vornbal::cli
