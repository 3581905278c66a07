/*
 * Turns the command line's texts and an INI file into a TServeConfig, raising TErroUso for
 * whatever it refuses. A scale comes in through BalancaDeTexto or CarregarConfig; both feed its
 * settings one by one to Aplicar and end in ConferirCompleta. Server and broker settings are
 * written straight into the config passed in, so a later value replaces an earlier one, while
 * scales and origins add up. ConferirBalancas and ConferirMqtt judge the config as a whole and
 * belong after every source has been applied, since a setting may arrive before the one it depends
 * on. Token and password files pass ConferirPrivado before they are read.
 */
#include "serve/ServeConfig.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "cli/CliOpcoesTabela.h"
#include "device/VornSystemError.h"
#include "util/VornIni.h"
#include "util/VornTexto.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

namespace {

// A configuration or token file is a few hundred bytes; one far larger is
// not one.
constexpr std::size_t kMaxArquivo = 1024 * 1024;

bool IdValido(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    // The cast is needed: isalnum is undefined for negative values, which is what a byte above
    // 0x7f becomes where char is signed.
    for (char c : id)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_') return false;
    return true;
}

void ConferirId(std::string_view id, const std::string& onde) {
    if (!IdValido(id))
        throw TErroUso(onde + ": invalid scale id '" + std::string(id) +
                       "' (expected 1 to 64 ASCII letters, digits, '-' or '_'; name=... takes any text)");
}

// A model and a port are what make a scale; the rest has defaults.
void ConferirCompleta(const TBalancaConfig& b) {
    if (!b.Opcoes.Modelo) throw TErroUso(b.Origem + ": scale '" + b.Id + "' has no model");
    if (!b.Opcoes.Porta) throw TErroUso(b.Origem + ": scale '" + b.Id + "' has no port");
    // Looks at the loaded key, which Aplicar sets as soon as it reads the file. Because this runs
    // after all the settings, journal-key may come before journal.
    if (b.Chave && b.Diario.empty())
        throw TErroUso(b.Origem + ": 'journal-key' signs the journal's lines: add journal=FILE");
    if (b.Opcoes.RodarDiario && b.Diario.empty())
        throw TErroUso(b.Origem + ": 'journal-rotate' keeps the journal to a size: add journal=FILE");
}

// A key file named without a folder, when the service runs with systemd's
// credentials (LoadCredential=NAME:PATH), is NAME in their folder: the
// secret is then readable by the service alone, whatever user it runs as.
std::string CaminhoDeCredencial(std::string_view valor) {
    // An empty variable counts as unset, and a slash anywhere makes the value an ordinary path.
    // With the folder /run/cred, "loja.key" becomes "/run/cred/loja.key", while "./loja.key" stays
    // relative to the working directory.
    const char* pasta = std::getenv("CREDENTIALS_DIRECTORY");
    if (valor.find('/') != std::string_view::npos || pasta == nullptr || *pasta == '\0') return std::string(valor);
    return std::string(pasta) + "/" + std::string(valor);
}

// The name people read: UTF-8 text without control characters, at most
// kMaxNome bytes.
constexpr std::size_t kMaxNome = 200;

// Returns the trimmed name, and the limit applies after trimming. It counts bytes, not letters:
// 200 bytes hold only 100 letters of two bytes each.
std::string NomeValido(std::string_view valor, const std::string& onde) {
    const std::string nome = Aparar(std::string(valor));
    bool valido = !nome.empty() && nome.size() <= kMaxNome && Utf8Valido(nome) == nome;
    // Without the cast, the bytes of accented letters would be negative where char is signed, fall
    // below 0x20 and be refused as control characters.
    for (const char c : nome) valido = valido && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    if (!valido)
        throw TErroUso(onde + ": invalid name '" + Utf8Valido(nome) + "' (expected 1 to " +
                       std::to_string(kMaxNome) + " bytes of UTF-8 text without control characters)");
    return nome;
}

// Applies a setting, naming where it came from in the message.
void Aplicar(TBalancaConfig& b, std::string_view chave, std::string_view valor, const std::string& onde) {
    // Settings kept in TBalancaConfig itself are handled here; those kept in its Opcoes go through
    // AplicarChave further down. Keys are folded to lower case at each test because they arrive in
    // upper case from the INI file and as typed from the command line.
    if (MinusculasAscii(std::string(chave)) == "name") {
        b.Nome = NomeValido(valor, onde);
        return;
    }
    if (MinusculasAscii(std::string(chave)) == "journal") {
        if (valor.empty()) throw TErroUso(onde + ": 'journal' needs a file");
        b.Diario = std::string(valor);
        return;
    }
    if (const std::string nome = MinusculasAscii(std::string(chave)); nome == "journal-key" || nome == "journal_key") {
        if (valor.empty()) throw TErroUso(onde + ": 'journal-key' needs a secret key file");
        b.ChaveDiario = CaminhoDeCredencial(valor);
        // The key is read now, so a bad key file stops the configuration rather than the first
        // signed line. EVornChave leaves as TErroUso, with the place in front, like other refused
        // settings.
        try {
            // Shared and const: copies of the configuration point to one key that none of them can
            // alter.
            b.Chave = std::make_shared<const TVornChaveSecreta>(LerChaveSecreta(b.ChaveDiario));
        } catch (const EVornChave& e) {
            throw TErroUso(onde + ": " + e.what());
        }
        return;
    }
    try {
        // The journal's size, read as read's --journal-rotate.
        if (const std::string nome = MinusculasAscii(std::string(chave)); nome == "journal-rotate" || nome == "journal_rotate") {
            // GruposDeBalanca leaves gVenda out, so this one key is applied under that group by
            // itself. Both spellings are passed on as "journal-rotate".
            AplicarChave(b.Opcoes, gVenda, "journal-rotate", valor);
            return;
        }
        AplicarChave(b.Opcoes, GruposDeBalanca(), MinusculasAscii(std::string(chave)), valor);
    } catch (const TErroUso& e) {
        // AplicarChave is not told where the setting was written, so the file line or --scale is
        // put in front here.
        throw TErroUso(onde + ": " + e.what());
    }
}

std::string LerArquivo(const std::string& caminho, const char* oque) {
    std::string texto;
    // Either returns the whole text or raises: an unreadable file leaves the switch and reaches
    // the throw below it. oque only words the message.
    switch (LerArquivoLimitado(caminho, kMaxArquivo, texto)) {
        case TLeituraArquivo::Lido: return texto;
        case TLeituraArquivo::GrandeDemais:
            throw TErroUso(std::string(oque) + " " + caminho + " is larger than 1 MiB");
        case TLeituraArquivo::Ilegivel: break;
    }
    throw TErroUso("cannot read " + std::string(oque) + " " + caminho);
}

// A secret kept in a file others can read is no secret, and one others can
// change is theirs to choose: refused, as ssh refuses such a key. A file
// that is not there is not named: what was given may be the secret itself,
// typed where its file was meant.
void ConferirPrivado(const std::string& caminho, const char* oque, const char* segredo) {
    // stat follows symbolic links, so the mode judged is that of the file the link leads to.
    struct stat info {};
    if (::stat(caminho.c_str(), &info) != 0)
        throw TErroUso("cannot read the " + std::string(oque) + ": " + SystemErrorText(errno) +
                       " (its name is not repeated here: it may be the " + segredo + " itself)");
    // Any bit for group or others refuses the file: 0600 and 0400 pass, 0640 leaves 040 and does
    // not.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
    const bool leem = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
    const bool mudam = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // 0640 gives "can read it", 0620 "can change it", 0660 both; 0610, with only an execute bit,
    // falls to the last wording.
    const char* oqueFazem = leem && mudam ? "can read and change it"
                            : leem        ? "can read it"
                            : mudam       ? "can change it"
                                          : "have access to it";
    throw TErroUso(std::string(oque) + " " + caminho + " holds a " + segredo + " and other users " + oqueFazem +
                   " (chmod 600 " + caminho + ")");
}

// Spaces around the token are dropped, spaces inside refuse it. The messages give the place and
// the rule but do not repeat the token.
std::string TokenValido(std::string token, const std::string& onde) {
    token = Aparar(token);
    if (token.empty()) throw TErroUso(onde + ": the token is empty");
    for (char c : token)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) > '~')
            throw TErroUso(onde + ": the token must be printable ASCII without spaces");
    return token;
}

}  // namespace

