/*
 * Converts numbers and scale readings to and from text, cuts and searches strings, appends to log
 * files, and starts programs or loads libraries on Linux. Two process-wide decimal separators
 * steer the conversions: one normalises incoming weight text, the other is used for parsing and
 * formatting numbers. ConverterDecimal does the strict parsing that ConverterPeso and
 * TextoParaDouble build on, each with its own clean-up beforehand. Log lines go through
 * GravarLinhaLog to GravarArquivoTexto, and only the latter reports failures by exception.
 */
#include "util/VornUtil.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "util/VornFd.h"

extern char** environ;

namespace vornbal {

// The result counts ten-thousandths, so 1.5 becomes 15000; digits past the fourth decimal are
// rounded, halves away from zero.
Currency CurrencyFromDouble(double value) {
    // 9.2e14 * 10000 still fits in 64 bits; beyond, the cast is undefined.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e14) throw Exception("Valor fora da faixa");
    return static_cast<Currency>(std::llround(value * 10000.0));
}

// ---------------------------------------------------------------------------
// Decimal separators

namespace {

char SeparadorDoLocale() noexcept {
    char separador = '.';
    // A separate locale object is queried and freed, so the locale of the process stays as it was.
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        // The settings hold a single char, so a radix of several bytes is passed over and '.'
        // stays.
        if (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') separador = radix[0];
        freelocale(loc);
    }
    return separador;
}

// Both separators start from the locale and can then be changed independently, from any thread.
struct TSeparadores {
    std::atomic<char> decoder;
    std::atomic<char> formato;
    TSeparadores() {
        const char s = SeparadorDoLocale();
        decoder = s;
        formato = s;
    }
};

TSeparadores& Separadores() noexcept {
    // Built on first use, so code that runs during static initialisation already gets valid
    // separators.
    static TSeparadores separadores;
    return separadores;
}

}  // namespace

// A relaxed load is enough because the character stands alone; no other data is published through
// it.
char SeparadorDecimal() noexcept { return Separadores().decoder.load(std::memory_order_relaxed); }
void SetSeparadorDecimal(char separador) noexcept { Separadores().decoder.store(separador); }
char DecimalSeparator() noexcept { return Separadores().formato.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char separador) noexcept { Separadores().formato.store(separador); }

// ---------------------------------------------------------------------------
// Conversions

namespace {

bool EhDigito(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

// Accepts spaces around the number, a sign, digits with at most one separator, and an exponent.
// With ',' as separator "-1,50e3" is rebuilt as "-1.50e3" and gives -1500. On failure valor keeps
// its former content, which lets callers preset a default.
bool ConverterDecimal(std::string_view texto, double& valor) noexcept {
    const char separador = DecimalSeparator();
    std::size_t i = 0, fim = texto.size();
    while (i < fim && texto[i] == ' ') ++i;
    while (fim > i && texto[fim - 1] == ' ') --fim;
    if (i == fim) return false;

    // Rebuild the number in the form from_chars reads, checking the grammar.
    std::string canonico;
    canonico.reserve(fim - i + 1);
    // from_chars does not accept a leading '+', so only the minus is copied.
    if (texto[i] == '+' || texto[i] == '-') {
        if (texto[i] == '-') canonico.push_back('-');
        ++i;
    }
    // Counts digits on both sides of the separator, so ",5" and "5," pass while a lone "," fails.
    int digitos = 0;
    while (i < fim && EhDigito(texto[i])) canonico.push_back(texto[i++]), ++digitos;
    if (i < fim && texto[i] == separador) {
        canonico.push_back('.');
        ++i;
        while (i < fim && EhDigito(texto[i])) canonico.push_back(texto[i++]), ++digitos;
    }
    if (digitos == 0) return false;
    if (i < fim && (texto[i] == 'e' || texto[i] == 'E')) {
        canonico.push_back('e');
        ++i;
        if (i < fim && (texto[i] == '+' || texto[i] == '-')) canonico.push_back(texto[i++]);
        int expoente = 0;
        while (i < fim && EhDigito(texto[i])) canonico.push_back(texto[i++]), ++expoente;
        // An 'e' without digits must fail here: from_chars would read just the part before it.
        if (expoente == 0) return false;
    }
    // Rejects leftovers such as a unit after the number or a second separator.
    if (i != fim) return false;

    double resultado = 0;
    const char* inicio = canonico.data();
    const char* final = canonico.data() + canonico.size();
    auto [ptr, ec] = std::from_chars(inicio, final, resultado);
    if (ec != std::errc() || ptr != final || !std::isfinite(resultado)) return false;
    valor = resultado;
    return true;
}

// Skips leading spaces and takes one sign, then wants digits up to the very end, so "12 " fails
// where ConverterDecimal would accept it. valor is written only on success.
bool ConverterInteiro(std::string_view texto, std::int64_t& valor) noexcept {
    std::size_t i = 0;
    while (i < texto.size() && texto[i] == ' ') ++i;
    if (i == texto.size()) return false;
    bool negativo = false;
    if (texto[i] == '+' || texto[i] == '-') negativo = texto[i++] == '-';
    if (i == texto.size()) return false;
    std::uint64_t acumulado = 0;
    for (; i < texto.size(); ++i) {
        if (!EhDigito(texto[i])) return false;
        acumulado = acumulado * 10 + static_cast<std::uint64_t>(texto[i] - '0');
        if (acumulado > static_cast<std::uint64_t>(INT64_MAX)) return false;
    }
    valor = negativo ? -static_cast<std::int64_t>(acumulado) : static_cast<std::int64_t>(acumulado);
    return true;
}

// Trims every byte up to the space, control codes included. The unsigned comparison keeps UTF-8
// bytes above 127, which would be negative in a signed char and be cut off.
std::string Aparar(std::string_view texto) {
    std::size_t i = 0, fim = texto.size();
    while (i < fim && static_cast<unsigned char>(texto[i]) <= ' ') ++i;
    while (fim > i && static_cast<unsigned char>(texto[fim - 1]) <= ' ') --fim;
    return std::string(texto.substr(i, fim - i));
}

// Point and comma are treated alike, so a device may send either one whatever the setting is.
std::string NormalizarSeparador(std::string_view texto) {
    std::string resultado(texto);
    const char separador = SeparadorDecimal();
    for (char& c : resultado)
        if (c == '.' || c == ',') c = separador;
    return resultado;
}

// Turns a reading that is no number into a code. The letter must be upper case and its rule
// switched on; otherwise, as with blank text, the result is regras.Outro.
double LetraDeStatus(std::string_view texto, const TConversaoPeso& regras) {
    const std::string aparado = Aparar(texto);
    const char primeira = aparado.empty() ? ' ' : aparado[0];
    if (primeira == 'I' && regras.LetraI) return -1;
    if (primeira == 'N' && regras.LetraN) return -2;
    if (primeira == 'S' && regras.LetraS) return -10;
    return regras.Outro;
}

// Text with a separator is taken at face value, while plain digits are divided by regras.Divisor:
// with a divisor of 1000, "1234" gives 1.234 and "1.234" gives 1.234 too. Whatever fails to parse
// goes on to LetraDeStatus.
double ConverterPeso(std::string_view texto, const TConversaoPeso& regras) {
    if (texto.empty()) return regras.Vazio;
    const std::string normalizado = NormalizarSeparador(texto);
    // The text is normalised with SeparadorDecimal but parsed with DecimalSeparator, so this
    // branch yields a number only while both hold the same character.
    if (normalizado.find(SeparadorDecimal()) != std::string::npos) {
        double valor = 0;
        if (ConverterDecimal(normalizado, valor)) return valor;
    } else {
        std::int64_t inteiro = 0;
        if (ConverterInteiro(normalizado, inteiro)) return static_cast<double>(inteiro) / regras.Divisor;
    }
    return LetraDeStatus(normalizado, regras);
}

std::string DoubleParaTexto(double valor) {
    char buffer[64];
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 is written as 0.3, not
    // 0.30000000000000004. Very large or small values come out with an exponent.
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, valor, std::chars_format::general, 15);
    if (ec != std::errc()) return "0";
    std::string texto(buffer, ptr);
    // to_chars keeps no trailing zeros in general form; only the point moves.
    const char separador = DecimalSeparator();
    for (char& c : texto)
        if (c == '.') c = separador;
    return texto;
}

// With ',' as separator "1.234,56" first becomes "1,234,56", then "1234,56", and gives 1234.56. A
// single point or comma counts as decimal, so "1.234" gives 1.234 and not a thousand. Throws when
// the rest is no number.
double TextoParaDouble(std::string_view texto) {
    const char separador = DecimalSeparator();
    std::string t = Aparar(texto);
    for (char& c : t)
        if (c == '.' || c == ',') c = separador;
    // Only the last separator is the decimal point; the others group
    // thousands and go. One pass: erasing them one by one was quadratic.
    if (const auto ultimo = t.rfind(separador); ultimo != std::string::npos) {
        std::string numero;
        numero.reserve(t.size());
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] != separador || i == ultimo) numero.push_back(t[i]);
        t = std::move(numero);
    }
    double valor = 0;
    if (!ConverterDecimal(t, valor)) throw Exception("'" + std::string(texto) + "' não é um valor numérico válido");
    return valor;
}

