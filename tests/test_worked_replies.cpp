// The replies each scale's manual shows, and the awkward ones around them,
// in one table. Every row is a reply exactly as the scale sends it and the
// number LePeso must give for it, and is checked three ways:
//   - decoded as `vornbal decode` decodes it (LerResposta);
//   - read from a pseudo-terminal whose scale answers the model's request
//     with those bytes and nothing more: whole, in two pieces, a byte at a
//     time;
//   - for scales that send on their own, read from a line that repeats them.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "util/VornFd.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {

const std::string SOH(1, Byte::SOH);
const std::string TAB(1, Byte::TAB);
const std::string LF(1, Byte::LF);

std::string Brancos(std::size_t n) { return std::string(n, ' '); }

std::string Vezes(int n, const std::string& texto) {
    std::string r;
    for (int i = 0; i < n; ++i) r += texto;
    return r;
}

// ---------------------------------------------------------------------------
// A row of the table

struct Exemplo {
    std::string nome;  // unique within the model
    M modelo = M::balGenerica;
    std::string resposta;
    double valor = 0;  // what LePeso returns
    std::optional<TStatusPeso> status;  // when the number alone does not say it
    char separador = 0;  // the decimal separator the example needs; 0: either
    bool janela = false;  // the application sets the reply window
    int posIni = 0;
    int posFim = 0;
    std::string anterior;  // a reply the same driver reads first (state it keeps)

    Exemplo Sep(char s) const {
        Exemplo e = *this;
        e.separador = s;
        return e;
    }
    Exemplo Janela(int ini, int fim) const {
        Exemplo e = *this;
        e.janela = true;
        e.posIni = ini;
        e.posFim = fim;
        return e;
    }
    Exemplo Depois(std::string antes) const {
        Exemplo e = *this;
        e.anterior = std::move(antes);
        return e;
    }
    Exemplo Com(TStatusPeso s) const {
        Exemplo e = *this;
        e.status = s;
        return e;
    }
    // A scale that sends on its own never ends a frame without its line
    // end, however long the line then pauses: on the line this reply is
    // still coming when the time runs out.
    Exemplo SemFimNaLinha() const {
        Exemplo e = *this;
        e.semFimNaLinha = true;
        return e;
    }
    bool semFimNaLinha = false;
};

// What a reading on the line gives for the example.
Exemplo NaLinhaDe(const Exemplo& e) {
    if (!e.semFimNaLinha) return e;
    Exemplo r = e;
    r.valor = -9;
    r.status = TStatusPeso::TempoEsgotado;
    return r;
}

Exemplo Ex(std::string nome, M modelo, std::string resposta, double valor) {
    Exemplo e;
    e.nome = std::move(nome);
    e.modelo = modelo;
    e.resposta = std::move(resposta);
    e.valor = valor;
    return e;
}

void PrintTo(const Exemplo& e, std::ostream* out) {
    *out << ToString(e.modelo) << " " << e.nome << ": " << VisualizarBytes(e.resposta);
}

// What the number means: a weight, or the state its code stands for. A 0
// or a -9 is a reply that holds no weight, unless the row says otherwise.
TStatusPeso StatusEsperado(const Exemplo& e) {
    if (e.status) return *e.status;
    if (e.valor > 0) return TStatusPeso::Ok;
    if (e.valor == Peso::Instavel) return TStatusPeso::Instavel;
    if (e.valor == Peso::Sobrepeso) return TStatusPeso::Sobrepeso;
    if (e.valor == 0 || e.valor == Peso::Erro) return TStatusPeso::Invalida;
    return TStatusPeso::Negativo;
}

// ---------------------------------------------------------------------------
// The table

std::string Toledo2090_16(char status) { return STX + "a" + std::string(1, status) + "b" + "0001250" + "cdefg"; }
// A 17-byte record has its STX at byte 2 (a 16-byte one at byte 1).
std::string Toledo2090_17(char status) { return "z" + STX + std::string(1, status) + "b" + "0001250" + "cdefgh"; }
std::string Toledo2090N(char status, const std::string& peso, const std::string& segundo) {
    return STX + "a" + std::string(1, status) + "c" + peso + segundo + ETX;
}
std::string Acento(const std::string& peso) { return "`" + peso + CR; }
std::string LucasTec(const std::string& linha) { return STX + linha + CR; }
std::string LucasTecPeso(const std::string& peso) {
    return LucasTec("P " + peso + " kg L 0.000 kg T " + peso + " kg B ");
}

