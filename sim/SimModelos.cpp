#include "sim/SimModelos.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "util/VornUtil.h"

namespace vornbal::sim {

namespace {

using M = TVornBALModelo;
using namespace std::string_view_literals;

// One %[0][width]d directive of a template.
struct TCampo {
    bool Zeros = false;
    int Largura = 0;
    std::size_t Tamanho = 0;  // bytes of the directive, "%" included
};

// Reads the directive that starts at bytes[i] (a "%"); false when it is
// not one.
bool LerCampo(std::string_view bytes, std::size_t i, TCampo& campo) {
    std::size_t j = i + 1;
    campo = {};
    if (j < bytes.size() && bytes[j] == '0') {
        campo.Zeros = true;
        ++j;
    }
    while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
        campo.Largura = campo.Largura * 10 + (bytes[j] - '0');
        if (campo.Largura > 64) return false;
        ++j;
    }
    if (j >= bytes.size() || bytes[j] != 'd') return false;
    campo.Tamanho = j + 1 - i;
    return true;
}

std::string Gramas(const TCampo& campo, double pesoKg) {
    const long long gramas = std::llround(pesoKg * 1000.0);
    char texto[96];
    std::snprintf(texto, sizeof texto, campo.Zeros ? "%0*lld" : "%*lld", campo.Largura, gramas);
    return texto;
}

std::string Letra(const TCampo& campo, char letra) {
    std::string texto(1, letra);
    if (campo.Largura > 1) texto.append(static_cast<std::size_t>(campo.Largura - 1), ' ');
    return texto;
}

std::string RespostaGenerica(const TLeitura& leitura, const TContexto& contexto) {
    return ExpandirTemplate(contexto.Template, leitura);
}

// ---------------------------------------------------------------------------
// Field writers shared by the models.

// Kilograms with three decimals and a point, right-aligned to the width.
std::string Decimal(double kg, int largura, char preenchimento = '0', char separador = '.') {
    char texto[64];
    std::snprintf(texto, sizeof texto, preenchimento == '0' ? "%0*.3f" : "%*.3f", largura, std::fabs(kg));
    std::string resultado(texto);
    if (separador != '.')
        for (char& c : resultado)
            if (c == '.') c = separador;
    return resultado;
}

// Whole grams, zero-padded to the width.
std::string GramasCampo(double kg, int largura) {
    char texto[64];
    std::snprintf(texto, sizeof texto, "%0*lld", largura, std::llabs(std::llround(kg * 1000.0)));
    return texto;
}

// A weight field, or the state's letter repeated over it (I, N, S).
std::string CampoComLetra(const TLeitura& leitura, const std::string& campo) {
    switch (leitura.Estado) {
        case TEstado::Instavel: return std::string(campo.size(), 'I');
        case TEstado::Negativo: return std::string(campo.size(), 'N');
        case TEstado::Sobrepeso: return std::string(campo.size(), 'S');
        case TEstado::Estavel: break;
    }
    return campo;
}

const std::string kSTX(1, Byte::STX), kETX(1, Byte::ETX), kCR(1, Byte::CR);

// ---------------------------------------------------------------------------
// Toledo: five reply forms, one request (ENQ), price per kilogram.
constexpr std::string_view kFormatosToledo[] = {"b", "a", "c", "p03", "eth"};

std::string RespostaToledo(const TLeitura& leitura, const TContexto& contexto) {
    switch (contexto.Formato) {
        case 1:  // A: STX, status, 6 digits of grams, status (bit 3 clear: three decimals), 12 bytes, CR
            return kSTX + "0" + CampoComLetra(leitura, GramasCampo(leitura.PesoKg, 6)) + "0" + std::string(12, '0') + kCR;
        case 2:  // C: STX, kilograms, "kg", CR
            return kSTX + CampoComLetra(leitura, Decimal(leitura.PesoKg, 1)) + "kg" + kCR;
        case 3:  // P03: STX, status, 2 bytes, 6 digits of grams, 6 bytes, CR (17 bytes)
            return kSTX + "000" + CampoComLetra(leitura, GramasCampo(leitura.PesoKg, 6)) + std::string(6, '0') + kCR;
        case 4:  // Eth: STX, "02", 3 bytes, 6 bytes of kilograms, 48 bytes, ETX (61 bytes)
            return kSTX + "02000" + CampoComLetra(leitura, Decimal(leitura.PesoKg, 6, ' ')) + std::string(48, '0') + kETX;
        default:  // B: STX, kilograms, ETX
            return kSTX + CampoComLetra(leitura, Decimal(leitura.PesoKg, 6)) + kETX;
    }
}

// Toledo 2090: a first line, then a 16-character record: STX, byte, status
// (x normal, r negative, s overload), byte, 7 digits of grams, 5 bytes.
std::string RespostaToledo2090(const TLeitura& leitura, const TContexto&) {
    const char status = leitura.Estado == TEstado::Negativo ? 'r' : leitura.Estado == TEstado::Sobrepeso ? 's' : 'x';
    return "2090\r\n" + kSTX + "0" + status + "0" + GramasCampo(leitura.PesoKg, 7) + "00000" + kCR;
}

// Toledo 2090N: STX, byte, status (x unstable, r negative, s overload), byte,
// 6 bytes of kilograms, 6 bytes of tare (zero), ETX.
std::string RespostaToledo2090N(const TLeitura& leitura, const TContexto&) {
    static constexpr char kStatus[] = {'0', 'x', 'r', 's'};
    return kSTX + "0" + kStatus[static_cast<int>(leitura.Estado)] + "0" + Decimal(leitura.PesoKg, 6) + "000000" + kETX;
}

// Toledo 2180 and Ti420: five CR-ended frames, each a grave accent and 6
// bytes of kilograms; an unstable scale's last frames differ.
std::string RespostaToledo2180(const TLeitura& leitura, const TContexto&) {
    std::string quadros;
    for (int i = 0; i < 5; ++i) {
        const double kg = leitura.PesoKg + (leitura.Estado == TEstado::Instavel ? 0.005 * i : 0.0);
        quadros += "`" + Decimal(kg, 6) + kCR;
    }
    return quadros;
}

// Toledo 9091 8530 8540: STX, two status bytes, a blank, 6 digits, CR; the
// driver reports the number as sent (grams here).
std::string RespostaToledo9091(const TLeitura& leitura, const TContexto&) {
    return kSTX + "00 " + GramasCampo(leitura.PesoKg, 6) + kCR;
}

// Toledo BCS21: STX, status (S+ stable, D+ unstable, S- negative), 8 bytes of kilograms, CR.
std::string RespostaToledoBCS21(const TLeitura& leitura, const TContexto&) {
    static constexpr const char* kStatus[] = {"S+", "D+", "S-", "??"};
    return kSTX + kStatus[static_cast<int>(leitura.Estado)] + Decimal(leitura.PesoKg, 8) + kCR;
}

// Filizola: STX, 6 bytes of kilograms or a status letter repeated, ETX.
std::string RespostaFilizola(const TLeitura& leitura, const TContexto&) {
    return kSTX + CampoComLetra(leitura, Decimal(leitura.PesoKg, 6)) + kETX;
}

// Magna (asked with "P"): TAB, blank, kilograms, blank, "kg", CR; N for a
// negative weight (the model has no other letter).
std::string RespostaMagna(const TLeitura& leitura, const TContexto&) {
    const std::string campo = leitura.Estado == TEstado::Estavel   ? Decimal(leitura.PesoKg, 1)
                              : leitura.Estado == TEstado::Negativo ? "N"
                                                                    : "I";
    return "\t " + campo + " kg" + kCR;
}

// Magellan (asked with "W"): short form STX, kilograms, ETX; long form
// (24 bytes) STX, byte, 6 digits of grams, status (bit 3 clear: three
// decimals), 14 bytes, CR.
constexpr std::string_view kFormatosMagellan[] = {"short", "long"};

std::string RespostaMagellan(const TLeitura& leitura, const TContexto& contexto) {
    if (contexto.Formato == 1)
        return kSTX + "0" + CampoComLetra(leitura, GramasCampo(leitura.PesoKg, 6)) + "0" + std::string(14, '0') + kCR;
    return kSTX + CampoComLetra(leitura, Decimal(leitura.PesoKg, 5)) + kETX;
}

// Urano: "*0PESO: 1,250 kg"; a blank first byte means unstable, a "-"
// after the colon negative.
std::string RespostaUrano(const TLeitura& leitura, const TContexto&) {
    const char inicio = leitura.Estado == TEstado::Instavel ? ' ' : '*';
    const char sinal = leitura.Estado == TEstado::Negativo ? '-' : ' ';
    const std::string campo = leitura.Estado == TEstado::Sobrepeso ? "SSSSS" : Decimal(leitura.PesoKg, 5, '0', ',');
    return std::string(1, inicio) + "0PESO:" + sinal + campo + " kg" + kCR;
}

// Urano POP: "PESO L: 1,234kg" (the label and the number within 16 bytes).
std::string RespostaUranoPOP(const TLeitura& leitura, const TContexto&) {
    return "PESO L: " + CampoComLetra(leitura, Decimal(leitura.PesoKg, 5, '0', ',')) + "kg" + kCR;
}

// Whole hundredths of a kilogram, zero-padded to the width.
std::string Centesimos(double kg, int largura) {
    char texto[64];
    std::snprintf(texto, sizeof texto, "%0*lld", largura, std::llabs(std::llround(kg * 100.0)));
    return texto;
}

const std::string kSOH(1, Byte::SOH);

// Rinnert and Muller: "+", 6 bytes of kilograms or a status letter
// repeated, ETX (within the 7 bytes the drivers look at).
std::string RespostaRinnert(const TLeitura& leitura, const TContexto&) {
    return "+" + CampoComLetra(leitura, Decimal(leitura.PesoKg, 6)) + kETX;
}

// Digitron: STX, 5 digits of hundredths of a kilogram, ETX.
std::string RespostaDigitron(const TLeitura& leitura, const TContexto&) {
    return kSTX + CampoComLetra(leitura, Centesimos(leitura.PesoKg, 5)) + kETX;
}

// Digitron UL: "D", 7 digits of hundredths of a kilogram, CR (outside the
// 8 bytes the driver reads).
std::string RespostaDigitronUL(const TLeitura& leitura, const TContexto&) {
    return "D" + CampoComLetra(leitura, Centesimos(leitura.PesoKg, 7)) + kCR;
}

// LucasTec: a stream of CR-ended lines, STX "P " net " kg L " tare " kg T "
// gross " kg B "; four per request, as the driver reads four. Unstable
// lines differ, a negative weight has the tare above the gross.
std::string RespostaLucasTec(const TLeitura& leitura, const TContexto&) {
    auto linha = [](double liquido, double tara, double bruto) {
        return kSTX + "P " + Decimal(liquido, 1) + " kg L " + Decimal(tara, 1) + " kg T " + Decimal(bruto, 1) +
               " kg B " + kCR;
    };
    std::string linhas;
    for (int i = 0; i < 4; ++i) {
        const double kg = leitura.PesoKg + (leitura.Estado == TEstado::Instavel ? 0.005 * i : 0.0);
        switch (leitura.Estado) {
            case TEstado::Negativo: linhas += linha(0, std::fabs(kg), 0); break;
            case TEstado::Sobrepeso: linhas += kSTX + "P ------ kg L" + kCR; break;
            default: linhas += linha(kg, 0, kg); break;
        }
    }
    return linhas;
}

// Lider (sends on its own): SOH, 7 bytes of kilograms with blanks for
// leading zeros, "E" stable or "I" unstable, STX. The model has no code
// for negative or overload: dashes, which decode to 0.
std::string RespostaLider(const TLeitura& leitura, const TContexto&) {
    const bool foraDaFaixa = leitura.Estado == TEstado::Negativo || leitura.Estado == TEstado::Sobrepeso;
    const std::string campo = foraDaFaixa ? std::string(7, '-') : Decimal(leitura.PesoKg, 7, ' ');
    return kSOH + campo + (leitura.Estado == TEstado::Instavel ? "I" : "E") + kSTX;
}

// Saturno: 8 bytes of kilograms or a status letter repeated, "E", CR LF;
// the "highbit" form sends the digits with their high bit set.
constexpr std::string_view kFormatosSaturno[] = {"ascii", "highbit"};

std::string RespostaSaturno(const TLeitura& leitura, const TContexto& contexto) {
    std::string campo = CampoComLetra(leitura, Decimal(leitura.PesoKg, 8));
    if (contexto.Formato == 1)
        for (char& c : campo)
            if (c >= '0' && c <= '9') c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    return campo + "E\r\n";
}

// AFTS: STX, 7 bytes of kilograms in reverse order (least significant
// digit first) or a status letter repeated, CR.
std::string RespostaAFTS(const TLeitura& leitura, const TContexto&) {
    const std::string campo = Decimal(leitura.PesoKg, 7);
    return kSTX + CampoComLetra(leitura, std::string(campo.rbegin(), campo.rend())) + kCR;
}

// Micheletti: the P15 frame (22 bytes: STX, 6 bytes of grams, blank, price
// per kilogram in hundredths, blank, total in hundredths, ETX; the price is
// 999,99) or the fixed form (3 bytes, 7 bytes of kilograms, CR). The model
// reports no states.
constexpr std::string_view kFormatosMicheletti[] = {"p15", "fixed"};

std::string RespostaMicheletti(const TLeitura& leitura, const TContexto& contexto) {
    if (contexto.Formato == 1) return kSTX + "00" + Decimal(leitura.PesoKg, 7) + kCR;
    char quadro[64];
    std::snprintf(quadro, sizeof quadro, "%6lld %6d %6lld", std::llabs(std::llround(leitura.PesoKg * 1000.0)), 99999,
                  std::llabs(std::llround(leitura.PesoKg * 99999.0)) % 1000000);
    return kSTX + quadro + kETX;
}

// Alfa: the state letter (P stable, I, N, S), 3 bytes, 6 digits of
// hundredths of a kilogram (dashes when not stable), CR.
std::string RespostaAlfa(const TLeitura& leitura, const TContexto&) {
    static constexpr char kLetra[] = {'P', 'I', 'N', 'S'};
    const bool estavel = leitura.Estado == TEstado::Estavel;
    return kLetra[static_cast<int>(leitura.Estado)] + std::string("000") +
           (estavel ? Centesimos(leitura.PesoKg, 6) : std::string(6, '-')) + kCR;
}

// Libratek (sends on its own): state ("ST", "US", "OL"), ",GS,", the sign
// (blank, or "-" for a negative weight, which goes with "OL"), two blanks,
// 6 bytes of kilograms, CR LF. The weight is in bytes 7 to 15.
std::string RespostaLibratek(const TLeitura& leitura, const TContexto&) {
    static constexpr const char* kEstado[] = {"ST", "US", "OL", "OL"};
    const char sinal = leitura.Estado == TEstado::Negativo ? '-' : ' ';
    return kEstado[static_cast<int>(leitura.Estado)] + std::string(",GS,") + sinal + "  " +
           Decimal(leitura.PesoKg, 6) + "\r\n";
}

// Libratek WT3000IR (asked with ENQ): state, ",GS,", sign, 8 bytes of
// kilograms, "kg", CR LF (19 bytes).
std::string RespostaLibratekWT3000IR(const TLeitura& leitura, const TContexto&) {
    static constexpr const char* kEstado[] = {"ST", "US", "OL", "OL"};
    const char sinal = leitura.Estado == TEstado::Negativo ? '-' : '+';
    return kEstado[static_cast<int>(leitura.Estado)] + std::string(",GS,") + sinal + Decimal(leitura.PesoKg, 8) +
           "kg\r\n";
}

// Weightech WT1000: LF, a 25-character record: status ("1" unstable), 17
// blanks, 7 bytes of kilograms. WT3000_ABS: LF, a 16-character record:
// status, 6 blanks, 7 bytes of kilograms, 2 blanks. Neither has a code for
// negative or overload: letters there, which read as no weight.
std::string RegistroWeightech(const TLeitura& leitura, int antes, int depois) {
    const char status = leitura.Estado == TEstado::Instavel ? '1' : '0';
    const std::string campo = leitura.Estado == TEstado::Instavel ? Decimal(leitura.PesoKg, 7)
                                                                   : CampoComLetra(leitura, Decimal(leitura.PesoKg, 7));
    return "\n" + std::string(1, status) + std::string(static_cast<std::size_t>(antes), ' ') + campo +
           std::string(static_cast<std::size_t>(depois), ' ');
}

std::string RespostaWeightechWT1000(const TLeitura& leitura, const TContexto&) {
    return RegistroWeightech(leitura, 17, 0);
}

std::string RespostaWeightechWT3000(const TLeitura& leitura, const TContexto&) {
    return RegistroWeightech(leitura, 6, 2);
}

// Weightech WT27R_ETH: status (I unstable), 2 blanks, "kg", 3 blanks, sign,
// 6 bytes of kilograms ("999999" overload), CR LF.
std::string RespostaWeightechWT27R(const TLeitura& leitura, const TContexto&) {
    const char status = leitura.Estado == TEstado::Instavel ? 'I' : '0';
    const char sinal = leitura.Estado == TEstado::Negativo ? '-' : '+';
    const std::string campo = leitura.Estado == TEstado::Sobrepeso ? "999999" : Decimal(leitura.PesoKg, 6);
    return std::string(1, status) + "  kg   " + sinal + campo + "\r\n";
}

// Marel CG62XL: STX, 13 bytes, 9 bytes of kilograms (or a status letter
// repeated), CR.
std::string RespostaMarel(const TLeitura& leitura, const TContexto&) {
    return kSTX + std::string(13, '0') + CampoComLetra(leitura, Decimal(leitura.PesoKg, 9, ' ')) + kCR;
}

// Precision, sending on its own: STX, status (blank stable, A unstable, H
// negative), 6 digits of grams, CR; overload has no code (letters, no weight).
std::string RespostaPrecision(const TLeitura& leitura, const TContexto&) {
    static constexpr char kStatus[] = {' ', 'A', 'H', ' '};
    const std::string campo = leitura.Estado == TEstado::Sobrepeso ? std::string(6, 'S') : GramasCampo(leitura.PesoKg, 6);
    return kSTX + kStatus[static_cast<int>(leitura.Estado)] + campo + kCR;
}

// Lenke LK2500, sending on its own: STX, blank, 6 digits of grams, status
// pair (blanks stable, MP unstable, MN negative), CR; overload has no code.
std::string RespostaLenke(const TLeitura& leitura, const TContexto&) {
    static constexpr const char* kStatus[] = {"  ", "MP", "MN", "  "};
    const std::string campo = leitura.Estado == TEstado::Sobrepeso ? std::string(6, 'S') : GramasCampo(leitura.PesoKg, 6);
    return kSTX + " " + campo + kStatus[static_cast<int>(leitura.Estado)] + kCR;
}

// Capital: "E", blank, kilograms, a check byte, CR; no status codes
// (letters, no weight).
std::string RespostaCapital(const TLeitura& leitura, const TContexto&) {
    return "E " + CampoComLetra(leitura, Decimal(leitura.PesoKg, 6)) + "X" + kCR;
}

// Weigh TRU-Test (asked with "{RW}"): the kilograms in brackets, U first
// while unstable, no line end; no code for negative or overload.
std::string RespostaWeighTRUTest(const TLeitura& leitura, const TContexto&) {
    const std::string campo = Decimal(leitura.PesoKg, 1);
    switch (leitura.Estado) {
        case TEstado::Instavel: return "[U" + campo + "]";
        case TEstado::Estavel: return "[" + campo + "]";
        default: return "[" + CampoComLetra(leitura, campo) + "]";
    }
}

// The generic protocol: asked with ENQ, answers with the template.
constexpr std::string_view kFormatoUnico[] = {"template"};
constexpr std::string_view kFormatoFixo[] = {"default"};
constexpr TSimModelo kGenerico{M::balNenhum, "\x05"sv, RespostaGenerica, false, false, kFormatoUnico};

constexpr std::array kModelos{
    kGenerico,
    TSimModelo{M::balGenerica, "\x05"sv, RespostaGenerica, false, false, kFormatoUnico},
    TSimModelo{M::balToledo, "\x05"sv, RespostaToledo, true, false, kFormatosToledo},
    TSimModelo{M::balToledo2090, "\x05"sv, RespostaToledo2090, false, false, kFormatoFixo},
    TSimModelo{M::balToledo2090N, "\x05"sv, RespostaToledo2090N, false, false, kFormatoFixo},
    TSimModelo{M::balToledo2180, "\x05"sv, RespostaToledo2180, false, false, kFormatoFixo},
    TSimModelo{M::balToledoTi420, "\x05"sv, RespostaToledo2180, false, false, kFormatoFixo},
    TSimModelo{M::balToledo9091_8530_8540, "\x05"sv, RespostaToledo9091, false, false, kFormatoFixo},
    TSimModelo{M::balToledoBCS21, "\x05"sv, RespostaToledoBCS21, false, false, kFormatoFixo},
    TSimModelo{M::balFilizola, "\x05"sv, RespostaFilizola, false, false, kFormatoFixo},
    TSimModelo{M::balMagna, "P"sv, RespostaMagna, false, false, kFormatoFixo},
    TSimModelo{M::balMagellan, "W"sv, RespostaMagellan, false, false, kFormatosMagellan},
    TSimModelo{M::balUrano, "\x05"sv, RespostaUrano, false, false, kFormatoFixo},
    TSimModelo{M::balUranoPOP, "\x05"sv, RespostaUranoPOP, false, false, kFormatoFixo},
    TSimModelo{M::balRinnert, "\x05"sv, RespostaRinnert, false, false, kFormatoFixo},
    TSimModelo{M::balMuller, "\x05"sv, RespostaRinnert, false, false, kFormatoFixo},
    TSimModelo{M::balDigitron, "\x05"sv, RespostaDigitron, false, false, kFormatoFixo},
    TSimModelo{M::balDigitron_UL, "\x05"sv, RespostaDigitronUL, false, false, kFormatoFixo},
    TSimModelo{M::balLucasTec, "\x05"sv, RespostaLucasTec, false, false, kFormatoFixo},
    TSimModelo{M::balLider, ""sv, RespostaLider, false, true, kFormatoFixo},
    TSimModelo{M::balSaturno, "\x05"sv, RespostaSaturno, false, false, kFormatosSaturno},
    TSimModelo{M::balAFTS, "\x05"sv, RespostaAFTS, false, false, kFormatoFixo},
    TSimModelo{M::balMicheletti, "\x05"sv, RespostaMicheletti, false, false, kFormatosMicheletti},
    TSimModelo{M::balAlfa, "\x05"sv, RespostaAlfa, false, false, kFormatoFixo},
    TSimModelo{M::balLibratek, ""sv, RespostaLibratek, false, true, kFormatoFixo},
    TSimModelo{M::balLibratekWT3000IR, "\x05"sv, RespostaLibratekWT3000IR, false, false, kFormatoFixo},
    TSimModelo{M::balWeightechWT1000, "\x05"sv, RespostaWeightechWT1000, false, false, kFormatoFixo},
    TSimModelo{M::balWeightechWT3000_ABS, "\x05"sv, RespostaWeightechWT3000, false, false, kFormatoFixo},
    TSimModelo{M::balWeightechWT27R_ETH, "\x05"sv, RespostaWeightechWT27R, false, false, kFormatoFixo},
    TSimModelo{M::balMarelCG62XL, "\x05"sv, RespostaMarel, false, false, kFormatoFixo},
    TSimModelo{M::balPrecision, ""sv, RespostaPrecision, false, true, kFormatoFixo},
    TSimModelo{M::balLenkeLK2500, ""sv, RespostaLenke, false, true, kFormatoFixo},
    TSimModelo{M::balCapital, "\x05"sv, RespostaCapital, false, false, kFormatoFixo},
    // Marte answers only once it has both parts of its request; its reply
    // is read through the configurable window, hence the template.
    TSimModelo{M::balMarte, "\x05" "D05"sv, RespostaGenerica, false, false, kFormatoUnico},
    TSimModelo{M::balWeighTRUTest, "{RW}"sv, RespostaWeighTRUTest, false, false, kFormatoFixo},
};

}  // namespace