// Empty text is the expected case and skips the cost of an exception; any other failure also ends
// in padrao.
double TextoParaDoubleDef(std::string_view texto, double padrao) noexcept {
    if (texto.empty()) return padrao;
    try {
        return TextoParaDouble(texto);
    } catch (...) {
        return padrao;
    }
}

// Writes the value without a separator, as a whole number of its smallest unit: 1.25 with two
// decimals gives "125". The sign of decimais is ignored.
std::string DoubleParaTextoInteiro(double valor, std::int16_t decimais) {
    const double escalado = valor * std::pow(10.0, std::abs(static_cast<int>(decimais)));
    // Half away from zero; the small nudge absorbs binary error (9.99*100 = 998.9999...).
    const double arredondado = std::round(escalado + (escalado >= 0 ? 1e-9 : -1e-9));
    // Checked before the cast, which is undefined outside the 64-bit range; infinity and NaN are
    // caught here as well.
    if (!std::isfinite(arredondado) || std::fabs(arredondado) > 9.2e18) throw Exception("Valor fora da faixa");
    return std::to_string(static_cast<long long>(arredondado));
}

// ---------------------------------------------------------------------------
// Text helpers

std::string PreencherEsquerda(std::string_view texto, int tamanho, char caractere) {
    // The result has exactly tamanho characters. Width 3 with '0' turns "7" into "007", but
    // "12345" into "123": text that is too long loses its right end.
    if (tamanho <= 0) return {};
    const auto largura = static_cast<std::size_t>(tamanho);
    if (texto.size() < largura) return std::string(largura - texto.size(), caractere) + std::string(texto);
    return std::string(texto.substr(0, largura));
}