// A bit mask. gVenda and gSeparador are not in it: Aplicar asks for journal-rotate under gVenda on
// its own, and the decimal separator belongs to the server, through SeparadorDeTexto.
unsigned GruposDeBalanca() { return gModel | gPort | gTimeout | gSerial | gJanela | gLog | gWatch | gCaptura; }

// With "c1=X@/dev/ttyS0,name=Front", igual is 2 and arroba is 4: the id is "c1", the model "X",
// the port runs to the comma, and the loop then applies name.
TBalancaConfig BalancaDeTexto(std::string_view texto) {
    const std::string onde = "--scale " + std::string(texto);
    const auto igual = texto.find('=');
    const auto arroba = texto.find('@');
    // The order test catches a missing model: in "c1@/dev/ttyS0,name=Front" the first '=' belongs
    // to a later setting and comes after the '@'.
    if (igual == std::string_view::npos || arroba == std::string_view::npos || arroba < igual)
        throw TErroUso(onde + ": expected ID=MODEL@PORT[,key=value...]");
    TBalancaConfig b;
    b.Id = std::string(texto.substr(0, igual));
    b.Origem = "--scale " + b.Id;
    ConferirId(b.Id, onde);
    Aplicar(b, "model", texto.substr(igual + 1, arroba - igual - 1), b.Origem);
    std::string_view resto = texto.substr(arroba + 1);
    const auto virgula = resto.find(',');
    // With no comma, virgula is npos and substr takes all that is left. A comma always ends the
    // port or a value, as there is no way to escape one; a name containing a comma has to come
    // from the configuration file.
    Aplicar(b, "port", resto.substr(0, virgula), b.Origem);
    resto = virgula == std::string_view::npos ? std::string_view() : resto.substr(virgula + 1);
    // resto shrinks by one setting each turn. A comma at the very end leaves it empty and simply
    // ends the loop.
    while (!resto.empty()) {
        const auto fim = resto.find(',');
        const std::string_view par = resto.substr(0, fim);
        resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
        const auto sinal = par.find('=');
        const std::string_view chave = par.substr(0, sinal);
        // Both were applied above, and a second one here would replace the first.
        if (chave == "model" || chave == "port")
            throw TErroUso(b.Origem + ": the " + std::string(chave) + " goes before the settings (ID=MODEL@PORT,...)");
        // A setting without '=' is passed on with an empty value, and whether that is acceptable
        // is decided where the key is applied.
        Aplicar(b, chave, sinal == std::string_view::npos ? std::string_view() : par.substr(sinal + 1), b.Origem);
    }
    ConferirCompleta(b);
    return b;
}

