#include "scale/VornFormaQuadro.h"

#include <array>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "scale/VornBALModelos.h"

namespace vornbal {

namespace {

using M = TVornBALModelo;

// The forms are ECMAScript regular expressions over the frame's bytes, with
// shorthands for what the drivers' comments draw:
//   <STX> <ETX> <CR> <LF> <SOH> <TAB> <ESC>   the control byte
//   {nW}   a number in W bytes: blanks padding it on the left, digits, and
//          perhaps a decimal point ("." or ",") with digits after it
//   {nW.D} the same, with exactly D digits after the point when there is one
//   {dW} {dW.D}  a number that has its decimal point
//   {iW}   a whole number in W bytes: padding blanks, digits
//   {bW}   as {nW}, padded with blanks only: no leading zeros
//   {hW}   as {nW}, each digit sent with its high bit set (0xB0 to 0xB9)
//   {lW}   a status letter repeated over the W bytes (padding blanks before
//          it): I unstable, N negative, S overload
//   {n} {d}  without a width: as many digits as the number takes, no blanks
// A form matches the whole frame.
struct TLinhaFormas {
    M Modelo;
    // The model's forms, any of which a frame may have; none: the form is
    // not fixed and every frame passes.
    std::array<std::string_view, 5> Formas;
};

// Each row's forms, drawn as the drivers draw them (? a byte the manual
// leaves free).
constexpr TLinhaFormas kFormas[] = {
    {M::balNenhum, {}},
    // STX [6: kilograms or grams, or I/N/S] ETX|CR
    {M::balFilizola, {"<STX>(?:{n6}|{l6})[<ETX><CR>]"}},
    {M::balToledo,
     {
         // Eth  STX "02" ??? [6 kg] 48 x ? ETX                  (61 bytes)
         "<STX>02[^<STX><ETX><CR>]{3}(?:{n6}|{l6})[^<STX><ETX><CR>]{48}<ETX>",
         // A    STX ? [6 grams] status 12 x ? CR                (22 bytes)
         "<STX>[^<STX><ETX><CR>](?:{i6}|{l6})[^<STX><ETX><CR>]{13}<CR>",
         // B    STX [6 kg or grams] ETX
         "<STX>(?:{n6}|{l6})<ETX>",
         // P03  STX status ?? [6 grams] 6 x ? CR                (17 bytes)
         "<STX>[^<STX><ETX><CR>]{3}(?:{i6}|{l6})[^<STX><ETX><CR>]{6}<CR>",
         // C    STX kilograms [blank] "kg" CR
         "<STX> *(?:{n}|I+|N+|S+) ?kg<CR>",
     }},
    // a first line, then (16 bytes) STX ? status ? [7 grams] ?????
    //                or (17 bytes) ? STX status ? [7 tens of grams] ??????
    //   and CR (or the reply's end); status: x plain, r negative, s overload
    //   (either case)
    {M::balToledo2090,
     {"[^<STX><CR><LF>]*(?:<CR><LF>?|<LF>)"
      "(?:<STX>[^<STX><CR><LF>][xrsXRS][^<STX><CR><LF>]{i7}[^<STX><CR><LF>]{5}"
      "|[^<STX><CR><LF>]<STX>[xrsXRS][^<STX><CR><LF>]{i7}[^<STX><CR><LF>]{6})<CR>?"}},
    // "`" [6 kg] ...   (the reader keeps the frame without its CR)
    {M::balToledo2180, {"`{n6}(?:[^0-9.,`<CR>][^`<CR>]*)?"}},
    {M::balUrano,
     {
         // "*" or blank (moving), ?, "PESO:", blank or "-", [5 kg] " kg"
         "[* ][0-9]PESO:[ -](?:{n5}|{l5}) kg",
         // "PESO(L):" grams " g", perhaps the tare, and terminal codes
         "PESO\\([A-Z]\\): +[0-9]+ g(?: +TARA: +[0-9]+ g)?(?:<ESC>\\[[0-9;]*[A-Za-z])*(?:<CR><LF>?|<LF>)?",
     }},
    // STX "P " net " kg L " tare " kg T " gross " kg B "   (no CR: consumed)
    // or, out of range, STX "P ------ kg L"
    {M::balLucasTec, {"<STX>P -?{d} kg L -?{d} kg T -?{d} kg B ", "<STX>P -+ kg L"}},
    // TAB " " kilograms (or N, I) " kg" CR
    {M::balMagna, {"<TAB> (?:{d}|[IN]) kg<CR>"}},
    // STX [5: hundredths, or I/N/S] ETX
    {M::balDigitron, {"<STX>(?:{i5}|{l5})<ETX>"}},
    {M::balMagellan,
     {
         // short: STX [5 kg] ETX, or STX [5 kg or grams] CR
         "<STX>(?:{d5}|{l5})<ETX>",
         "<STX>(?:{n5}|{l5})<CR>",
         // long:  ?? [6 grams] status 14 x ? CR                 (24 bytes)
         "[^<ETX><CR>]{2}(?:{i6}|{l6})[^<ETX><CR>]{15}<CR>",
     }},
    {M::balUranoPOP,
     {
         // "PESO L: " [5 kg] "kg"
         "PESO L: (?:{n5}|{l5})kg",
         // unlabelled: blanks [6 grams or kg] " kg"
         " *{n6} kg",
     }},
    // SOH [7 kg, blanks for leading zeros; dashes out of range] E|I STX
    {M::balLider, {"<SOH>(?:{n7}|-{7})[EI]<STX>"}},
    // "+" [up to 7: kilograms, or I/N/S] ETX
    {M::balRinnert, {"\\+(?=[^<ETX>]{1,7}<ETX>)(?: *{n}|I+|N+|S+)<ETX>"}},
    {M::balMuller, {"\\+(?=[^<ETX>]{1,7}<ETX>)(?: *{n}|I+|N+|S+)<ETX>"}},
    // [8 kg, or I/N/S] E|O [CR|LF]; the high-bit form sends its digits as 0xB0-0xB9
    {M::balSaturno, {"(?:{n8}|{l8})[EO][<CR><LF>]?", "(?:{h8}|{l8})[EO][<CR><LF>]?"}},
    // ? [7 kg, least significant digit first: three decimals, then the point] CR
    {M::balAFTS, {"[^<CR>](?:(?=[ 0-9.,]{7}<CR>) *[0-9]{3}[.,][0-9]+ *|I{7}|N{7}|S{7})<CR>"}},
    {M::balGenerica, {}},
    // state ("ST", "US", "OL") ???? sign (blank, or "-" with OL) [8 kg] CR|LF
    {M::balLibratek, {"(?:ST|US|OL)[^<CR><LF>]{4}[ -]{n8}[<CR><LF>]"}},
    {M::balMicheletti,
     {
         // P15: STX [6 grams, or kg with three decimals] " " [6 price] " " [6 total] ETX
         "<STX>{n6.3} {i6} {i6}<ETX>",
         // fixed: ??? [7 kg] CR|ETX|LF|end
         "[^<ETX><CR><LF>]{3}{d7}(?:<CR>|<ETX>|<LF>)?",
     }},
    {M::balAlfa,
     {
         // "PB:" / "PL:" / "**:" (moving), blank or "-", [6 kg, two decimals] ... [CR|LF]
         "(?:P[BL]|\\*\\*):[ -]{d6.2}(?:[^0-9.,<CR><LF>][^<CR><LF>]*)?[<CR><LF>]?",
         // P ??? [6 hundredths], or I/N/S ??? and dashes; [CR|LF]
         "(?:P[^<CR><LF>]{3}{i6}|[INS][^<CR><LF>]{3}-{6})[<CR><LF>]?",
     }},
    // STX ?? [blank] [6 digits] CR
    {M::balToledo9091_8530_8540, {"<STX>[^<STX><CR>]{2} ?[0-9]{6}<CR>"}},
    // LF ? (status, "1" moving) 17 x ? [7 kg, three decimals]
    {M::balWeightechWT1000, {"<LF>[^<LF>]{18}(?:{n7.3}|{l7})"}},
    // STX 13 x ? [9 kg or whole kg, blank-padded; or I/N/S] [CR]
    {M::balMarelCG62XL, {"<STX>[^<STX>]{13}(?:{b9}|{l9})(?:<CR><LF>?)?"}},
    // LF ? (status) 6 x ? [7 kg, three decimals] ??
    {M::balWeightechWT3000_ABS, {"<LF>[^<LF>]{7}(?:{n7.3}|{l7})[^0-9.,<LF>][^<LF>]"}},
    // STX ? status ? [6 kg or grams] [6: second field, perhaps signed] ETX
    {M::balToledo2090N, {"<STX>[^<STX><ETX>]{3}{n6}(?:{n6}|[+-]{n5})<ETX>"}},
    // STX status (S+ S- D+ D-, either case; ?? out of range) [8 kg] CR
    {M::balToledoBCS21, {"<STX>(?:[SsDd][+-]|\\?\\?){n8}<CR>"}},
    // [STX] status [6 grams] CR   (overload: S in the field)
    {M::balPrecision, {"<STX>?[^<STX><CR>](?:{i6}|S{6})<CR>"}},
    // status letters D, E, F, @ (at least one, each once, in this order) and
    // hundredths, 6 to 8 bytes; then CR|ETX|LF or nothing
    {M::balDigitron_UL,
     {"(?=[\\s\\S]{6,8}(?:<CR>|<ETX>|<LF>)?$)(?=[DEF@])D?E?F?@?(?:[0-9]+|I+|N+|S+)(?:<CR>|<ETX>|<LF>)?"}},
    // state ("ST", "US", "OL") ???? sign [8 kg] "kg" CR|LF
    {M::balLibratekWT3000IR, {"(?:ST|US|OL)[^<CR><LF>]{4}[+-]{n8}kg[<CR><LF>]"}},
    {M::balToledoTi420, {"`{n6}(?:[^0-9.,`<CR>][^`<CR>]*)?"}},
    // status ("I" moving) ?? unit ("kg", or "g " for grams) ??? sign [6 kg or
    // grams; 999999 overload] [line end]
    {M::balWeightechWT27R_ETH, {"[^<CR><LF>]{3}(?:[kK][gG]|[gG] )[^<CR><LF>]{3}[+-]{n6}(?:<CR><LF>?|<LF>)?"}},
    // "E" [blank] [6 kg, or I/N/S] check byte CR
    {M::balCapital, {"E ?(?:{n6}|{l6})[^<CR>]<CR>"}},
    {M::balMarte, {}},
    // STX [7: blank, 6 grams; S overload] status pair (blanks, MP moving, MN
    // negative; either case) CR; without STX the weight is 8 bytes
    {M::balLenkeLK2500, {"(?:<STX>(?:{i7}| S{6})|{i8})(?:  |[Mm][PpNn])<CR>"}},
    // "[" ["U" moving] kg "]", or N/S for negative and overload
    {M::balWeighTRUTest, {"\\[(?:U? *{n}|N+|S+)\\]"}},
    {M::balHID, {}},
};

static_assert(std::size(kFormas) == static_cast<std::size_t>(QuantidadeModelos));
static_assert([] {
    for (std::size_t i = 0; i < std::size(kFormas); ++i)
        if (static_cast<std::size_t>(kFormas[i].Modelo) != i) return false;
    return true;
}(), "the rows must follow the enumeration order");

// Longer than any fixed form: such a frame is none (and the matcher, which
// recurses over the bytes, never sees one).
constexpr std::size_t kMaiorQuadro = 256;

std::string Repetir(std::string_view texto, int vezes) {
    std::string r;
    for (int i = 0; i < vezes; ++i) r += texto;
    return r;
}

std::string Quantos(std::string_view classe, int vezes) {
    if (vezes <= 0) return {};
    return std::string(classe) + (vezes == 1 ? "" : "{" + std::to_string(vezes) + "}");
}

std::string Alternativas(const std::vector<std::string>& alternativas) {
    std::string r = "(?:";
    for (std::size_t i = 0; i < alternativas.size(); ++i) r += (i > 0 ? "|" : "") + alternativas[i];
    return r + ")";
}

// A field of the shorthand: its kind (n d i b h l), its width (0: free) and
// the digits after the point (-1: any).
std::string Campo(char tipo, int largura, int decimais) {
    std::vector<std::string> alternativas;
    if (tipo == 'l') {
        for (int brancos = 0; brancos < largura; ++brancos) {
            const std::string vezes = "{" + std::to_string(largura - brancos) + "}";
            alternativas.push_back(Repetir(" ", brancos) + "(?:I" + vezes + "|N" + vezes + "|S" + vezes + ")");
        }
        return Alternativas(alternativas);
    }
    const std::string digito = tipo == 'h' ? "[\\xB0-\\xB9]" : "[0-9]";
    const bool inteiro = tipo != 'd';
    const bool ponto = tipo != 'i';
    if (largura == 0) {
        const std::string fracao = digito + "+[.,]" + digito + "+";
        if (!inteiro) return "(?:" + fracao + ")";
        return ponto ? "(?:" + digito + "+(?:[.,]" + digito + "+)?)" : "(?:" + digito + "+)";
    }
    // The whole digits: with blanks for padding, a leading zero only where
    // it is the only one.
    auto inteiros = [&](int quantos) {
        if (tipo != 'b' || quantos < 2) return Quantos(digito, quantos);
        return "[1-9]" + Quantos(digito, quantos - 1);
    };
    for (int brancos = 0; brancos < largura; ++brancos) {
        const int resto = largura - brancos;
        const std::string antes = Repetir(" ", brancos);
        if (inteiro) alternativas.push_back(antes + inteiros(resto));
        if (!ponto) continue;
        for (int depois = 1; depois <= resto - 2; ++depois) {
            if (decimais >= 0 && depois != decimais) continue;
            alternativas.push_back(antes + inteiros(resto - 1 - depois) + "[.,]" + Quantos(digito, depois));
        }
    }
    return Alternativas(alternativas);
}

// The shorthand turned into a regular expression.
std::string Expandir(std::string_view forma) {
    struct TNome {
        std::string_view Nome;
        std::string_view Byte;
    };
    static constexpr TNome kNomes[] = {{"<STX>", "\\x02"}, {"<ETX>", "\\x03"}, {"<CR>", "\\r"},  {"<LF>", "\\n"},
                                       {"<SOH>", "\\x01"}, {"<TAB>", "\\t"},   {"<ESC>", "\\x1B"}};
    std::string r;
    for (std::size_t i = 0; i < forma.size();) {
        bool nome = false;
        for (const auto& n : kNomes) {
            if (forma.substr(i, n.Nome.size()) == n.Nome) {
                r += n.Byte;
                i += n.Nome.size();
                nome = true;
                break;
            }
        }
        if (nome) continue;
        const char c = forma[i];
        if (c == '\\' && i + 1 < forma.size()) {
            r += forma.substr(i, 2);
            i += 2;
            continue;
        }
        if (c == '{' && i + 1 < forma.size() && std::isalpha(static_cast<unsigned char>(forma[i + 1]))) {
            const std::size_t fim = forma.find('}', i);
            const char tipo = forma[i + 1];
            int largura = 0, decimais = -1;
            std::size_t j = i + 2;
            for (; j < fim && forma[j] != '.'; ++j) largura = largura * 10 + (forma[j] - '0');
            if (j < fim) {
                decimais = 0;
                for (++j; j < fim; ++j) decimais = decimais * 10 + (forma[j] - '0');
            }
            r += Campo(tipo, largura, decimais);
            i = fim + 1;
            continue;
        }
        r += c;
        ++i;
    }
    return r;
}

using TFormasCompiladas = std::array<std::vector<std::regex>, QuantidadeModelos>;

const TFormasCompiladas& FormasCompiladas() {
    static const TFormasCompiladas formas = [] {
        TFormasCompiladas r;
        for (const auto& linha : kFormas)
            for (const std::string_view forma : linha.Formas)
                if (!forma.empty())
                    r[static_cast<std::size_t>(linha.Modelo)].emplace_back(Expandir(forma), std::regex::ECMAScript);
        return r;
    }();
    return formas;
}

}  // namespace

bool QuadroTemFormaDoModelo(TVornBALModelo modelo, std::string_view quadro) {
    const auto indice = static_cast<std::size_t>(modelo);
    if (indice >= QuantidadeModelos) return true;
    const std::vector<std::regex>& formas = FormasCompiladas()[indice];
    if (formas.empty()) return true;
    if (quadro.size() > kMaiorQuadro) return false;
    for (const std::regex& forma : formas)
        if (std::regex_match(quadro.begin(), quadro.end(), forma)) return true;
    return false;
}

}  // namespace vornbal