// Positions here and in Posicao and Copiar count from 1, and 0 means not found.
int UltimaPosicao(std::string_view sub, std::string_view texto) noexcept {
    if (sub.empty()) return 0;
    const auto pos = texto.rfind(sub);
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

// The search starts at inicio, yet the result still counts from the start of the text: "a" in
// "banana" from 3 gives 4. A start below 1 is taken as 1.
int Posicao(std::string_view sub, std::string_view texto, int inicio) noexcept {
    if (sub.empty() || inicio < 1) inicio = 1;
    if (sub.empty() || static_cast<std::size_t>(inicio - 1) > texto.size()) return 0;
    const auto pos = texto.find(sub, static_cast<std::size_t>(inicio - 1));
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

// A start below 1 moves to 1 without shortening the count, so "abc" from 0 for 2 gives "ab". A
// count beyond the end just takes what is left.
std::string Copiar(std::string_view texto, int inicio, int quantidade) {
    if (inicio < 1) inicio = 1;
    if (quantidade <= 0 || static_cast<std::size_t>(inicio) > texto.size()) return {};
    return std::string(texto.substr(static_cast<std::size_t>(inicio - 1), static_cast<std::size_t>(quantidade)));
}

int ContarOcorrencias(std::string_view texto, std::string_view sub) noexcept {
    if (sub.empty()) return 0;
    int total = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (auto pos = texto.find(sub); pos != std::string_view::npos; pos = texto.find(sub, pos + 1)) ++total;
    return total;
}

std::string SubstituirTodos(std::string_view texto, std::string_view de, std::string_view para) {
    if (de.empty()) return std::string(texto);
    std::string resultado;
    std::size_t inicio = 0;
    // The search resumes after the match in the source text, so a replacement that itself contains
    // the searched text is not replaced again.
    for (auto pos = texto.find(de); pos != std::string_view::npos; pos = texto.find(de, inicio)) {
        resultado.append(texto.substr(inicio, pos - inicio)).append(para);
        inicio = pos + de.size();
    }
    resultado.append(texto.substr(inicio));
    return resultado;
}

// Empty lines in the middle are kept, but a break at the very end adds none: "a\r\n\r\nb\n" gives
// "a", "" and "b".
std::vector<std::string> SepararLinhas(std::string_view texto) {
    std::vector<std::string> linhas;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        const auto fim = texto.find_first_of("\r\n", inicio);
        if (fim == std::string_view::npos) {
            linhas.emplace_back(texto.substr(inicio));
            break;
        }
        linhas.emplace_back(texto.substr(inicio, fim - inicio));
        // A CR LF pair is one break; a CR or LF alone also ends a line.
        inicio = fim + ((texto[fim] == '\r' && fim + 1 < texto.size() && texto[fim + 1] == '\n') ? 2 : 1);
    }
    return linhas;
}

std::string SomenteDigitos(std::string_view texto) {
    std::string resultado;
    for (char c : texto)
        if (EhDigito(c)) resultado.push_back(c);
    return resultado;
}

// Empty text passes, so callers that need at least one digit must check for that themselves.
bool EhHexadecimal(std::string_view texto) noexcept {
    for (char c : texto)
        if (!EhDigito(c) && !(c >= 'A' && c <= 'F') && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

// Appends to lista without clearing it and returns how many items it added. Quotes are dropped and
// shield the separator: with ';' the text "a;b";c gives two items, a;b and c. Empty text adds
// nothing.
int SepararTexto(std::string_view texto, char separador, std::vector<std::string>& lista, char aspas) {
    if (texto.empty()) return 0;
    int itens = 0;
    std::string atual;
    bool entreAspas = false;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (c == aspas) {
            // A doubled quote inside quotes stands for one quote character.
            if (entreAspas && i + 1 < texto.size() && texto[i + 1] == aspas) {
                atual.push_back(aspas);
                ++i;
            } else {
                entreAspas = !entreAspas;
            }
        } else if (c == separador && !entreAspas) {
            lista.push_back(std::move(atual));
            // A moved-from string has an unspecified value, so it is cleared before being filled
            // again.
            atual.clear();
            ++itens;
        } else {
            atual.push_back(c);
        }
    }
    // The text after the last separator is an item even when empty, so "a;" gives two.
    lista.push_back(std::move(atual));
    return itens + 1;
}

bool BitLigado(std::int64_t valor, int bit) noexcept {
    // Wraps the bit number into 0 to 31, negatives included: 33 reads bit 1 and -1 reads bit 31.
    // The upper half of valor is therefore not reachable.
    const int b = ((bit % 32) + 32) % 32;
    return ((static_cast<std::uint64_t>(valor) >> b) & 1U) != 0;
}

// Touches only a to z, so the bytes of accented UTF-8 letters pass unchanged.
std::string MaiusculasAscii(std::string_view texto) {
    std::string resultado(texto);
    for (char& c : resultado)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return resultado;
}

std::string ComBarraFinal(std::string_view caminho) {
    std::string resultado = Aparar(caminho);
    // An empty path stays empty; adding the slash would turn it into the root folder.
    if (!resultado.empty() && resultado.back() != '/') resultado.push_back('/');
    return resultado;
}

// Makes raw device data readable: printable ASCII stays, control codes with an entry in the table
// get their name, and the rest appear in decimal, so byte 4 becomes [4] and byte 200 becomes
// [200].
std::string VisualizarBytes(std::string_view bytes) {
    static constexpr const char* kNomes[32] = {
        "[NUL]", "[SOH]", "[STX]", "[ETX]", nullptr, "[ENQ]", "[ACK]", nullptr,  //
        "[BS]",  "[TAB]", "[LF]",  nullptr, "[FF]",  "[CR]",  nullptr, nullptr,  //
        nullptr, "[WAK]", nullptr, nullptr, nullptr, "[NAK]", nullptr, nullptr,  //
        nullptr, nullptr, nullptr, "[ESC]", "[FS]",  "[GS]",  nullptr, nullptr};
    std::string texto;
    texto.reserve(bytes.size() + 8);
    for (char c : bytes) {
        // The unsigned value keeps bytes above 127 from becoming negative, which would pass the
        // test below 32 and index before the table.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b <= 126) {
            texto.push_back(c);
        } else if (b < 32 && kNomes[b] != nullptr) {
            texto += kNomes[b];
        } else {
            texto += '[';
            texto += std::to_string(b);
            texto += ']';
        }
    }
    return texto;
}

// ---------------------------------------------------------------------------
// Log and file writing

void GravarArquivoTexto(const std::string& nomeArquivo, std::string_view texto, bool acrescentarSeExistir,
                        bool quebrarLinha, bool criarPasta) {
    if (nomeArquivo.empty()) return;
    struct stat st {};
    const bool existe = ::stat(nomeArquivo.c_str(), &st) == 0;
    // Empty text leaves an existing file as it is, even when it would otherwise be overwritten; a
    // missing file is still created.
    if (existe && texto.empty()) return;
    if (!existe && criarPasta) {
        const std::filesystem::path pasta = std::filesystem::path(nomeArquivo).parent_path();
        std::error_code ec;
        if (!pasta.empty() && !std::filesystem::exists(pasta, ec)) {
            std::filesystem::create_directories(pasta, ec);
            if (ec) throw Exception("Não foi possível criar a pasta " + pasta.string() + ": " + ec.message());
        }
    }
    // O_APPEND places each write at the current end of the file, wherever other writers have moved
    // it. Without append the old content is dropped on opening.
    const int flags = O_WRONLY | O_CLOEXEC | ((acrescentarSeExistir && existe) ? O_APPEND : (O_CREAT | O_TRUNC));
    TVornFd fd(::open(nomeArquivo.c_str(), flags, 0644));
    if (!fd) throw Exception("Não foi possível abrir " + nomeArquivo + ": " + std::strerror(errno));

    // One write per line, so lines appended from two threads never interleave.
    std::string conteudo(texto);
    // The break is joined to the text beforehand so that both go out in the same write.
    if (quebrarLinha) conteudo += "\r\n";
    std::size_t escrito = 0;
    // write may take only part of the data, or be interrupted by a signal before taking any; the
    // loop goes on from the first unwritten byte.
    while (escrito < conteudo.size()) {
        const ssize_t n = ::write(fd.Get(), conteudo.data() + escrito, conteudo.size() - escrito);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception("Não foi possível gravar em " + nomeArquivo + ": " + std::strerror(errno));
        }
        escrito += static_cast<std::size_t>(n);
    }
}