void EnderecoDeTexto(std::string_view texto, TServeConfig& config) {
    const auto erro = [&] {
        return TErroUso("invalid value '" + std::string(texto) +
                        "' for --listen (expected ADDR:PORT, such as 127.0.0.1:8787 or [::1]:8787)");
    };
    // The last colon separates the port, so "[::1]:8787" splits into "[::1]" and "8787". A bare
    // "::1" splits into ":" and "1", and inet_pton then refuses the address.
    const auto doisPontos = texto.rfind(':');
    if (doisPontos == std::string_view::npos) throw erro();
    std::string endereco(texto.substr(0, doisPontos));
    const std::string_view porta = texto.substr(doisPontos + 1);
    int numero = -1;
    const auto [fim, ec] = std::from_chars(porta.data(), porta.data() + porta.size(), numero);
    // from_chars stops at the first character that is not a digit, so "8787x" is caught by fim
    // falling short of the end, and a number too large for int by ec. Zero is accepted here,
    // unlike in UrlMqtt: a socket bound to it gets a port the system picks.
    if (porta.empty() || ec != std::errc() || fim != porta.data() + porta.size() || numero < 0 || numero > 65535)
        throw erro();
    if (endereco.size() >= 2 && endereco.front() == '[' && endereco.back() == ']')
        endereco = endereco.substr(1, endereco.size() - 2);
    // inet_pton takes numeric addresses only and looks no name up, so this one name is translated
    // first; other host names are refused.
    if (MinusculasAscii(endereco) == "localhost") endereco = "127.0.0.1";
    unsigned char binario[16];
    if (::inet_pton(AF_INET, endereco.c_str(), binario) != 1 && ::inet_pton(AF_INET6, endereco.c_str(), binario) != 1)
        throw erro();
    // Written only after every check, so a refused text leaves the config as it was.
    config.Endereco = endereco;
    config.Porta = numero;
}

// A scratch TOpcoes lets AplicarChave do the parsing and checking; only the one field is then
// taken from it.
void SeparadorDeTexto(std::string_view texto, TServeConfig& config) {
    TOpcoes separador;
    AplicarChave(separador, gSeparador, "decimal-separator", texto);
    config.SeparadorDecimal = separador.SeparadorDecimal;
}

