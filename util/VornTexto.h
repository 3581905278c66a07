#pragma once
// Text helpers over byte strings: std::string holding raw bytes (any byte,
// 0 included). Positions are 1-based, as the drivers count them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Removes leading and trailing blanks and control characters (bytes <= 32).
std::string Aparar(std::string_view texto);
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
std::string MinusculasAscii(std::string_view texto);
std::string ComBarraFinal(std::string_view caminho);

// Control bytes as bracketed mnemonics: [STX]1[ETX][CR][LF][200].
std::string VisualizarBytes(std::string_view bytes);
// Text as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string Utf8Valido(std::string_view texto);
// A name from outside (a device, a printer, a driver) as one line of valid
// UTF-8 for the terminal: control characters in the log notation ([LF],
// [ESC], [155]), invalid sequences as U+FFFD.
std::string TextoDeUmaLinha(std::string_view texto);
// A JSON string literal, quotes included, always valid UTF-8.
std::string LiteralJson(std::string_view texto);
// A member of a one-line JSON object of our own writing, by its key: the
// text of a string (still escaped) or of a number. Inside a string every
// quote is escaped, so ,"key": or {"key": only ever match a member.
std::optional<std::string_view> MembroJson(std::string_view linha, std::string_view chave);
// A string member's text unescaped (\" \\ \/ \b \f \n \r \t \uXXXX).
std::string SemEscapesJson(std::string_view texto);
// ISO 8601 in UTC with milliseconds, "2026-12-15T17:20:00.123Z", of a
// time in milliseconds since the epoch.
std::string HoraIsoUtc(long long ms);
// Back: the milliseconds of such a time (its milliseconds optional); none
// when the text is not one.
std::optional<long long> MsDeHoraIsoUtc(std::string_view texto);

}  // namespace vornbal
