// The replies each scale's manual shows, and the awkward ones around them
// (the table in RespostasDosManuais.h). Every row is checked three ways:
//   - decoded as `vornbal decode` decodes it (LerResposta);
//   - read from a pseudo-terminal whose scale answers the model's request
//     with those bytes and nothing more: whole, in two pieces, a byte at a
//     time;
//   - for scales that send on their own, read from a line that repeats them.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "RespostasDosManuais.h"
#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

using M = TVornBALModelo;

namespace {

// What a reading on the line gives for the example.
Exemplo NaLinhaDe(const Exemplo& e) {
    if (!e.semFimNaLinha) return e;
    Exemplo r = e;
    r.valor = -9;
    r.status = TStatusPeso::TempoEsgotado;
    return r;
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

// How a scale on the line says a reply

enum class Entrega { Inteira, EmDuasPartes, ByteAByte };

const char* NomeDaEntrega(Entrega e) {
    switch (e) {
        case Entrega::Inteira: return "whole";
        case Entrega::EmDuasPartes: return "in two pieces";
        case Entrega::ByteAByte: return "a byte at a time";
    }
    return "";
}

Script Entregar(const std::string& bytes, Entrega modo) {
    switch (modo) {
        case Entrega::Inteira: return Whole(bytes);
        // Well within the silence that ends a reply: one reply still.
        case Entrega::EmDuasPartes: return Split(bytes, bytes.size() / 2, 20);
        case Entrega::ByteAByte: return ByteByByte(bytes, 2);
    }
    return {};
}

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
std::unique_ptr<TVornBAL> NaLinha(const Exemplo& e, const PtyScale& linha) {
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
        PtyScale linha;
        std::vector<Script> respostas;
        if (!e.anterior.empty()) respostas.push_back(Entregar(e.anterior, modo));
        respostas.push_back(Entregar(e.resposta, modo));
        linha.SetRequest(pedido);
        if (!pedido.empty()) linha.SetReplies(respostas);
        auto bal = NaLinha(e, linha);
        if (pedido.empty()) {
            // A scale that sends on its own is joined where one of its
            // frames ends: the line end of the frame before comes first
            // (a frame opened by SOH needs none).
            Script roteiro = respostas.back();
            if (e.modelo != M::balLider) roteiro.insert(roteiro.begin(), Piece{CR, 0});
            linha.Send(std::move(roteiro));
        }
        if (!e.anterior.empty()) bal->LePeso(TempoDaLeitura(e));
        const double valor = bal->LePeso(TempoDaLeitura(e));
        Conferir(NaLinhaDe(e), valor, bal->UltimaLeitura().Status, bal->UltimaResposta(),
                 Contexto(e, separador, NomeDaEntrega(modo)));
        if (!pedido.empty()) {
            EXPECT_GE(linha.Requests(), e.anterior.empty() ? 1 : 2) << NomeDaEntrega(modo);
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
    PtyScale linha;
    auto bal = NaLinha(e, linha);
    linha.Send({}, {{e.resposta, 10}});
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
    PtyScale linha;
    linha.SetRequest(PedidoDe(e.modelo));
    linha.SetReplies({ByteByByte(e.resposta, 8)});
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
