// The simulator as a serial line: bytes paced by the baud rate, frames cut
// in two, nothing flushed for the reader, a sender that never waits for
// its reader, a reader of another framing that gets what its UART would,
// and weights a reply form has no room for refused. The line is read raw
// from the pseudo-terminal, and through the library where its framing is
// what is tried.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "sim/SimLinha.h"
#include "sim/SimModelos.h"
#include "util/VornFd.h"
#include "util/VornUtil.h"

namespace vornbal {
namespace {

using M = TVornBALModelo;
using sim::TEstado;
using Relogio = std::chrono::steady_clock;

// The pty's other end, raw, as a program opens a serial port: keeping the
// parity check the simulator left there, or with the input flags given
// (0: 8N1, nothing checked).
class TLinha {
public:
    explicit TLinha(const std::string& porta, std::optional<tcflag_t> entrada = std::nullopt)
        : fs_fd(::open(porta.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (!fs_fd) return;
        termios t{};
        if (::tcgetattr(fs_fd.Get(), &t) != 0) return;
        ::cfmakeraw(&t);
        if (entrada) t.c_iflag = *entrada;
        ::tcsetattr(fs_fd.Get(), TCSANOW, &t);
    }
    bool Aberta() const { return fs_fd.Valid(); }
    bool Escrever(const std::string& bytes) {
        return ::write(fs_fd.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until pronto() holds for what was read so far, or the deadline;
    // each read is one entry of Leituras.
    template <class Pronto>
    bool LerAte(int prazoMs, Pronto pronto) {
        const auto prazo = Relogio::now() + std::chrono::milliseconds(prazoMs);
        while (!pronto(fs_lido)) {
            const auto resta = std::chrono::ceil<std::chrono::milliseconds>(prazo - Relogio::now()).count();
            if (resta <= 0) return false;
            pollfd p{fs_fd.Get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(resta)) <= 0) continue;
            char bloco[65536];
            const ssize_t n = ::read(fs_fd.Get(), bloco, sizeof bloco);
            if (n <= 0) continue;
            fs_lido.append(bloco, static_cast<std::size_t>(n));
            Leituras.push_back(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool LerBytes(std::size_t quantos, int prazoMs) {
        return LerAte(prazoMs, [&](const std::string& lido) { return lido.size() >= quantos; });
    }
    const std::string& Lido() const { return fs_lido; }
    void Esquecer() {
        fs_lido.clear();
        Leituras.clear();
    }
    std::vector<std::size_t> Leituras;

private:
    TVornFd fs_fd;
    std::string fs_lido;
};

std::string Quadro(M modelo, int formato, double kg) {
    return sim::SimModeloDe(modelo).Resposta({kg, TEstado::Estavel}, {sim::TemplatePadrao, formato});
}

double Segundos(Relogio::duration d) { return std::chrono::duration<double>(d).count(); }

// The whole frames the bytes start with, by which of the given frames each
// one is; stops at the first bytes that are none of them.
struct TQuadros {
    std::vector<std::size_t> Quais;
    bool SoQuadros = false;  // nothing else follows but the start of one
};

TQuadros Quadros(const std::string& bytes, const std::vector<std::string>& quadros) {
    TQuadros r;
    std::size_t i = 0;
    for (bool achou = true; achou;) {
        achou = false;
        for (std::size_t q = 0; q < quadros.size() && !achou; ++q) {
            if (bytes.compare(i, quadros[q].size(), quadros[q]) == 0) {
                r.Quais.push_back(q);
                i += quadros[q].size();
                achou = true;
            }
        }
    }
    const std::string resto = bytes.substr(i);
    for (const auto& q : quadros) r.SoQuadros = r.SoQuadros || q.starts_with(resto);
    return r;
}

// The simulator's log lines that record bytes sent ("TX -> ..."), without
// their time.
std::vector<std::string> Enviados(const std::string& log) {
    std::vector<std::string> enviados;
    for (const auto& linha : test::ReadLines(log))
        if (const auto p = linha.find(" TX -> "); p != std::string::npos) enviados.push_back(linha.substr(p + 7));
    return enviados;
}

// Waits, on its output pipes, until the simulator's standard error holds
// the text.
bool EsperarErro(TSim& sim, const std::string& texto, int prazoMs) {
    const auto prazo = Relogio::now() + std::chrono::milliseconds(prazoMs);
    while (sim.processo->Erros().find(texto) == std::string::npos) {
        if (Relogio::now() >= prazo) return false;
        sim.processo->LerLinha(50);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Pacing

struct CasoRitmo {
    const char* nome;
    M modelo;
    int formato;
    std::vector<std::string> argumentos;
    int baud;
    int bitsPorByte;
    unsigned char mascara;  // the data bits that reach the reader
};

// A continuous sender faster than its line keeps the line busy: the bytes
// come at the line's rate, a frame over several reads, and only whole
// frames (the ones that did not fit in the line's queue are dropped whole).
TEST(SimLinha, BytesComeAtTheLinesRateInWholeFrames) {
    const CasoRitmo casos[] = {
        {"1200 8N1", M::balToledo, 4, {"--model", "balToledo", "--format", "eth", "--baud", "1200"}, 1200, 10, 0xFF},
        {"2400 7E2",
         M::balSaturno,
         1,
         {"--model", "balSaturno", "--format", "highbit", "--baud", "2400", "--framing", "7E2"},
         2400,
         11,
         0x7F},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string quadro = Quadro(c.modelo, c.formato, 1.25);
        for (char& b : quadro) b = static_cast<char>(static_cast<unsigned char>(b) & c.mascara);
        const auto sim = IniciarSim(Com(c.argumentos, {"--pty", "--weight", "1.25", "--continuous", "20"}));
        ASSERT_TRUE(sim);
        TLinha linha(sim->porta);
        ASSERT_TRUE(linha.Aberta());

        // About a second of the line.
        const std::size_t alvo = static_cast<std::size_t>(c.baud / c.bitsPorByte);
        const auto inicio = Relogio::now();
        ASSERT_TRUE(linha.LerBytes(1, 5000));
        const std::size_t primeiros = linha.Lido().size();
        ASSERT_TRUE(linha.LerBytes(alvo, 10000)) << linha.Lido().size() << " bytes";
        const double decorrido = Segundos(Relogio::now() - inicio);

        // The bytes after the first read left the simulator after it, one
        // per character time at most (a few spared for bytes written just
        // before that read and handed over by the kernel just after).
        const std::size_t depois = linha.Lido().size() - primeiros;
        ASSERT_GT(depois, 10u);
        EXPECT_GE(decorrido, static_cast<double>(depois - 10) * c.bitsPorByte / c.baud);
        const auto quadros = Quadros(linha.Lido(), {quadro});
        EXPECT_GE(quadros.Quais.size(), 1u);
        EXPECT_TRUE(quadros.SoQuadros) << VisualizarBytes(linha.Lido());
        EXPECT_GT(linha.Leituras.size(), quadros.Quais.size() + 1) << "frames did not arrive a few bytes at a time";
    }
}

// ---------------------------------------------------------------------------
// Splitting

// Asks a Toledo (form a, 22 bytes) for its weight six times with --split:
// every reply is whole and takes at least the pause between its pieces.
// Returns the pieces the log shows, in order.
std::vector<std::string> PerguntarComCortes(const std::string& semente) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim = IniciarSim({"--model", "balToledo", "--format", "a", "--pty", "--weight", "1.25", "--baud",
                                 "115200", "--split", "--seed", semente, "--log", log});
    EXPECT_TRUE(sim);
    if (!sim) return {};
    TLinha linha(sim->porta);
    EXPECT_TRUE(linha.Aberta());
    const std::string quadro = Quadro(M::balToledo, 1, 1.25);
    for (int i = 0; i < 6; ++i) {
        linha.Esquecer();
        const auto inicio = Relogio::now();
        EXPECT_TRUE(linha.Escrever(std::string(1, Byte::ENQ)));
        EXPECT_TRUE(linha.LerBytes(quadro.size(), 5000));
        EXPECT_GE(Segundos(Relogio::now() - inicio), 0.005 + static_cast<double>(quadro.size()) * 10 / 115200);
        EXPECT_EQ(linha.Lido(), quadro);
    }
    EXPECT_TRUE(sim->Comando("quit"));
    EXPECT_EQ(sim->processo->Esperar(5000), 0);
    const std::vector<std::string> pecas = Enviados(log);
    EXPECT_EQ(pecas.size(), 12u) << test::ReadFile(log);
    for (std::size_t i = 0; i + 1 < pecas.size(); i += 2) {
        EXPECT_EQ(pecas[i] + pecas[i + 1], VisualizarBytes(quadro));
        EXPECT_FALSE(pecas[i].empty());
        EXPECT_FALSE(pecas[i + 1].empty());
    }
    return pecas;
}

TEST(SimLinha, SplitFramesArriveWholeAndTheSeedRepeatsTheCuts) {
    const auto primeira = PerguntarComCortes("7");
    const auto segunda = PerguntarComCortes("7");
    const auto outra = PerguntarComCortes("8");
    EXPECT_EQ(primeira, segunda);
    EXPECT_NE(primeira, outra);
    // Six cuts, not all at one byte.
    std::vector<std::string> primeirasPecas;
    for (std::size_t i = 0; i < primeira.size(); i += 2) primeirasPecas.push_back(primeira[i]);
    ASSERT_FALSE(primeirasPecas.empty());
    EXPECT_NE(std::count(primeirasPecas.begin(), primeirasPecas.end(), primeirasPecas[0]),
              static_cast<std::ptrdiff_t>(primeirasPecas.size()));
}

// ---------------------------------------------------------------------------
// Nobody reading

// Frames nobody reads wait in the reader's buffer, whole and in order: no
// flush. Meanwhile the simulator goes on (alive, taking commands), and the
// newest frames carry the weight set while nobody read.
TEST(SimLinha, UnreadFramesWaitWholeWhileTheSenderGoesOn) {
    const auto sim = IniciarSim({"--model", "balLider", "--pty", "--weight", "1.25", "--continuous", "50"});
    ASSERT_TRUE(sim);
    TLinha linha(sim->porta);
    ASSERT_TRUE(linha.Aberta());
    EXPECT_EQ(sim->processo->Esperar(1000), std::nullopt) << "the simulator stopped: " << sim->processo->Erros();
    ASSERT_TRUE(sim->Comando("weight 2.5"));
    EXPECT_EQ(sim->processo->Esperar(1000), std::nullopt) << "the simulator stopped: " << sim->processo->Erros();

    const std::string velho = Quadro(M::balLider, 0, 1.25), novo = Quadro(M::balLider, 0, 2.5);
    ASSERT_TRUE(linha.LerAte(5000, [&](const std::string& lido) { return lido.find(novo) != std::string::npos; }))
        << VisualizarBytes(linha.Lido());
    const auto quadros = Quadros(linha.Lido(), {velho, novo});
    EXPECT_TRUE(quadros.SoQuadros) << "not whole frames: " << VisualizarBytes(linha.Lido());
    const auto velhos = static_cast<std::size_t>(std::count(quadros.Quais.begin(), quadros.Quais.end(), 0u));
    // About twenty were sent in the first second; a flush leaves one at most.
    EXPECT_GE(velhos, 10u);
    EXPECT_TRUE(std::is_sorted(quadros.Quais.begin(), quadros.Quais.end())) << "an old frame after a new one";

    ASSERT_TRUE(sim->Comando("quit"));
    EXPECT_EQ(sim->processo->Esperar(5000), 0);
}

// A sender far faster than a reader who never reads fills the reader's
// buffer: the bytes that do not fit are lost (the oldest stay, whole), the
// simulator neither blocks nor stops, and once the reader drains the buffer
// the frames carry the current weight again.
TEST(SimLinha, AFullReaderBufferLosesTheNewestBytesWithoutStoppingTheSender) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim = IniciarSim({"--model", "balToledo", "--format", "eth", "--pty", "--weight", "1.25", "--continuous",
                                 "1", "--baud", "4000000", "--log", log});
    ASSERT_TRUE(sim);
    TLinha linha(sim->porta);
    ASSERT_TRUE(linha.Aberta());
    EXPECT_EQ(sim->processo->Esperar(2000), std::nullopt) << "the simulator stopped: " << sim->processo->Erros();
    // It still takes its commands while the buffer is full.
    ASSERT_TRUE(sim->Comando("are-you-there"));
    EXPECT_TRUE(EsperarErro(*sim, "unknown command 'are-you-there'", 5000)) << "blocked on the full line";
    ASSERT_TRUE(sim->Comando("weight 2.5"));

    const std::string velho = Quadro(M::balToledo, 4, 1.25), novo = Quadro(M::balToledo, 4, 2.5);
    ASSERT_TRUE(linha.LerAte(5000, [&](const std::string& lido) { return lido.find(novo) != std::string::npos; }));
    // Dozens of kilobytes would have been sent by now; the buffer kept the
    // first of them, whole frames from the very first byte.
    EXPECT_GE(Quadros(linha.Lido(), {velho}).Quais.size(), 100u);
    EXPECT_NE(test::ReadFile(log).find("TX lost (the reader's buffer is full)"), std::string::npos);

    ASSERT_TRUE(sim->Comando("quit"));
    EXPECT_EQ(sim->processo->Esperar(5000), 0);
}

// ---------------------------------------------------------------------------
// A reader of another framing

// What the simulator makes of the settings a reader leaves on the
// pseudo-terminal, which keeps no data bits and no parity enable.
TEST(SimLinha, TheReadersFramingIsTakenFromWhatThePseudoTerminalKeeps) {
    const sim::TQuadroUart s7E1{9600, 7, 'E', 1}, s8E1{9600, 8, 'E', 1}, s8N1{9600, 8, 'N', 1};
    struct Caso {
        const char* nome;
        sim::TQuadroUart simulador;
        tcflag_t cflag, iflag;
        const char* leitor;
    };
    const Caso casos[] = {
        {"8N1 reader of a 7E1 scale", s7E1, CS8, 0, "4800 8N1"},
        {"7E1 reader of a 7E1 scale", s7E1, CS7 | PARENB, INPCK, "4800 7E1"},
        {"7O1 reader of a 7E1 scale", s7E1, CS7 | PARENB | PARODD, INPCK | IGNPAR, "4800 7O1"},
        {"8E1 reader of an 8E1 scale", s8E1, CS8 | PARENB, INPCK, "4800 8E1"},
        {"7E2 reader of an 8N1 scale", s8N1, CS7 | PARENB | CSTOPB, INPCK, "4800 7E2"},
        {"7M1 reader of an 8N1 scale", s8N1, CS7 | PARENB | CMSPAR | PARODD, INPCK, "4800 7M1"},
        {"7S1 reader of an 8N1 scale", s8N1, CS7 | PARENB | CMSPAR, INPCK | PARMRK, "4800 7S1"},
        // What a pseudo-terminal cannot tell apart.
        {"7E1 reader without INPCK", s7E1, CS7 | PARENB, 0, "4800 8N1"},
        {"8E1 reader of an 8N1 scale", s8N1, CS8 | PARENB, INPCK, "4800 7E1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        termios t{};
        ::cfmakeraw(&t);
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | c.cflag | CREAD | CLOCAL;
        t.c_iflag = c.iflag;
        ::cfsetspeed(&t, B4800);
        int mestre = -1, escravo = -1;
        ASSERT_EQ(::openpty(&mestre, &escravo, nullptr, &t, nullptr), 0);
        const TVornFd m(mestre), e(escravo);
        const auto leitor = sim::QuadroDoLeitor(e.Get(), c.simulador);
        ASSERT_TRUE(leitor);
        EXPECT_EQ(sim::TextoQuadro(*leitor), c.leitor);
        EXPECT_EQ(leitor->Entrada, c.iflag);
        // A reader that changes nothing is taken for the line's own framing.
        ASSERT_TRUE(sim::AplicarQuadro(e.Get(), c.simulador));
        const auto inalterado = sim::QuadroDoLeitor(e.Get(), c.simulador);
        ASSERT_TRUE(inalterado);
        EXPECT_EQ(sim::TextoQuadro(*inalterado), sim::TextoQuadro(c.simulador));
    }
}

// Reads until a reply's ETX, whatever bit 7 holds.
bool LerAteEtx(TLinha& linha) {
    return linha.LerAte(10000, [](const std::string& lido) {
        return !lido.empty() && (lido.back() & 0x7F) == Byte::ETX;
    });
}

// A 7E1 scale read at 8N1 shows its parity bit in bit 7, as a real UART
// hands it over; read by the library set to 7E1, its weight.
TEST(SimLinha, A7E1ScaleGivesItsParityBitTo8N1AndItsWeightTo7E1) {
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--framing", "7E1"});
    ASSERT_TRUE(sim);
    const std::string quadro = Quadro(M::balToledo, 0, 1.25);
    {
        TLinha linha(sim->porta, 0);
        ASSERT_TRUE(linha.Aberta());
        ASSERT_TRUE(linha.Escrever(test::ENQ));
        ASSERT_TRUE(LerAteEtx(linha)) << VisualizarBytes(linha.Lido());
        EXPECT_EQ(VisualizarBytes(linha.Lido()), VisualizarBytes(test::ComParidade(quadro, 'E')));
        // Not only bytes whose even parity is 0.
        EXPECT_NE(linha.Lido(), quadro);
    }
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(M::balToledo);
    bal.Device().SetData(7);
    bal.Device().SetParity(TVornSerialParity::pEven);
    bal.SetPorta(sim->porta);
    const TLeituraPeso lida = bal.LerPeso(10000);
    EXPECT_DOUBLE_EQ(lida.Valor, 1.25) << VisualizarBytes(lida.Resposta);
    EXPECT_EQ(lida.Status, TStatusPeso::Ok) << ToString(lida.Status);
    bal.Desativar();
}

// An 8N1 scale read by the library at 7E1: bit 7 is taken for the parity
// bit, and where it is wrong the byte comes as a 0 byte, so the reply
// holds no weight; never 1.25 read through a wrong digit.
TEST(SimLinha, An8N1ScaleReadAt7E1GivesNoWeight) {
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(M::balToledo);
    bal.Device().SetData(7);
    bal.Device().SetParity(TVornSerialParity::pEven);
    bal.SetPorta(sim->porta);
    const TLeituraPeso lida = bal.LerPeso(5000);
    EXPECT_EQ(lida.Status, TStatusPeso::Invalida) << ToString(lida.Status) << " " << VisualizarBytes(lida.Resposta);
    // The reply came, its digits with a wrong bit 7 as 0 bytes.
    EXPECT_NE(lida.Resposta.find(std::string(1, '\0') + "0"), std::string::npos) << VisualizarBytes(lida.Resposta);
    EXPECT_NE(lida.Valor, 1.25);
    bal.Desativar();
}

// A reader that checks a parity and marks errors (PARMRK) gets them as 0
// bytes on a pseudo-terminal, whose own line discipline would double a
// mark's \377; and nothing doubled.
TEST(SimLinha, AReaderThatMarksErrorsGetsThemAs0BytesOnAPseudoTerminal) {
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    // Taken for 7E1: bit 7 checked as an even parity bit.
    TLinha linha(sim->porta, INPCK | PARMRK);
    ASSERT_TRUE(linha.Aberta());
    ASSERT_TRUE(linha.Escrever(test::ENQ));
    ASSERT_TRUE(LerAteEtx(linha)) << VisualizarBytes(linha.Lido());
    std::string esperado = Quadro(M::balToledo, 0, 1.25);
    for (char& c : esperado)
        if (std::popcount(static_cast<unsigned char>(c)) % 2 != 0) c = '\0';
    EXPECT_EQ(VisualizarBytes(linha.Lido()), VisualizarBytes(esperado));
}

// A scale with a parity checks it: a request whose bit 7 is not the
// scale's parity bit reaches it as a 0 byte, and only the one with the
// right bit is answered.
TEST(SimLinha, AScaleWithAParityTakesARequestWithTheWrongBitAsA0Byte) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim =
        IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--framing", "7O1", "--log", log});
    ASSERT_TRUE(sim);
    TLinha linha(sim->porta, 0);
    ASSERT_TRUE(linha.Aberta());
    // ENQ plain (bit 7 clear, an even parity), then with its odd parity bit.
    ASSERT_TRUE(linha.Escrever(test::ENQ + test::ComParidade(test::ENQ, 'O')));
    ASSERT_TRUE(LerAteEtx(linha)) << VisualizarBytes(linha.Lido());
    EXPECT_EQ(VisualizarBytes(linha.Lido()), VisualizarBytes(test::ComParidade(Quadro(M::balToledo, 0, 1.25), 'O')));
    ASSERT_TRUE(sim->Comando("quit"));
    EXPECT_EQ(sim->processo->Esperar(5000), 0);
    std::string recebido;
    for (const auto& linhaLog : test::ReadLines(log))
        if (const auto p = linhaLog.find(" RX <- "); p != std::string::npos) recebido += linhaLog.substr(p + 7);
    EXPECT_EQ(recebido, VisualizarBytes(std::string(1, '\0') + test::ENQ));
}

// ---------------------------------------------------------------------------
// Weights a reply form has no room for

// For every reply form with a field of fixed width, a weight is accepted
// exactly when writing it leaves the frame as long as ever: the refusal
// comes from the same field the writer fills.
TEST(SimLinha, AWeightIsAcceptedExactlyWhenItsFieldHoldsIt) {
    const double pesos[] = {0,      1.25,      9.999,   9.9994, 9.9996, 10,     99.999,  99.9996, 100,   999.99,
                            999.994, 999.995, 999.999, 1000,   9999.99, 9999.999, 10000, 99999.99, 99999.999,
                            100000, 1e6,       1e9,     1e11};
    for (const auto& linha : sim::SimModelos()) {
        // A binary report is always as long; its own test checks it.
        if (linha.ForaDoCampo != nullptr) continue;
        for (std::size_t f = 0; f < linha.Formatos.size(); ++f) {
            const auto formato = static_cast<int>(f);
            const sim::TContexto contexto{sim::TemplatePadrao, formato};
            const bool largo = !linha.Campos.empty() && linha.Campos[f].Largura == 0;
            const std::size_t tamanho = linha.Resposta({0, TEstado::Estavel}, contexto).size();
            const std::size_t tamanhoInstavel = linha.Resposta({0, TEstado::Instavel}, contexto).size();
            for (const double base : pesos) {
                for (const double kg : {base, -base}) {
                    SCOPED_TRACE(std::string(ToString(linha.Modelo)) + " form " + std::to_string(f) + " " +
                                 DoubleParaTexto(kg) + " kg");
                    const bool aceito = sim::PesoForaDoCampo(linha, contexto, kg).empty();
                    if (largo) {
                        EXPECT_TRUE(aceito);
                        continue;
                    }
                    const std::string escrito = linha.Resposta({kg, TEstado::Estavel}, contexto);
                    EXPECT_EQ(aceito, escrito.size() == tamanho) << VisualizarBytes(escrito);
                    // An unstable scale's frames (some drift) fit too.
                    if (aceito) {
                        EXPECT_EQ(linha.Resposta({kg, TEstado::Instavel}, contexto).size(), tamanhoInstavel);
                    }
                }
            }
        }
    }
}

struct CasoLimite {
    std::vector<std::string> modelo;
    const char* demais;
    const char* cabe;  // the largest weight the form holds
    const char* motivo;
};

const CasoLimite kLimites[] = {
    {{"--model", "balToledo", "--format", "eth"}, "250", "99.999",
     "the balToledo reply (form eth) holds -99.999 to 99.999 kg"},
    {{"--model", "balUranoPOP"}, "250", "9.999", "the balUranoPOP reply holds -9.999 to 9.999 kg"},
    {{"--model", "balAFTS"}, "1500", "999.999", "the balAFTS reply holds -999.999 to 999.999 kg"},
    {{"--model", "balPrecision"}, "1500", "999.999", "the balPrecision reply holds -999.999 to 999.999 kg"},
    {{"--model", "balLenkeLK2500"}, "1500", "999.999", "the balLenkeLK2500 reply holds -999.999 to 999.999 kg"},
    {{"--model", "balMarte"}, "1500", "999.999", "the template's %06d holds -99.999 to 999.999 kg"},
    {{"--model", "balMarte"}, "-100", "-99.999", "the template's %06d holds -99.999 to 999.999 kg"},
    {{"--model", "balMicheletti", "--format", "p15"}, "1500", "999.999",
     "the balMicheletti reply (form p15) holds -999.999 to 999.999 kg"},
    {{"--model", "balDigitron"}, "1000", "999.99", "the balDigitron reply holds -999.99 to 999.99 kg"},
};

TEST(SimLinha, WeightOptionTheFormCannotHoldIsAUsageError) {
    for (const auto& c : kLimites) {
        SCOPED_TRACE(c.modelo[1] + " " + c.demais);
        TProcesso recusado(Com({kSim}, Com(c.modelo, {"--pty", "--weight", c.demais})), false);
        EXPECT_EQ(recusado.Esperar(5000), 1);
        EXPECT_EQ(recusado.Saida(), "");
        EXPECT_EQ(recusado.Erros(), std::string("vornbal-sim: --weight ") + c.demais + " does not fit: " + c.motivo +
                                        "\nTry 'vornbal-sim --help' for more information.\n");
        EXPECT_TRUE(IniciarSim(Com(c.modelo, {"--pty", "--weight", c.cabe})));
    }
}

// The weight command with a weight the form cannot hold says so and keeps
// the weight it had: the scale still answers with it.
TEST(SimLinha, WeightCommandTheFormCannotHoldKeepsTheOldWeight) {
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    TLinha linha(sim->porta);
    ASSERT_TRUE(linha.Aberta());
    const auto perguntar = [&](double esperado) {
        linha.Esquecer();
        const std::string quadro = Quadro(M::balToledo, 0, esperado);
        EXPECT_TRUE(linha.Escrever(std::string(1, Byte::ENQ)));
        EXPECT_TRUE(linha.LerBytes(quadro.size(), 5000));
        EXPECT_EQ(linha.Lido(), quadro) << esperado;
    };
    ASSERT_TRUE(sim->Comando("weight 250"));
    EXPECT_TRUE(EsperarErro(*sim,
                            "vornbal-sim: weight 250 does not fit: the balToledo reply (form b) holds -99.999 to "
                            "99.999 kg; the weight stays 1.25\n",
                            5000))
        << sim->processo->Erros();
    perguntar(1.25);
    ASSERT_TRUE(sim->Comando("weight -100"));
    EXPECT_TRUE(EsperarErro(*sim, "weight -100 does not fit", 5000)) << sim->processo->Erros();
    perguntar(1.25);
    // A weight that fits is taken.
    ASSERT_TRUE(sim->Comando("weight 99.999"));
    ASSERT_TRUE(sim->Comando("weight 1000"));
    EXPECT_TRUE(EsperarErro(*sim, "the weight stays 99.999\n", 5000)) << sim->processo->Erros();
    perguntar(99.999);
}

}  // namespace
}  // namespace vornbal