// Can be called from any path, as no failure gets out. The folder is not created, so lines for a
// missing folder are dropped. With traduzir, CR and LF inside the data become names and each
// record stays on one line.
void GravarLinhaLog(const std::string& nomeArquivo, std::string_view texto, bool traduzir) noexcept {
    if (nomeArquivo.empty()) return;
    try {
        if (traduzir)
            GravarArquivoTexto(nomeArquivo, VisualizarBytes(texto), true, true, false);
        else
            GravarArquivoTexto(nomeArquivo, texto, true, true, false);
    } catch (...) {
        // A log that cannot be written is skipped; the operation goes on.
    }
}

namespace {

struct TMomento {
    std::tm tm{};
    int ms = 0;
};

// Seconds and milliseconds come from one clock reading, so they belong together. localtime_r fills
// the caller's own structure, where localtime would share a static one between threads.
TMomento Agora() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    TMomento m;
    ::localtime_r(&ts.tv_sec, &m.tm);
    m.ms = static_cast<int>(ts.tv_nsec / 1000000);
    return m;
}

}  // namespace

std::string HoraLog() {
    const TMomento m = Agora();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d:%03d", m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec, m.ms);
    return buffer;
}

std::string DataHoraBanner() {
    const TMomento m = Agora();
    char buffer[48];
    // tm_mon counts from 0 and tm_year from 1900: 2024 is stored as 124 and printed as 24.
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d:%03d", m.tm.tm_mday, m.tm.tm_mon + 1,
                  m.tm.tm_year % 100, m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec, m.ms);
    return buffer;
}

