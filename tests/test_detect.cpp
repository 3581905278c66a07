// Finding a scale's model, baud and framing: the line two mismatched UARTs
// make, the decisions on bytes, and `vornbal detect` against the simulator
// on pseudo-terminals, scales and peers that are no scale.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "cli/CliDetect.h"
#include "cli/CliOpcoesTabela.h"
#include "scale/VornBALModelos.h"
#include "sim/SimLinha.h"
#include "sim/SimModelos.h"
#include "sim/SimModos.h"
#include "util/VornFd.h"
#include "util/VornNotacao.h"
#include "util/VornIni.h"
#include "util/VornSistema.h"
#include "util/VornUtil.h"

namespace vornbal {
namespace {

using M = TVornBALModelo;
using sim::TQuadroUart;

const std::string kToledo = std::string(1, Byte::STX) + "01.250" + std::string(1, Byte::ETX);

TQuadroUart Uart(int baud, int bits, char paridade, int parada = 1, tcflag_t entrada = 0) {
    return {baud, bits, paridade, parada, entrada};
}

std::string Aleatorios(std::size_t n, std::uint32_t semente) {
    std::mt19937 g(semente);
    std::uniform_int_distribution<int> b(0, 255);
    std::string r(n, '\0');
    for (char& c : r) c = static_cast<char>(b(g));
    return r;
}

// ---------------------------------------------------------------------------
// The line between two UARTs

TEST(DetectUart, ALineReadAsItIsSentComesThroughWhole) {
    const std::string bytes = Aleatorios(300, 1);
    struct Caso {
        const char* nome;
        TQuadroUart emissor, receptor;
    };
    const Caso casos[] = {
        {"same 9600 8N1", Uart(9600, 8, 'N'), Uart(9600, 8, 'N')},
        // Extra stop bits are idle line to a receiver of one.
        {"8N2 read as 8N1", Uart(4800, 8, 'N', 2), Uart(4800, 8, 'N', 1)},
        // A UART samples mid-bit: a rate a fraction of a percent off still reads.
        {"4800 read at 4810", Uart(4800, 8, 'N'), Uart(4810, 8, 'N')},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(sim::Atravessar(bytes, c.emissor, c.receptor), bytes);
    }
}

// Whether bit 7 is the even parity of the other seven: what a 7E1
// receiver takes for a good parity.
bool ParidadePar(char c) { return test::ComParidade(std::string(1, c), 'E')[0] == c; }

// What a receiver's c_iflag makes of a byte it flags: a 0 byte, nothing
// (IGNPAR), or the byte marked (PARMRK).
enum class TSinalizado { Zero, Nada, Marca };

// The bytes as received, those that `bom` refuses delivered as `sinalizado`.
std::string Entregue(const std::string& bytes, bool (*bom)(char), TSinalizado sinalizado, unsigned char mascara) {
    std::string r;
    for (const char c : bytes) {
        const auto dado = static_cast<char>(static_cast<unsigned char>(c) & mascara);
        if (bom(c))
            r += dado;
        else if (sinalizado == TSinalizado::Zero)
            r += '\0';
        else if (sinalizado == TSinalizado::Marca)
            r += std::string("\377\0", 2) + dado;
    }
    return r;
}

// What a program reads when the scale's framing and its own differ, as the
// Linux serial driver and line discipline deliver it.
TEST(DetectUart, AReceiverOfAnotherFramingGetsWhatItsDriverDelivers) {
    const std::string texto = "\x02" "01.250 kg W P\x03\r\n";
    // Every other byte with the even parity bit, the rest with the odd one:
    // an 8N1 scale whose bit 7 is a 7E1 reader's parity bit.
    std::string misto;
    for (std::size_t i = 0; i < texto.size(); ++i) misto += test::ComParidade(texto.substr(i, 1), i % 2 ? 'O' : 'E');
    const std::string bytes = Aleatorios(200, 2) + "\377\377";
    // An even parity bit of 1, where the 8N1 reader wants its stop bit.
    const auto paradaBoa = [](char c) { return (__builtin_popcount(static_cast<unsigned char>(c)) & 1) != 0; };
    struct Caso {
        const char* nome;
        TQuadroUart emissor, receptor;
        std::string enviado, lido;
    };
    const Caso casos[] = {
        // The parity bit arrives in bit 7, unchecked without a parity.
        {"7E1 read as 8N1", Uart(2400, 7, 'E'), Uart(2400, 8, 'N'), texto, test::ComParidade(texto, 'E')},
        {"7O1 read as 8N1", Uart(2400, 7, 'O'), Uart(2400, 8, 'N'), texto, test::ComParidade(texto, 'O')},
        {"7E2 read as 8N1 with INPCK", Uart(2400, 7, 'E', 2), Uart(2400, 8, 'N', 1, INPCK), texto,
         test::ComParidade(texto, 'E')},
        // Bit 7 taken for the parity bit: unchecked, the low seven bits.
        {"8N1 read as 7E1", Uart(2400, 8, 'N'), Uart(2400, 7, 'E'), misto, texto},
        {"8N1 read as 7E1 with INPCK", Uart(2400, 8, 'N'), Uart(2400, 7, 'E', 1, INPCK), misto,
         Entregue(misto, ParidadePar, TSinalizado::Zero, 0x7F)},
        {"8N1 read as 7E1 with INPCK and IGNPAR", Uart(2400, 8, 'N'), Uart(2400, 7, 'E', 1, INPCK | IGNPAR), misto,
         Entregue(misto, ParidadePar, TSinalizado::Nada, 0x7F)},
        {"8N1 read as 7E1 with INPCK and PARMRK", Uart(2400, 8, 'N'), Uart(2400, 7, 'E', 1, INPCK | PARMRK), misto,
         Entregue(misto, ParidadePar, TSinalizado::Marca, 0x7F)},
        // PARMRK without INPCK marks nothing.
        {"8N1 read as 7E1 with PARMRK", Uart(2400, 8, 'N'), Uart(2400, 7, 'E', 1, PARMRK), misto, texto},
        {"7O1 read as 7E1 with INPCK", Uart(2400, 7, 'O'), Uart(2400, 7, 'E', 1, INPCK), texto,
         std::string(texto.size(), '\0')},
        // The parity bit where an 8N1 reader wants its stop bit: a framing
        // error wherever it is 0, flagged only under INPCK.
        {"8E1 read as 8N1", Uart(2400, 8, 'E'), Uart(2400, 8, 'N'), bytes, bytes},
        {"8E1 read as 8N1 with INPCK", Uart(2400, 8, 'E'), Uart(2400, 8, 'N', 1, INPCK), bytes,
         Entregue(bytes, paradaBoa, TSinalizado::Zero, 0xFF)},
        // Equal framings pass unchanged, whatever is checked.
        {"7E1 read as 7E1 with INPCK", Uart(2400, 7, 'E'), Uart(2400, 7, 'E', 1, INPCK), texto, texto},
        {"7O1 read as 7O1 with INPCK", Uart(2400, 7, 'O'), Uart(2400, 7, 'O', 1, INPCK), texto, texto},
        {"8E1 read as 8E1 with INPCK", Uart(2400, 8, 'E'), Uart(2400, 8, 'E', 1, INPCK), bytes, bytes},
        {"8N1 read as 8N1 with INPCK", Uart(2400, 8, 'N'), Uart(2400, 8, 'N', 1, INPCK), bytes, bytes},
        // What the line discipline does to bytes received well.
        {"8N1 with ISTRIP", Uart(2400, 8, 'N'), Uart(2400, 8, 'N', 1, ISTRIP), "\xb1\x32\377", "\x31\x32\x7f"},
        {"8N1 with PARMRK doubles a \\377", Uart(2400, 8, 'N'), Uart(2400, 8, 'N', 1, PARMRK), "\xb1\377\x32",
         "\xb1\377\377\x32"},
        {"8N1 with PARMRK and ISTRIP", Uart(2400, 8, 'N'), Uart(2400, 8, 'N', 1, PARMRK | ISTRIP), "\377\x32",
         "\x7f\x32"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(VisualizarBytes(sim::Atravessar(c.enviado, c.emissor, c.receptor)), VisualizarBytes(c.lido));
    }
}

TEST(DetectUart, ALineReadAtAnotherRateIsGarbage) {
    const std::string quadro = kToledo + kToledo + kToledo;
    for (const auto& [de, para] : std::vector<std::pair<int, int>>{{9600, 2400}, {9600, 4800}, {2400, 9600}, {19200, 9600}}) {
        SCOPED_TRACE(std::to_string(de) + " read at " + std::to_string(para));
        const std::string lido = sim::Atravessar(quadro, Uart(de, 8, 'N'), Uart(para, 8, 'N'));
        EXPECT_NE(lido, quadro);
        EXPECT_EQ(lido.find("01.250"), std::string::npos);
        EXPECT_TRUE(Reconhecer(lido, ModelosDetectaveis()).empty()) << VisualizarBytes(lido);
    }
    // A slower reader sees stop bits where data was: framing errors, 0
    // bytes where its driver checks them (INPCK), else the data bits as
    // sampled.
    const std::string lento = sim::Atravessar(quadro, Uart(9600, 8, 'N'), Uart(2400, 8, 'N', 1, INPCK));
    const std::string solto = sim::Atravessar(quadro, Uart(9600, 8, 'N'), Uart(2400, 8, 'N'));
    EXPECT_LT(lento.size(), quadro.size());
    ASSERT_EQ(lento.size(), solto.size());
    EXPECT_NE(lento, solto);
    for (std::size_t i = 0; i < lento.size(); ++i)
        EXPECT_TRUE(lento[i] == solto[i] || lento[i] == '\0') << i << ": " << VisualizarBytes(solto);
}

// ---------------------------------------------------------------------------
// Decisions on bytes

TEST(DetectBytes, TheFramingIsReadFromTheEighthBit) {
    struct Caso {
        const char* nome;
        TQuadroUart emissor;
        int bits;
        char paridade;
    };
    const Caso casos[] = {
        {"8N1", Uart(9600, 8, 'N'), 8, 'N'},
        {"7E1", Uart(9600, 7, 'E'), 7, 'E'},
        {"7O1", Uart(9600, 7, 'O'), 7, 'O'},
        {"7E2", Uart(9600, 7, 'E', 2), 7, 'E'},
    };
    const std::string quadro = kToledo + "[" + "1.234" + "]";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string dados;
        const auto a = EnquadramentoDosBytes(sim::Atravessar(quadro, c.emissor, Uart(9600, 8, 'N')), 9600, dados);
        EXPECT_EQ(a.BitsDados, c.bits);
        EXPECT_EQ(a.Paridade, c.paridade);
        EXPECT_EQ(dados, quadro);
    }
    // Eight data bits whose high bits follow no parity stay 8N1, as sent.
    const std::string alto = "0\xb1\xb2\xb3.250E\r\n";
    std::string dados;
    const auto a = EnquadramentoDosBytes(alto, 2400, dados);
    EXPECT_EQ(a.BitsDados, 8);
    EXPECT_EQ(dados, alto);
}

TEST(DetectBytes, ScaleFramesAreTakenAndOtherLinesAreNot) {
    const auto todos = ModelosDetectaveis();
    EXPECT_EQ(std::count(todos.begin(), todos.end(), M::balNenhum), 0);
    EXPECT_EQ(std::count(todos.begin(), todos.end(), M::balGenerica), 0);

    const auto toledo = Reconhecer(kToledo, todos);
    ASSERT_FALSE(toledo.empty());
    EXPECT_TRUE(std::any_of(toledo.begin(), toledo.end(), [](const auto& c) { return c.Modelo == M::balToledo; }));
    EXPECT_DOUBLE_EQ(toledo.front().Leitura.Peso, 1.25);

    // What peers that are no scale send; the detection takes none of it.
    // (The GPS and modem lines are refused before any grammar reads them.)
    std::string nmea;
    for (unsigned n = 0; n < 3; ++n) nmea += sim::SaidaDoPar(sim::TPar::Nmea, n);
    const std::string enq(1, Byte::ENQ);
    EXPECT_TRUE(Reconhecer(enq, todos).empty());
    EXPECT_TRUE(Reconhecer("", todos).empty());
    EXPECT_TRUE(Reconhecer("{RW}", todos).empty());
    EXPECT_TRUE(Reconhecer(std::string(1, 0x12), todos).empty());  // a printer's status byte
    // Nor does any grammar take a GPS's lines for a weight (fields of a
    // fixed width hold only what the scale writes there).
    EXPECT_TRUE(Reconhecer(nmea, todos).empty());
}

TEST(DetectBytes, RequestsComeFromTheDriversGroupedEnqFirst) {
    const auto grupos = GruposDePedido(ModelosDetectaveis());
    ASSERT_GE(grupos.size(), 5u);
    const std::string enq(1, Byte::ENQ);
    EXPECT_EQ(grupos.front().Pedido, enq);
    EXPECT_EQ(grupos.back().Pedido, enq + "D05");
    EXPECT_EQ(grupos.back().Modelos, std::vector<M>{M::balMarte});
    const auto grupo = [&](const std::string& pedido) -> const TGrupoPedido* {
        for (const auto& g : grupos)
            if (g.Pedido == pedido) return &g;
        return nullptr;
    };
    for (const auto& [pedido, modelo] : std::vector<std::pair<std::string, M>>{
             {"P", M::balMagna}, {"W", M::balMagellan}, {"{RW}", M::balWeighTRUTest}}) {
        ASSERT_NE(grupo(pedido), nullptr) << pedido;
        EXPECT_EQ(grupo(pedido)->Modelos, std::vector<M>{modelo});
    }
    // Each request is sent once per rate; scales never asked are not asked.
    std::size_t modelos = 0;
    for (const auto& g : grupos) {
        modelos += g.Modelos.size();
        for (const M m : g.Modelos) EXPECT_TRUE(PedePeso(m)) << ToString(m);
        EXPECT_EQ(std::count_if(grupos.begin(), grupos.end(), [&](const auto& o) { return o.Pedido == g.Pedido; }), 1);
    }
    EXPECT_EQ(modelos, static_cast<std::size_t>(std::count_if(
                           Modelos().begin(), Modelos().end(), [](const auto& i) {
                               return PedePeso(i.Modelo) && i.Modelo != M::balNenhum && i.Modelo != M::balGenerica;
                           })));
    EXPECT_EQ(grupo(enq)->PausaMs, 600);  // balUranoPOP's pause
    // The stated budget at the default rates.
    EXPECT_LE(OrcamentoMs({}), 20000);
}

// ---------------------------------------------------------------------------
// vornbal detect against the simulator

nlohmann::json Json(const std::string& linha) {
    const auto j = nlohmann::json::parse(linha, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << linha;
    return j;
}

struct TDeteccao {
    std::unique_ptr<TSim> sim;
    std::unique_ptr<TProcesso> detect;
};

// Every model but the generic ones, on its own pseudo-terminal at a rate,
// framing and state chosen at random (seeded, so a failure repeats), tried
// against a wrong rate first: found at its rate and framing, and never a
// wrong single model: either the models named all read the scale as its
// own driver does, or the port is ambiguous with its own model among those
// listed. The models are dealt into six groups, a group's sweeps at once:
// each sweep waits on its line, not on the processor, and each test stays
// well inside its time limit.
struct TCasoDeteccao {
    M modelo;
    int baud;
    std::string quadro;
    int errado;
    sim::TEstado estado;
};

constexpr std::uint32_t kSementeDeteccao = 25;
constexpr std::size_t kGrupos = 6;

std::vector<TCasoDeteccao> CasosDeteccao() {
    std::mt19937 aleatorio(kSementeDeteccao);
    const int bauds[] = {1200, 2400, 4800, 9600, 19200, 38400};
    // A scale with a parity answers only a request with its parity bit:
    // requests go plainly and with an even and an odd parity bit on seven
    // bits, never at 8E1, which only the scales that send on their own use.
    const char* enquadramentos[] = {"8N1", "7E1", "8N2", "7E2", "7O1", "8E1"};
    const sim::TEstado estados[] = {sim::TEstado::Estavel, sim::TEstado::Instavel, sim::TEstado::Negativo,
                                    sim::TEstado::Sobrepeso};
    std::uniform_int_distribution<int> qualBaud(0, 5), qualQuadro(0, 5), qualQuadroPedido(0, 4), qualEstado(0, 3);
    std::vector<TCasoDeteccao> casos;
    for (const M m : ModelosDetectaveis()) {
        const int b = qualBaud(aleatorio);
        const int errado = bauds[(b + 1 + qualBaud(aleatorio) % 5) % 6];
        const char* quadro = enquadramentos[PedePeso(m) ? qualQuadroPedido(aleatorio) : qualQuadro(aleatorio)];
        casos.push_back({m, bauds[b], quadro, errado, estados[qualEstado(aleatorio)]});
    }
    return casos;
}

const char* NomeDoEstado(sim::TEstado e) {
    switch (e) {
        case sim::TEstado::Estavel: return "stable";
        case sim::TEstado::Instavel: return "unstable";
        case sim::TEstado::Negativo: return "negative";
        case sim::TEstado::Sobrepeso: return "overload";
    }
    return "";
}

// What the model's own driver reads from the simulator's reply (Marte's
// through the window the user would set: the detection's).
TLeituraPeso LeituraPropria(M modelo, sim::TEstado estado, int posIni = 0, int posFim = 0) {
    const auto& sm = sim::SimModeloDe(modelo);
    const std::string resposta = sm.Resposta({1.234, estado}, {"\x02%06d\r", 0});
    TVornBAL bal;
    bal.SetModelo(modelo);
    if (posFim > 0) {
        bal.SetPosIni(posIni);
        bal.SetPosFim(posFim);
    }
    return bal.BAL().LerResposta(resposta);
}

class DetectSimModelos : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DetectSimModelos, EachModelIsFoundAtARandomRateFramingAndState) {
    SCOPED_TRACE("seed " + std::to_string(kSementeDeteccao));
    const auto todos = CasosDeteccao();
    std::vector<TCasoDeteccao> casos;
    for (std::size_t i = GetParam(); i < todos.size(); i += kGrupos) casos.push_back(todos[i]);
    std::vector<TDeteccao> emCurso;
    for (const auto& c : casos) {
        TDeteccao d;
        d.sim = IniciarSim({"--model", ToString(c.modelo), "--pty", "--weight", "1.234", "--state",
                            NomeDoEstado(c.estado), "--baud", std::to_string(c.baud), "--framing", c.quadro});
        ASSERT_TRUE(d.sim);
        d.detect = std::make_unique<TProcesso>(
            std::vector<std::string>{kCli, "detect", "--port", d.sim->porta, "--json", "--bauds",
                                     std::to_string(c.errado) + "," + std::to_string(c.baud)},
            false);
        emCurso.push_back(std::move(d));
    }
    for (std::size_t k = 0; k < emCurso.size(); ++k) {
        const auto& c = casos[k];
        SCOPED_TRACE(std::string(ToString(c.modelo)) + " " + NomeDoEstado(c.estado) + " at " + std::to_string(c.baud) +
                     " " + c.quadro + ", tried first at " + std::to_string(c.errado));
        auto& d = emCurso[k];
        const auto status = d.detect->Esperar(60000);
        const auto j = Json(d.detect->Saida());
        const TLeituraPeso propria =
            LeituraPropria(c.modelo, c.estado, j.value("pos_ini", 0), j.value("pos_fim", 0));
        if (propria.Status == TStatusPeso::Invalida) {
            // A state the model does not send (Magna has no unstable
            // letter): its own driver finds no weight, nor can a detection.
            EXPECT_EQ(status, 3) << d.detect->Saida();
            d.sim->Comando("quit");
            continue;
        }
        ASSERT_TRUE(j.value("found", false)) << d.detect->Saida() << d.detect->Erros();
        std::vector<std::string> candidatos;
        for (const auto& cand : j["candidates"]) candidatos.push_back(cand["model"].get<std::string>());
        EXPECT_NE(std::find(candidatos.begin(), candidatos.end(), ToString(c.modelo)), candidatos.end())
            << d.detect->Saida();
        EXPECT_EQ(j["baud"], c.baud);
        // The framing the scale sends: 7 bits with its parity, or 8 without
        // (an 8E1 scale's parity bit falls where a stop bit is read). A frame
        // whose every byte has an even number of ones sets no parity bit at
        // 7E1, and reads as 8N1.
        const std::string frame = BytesDeNotacao(j["frame"].get<std::string>());
        const bool semBitDeParidade = c.quadro[1] == 'E' && std::all_of(frame.begin(), frame.end(), [](char b) {
            return std::popcount(static_cast<unsigned>(static_cast<unsigned char>(b) & 0x7F)) % 2 == 0;
        });
        const bool seteBits = c.quadro[0] == '7' && !semBitDeParidade;
        EXPECT_EQ(j["data_bits"], seteBits ? 7 : 8) << d.detect->Saida();
        EXPECT_EQ(j["parity"], seteBits ? (c.quadro[1] == 'E' ? "even" : "odd") : "none") << d.detect->Saida();
        // The scales that only send on their own were never written to.
        EXPECT_EQ(j["asked"], PedePeso(c.modelo)) << d.detect->Saida();
        if (j["ambiguous"] == true) {
            EXPECT_EQ(status, 3);
        } else {
            EXPECT_EQ(status, 0) << d.detect->Erros();
            // Whichever is named reads the scale as its own driver does.
            for (const auto& cand : j["candidates"]) {
                SCOPED_TRACE(cand["model"].get<std::string>());
                EXPECT_EQ(cand["status"], ToString(propria.Status)) << d.detect->Saida();
                EXPECT_DOUBLE_EQ(cand["weight"].get<double>(), PesoDaLeitura(propria)) << d.detect->Saida();
            }
        }
        d.sim->Comando("quit");
    }
}

INSTANTIATE_TEST_SUITE_P(Grupos, DetectSimModelos, ::testing::Range<std::size_t>(0, kGrupos));

TEST(DetectSim, AContinuousSenderIsFoundWithoutAByteWritten) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim = IniciarSim({"--model", "balLibratek", "--pty", "--weight", "2.5", "--baud", "2400", "--continuous",
                                 "200", "--log", log});
    ASSERT_TRUE(sim);
    const auto r = Vornbal({"detect", "--port", sim->porta, "--json"}, 30000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto j = Json(r.out);
    EXPECT_EQ(j["model"], "balLibratek");
    EXPECT_EQ(j["baud"], 2400);
    EXPECT_EQ(j["asked"], false);
    EXPECT_DOUBLE_EQ(j["weight"].get<double>(), 2.5);
    // Heard early: well within the sweep's budget, and the progress said what it did.
    EXPECT_NE(r.err.find(sim->porta + " 2400: listening"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("asking"), std::string::npos) << r.err;
    ASSERT_TRUE(sim->Comando("quit"));
    EXPECT_EQ(sim->processo->Esperar(5000), 0);
    const std::string registro = test::ReadFile(log);
    EXPECT_NE(registro.find("TX ->"), std::string::npos);
    EXPECT_EQ(registro.find("RX <-"), std::string::npos) << registro;
}

// Peers that are no scale: asked at their rate and at another, never taken
// for one.
TEST(DetectSim, NoScaleIsReportedForPeersThatAreNone) {
    const char* pares[] = {"echo", "nmea", "printer", "silent"};
    std::vector<TDeteccao> emCurso;
    for (const char* par : pares) {
        TDeteccao d;
        d.sim = IniciarSim({"--mode", par, "--pty", "--baud", "4800"});
        ASSERT_TRUE(d.sim);
        d.detect = std::make_unique<TProcesso>(
            std::vector<std::string>{kCli, "detect", "--port", d.sim->porta, "--bauds", "9600,4800"}, false);
        emCurso.push_back(std::move(d));
    }
    for (std::size_t i = 0; i < emCurso.size(); ++i) {
        SCOPED_TRACE(pares[i]);
        auto& d = emCurso[i];
        EXPECT_EQ(d.detect->Esperar(60000), 3) << d.detect->Saida() << d.detect->Erros();
        EXPECT_EQ(d.detect->Saida(), d.sim->porta + "\tnenhuma balança encontrada\n");
        // It did ask, at both rates.
        EXPECT_NE(d.detect->Erros().find("4800: asking [ENQ]"), std::string::npos) << d.detect->Erros();
        d.sim->Comando("quit");
    }
}

// A line of random bytes, in bursts as a noisy cable delivers them: in
// three windows in a row, no model reads it alike, for any of 100 seeds.
TEST(DetectBytes, NoiseIsNoScaleForAnySeed) {
    const auto modelos = ModelosDetectaveis();
    for (std::uint32_t semente = 1; semente <= 100; ++semente) {
        SCOPED_TRACE("seed " + std::to_string(semente));
        std::mt19937 g(semente);
        std::uniform_int_distribution<int> rajada(1, 16), byte(0, 255);
        std::vector<TCandidato> vivos;
        for (int janela = 0; janela < 3; ++janela) {
            // 700 ms of bursts every 30 ms.
            std::string bytes;
            for (int k = 0; k < 23; ++k)
                for (int n = rajada(g); n > 0; --n) bytes.push_back(static_cast<char>(byte(g)));
            const auto lidos = Reconhecer(bytes, modelos, true, 1, false);
            if (janela == 0) {
                vivos = lidos;
                continue;
            }
            std::vector<TCandidato> ficam;
            for (const auto& v : vivos)
                for (const auto& l : lidos)
                    if (l.Modelo == v.Modelo && MesmaLeitura(l.Leitura, v.Leitura)) ficam.push_back(l);
            vivos = ficam;
        }
        for (const auto& v : vivos) ADD_FAILURE() << ToString(v.Modelo) << " read " << VisualizarBytes(v.Leitura.Resposta);
    }
}

// The same through the simulator's noisy line, a few seeds at once.
TEST(DetectSim, ALineOfNoiseIsNoScale) {
    const std::uint32_t sementes[] = {7, 19, 42, 1001};
    std::vector<TDeteccao> emCurso;
    for (const auto semente : sementes) {
        TDeteccao d;
        d.sim = IniciarSim({"--mode", "noise", "--pty", "--seed", std::to_string(semente)});
        ASSERT_TRUE(d.sim);
        d.detect = std::make_unique<TProcesso>(
            std::vector<std::string>{kCli, "detect", "--port", d.sim->porta, "--bauds", "9600,2400"}, false);
        emCurso.push_back(std::move(d));
    }
    for (std::size_t i = 0; i < emCurso.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(sementes[i]));
        auto& d = emCurso[i];
        EXPECT_EQ(d.detect->Esperar(60000), 3) << d.detect->Saida() << d.detect->Erros();
        EXPECT_EQ(d.detect->Saida().rfind(d.sim->porta + "\tnenhuma balança encontrada", 0), 0u) << d.detect->Saida();
        d.sim->Comando("quit");
    }
}

// A serial-to-Ethernet converter: listened to and asked without rates; the
// configuration written names the TCP port and no line settings.
TEST(DetectSim, ATcpPortIsTriedWithoutRates) {
    const auto sim = IniciarSim({"--model", "balMagellan", "--tcp", "0", "--weight", "2.5"});
    ASSERT_TRUE(sim);
    test::TempDir pasta;
    const std::string arquivo = pasta.File("serve.ini");
    const auto r = Vornbal({"detect", "--port", sim->porta, "--json", "--write-config", arquivo}, 60000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto j = Json(r.out);
    EXPECT_EQ(j["model"], "balMagellan");
    EXPECT_FALSE(j.contains("baud")) << r.out;
    EXPECT_EQ(j["asked"], true);
    EXPECT_DOUBLE_EQ(j["weight"].get<double>(), 2.5);
    EXPECT_EQ(r.err.find("9600"), std::string::npos) << r.err;
    const std::string config = test::ReadFile(arquivo);
    EXPECT_NE(config.find("port = " + sim->porta + "\n"), std::string::npos) << config;
    EXPECT_EQ(config.find("baud"), std::string::npos) << config;
    // A converter that refuses the connection is a port that could not be opened.
    const auto recusada = Vornbal({"detect", "--port", "TCP:127.0.0.1:9", "--json"});
    EXPECT_EQ(recusada.status, 2) << recusada.out << recusada.err;
    EXPECT_EQ(Json(recusada.out)["found"], false);
}

// A port another program has open (no lock): said busy with the holder
// named, and nothing is written to it.
TEST(DetectSim, APortOpenInAnotherProgramIsSaidBusyAndLeftAlone) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--log", log});
    ASSERT_TRUE(sim);
    // The holder opens the port, says so, and keeps it open.
    TProcesso holder({"/bin/sh", "-c", "exec 3<>\"$0\"; echo open; exec sleep 120", sim->porta}, false);
    ASSERT_EQ(holder.LerLinha(30000), std::optional<std::string>("open"));
    const auto r = Vornbal({"detect", "--port", sim->porta}, 30000);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("\tPorta " + sim->porta + " em uso por "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(pid " + std::to_string(holder.Pid()) + ")"), std::string::npos) << r.out;
    holder.Sinal(SIGKILL);
    holder.Esperar(30000);
    ASSERT_TRUE(sim->Comando("quit"));
    EXPECT_EQ(sim->processo->Esperar(5000), 0);
    EXPECT_EQ(test::ReadFile(log).find("RX <-"), std::string::npos) << test::ReadFile(log);
}

// A reply two models take, each reading it otherwise (a Filizola frame and
// then what a Marel sends): ambiguous, no model named, no configuration
// written; the weight known to be on the plate settles it.
const char* const kRespostaAmbigua = "[STX]000000[CR]000000    7.470";

TEST(DetectCli, AnAmbiguousScaleNamesNoModelUntilAKnownWeightSettlesIt) {
    const auto sim = IniciarSim({"--model", "balNenhum", "--template", kRespostaAmbigua, "--pty"});
    ASSERT_TRUE(sim);
    test::TempDir pasta;
    const std::string arquivo = pasta.File("serve.ini");
    const auto r =
        Vornbal({"detect", "--port", sim->porta, "--bauds", "9600", "--json", "--write-config", arquivo}, 60000);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    const auto j = Json(r.out);
    EXPECT_EQ(j["found"], true);
    EXPECT_EQ(j["ambiguous"], true);
    EXPECT_EQ(j["confidence"], "ambiguous");
    EXPECT_FALSE(j.contains("model")) << r.out;
    EXPECT_FALSE(j.contains("weight")) << r.out;
    std::map<std::string, std::pair<double, std::string>> leram;
    for (const auto& c : j["candidates"])
        leram[c["model"].get<std::string>()] = {c["weight"].get<double>(), c["status"].get<std::string>()};
    EXPECT_EQ(leram["balFilizola"], std::make_pair(0.0, std::string("zero"))) << r.out;
    EXPECT_EQ(leram["balMarelCG62XL"], std::make_pair(7.47, std::string("ok"))) << r.out;
    EXPECT_NE(r.err.find("read the scale differently"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--known"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(arquivo));

    const auto plano = Vornbal({"detect", "--port", sim->porta, "--bauds", "9600"}, 60000);
    EXPECT_NE(plano.out.find("\tbalFilizola 0 kg zero; balMarelCG62XL 7.47 kg ok\tambiguous\t"), std::string::npos)
        << plano.out;

    const auto resolvido = Vornbal(
        {"detect", "--port", sim->porta, "--bauds", "9600", "--known", "7.47", "--json", "--write-config", arquivo},
        60000);
    ASSERT_EQ(resolvido.status, 0) << resolvido.out << resolvido.err;
    EXPECT_EQ(Json(resolvido.out)["model"], "balMarelCG62XL");
    EXPECT_NE(test::ReadFile(arquivo).find("model = balMarelCG62XL\n"), std::string::npos) << test::ReadFile(arquivo);
}

// A known weight keeps the models that read it; none reading it is no scale.
TEST(DetectCli, AKnownWeightKeepsTheModelsThatReadIt) {
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const auto certo = Vornbal({"detect", "--port", sim->porta, "--bauds", "9600", "--known", "1.250", "--json"}, 60000);
    ASSERT_EQ(certo.status, 0) << certo.out << certo.err;
    const auto j = Json(certo.out);
    EXPECT_EQ(j["ambiguous"], false);
    for (const auto& c : j["candidates"]) EXPECT_DOUBLE_EQ(c["weight"].get<double>(), 1.25) << certo.out;
    const auto errado = Vornbal({"detect", "--port", sim->porta, "--bauds", "9600", "--known", "2"}, 60000);
    EXPECT_EQ(errado.status, 3) << errado.out << errado.err;
    EXPECT_NE(errado.out.find("nenhuma balança encontrada: nenhum modelo lê 2 (balToledo 1.25 kg ok"), std::string::npos)
        << errado.out;
}

TEST(DetectCli, TheSettingsFoundBecomeAServeConfiguration) {
    const auto sim =
        IniciarSim({"--model", "balMagellan", "--pty", "--weight", "3", "--baud", "2400", "--framing", "7O1"});
    ASSERT_TRUE(sim);
    test::TempDir pasta;
    const std::string arquivo = pasta.File("serve.ini");
    const auto r = Vornbal({"detect", "--port", sim->porta, "--bauds", "2400", "--write-config", arquivo}, 30000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\t')), sim->porta);
    EXPECT_NE(r.out.find("\tbalMagellan\t2400 7O1\t3 kg ok\tconfirmed\t"), std::string::npos) << r.out;
    TVornIniDocument ini;
    ini.Carregar(test::ReadFile(arquivo), arquivo);
    ASSERT_EQ(ini.Secoes().size(), 1u) << test::ReadFile(arquivo);
    const auto& secao = ini.Secoes().front();
    EXPECT_EQ(secao.Nome.rfind("SCALE ", 0), 0u);
    // Every key is one the server takes for a scale.
    cli::TOpcoes opcoes;
    for (const auto& chave : secao.Chaves)
        cli::AplicarChave(opcoes, cli::gModel | cli::gPort | cli::gSerial | cli::gJanela | cli::gWatch,
                          MinusculasAscii(chave.Nome), chave.Valor);
    EXPECT_EQ(opcoes.Modelo, M::balMagellan);
    EXPECT_EQ(opcoes.Porta, sim->porta);
    EXPECT_EQ(opcoes.Baud, 2400);
    EXPECT_TRUE(opcoes.Poll);
    // The configuration reads the scale's own weight and states.
    std::vector<std::string> leitura{"read", "--json"};
    for (const auto& chave : secao.Chaves)
        if (MinusculasAscii(chave.Nome) != "poll") leitura.insert(leitura.end(), {"--" + MinusculasAscii(chave.Nome), chave.Valor});
    const auto estavel = Vornbal(leitura, 30000);
    EXPECT_EQ(estavel.status, 0) << estavel.out << estavel.err;
    EXPECT_DOUBLE_EQ(Json(estavel.out)["weight"].get<double>(), 3);
    ASSERT_TRUE(sim->Comando("unstable"));
    const auto instavel = Vornbal(leitura, 30000);
    EXPECT_EQ(Json(instavel.out)["status"], "unstable") << instavel.out << instavel.err;

    // An existing file is refused before anything is tried, and kept.
    const auto outra = Vornbal({"detect", "--port", sim->porta, "--write-config", arquivo});
    EXPECT_EQ(outra.status, 1);
    EXPECT_NE(outra.err.find("already exists"), std::string::npos) << outra.err;
    EXPECT_EQ(ini.Secoes().size(), 1u);
    EXPECT_NE(test::ReadFile(arquivo).find("model = balMagellan"), std::string::npos);
}

TEST(DetectCli, BadOptionsAreUsageErrors) {
    struct Caso {
        std::vector<std::string> argumentos;
        const char* mensagem;
    };
    const Caso casos[] = {
        {{"detect", "--port", "/dev/null", "--bauds", "9600,fast"}, "invalid value 'fast' for --bauds"},
        {{"detect", "--port", "/dev/null", "--bauds", "9600,,2400"}, "invalid value '' for --bauds"},
        {{"detect", "--port", "/dev/null", "--bauds", "10"}, "invalid value '10' for --bauds"},
        {{"detect", "--port", "/dev/null", "--models", "balToledo,nope"}, "unknown model 'nope'"},
        {{"detect", "--port", "DLL"}, "is no serial or TCP port"},
        {{"detect", "--port", "/dev/null", "--known", "0"}, "invalid value '0' for --known"},
        {{"detect", "--port", "/dev/null", "--known", "heavy"}, "invalid value 'heavy' for --known"},
        {{"detect", "--timeout", "5"}, "does not apply to detect"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.argumentos.back());
        const auto r = Vornbal(c.argumentos);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.mensagem), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A port that is no terminal cannot be swept: a device error, said.
    const auto r = Vornbal({"detect", "--port", "/dev/null", "--json"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(Json(r.out)["found"], false);
}

// ---------------------------------------------------------------------------
// The simulator's line

// The pty's other end at a rate the test chooses.
TVornFd AbrirA(const std::string& porta, speed_t velocidade) {
    TVornFd fd(::open(porta.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t{};
    if (fd && ::tcgetattr(fd.Get(), &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, velocidade);
        ::tcsetattr(fd.Get(), TCSANOW, &t);
    }
    return fd;
}

std::string LerPor(int fd, int ms) {
    std::string r;
    const long long fim = AgoraMs() + ms;
    while (AgoraMs() < fim) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max(1LL, fim - AgoraMs()))) <= 0) continue;
        char bloco[512];
        const ssize_t n = ::read(fd, bloco, sizeof bloco);
        if (n > 0) r.append(bloco, static_cast<std::size_t>(n));
    }
    return r;
}

TEST(DetectSimLinha, AReaderAtAnotherRateGetsGarbleAndItsRequestsAreNotUnderstood) {
    test::TempDir pasta;
    const std::string log = pasta.File("sim.log");
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--baud", "9600", "--continuous",
                                 "100", "--log", log});
    ASSERT_TRUE(sim);
    {
        const TVornFd certo = AbrirA(sim->porta, B9600);
        ASSERT_TRUE(certo);
        EXPECT_NE(LerPor(certo.Get(), 600).find(kToledo), std::string::npos);
    }
    const TVornFd errado = AbrirA(sim->porta, B2400);
    ASSERT_TRUE(errado);
    // What reached the buffer, or the line's queue, before the rate changed
    // came at the old rate.
    ::tcflush(errado.Get(), TCIFLUSH);
    LerPor(errado.Get(), 250);
    const std::string lido = LerPor(errado.Get(), 600);
    EXPECT_FALSE(lido.empty());
    EXPECT_EQ(lido.find("1.250"), std::string::npos) << VisualizarBytes(lido);
    EXPECT_TRUE(Reconhecer(lido, ModelosDetectaveis()).empty()) << VisualizarBytes(lido);
    ASSERT_TRUE(sim->Comando("quit"));
    EXPECT_EQ(sim->processo->Esperar(5000), 0);
}

TEST(DetectSimLinha, PeersAnswerAsTheyWould) {
    const auto eco = IniciarSim({"--mode", "echo", "--pty"});
    ASSERT_TRUE(eco);
    const TVornFd fd = AbrirA(eco->porta, B9600);
    ASSERT_EQ(::write(fd.Get(), "AT\r", 3), 3);
    EXPECT_EQ(LerPor(fd.Get(), 400), "AT\r");
    eco->Comando("quit");

    const auto gps = IniciarSim({"--mode", "nmea", "--pty", "--baud", "4800"});
    ASSERT_TRUE(gps);
    const TVornFd fdGps = AbrirA(gps->porta, B4800);
    const std::string sentencas = LerPor(fdGps.Get(), 2300);
    EXPECT_NE(sentencas.find("$GPGGA,"), std::string::npos) << sentencas;
    EXPECT_NE(sentencas.find("\r\n"), std::string::npos);
    gps->Comando("quit");

    EXPECT_EQ(sim::SentencaNmea("GPGLL,4916.45,N,12311.12,W,225444,A,"), "$GPGLL,4916.45,N,12311.12,W,225444,A,*1D\r\n");
    // A peer is no model: not both.
    TProcesso ambos({kSim, "--mode", "echo", "--model", "balToledo", "--pty"}, false);
    EXPECT_EQ(ambos.Esperar(5000), 1);
    EXPECT_NE(ambos.Erros().find("--mode echo is no scale"), std::string::npos) << ambos.Erros();
}

}  // namespace
}  // namespace vornbal
