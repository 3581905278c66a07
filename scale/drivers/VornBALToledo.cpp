#include "scale/drivers/VornBALToledo.h"

#include <algorithm>
#include <cstdint>

#include "device/VornDevice.h"

namespace vornbal {

namespace {

const std::string kSTX(1, Byte::STX);
const std::string kETX(1, Byte::ETX);
const std::string kCR(1, Byte::CR);

// The byte at a 1-based position equals c; a position outside the reply
// holds nothing and matches nothing.
bool ByteEm(const std::string& texto, int posicao, char c) { return Copiar(texto, posicao, 1) == std::string(1, c); }

// Bit 3 (value 8) of the byte at a position: the scale's "two decimals" flag.
bool DuasDecimais(const std::string& texto, int posicao) {
    const std::string status = Copiar(texto, posicao, 1);
    return !status.empty() && BitLigado(static_cast<unsigned char>(status[0]), 3);
}

}  // namespace

TVornBALToledo::TVornBALToledo(TVornBAL* AOwner)
    : TVornBALClass(AOwner), fpProtocolo("N\xE3o Definido"), fpDecimais(1000) {
    fpModeloStr = "Toledo";
    SetFormatoQuadro(QuadroEntre("\x02", {"\x03", "\r"}));  // STX ... ETX | CR
}

void TVornBALToledo::LeSerial(int MillisecTimeOut) {
    ReceberEInterpretar(MillisecTimeOut);
    GravaLog(LinhaResultado() + " - Protocolo: " + fpProtocolo, true);
}

// Formats, P = the last STX (positions 1-based, tested in this order):
//   Eth  STX "0" "2" ... [P+6..P+11 weight] ... ETX at P+60      (61 bytes)
//   A    STX ? [P+2..P+7 weight, grams] status ... CR at P+21    (22 bytes)
//   B    STX [6 bytes weight] ETX
//   P03  STX A B C [5..10 weight, grams] [6 tare] CR [check]     (17 bytes
//        and a check byte, counted from the first STX). A bit 3: two
//        decimals. B, when it has bit 5 (always, in this form): bit 3 the
//        weight moves, bit 2 out of range, bit 1 negative, bit 0 net.
//   C    STX [weight] "kg" CR-or-end
// The fields of Eth, A, B and P03 have a fixed width: a field of another
// width (a byte lost or added, a frame ended early) or holding anything
// but padding blanks, digits and, where kilograms are sent, one decimal
// point, is no weight. A and P03 send grams: a decimal point there is a
// digit gone bad ("001250" read as "00.250"). P03 needs its STX and its
// CR: without them it is another frame shifted or cut (16 bytes of an A
// frame look just like it). C has no fixed width; its number must be
// followed by its unit, so a frame of another form cut short, or robbed of
// a byte, does not pass for one.
TPesoLido TVornBALToledo::Decodificar(const std::string& aResposta) {
    using TForma = TCampoFixo::TForma;
    if (aResposta.empty()) return 0;
    // A copy: the caller may pass fpUltimaResposta itself, which Eth replaces.
    const std::string r = aResposta;
    const int tamanho = static_cast<int>(r.size());
    const int p = UltimaPosicao(kSTX, r);
    const TCampoFixo gramas{6, TForma::Inteiro};
    const TCampoFixo seis{6, TForma::Qualquer};
    // The divisor as it stands once the frame's own flag is read.
    auto regras = [this] {
        TConversaoPeso r;
        r.Divisor = fpDecimais;
        return r;
    };
    TPesoLido lido;
    std::uint8_t statusB = 0;  // P03's second status byte, when it is one

    if (Copiar(r, p + 1, 2) == "02" && ByteEm(r, p + 60, Byte::ETX)) {
        const int e = Posicao(kETX, r, p + 1);
        fpProtocolo = "Protocolo Eth";
        // The frame without its trailer is what gets logged and kept.
        fpUltimaResposta = Copiar(r, p, e - p);
        lido = ConverterCampoFixo(Copiar(r, p + 6, 6), seis, regras());
    } else if (ByteEm(r, p + 21, Byte::CR)) {
        fpProtocolo = "Protocolo A";
        const std::string campo = Copiar(r, p + 2, 6);
        // The status follows the weight field: byte 9 when the frame starts
        // the reply. Counted from the STX, noise before the frame cannot
        // flip the decimals for good; nor can a frame whose weight is bad.
        if (CampoFixoValido(campo, gramas) && DuasDecimais(r, std::max(p, 1) + 8)) fpDecimais = 100;
        lido = ConverterCampoFixo(campo, gramas, regras());
    } else if (const int e = Posicao(kETX, r, p + 1); e > 0) {
        fpProtocolo = "Protocolo B";
        lido = ConverterCampoFixo(Copiar(r, p + 1, e - p - 1), seis, regras());
    } else if (const int f = Posicao(kSTX, r), c = Posicao(kCR, r, f + 1);
               (ByteEm(r, 1, Byte::STX) && ByteEm(r, 17, Byte::CR)) || (c > 0 ? c == f + 16 : tamanho == f + 15)) {
        fpProtocolo = "Protocolo P03";
        if (f == 0 || c == 0) return 0;
        const std::string quadro = Copiar(r, f, c - f + 1);
        const std::string campo = Copiar(quadro, 5, 6);
        if (CampoFixoValido(campo, gramas) && DuasDecimais(quadro, 2)) fpDecimais = 100;
        if (const std::string b = Copiar(quadro, 3, 1); !b.empty() && BitLigado(static_cast<unsigned char>(b[0]), 5))
            statusB = static_cast<std::uint8_t>(b[0]);
        lido = ConverterCampoFixo(campo, gramas, regras());
    } else {
        int e = Posicao(kCR, r, p + 1);
        if (e > 0)
            fpProtocolo = "Protocolo C";
        else
            e = tamanho + 1;  // no CR: the format stays as it was
        const std::string campo = Aparar(Copiar(r, p + 1, e - p - 1));
        if (!campo.ends_with("kg")) return LetraDeStatus(campo, regras());
        lido = ConverterPeso(campo.substr(0, campo.size() - 2), regras());
    }

    if (statusB == 0 || (lido.Status != TStatusPeso::Ok && lido.Status != TStatusPeso::Zero)) return lido;
    // The field holds the magnitude; byte B says what it means.
    if (BitLigado(statusB, 2)) return TPesoLido::Sinalizado(TStatusPeso::Sobrepeso, lido.Kg);
    if (BitLigado(statusB, 3)) return TPesoLido::Sinalizado(TStatusPeso::Instavel, BitLigado(statusB, 1) ? -lido.Kg : lido.Kg);
    if (BitLigado(statusB, 1)) return TPesoLido::Sinalizado(TStatusPeso::Negativo, -lido.Kg);
    return lido;
}

bool TVornBALToledo::EnviarPrecoKg(Currency aValor, int aMillisecTimeOut) {
    const std::string centavos = DoubleParaTextoInteiro(CurrencyToDouble(aValor), 2);
    // Six digits hold 0,00 to 9999,99; cutting or padding anything else would
    // set another price on the scale.
    if (centavos.size() > 6 || centavos.front() == '-')
        throw Exception("Preço por kg fora da faixa da balança (0,00 a 9999,99)");
    EnviarPedido(kSTX + PreencherEsquerda(centavos, 6, '0') + kETX);
    fpDevice->PausaDoProtocolo(200);
    const std::string resposta = fpDevice->LeString(aMillisecTimeOut, 0, {});
    return resposta == std::string(1, Byte::ACK);
}

}  // namespace vornbal
