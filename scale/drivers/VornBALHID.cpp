#include "scale/drivers/VornBALHID.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "device/VornDevice.h"

namespace vornbal {

namespace {

// Data report, report id 3, six bytes:
//   0    report id: 3
//   1    status: 1 fault, 2 stable at zero, 3 in motion, 4 stable,
//        5 under zero, 6 over weight, 7 needs calibration, 8 needs re-zeroing
//   2    unit: 1 mg, 2 g, 3 kg, 4 carat, 5 tael, 6 grain, 7 pennyweight,
//        8 metric ton, 9 avoirdupois ton, 10 troy ounce, 11 ounce, 12 pound
//   3    exponent, a signed byte: weight = value x 10^exponent
//   4-5  value, 16 bits little-endian
// 03 04 02 00 E8 03: stable, 1000 g.  03 04 0B FF 23 00: stable, 3.5 oz.
constexpr unsigned char kIdDados = 3;
constexpr std::size_t kTamanhoDados = 6;

enum class TComPeso { Nenhum, Zero, Instavel, Estavel, Negativo, Sobrepeso };

struct TStatusRelatorio {
    TComPeso Leitura;
    const char* Erro;  // the scale's own fault, by name; null for a reading
};

constexpr std::array<TStatusRelatorio, 9> kStatus{{
    {TComPeso::Nenhum, nullptr},  // 0: no status
    {TComPeso::Nenhum, "falha da balança"},
    {TComPeso::Zero, nullptr},
    {TComPeso::Instavel, nullptr},
    {TComPeso::Estavel, nullptr},
    {TComPeso::Negativo, nullptr},
    {TComPeso::Sobrepeso, nullptr},
    {TComPeso::Nenhum, "balança precisa de calibração"},
    {TComPeso::Nenhum, "balança precisa ser zerada"},
}};

// A unit as kilograms: multiplier x 10^expoente. Decimal units keep a
// multiplier of 1 (or 2), so 1250 g is 1.25 kg exactly.
struct TUnidade {
    double Multiplicador;
    int Expoente;
};

constexpr std::array<TUnidade, 13> kUnidades{{
    {0, 0},             // 0: no unit
    {1, -6},            // milligram
    {1, -3},            // gram
    {1, 0},             // kilogram
    {2, -4},            // carat, 200 mg
    {37.79936375, -3},  // tael (Hong Kong, 37.799 g)
    {64.79891, -6},     // grain
    {1.55517384, -3},   // pennyweight
    {1, 3},             // metric ton
    {907.18474, 0},     // avoirdupois (short) ton, 2000 lb
    {31.1034768, -3},   // troy ounce
    {28.349523125, -3}, // ounce
    {0.45359237, 0},    // pound
}};

double Quilos(unsigned valor, const TUnidade& unidade, int expoente) {
    const double numero = valor * unidade.Multiplicador;
    const int potencia = expoente + unidade.Expoente;
    // Dividing by an exact power of ten rounds once: 1250 / 1000 is 1.25.
    return potencia >= 0 ? numero * std::pow(10.0, potencia) : numero / std::pow(10.0, -potencia);
}

TPesoLido ErroDaBalanca(const char* nome) {
    TPesoLido r = TPesoLido::Com(Peso::Erro, TStatusPeso::Erro);
    r.Nota = nome;
    return r;
}

bool EhRelatorioDeDados(std::string_view r) {
    return r.size() >= kTamanhoDados && static_cast<unsigned char>(r[0]) == kIdDados;
}

}  // namespace

TPesoLido DecodificarRelatorioBalanca(std::string_view r) {
    if (!EhRelatorioDeDados(r)) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(r[i]); };
    if (byte(1) >= kStatus.size()) return 0;
    const TStatusRelatorio& status = kStatus[byte(1)];
    if (status.Erro != nullptr) return ErroDaBalanca(status.Erro);
    if (status.Leitura == TComPeso::Nenhum) return 0;
    if (status.Leitura == TComPeso::Zero) return TPesoLido::Medido(0);
    const bool temUnidade = byte(2) > 0 && byte(2) < kUnidades.size();
    const int expoente = static_cast<std::int8_t>(byte(3));
    const unsigned valor = byte(4) | (static_cast<unsigned>(byte(5)) << 8);
    // Over weight needs no figure; the others are no weight without a unit.
    if (status.Leitura == TComPeso::Sobrepeso)
        return TPesoLido::Sinalizado(TStatusPeso::Sobrepeso, temUnidade ? Quilos(valor, kUnidades[byte(2)], expoente) : 0);
    if (!temUnidade) return 0;
    const double kg = Quilos(valor, kUnidades[byte(2)], expoente);
    switch (status.Leitura) {
        case TComPeso::Instavel: return TPesoLido::Sinalizado(TStatusPeso::Instavel, kg);
        case TComPeso::Negativo: return TPesoLido::Sinalizado(TStatusPeso::Negativo, 0.0 - kg);
        default: return TPesoLido::Medido(kg);
    }
}

