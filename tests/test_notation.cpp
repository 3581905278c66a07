// The log notation read back into bytes (BytesDeNotacao) and hexadecimal
// replies (BytesDeHexadecimal).

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "util/VornNotacao.h"
#include "util/VornUtil.h"

namespace vornbal {
namespace {

using namespace std::string_literals;

// Checks the two text readers that turn log notation and hexadecimal into bytes. Each has a table
// of cases run by a parameterized test, and this function gives both tables their test names from
// the nome field, which must therefore be unique within a table and hold only letters, digits or
// underscores. The notation is also checked against its writer, VisualizarBytes, in both
// directions: bytes to text and back, then text to bytes and back.
template <class Caso>
std::string NomeDoCaso(const ::testing::TestParamInfo<Caso>& info) {
    return info.param.nome;
}

// The expected bytes are a std::string built from s literals, which keep their length. A plain C
// string would end at the first zero byte, as in the "[NUL]" and "[0]" cases.
struct CasoNotacao {
    const char* nome;
    const char* notacao;
    std::string bytes;
};

// The notation keeps control bytes readable.
void PrintTo(const CasoNotacao& c, std::ostream* out) { *out << c.nome << " \"" << VisualizarBytes(c.notacao) << '"'; }

class NotacaoParaBytes : public ::testing::TestWithParam<CasoNotacao> {};

TEST_P(NotacaoParaBytes, ReadsEachFormAsItsBytes) {
    EXPECT_EQ(BytesDeNotacao(GetParam().notacao), GetParam().bytes);
}

// Literals such as "\x02" "01.250" are split on purpose: a hex escape takes in every hex digit
// that follows, so "\x0201" would be one oversized escape. In "[[STX]" the first bracket stays
// literal and reading resumes at the second, giving "[" and then 0x02.
INSTANTIATE_TEST_SUITE_P(
    Tabela, NotacaoParaBytes,
    ::testing::Values(
        CasoNotacao{"Empty", "", ""s},
        CasoNotacao{"PlainText", "01.250", "01.250"s},
        CasoNotacao{"FrameInNames", "[STX]01.250[ETX]", "\x02" "01.250\x03"s},
        CasoNotacao{"NamesNulToTab", "[NUL][SOH][STX][ETX][ENQ][ACK][BS][TAB]", "\x00\x01\x02\x03\x05\x06\x08\x09"s},
        CasoNotacao{"NamesLfToGs", "[LF][FF][CR][WAK][NAK][ESC][FS][GS]", "\x0a\x0c\x0d\x11\x15\x1b\x1c\x1d"s},
        CasoNotacao{"DecimalBytes", "[0][4][127][200][255]", "\x00\x04\x7f\xc8\xff"s},
        // Any other bracketed text is literal.
        CasoNotacao{"FractionIsLiteral", "[12.5]", "[12.5]"s},
        CasoNotacao{"Above255IsLiteral", "[256]", "[256]"s},
        CasoNotacao{"FourDigitsAreLiteral", "[1000]", "[1000]"s},
        CasoNotacao{"NegativeIsLiteral", "[-1]", "[-1]"s},
        CasoNotacao{"EmptyBracketsAreLiteral", "[]", "[]"s},
        CasoNotacao{"LowerCaseNameIsLiteral", "[stx]", "[stx]"s},  // the logs write names in upper case only
        CasoNotacao{"UnknownNameIsLiteral", "[DEL]", "[DEL]"s},
        CasoNotacao{"BlankInNameIsLiteral", "[ STX]", "[ STX]"s},
        // Brackets that open no name: the literal bracket, then whatever follows.
        CasoNotacao{"BracketBeforeName", "[[STX]", "[\x02"s},
        CasoNotacao{"UnclosedName", "[STX", "[STX"s},
        CasoNotacao{"ClosingBracketFirst", "]1[CR]", "]1\x0d"s},
        CasoNotacao{"BracketedTextThenName", "[1.5 kg][CR]", "[1.5 kg]\x0d"s},
        // Bytes outside the printable range stand for themselves too.
        CasoNotacao{"RawBytesStandForThemselves", "a\tb\xe3", "a\tb\xe3"s}),
    NomeDoCaso<CasoNotacao>);

TEST(Notacao, EverySingleByteRoundTripsThroughTheLogNotation) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b) {
        // The count-and-character constructor keeps byte 0 as a string of length one.
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(BytesDeNotacao(VisualizarBytes(byte)), byte) << "byte " << b;
    }
}