std::vector<Exemplo> Exemplos() {
    std::vector<Exemplo> t;
    auto mais = [&t](std::initializer_list<Exemplo> linhas) { t.insert(t.end(), linhas); };

    // The generic reply: a window of the reply, from PosIni, PosFim long.
    const M gen = M::balGenerica;
    mais({
        Ex("DecimalPoint", gen, STX + "01.250" + CR, 1.25).Janela(2, 6),
        Ex("Grams", gen, STX + "001250" + CR, 1.25).Janela(2, 6),
        Ex("Unstable", gen, STX + "I" + Brancos(5) + CR, -1).Janela(2, 6),
        Ex("Overload", gen, STX + "S-----" + CR, -10).Janela(2, 6),
        Ex("Comma", gen, STX + "12,5" + CR, 12.5).Janela(2, 6),
        Ex("FourDigitsAreGrams", gen, STX + "0125" + CR, 0.125).Janela(2, 6),
        Ex("NothingInTheWindow", gen, STX + CR, 0).Janela(2, 6),
        Ex("BlanksOnly", gen, STX + Brancos(6) + CR, 0).Janela(2, 6),
        Ex("NotANumber", gen, STX + "X1" + CR, 0).Janela(2, 6),
        Ex("BlankThenN", gen, STX + " N" + CR, -2).Janela(2, 6),
        Ex("WindowPastTheEnd", gen, STX + "01.250" + CR, 0).Janela(10, 6),
        Ex("NoWindow", gen, STX + "01.250" + CR, 0).Janela(0, 0),
    });

    const M fil = M::balFilizola;
    mais({
        Ex("DecimalPoint", fil, STX + "01.500" + ETX, 1.5),
        Ex("Grams", fil, STX + "001500" + ETX, 1.5),
        Ex("Unstable", fil, STX + "IIIII" + ETX, -1),
        Ex("Overload", fil, STX + "SSSSS" + ETX, -10),
        Ex("NoSTX", fil, "2.5" + CR, 2.5),
        Ex("NeitherSTXNorEnd", fil, "1.500", 1.5),
        Ex("LongFieldFirstSix", fil, STX + "001500123456" + ETX, 1.5),
    });

    const M magna = M::balMagna;
    mais({
        Ex("DecimalPoint", magna, TAB + " 1.234 kg" + CR, 1.234),
        Ex("WholeNumberWithTrailingBlank", magna, TAB + " 1234 kg" + CR, 0),
        Ex("NoCR", magna, TAB + " 1.234 kg", 0),
        Ex("NoTAB", magna, " 1.234 kg" + CR, 1.234),
        Ex("Negative", magna, TAB + " N kg" + CR, -2),
        Ex("IIsNoLetter", magna, TAB + " I kg" + CR, 0),
    });

    const M mag = M::balMagellan;
    const std::string longaDuasDecimais = "AB001250\x28" "CDEFGHIJKLMNOPQ";  // 24 bytes, bit 3 of the 9th set
    mais({
        Ex("DecimalPoint", mag, STX + "1.250" + ETX, 1.25),
        Ex("Grams", mag, STX + "01250" + CR, 1.25),
        Ex("LongReplyTwoDecimals", mag, longaDuasDecimais, 12.5),
        Ex("ShortReplyAfterTwoDecimals", mag, STX + "01250" + CR, 12.5).Depois(longaDuasDecimais),
        Ex("CommaWhereCommaIsTheSeparator", mag, STX + "1,250" + ETX, 1.25).Sep(','),
        // The scale's comma is its decimal point whatever the host's
        // separator (read literally the comma would spoil the number: 0).
        Ex("CommaWherePointIsTheSeparator", mag, STX + "1,250" + ETX, 1.25).Sep('.'),
    });

    const M urano = M::balUrano;
    mais({
        Ex("Stable", urano, "*0PESO: 1,250 kg", 1.25),
        Ex("Unstable", urano, " 0PESO: 1,250 kg", -1),
        Ex("Negative", urano, "*0PESO:-1,250 kg", -2),
        Ex("NoPESOFirstByteBlank", urano, "  : 1,250 kg", -1),
        Ex("NoPESOFirstByteNotBlank", urano, "X: 1,250 kg", 1.25),
        Ex("NeitherColonNorN0", urano, "*1,250 kg", 1.25),
        Ex("SIsNoLetter", urano, "*0PESO: SSSSS kg", 0),
    });

    const M pop = M::balUranoPOP;
    mais({
        Ex("Labelled", pop, "PESO L: 1,234kg", 1.234),
        Ex("Unlabelled", pop, Brancos(6) + "001234 kg", 1.234),
        Ex("UnitPastSixteen", pop, "PESO L:   1,234 kg", 0),
        Ex("NeitherLabelNorUnit", pop, "1,234", 0),
    });

    const M rin = M::balRinnert;
    mais({
        Ex("DecimalPoint", rin, "+1.234" + ETX, 1.234),
        Ex("SevenAfterPlus", rin, "+001.234" + ETX, 1.234),
        Ex("Unstable", rin, "+I" + ETX, -1),
        Ex("NoPlus", rin, "1.234" + ETX, 1.234),
        Ex("WholeDigits", rin, "+0001234", 1234),
    });

    const M mul = M::balMuller;
    mais({
        Ex("DecimalPoint", mul, "+1.234" + ETX, 1.234),
        // The seven bytes after "+" do not end in ETX: what trails the
        // number goes, its decimal point stays (dropping it would read
        // 1234 kg).
        Ex("SevenAfterPlus", mul, "+001.234" + ETX, 1.234),
        Ex("Unstable", mul, "+I" + ETX, -1),
        Ex("NoPlus", mul, "1.234" + ETX, 1.234),
    });

    const M dig = M::balDigitron;
    mais({
        Ex("Hundredths", dig, STX + "01234" + ETX, 12.34),
        // Its field is five digits of hundredths: a point or another width is
        // a byte lost, added or garbled, and no weight.
        Ex("DecimalPoint", dig, STX + "12.34" + ETX, -9).Com(TStatusPeso::Invalida),
        Ex("Empty", dig, STX + ETX, -9),
        Ex("Overload", dig, STX + "SSSSS" + ETX, -10),
        Ex("OnlyTenBytes", dig, STX + "00000012345" + ETX, -9).Com(TStatusPeso::Invalida),
        Ex("OtherLetter", dig, STX + "X1234" + ETX, -9),
    });

    const M ul = M::balDigitron_UL;
    mais({
        Ex("LetterD", ul, "D01234", 12.34),
        Ex("LettersEAndAt", ul, "E@0150", 1.5),
        Ex("DAfterE", ul, "ED0150", -9),
        // Digits running on past the eight bytes read: a byte added.
        Ex("OnlyEightBytes", ul, "D012345678", -9).Com(TStatusPeso::Invalida),
        Ex("OtherLetter", ul, "X01234", -9),
    });

    // A reading takes four lines; the newest three must agree.
    const M lt = M::balLucasTec;
    mais({
        Ex("Net", lt, Vezes(4, LucasTec("P 1.234 kg L 0.100 kg T 1.334 kg B ")), 1.234),
        Ex("NetAtTheStartIsNotFound", lt, Vezes(4, LucasTec("1.234 kg L 0.100 kg T 1.334 kg B ")), 1.334),
        Ex("FirstLineIgnored", lt, LucasTecPeso("1.000") + Vezes(3, LucasTecPeso("1.200")), 1.2),
        Ex("OneOfTheLastThreeDiffers",
           lt, Vezes(2, LucasTecPeso("1.200")) + LucasTecPeso("1.300") + LucasTecPeso("1.200"), -1),
        Ex("NoGross", lt, Vezes(4, LucasTec("P 1.234 kg L")), 0),
        Ex("TareAboveGross", lt, Vezes(4, LucasTec("P 0.000 kg L 2.000 kg T 1.000 kg B ")), -2),
        Ex("NoNetFallsBackToGross", lt, Vezes(4, LucasTec("P 0.000 kg L 0.100 kg T 1.334 kg B ")), 1.334),
        Ex("LabelsIgnoreCase", lt, Vezes(4, LucasTec("P 1.234 KG L 0.100 KG T 1.334 kg B ")), 1.234),
        Ex("GrossLabelIsCaseSensitive", lt, Vezes(4, LucasTec("P 1.234 kg L 0.100 kg T 1.334 KG B ")), 0),
    });

    const M tol = M::balToledo;
    const std::string toledoA = STX + "a" + "001250" + "0" + "bcdefghijklm" + CR;         // 22 bytes
    const std::string toledoADuasDecimais = STX + "a" + "001250" + "8" + "bcdefghijklm" + CR;
    mais({
        Ex("FormatB", tol, STX + "01.250" + ETX, 1.25),
        Ex("FormatC", tol, STX + "1.250kg" + CR, 1.25),
        Ex("FormatA", tol, toledoA, 1.25),
        Ex("FormatATwoDecimals", tol, toledoADuasDecimais, 12.5),
        // 17 bytes. The bytes after the "0" are ones whose bit 5 is clear:
        // with it set the third byte is read as the motion/sign/range byte.
        Ex("FormatP03", tol, STX + "0" + "AB" + "001250" + "CDEFGH" + CR, 1.25),
        Ex("Unstable", tol, STX + "IIIII" + ETX, -1),
        Ex("Overload", tol, STX + "SSSSS" + ETX, -10),
        Ex("FormatEth", tol, STX + "02" + "abc" + " " + "1.250" + std::string(48, 'x') + ETX, 1.25),
        Ex("ZeroTwoWithoutEthLength", tol, STX + "02.500" + ETX, 2.5),
        // The status byte is the ninth from the STX; counted from the
        // first byte received the noise would make the weight's last digit
        // the status (and 12.58 kg).
        Ex("FormatAAfterNoise", tol, "x" + STX + "a" + "001258" + "0" + "bcdefghijklm" + CR, 1.258),
        // An ETX ends the frame on the line before the CR of format A comes:
        // a frame of format B whose field is no weight.
        Ex("EtxBeforeTheCrOfFormatA", tol, STX + "a" + "001250" + "0" + ETX + "bcdefghijkl" + CR, 0)
            .Com(TStatusPeso::Invalida),
        Ex("P03WholeNumberWithBlanks", tol, STX + "0AB" + "1250  " + "CDEFGH" + CR, 0),
        // P03's field is whole grams: a point there is a garbled digit.
        Ex("P03DecimalPoint", tol, STX + "0AB" + "1.250 " + "CDEFGH" + CR, 0).Com(TStatusPeso::Invalida),
        Ex("IntegerAfterTwoDecimals", tol, toledoA, 12.5).Depois(toledoADuasDecimais),
        Ex("FormatCComma", tol, STX + "12,5 kg" + CR, 12.5),
    });

    const M t2090 = M::balToledo2090;
    const std::string cabecalho = std::string("TOLEDO") + CR + LF;
    mais({
        Ex("Plain", t2090, cabecalho + Toledo2090_16('x'), 1.25),
        Ex("Negative", t2090, cabecalho + Toledo2090_16('r'), -1.25),
        Ex("Overload", t2090, cabecalho + Toledo2090_16('s'), -10),
        // Only one line: the reading fails.
        Ex("WeightRecordFirst", t2090, Toledo2090_16('x') + CR + LF, -9).Com(TStatusPeso::Erro),
        Ex("SeventeenAreTensOfGrams", t2090, cabecalho + Toledo2090_17('x'), 12.5),
        Ex("UpperCaseR", t2090, cabecalho + Toledo2090_16('R'), -1.25),
    });

    const M t2090n = M::balToledo2090N;
    mais({
        Ex("Plain", t2090n, Toledo2090N('b', "01.250", "000000"), 1.25),
        Ex("XUnstable", t2090n, Toledo2090N('x', "01.250", "000000"), -1),
        Ex("RNegative", t2090n, Toledo2090N('r', "01.250", "000000"), -2),
        Ex("YUnstableWithSecondField", t2090n, Toledo2090N('y', "01.250", "000100"), -1),
        // The status is the third byte of the frame: counted from the first
        // byte received, the noise would make it the "x" (-1).
        Ex("StatusCountedFromTheSTX", t2090n, "q" + STX + "x" + "b" + "c" + "01.250" + "000000" + ETX, 1.25),
        // The second field's point is a decimal point whatever the host's
        // separator (read literally it would not convert: 0).
        Ex("SecondFieldPointWhereCommaIsTheSeparator", t2090n, Toledo2090N('b', "01.250", "0001.0"), 1.25).Sep(','),
    });

    for (const M t2180 : {M::balToledo2180, M::balToledoTi420}) {
        mais({
            Ex("FiveAgree", t2180, Vezes(5, Acento("01.250")), 1.25),
            Ex("FifthDiffers", t2180, Vezes(4, Acento("01.250")) + Acento("01.255"), -1),
            Ex("FirstTwoMayDiffer", t2180, Acento("09.999") + Acento("05.000") + Vezes(3, Acento("01.250")), 1.25),
            // A line without the grave accent is no frame: three are never in.
            Ex("LastThreeWithoutAccent", t2180, Vezes(2, Acento("01.250")) + Vezes(3, "01.250" + CR), -9)
                .Com(TStatusPeso::TempoEsgotado),
        });
    }

    // The whole number as sent, unscaled.
    const M t9091 = M::balToledo9091_8530_8540;
    mais({
        Ex("BlankBeforeWeight", t9091, STX + "AB" + " " + "001250" + CR, 1250),
        Ex("NoBlank", t9091, STX + "AB" + "001250" + CR, 1250),
    });

    const M bcs = M::balToledoBCS21;
    mais({
        // The weight is characters 3 to 10: eight bytes. Seven are a byte
        // lost, and no weight.
        Ex("Stable", bcs, STX + "S+0001.250" + CR, 1.25),
        Ex("SevenBytes", bcs, STX + "S+001.250" + CR, -9).Com(TStatusPeso::Invalida),
        Ex("Unstable", bcs, STX + "D+001.250" + CR, -1),
        Ex("Negative", bcs, STX + "S-001.250" + CR, -2),
        Ex("NoCR", bcs, STX + "S+0001.250", 1.25),
        Ex("LowerCaseStatus", bcs, STX + "s+0001.250" + CR, 1.25),
    });

    const M lider = M::balLider;
    mais({
        Ex("Stable", lider, SOH + "  1.250E" + STX, 1.25),
        Ex("Unstable", lider, SOH + "  1.250I" + STX, -1),
        // Seven bytes of weight, as the scale pads them.
        Ex("UnstableFrameBefore", lider, "I" + STX + SOH + " 01.250E" + STX, 1.25),
        Ex("LowerCaseE", lider, SOH + "  1.250e" + STX, 0),
    });

    const M sat = M::balSaturno;
    mais({
        Ex("Stable", sat, "0001.250E" + CR + LF, 1.25).Sep('.'),
        Ex("HighBitDigits", sat, "\xB0\xB0\xB0\xB1.\xB2\xB5\xB0" "E" + CR + LF, 1.25).Sep('.'),
        Ex("LetterO", sat, "0001.250O", 1.25).Sep('.'),
        Ex("Unstable", sat, "IIIIIIE", -1),
        Ex("FirstEEvenAfterAnO", sat, "0001.250O5E", 0).Sep('.'),
        Ex("BracketedLineEnds", sat, "0001.250E[CR][LF]", 1.25).Sep('.'),
        // The scale's point is a decimal point whatever the host's
        // separator (read literally it would not convert: 0).
        Ex("PointWhereCommaIsTheSeparator", sat, "0001.250E" + CR + LF, 1.25).Sep(','),
    });

    const M afts = M::balAFTS;
    mais({
        Ex("Reversed", afts, STX + "052.100" + CR, 1.25),
        // Seven bytes with three decimals: " 52.10 " has lost a digit.
        Ex("BlanksAround", afts, STX + " 52.10 " + CR, 0).Com(TStatusPeso::Invalida),
    });

    const M mic = M::balMicheletti;
    mais({
        Ex("AnyThreeBytes", mic, "ABC001.250", 1.25),
        Ex("LettersAreNoStatus", mic, "ABCIIIIIII", 0),
    });

    // The first four bytes are the label ("PB: " gross); "**" and a "-"
    // as fourth byte would say unstable and negative.
    const M alfa = M::balAlfa;
    mais({
        // Labelled weights are kilograms with two decimals; the other form
        // six digits of hundredths.
        Ex("Hundredths", alfa, "P000001250", 12.5),
        Ex("DecimalPoint", alfa, "PB: 012,50", 12.5),
        Ex("UnstableLetter", alfa, "I   ------", -1),
        Ex("OverloadLetter", alfa, "S   ------", -10),
        // A reply starts with its label: a blank first is noise before it.
        Ex("LetterAfterBlanks", alfa, " S  ------", 0).Com(TStatusPeso::Invalida),
    });

    const M lib = M::balLibratek;
    mais({
        Ex("Stable", lib, "ST,GS,   01.250" + CR + LF, 1.25),
        Ex("Unstable", lib, "US,GS,   01.250" + CR + LF, -1),
        Ex("NegativeOverload", lib, "OL,GS,-  01.250" + CR + LF, -2),
        Ex("Overload", lib, "OL,GS, ", -10).SemFimNaLinha(),
        Ex("WindowMoved", lib, "ST,GS,   99.999 01.250" + CR + LF, 1.25).Janela(17, 6),
    });

    const M wt3ir = M::balLibratekWT3000IR;
    mais({
        Ex("Stable", wt3ir, "ST,GS,+0001.250kg" + CR + LF, 1.25),
        Ex("Unstable", wt3ir, "US,GS,+0001.250kg" + CR + LF, -1),
        Ex("LowerCaseState", wt3ir, "st,GS,+0001.250kg" + CR + LF, -9),
        Ex("LeadingBlanks", wt3ir, "  ST,GS,+0001.250kg" + CR + LF, -9),
    });

    const M wt1 = M::balWeightechWT1000;
    mais({
        Ex("Record", wt1, LF + "0" + Brancos(17) + "012.345", 12.345),
        Ex("NoLineFeed", wt1, "0" + Brancos(17) + "012.345", 12.345),
        Ex("NoLineFeed24", wt1, "0" + Brancos(16) + "012.345", 0),
        Ex("NoLineFeed26", wt1, "0" + Brancos(18) + "012.345", 0),
        Ex("BytesAroundTheRecord", wt1, "abc" + LF + "0" + Brancos(17) + "012.345" + "xyz", 12.345),
        Ex("UnstableWithAWeight", wt1, LF + "1" + Brancos(17) + "012.345", -1),
    });

    const M wt3 = M::balWeightechWT3000_ABS;
    mais({
        Ex("Record", wt3, LF + "0" + Brancos(6) + "012.345" + Brancos(2), 12.345),
        Ex("BytesAroundTheRecord", wt3, "ab" + LF + "0" + Brancos(6) + "012.345" + Brancos(2) + "zz", 12.345),
    });

    // Columns: 1 status, 4-5 unit, 9 sign, 10-15 weight.
    const M wt27 = M::balWeightechWT27R_ETH;
    mais({
        Ex("Kilograms", wt27, "0  kg   +01.250", 1.25),
        Ex("Grams", wt27, "0  g    +001250", 1.25),
        Ex("Negative", wt27, "0  kg   -01.250", -2),
        Ex("Overload", wt27, "0  kg   +999999", -10),
        Ex("Unstable", wt27, "I  kg   +01.250", -1),
        Ex("LeadingBlanks", wt27, "   0  kg   +01.250", 1.25),
        Ex("FiveCharacterField", wt27, "0  kg   +1.250 ", 0),
        Ex("NegativeOverload", wt27, "0  kg   -999999", -2),
    });

    const M marel = M::balMarelCG62XL;
    const std::string treze = "ABCDEFGHIJKLM";
    mais({
        Ex("DecimalPoint", marel, STX + treze + "    1.250", 1.25),
        Ex("Unstable", marel, STX + treze + "    IIIII", -1),
        Ex("LastOfTwoFrames", marel, STX + treze + "    9.999" + STX + treze + "    1.250", 1.25),
        Ex("WholeKilograms", marel, STX + treze + "     1250", 1250),
    });

    const M prec = M::balPrecision;
    mais({
        Ex("NoSTX", prec, "X001250" + CR, 1.25),
        Ex("UnstableA", prec, "A001250" + CR, -1),
        Ex("ZeroG", prec, "G001250" + CR, 0),
        Ex("NegativeT", prec, "t001250" + CR, -2),
        Ex("WithSTX", prec, STX + "X001250" + CR, 1.25),
        Ex("NoCRAfterSTX", prec, STX + "X001250", 1.25).SemFimNaLinha(),
        Ex("LowerCaseG", prec, "g001250" + CR, 0),
        Ex("LowerCaseA", prec, "a001250" + CR, -1),
        // Whole grams only: a point is a garbled digit ("00.250" for "001250").
        Ex("PointWherePointIsTheSeparator", prec, "X 1.250" + CR, 0).Com(TStatusPeso::Invalida).Sep('.'),
        Ex("PointWhereCommaIsTheSeparator", prec, "X 1.250" + CR, 0).Sep(','),
    });

    const M lenke = M::balLenkeLK2500;
    mais({
        Ex("Plain", lenke, STX + " 001250  " + CR, 1.25),
        Ex("UnstableMP", lenke, STX + " 001250MP" + CR, -1),
        Ex("NegativeMN", lenke, STX + " 001250MN" + CR, -2),
        Ex("MNOutsideThePair", lenke, STX + " 001250  MN" + CR, -1.25),
        Ex("NoCRAfterSTX", lenke, STX + " 001250  ", 1.25).SemFimNaLinha(),
        Ex("LowerCasePair", lenke, STX + " 001250mn" + CR, -2),
        Ex("PointWherePointIsTheSeparator", lenke, STX + "  1.250  " + CR, 0).Com(TStatusPeso::Invalida).Sep('.'),
        Ex("PointWhereCommaIsTheSeparator", lenke, STX + "  1.250  " + CR, 0).Sep(','),
    });

    const M cap = M::balCapital;
    mais({
        Ex("Plain", cap, "E 1.250X" + CR, 1.25),
        Ex("LastE", cap, "E9.999E 1.250X" + CR, 1.25),
        Ex("NoE", cap, " 1.250X" + CR, 1.25),
        Ex("CRRightAfterE", cap, "E" + CR, 0),
    });

    const M marte = M::balMarte;
    mais({
        Ex("NoWindow", marte, STX + "01.250" + CR, 0),
        Ex("Window", marte, STX + "01.250" + CR, 1.25).Janela(2, 6),
        Ex("WindowGrams", marte, STX + "001250" + CR, 1.25).Janela(2, 6),
    });

    const M tru = M::balWeighTRUTest;
    mais({
        Ex("CommaSeparator", tru, "[12.5]", 12.5).Sep(','),
        // The scale's point is read as its own decimal point whatever the
        // host's separator (read with the host's "." after turning it into
        // a comma it would give 0).
        Ex("PointSeparator", tru, "[12.5]", 12.5).Sep('.'),
        Ex("Unstable", tru, "[U12.5]", -1),
        Ex("NoBrackets", tru, "12.5", 12.5).Sep(','),
    });
    return t;
}

