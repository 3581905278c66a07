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
//   A    STX ? [P+2..P+7 weight] status ... CR at P+21           (22 bytes)
//   B    STX [weight] ETX
//   P03  STX A B C [5..10 weight, untrimmed] [6 tare] CR [check] (17 bytes
//        and a check byte, counted from the first STX). A bit 3: two
//        decimals. B, when it has bit 5 (always, in this form): bit 3 the
//        weight moves, bit 2 out of range, bit 1 negative, bit 0 net.
//   C    STX [weight, "kg" removed] CR-or-end
TPesoLido TVornBALToledo::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    // A copy: the caller may pass fpUltimaResposta itself, which Eth replaces.
    const std::string r = aResposta;
    const int tamanho = static_cast<int>(r.size());
    const int p = UltimaPosicao(kSTX, r);
    std::string peso;
    std::uint8_t statusB = 0;  // P03's second status byte, when it is one

    if (Copiar(r, p + 1, 2) == "02" && ByteEm(r, p + 60, Byte::ETX)) {
        const int e = Posicao(kETX, r, p + 1);
        fpProtocolo = "Protocolo Eth";
        peso = Aparar(Copiar(r, p + 6, 6));
        // The frame without its trailer is what gets logged and kept.
        fpUltimaResposta = Copiar(r, p, e - p);
    } else if (ByteEm(r, p + 21, Byte::CR)) {
        fpProtocolo = "Protocolo A";
        // The status follows the weight field: byte 9 when the frame starts
        // the reply. Counted from the STX, noise before the frame cannot
        // flip the decimals for good.
        if (DuasDecimais(r, std::max(p, 1) + 8)) fpDecimais = 100;
        peso = Aparar(Copiar(r, p + 2, 6));
    } else if (const int e = Posicao(kETX, r, p + 1); e > 0) {
        fpProtocolo = "Protocolo B";
        peso = Aparar(Copiar(r, p + 1, e - p - 1));
    } else if (const int f = Posicao(kSTX, r), c = Posicao(kCR, r, f + 1);
               (ByteEm(r, 1, Byte::STX) && ByteEm(r, 17, Byte::CR)) || (c > 0 ? c == f + 16 : tamanho == f + 15)) {
        fpProtocolo = "Protocolo P03";
        const int fim = c > 0 ? c : tamanho;
        const std::string quadro = f > 0 ? Copiar(r, f, fim - f + 1) : Copiar(r, 1, fim);
        if (DuasDecimais(quadro, 2)) fpDecimais = 100;
        if (const std::string b = Copiar(quadro, 3, 1); !b.empty() && BitLigado(static_cast<unsigned char>(b[0]), 5))
            statusB = static_cast<std::uint8_t>(b[0]);
        peso = Copiar(quadro, 5, 6);
    } else {
        int e = Posicao(kCR, r, p + 1);
        if (e > 0)
            fpProtocolo = "Protocolo C";
        else
            e = tamanho + 1;  // no CR: the format stays as it was
        peso = SubstituirTodos(Aparar(Copiar(r, p + 1, e - p - 1)), "kg", "");
    }

    TConversaoPeso regras;
    regras.Divisor = fpDecimais;
    const TPesoLido lido = ConverterPeso(peso, regras);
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
    Pausar(200);
    const std::string resposta = fpDevice->LeString(aMillisecTimeOut, 0, {});
    return resposta == std::string(1, Byte::ACK);
}

}  // namespace vornbal
