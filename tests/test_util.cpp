/*
 * Pins down the helpers that show bytes, turn weight text into numbers and back, cut and pad text,
 * and write logs and files, mostly by comparing them with tables of known results. The conversions
 * depend on decimal separators held for the whole program, one for decoding and one for the number
 * format, so the tests that set them first create a SeparatorGuard. File tests work in a TempDir
 * of their own. No test uses what another one leaves behind, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "TestSupport.h"
#include "util/VornUtil.h"

using namespace vornbal;
using vornbal::test::ReadFile;
using vornbal::test::SeparatorGuard;
using vornbal::test::TempDir;

// Bytes from the blank to "~" show as they are. Control codes with a name show it in brackets; the
// others, and all from 127 up, show their decimal value, so C8 becomes [200].
TEST(VisualizarBytes, RendersEveryByteClass) {
    struct Case {
        // Cases with a NUL need the length, or the text would end there. A literal is split where
        // a digit follows an escape, because \x02 and 1 written together would be read as one
        // longer escape.
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("\x02" "1\x03\r\n\xC8", 6), "[STX]1[ETX][CR][LF][200]"},
        {std::string("\x00\x01\x05\x06\x08\x09\x0C", 7), "[NUL][SOH][ENQ][ACK][BS][TAB][FF]"},
        {"\x11\x15\x1B\x1C\x1D", "[WAK][NAK][ESC][FS][GS]"},
        {"\x04\x07\x0B\x0E\x1E\x1F\x7F\xFF", "[4][7][11][14][30][31][127][255]"},
        {" ~AZ09", " ~AZ09"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(VisualizarBytes(c.bytes), c.text) << c.text;
}

TEST(Conversao, StandardWeightConversionWithPointSeparator) {
    SeparatorGuard guard;
    SeparatorGuard::Use('.');
    struct Case {
        std::string text;
        double expected;
    } cases[] = {
        {"12,5", 12.5},  {"0125", 0.125}, {"01.250", 1.25}, {"001250", 1.25}, {"", 0},
        {"X1", 0},       {" N", -2},      {"I     ", -1},   {"S-----", -10},  {" 1.5 ", 1.5},
        {"  1250", 1.25}, {"1250 ", 0},   {"-0.5", -0.5},   {"1.234.5", 0},   {"i", 0},
        {"1e3", 0},       {"1.5e1", 0},     {"01.e50", 0},   {"1E5", 0},       {"inf", 0},
        {"0x10", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ConverterPeso(c.text).Valor, c.expected) << "[" << c.text << "]";
}

TEST(Conversao, CommaLocaleAcceptsBothPoints) {
    SeparatorGuard guard;
    SeparatorGuard::Use(',');
    EXPECT_DOUBLE_EQ(ConverterPeso("1.25").Valor, 1.25);
    EXPECT_DOUBLE_EQ(ConverterPeso("1,25").Valor, 1.25);
    EXPECT_EQ(DoubleParaTexto(1.5), "1,5");
}

TEST(Conversao, MismatchedSeparatorsFailToLetterRule) {
    // A decoder separator that the number format does not use converts nothing.
    SeparatorGuard guard;
    SetSeparadorDecimal(',');
    SetDecimalSeparator('.');
    EXPECT_DOUBLE_EQ(ConverterPeso("1.25").Valor, 0);
    // Digits alone need no separator, so the mismatch does not touch them: 1250 / 1000 is 1.25.
    EXPECT_DOUBLE_EQ(ConverterPeso("1250").Valor, 1.25);
}

TEST(Conversao, DecimalAndWholeNumberGrammar) {
    SeparatorGuard guard;
    SeparatorGuard::Use('.');
    double d = 0;
    // Blanks on both sides are allowed here, but not tabs. ConverterInteiro below takes them only
    // in front.
    EXPECT_TRUE(ConverterDecimal("  +2.5  ", d));
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_TRUE(ConverterDecimal(".5", d));
    EXPECT_DOUBLE_EQ(d, 0.5);
    EXPECT_FALSE(ConverterDecimal(".", d));
    EXPECT_FALSE(ConverterDecimal("1.5kg", d));
    EXPECT_FALSE(ConverterDecimal("\t1.5", d));
    EXPECT_FALSE(ConverterDecimal("1e999", d));
    // A scale never sends an exponent, infinity, hexadecimal or grouping.
    for (const char* texto : {"1e5", "1.5E1", "2e-3", "inf", "nan", "0x1A", "1,234.5", "1.2.3"})
        EXPECT_FALSE(ConverterDecimal(texto, d)) << texto;
    std::int64_t i = 0;
    EXPECT_TRUE(ConverterInteiro("  -0042", i));
    EXPECT_EQ(i, -42);
    EXPECT_FALSE(ConverterInteiro("42 ", i));
    EXPECT_FALSE(ConverterInteiro("-", i));
    // Larger than a 64-bit integer can hold: refused, not wrapped or cut to the limit.
    EXPECT_FALSE(ConverterInteiro("99999999999999999999", i));
}

TEST(Conversao, FixedWidthFieldShape) {
    using F = TCampoFixo::TForma;
    const struct {
        const char* campo;
        // In order: the exact width, the form, the number of decimals (0 leaves it open) and
        // whether blanks may follow the number. With 3 decimals "01.250" passes and "0012.0" does
        // not, though both are six wide.
        TCampoFixo forma;
        bool valido;
    } casos[] = {
        {"001250", {6, F::Inteiro}, true},   {"  1250", {6, F::Inteiro}, true},   {"00125", {6, F::Inteiro}, false},
        {"0012500", {6, F::Inteiro}, false}, {"00.250", {6, F::Inteiro}, false},  {"00125 ", {6, F::Inteiro}, false},
        {"00 250", {6, F::Inteiro}, false},  {"-01250", {6, F::Inteiro}, false},  {"00125\x01", {6, F::Inteiro}, false},
        {"      ", {6, F::Inteiro}, false},  {"01.250", {6, F::Decimal}, true},   {"01,250", {6, F::Decimal}, true},
        {" 1.250", {6, F::Decimal}, true},   {"001250", {6, F::Decimal}, false},  {"  .250", {6, F::Decimal}, false},
        {"0012.0", {6, F::Decimal, 3}, false}, {"01.250", {6, F::Decimal, 3}, true}, {"01.e50", {6, F::Qualquer}, false},
        {"1.25  ", {6, F::Qualquer}, false}, {"1.25  ", {6, F::Qualquer, 0, true}, true}, {"0012.", {5, F::Qualquer}, false},
    };
    for (const auto& c : casos) EXPECT_EQ(CampoFixoValido(c.campo, c.forma), c.valido) << "[" << c.campo << "]";

    SeparatorGuard guard;
    SeparatorGuard::Use('.');
    EXPECT_DOUBLE_EQ(ConverterCampoFixo("001250", {6, F::Inteiro}).Valor, 1.25);
    // A digit is lost. Without the width check "00125" would pass as 0.125, a tenth of the real
    // 1.25.
    EXPECT_EQ(ConverterCampoFixo("00125", {6, F::Inteiro}).Status, TStatusPeso::Invalida);
    EXPECT_DOUBLE_EQ(ConverterCampoFixo("IIIIII", {6, F::Inteiro}).Valor, -1);  // status letters still count
    // A blank field is no weight and gives the -9 handed in, not 0.
    EXPECT_DOUBLE_EQ(ConverterCampoFixo("      ", {6, F::Inteiro}, {1000, -9}).Valor, -9);
    // Positions count from 1, so 7 is the character just after a field of six. A digit or a
    // separator there means the number goes on and the field was cut too short; a blank or the end
    // of the text does not.
    EXPECT_TRUE(NumeroContinua("01.2500", 7));
    EXPECT_TRUE(NumeroContinua("01.250,", 7));
    EXPECT_FALSE(NumeroContinua("01.250 ", 7));
    EXPECT_FALSE(NumeroContinua("01.250", 7));
}

TEST(Conversao, TextoParaDouble) {
    SeparatorGuard guard;
    SeparatorGuard::Use('.');
    // With both signs present the point is dropped as grouping and the comma marks the decimals.
    // In "9.99" the lone point is the decimal one.
    EXPECT_DOUBLE_EQ(TextoParaDouble("1.234,56"), 1234.56);
    EXPECT_DOUBLE_EQ(TextoParaDouble("  2,5  "), 2.5);
    EXPECT_DOUBLE_EQ(TextoParaDouble("9.99"), 9.99);
    EXPECT_THROW(TextoParaDouble("abc"), Exception);
    EXPECT_DOUBLE_EQ(TextoParaDoubleDef("abc", 0), 0);
    EXPECT_DOUBLE_EQ(TextoParaDoubleDef("", 7), 7);
}

TEST(Conversao, DoubleParaTextoGeneralForm) {
    SeparatorGuard guard;
    SeparatorGuard::Use('.');
    EXPECT_EQ(DoubleParaTexto(1.5), "1.5");
    EXPECT_EQ(DoubleParaTexto(0), "0");
    EXPECT_EQ(DoubleParaTexto(-9), "-9");
    EXPECT_EQ(DoubleParaTexto(1250), "1250");
    // The sum is slightly above 0.3 in binary; the text is rounded to fewer digits, so that does
    // not show.
    EXPECT_EQ(DoubleParaTexto(0.1 + 0.2), "0.3");
}

TEST(Conversao, DoubleParaTextoInteiroRoundsHalfAwayFromZero) {
    EXPECT_EQ(DoubleParaTextoInteiro(9.99, 2), "999");
    EXPECT_EQ(DoubleParaTextoInteiro(0.5, 2), "50");
    // 0.125 is exact in binary, so 12.5 is a true half and goes to 13; rounding to even would give
    // 12. In the next line the number of decimals is negative and counts as 2.
    EXPECT_EQ(DoubleParaTextoInteiro(0.125, 2), "13");
    EXPECT_EQ(DoubleParaTextoInteiro(-0.125, -2), "-13");
    EXPECT_EQ(DoubleParaTextoInteiro(12345.67, 2), "1234567");
}

TEST(Texto, Helpers) {
    EXPECT_EQ(PreencherEsquerda("999", 6, '0'), "000999");
    // The result has exactly the width asked for: a longer text loses its end, not its beginning.
    EXPECT_EQ(PreencherEsquerda("1234567", 6, '0'), "123456");
    EXPECT_EQ(PreencherEsquerda("", 1, ' '), " ");
    EXPECT_EQ(PreencherEsquerda("AB", 1, ' '), "A");
    // Positions count from 1, which leaves 0 free to mean not found.
    EXPECT_EQ(UltimaPosicao("\x02", "a\x02" "b\x02" "c"), 4);
    EXPECT_EQ(UltimaPosicao("x", "abc"), 0);
    // Matches may overlap: "aa" starts at the first, second and third letter.
    EXPECT_EQ(ContarOcorrencias("aaaa", "aa"), 3);
    EXPECT_EQ(ContarOcorrencias("abc", ""), 0);
    EXPECT_EQ(SomenteDigitos("a1b2-3"), "123");
    EXPECT_TRUE(EhHexadecimal(""));
    EXPECT_TRUE(EhHexadecimal("09afAF"));
    EXPECT_FALSE(EhHexadecimal("0g"));
    EXPECT_TRUE(BitLigado(8, 3));
    EXPECT_FALSE(BitLigado(0x30, 3));
    EXPECT_TRUE(BitLigado(0x38, 35));  // bit taken modulo 32
    // Positions count from 1, and a start of 0 is taken as 1 without shortening the count. A count
    // past the end is cut.
    EXPECT_EQ(Copiar("abcdef", 0, 2), "ab");
    EXPECT_EQ(Copiar("abcdef", 5, 10), "ef");
    EXPECT_EQ(Copiar("abc", 4, 1), "");
    EXPECT_EQ(Aparar("\x02 1.5 \r\n"), "1.5");
    EXPECT_EQ(ComBarraFinal(" /tmp "), "/tmp/");
    // Empty stays empty; a slash here would turn "no folder" into the root.
    EXPECT_EQ(ComBarraFinal(""), "");
}

TEST(Texto, SepararTextoHonoursQuotesAndStrictSeparators) {
    std::vector<std::string> lista{"keep"};
    // The new items are added after what the list holds, and the result counts only those: 1 + 4
    // is 5. Quotes protect a separator, blanks are kept, and a separator at the end adds an empty
    // last item.
    EXPECT_EQ(SepararTexto("a;\"b;c\"; d;", ';', lista), 4);
    ASSERT_EQ(lista.size(), 5u);
    EXPECT_EQ(lista[1], "a");
    EXPECT_EQ(lista[2], "b;c");
    EXPECT_EQ(lista[3], " d");
    EXPECT_EQ(lista[4], "");
    EXPECT_EQ(SepararTexto("", ';', lista), 0);
}

TEST(GravarLinhaLog, AppendsLinesWithCrLf) {
    TempDir dir;
    const auto file = dir.File("log.txt");
    GravarLinhaLog(file, "abc", false);
    // The last argument turns on the readable form of VisualizarBytes for the line.
    GravarLinhaLog(file, std::string("\x02" "1\x03", 3), true);
    EXPECT_EQ(ReadFile(file), "abc\r\n[STX]1[ETX]\r\n");
}

TEST(GravarLinhaLog, UnwritableTargetsAreSkippedSilently) {
    TempDir dir;
    EXPECT_NO_THROW(GravarLinhaLog("", "x", false));
    const auto missing = dir.File("no/such/folder/log.txt");
    EXPECT_NO_THROW(GravarLinhaLog(missing, "x", false));
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_NO_THROW(GravarLinhaLog(dir.Path().string(), "x", false));  // a folder, not a file
}

TEST(GravarArquivoTexto, CreatesFoldersTruncatesAndRaises) {
    TempDir dir;
    const auto file = dir.File("a/b/out.txt");
    // The three flags are: append, end with CR LF, create missing folders. The first call makes
    // a/b, so the second can do without.
    GravarArquivoTexto(file, "one", false, false, true);
    GravarArquivoTexto(file, "two", false, true, false);
    EXPECT_EQ(ReadFile(file), "two\r\n");
    GravarArquivoTexto(file, "", true, true, false);  // existing file, nothing to add
    EXPECT_EQ(ReadFile(file), "two\r\n");
    EXPECT_THROW(GravarArquivoTexto(dir.File("x/y.txt"), "z", true, true, false), Exception);
}

TEST(Sistema, ExecutarComandoWaitsForExitStatusWithoutAShell) {
    // The quotes keep "exit 3" together as one argument, and the program's exit status is the
    // result.
    EXPECT_EQ(ExecutarComando("sh", "-c \"exit 3\"", true), 3);
    // Parameters are arguments, never shell text: the semicolon reaches the program.
    EXPECT_EQ(ExecutarComando("true", "; exit 9", true), 0);
    EXPECT_THROW(ExecutarComando("/no/such/program", "", true), Exception);
}

TEST(Sistema, PastaDoProgramaAndLibraries) {
    const std::string pasta = PastaDoPrograma();
    ASSERT_FALSE(pasta.empty());
    EXPECT_EQ(pasta.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(pasta));
    void* funcao = nullptr;
    EXPECT_TRUE(CarregarFuncao("libm.so.6", "cos", funcao));
    EXPECT_NE(funcao, nullptr);
    // funcao still holds the address of cos at this point, so the check for nullptr shows that a
    // failed search clears it.
    EXPECT_FALSE(CarregarFuncao("libm.so.6", "no_such_function_here", funcao));
    EXPECT_EQ(funcao, nullptr);
    EXPECT_FALSE(CarregarFuncao("libno-such-library.so", "x", funcao));
    EXPECT_TRUE(DescarregarBiblioteca(""));
    EXPECT_EQ(ErroSistemaHexa(255), "000000FF");
}

TEST(Sistema, LerArquivoLimitadoReadsUpToItsLimitAndNoFurther) {
    TempDir dir;
    const auto exato = dir.File("exato.txt");
    const auto maior = dir.File("maior.txt");
    GravarArquivoTexto(exato, std::string(8, 'a'), false, false, false);
    GravarArquivoTexto(maior, std::string(9, 'b'), false, false, false);
    std::string texto = "antigo";
    // Eight bytes with a limit of eight are read whole; one more byte gives GrandeDemais. The text
    // is then emptied, so neither a part of the file nor the earlier content is left in it.
    EXPECT_EQ(LerArquivoLimitado(exato, 8, texto), TLeituraArquivo::Lido);
    EXPECT_EQ(texto, std::string(8, 'a'));
    EXPECT_EQ(LerArquivoLimitado(maior, 8, texto), TLeituraArquivo::GrandeDemais);
    EXPECT_TRUE(texto.empty());
    EXPECT_EQ(LerArquivoLimitado(dir.File("nada.txt"), 8, texto), TLeituraArquivo::Ilegivel);
    EXPECT_EQ(LerArquivoLimitado(dir.Path().string(), 8, texto), TLeituraArquivo::Ilegivel);  // a folder
}

TEST(Texto, SubstituirTodosAndSepararLinhas) {
    EXPECT_EQ(SubstituirTodos("1.250kg kg", "kg", ""), "1.250 ");
    EXPECT_EQ(SubstituirTodos("aaa", "a", "aa"), "aaaaaa");  // no rescanning of what was put in
    EXPECT_EQ(SubstituirTodos("abc", "", "x"), "abc");
    const std::vector<std::string> linhas{"um", "", "dois", "tres"};
    // CR LF is one break and a lone CR is another, which gives the empty second line. The break at
    // the very end adds no line.
    EXPECT_EQ(SepararLinhas("um\r\n\rdois\ntres\r\n"), linhas);
    EXPECT_TRUE(SepararLinhas("").empty());
    EXPECT_EQ(SepararLinhas("so uma"), std::vector<std::string>{"so uma"});
}
