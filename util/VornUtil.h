#pragma once
// The library's shared utility functions: log writing, byte visualisation,
// text helpers, number conversions with an explicit decimal separator, and
// small system helpers.
//
// Byte strings are std::string holding raw bytes (any byte, 0 included);
// text is UTF-8. Positions are 1-based, as the drivers count them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/VornCurrency.h"
#include "util/VornException.h"

namespace vornbal {

// Control bytes the protocols use.
namespace Byte {
constexpr char NUL = 0x00;
constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char BS = 0x08;
constexpr char TAB = 0x09;
constexpr char LF = 0x0A;
constexpr char FF = 0x0C;
constexpr char CR = 0x0D;
constexpr char NAK = 0x15;
constexpr char ESC = 0x1B;
}  // namespace Byte

// ---------------------------------------------------------------------------
// Decimal separators. Two library-wide values, both initialised once from
// the user's LC_NUMERIC: SeparadorDecimal, the character decoders normalise
// weight texts to, and the process number format's separator, the one the
// decimal conversion accepts. They differ only when a host or a driver
// changes one of them.
char SeparadorDecimal() noexcept;
void SetSeparadorDecimal(char separador) noexcept;
char DecimalSeparator() noexcept;  // the process number format
void SetDecimalSeparator(char separador) noexcept;

// ---------------------------------------------------------------------------
// Conversions. None depends on the C library's locale.

// Decimal conversion in the process number format: blanks allowed before
// and after, optional sign, digits with at most one separator, optional
// exponent.
bool ConverterDecimal(std::string_view texto, double& valor) noexcept;
// Whole-number conversion: blanks allowed before but not after, optional
// sign, decimal digits.
bool ConverterInteiro(std::string_view texto, std::int64_t& valor) noexcept;

// Removes leading and trailing blanks and control characters (bytes <= 32).
std::string Aparar(std::string_view texto);
// Replaces every "." and every "," by SeparadorDecimal.
std::string NormalizarSeparador(std::string_view texto);

// The standard conversion of a weight text cut from a reply: normalise; with
// a separator, decimal conversion in kilograms; without, whole number over
// Divisor; when neither converts, the first character of the trimmed text
// decides (I -1, N -2, S -10, others Outro). Vazio is the result for an
// empty text.
struct TConversaoPeso {
    double Divisor = 1000.0;
    double Vazio = 0.0;
    bool LetraI = true;  // unstable
    bool LetraN = true;  // negative
    bool LetraS = true;  // overload
    double Outro = 0.0;
};
double ConverterPeso(std::string_view texto, const TConversaoPeso& regras = {});
// The status-letter rule on its own.
double LetraDeStatus(std::string_view texto, const TConversaoPeso& regras = {});

// The general floating-point form of the logs: shortest, up to 15
// significant digits, the process decimal separator (1,5 / 0 / -9).
std::string DoubleParaTexto(double valor);

double TextoParaDouble(std::string_view texto);  // raises on bad text
double TextoParaDoubleDef(std::string_view texto, double padrao) noexcept;
std::string DoubleParaTextoInteiro(double valor, std::int16_t decimais);

// ---------------------------------------------------------------------------
// Text helpers.
std::string PreencherEsquerda(std::string_view texto, int tamanho, char caractere);
int UltimaPosicao(std::string_view sub, std::string_view texto) noexcept;
int Posicao(std::string_view sub, std::string_view texto, int inicio = 1) noexcept;  // first, 0 if none
std::string Copiar(std::string_view texto, int inicio, int quantidade);  // Copy with 1-based start
int ContarOcorrencias(std::string_view texto, std::string_view sub) noexcept;
std::string SomenteDigitos(std::string_view texto);
// Every occurrence of De replaced by Para (none when De is empty).
std::string SubstituirTodos(std::string_view texto, std::string_view de, std::string_view para);
// The lines of a text split at every CR, LF or CR LF; a line break at the
// very end opens no empty last line ("a\r\nb\r\n" gives a, b).
std::vector<std::string> SepararLinhas(std::string_view texto);
bool EhHexadecimal(std::string_view texto) noexcept;
int SepararTexto(std::string_view texto, char separador, std::vector<std::string>& lista, char aspas = '"');
bool BitLigado(std::int64_t valor, int bit) noexcept;
std::string MaiusculasAscii(std::string_view texto);
std::string ComBarraFinal(std::string_view caminho);

// Control bytes as bracketed mnemonics: [STX]1[ETX][CR][LF][200].
std::string VisualizarBytes(std::string_view bytes);

// ---------------------------------------------------------------------------
// Log and file writing.

// Appends one line (CR LF ended); never raises, silently skipped when the
// file cannot be written.
void GravarLinhaLog(const std::string& nomeArquivo, std::string_view texto, bool traduzir) noexcept;
// Writes bytes to a file; raises Exception on failure.
void GravarArquivoTexto(const std::string& nomeArquivo, std::string_view texto, bool acrescentarSeExistir,
                        bool quebrarLinha, bool criarPasta);

// Time stamps of the logs, local time with milliseconds.
std::string HoraLog();         // hh:nn:ss:zzz
std::string DataHoraBanner();  // dd/mm/yy hh:nn:ss:zzz
std::string DataHoraDevice();  // dd/mm hh:nn:ss:zzz

// ---------------------------------------------------------------------------
// System helpers.

std::string PastaDoPrograma();  // folder of the running executable, with "/"
// Aguardar: run Comando with Parametros split at blanks (quotes group), wait
// for it and return its exit status. Otherwise open Comando (a document, a
// folder, an address) with xdg-open and return at once. Never goes through
// a shell. Exibicao is kept for callers and not used on this platform.
int ExecutarComando(const std::string& comando, const std::string& parametros, bool aguardar, int exibicao = 1);
void AbrirDocumento(const std::string& arquivo);
bool CarregarFuncao(const std::string& nomeBiblioteca, const std::string& nomeFuncao, void*& ponteiro);
bool DescarregarBiblioteca(const std::string& nomeBiblioteca);
std::string ErroSistemaHexa(std::uint32_t codigo);

// Milliseconds of a monotonic clock, for deadlines.
long long AgoraMs() noexcept;
// The one pause the protocols prescribe between a request and its read.
void Pausar(int milissegundos);

}  // namespace vornbal