TVornBALHID::TVornBALHID(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "HID";
    // Decoding bytes without their report bounds (decode, a capture):
    // each data report is six bytes from its id.
    SetFormatoQuadro(QuadroDeTamanho(std::string(1, static_cast<char>(kIdDados)), kTamanhoDados));
}

TPesoLido TVornBALHID::Decodificar(const std::string& aResposta) { return DecodificarRelatorioBalanca(aResposta); }

// Only the reports already waiting are stale, and only those are dropped. A
// transport that cannot tell what waits (an application's hook) is left
// alone: draining it waits for a silence that a scale reporting all the time
// never gives, and the wait would come on top of the reading's time-out.
void TVornBALHID::SolicitarPeso() {
    if (fpDevice->BytesParaLer() > 0) LimparEntrada();
}

void TVornBALHID::LeSerial(int MillisecTimeOut) {
    const int tempo = MillisecTimeOut > 0 ? MillisecTimeOut : fpDevice->TimeOutMilissegundos();
    const long long prazo = AgoraMs() + tempo;
    std::optional<std::string> dados;  // the newest data report
    std::string ultimo;                // the newest report of any kind
    bool calou = false;
    TPesoLido resultado;
    try {
        for (int lidos = 0; lidos < MaxRelatoriosPorLeitura; ++lidos) {
            const long long restante = prazo - AgoraMs();
            // With a report in hand, only those already waiting are newer.
            if (dados && (restante <= 0 || fpDevice->BytesParaLer() <= 0)) break;
            if (restante <= 0) break;
            auto lido = LerPedaco(restante, calou);
            if (!lido || calou) break;
            std::string relatorio = std::move(*lido);
            RegistrarRX(relatorio);
            ultimo = relatorio;
            if (EhRelatorioDeDados(relatorio)) dados = std::move(relatorio);
        }
        if (dados)
            resultado = Decodificar(*dados);
        else if (!ultimo.empty())
            resultado = TPesoLido::Com(Peso::SemResposta, TStatusPeso::Invalida);  // reports, none of weight
        else
            resultado = TPesoLido::Com(calou ? Decodificar({}).Valor : Peso::Erro, TStatusPeso::SemResposta);
    } catch (...) {
        // Whatever the device raised (it went away), a reading ends in -9.
        resultado = TPesoLido::Com(Peso::Erro, TStatusPeso::Erro);
    }
    fpSemQuadro = !dados;
    TLeituraPeso leitura;
    leitura.Valor = resultado.Valor;
    leitura.Peso = resultado.Kg;
    leitura.Status = resultado.Status;
    leitura.Resposta = dados ? *dados : ultimo;
    leitura.Detalhe = resultado.Nota != nullptr ? resultado.Nota : "";
    leitura.Hora = std::chrono::system_clock::now();
    Restaurar(leitura);
    GravaLog(LinhaResultado() + (leitura.Detalhe.empty() ? "" : " - " + leitura.Detalhe), true);
}

double TVornBALHID::LePeso(int MillisecTimeOut) {
    const long long fim = AgoraMs() + std::max(MillisecTimeOut, 0);
    SolicitarPeso();
    LeSerial(static_cast<int>(std::clamp<long long>(fim - AgoraMs(), 1, INT32_MAX)));
    return fpUltimoPesoLido;
}

}  // namespace vornbal
