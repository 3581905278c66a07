#pragma once
// The replies each scale's manual shows, and the awkward ones around them,
// in one table: every row is a reply exactly as the scale sends it and the
// number LePeso must give for it. The worked-replies tests read each row
// every way a reading can take it; the frame forms are held against the
// rows that carry a weight or a state.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "scale/VornBAL.h"

namespace vornbal::test {

inline const std::string SOH(1, Byte::SOH);
inline const std::string TAB(1, Byte::TAB);
inline const std::string LF(1, Byte::LF);

inline std::string Brancos(std::size_t n) { return std::string(n, ' '); }

inline std::string Vezes(int n, const std::string& texto) {
    std::string r;
    for (int i = 0; i < n; ++i) r += texto;
    return r;
}

// ---------------------------------------------------------------------------
// A row of the table

struct Exemplo {
    std::string nome;  // unique within the model
    TVornBALModelo modelo = TVornBALModelo::balGenerica;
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

inline Exemplo Ex(std::string nome, TVornBALModelo modelo, std::string resposta, double valor) {
    Exemplo e;
    e.nome = std::move(nome);
    e.modelo = modelo;
    e.resposta = std::move(resposta);
    e.valor = valor;
    return e;
}

inline void PrintTo(const Exemplo& e, std::ostream* out) {
    *out << ToString(e.modelo) << " " << e.nome << ": " << VisualizarBytes(e.resposta);
}

// What the number means: a weight, or the state its code stands for. A 0
// or a -9 is a reply that holds no weight, unless the row says otherwise.
inline TStatusPeso StatusEsperado(const Exemplo& e) {
    if (e.status) return *e.status;
    if (e.valor > 0) return TStatusPeso::Ok;
    if (e.valor == Peso::Instavel) return TStatusPeso::Instavel;
    if (e.valor == Peso::Sobrepeso) return TStatusPeso::Sobrepeso;
    if (e.valor == 0 || e.valor == Peso::Erro) return TStatusPeso::Invalida;
    return TStatusPeso::Negativo;
}

// ---------------------------------------------------------------------------
// The table

inline std::string Toledo2090_16(char status) { return STX + "a" + std::string(1, status) + "b" + "0001250" + "cdefg"; }
// A 17-byte record has its STX at byte 2 (a 16-byte one at byte 1).
inline std::string Toledo2090_17(char status) {
    return "z" + STX + std::string(1, status) + "b" + "0001250" + "cdefgh";
}
inline std::string Toledo2090N(char status, const std::string& peso, const std::string& segundo) {
    return STX + "a" + std::string(1, status) + "c" + peso + segundo + ETX;
}
inline std::string Acento(const std::string& peso) { return "`" + peso + CR; }
inline std::string LucasTec(const std::string& linha) { return STX + linha + CR; }
inline std::string LucasTecPeso(const std::string& peso) {
    return LucasTec("P " + peso + " kg L 0.000 kg T " + peso + " kg B ");
}

inline std::vector<Exemplo> Exemplos() {
    using M = TVornBALModelo;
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

}  // namespace vornbal::test
