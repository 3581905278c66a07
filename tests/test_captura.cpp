// Captures: a line's traffic recorded with its timing, replayed by the
// simulator, decoded again offline, and kept in tests/captures/ as cases.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "device/VornCaptura.h"
#include "scale/VornQuadro.h"
#include "sim/SimReplay.h"
#include "util/VornFd.h"
#include "util/VornTexto.h"

namespace vornbal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ReadFile;
using test::TempDir;

// What a loaded machine may add to a chunk's time (a busy 2-core machine
// under ASan holds a process back for tens of milliseconds at times); what
// the replay adds when idle is in the README (bench_replay's). Wide as it
// is, it still catches a reply timed in the wrong unit (a Toledo's reply
// takes some 10 ms: milliseconds read as microseconds would be seconds).
constexpr long long kFolgaMicros = 1000000;

std::vector<json> LinhasJson(const std::string& texto) {
    std::vector<json> linhas;
    std::istringstream entrada(texto);
    for (std::string linha; std::getline(entrada, linha);) linhas.push_back(json::parse(linha));
    return linhas;
}

// Each request's reply: its bytes, and when its first and last chunks came
// after the request. Where one read ended and the next began depends on
// when the reader looked, so only the bytes and their times are compared.
struct TResposta {
    std::string Bytes;
    long long Primeiro = -1, Ultimo = -1;
};
std::vector<TResposta> Respostas(const TCapturaLida& c) {
    std::vector<TResposta> respostas;
    long long pedido = 0;
    for (const auto& e : c.Eventos) {
        if (e.Tipo == TEventoCaptura::TTipo::Enviado) {
            pedido = e.Micros;
            respostas.emplace_back();
        }
        if (e.Tipo != TEventoCaptura::TTipo::Recebido || e.Bytes.empty() || respostas.empty()) continue;
        TResposta& r = respostas.back();
        r.Bytes += e.Bytes;
        if (r.Primeiro < 0) r.Primeiro = e.Micros - pedido;
        r.Ultimo = e.Micros - pedido;
    }
    return respostas;
}

// Readings made and recorded, replayed by the simulator, read again: the
// same readings from the same chunks, at about the same times.
TEST(Captura, ARecordedScaleReplaysIntoTheSameReadings) {
    const TempDir pasta;
    const std::string gravada = pasta.File("balcao.jsonl");
    std::vector<std::string> lidas;
    {
        const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
        ASSERT_TRUE(sim);
        for (const char* peso : {"1.25", "2.5", "0"}) {
            ASSERT_TRUE(sim->Comando(std::string("weight ") + peso));
            const auto r = Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--json", "--capture", gravada});
            lidas.push_back(r.out);
        }
    }
    const TCapturaLida original = LerCaptura(gravada);
    EXPECT_EQ(original.Sessoes.size(), 3u);
    EXPECT_EQ(original.Sessoes[0].Modelo, "balToledo");
    EXPECT_NE(original.Sessoes[0].Configuracao.find("BAUD=9600"), std::string::npos);

    const auto replay = IniciarSim({"--replay", gravada, "--pty"});
    ASSERT_TRUE(replay);
    const std::string regravada = pasta.File("replay.jsonl");
    for (const auto& esperada : lidas) {
        const auto r = Vornbal({"read", "-m", "balToledo", "-p", replay->porta, "--json", "--capture", regravada});
        EXPECT_EQ(r.out, esperada);
    }
    const TCapturaLida denovo = LerCaptura(regravada);
    const auto a = Respostas(original), b = Respostas(denovo);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].Bytes, b[i].Bytes) << "reply " << i;
        EXPECT_FALSE(a[i].Bytes.empty()) << "reply " << i;
        EXPECT_NEAR(static_cast<double>(b[i].Primeiro), static_cast<double>(a[i].Primeiro), kFolgaMicros) << i;
        EXPECT_NEAR(static_cast<double>(b[i].Ultimo), static_cast<double>(a[i].Ultimo), kFolgaMicros) << i;
    }
    // The recording has no more replies: a further request is said, not
    // answered.
    const auto depois = Vornbal({"read", "-m", "balToledo", "-p", replay->porta, "--timeout", "300"});
    EXPECT_EQ(depois.status, 3);
}

