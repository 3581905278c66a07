// Captures: a line's traffic recorded with its timing, replayed by the
// simulator, decoded again offline, and kept in tests/captures/ as cases.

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

namespace vornbal {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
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

std::vector<TEventoCaptura> Recebidos(const TCapturaLida& c) {
    std::vector<TEventoCaptura> r;
    for (const auto& e : c.Eventos)
        if (e.Tipo == TEventoCaptura::TTipo::Recebido && !e.Bytes.empty()) r.push_back(e);
    return r;
}

// Each read's reply, timed from its request.
std::vector<long long> AtrasosDasRespostas(const TCapturaLida& c) {
    std::vector<long long> atrasos;
    long long pedido = 0;
    for (const auto& e : c.Eventos) {
        if (e.Tipo == TEventoCaptura::TTipo::Enviado) pedido = e.Micros;
        if (e.Tipo == TEventoCaptura::TTipo::Recebido && !e.Bytes.empty()) atrasos.push_back(e.Micros - pedido);
    }
    return atrasos;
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
    const auto a = Recebidos(original), b = Recebidos(denovo);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].Bytes, b[i].Bytes) << "chunk " << i;
    const auto atrasosA = AtrasosDasRespostas(original), atrasosB = AtrasosDasRespostas(denovo);
    ASSERT_EQ(atrasosA.size(), atrasosB.size());
    for (std::size_t i = 0; i < atrasosA.size(); ++i)
        EXPECT_NEAR(static_cast<double>(atrasosB[i]), static_cast<double>(atrasosA[i]), kFolgaMicros) << "chunk " << i;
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
    {
        TVornCaptura captura(arquivo, 4096);
        captura.Iniciar({"balToledo", "/dev/ttyUSB0", "BAUD=9600", ','});
        for (int i = 0; i < 200; ++i) {
            captura.Enviado("\x05");
            captura.Recebido("\x02" "01.250\x03");
        }
    }
    ASSERT_TRUE(fs::exists(arquivo + ".1"));
    EXPECT_LE(fs::file_size(arquivo), 4096u);
    EXPECT_LE(fs::file_size(arquivo + ".1"), 4096u);
    for (const auto& parte : {arquivo, arquivo + ".1"}) {
        const TCapturaLida c = LerCaptura(parte);
        ASSERT_FALSE(c.Sessoes.empty()) << parte;
        EXPECT_EQ(c.Sessoes[0].SeparadorDecimal, ',');
        EXPECT_FALSE(c.Eventos.empty());
    }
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
