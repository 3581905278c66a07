#include "sim/SimModelos.h"

#include <algorithm>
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
// Weight fields shared by the models.

using TEscrita = TCampoPeso::TEscrita;

constexpr TCampoPeso CampoQuilos(int largura, char preenchimento = '0', char separador = '.') {
    return {TEscrita::Quilos, largura, preenchimento, separador};
}
constexpr TCampoPeso CampoGramas(int largura, char preenchimento = '0') {
    return {TEscrita::Gramas, largura, preenchimento, '.'};
}
constexpr TCampoPeso CampoCentesimos(int largura) { return {TEscrita::Centesimos, largura, '0', '.'}; }
// Kilograms in as many bytes as they take.
constexpr TCampoPeso kQuilosLivre = CampoQuilos(0);

// The form's field; the first form's for an index out of range, as the
// writers' switches fall back to it.
const TCampoPeso& CampoDaForma(std::span<const TCampoPeso> campos, int formato) {
    return formato >= 0 && static_cast<std::size_t>(formato) < campos.size() ? campos[static_cast<std::size_t>(formato)]
                                                                             : campos.front();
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

// Each writer below has its field (one per reply form) beside it; the
// model's row points to the same one.

// ---------------------------------------------------------------------------
// Toledo: five reply forms, one request (ENQ), price per kilogram.
constexpr std::string_view kFormatosToledo[] = {"b", "a", "c", "p03", "eth"};
constexpr TCampoPeso kCamposToledo[] = {CampoQuilos(6), CampoGramas(6), kQuilosLivre, CampoGramas(6),
                                        CampoQuilos(6, ' ')};

std::string RespostaToledo(const TLeitura& leitura, const TContexto& contexto) {
    const std::string campo =
        CampoComLetra(leitura, EscreverCampo(CampoDaForma(kCamposToledo, contexto.Formato), leitura.PesoKg));
    switch (contexto.Formato) {
        case 1:  // A: STX, status, 6 digits of grams, status (bit 3 clear: three decimals), 12 bytes, CR
            return kSTX + "0" + campo + "0" + std::string(12, '0') + kCR;
        case 2:  // C: STX, kilograms, "kg", CR
            return kSTX + campo + "kg" + kCR;
        case 3:  // P03: STX, status, 2 bytes, 6 digits of grams, 6 bytes, CR (17 bytes)
            return kSTX + "000" + campo + std::string(6, '0') + kCR;
        case 4:  // Eth: STX, "02", 3 bytes, 6 bytes of kilograms, 48 bytes, ETX (61 bytes)
            return kSTX + "02000" + campo + std::string(48, '0') + kETX;
        default:  // B: STX, kilograms, ETX
            return kSTX + campo + kETX;
    }
}

// Toledo 2090: a first line, then a 16-character record: STX, byte, status
// (x normal, r negative, s overload), byte, 7 digits of grams, 5 bytes.
constexpr TCampoPeso kCamposToledo2090[] = {CampoGramas(7)};

std::string RespostaToledo2090(const TLeitura& leitura, const TContexto&) {
    const char status = leitura.Estado == TEstado::Negativo ? 'r' : leitura.Estado == TEstado::Sobrepeso ? 's' : 'x';
    return "2090\r\n" + kSTX + "0" + status + "0" + EscreverCampo(kCamposToledo2090[0], leitura.PesoKg) + "00000" +
           kCR;
}

// Toledo 2090N: STX, byte, status (x unstable, r negative, s overload), byte,
// 6 bytes of kilograms, 6 bytes of tare (zero), ETX.
constexpr TCampoPeso kCamposToledo2090N[] = {CampoQuilos(6)};

std::string RespostaToledo2090N(const TLeitura& leitura, const TContexto&) {
    static constexpr char kStatus[] = {'0', 'x', 'r', 's'};
    return kSTX + "0" + kStatus[static_cast<int>(leitura.Estado)] + "0" +
           EscreverCampo(kCamposToledo2090N[0], leitura.PesoKg) + "000000" + kETX;
}

// Toledo 2180 and Ti420: five CR-ended frames, each a grave accent and 6
// bytes of kilograms; an unstable scale's last frames differ, towards zero
// so that they fit wherever the weight fits.
constexpr TCampoPeso kCamposToledo2180[] = {CampoQuilos(6)};

std::string RespostaToledo2180(const TLeitura& leitura, const TContexto&) {
    std::string quadros;
    for (int i = 0; i < 5; ++i) {
        const double deriva = leitura.Estado == TEstado::Instavel ? std::copysign(0.005 * i, leitura.PesoKg) : 0.0;
        quadros += "`" + EscreverCampo(kCamposToledo2180[0], leitura.PesoKg - deriva) + kCR;
    }
    return quadros;
}

// Toledo 9091 8530 8540: STX, two status bytes, a blank, 6 digits, CR; the
// driver reports the number as sent (grams here).
constexpr TCampoPeso kCamposToledo9091[] = {CampoGramas(6)};

std::string RespostaToledo9091(const TLeitura& leitura, const TContexto&) {
    return kSTX + "00 " + EscreverCampo(kCamposToledo9091[0], leitura.PesoKg) + kCR;
}

// Toledo BCS21: STX, status (S+ stable, D+ unstable, S- negative), 8 bytes of kilograms, CR.
constexpr TCampoPeso kCamposToledoBCS21[] = {CampoQuilos(8)};

std::string RespostaToledoBCS21(const TLeitura& leitura, const TContexto&) {
    static constexpr const char* kStatus[] = {"S+", "D+", "S-", "??"};
    return kSTX + kStatus[static_cast<int>(leitura.Estado)] + EscreverCampo(kCamposToledoBCS21[0], leitura.PesoKg) +
           kCR;
}

// Filizola: STX, 6 bytes of kilograms or a status letter repeated, ETX.
constexpr TCampoPeso kCamposFilizola[] = {CampoQuilos(6)};

std::string RespostaFilizola(const TLeitura& leitura, const TContexto&) {
    return kSTX + CampoComLetra(leitura, EscreverCampo(kCamposFilizola[0], leitura.PesoKg)) + kETX;
}

// Magna (asked with "P"): TAB, blank, kilograms, blank, "kg", CR; N for a
// negative weight (the model has no other letter).
constexpr TCampoPeso kCamposMagna[] = {kQuilosLivre};

std::string RespostaMagna(const TLeitura& leitura, const TContexto&) {
    const std::string campo = leitura.Estado == TEstado::Estavel   ? EscreverCampo(kCamposMagna[0], leitura.PesoKg)
                              : leitura.Estado == TEstado::Negativo ? "N"
                                                                    : "I";
    return "\t " + campo + " kg" + kCR;
}

// Magellan (asked with "W"): short form STX, kilograms, ETX; long form
// (24 bytes) STX, byte, 6 digits of grams, status (bit 3 clear: three
// decimals), 14 bytes, CR.
constexpr std::string_view kFormatosMagellan[] = {"short", "long"};
constexpr TCampoPeso kCamposMagellan[] = {CampoQuilos(5), CampoGramas(6)};

std::string RespostaMagellan(const TLeitura& leitura, const TContexto& contexto) {
    const std::string campo =
        CampoComLetra(leitura, EscreverCampo(CampoDaForma(kCamposMagellan, contexto.Formato), leitura.PesoKg));
    if (contexto.Formato == 1) return kSTX + "0" + campo + "0" + std::string(14, '0') + kCR;
    return kSTX + campo + kETX;
}

// Urano: "*0PESO: 1,250 kg", no line end; a blank first byte means
// unstable, a "-" after the colon negative.
constexpr TCampoPeso kCamposUrano[] = {CampoQuilos(5, '0', ',')};

std::string RespostaUrano(const TLeitura& leitura, const TContexto&) {
    const char inicio = leitura.Estado == TEstado::Instavel ? ' ' : '*';
    const char sinal = leitura.Estado == TEstado::Negativo ? '-' : ' ';
    const std::string campo =
        leitura.Estado == TEstado::Sobrepeso ? "SSSSS" : EscreverCampo(kCamposUrano[0], leitura.PesoKg);
    return std::string(1, inicio) + "0PESO:" + sinal + campo + " kg";
}

// Urano POP: "PESO L: 1,234kg" (the label and the number within 16 bytes),
// no line end.
constexpr TCampoPeso kCamposUranoPOP[] = {CampoQuilos(5, '0', ',')};

std::string RespostaUranoPOP(const TLeitura& leitura, const TContexto&) {
    return "PESO L: " + CampoComLetra(leitura, EscreverCampo(kCamposUranoPOP[0], leitura.PesoKg)) + "kg";
}

const std::string kSOH(1, Byte::SOH);

// Rinnert and Muller: "+", 6 bytes of kilograms or a status letter
// repeated, ETX (within the 7 bytes the drivers look at).
constexpr TCampoPeso kCamposRinnert[] = {CampoQuilos(6)};

std::string RespostaRinnert(const TLeitura& leitura, const TContexto&) {
    return "+" + CampoComLetra(leitura, EscreverCampo(kCamposRinnert[0], leitura.PesoKg)) + kETX;
}

// Digitron: STX, 5 digits of hundredths of a kilogram, ETX.
constexpr TCampoPeso kCamposDigitron[] = {CampoCentesimos(5)};

std::string RespostaDigitron(const TLeitura& leitura, const TContexto&) {
    return kSTX + CampoComLetra(leitura, EscreverCampo(kCamposDigitron[0], leitura.PesoKg)) + kETX;
}

// Digitron UL: "D", 7 digits of hundredths of a kilogram (the 8 bytes the
// driver reads), no line end.
constexpr TCampoPeso kCamposDigitronUL[] = {CampoCentesimos(7)};

std::string RespostaDigitronUL(const TLeitura& leitura, const TContexto&) {
    return "D" + CampoComLetra(leitura, EscreverCampo(kCamposDigitronUL[0], leitura.PesoKg));
}

// LucasTec: a stream of CR-ended lines, STX "P " net " kg L " tare " kg T "
// gross " kg B "; four per request, as the driver reads four. Unstable
// lines differ, a negative weight has the tare above the gross.
constexpr TCampoPeso kCamposLucasTec[] = {kQuilosLivre};

std::string RespostaLucasTec(const TLeitura& leitura, const TContexto&) {
    auto linha = [](double liquido, double tara, double bruto) {
        const TCampoPeso& c = kCamposLucasTec[0];
        return kSTX + "P " + EscreverCampo(c, liquido) + " kg L " + EscreverCampo(c, tara) + " kg T " +
               EscreverCampo(c, bruto) + " kg B " + kCR;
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
constexpr TCampoPeso kCamposLider[] = {CampoQuilos(7, ' ')};

std::string RespostaLider(const TLeitura& leitura, const TContexto&) {
    const bool foraDaFaixa = leitura.Estado == TEstado::Negativo || leitura.Estado == TEstado::Sobrepeso;
    const std::string campo = foraDaFaixa ? std::string(7, '-') : EscreverCampo(kCamposLider[0], leitura.PesoKg);
    return kSOH + campo + (leitura.Estado == TEstado::Instavel ? "I" : "E") + kSTX;
}

// Saturno: 8 bytes of kilograms or a status letter repeated, "E", CR LF;
// the "highbit" form sends the digits with their high bit set.
constexpr std::string_view kFormatosSaturno[] = {"ascii", "highbit"};
constexpr TCampoPeso kCamposSaturno[] = {CampoQuilos(8), CampoQuilos(8)};

std::string RespostaSaturno(const TLeitura& leitura, const TContexto& contexto) {
    std::string campo =
        CampoComLetra(leitura, EscreverCampo(CampoDaForma(kCamposSaturno, contexto.Formato), leitura.PesoKg));
    if (contexto.Formato == 1)
        for (char& c : campo)
            if (c >= '0' && c <= '9') c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    return campo + "E\r\n";
}

// AFTS: STX, 7 bytes of kilograms in reverse order (least significant
// digit first) or a status letter repeated, CR.
constexpr TCampoPeso kCamposAFTS[] = {CampoQuilos(7)};

std::string RespostaAFTS(const TLeitura& leitura, const TContexto&) {
    const std::string campo = EscreverCampo(kCamposAFTS[0], leitura.PesoKg);
    return kSTX + CampoComLetra(leitura, std::string(campo.rbegin(), campo.rend())) + kCR;
}

// Micheletti: the P15 frame (22 bytes: STX, 6 bytes of grams, blank, price
// per kilogram in hundredths, blank, total in hundredths, ETX; the price is
// 999,99) or the fixed form (3 bytes, 7 bytes of kilograms, CR). The model
// reports no states.
constexpr std::string_view kFormatosMicheletti[] = {"p15", "fixed"};
constexpr TCampoPeso kCamposMicheletti[] = {CampoGramas(6, ' '), CampoQuilos(7)};

std::string RespostaMicheletti(const TLeitura& leitura, const TContexto& contexto) {
    const std::string campo = EscreverCampo(CampoDaForma(kCamposMicheletti, contexto.Formato), leitura.PesoKg);
    if (contexto.Formato == 1) return kSTX + "00" + campo + kCR;
    char precoTotal[32];
    std::snprintf(precoTotal, sizeof precoTotal, " %6d %6lld", 99999,
                  std::llabs(std::llround(leitura.PesoKg * 99999.0)) % 1000000);
    return kSTX + campo + precoTotal + kETX;
}

// Alfa: the state letter (P stable, I, N, S), 3 bytes, 6 digits of
// hundredths of a kilogram (dashes when not stable), CR.
constexpr TCampoPeso kCamposAlfa[] = {CampoCentesimos(6)};

std::string RespostaAlfa(const TLeitura& leitura, const TContexto&) {
    static constexpr char kLetra[] = {'P', 'I', 'N', 'S'};
    const bool estavel = leitura.Estado == TEstado::Estavel;
    return kLetra[static_cast<int>(leitura.Estado)] + std::string("000") +
           (estavel ? EscreverCampo(kCamposAlfa[0], leitura.PesoKg) : std::string(6, '-')) + kCR;
}

// Libratek (sends on its own): state ("ST", "US", "OL"), ",GS,", the sign
// (blank, or "-" for a negative weight, which goes with "OL"), two blanks,
// 6 bytes of kilograms, CR LF. The weight is in bytes 7 to 15.
constexpr TCampoPeso kCamposLibratek[] = {CampoQuilos(6)};

std::string RespostaLibratek(const TLeitura& leitura, const TContexto&) {
    static constexpr const char* kEstado[] = {"ST", "US", "OL", "OL"};
    const char sinal = leitura.Estado == TEstado::Negativo ? '-' : ' ';
    return kEstado[static_cast<int>(leitura.Estado)] + std::string(",GS,") + sinal + "  " +
           EscreverCampo(kCamposLibratek[0], leitura.PesoKg) + "\r\n";
}

// Libratek WT3000IR (asked with ENQ): state, ",GS,", sign, 8 bytes of
// kilograms, "kg", CR LF (19 bytes).
constexpr TCampoPeso kCamposLibratekWT3000IR[] = {CampoQuilos(8)};

std::string RespostaLibratekWT3000IR(const TLeitura& leitura, const TContexto&) {
    static constexpr const char* kEstado[] = {"ST", "US", "OL", "OL"};
    const char sinal = leitura.Estado == TEstado::Negativo ? '-' : '+';
    return kEstado[static_cast<int>(leitura.Estado)] + std::string(",GS,") + sinal +
           EscreverCampo(kCamposLibratekWT3000IR[0], leitura.PesoKg) + "kg\r\n";
}

// Weightech WT1000: LF, a 25-character record: status ("1" unstable), 17
// blanks, 7 bytes of kilograms. WT3000_ABS: LF, a 16-character record:
// status, 6 blanks, 7 bytes of kilograms, 2 blanks. Neither has a code for
// negative or overload: letters there, which read as no weight.
constexpr TCampoPeso kCamposWeightech[] = {CampoQuilos(7)};

std::string RegistroWeightech(const TLeitura& leitura, int antes, int depois) {
    const char status = leitura.Estado == TEstado::Instavel ? '1' : '0';
    const std::string peso = EscreverCampo(kCamposWeightech[0], leitura.PesoKg);
    const std::string campo = leitura.Estado == TEstado::Instavel ? peso : CampoComLetra(leitura, peso);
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
// 6 bytes of kilograms ("999999" overload); no line end.
constexpr TCampoPeso kCamposWeightechWT27R[] = {CampoQuilos(6)};

std::string RespostaWeightechWT27R(const TLeitura& leitura, const TContexto&) {
    const char status = leitura.Estado == TEstado::Instavel ? 'I' : '0';
    const char sinal = leitura.Estado == TEstado::Negativo ? '-' : '+';
    const std::string campo =
        leitura.Estado == TEstado::Sobrepeso ? "999999" : EscreverCampo(kCamposWeightechWT27R[0], leitura.PesoKg);
    return std::string(1, status) + "  kg   " + sinal + campo;
}

// Marel CG62XL: STX, 13 bytes, 9 bytes of kilograms (or a status letter
// repeated); the reply has no line end.
constexpr TCampoPeso kCamposMarel[] = {CampoQuilos(9, ' ')};

std::string RespostaMarel(const TLeitura& leitura, const TContexto&) {
    return kSTX + std::string(13, '0') + CampoComLetra(leitura, EscreverCampo(kCamposMarel[0], leitura.PesoKg));
}

// Precision, sending on its own: STX, status (blank stable, A unstable, H
// negative), 6 digits of grams, CR; overload has no code (letters, no weight).
constexpr TCampoPeso kCamposPrecision[] = {CampoGramas(6)};

std::string RespostaPrecision(const TLeitura& leitura, const TContexto&) {
    static constexpr char kStatus[] = {' ', 'A', 'H', ' '};
    const std::string campo = leitura.Estado == TEstado::Sobrepeso ? std::string(6, 'S')
                                                                   : EscreverCampo(kCamposPrecision[0], leitura.PesoKg);
    return kSTX + kStatus[static_cast<int>(leitura.Estado)] + campo + kCR;
}

// Lenke LK2500, sending on its own: STX, blank, 6 digits of grams, status
// pair (blanks stable, MP unstable, MN negative), CR; overload has no code.
constexpr TCampoPeso kCamposLenke[] = {CampoGramas(6)};

std::string RespostaLenke(const TLeitura& leitura, const TContexto&) {
    static constexpr const char* kStatus[] = {"  ", "MP", "MN", "  "};
    const std::string campo =
        leitura.Estado == TEstado::Sobrepeso ? std::string(6, 'S') : EscreverCampo(kCamposLenke[0], leitura.PesoKg);
    return kSTX + " " + campo + kStatus[static_cast<int>(leitura.Estado)] + kCR;
}

// Capital: "E", blank, kilograms, a check byte, CR; no status codes
// (letters, no weight).
constexpr TCampoPeso kCamposCapital[] = {CampoQuilos(6)};

std::string RespostaCapital(const TLeitura& leitura, const TContexto&) {
    return "E " + CampoComLetra(leitura, EscreverCampo(kCamposCapital[0], leitura.PesoKg)) + "X" + kCR;
}

// Weigh TRU-Test (asked with "{RW}"): the kilograms in brackets, U first
// while unstable, no line end; no code for negative or overload.
constexpr TCampoPeso kCamposWeighTRUTest[] = {kQuilosLivre};

std::string RespostaWeighTRUTest(const TLeitura& leitura, const TContexto&) {
    const std::string campo = EscreverCampo(kCamposWeighTRUTest[0], leitura.PesoKg);
    switch (leitura.Estado) {
        case TEstado::Instavel: return "[U" + campo + "]";
        case TEstado::Estavel: return "[" + campo + "]";
        default: return "[" + CampoComLetra(leitura, campo) + "]";
    }
}

// The generic protocol: asked with ENQ, answers with the template.
constexpr std::string_view kFormatoUnico[] = {"template"};
constexpr std::string_view kFormatoFixo[] = {"default"};
constexpr TSimModelo kGenerico{M::balNenhum, "\x05"sv, RespostaGenerica, false, false, kFormatoUnico, {}};

// ---------------------------------------------------------------------------
// HID scales: the data report, report id 3 (see scale/drivers/VornBALHID.cpp):
//   03 | status | unit | exponent (signed) | value, 16 bits little-endian
// Each form is a unit and exponent the scale reports in.
struct TFormaHID {
    unsigned char Unidade;
    signed char Expoente;
    double QuilosPorUnidade;
};
constexpr TFormaHID kFormasHID[] = {
    {2, 0, 0.001},           // g: whole grams
    {3, -2, 1},              // kg: hundredths
    {11, -1, 0.028349523125},  // oz: tenths
    {12, -2, 0.45359237},    // lb: hundredths
};
constexpr std::string_view kFormatosHID[] = {"g", "kg", "oz", "lb"};
static_assert(std::size(kFormasHID) == std::size(kFormatosHID));

const TFormaHID& FormaHID(int formato) {
    return formato >= 0 && static_cast<std::size_t>(formato) < std::size(kFormasHID)
               ? kFormasHID[static_cast<std::size_t>(formato)]
               : kFormasHID[0];
}

long long ValorHID(const TFormaHID& forma, double pesoKg) {
    double escala = 1;
    for (int i = 0; i < -forma.Expoente; ++i) escala *= 10;
    return std::llround(std::fabs(pesoKg) / forma.QuilosPorUnidade * escala);
}

std::string RespostaHID(const TLeitura& leitura, const TContexto& contexto) {
    const TFormaHID& forma = FormaHID(contexto.Formato);
    const long long valor = std::min(ValorHID(forma, leitura.PesoKg), 65535LL);
    unsigned char status = 4;
    switch (leitura.Estado) {
        case TEstado::Estavel: status = valor == 0 ? 2 : 4; break;
        case TEstado::Instavel: status = 3; break;
        case TEstado::Negativo: status = 5; break;
        case TEstado::Sobrepeso: status = 6; break;
    }
    const unsigned char relatorio[] = {3,
                                       status,
                                       forma.Unidade,
                                       static_cast<unsigned char>(forma.Expoente),
                                       static_cast<unsigned char>(valor & 0xFF),
                                       static_cast<unsigned char>(valor >> 8)};
    return std::string(reinterpret_cast<const char*>(relatorio), sizeof relatorio);
}

std::string ForaDoCampoHID(int formato, double pesoKg) {
    const TFormaHID& forma = FormaHID(formato);
    if (ValorHID(forma, pesoKg) <= 65535) return {};
    double escala = 1;
    for (int i = 0; i < -forma.Expoente; ++i) escala *= 10;
    char maior[48];
    std::snprintf(maior, sizeof maior, "%.3f", 65535 / escala * forma.QuilosPorUnidade);
    return "the balHID report (form " + std::string(kFormatosHID[&forma - kFormasHID]) + ") holds -" + maior + " to " +
           maior + " kg";
}

constexpr std::array kModelos{
    kGenerico,
    TSimModelo{M::balGenerica, "\x05"sv, RespostaGenerica, false, false, kFormatoUnico, {}},
    TSimModelo{M::balToledo, "\x05"sv, RespostaToledo, true, false, kFormatosToledo, kCamposToledo},
    TSimModelo{M::balToledo2090, "\x05"sv, RespostaToledo2090, false, false, kFormatoFixo, kCamposToledo2090},
    TSimModelo{M::balToledo2090N, "\x05"sv, RespostaToledo2090N, false, false, kFormatoFixo, kCamposToledo2090N},
    TSimModelo{M::balToledo2180, "\x05"sv, RespostaToledo2180, false, false, kFormatoFixo, kCamposToledo2180},
    TSimModelo{M::balToledoTi420, "\x05"sv, RespostaToledo2180, false, false, kFormatoFixo, kCamposToledo2180},
    TSimModelo{M::balToledo9091_8530_8540, "\x05"sv, RespostaToledo9091, false, false, kFormatoFixo, kCamposToledo9091},
    TSimModelo{M::balToledoBCS21, "\x05"sv, RespostaToledoBCS21, false, false, kFormatoFixo, kCamposToledoBCS21},
    TSimModelo{M::balFilizola, "\x05"sv, RespostaFilizola, false, false, kFormatoFixo, kCamposFilizola},
    TSimModelo{M::balMagna, "P"sv, RespostaMagna, false, false, kFormatoFixo, kCamposMagna},
    TSimModelo{M::balMagellan, "W"sv, RespostaMagellan, false, false, kFormatosMagellan, kCamposMagellan},
    TSimModelo{M::balUrano, "\x05"sv, RespostaUrano, false, false, kFormatoFixo, kCamposUrano},
    TSimModelo{M::balUranoPOP, "\x05"sv, RespostaUranoPOP, false, false, kFormatoFixo, kCamposUranoPOP},
    TSimModelo{M::balRinnert, "\x05"sv, RespostaRinnert, false, false, kFormatoFixo, kCamposRinnert},
    TSimModelo{M::balMuller, "\x05"sv, RespostaRinnert, false, false, kFormatoFixo, kCamposRinnert},
    TSimModelo{M::balDigitron, "\x05"sv, RespostaDigitron, false, false, kFormatoFixo, kCamposDigitron},
    TSimModelo{M::balDigitron_UL, "\x05"sv, RespostaDigitronUL, false, false, kFormatoFixo, kCamposDigitronUL},
    TSimModelo{M::balLucasTec, "\x05"sv, RespostaLucasTec, false, false, kFormatoFixo, kCamposLucasTec},
    TSimModelo{M::balLider, ""sv, RespostaLider, false, true, kFormatoFixo, kCamposLider},
    TSimModelo{M::balSaturno, "\x05"sv, RespostaSaturno, false, false, kFormatosSaturno, kCamposSaturno},
    TSimModelo{M::balAFTS, "\x05"sv, RespostaAFTS, false, false, kFormatoFixo, kCamposAFTS},
    TSimModelo{M::balMicheletti, "\x05"sv, RespostaMicheletti, false, false, kFormatosMicheletti, kCamposMicheletti},
    TSimModelo{M::balAlfa, "\x05"sv, RespostaAlfa, false, false, kFormatoFixo, kCamposAlfa},
    TSimModelo{M::balLibratek, ""sv, RespostaLibratek, false, true, kFormatoFixo, kCamposLibratek},
    TSimModelo{M::balLibratekWT3000IR, "\x05"sv, RespostaLibratekWT3000IR, false, false, kFormatoFixo,
               kCamposLibratekWT3000IR},
    TSimModelo{M::balWeightechWT1000, "\x05"sv, RespostaWeightechWT1000, false, false, kFormatoFixo, kCamposWeightech},
    TSimModelo{M::balWeightechWT3000_ABS, "\x05"sv, RespostaWeightechWT3000, false, false, kFormatoFixo,
               kCamposWeightech},
    TSimModelo{M::balWeightechWT27R_ETH, "\x05"sv, RespostaWeightechWT27R, false, false, kFormatoFixo,
               kCamposWeightechWT27R},
    TSimModelo{M::balMarelCG62XL, "\x05"sv, RespostaMarel, false, false, kFormatoFixo, kCamposMarel},
    TSimModelo{M::balPrecision, ""sv, RespostaPrecision, false, true, kFormatoFixo, kCamposPrecision},
    TSimModelo{M::balLenkeLK2500, ""sv, RespostaLenke, false, true, kFormatoFixo, kCamposLenke},
    TSimModelo{M::balCapital, "\x05"sv, RespostaCapital, false, false, kFormatoFixo, kCamposCapital},
    // Marte answers only once it has both parts of its request; its reply
    // is read through the configurable window, hence the template.
    TSimModelo{M::balMarte, "\x05" "D05"sv, RespostaGenerica, false, false, kFormatoUnico, {}},
    TSimModelo{M::balWeighTRUTest, "{RW}"sv, RespostaWeighTRUTest, false, false, kFormatoFixo, kCamposWeighTRUTest},
    // Reports on its own, a few times a second, as such scales do.
    TSimModelo{M::balHID, ""sv, RespostaHID, false, true, kFormatosHID, {}, ForaDoCampoHID, true},
};

// Every form has its field, or the reply is the template, or the binary
// reply says itself what it holds.
static_assert(std::ranges::all_of(kModelos, [](const TSimModelo& m) {
    if (m.ForaDoCampo != nullptr) return m.Campos.empty();
    return m.Campos.empty() ? m.Resposta == RespostaGenerica : m.Campos.size() == m.Formatos.size();
}));

long long Potencia10(int expoente) {
    long long valor = 1;
    for (int i = 0; i < expoente; ++i) valor *= 10;
    return valor;
}

// A number of thousandths or hundredths of a kilogram as kilograms.
std::string TextoQuilos(long long unidades, int casas) {
    const long long divisor = Potencia10(casas);
    char texto[48];
    std::snprintf(texto, sizeof texto, "%s%lld.%0*lld", unidades < 0 ? "-" : "", std::llabs(unidades) / divisor, casas,
                  std::llabs(unidades) % divisor);
    return texto;
}

// Digits past these hold more than the 1e12 kg any weight is held to.
constexpr int kDigitosSemLimite = 16;

}  // namespace

std::string EscreverCampo(const TCampoPeso& campo, double pesoKg) {
    char texto[64];
    const bool zeros = campo.Preenchimento == '0';
    if (campo.Escrita == TEscrita::Quilos) {
        std::snprintf(texto, sizeof texto, zeros ? "%0*.3f" : "%*.3f", campo.Largura, std::fabs(pesoKg));
        std::string resultado(texto);
        std::replace(resultado.begin(), resultado.end(), '.', campo.Separador);
        return resultado;
    }
    const double escala = campo.Escrita == TEscrita::Gramas ? 1000.0 : 100.0;
    std::snprintf(texto, sizeof texto, zeros ? "%0*lld" : "%*lld", campo.Largura,
                  std::llabs(std::llround(pesoKg * escala)));
    return texto;
}

std::string PesoForaDoCampo(const TSimModelo& modelo, const TContexto& contexto, double pesoKg) {
    if (modelo.ForaDoCampo != nullptr) return modelo.ForaDoCampo(contexto.Formato, pesoKg);
    if (modelo.Campos.empty()) {
        // The template's %Nd fields of grams, where a "-" takes a byte.
        for (std::size_t i = 0; i < contexto.Template.size(); ++i) {
            TCampo campo;
            if (contexto.Template[i] != '%') continue;
            if (i + 1 < contexto.Template.size() && contexto.Template[i + 1] == '%') {
                ++i;
                continue;
            }
            if (!LerCampo(contexto.Template, i, campo)) continue;
            i += campo.Tamanho - 1;
            if (campo.Largura == 0 || Gramas(campo, pesoKg).size() <= static_cast<std::size_t>(campo.Largura)) continue;
            const int largura = std::min(campo.Largura, kDigitosSemLimite);
            return "the template's %" + std::string(campo.Zeros ? "0" : "") + std::to_string(campo.Largura) +
                   "d holds " + TextoQuilos(1 - Potencia10(largura - 1), 3) + " to " +
                   TextoQuilos(Potencia10(largura) - 1, 3) + " kg";
        }
        return {};
    }
    const TCampoPeso& campo = CampoDaForma(modelo.Campos, contexto.Formato);
    if (campo.Largura == 0 || EscreverCampo(campo, pesoKg).size() <= static_cast<std::size_t>(campo.Largura)) return {};
    // All of the field's bytes are digits, but for the separator.
    const int digitos =
        std::min(campo.Escrita == TEscrita::Quilos ? campo.Largura - 1 : campo.Largura, kDigitosSemLimite);
    const int casas = campo.Escrita == TEscrita::Centesimos ? 2 : 3;
    const std::string maior = TextoQuilos(Potencia10(digitos) - 1, casas);
    std::string onde = std::string("the ") + ToString(modelo.Modelo) + " reply";
    if (modelo.Formatos.size() > 1 && contexto.Formato >= 0 &&
        static_cast<std::size_t>(contexto.Formato) < modelo.Formatos.size())
        onde += " (form " + std::string(modelo.Formatos[static_cast<std::size_t>(contexto.Formato)]) + ")";
    return onde + " holds -" + maior + " to " + maior + " kg";
}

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