void AcrescentarOrigem(std::string_view texto, TServeConfig& config) {
    // An origin as browsers send it: scheme://host[:port], lower case, no
    // path. "*" is refused: any page could then weigh and set prices.
    const std::string origem = MinusculasAscii(std::string(texto));
    const auto esquema = origem.find("://");
    const std::string nome = esquema == std::string::npos ? std::string() : origem.substr(esquema + 3);
    const bool valida = (origem.rfind("http://", 0) == 0 || origem.rfind("https://", 0) == 0) && !nome.empty() &&
                        nome.find_first_of("/?#@ ") == std::string::npos;
    if (!valida)
        throw TErroUso("invalid value '" + std::string(texto) +
                       "' for --allow-origin (expected an origin such as https://pos.example.com)");
    config.Origens.push_back(origem);
}

std::string TokenDeArquivo(const std::string& caminho) {
    // The permissions are checked before the content is read. Only the first line counts; without
    // a line break, find gives npos and the whole text is taken.
    ConferirPrivado(caminho, "token file", "token");
    const std::string texto = LerArquivo(caminho, "token file");
    return TokenValido(texto.substr(0, texto.find('\n')), "token file " + caminho);
}

// Sections are applied as they are met, so a refusal midway leaves in config whatever the earlier
// ones had set.
void CarregarConfig(const std::string& caminho, TServeConfig& config) {
    TVornIniDocument ini;
    try {
        ini.Carregar(LerArquivo(caminho, "configuration file"), caminho);
    } catch (const Exception& e) {
        throw TErroUso(e.what());
    }
    for (const auto& secao : ini.Secoes()) {
        const std::string linhaSecao = caminho + ", line " + std::to_string(secao.Linha);
        std::vector<std::string> vistas;
        for (const auto& chave : secao.Chaves) {
            // Repeats are looked for over the whole section before any of its keys is applied;
            // otherwise the later value would silently win.
            for (const auto& v : vistas)
                if (v == chave.Nome)
                    throw TErroUso(caminho + ", line " + std::to_string(chave.Linha) + ": '" +
                                   MinusculasAscii(chave.Nome) + "' given twice in [" + secao.Titulo + "]");
            // Origins may take one line each.
            if (chave.Nome != "ALLOW-ORIGIN") vistas.push_back(chave.Nome);
        }
        // Nome is compared in upper case; Titulo serves for messages and for the scale's id.
        if (secao.Nome == "SERVE") {
            for (const auto& chave : secao.Chaves) {
                const std::string onde = caminho + ", line " + std::to_string(chave.Linha);
                const std::string nome = MinusculasAscii(chave.Nome);
                try {
                    if (nome == "listen") {
                        EnderecoDeTexto(chave.Valor, config);
                    } else if (nome == "allow-origin") {
                        // One line may also hold several origins separated by spaces.
                        std::istringstream origens(chave.Valor);
                        for (std::string origem; origens >> origem;) AcrescentarOrigem(origem, config);
                    } else if (nome == "token") {
                        // A token written here makes the configuration file itself a secret, so
                        // its permissions matter only when this key is present. With token-file,
                        // the check falls on that other file. If both keys are given, the one
                        // further down wins.
                        ConferirPrivado(caminho, "configuration file", "token");
                        config.Token = TokenValido(chave.Valor, onde);
                    } else if (nome == "token-file") {
                        config.Token = TokenDeArquivo(chave.Valor);
                    } else if (nome == "decimal-separator") {
                        // AplicarMqtt comes last in the chain: its false means that no one knows
                        // the key.
                        SeparadorDeTexto(chave.Valor, config);
                    } else if (!AplicarMqtt(nome, chave.Valor, config)) {
                        throw TErroUso("unknown key '" + nome +
                                       "' in [serve] (expected listen, allow-origin, token, token-file, "
                                       "decimal-separator, mqtt, mqtt-ca, mqtt-user, mqtt-password-file, "
                                       "mqtt-prefix or mqtt-allow-anonymous)");
                    }
                } catch (const TErroUso& e) {
                    // TokenValido's messages already begin with the file and line, as onde was
                    // handed to it; the others get them here, so that the place is not given
                    // twice.
                    const std::string texto = e.what();
                    throw TErroUso(texto.rfind(caminho, 0) == 0 ? texto : onde + ": " + texto);
                }
            }
            continue;
        }
        if (secao.Nome.rfind("SCALE ", 0) != 0)
            throw TErroUso(linhaSecao + ": unknown section [" + secao.Titulo + "] (expected [serve] or [scale ID])");
        TBalancaConfig b;
        // 6 is the length of "SCALE ", so "[scale c1]" gives "c1"; extra spaces before the id are
        // trimmed.
        b.Id = Aparar(secao.Titulo.substr(6));
        b.Origem = caminho + ", [scale " + b.Id + "]";
        ConferirId(b.Id, linhaSecao);
        for (const auto& chave : secao.Chaves)
            Aplicar(b, chave.Nome, chave.Valor, caminho + ", line " + std::to_string(chave.Linha));
        ConferirCompleta(b);
        // Added only once complete, after any scales already there. Whether its id is taken is
        // left to ConferirBalancas.
        config.Balancas.push_back(std::move(b));
    }
}

