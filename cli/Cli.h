#pragma once
// The vornbal command-line tool: shared declarations of its subcommands.

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "device/VornDeviceClass.h"
#include "device/serial/VornSerialPort.h"
#include "scale/VornBAL.h"
#include "scale/VornVenda.h"

namespace vornbal::cli {

// The ranges the library takes, stated once for the options and --params.
namespace Faixas {
constexpr long long BaudMin = 50;
constexpr long long BaudMax = 4000000;
constexpr long long DataMin = 5;
constexpr long long DataMax = 8;
}  // namespace Faixas

// Exit statuses.
namespace Saida {
constexpr int Ok = 0;       // a weight above 0, an acknowledged price, a listing
constexpr int Uso = 1;      // bad command line
constexpr int Erro = 2;     // the library raised
constexpr int SemPeso = 3;  // any other reading (a code, no reply...), a price not acknowledged
}  // namespace Saida

// A command-line mistake: reported with a pointer to --help, exit 1.
class TErroUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TOpcoes {
    std::optional<TVornBALModelo> Modelo;
    std::optional<std::string> Porta;
    int TimeOut = 2000;
    std::optional<int> Baud;
    std::optional<int> Data;
    std::optional<TVornSerialParity> Parity;
    std::optional<TVornSerialStop> Stop;
    std::optional<TVornHandShake> HandShake;
    std::optional<std::string> Params;
    std::optional<int> PosIni;
    std::optional<int> PosFim;
    std::optional<std::string> Log;
    std::optional<std::string> DeviceLog;
    std::optional<char> SeparadorDecimal;
    bool Json = false;
    bool Hex = false;
    bool Poll = false;
    // A sale-grade reading, its minimum, settle time and journal.
    bool Venda = false;
    std::optional<double> MinimoKg;
    std::optional<int> AssentarMs;
    std::optional<std::string> Diario;
    bool EsperarPratoVazio = false;  // --wait
    std::optional<std::string> ChaveDiario;   // --journal-key: signs the journal's lines
    std::optional<std::string> ChavePublica;  // journal verify --key
    std::optional<std::uintmax_t> RodarDiario;  // --journal-rotate: bytes
    std::optional<std::string> Motivo;  // journal void --reason
    // read, watch, price: where to record the line's traffic; decode: the
    // capture to decode.
    std::optional<std::string> Captura;
    // detect: every --port given, the models and rates to try, the file
    // to write the settings found to.
    std::vector<std::string> Portas;
    std::vector<TVornBALModelo> ListaModelos;
    std::vector<int> Bauds;
    std::optional<std::string> EscreverConfig;
    std::optional<double> PesoConhecido;  // detect --known
    bool ChaveNova = false;               // journal key --new
    bool Ajuda = false;
    int Intervalo = 200;
    std::optional<long long> Count;
    std::optional<double> Seconds;
    std::vector<std::string> Argumentos;  // what is left after the options
};

struct TComando {
    const char* Nome;
    int (*Executar)(const TOpcoes&);
    const char* Ajuda;      // the --help text
    unsigned Opcoes;        // mask of the accepted options
    unsigned Obrigatorias;  // mask of the options that must be given
    int MinArgumentos;
    int MaxArgumentos;      // -1: no limit
    const char* Operandos;  // what "missing ..." names
};

// Reads the options of one subcommand; argv[0] is the subcommand's name.
TOpcoes LerOpcoes(const TComando& comando, int argc, char** argv);

// Applies one setting named as its long option ("baud", "device-log"),
// limited to the options of the given groups; "poll" and the other flags
// take yes/no (or nothing, for yes). Usage errors as the options give them.
void AplicarChave(TOpcoes& opcoes, unsigned grupos, std::string_view nome, std::string_view valor);

// Model, serial settings, port, log files and reply window, in the order
// the test program pushes them before activating.
void Configurar(TVornBAL& bal, const TOpcoes& opcoes);
// Applies --decimal-separator to both library-wide separators.
void AplicarSeparador(const TOpcoes& opcoes);

// A price per kilogram by the library's rule (ConverterPreco: "9,99",
// "9.99", "9"); anything else is a usage error.
Currency PrecoDeTexto(std::string_view texto);

// Weights in the C locale, "%.15g" (1.25, -9, 0).
std::string TextoPeso(double peso);
// The same with another decimal separator (--decimal-separator): the weights
// of the plain output.
std::string TextoPeso(double peso, char separador);
// Exit status of a reading: Ok for a weight above 0, else SemPeso.
int SaidaDaLeitura(const TLeituraPeso& leitura);
// A JSON string literal, always valid UTF-8.
std::string TextoJson(std::string_view texto);

// One JSON object on one line, in the one form of every answer of vornbal
// and vornbal serve: compact, without blanks, as a JSON library writes it
// ({"weight":1.25,"unit":"kg"}).
class TObjetoJson {
public:
    TObjetoJson& Texto(std::string_view chave, std::string_view valor);
    // null for a number that is not finite.
    TObjetoJson& Numero(std::string_view chave, double valor);
    TObjetoJson& Logico(std::string_view chave, bool valor);
    TObjetoJson& Inteiro(std::string_view chave, long long valor);
    TObjetoJson& ListaDeTextos(std::string_view chave, const std::vector<std::string>& valores);
    TObjetoJson& Objeto(std::string_view chave, const TObjetoJson& objeto) { return Campo(chave, objeto.Fechar()); }
    std::string Fechar() const { return fs_texto + "}"; }

private:
    TObjetoJson& Campo(std::string_view chave, const std::string& valor);
    std::string fs_texto = "{";
};

// {"weight":1.25,"unit":"kg","reply":"...","status":"ok"}: the unit as
// UnidadeDoPeso gives it ("kg" or "raw"), the status as the library names
// it (ToString of TStatusPeso).
std::string ObjetoJson(const TLeituraPeso& leitura, std::string_view unidade);
// The same without the unit, for a caller that does not know the model.
std::string ObjetoJson(const TLeituraPeso& leitura);
// A sale-grade reading: the reading's fields, "reason" when refused,
// "collides" ({"id","time"} of the sale it repeats) for same-weight, and
// "id" when handed over.
std::string ObjetoVenda(const TPesoVenda& venda, std::string_view unidade);
// "not a sale-grade weight: REASON (what to do)", naming the sale a
// same-weight refusal repeats and how to void it in diario (when given);
// opcaoEsperar names the option that waits for the plate to clear, if any.
std::string TextoDaRecusa(const TPesoVenda& venda, const std::string& diario, const char* opcaoEsperar);

// Sends a price and tells whether the scale acknowledged it; a scale that
// does not answer in time is a price not acknowledged, with the library's
// words in aviso. Other failures raise.
bool EnviarPreco(TVornBAL& bal, Currency valor, int timeout, std::string& aviso);
// "Preço/Kg enviado com sucesso" or "Erro ao enviar Preço/Kg".
const char* MensagemPreco(bool aceito);
// {"price":9.99,"acknowledged":true,"message":"..."}
std::string ObjetoPreco(Currency valor, bool aceito);

// Standard output: one line, flushed, so readers on a pipe see it at once.
void Linha(const std::string& texto);

// When opening a serial port was refused: for lack of permission, who may
// open the device and what would help; when another program holds it,
// which one; empty otherwise.
std::string DicaDePermissao(const std::string& porta);
// The permission hint for a device the user may not open, from its owner,
// group and mode as stat gives them.
std::string DicaDeModo(const std::string& caminho, const struct stat& info);
// "Porta /dev/ttyUSB0 em uso por minicom (pid 1234)"; empty when the
// system does not say who holds it.
std::string DicaDeDetentor(const std::string& porta, const TVornDetentorPorta& detentor);
// For `ports`: a note on standard error naming the ports that exist but
// could not be looked at for lack of permission.
void AvisarPortasSemPermissao(const std::vector<std::string>& listadas);

int ExecutarModels(const TOpcoes&);
int ExecutarDecode(const TOpcoes&);
int ExecutarRead(const TOpcoes&);
int ExecutarWatch(const TOpcoes&);
int ExecutarPrice(const TOpcoes&);
int ExecutarPorts(const TOpcoes&);
int ExecutarJournal(const TOpcoes&);
// journal key [--new] FILE: makes a signing key pair, or names a public key.
int ExecutarJournalKey(const TOpcoes&);
int ExecutarDetect(const TOpcoes&);

}  // namespace vornbal::cli