// ---------------------------------------------------------------------------
// How a model is read

// What the scale must receive before it answers; empty for scales that send
// on their own.
std::string PedidoDe(M modelo) {
    switch (modelo) {
        case M::balLider:
        case M::balLibratek:
        case M::balPrecision:
        case M::balLenkeLK2500: return {};
        case M::balMagna: return "P";
        case M::balMagellan: return "W";
        case M::balWeighTRUTest: return "{RW}";
        case M::balMarte: return "D05";  // after an ENQ, which alone gets no answer
        default: return ENQ;
    }
}

// Scales that keep sending, asked or not.
bool EnviaSozinha(M modelo) { return PedidoDe(modelo).empty() || modelo == M::balLucasTec; }

// Models whose reading asks again while the weight moves.
bool PedeDeNovo(M modelo) {
    switch (modelo) {
        case M::balGenerica:
        case M::balFilizola:
        case M::balUrano:
        case M::balRinnert:
        case M::balMuller:
        case M::balMarelCG62XL:
        case M::balWeightechWT1000:
        case M::balWeightechWT3000_ABS:
        case M::balWeighTRUTest: return true;
        default: return false;
    }
}

// The time-out of a reading. An unstable reply asked for again is asked for
// until the time-out: the reading is given no more time than one request,
// its pause and a read. Scales that send on their own are read until the
// time-out while they send no weight (Libratek) or an unstable one (Lider).
int TempoDaLeitura(const Exemplo& e) {
    if (PedeDeNovo(e.modelo) && e.valor == Peso::Instavel) return 200;
    if (e.modelo == M::balLider && e.valor == Peso::Instavel) return 1000;
    if (e.modelo == M::balLibratek && !(e.valor > 0)) return 1000;
    return 3000;
}