namespace {

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"; HOST a name, an IPv4
// address or [IPv6].
void UrlMqtt(std::string_view texto, TMqttConfig& mqtt) {
    const auto erro = [&] {
        return TErroUso("invalid value '" + std::string(texto) +
                        "' for --mqtt (expected mqtt://HOST:PORT or mqtts://HOST:PORT)");
    };
    const std::string url = std::string(texto);
    // The lower-case copy only recognizes the scheme. The offsets 7 and 8, the lengths of the two
    // schemes, cut the original text, so the host keeps its case. Each scheme brings its default
    // port, which an explicit one replaces below.
    const std::string minusculas = MinusculasAscii(url);
    std::string resto;
    if (minusculas.rfind("mqtt://", 0) == 0) {
        resto = url.substr(7);
        mqtt.Tls = false;
        mqtt.Porta = 1883;
    } else if (minusculas.rfind("mqtts://", 0) == 0) {
        resto = url.substr(8);
        mqtt.Tls = true;
        mqtt.Porta = 8883;
    } else {
        throw erro();
    }
    // One final slash, as URLs are often written, is tolerated; a longer path is refused with the
    // host.
    if (!resto.empty() && resto.back() == '/') resto.pop_back();
    std::string host = resto;
    const auto fecha = resto.rfind(']');
    const auto doisPontos = resto.rfind(':');
    // A colon inside brackets belongs to the address. In "[::1]" the last colon is at 2 and the
    // bracket at 4, so the default port stays; in "[::1]:1884" the colon at 5 is past the bracket
    // and starts the port.
    if (doisPontos != std::string::npos && (fecha == std::string::npos || doisPontos > fecha)) {
        host = resto.substr(0, doisPontos);
        const std::string_view porta = std::string_view(resto).substr(doisPontos + 1);
        int numero = -1;
        const auto [fim, ec] = std::from_chars(porta.data(), porta.data() + porta.size(), numero);
        if (porta.empty() || ec != std::errc() || fim != porta.data() + porta.size() || numero < 1 || numero > 65535)
            throw erro();
        mqtt.Porta = numero;
    }
    // Only a matching outer pair is removed; a bracket left over is refused by the next test.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A name or an address, nothing that would be a path, a user or a query.
    if (host.empty() || host.find_first_of("/?#@ []") != std::string::npos) throw erro();
    for (const char c : host)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) throw erro();
    mqtt.Host = host;
    // Url is set last, and its being non-empty is how ConferirMqtt knows that a broker was given.
    mqtt.Url = url;
}

// Topic levels: no wildcards, no empty level, printable text.
void PrefixoMqtt(std::string_view texto, TMqttConfig& mqtt) {
    const std::string prefixo(texto);
    // A prefix under $ is the broker's own ($SYS/...): what is published
    // there is not delivered to subscribers.
    bool valido = !prefixo.empty() && prefixo.size() <= 200 && prefixo.front() != '/' && prefixo.back() != '/' &&
                  prefixo.front() != '$' &&
                  prefixo.find("//") == std::string::npos && prefixo.find_first_of("+#") == std::string::npos &&
                  Utf8Valido(prefixo) == prefixo;
    // The cast keeps the bytes of accented letters, negative where char is signed, from counting
    // as control characters.
    for (const char c : prefixo) valido = valido && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    if (!valido)
        throw TErroUso("invalid value '" + prefixo +
                       "' for --mqtt-prefix (expected topic levels such as vornbal/loja-12, without + or # and not "
                       "beginning with $)");
    mqtt.Prefixo = prefixo;
}

}  // namespace