std::string DataHoraDevice() {
    const TMomento m = Agora();
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d %02d:%02d:%02d:%03d", m.tm.tm_mday, m.tm.tm_mon + 1,
                  m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec, m.ms);
    return buffer;
}

// ---------------------------------------------------------------------------
// System helpers

std::string PastaDoPrograma() {
    // The link names the running executable itself, so the result does not depend on the working
    // directory. If it cannot be read, the current folder stands in.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return ComBarraFinal(exe.parent_path().string());
}

namespace {

// Splits at spaces and tabs outside quotes of either kind. Quoted parts join the text around them,
// so a"b c"d is one argument, ab cd. There are no backslash escapes, and an unclosed quote runs to
// the end.
std::vector<std::string> SepararArgumentos(const std::string& parametros) {
    std::vector<std::string> argumentos;
    std::string atual;
    // Tells an empty quoted argument, which is kept, from a mere run of spaces, which yields
    // nothing.
    bool temAtual = false;
    char aspas = 0;
    for (char c : parametros) {
        if (aspas != 0) {
            if (c == aspas)
                aspas = 0;
            else
                atual.push_back(c);
        } else if (c == '"' || c == '\'') {
            aspas = c;
            temAtual = true;
        } else if (c == ' ' || c == '\t') {
            if (temAtual) argumentos.push_back(std::move(atual));
            atual.clear();
            temAtual = false;
        } else {
            atual.push_back(c);
            temAtual = true;
        }
    }
    if (temAtual) argumentos.push_back(std::move(atual));
    return argumentos;
}

// Starts the program directly, without a shell, so wildcards and redirections are passed as plain
// text. argumentos must hold at least the program name.
pid_t Iniciar(const std::vector<std::string>& argumentos) {
    std::vector<char*> argv;
    // The pointers lead into the caller's strings, which must stay unchanged until the spawn call
    // returns.
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the return value, so errno is not consulted.
    const int erro = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (erro != 0) throw Exception("Não foi possível executar " + argumentos[0] + ": " + std::strerror(erro));
    return pid;
}

// Returns the exit code, or -1 when the program was ended by a signal or could not be waited for.
// Each child must be waited for once, as its pid may be reused afterwards.
int Aguardar(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Waiting runs comando as a program and returns its exit code. Otherwise comando is a document for
// the desktop's opener, parametros is not used, and 0 means just that the opener was started.
int ExecutarComando(const std::string& comando, const std::string& parametros, bool aguardar, int /*exibicao*/) {
    const std::string programa = Aparar(comando);
    if (programa.empty()) throw Exception("Comando não informado");
    if (aguardar) {
        std::vector<std::string> argumentos{programa};
        for (auto& a : SepararArgumentos(Aparar(parametros))) argumentos.push_back(std::move(a));
        return Aguardar(Iniciar(argumentos));
    }
    // The opener returns quickly after handing the document on; reaping it
    // in a detached thread keeps no zombie behind and the caller unblocked.
    std::vector<std::string> argumentos{"xdg-open", programa};
    const pid_t pid = Iniciar(argumentos);
    std::thread([pid] { Aguardar(pid); }).detach();
    return 0;
}

void AbrirDocumento(const std::string& arquivo) { ExecutarComando(arquivo, "", false); }

// The library stays loaded after success, since ponteiro is valid only as long as it is. Each call
// that loads it adds a reference, even if the function is then not found. On failure ponteiro is
// null.
bool CarregarFuncao(const std::string& nomeBiblioteca, const std::string& nomeFuncao, void*& ponteiro) {
    ponteiro = nullptr;
    // RTLD_NOW makes unresolved symbols fail here and not at the first call into the library.
    void* modulo = ::dlopen(nomeBiblioteca.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (modulo == nullptr) return false;
    ponteiro = ::dlsym(modulo, nomeFuncao.c_str());
    return ponteiro != nullptr;
}

bool DescarregarBiblioteca(const std::string& nomeBiblioteca) {
    if (nomeBiblioteca.empty()) return true;
    // RTLD_NOLOAD finds a library only if it is already in memory, so nothing is loaded just to be
    // closed; one that is absent counts as unloaded.
    void* modulo = ::dlopen(nomeBiblioteca.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (modulo == nullptr) return true;
    ::dlclose(modulo);  // the RTLD_NOLOAD reference
    // Gives back one reference taken by CarregarFuncao. After two loads the library stays until
    // the second unload; once it goes, pointers obtained from it must not be called.
    return ::dlclose(modulo) == 0;
}

std::string ErroSistemaHexa(std::uint32_t codigo) {
    // Zero means the current errno, so call this before anything else can change it. Code 5 gives
    // "00000005".
    if (codigo == 0) codigo = static_cast<std::uint32_t>(errno);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", codigo);
    return buffer;
}

// The steady clock does not jump when the system time is set, which the timers' due times rely on.
// The values are good for differences, not as dates.
long long AgoraMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Pausar(int milissegundos) {
    // Zero or a negative time returns at once.
    if (milissegundos > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milissegundos));
}

}  // namespace vornbal