// The separators a row is checked under: its own, or both.
std::string Separadores(const Exemplo& e) { return e.separador != 0 ? std::string(1, e.separador) : ".,"; }

// For a reading on the line: the row's own, or the one that is not the
// C locale's.
char SeparadorDaLinha(const Exemplo& e) { return e.separador != 0 ? e.separador : ','; }

std::unique_ptr<TVornBAL> Componente(const Exemplo& e) {
    auto bal = Balanca(e.modelo);
    if (e.janela) {
        bal->SetPosIni(e.posIni);
        bal->SetPosFim(e.posFim);
    }
    return bal;
}

// ---------------------------------------------------------------------------
// A scale on a pseudo-terminal, played by a thread: it answers each request
// that arrives, or sends on its own, with bytes in the pieces and at the
// pace a script says.

struct Envio {
    std::string bytes;
    int pausaMs = 0;  // after writing them
};
using Roteiro = std::vector<Envio>;

enum class Entrega { Inteira, EmDuasPartes, ByteAByte };

const char* NomeDaEntrega(Entrega e) {
    switch (e) {
        case Entrega::Inteira: return "whole";
        case Entrega::EmDuasPartes: return "in two pieces";
        case Entrega::ByteAByte: return "a byte at a time";
    }
    return "";
}

Roteiro Entregar(const std::string& bytes, Entrega modo) {
    switch (modo) {
        case Entrega::Inteira: return {{bytes, 0}};
        case Entrega::EmDuasPartes: {
            // Well within the silence that ends a reply: one reply still.
            const std::size_t corte = bytes.size() / 2;
            return {{bytes.substr(0, corte), 20}, {bytes.substr(corte), 0}};
        }
        case Entrega::ByteAByte: {
            Roteiro r;
            for (const char b : bytes) r.push_back({std::string(1, b), 2});
            return r;
        }
    }
    return {};
}