// A reply that holds "[" may be ambiguous: the four characters "[CR]" read back as the single byte
// 0x0d.
TEST(Notacao, ReplyBytesRoundTripThroughTheLogNotation) {
    // Replies without "[" have one reading only: the log line gives them back.
    const std::string respostas[] = {
        "\x02" "001250\x0d"s,
        "\x02" "I     \x0d"s,
        "\x02" "0 01250 000000000000\x0d"s,
        "\x00\xff\x7f\x80 ]\x11\x13"s,
        ""s,
    };
    for (const auto& bytes : respostas) EXPECT_EQ(BytesDeNotacao(VisualizarBytes(bytes)), bytes);
}

// Only the form the writer itself produces survives this direction. "[0]" and "[NUL]" both read as
// byte 0, which is written as "[NUL]", so "[0]" would not come back as it was.
TEST(Notacao, CanonicalNotationRoundTripsThroughTheBytes) {
    const char* textos[] = {"[STX]1[ETX][CR][LF][200]", "[STX]01.250[ETX]", "[ENQ]", "[4][NUL][255]ab c",
                            "[STX]S-----[CR]"};
    for (const char* texto : textos) EXPECT_EQ(VisualizarBytes(BytesDeNotacao(texto)), texto);
}

// For a rejected text the bytes field is not compared; those rows leave it empty.
struct CasoHexa {
    const char* nome;
    const char* texto;
    bool valido;
    std::string bytes;
};

void PrintTo(const CasoHexa& c, std::ostream* out) { *out << c.nome << " \"" << VisualizarBytes(c.texto) << '"'; }

class HexadecimalParaBytes : public ::testing::TestWithParam<CasoHexa> {};

TEST_P(HexadecimalParaBytes, ReadsPairsOrRejects) {
    // The starting value shows whether the output was touched. A rejected text must leave
    // "unchanged" in place, while the valid empty text must replace it with an empty string.
    std::string bytes = "unchanged";
    EXPECT_EQ(BytesDeHexadecimal(GetParam().texto, bytes), GetParam().valido);
    EXPECT_EQ(bytes, GetParam().valido ? GetParam().bytes : "unchanged"s);
}

// Blanks and colons may stand between pairs but not inside one, so "0 2" is rejected although it
// has two digits. "02 30 31 2e 32 35 30 0d" gives 0x02, the text "01.250" and 0x0d. Digits may be
// in either case, even mixed within one text.
INSTANTIATE_TEST_SUITE_P(
    Tabela, HexadecimalParaBytes,
    ::testing::Values(CasoHexa{"SpacedPairs", "02 30 31 2e 32 35 30 0d", true, "\x02" "01.250\x0d"s},
                      CasoHexa{"UpperCaseUnspaced", "0230312E323530", true, "\x02" "01.250"s},
                      CasoHexa{"ColonsAndMixedCase", "00:ff:7F", true, "\x00\xff\x7f"s},
                      CasoHexa{"BlanksAround", "  06\t", true, "\x06"s},
                      CasoHexa{"EmptyIsNoBytes", "", true, ""s},
                      CasoHexa{"OddDigitCount", "0", false, ""s},
                      CasoHexa{"PairSplitByBlank", "0 2", false, ""s},
                      CasoHexa{"NotAHexDigit", "0g", false, ""s},
                      CasoHexa{"CPrefix", "0x02", false, ""s},
                      CasoHexa{"CommaBetweenPairs", "02,03", false, ""s}),
    NomeDoCaso<CasoHexa>);

}  // namespace
}  // namespace vornbal
