// The replies each scale's manual shows, and the awkward ones around them
// (the table in RespostasDosManuais.h). Every row is checked three ways:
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

#include "RespostasDosManuais.h"
#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "util/VornFd.h"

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