class BalancaNaLinha {
public:
    BalancaNaLinha() {
        OpenRawPty(fs_master, fs_slave, fs_path);
        ::fcntl(fs_master.Get(), F_SETFL, ::fcntl(fs_master.Get(), F_GETFL) | O_NONBLOCK);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        fs_pararR.Reset(fds[0]);
        fs_pararW.Reset(fds[1]);
    }
    ~BalancaNaLinha() {
        (void)!::write(fs_pararW.Get(), "x", 1);
        if (fs_thread.joinable()) fs_thread.join();
    }
    BalancaNaLinha(const BalancaNaLinha&) = delete;
    BalancaNaLinha& operator=(const BalancaNaLinha&) = delete;
    const std::string& Path() const { return fs_path; }
    int Pedidos() const { return fs_pedidos.load(); }

    // Each time `pedido` arrives the scale answers with the next script,
    // the last one again once they have all been said.
    void Responder(std::string pedido, std::vector<Roteiro> respostas) {
        fs_thread = std::thread([this, pedido = std::move(pedido), respostas = std::move(respostas)] {
            Atender(pedido, respostas);
        });
    }
    // The scale sends the script once, or over and over until the end.
    void Enviar(Roteiro roteiro, bool repetir) {
        fs_thread = std::thread([this, roteiro = std::move(roteiro), repetir] {
            while (Dizer(roteiro) && repetir) {
            }
        });
    }

private:
    // Waits until the moment given; false once the test is over.
    bool AguardarAte(std::chrono::steady_clock::time_point momento) {
        pollfd p{fs_pararR.Get(), POLLIN, 0};
        for (;;) {
            const auto falta =
                std::chrono::ceil<std::chrono::milliseconds>(momento - std::chrono::steady_clock::now()).count();
            const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(falta, 0)));
            if (r < 0 && errno == EINTR) continue;
            if (r != 0) return false;
            if (falta <= 0) return true;
        }
    }
    // Every byte, however slowly the reader takes them.
    bool Escrever(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fs_master.Get(), bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd fds[2] = {{fs_master.Get(), POLLOUT, 0}, {fs_pararR.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
            if (fds[1].revents != 0) return false;
        }
        return true;
    }
    // Paced from the first byte: a late wake-up does not slow what follows.
    bool Dizer(const Roteiro& roteiro) {
        auto momento = std::chrono::steady_clock::now();
        for (const Envio& e : roteiro) {
            momento += std::chrono::milliseconds(e.pausaMs);
            if (!Escrever(e.bytes) || !AguardarAte(momento)) return false;
        }
        return true;
    }
    void Atender(const std::string& pedido, const std::vector<Roteiro>& respostas) {
        std::string recebido;
        std::size_t proxima = 0;
        for (;;) {
            pollfd fds[2] = {{fs_master.Get(), POLLIN, 0}, {fs_pararR.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            char buffer[256];
            const ssize_t n = ::read(fs_master.Get(), buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                recebido.push_back(buffer[i]);
                if (!recebido.ends_with(pedido)) continue;
                recebido.clear();
                ++fs_pedidos;
                if (!Dizer(respostas[std::min(proxima++, respostas.size() - 1)])) return;
            }
        }
    }

    TVornFd fs_master, fs_slave, fs_pararR, fs_pararW;
    std::string fs_path;
    std::thread fs_thread;
    std::atomic<int> fs_pedidos{0};
};

// ---------------------------------------------------------------------------
// The checks

std::string Contexto(const Exemplo& e, char separador, const char* como) {
    return std::string(ToString(e.modelo)) + " " + e.nome + " [" + VisualizarBytes(e.resposta) + "] with \"" +
           std::string(1, separador) + "\", " + como;
}

// The reply a reading kept, its newest bytes where a line repeated them.
std::string Guardada(const std::string& resposta) {
    constexpr std::size_t kMaximo = 64;
    if (resposta.size() <= kMaximo) return "[" + VisualizarBytes(resposta) + "]";
    return "[..." + VisualizarBytes(std::string_view(resposta).substr(resposta.size() - kMaximo)) + "]";
}

void Conferir(const Exemplo& e, double valor, TStatusPeso status, const std::string& resposta,
              const std::string& contexto) {
    EXPECT_DOUBLE_EQ(valor, e.valor) << contexto << "; the reading kept " << Guardada(resposta);
    EXPECT_STREQ(ToString(status), ToString(StatusEsperado(e)))
        << contexto << "; the reading kept " << Guardada(resposta);
}

// A component on the line, active, its window set.
std::unique_ptr<TVornBAL> NaLinha(const Exemplo& e, const BalancaNaLinha& linha) {
    auto bal = Componente(e);
    bal->SetPorta(linha.Path());
    bal->Ativar();
    return bal;
}

class WorkedReplies : public ::testing::TestWithParam<Exemplo> {};

TEST_P(WorkedReplies, DecodeAsTheDecodeCommandDoes) {
    const Exemplo& e = GetParam();
    SeparatorGuard guarda;
    for (const char separador : Separadores(e)) {
        SeparatorGuard::Use(separador);
        auto bal = Componente(e);
        const std::string contexto = Contexto(e, separador, "decoded");
        try {
            if (!e.anterior.empty()) bal->BAL().LerResposta(e.anterior);
            const TLeituraPeso leitura = bal->BAL().LerResposta(e.resposta);
            Conferir(e, leitura.Valor, leitura.Status, leitura.Resposta, contexto);
        } catch (const std::exception& x) {
            ADD_FAILURE() << contexto << ": raised " << x.what();
        }
    }
}

TEST_P(WorkedReplies, ReadFromThePseudoTerminal) {
    const Exemplo& e = GetParam();
    SeparatorGuard guarda;
    const char separador = SeparadorDaLinha(e);
    SeparatorGuard::Use(separador);
    const std::string pedido = PedidoDe(e.modelo);
    for (const Entrega modo : {Entrega::Inteira, Entrega::EmDuasPartes, Entrega::ByteAByte}) {
        BalancaNaLinha linha;
        std::vector<Roteiro> respostas;
        if (!e.anterior.empty()) respostas.push_back(Entregar(e.anterior, modo));
        respostas.push_back(Entregar(e.resposta, modo));
        if (!pedido.empty()) linha.Responder(pedido, respostas);
        auto bal = NaLinha(e, linha);
        if (pedido.empty()) {
            // A scale that sends on its own is joined where one of its
            // frames ends: the line end of the frame before comes first
            // (a frame opened by SOH needs none).
            Roteiro roteiro = respostas.back();
            if (e.modelo != M::balLider) roteiro.insert(roteiro.begin(), Envio{CR, 0});
            linha.Enviar(std::move(roteiro), false);
        }
        if (!e.anterior.empty()) bal->LePeso(TempoDaLeitura(e));
        const double valor = bal->LePeso(TempoDaLeitura(e));
        Conferir(NaLinhaDe(e), valor, bal->UltimaLeitura().Status, bal->UltimaResposta(),
                 Contexto(e, separador, NomeDaEntrega(modo)));
        if (!pedido.empty()) {
            EXPECT_GE(linha.Pedidos(), e.anterior.empty() ? 1 : 2) << NomeDaEntrega(modo);
        }
    }
}

class WorkedRepliesRepeated : public ::testing::TestWithParam<Exemplo> {};

// The same bytes over and over, as a scale that keeps sending them.
TEST_P(WorkedRepliesRepeated, ReadFromALineThatRepeatsThem) {
    const Exemplo& e = GetParam();
    SeparatorGuard guarda;
    const char separador = SeparadorDaLinha(e);
    SeparatorGuard::Use(separador);
    BalancaNaLinha linha;
    auto bal = NaLinha(e, linha);
    linha.Enviar({{e.resposta, 10}}, true);
    const double valor = bal->LePeso(TempoDaLeitura(e));
    Conferir(NaLinhaDe(e), valor, bal->UltimaLeitura().Status, bal->UltimaResposta(),
             Contexto(e, separador, "repeated"));
}

// A line at 1200 baud: a byte every 8 ms. A reply of several frames then
// lasts longer than the pause after the request; the frames it is decided
// on are still its last ones.
class WorkedRepliesSlowLine : public ::testing::TestWithParam<Exemplo> {};

TEST_P(WorkedRepliesSlowLine, ReadAtTwelveHundredBaud) {
    const Exemplo& e = GetParam();
    SeparatorGuard guarda;
    const char separador = SeparadorDaLinha(e);
    SeparatorGuard::Use(separador);
    BalancaNaLinha linha;
    Roteiro roteiro;
    for (const char b : e.resposta) roteiro.push_back({std::string(1, b), 8});
    linha.Responder(PedidoDe(e.modelo), {roteiro});
    auto bal = Componente(e);
    bal->SetPorta(linha.Path());
    bal->Device().SetBaud(1200);
    bal->Ativar();
    const double valor = bal->LePeso(TempoDaLeitura(e));
    Conferir(e, valor, bal->UltimaLeitura().Status, bal->UltimaResposta(), Contexto(e, separador, "at 1200 baud"));
}

// Replies of several frames to one request.
std::vector<Exemplo> DeVariosQuadros() {
    std::vector<Exemplo> r;
    for (const Exemplo& e : Exemplos())
        if (e.modelo == M::balToledo2180 || e.modelo == M::balToledoTi420 || e.modelo == M::balLucasTec)
            r.push_back(e);
    return r;
}

std::vector<Exemplo> Repetidos() {
    std::vector<Exemplo> r;
    for (const Exemplo& e : Exemplos())
        if (EnviaSozinha(e.modelo)) r.push_back(e);
    return r;
}

std::string NomeDoCaso(const ::testing::TestParamInfo<Exemplo>& info) {
    return std::string(ToString(info.param.modelo)).substr(3) + "_" + info.param.nome;
}

INSTANTIATE_TEST_SUITE_P(Modelos, WorkedReplies, ::testing::ValuesIn(Exemplos()), NomeDoCaso);
INSTANTIATE_TEST_SUITE_P(Modelos, WorkedRepliesRepeated, ::testing::ValuesIn(Repetidos()), NomeDoCaso);
INSTANTIATE_TEST_SUITE_P(Modelos, WorkedRepliesSlowLine, ::testing::ValuesIn(DeVariosQuadros()), NomeDoCaso);

}  // namespace