std::span<const TSimModelo> SimModelos() noexcept { return kModelos; }

const TSimModelo& SimModeloDe(TVornBALModelo modelo) noexcept {
    for (const auto& linha : kModelos)
        if (linha.Modelo == modelo) return linha;
    return kGenerico;
}

int FormatoDe(const TSimModelo& modelo, std::string_view texto) {
    const std::string procurado = MaiusculasAscii(texto);
    for (std::size_t i = 0; i < modelo.Formatos.size(); ++i)
        if (MaiusculasAscii(modelo.Formatos[i]) == procurado) return static_cast<int>(i);
    std::int64_t indice = -1;
    if (ConverterInteiro(texto, indice) && indice >= 0 && indice < static_cast<std::int64_t>(modelo.Formatos.size()))
        return static_cast<int>(indice);
    return -1;
}

std::size_t AcharComandoPreco(std::string_view bytes) noexcept {
    for (std::size_t i = bytes.find(Byte::STX); i != std::string_view::npos; i = bytes.find(Byte::STX, i + 1)) {
        if (bytes.size() - i < TamanhoComandoPreco) return std::string_view::npos;
        bool digitos = true;
        for (std::size_t k = 1; k <= 6; ++k) digitos = digitos && bytes[i + k] >= '0' && bytes[i + k] <= '9';
        if (digitos && bytes[i + 7] == Byte::ETX) return i;
    }
    return std::string_view::npos;
}

