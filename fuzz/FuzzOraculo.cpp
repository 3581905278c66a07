#include "fuzz/FuzzOraculo.h"

#include <algorithm>
#include <memory>

#include "scale/VornBALClass.h"
#include "sim/SimModelos.h"
#include "util/VornUtil.h"

namespace vornbal::fuzz {

namespace {

using M = TVornBALModelo;
using namespace std::string_view_literals;

// Toledo A: byte 9, the status after the weight; P03: the three bytes
// after the STX; Magellan's long reply: byte 9.
constexpr std::string_view kStatusA = "\x08"sv;
constexpr std::string_view kStatusP03 = "\x01\x02\x03"sv;

constexpr TFormaOraculo kFormas[] = {
    {M::balToledo, 0},                                   // B
    {M::balToledo, 1, false, {}, kStatusA},              // A
    {M::balToledo, 2, true, "\x02\x03\r"sv},             // C: STX [kilograms] "kg" CR
    {M::balToledo, 3, false, {}, kStatusP03},            // P03
    {M::balToledo, 4},                                   // Eth
    {M::balToledo2090, 0},
    {M::balToledo2090N, 0},
    {M::balToledo2180, 0},
    {M::balToledoTi420, 0},
    {M::balToledo9091_8530_8540, 0},
    {M::balToledoBCS21, 0},
    {M::balFilizola, 0},
    {M::balMagna, 0, true, "\t\r k"sv},                  // the line from the last TAB; the number from its first blank to "k"
    {M::balMagellan, 0},                                 // short
    {M::balMagellan, 1, false, {}, kStatusA},            // long
    {M::balUrano, 0, true, ":Nkg\r"sv},                  // after the first ":" (or "N0") up to "kg"
    {M::balUranoPOP, 0, true, "PESOL:kg\r"sv},
    {M::balRinnert, 0, true, "+\x03"sv},
    {M::balMuller, 0, true, "+\x03"sv},
    {M::balDigitron, 0},
    {M::balDigitron_UL, 0, true, "DEF@\r\x03"sv},
    {M::balLucasTec, 0, true, "\x02\r kgKGLlTtBb"sv},
    {M::balLider, 0},
    {M::balSaturno, 0},
    {M::balSaturno, 1},
    {M::balAFTS, 0},
    {M::balMicheletti, 0},                               // P15
    {M::balMicheletti, 1},                               // the fixed form
    {M::balAlfa, 0},
    {M::balLibratek, 0},
    {M::balLibratekWT3000IR, 0},
    {M::balWeightechWT1000, 0},
    {M::balWeightechWT3000_ABS, 0},
    {M::balWeightechWT27R_ETH, 0},
    {M::balMarelCG62XL, 0},
    {M::balPrecision, 0},
    {M::balLenkeLK2500, 0},
    {M::balCapital, 0, true, "E\r"sv},                   // after the last "E", up to the byte before CR
    {M::balWeighTRUTest, 0, true, "[]U"sv},
};

bool EhDigito(char c) noexcept { return c >= '0' && c <= '9'; }
// A digit as the form's scale may send it: Saturno's also with the high
// bit set (0xB0 to 0xB9).
bool DigitoDe(const TFormaOraculo& forma, char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return EhDigito(c) || (forma.Modelo == M::balSaturno && b >= 0xB0 && b <= 0xB9);
}
bool EhAlfanumerico(char c) noexcept {
    return EhDigito(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A byte a free number cannot hold and that does not move it: printable,
// no digit, no decimal point, no sign, no blank, nothing of the grammar.
bool Estranho(const TFormaOraculo& forma, char byte) noexcept {
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x21 || b > 0x7E || EhDigito(byte)) return false;
    if (std::string_view(".,+-").find(byte) != std::string_view::npos) return false;
    return forma.Estrutura.find(byte) == std::string_view::npos;
}

// The harm makes the frame a whole frame of another of the model's forms,
// which the driver must take as it comes:
// - an ETX at byte 8, or a CR at byte 17 or 22, of a general Toledo frame
//   ends a B frame (8 bytes: six digits are grams there too), a P03 frame
//   (17 bytes) or an A frame (22 bytes): the driver is told no format;
// - a point for a digit of Micheletti's P15 field, leaving three decimals:
//   that field carries grams, or kilograms with three decimals;
// - a byte right before the STX of Toledo 2090's weight record (put in, an
//   STX put in after it, or a byte in place of the line break) makes a
//   17-byte record, which the model reads in tens of grams.
bool Outro(const TFormaOraculo& forma, const std::string& q, std::size_t posicao, char byte, bool trocando) {
    if (forma.Modelo == M::balToledo)
        return (byte == Byte::ETX && posicao == 7) || (byte == Byte::CR && (posicao == 16 || posicao == 21));
    if (forma.Modelo == M::balMicheletti && forma.Formato == 0)
        return trocando && (byte == '.' || byte == ',') && posicao == 3;
    if (forma.Modelo == M::balToledo2090) {
        const auto stx = q.find(Byte::STX);
        if (stx == std::string::npos) return false;
        return trocando ? posicao == stx - 1 : posicao == stx || (posicao == stx + 1 && byte == Byte::STX);
    }
    return false;
}

TPesoLido Decodificar(TVornBALModelo modelo, const std::string& bytes) {
    // A manual timer: decoding needs no event loop and no device traffic.
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(modelo);
    try {
        return bal.BAL().Decodificar(bytes);
    } catch (const Exception&) {
        // Toledo 2090 raises for a reply of one line: no weight.
        return {};
    }
}

}  // namespace

std::span<const TFormaOraculo> FormasOraculo() noexcept { return kFormas; }

const char* ToString(TDano dano) noexcept {
    switch (dano) {
        case TDano::Inserir: return "insert";
        case TDano::Apagar: return "delete";
        case TDano::Trocar: return "replace";
        case TDano::Cortar: return "cut";
        case TDano::Ruido: return "noise before";
    }
    return "";
}

std::optional<TQuadroOraculo> QuadroOraculo(const TFormaOraculo& forma, double pesoKg) {
    const sim::TSimModelo& linha = sim::SimModeloDe(forma.Modelo);
    if (linha.Modelo != forma.Modelo || forma.Formato < 0 ||
        static_cast<std::size_t>(forma.Formato) >= linha.Campos.size())
        return std::nullopt;
    const sim::TContexto contexto{sim::TemplatePadrao, forma.Formato};
    if (!sim::PesoForaDoCampo(linha, contexto, pesoKg).empty()) return std::nullopt;

    TQuadroOraculo q;
    q.Bytes = linha.Resposta({pesoKg, sim::TEstado::Estavel}, contexto);
    // The models that answer with several frames: the first one.
    if (forma.Modelo == M::balToledo2180 || forma.Modelo == M::balToledoTi420 || forma.Modelo == M::balLucasTec)
        q.Bytes.resize(q.Bytes.find('\r') + 1);

    std::string campo = sim::EscreverCampo(linha.Campos[static_cast<std::size_t>(forma.Formato)], pesoKg);
    if (forma.Modelo == M::balAFTS) {
        std::reverse(campo.begin(), campo.end());
        q.CampoInvertido = true;
    }
    if (forma.Modelo == M::balSaturno && forma.Formato == 1)
        for (char& c : campo)
            if (EhDigito(c)) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    const auto inicio = q.Bytes.find(campo);
    if (inicio == std::string::npos) return std::nullopt;
    q.InicioCampo = inicio;
    q.TamanhoCampo = campo.size();

    q.Limpo = Decodificar(forma.Modelo, q.Bytes);
    if (q.Limpo.Status != TStatusPeso::Ok) return std::nullopt;
    return q;
}

std::optional<std::string> Danificar(const TFormaOraculo& forma, const TQuadroOraculo& quadro, TDano dano,
                                     std::size_t posicao, char byte, std::string_view ruido) {
    std::string q = quadro.Bytes;
    switch (dano) {
        case TDano::Inserir:
            if (posicao > q.size()) return std::nullopt;
            if (forma.CampoLivre && !Estranho(forma, byte)) return std::nullopt;
            if (Outro(forma, q, posicao, byte, false)) return std::nullopt;
            q.insert(posicao, 1, byte);
            return q;
        case TDano::Apagar:
            if (forma.CampoLivre || posicao >= q.size()) return std::nullopt;
            q.erase(posicao, 1);
            return q;
        case TDano::Trocar: {
            if (posicao >= q.size() || DigitoDe(forma, byte) || q[posicao] == byte) return std::nullopt;
            if (forma.BytesDeStatus.find(static_cast<char>(posicao)) != std::string_view::npos) return std::nullopt;
            if (Outro(forma, q, posicao, byte, true)) return std::nullopt;
            if (forma.CampoLivre && !Estranho(forma, byte)) return std::nullopt;
            const std::size_t fim = quadro.InicioCampo + quadro.TamanhoCampo;
            if (byte == ' ' && posicao >= quadro.InicioCampo && posicao < fim) {
                // Only blanks before it in the field: the padding grows by one.
                bool preenchimento = true;
                if (quadro.CampoInvertido)
                    for (std::size_t i = posicao + 1; i < fim; ++i) preenchimento = preenchimento && q[i] == ' ';
                else
                    for (std::size_t i = quadro.InicioCampo; i < posicao; ++i) preenchimento = preenchimento && q[i] == ' ';
                if (preenchimento) return std::nullopt;
            }
            q[posicao] = byte;
            return q;
        }
        case TDano::Cortar:
            if (forma.CampoLivre || posicao == 0 || posicao >= q.size()) return std::nullopt;
            q.resize(posicao);
            return q;
        case TDano::Ruido: {
            if (ruido.empty()) return std::nullopt;
            // A frame's opening or closing byte in the noise makes a frame
            // of its own, or the end of one, which no decoder can tell from
            // the scale's.
            const char abre = q.front(), fecha = q.back();
            for (const char c : ruido) {
                if ((!EhAlfanumerico(abre) && c == abre) || (!EhAlfanumerico(fecha) && c == fecha)) return std::nullopt;
                if (forma.CampoLivre && forma.Estrutura.find(c) != std::string_view::npos) return std::nullopt;
            }
            return std::string(ruido) + q;
        }
    }
    return std::nullopt;
}

std::string JulgarOraculo(const TFormaOraculo& forma, const TQuadroOraculo& quadro, const std::string& danificado) {
    const TPesoLido lido = Decodificar(forma.Modelo, danificado);
    if (lido.Status != TStatusPeso::Ok || lido.Kg == quadro.Limpo.Kg) return {};
    return std::string(ToString(forma.Modelo)) + " form " + std::to_string(forma.Formato) + ": " +
           VisualizarBytes(danificado) + " reads ok " + DoubleParaTexto(lido.Kg) + " kg; the frame " +
           VisualizarBytes(quadro.Bytes) + " says " + DoubleParaTexto(quadro.Limpo.Kg);
}

}  // namespace vornbal::fuzz