// Each setting is stored without regard to the others, so they may come in any order; ConferirMqtt
// checks how they fit together. Keys are matched in lower case, which the caller must have done,
// as CarregarConfig does.
bool AplicarMqtt(std::string_view chave, std::string_view valor, TServeConfig& config) {
    TMqttConfig& mqtt = config.Mqtt;
    if (chave == "mqtt") {
        UrlMqtt(valor, mqtt);
    } else if (chave == "mqtt-ca") {
        if (valor.empty()) throw TErroUso("invalid value '' for --mqtt-ca (expected a file)");
        mqtt.Ca = std::string(valor);
    } else if (chave == "mqtt-user") {
        if (valor.empty()) throw TErroUso("invalid value '' for --mqtt-user (expected a user name)");
        mqtt.Usuario = std::string(valor);
    } else if (chave == "mqtt-password-file") {
        // The rule of the token file: a secret others cannot read or change.
        ConferirPrivado(std::string(valor), "password file", "password");
        const std::string texto = LerArquivo(std::string(valor), "password file");
        // Unlike the token, the password is not trimmed: spaces at either end are part of it. Only
        // the line ending goes, including the '\r' of a file with CRLF lines.
        mqtt.Senha = texto.substr(0, texto.find('\n'));
        if (!mqtt.Senha.empty() && mqtt.Senha.back() == '\r') mqtt.Senha.pop_back();
        if (mqtt.Senha.empty()) throw TErroUso("password file " + std::string(valor) + ": its first line is empty");
    } else if (chave == "mqtt-prefix") {
        PrefixoMqtt(valor, mqtt);
    } else if (chave == "mqtt-allow-anonymous") {
        const std::string v = MinusculasAscii(std::string(valor));
        // An empty value means yes, so naming the setting is enough to turn it on. A word outside
        // both lists raises rather than being taken for either answer.
        if (v == "yes" || v == "true" || v == "1" || v.empty())
            mqtt.PermitirAnonimo = true;
        else if (v == "no" || v == "false" || v == "0")
            mqtt.PermitirAnonimo = false;
        else
            throw TErroUso("invalid value '" + std::string(valor) + "' for mqtt-allow-anonymous (expected yes or no)");
    } else {
        return false;
    }
    return true;
}

void ConferirMqtt(TServeConfig& config) {
    TMqttConfig& mqtt = config.Mqtt;
    if (mqtt.Url.empty()) {
        // A setting given without a broker would otherwise go unnoticed. An explicit "no" for
        // mqtt-allow-anonymous equals the default and passes.
        if (!mqtt.Ca.empty() || !mqtt.Usuario.empty() || !mqtt.Senha.empty() || !mqtt.Prefixo.empty() ||
            mqtt.PermitirAnonimo)
            throw TErroUso("the --mqtt-... settings need a broker: --mqtt mqtt://HOST:PORT");
        return;
    }
    if (!mqtt.Ca.empty() && !mqtt.Tls) throw TErroUso("--mqtt-ca is for a broker reached over TLS (mqtts://)");
    // The client library would only say its arguments were invalid.
    if (!mqtt.Ca.empty() && ::access(mqtt.Ca.c_str(), R_OK) != 0)
        throw TErroUso("cannot read the --mqtt-ca file " + mqtt.Ca + ": " + SystemErrorText(errno));
    // The reverse is allowed: a user without a password.
    if (!mqtt.Senha.empty() && mqtt.Usuario.empty()) throw TErroUso("--mqtt-password-file needs --mqtt-user");
    if (mqtt.Prefixo.empty()) {
        // One byte is held back from gethostname and stays zero, since a name cut to fit may come
        // without its terminator.
        char nome[256] = {};
        // A failed call and an empty name both fall back to "localhost", so the prefix never ends
        // in an empty level.
        std::string host = ::gethostname(nome, sizeof nome - 1) == 0 && nome[0] != '\0' ? nome : "localhost";
        // A host name holds no wildcard, but one level only.
        for (char& c : host)
            if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) c = '_';
        // A host named "a/b" gives "vornbal/a_b". The default skips PrefixoMqtt, which is why the
        // characters are replaced above.
        mqtt.Prefixo = "vornbal/" + host;
    }
}

void ConferirBalancas(const TServeConfig& config) {
    if (config.Balancas.empty()) throw TErroUso("no scale given (--scale ID=MODEL@PORT or --config FILE)");
    // Each scale is compared with those before it, so the message blames the later one and names
    // the earlier as the holder. Ids are compared exactly: "A1" and "a1" are two scales.
    for (std::size_t i = 0; i < config.Balancas.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (config.Balancas[i].Id == config.Balancas[j].Id)
                throw TErroUso(config.Balancas[i].Origem + ": the id '" + config.Balancas[i].Id +
                               "' is already taken by " + config.Balancas[j].Origem);
}

}  // namespace vornbal::cli