std::string ValidarTemplate(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '%') {
            ++i;
            continue;
        }
        TCampo campo;
        if (!LerCampo(bytes, i, campo))
            return "'%' must start %d, %0Nd (N up to 64) or %% (at byte " + std::to_string(i + 1) + ")";
        i += campo.Tamanho - 1;
    }
    return {};
}

std::string ExpandirTemplate(std::string_view bytes, const TLeitura& leitura) {
    std::string resposta;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        TCampo campo;
        if (bytes[i] != '%') {
            resposta.push_back(bytes[i]);
        } else if (i + 1 < bytes.size() && bytes[i + 1] == '%') {
            resposta.push_back('%');
            ++i;
        } else if (LerCampo(bytes, i, campo)) {
            switch (leitura.Estado) {
                case TEstado::Estavel: resposta += Gramas(campo, leitura.PesoKg); break;
                case TEstado::Instavel: resposta += Letra(campo, 'I'); break;
                case TEstado::Negativo: resposta += Letra(campo, 'N'); break;
                case TEstado::Sobrepeso: resposta += Letra(campo, 'S'); break;
            }
            i += campo.Tamanho - 1;
        } else {
            resposta.push_back('%');  // rejected up front; kept literal if it gets here
        }
    }
    return resposta;
}

}  // namespace vornbal::sim