// A continuous sender's capture is sent as it came, without a request,
// timed from when the reader opens the line (or connects): a watch that
// starts after the whole recording's time (0.42 s) still gets it. The pause
// is the late reader itself, not a wait for something to be ready.
TEST(Captura, AContinuousCaptureIsSentAsItCame) {
    const std::string caso = std::string(VORNBAL_SOURCE_DIR) + "/tests/captures/lider-split-frames.jsonl";
    for (const char* linha : {"--pty", "--tcp=0"}) {
        SCOPED_TRACE(linha);
        const auto replay = IniciarSim({"--replay", caso, linha});
        ASSERT_TRUE(replay);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // --seconds bounds a replay that sent nothing: the watch then ends on
        // its own and the output below says what came.
        const auto r = Vornbal({"watch", "-m", "balLider", "-p", replay->porta, "--count", "2", "--interval", "100",
                                "--seconds", "20"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "2.345\t[SOH]  2.345E[STX]\n2.345\t[SOH]  2.345E[STX]\n");
    }
}

// decode --capture reads what read printed, from the recorded chunks, and
// names what another model would have read from them.
TEST(Captura, DecodeAgreesWithWhatReadPrintedWhenItWasRecorded) {
    const TempDir pasta;
    const std::string gravada = pasta.File("cortada.jsonl");
    std::vector<json> lidas;
    {
        const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--split", "--seed", "3"});
        ASSERT_TRUE(sim);
        for (const char* comando : {"weight 3.75", "unstable", "overload", "stable", "silent"}) {
            ASSERT_TRUE(sim->Comando(comando));
            const auto r =
                Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--json", "--timeout", "400", "--capture", gravada});
            lidas.push_back(json::parse(r.out));
        }
    }
    const auto r = Vornbal({"decode", "--capture", gravada, "--json"});
    const auto decodificadas = LinhasJson(r.out);
    ASSERT_EQ(decodificadas.size(), lidas.size()) << r.out << r.err;
    for (std::size_t i = 0; i < lidas.size(); ++i) {
        json sem = decodificadas[i];
        EXPECT_EQ(sem["recorded"]["status"], lidas[i]["status"]) << i;
        sem.erase("recorded");
        EXPECT_EQ(sem, lidas[i]) << i;
    }
    // Another model's view of the same bytes.
    const auto outro = Vornbal({"decode", "--capture", gravada, "--model", "balNenhum", "--pos-ini", "2", "--pos-fim",
                                "6", "--json"});
    EXPECT_EQ(json::parse(LinhasJson(outro.out).at(0).dump())["weight"], 3.75) << outro.out;
}

TEST(Captura, ACaptureCutMidLineIsReadUpToTheCutWithAMessage) {
    const TempDir pasta;
    const std::string caso = std::string(VORNBAL_SOURCE_DIR) + "/tests/captures/lider-split-frames.jsonl";
    std::ifstream entrada(caso, std::ios::binary);
    std::string texto((std::istreambuf_iterator<char>(entrada)), {});
    const std::string cortada = pasta.File("cortada.jsonl");
    // Cut inside the third reading's chunk.
    const auto onde = texto.find("\"t\":319237");
    ASSERT_NE(onde, std::string::npos);
    std::ofstream(cortada, std::ios::binary) << texto.substr(0, onde + 30);

    const TCapturaLida c = LerCaptura(cortada);
    EXPECT_TRUE(c.Cortada);
    EXPECT_NE(c.Aviso.find("incompleta"), std::string::npos) << c.Aviso;
    const auto r = Vornbal({"decode", "--capture", cortada});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2.345\t[SOH]  2.345E[STX]\n2.345\t[SOH]  2.345E[STX]\n");
    EXPECT_NE(r.err.find("incompleta"), std::string::npos) << r.err;

    // Lines that are not a capture's are named.
    std::ofstream(cortada, std::ios::trunc) << texto.substr(0, texto.find('\n') + 1) << "{\"t\":5,\"dir\":\"up\"}\n";
    const auto ruim = Vornbal({"decode", "--capture", cortada});
    EXPECT_EQ(ruim.status, 2);
    EXPECT_NE(ruim.err.find("linha 2"), std::string::npos) << ruim.err;
}

TEST(Captura, PastItsBoundAFileMovesAsideAndANewOneBeginsWithTheHeader) {
    const TempDir pasta;
    const std::string arquivo = pasta.File("longa.jsonl");
    using TRelogio = std::chrono::steady_clock;
    // How long the write that moved the file took: the new file's clock
    // starts inside it.
    std::optional<long long> duracaoDaRotacao;
    {
        TVornCaptura captura(arquivo, 4096);
        captura.Iniciar({"balToledo", "/dev/ttyUSB0", "BAUD=9600", ','});
        // Up to the first move and a few events past it.
        for (int depois = 0; depois < 5;) {
            const auto antes = TRelogio::now();
            captura.Enviado("\x05");
            captura.Recebido("\x02" "01.250\x03");
            if (duracaoDaRotacao) {
                ++depois;
            } else if (fs::exists(arquivo + ".1")) {
                duracaoDaRotacao =
                    std::chrono::duration_cast<std::chrono::microseconds>(TRelogio::now() - antes).count();
            }
            ASSERT_LT(fs::file_size(arquivo), 4096u * 2);  // a bound that never moved the file
        }
    }
    ASSERT_TRUE(fs::exists(arquivo + ".1"));
    EXPECT_LE(fs::file_size(arquivo), 4096u);
    EXPECT_LE(fs::file_size(arquivo + ".1"), 4096u);
    const TCapturaLida velha = LerCaptura(arquivo + ".1"), nova = LerCaptura(arquivo);
    for (const TCapturaLida* c : {&velha, &nova}) {
        ASSERT_FALSE(c->Sessoes.empty());
        EXPECT_EQ(c->Sessoes[0].SeparadorDecimal, ',');
        EXPECT_EQ(c->Sessoes[0].Modelo, "balToledo");
        EXPECT_TRUE(c->Sessoes[0].InicioMs.has_value());
        EXPECT_FALSE(c->Eventos.empty());
    }
    // The first file began the session; the second goes on with it, from
    // its own start: its first event is timed from its own header.
    EXPECT_FALSE(velha.Sessoes[0].Continua);
    EXPECT_TRUE(nova.Sessoes[0].Continua);
    EXPECT_GE(*nova.Sessoes[0].InicioMs, *velha.Sessoes[0].InicioMs);
    ASSERT_TRUE(duracaoDaRotacao);
    ASSERT_FALSE(nova.Eventos.empty());
    // The first event of the new file came within the writes that moved it.
    EXPECT_LE(nova.Eventos.front().Micros, *duracaoDaRotacao + 1);
    // Each file replays on its own: the new one's requests are answered as
    // soon as they come, not after the first file's time.
    sim::TReproducao reproducao(nova, 1);
    const TRelogio::time_point zero{};
    reproducao.Iniciar(zero);
    std::string aviso;
    const std::size_t primeiro =
        nova.Eventos.front().Tipo == TEventoCaptura::TTipo::Enviado ? 0 : 1;  // a reply chunk with no request
    if (primeiro == 0) reproducao.Receber("\x05", zero, aviso);
    ASSERT_TRUE(reproducao.Proximo());
    EXPECT_LE(*reproducao.Proximo() - zero, std::chrono::milliseconds(50)) << aviso;
}

// A header's start and whether it continues the file before are read
// back; one written before there were either (format 1) still reads.
TEST(Captura, HeadersReadBackWithTheirStartAndWhetherTheyContinue) {
    const TempDir pasta;
    const std::string arquivo = pasta.File("cabecalhos.jsonl");
    std::ofstream(arquivo, std::ios::binary)
        << "{\"capture\":1,\"model\":\"balToledo\",\"port\":\"/dev/ttyS0\",\"settings\":\"BAUD=9600\"}\n"
        << "{\"t\":0,\"dir\":\"clear\"}\n"
        << "{\"capture\":2,\"model\":\"balToledo\",\"port\":\"/dev/ttyS0\",\"settings\":\"BAUD=9600\","
        << "\"started\":\"2026-12-16T09:30:00.250Z\",\"continues\":true}\n"
        << "{\"t\":7,\"dir\":\"clear\"}\n"
        << "{\"capture\":2,\"model\":\"balToledo\",\"port\":\"/dev/ttyS0\",\"settings\":\"BAUD=9600\","
        << "\"started\":\"yesterday\"}\n";
    const TCapturaLida c = LerCaptura(arquivo);
    ASSERT_EQ(c.Sessoes.size(), 3u);
    EXPECT_FALSE(c.Sessoes[0].InicioMs);
    EXPECT_FALSE(c.Sessoes[0].Continua);
    ASSERT_TRUE(c.Sessoes[1].InicioMs);
    EXPECT_EQ(HoraIsoUtc(*c.Sessoes[1].InicioMs), "2026-12-16T09:30:00.250Z");
    EXPECT_TRUE(c.Sessoes[1].Continua);
    EXPECT_FALSE(c.Sessoes[2].InicioMs);
    ASSERT_EQ(c.Eventos.size(), 2u);
    EXPECT_EQ(c.Eventos[1].Sessao, 1);
}

// ---------------------------------------------------------------------------
// Where a recorded reply ends: the readings' own rule, from the times

TEventoCaptura Evento(TEventoCaptura::TTipo tipo, long long micros, std::string bytes = {}) {
    TEventoCaptura e;
    e.Tipo = tipo;
    e.Micros = micros;
    e.Bytes = std::move(bytes);
    return e;
}
TEventoCaptura Pedido(long long micros) { return Evento(TEventoCaptura::TTipo::Enviado, micros, "\x05"); }
TEventoCaptura Chunk(long long micros, std::string bytes) {
    return Evento(TEventoCaptura::TTipo::Recebido, micros, std::move(bytes));
}
TEventoCaptura Lida(long long micros) { return Evento(TEventoCaptura::TTipo::Leitura, micros); }

TEST(Captura, AReplyEndsWhereTheLineFellSilentAndOnlyAReplyOrAFormlessFrameDoes) {
    const std::string STX = "\x02", ETX = "\x03", SOH = "\x01";
    const TFormatoQuadro toledo = QuadroEntre(STX, {ETX, "\r"});
    const TFormatoQuadro lider = QuadroEntre(SOH, {STX});
    constexpr long long kSilencio = 100000;
    using Quadros = std::vector<std::vector<std::string>>;
    const struct {
        const char* caso;
        TFormatoQuadro formato;
        std::vector<TEventoCaptura> eventos;
        bool cortada;
        Quadros quadros;  // each reading's
    } casos[] = {
        {"a reply without a line end, the line silent after it", toledo,
         {Pedido(0), Chunk(10000, STX + "1.250kg"), Lida(10100)}, false, {{STX + "1.250kg"}}},
        {"the same, the recording cut after it", toledo,
         {Pedido(0), Chunk(10000, STX + "1.250kg"), Lida(10100)}, true, {{}}},
        {"the next chunk well after the reading", toledo,
         {Pedido(0), Chunk(10000, STX + "1.250kg"), Lida(10100), Pedido(300000), Chunk(310000, STX + "2.500kg"),
          Lida(310100)},
         true, {{STX + "1.250kg"}, {}}},
        {"the reply went on before the gap", toledo,
         {Pedido(0), Chunk(10000, STX + "1.2"), Lida(10100), Chunk(60000, "50kg"), Lida(60100)}, false,
         {{}, {STX + "1.250kg"}}},
        {"a gap inside a reply ends it", toledo,
         {Pedido(0), Chunk(10000, STX + "1.2"), Chunk(150000, "50kg"), Lida(150100)}, false, {{STX + "1.2"}}},
        {"a frame the scale sent on its own waits for its end through a gap", lider,
         {Chunk(0, STX + SOH + "  1.2"), Lida(100), Chunk(400000, "50E" + STX), Lida(400100)}, false,
         {{}, {SOH + "  1.250E" + STX}}},
        // The first chunk may have been caught halfway: only a gap says
        // where a frame starts.
        {"a frame with neither end nor length ends at a gap, asked or not", QuadroAteSilencio(),
         {Chunk(0, "+01.250"), Chunk(200000, "0  kg   +02.500"), Lida(200100)}, false, {{"0  kg   +02.500"}}},
        {"bytes after the last reading are one reading more", toledo,
         {Pedido(0), Chunk(10000, STX + "1.250" + ETX), Lida(10100), Pedido(200000),
          Chunk(210000, STX + "2.500" + ETX)},
         false, {{STX + "1.250" + ETX}, {STX + "2.500" + ETX}}},
    };
    for (const auto& c : casos) {
        const auto lidas = LeiturasGravadas(c.formato, kSilencio, c.eventos, c.cortada);
        Quadros quadros;
        for (const auto& l : lidas) quadros.emplace_back(l.Quadros.begin(), l.Quadros.end());
        EXPECT_EQ(quadros, c.quadros) << c.caso;
        // Each names its recorded reading; the bytes after the last have none.
        std::vector<const TEventoCaptura*> registradas;
        for (const auto& e : c.eventos)
            if (e.Tipo == TEventoCaptura::TTipo::Leitura) registradas.push_back(&e);
        for (std::size_t i = 0; i < lidas.size(); ++i)
            EXPECT_EQ(lidas[i].Leitura, i < registradas.size() ? registradas[i] : nullptr) << c.caso << ", " << i;
    }
    // What was left open is the reading's reply, as a read leaves it.
    const auto cortada = LeiturasGravadas(toledo, kSilencio, casos[1].eventos, true);
    ASSERT_EQ(cortada.size(), 1u);
    EXPECT_EQ(cortada[0].Pendente, STX + "1.250kg");
    EXPECT_EQ(cortada[0].Recebido, STX + "1.250kg");
}

// decode --capture takes the gap a reading had on the recorded line: a slow
// line's is longer.
TEST(Captura, DecodeTakesTheGapOfTheRecordedLine) {
    const TempDir pasta;
    const struct {
        const char* baud;
        const char* saida;
    } casos[] = {
        // 200 ms: past the 100 ms of a fast line, the reply ends before its
        // weight does.
        {"9600", "0\t[STX]1.2\n"},
        // Within ten characters at 300 baud: one reply still.
        {"300", "1.25\t[STX]1.250kg\n"},
    };
    for (const auto& c : casos) {
        const std::string arquivo = pasta.File(std::string("baud") + c.baud + ".jsonl");
        std::ofstream(arquivo, std::ios::binary)
            << "{\"capture\":1,\"program\":\"vornbal 0.1.0\",\"model\":\"balToledo\",\"port\":\"/dev/ttyUSB0\","
            << "\"settings\":\"BAUD=" << c.baud << " DATA=8 PARITY=N STOP=1\",\"decimal_separator\":\".\"}\n"
            << "{\"t\":0,\"dir\":\"clear\"}\n"
            << "{\"t\":100,\"dir\":\"tx\",\"len\":1,\"hex\":\"05\"}\n"
            << "{\"t\":10000,\"dir\":\"rx\",\"len\":4,\"hex\":\"02312e32\"}\n"
            << "{\"t\":210000,\"dir\":\"rx\",\"len\":4,\"hex\":\"35306b67\"}\n"
            << "{\"t\":210100,\"dir\":\"reading\",\"status\":\"ok\",\"weight\":1.25}\n";
        const auto r = Vornbal({"decode", "--capture", arquivo});
        EXPECT_EQ(r.out, c.saida) << c.baud << " baud: " << r.err;
    }
}

// ---------------------------------------------------------------------------
// The replay's schedule, on a clock of the test's own

using TRelogio = sim::TReproducao::TRelogio;
constexpr TRelogio::time_point kZero{};

double EmMicros(TRelogio::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

TSessaoCaptura Sessao(const std::string& configuracao, std::optional<long long> inicioMs = std::nullopt,
                      const std::string& porta = "/dev/ttyUSB0") {
    TSessaoCaptura s;
    s.Modelo = "balToledo";
    s.Porta = porta;
    s.Configuracao = configuracao;
    s.InicioMs = inicioMs;
    return s;
}

TEventoCaptura NaSessao(TEventoCaptura e, int sessao) {
    e.Sessao = sessao;
    return e;
}

// Every byte the replay sends, with when it is due, until none is left.
std::vector<std::pair<TRelogio::duration, std::string>> Agenda(sim::TReproducao& r) {
    std::vector<std::pair<TRelogio::duration, std::string>> enviados;
    while (const auto quando = r.Proximo()) {
        for (auto& bytes : r.Devidos(*quando)) enviados.emplace_back(*quando - kZero, std::move(bytes));
        if (enviados.size() > 1000) break;  // a schedule that never ends
    }
    return enviados;
}

TEST(Captura, TheCharacterTimeIsTheLinesBitsAtItsRate) {
    using std::chrono::nanoseconds;
    const struct {
        const char* configuracao;
        nanoseconds esperado;
    } casos[] = {
        {"BAUD=9600 DATA=8 PARITY=N STOP=1 HANDSHAKE= MAXBANDWIDTH=0", nanoseconds(1041666)},  // 10 bits
        {"BAUD=1200 DATA=7 PARITY=E STOP=2", nanoseconds(9166666)},                              // 11 bits
        {"baud=9600 data=8 parity=n stop=1,5", nanoseconds(1093750)},                             // 10.5 bits
        {"BAUD=4800 DATA=8 PARITY=O STOP=1", nanoseconds(2291666)},                               // 11 bits
        {"DATA=8 PARITY=N STOP=1", nanoseconds(0)},
        {"BAUD=0", nanoseconds(0)},
        {"", nanoseconds(0)},
    };
    for (const auto& c : casos)
        EXPECT_EQ(std::chrono::duration_cast<nanoseconds>(sim::TReproducao::TempoDeCaractere(c.configuracao)),
                  c.esperado)
            << c.configuracao;
}

// A chunk was taken from the line when its last byte had come: that byte
// leaves at the chunk's time, each before it one character earlier, as a
// scale at the recorded rate would have sent them.
TEST(Captura, AReplayedChunkLeavesAByteACharacterApart) {
    const auto caractere = sim::TReproducao::TempoDeCaractere("BAUD=9600 DATA=8 PARITY=N STOP=1");
    const struct {
        const char* caso;
        std::string porta;
        double velocidade;
        TRelogio::duration passo;
    } casos[] = {
        {"a serial line at 9600", "/dev/ttyUSB0", 1, caractere},
        {"twice as fast", "/dev/ttyUSB0", 2, caractere / 2},
        {"a TCP line has no rate: the chunk goes whole", "TCP:10.0.0.5:4001", 1, TRelogio::duration::zero()},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        TCapturaLida captura;
        captura.Sessoes.push_back(Sessao("BAUD=9600 DATA=8 PARITY=N STOP=1", std::nullopt, c.porta));
        captura.Eventos = {Pedido(100), Chunk(20100, "ABCD"), Chunk(40100, "EF")};
        sim::TReproducao r(captura, c.velocidade);
        r.Iniciar(kZero);
        EXPECT_FALSE(r.Proximo());  // nothing before the request
        const auto pedido = kZero + std::chrono::seconds(1);
        std::string aviso;
        r.Receber("\x05", pedido, aviso);
        EXPECT_EQ(aviso, "");
        const auto enviados = Agenda(r);
        std::string todos;
        for (const auto& [quando, bytes] : enviados) todos += bytes;
        EXPECT_EQ(todos, "ABCDEF");
        const auto recebidoEm = [&](std::size_t byte) {
            std::size_t visto = 0;
            for (const auto& [quando, bytes] : enviados) {
                if (byte < visto + bytes.size()) return quando;
                visto += bytes.size();
            }
            return TRelogio::duration::max();
        };
        const auto aos = [&](long long micros) {
            return pedido - kZero +
                   std::chrono::duration_cast<TRelogio::duration>(
                       std::chrono::duration<double, std::micro>(static_cast<double>(micros) / c.velocidade));
        };
        // Each chunk's last byte at its recorded time after the request.
        EXPECT_EQ(recebidoEm(3), aos(20000));
        EXPECT_EQ(recebidoEm(5), aos(40000));
        // Within a chunk, a character apart.
        for (const std::size_t byte : {0u, 1u, 2u, 4u})
            EXPECT_NEAR(EmMicros(recebidoEm(byte + 1) - recebidoEm(byte)), EmMicros(c.passo), 0.01)
                << "byte " << byte;
        if (c.passo == TRelogio::duration::zero()) {
            EXPECT_EQ(enviados.size(), 2u);  // a chunk a write
        }
        EXPECT_TRUE(r.Terminada());
    }
}

// Sessions play in order, each on its own clock, with the pause the line
// had between them: the difference of the headers' starts less the first
// session's length, when it can be known, and at most a minute.
TEST(Captura, ASecondSessionComesAfterTheFirstAndThePauseBetweenThem) {
    using std::chrono::milliseconds;
    constexpr long long kInicio = 1797500000000;  // ms since the epoch
    const struct {
        const char* caso;
        std::optional<long long> primeiro, segundo;  // "started"
        double velocidade;
        milliseconds esperado;  // when the second session's first chunk leaves
    } casos[] = {
        {"1.5 s apart: 1.3 s of pause after 0.2 s", kInicio, kInicio + 1500, 1, milliseconds(1500)},
        {"at half speed", kInicio, kInicio + 1500, 0.5, milliseconds(3000)},
        {"no start to go by: right after the first's last event", std::nullopt, kInicio + 1500, 1, milliseconds(200)},
        {"a start going back: the same", kInicio, kInicio - 5000, 1, milliseconds(200)},
        {"a start within the first session: no pause", kInicio, kInicio + 100, 1, milliseconds(200)},
        {"an hour apart: a minute's pause", kInicio, kInicio + 3600000, 1, milliseconds(200 + 60000)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        TCapturaLida captura;
        captura.Sessoes = {Sessao("DATA=8", c.primeiro), Sessao("DATA=8", c.segundo)};
        captura.Eventos = {NaSessao(Chunk(0, "a"), 0),       NaSessao(Chunk(100000, "b"), 0),
                           NaSessao(Chunk(200000, "c"), 0),  NaSessao(Chunk(0, "D"), 1),
                           NaSessao(Chunk(100000, "E"), 1), NaSessao(Chunk(300000, "F"), 1)};
        sim::TReproducao r(captura, c.velocidade);
        r.Iniciar(kZero);
        const auto enviados = Agenda(r);
        ASSERT_EQ(enviados.size(), 6u);
        const auto escala = [&](milliseconds ms) {
            return std::chrono::duration_cast<TRelogio::duration>(std::chrono::duration<double, std::milli>(
                static_cast<double>(ms.count()) / c.velocidade));
        };
        const std::vector<std::pair<std::string, TRelogio::duration>> esperados = {
            {"a", escala(milliseconds(0))},
            {"b", escala(milliseconds(100))},
            {"c", escala(milliseconds(200))},
            {"D", c.esperado},
            {"E", c.esperado + escala(milliseconds(100))},
            {"F", c.esperado + escala(milliseconds(300))}};
        for (std::size_t i = 0; i < esperados.size(); ++i) {
            EXPECT_EQ(enviados[i].second, esperados[i].first) << i;
            EXPECT_NEAR(EmMicros(enviados[i].first), EmMicros(esperados[i].second), 1)
                << esperados[i].first;
        }
    }
}

// A session's requests are its own: the second session's reply waits for
// its request, and its spontaneous chunks for the first session's end.
TEST(Captura, EachSessionsRequestsAreAnsweredInTurn) {
    TCapturaLida captura;
    captura.Sessoes = {Sessao("DATA=8", 1000), Sessao("DATA=8", 1000 + 2000)};
    captura.Eventos = {NaSessao(Pedido(100), 0), NaSessao(Chunk(10100, "1"), 0), NaSessao(Lida(500000), 0),
                       NaSessao(Chunk(50000, "x"), 1), NaSessao(Pedido(60000), 1), NaSessao(Chunk(70000, "2"), 1)};
    sim::TReproducao r(captura, 1);
    r.Iniciar(kZero);
    EXPECT_FALSE(r.Proximo());
    std::string aviso;
    const auto pedido = kZero + std::chrono::seconds(10);
    r.Receber("\x05", pedido, aviso);
    // The reply 10 ms after the request; the second session 1.5 s after
    // the first's last event (its reading, 0.5 s after the start).
    auto enviados = Agenda(r);
    ASSERT_EQ(enviados.size(), 2u);
    EXPECT_EQ(enviados[0].second, "1");
    EXPECT_EQ(enviados[0].first, pedido - kZero + std::chrono::milliseconds(10));
    EXPECT_EQ(enviados[1].second, "x");
    EXPECT_EQ(enviados[1].first, pedido - kZero + std::chrono::microseconds(500000 - 100 + 1500000 + 50000));
    const auto segundo = pedido + std::chrono::seconds(5);
    r.Receber("\x05", segundo, aviso);
    enviados = Agenda(r);
    ASSERT_EQ(enviados.size(), 1u);
    EXPECT_EQ(enviados[0].second, "2");
    EXPECT_EQ(enviados[0].first, segundo - kZero + std::chrono::milliseconds(10));
    EXPECT_EQ(aviso, "");
    EXPECT_TRUE(r.Terminada());
    r.Receber("\x05", segundo, aviso);
    EXPECT_NE(aviso.find("after the end of the recording"), std::string::npos) << aviso;
}

// ---------------------------------------------------------------------------
// Replays at a reader's end of the line

// A reader on a replay's pseudo-terminal: every byte with when it came.
struct TChegada {
    char Byte;
    std::chrono::steady_clock::time_point Quando;
};

std::vector<TChegada> LerDoTerminal(const std::string& caminho, std::size_t quantos, int prazoMs) {
    std::vector<TChegada> chegadas;
    const TVornFd fd(::open(caminho.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        ADD_FAILURE() << "cannot open " << caminho;
        return chegadas;
    }
    termios modo{};
    if (::tcgetattr(fd.Get(), &modo) == 0) {
        ::cfmakeraw(&modo);
        ::tcsetattr(fd.Get(), TCSANOW, &modo);
    }
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(prazoMs);
    while (chegadas.size() < quantos) {
        const auto resta =
            std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now()).count();
        if (resta <= 0) break;
        pollfd espera{fd.Get(), POLLIN, 0};
        if (::poll(&espera, 1, static_cast<int>(resta)) <= 0) continue;
        const auto quando = std::chrono::steady_clock::now();
        char bloco[256];
        const ssize_t n = ::read(fd.Get(), bloco, sizeof bloco);
        for (ssize_t i = 0; i < n; ++i) chegadas.push_back({bloco[i], quando});
    }
    return chegadas;
}

// Two sessions of a continuous sender, 1.5 s apart (the first 0.2 s
// long): the second's frames come after the pause, spaced as recorded,
// not at the first one's end. Only lower bounds: a busy machine
// delays, it never hurries.
TEST(Captura, AReplayKeepsEachSessionsTimingAndThePauseBetweenThem) {
    const TempDir pasta;
    const std::string arquivo = pasta.File("duas.jsonl");
    {
        std::ofstream saida(arquivo, std::ios::binary);
        const auto cabecalho = [&](const char* inicio) {
            saida << "{\"capture\":2,\"program\":\"vornbal 0.1.0\",\"model\":\"balLider\",\"port\":\"/dev/ttyUSB0\","
                  << "\"settings\":\"BAUD=9600 DATA=8 PARITY=N STOP=1\",\"decimal_separator\":\".\",\"started\":\""
                  << inicio << "\"}\n";
        };
        const auto chunk = [&](long long t, const char* hex) {
            saida << "{\"t\":" << t << ",\"dir\":\"rx\",\"len\":1,\"hex\":\"" << hex << "\"}\n";
        };
        cabecalho("2026-12-16T09:30:00.000Z");
        chunk(0, "61"), chunk(100000, "62"), chunk(200000, "63");
        cabecalho("2026-12-16T09:30:01.500Z");
        chunk(0, "44"), chunk(300000, "45"), chunk(600000, "46"), chunk(900000, "47");
    }
    const auto replay = IniciarSim({"--replay", arquivo, "--pty"});
    ASSERT_TRUE(replay);
    const auto chegadas = LerDoTerminal(replay->porta, 7, 30000);
    std::string bytes;
    for (const auto& c : chegadas) bytes += c.Byte;
    ASSERT_EQ(bytes, "abcDEFG");
    const auto entre = [&](std::size_t a, std::size_t b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(chegadas[b].Quando - chegadas[a].Quando).count();
    };
    // 1.3 s recorded between "c" and "D" (played against the first
    // session's clock, "D" would follow "c" at once); 0.9 s from "D" to "G".
    // Half of each leaves room for a stall of either process.
    EXPECT_GE(entre(2, 3), 650);
    EXPECT_GE(entre(3, 6), 450);
}

// The capture keeps when the scale's bytes came: a Toledo's reply begins a
// few milliseconds after the request, well before the reading ends. Replayed,
// it reads the same.
TEST(Captura, ACaptureTimesTheScalesBytesAndTheReplayReadsTheSame) {
    const TempDir pasta;
    const std::string gravada = pasta.File("toledo.jsonl");
    std::string lida;
    {
        const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25", "--baud", "9600"});
        ASSERT_TRUE(sim);
        const auto r = Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--json", "--capture", gravada});
        ASSERT_EQ(r.status, 0) << r.err;
        lida = r.out;
    }
    const TCapturaLida c = LerCaptura(gravada);
    ASSERT_EQ(c.Sessoes.size(), 1u);
    std::optional<long long> pedido, primeiro, ultimo, leitura;
    std::string resposta;
    for (const auto& e : c.Eventos) {
        if (e.Tipo == TEventoCaptura::TTipo::Enviado && !pedido) pedido = e.Micros;
        if (e.Tipo == TEventoCaptura::TTipo::Recebido && pedido && !leitura) {
            // Each rx is what one read took: never empty.
            EXPECT_FALSE(e.Bytes.empty());
            if (!primeiro) primeiro = e.Micros;
            ultimo = e.Micros;
            resposta += e.Bytes;
        }
        if (e.Tipo == TEventoCaptura::TTipo::Leitura && !leitura) leitura = e.Micros;
    }
    ASSERT_TRUE(pedido && primeiro && leitura) << ReadFile(gravada);
    EXPECT_EQ(json::parse(lida)["weight"], 1.25);
    EXPECT_NE(resposta.find("1.250"), std::string::npos) << VisualizarBytes(resposta);
    // The reading reads after the protocol's 200 ms pause: the reply's first
    // bytes, sent at once, came well before it ended (recorded when read,
    // they would come with the reading, within a millisecond of it). Only a
    // simulator held back for some 180 ms would fail this.
    EXPECT_GE(*leitura - *primeiro, 20000) << ReadFile(gravada);
    EXPECT_LE(*primeiro, *ultimo);

    const auto replay = IniciarSim({"--replay", gravada, "--pty"});
    ASSERT_TRUE(replay);
    const auto r = Vornbal({"read", "-m", "balToledo", "-p", replay->porta, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lida);
}

// decode only reads a capture: one the user may not write, and one reached
// through a symbolic link, decode as the file itself, which stays as it was.
TEST(Captura, DecodeReadsACaptureWithoutWritingIt) {
    const TempDir pasta;
    const std::string original = std::string(VORNBAL_SOURCE_DIR) + "/tests/captures/lider-split-frames.jsonl";
    const std::string somenteLeitura = pasta.File("somente-leitura.jsonl"), elo = pasta.File("elo.jsonl");
    fs::copy_file(original, somenteLeitura);
    fs::permissions(somenteLeitura, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(somenteLeitura, elo);
    const auto esperado = Vornbal({"decode", "--capture", original});
    ASSERT_EQ(esperado.status, 0) << esperado.err;
    ASSERT_FALSE(esperado.out.empty());
    struct stat antes{};
    ASSERT_EQ(::stat(somenteLeitura.c_str(), &antes), 0);
    // Root may write any file: the file unchanged is what shows it then.
    for (const std::string& caminho : {somenteLeitura, elo}) {
        SCOPED_TRACE(caminho);
        const auto r = Vornbal({"decode", "--capture", caminho});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, esperado.out);
    }
    struct stat depois{};
    ASSERT_EQ(::stat(somenteLeitura.c_str(), &depois), 0);
    EXPECT_EQ(depois.st_size, antes.st_size);
    EXPECT_EQ(depois.st_mtim.tv_sec, antes.st_mtim.tv_sec);
    EXPECT_EQ(depois.st_mtim.tv_nsec, antes.st_mtim.tv_nsec);
    EXPECT_EQ(depois.st_mode & 07777, 0444u);
    EXPECT_TRUE(fs::is_symlink(elo));
    EXPECT_EQ(ReadFile(somenteLeitura), ReadFile(original));
    EXPECT_FALSE(fs::exists(somenteLeitura + ".1"));
}

// A sale on a continuous scale, captured, replays to the same sale.
TEST(Captura, ASaleCapturedOnAContinuousScaleReplaysToTheSameSale) {
    const TempDir pasta;
    const std::string gravada = pasta.File("venda.jsonl");
    {
        const auto sim =
            IniciarSim({"--pty", "--model", "balLider", "--continuous", "100", "--weight", "1.25"});
        ASSERT_TRUE(sim);
        // Recorded settling longer than the replay's own, so the replayed
        // frames outlast the settling a slow reader may start late.
        const auto r = Vornbal(
            {"read", "-m", "balLider", "-p", sim->porta, "--sale", "--settle", "1500", "--json", "--capture", gravada},
            60000);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(json::parse(r.out)["weight"], 1.25) << r.out;
    }
    const TCapturaLida c = LerCaptura(gravada);
    ASSERT_FALSE(c.Sessoes.empty());
    const auto replay = IniciarSim({"--replay", gravada, "--pty"});
    ASSERT_TRUE(replay);
    const auto r = Vornbal({"read", "-m", "balLider", "-p", replay->porta, "--sale", "--json"}, 60000);
    EXPECT_EQ(r.status, 0) << r.err << "\n" << ReadFile(gravada);
    EXPECT_EQ(json::parse(r.out.empty() ? "{}" : r.out)["weight"], 1.25) << r.out;
}

// Every capture kept in tests/captures/ reads as written beside it
// (NAME.expected: a reading a line, "WEIGHT STATUS").
TEST(Captura, EveryKeptCaptureReadsAsExpected) {
    int casos = 0;
    for (const auto& e : fs::directory_iterator(std::string(VORNBAL_SOURCE_DIR) + "/tests/captures")) {
        if (e.path().extension() != ".jsonl") continue;
        ++casos;
        SCOPED_TRACE(e.path().filename().string());
        auto esperado = e.path();
        esperado.replace_extension(".expected");
        std::ifstream arquivo(esperado);
        ASSERT_TRUE(arquivo) << "no " << esperado << " beside the capture";
        const auto r = Vornbal({"decode", "--capture", e.path().string(), "--json"});
        const auto lidas = LinhasJson(r.out);
        std::size_t i = 0;
        for (std::string linha; std::getline(arquivo, linha); ++i) {
            std::istringstream campos(linha);
            double peso = 0;
            std::string status;
            campos >> peso >> status;
            ASSERT_LT(i, lidas.size()) << r.out;
            EXPECT_EQ(lidas[i]["status"], status) << i;
            EXPECT_DOUBLE_EQ(lidas[i]["weight"].get<double>(), peso) << i;
        }
        EXPECT_EQ(i, lidas.size());
    }
    EXPECT_GE(casos, 2);
}

}  // namespace
}  // namespace vornbal
