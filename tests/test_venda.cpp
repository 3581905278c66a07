// Sale-grade weights: the settling rule on its own, the journal and its
// chain, and whole timelines played by the simulator for a scale that is
// asked and one that sends on its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "scale/VornDiario.h"
#include "scale/VornVenda.h"
#include "sim/SimComandos.h"
#include "util/VornTexto.h"

namespace vornbal {
namespace {

using test::TempDir;
using Relogio = std::chrono::steady_clock;

TLeituraPeso Leitura(TStatusPeso status, double peso = 0) {
    TLeituraPeso l;
    l.Status = status;
    l.Peso = peso;
    l.Valor = peso;
    l.Hora = std::chrono::system_clock::now();
    return l;
}

// ---------------------------------------------------------------------------
// The rule, reading by reading.

struct TPasso {
    int Ms;
    TStatusPeso Status;
    double Peso;
};

struct TCasoAssentamento {
    const char* Nome;
    std::vector<TPasso> Passos;
    TMotivoVenda Esperado;  // after the last reading
};

TEST(Assentamento, EachTimelineEndsWithItsVerdict) {
    using S = TStatusPeso;
    using M = TMotivoVenda;
    const TCasoAssentamento casos[] = {
        {"two readings 300 ms apart", {{0, S::Ok, 1.25}, {300, S::Ok, 1.25}}, M::Aceito},
        {"not yet 300 ms", {{0, S::Ok, 1.25}, {200, S::Ok, 1.25}}, M::Instavel},
        {"one reading is not enough", {{400, S::Ok, 1.25}}, M::Instavel},
        {"within one division", {{0, S::Ok, 1.250}, {150, S::Ok, 1.255}, {300, S::Ok, 1.250}}, M::Aceito},
        {"a jump restarts the settling",
         {{0, S::Ok, 1.25}, {200, S::Ok, 1.30}, {400, S::Ok, 1.30}},
         M::Instavel},
        {"settled after the jump", {{0, S::Ok, 1.25}, {200, S::Ok, 1.30}, {500, S::Ok, 1.30}}, M::Aceito},
        {"drift beyond the tolerance over the window",
         {{0, S::Ok, 1.250}, {100, S::Ok, 1.254}, {200, S::Ok, 1.258}, {300, S::Ok, 1.262}},
         M::Instavel},
        {"the protocol says unstable", {{0, S::Ok, 1.25}, {300, S::Instavel, 1.25}}, M::Instavel},
        {"unstable in between restarts",
         {{0, S::Ok, 1.25}, {150, S::Instavel, 1.25}, {300, S::Ok, 1.25}},
         M::Instavel},
        {"empty plate", {{0, S::Zero, 0}}, M::AbaixoDoMinimo},
        {"under 20 divisions", {{0, S::Ok, 0.095}, {400, S::Ok, 0.095}}, M::AbaixoDoMinimo},
        {"20 divisions", {{0, S::Ok, 0.100}, {400, S::Ok, 0.100}}, M::Aceito},
        {"below zero", {{0, S::Negativo, -0.5}}, M::AbaixoDeZero},
        {"overload", {{0, S::Sobrepeso, 0}}, M::Sobrepeso},
        {"no reply", {{0, S::SemResposta, 0}}, M::SemResposta},
        {"device failed", {{0, S::Erro, 0}}, M::SemResposta},
        {"noise", {{0, S::Invalida, 0}}, M::Invalida},
        {"a reply cut short", {{0, S::TempoEsgotado, 0}}, M::TempoEsgotado},
    };
    for (const auto& caso : casos) {
        TVornAssentamento a(TOpcoesVenda{});
        const auto t0 = Relogio::now();
        TMotivoVenda motivo = M::SemResposta;
        for (const auto& p : caso.Passos) {
            bool zerou = false;
            motivo = a.Juntar(Leitura(p.Status, p.Peso), t0 + std::chrono::milliseconds(p.Ms), zerou);
        }
        EXPECT_EQ(ToString(motivo), std::string(ToString(caso.Esperado))) << caso.Nome;
    }
}

TEST(Assentamento, ACallersMinimumAndTolerance) {
    TOpcoesVenda opcoes;
    opcoes.MinimoKg = 2.0;
    opcoes.ToleranciaKg = 0.02;
    opcoes.AssentarMs = 100;
    TVornAssentamento a(opcoes);
    const auto t0 = Relogio::now();
    bool zerou = false;
    EXPECT_EQ(a.Juntar(Leitura(TStatusPeso::Ok, 1.5), t0, zerou), TMotivoVenda::AbaixoDoMinimo);
    EXPECT_TRUE(zerou) << "under the minimum counts as the item taken off";
    EXPECT_EQ(a.Juntar(Leitura(TStatusPeso::Ok, 2.50), t0 + std::chrono::milliseconds(10), zerou),
              TMotivoVenda::Instavel);
    EXPECT_FALSE(zerou);
    EXPECT_EQ(a.Juntar(Leitura(TStatusPeso::Ok, 2.515), t0 + std::chrono::milliseconds(120), zerou),
              TMotivoVenda::Aceito);
}

// ---------------------------------------------------------------------------
// The journal.

std::vector<std::string> Linhas(const std::string& caminho) {
    std::ifstream f(caminho);
    std::vector<std::string> linhas;
    for (std::string l; std::getline(f, l);) linhas.push_back(l);
    return linhas;
}

void Gravar(const std::string& caminho, const std::vector<std::string>& linhas, const std::string& cauda = {}) {
    std::ofstream f(caminho, std::ios::trunc | std::ios::binary);
    for (const auto& l : linhas) f << l << '\n';
    f << cauda;
}

// Four lines: sale 1.25, zero, sale 1.25, sale 2.5.
std::string DiarioDeQuatro(const TempDir& pasta) {
    const std::string caminho = pasta.File("vendas.jsonl");
    TVornDiarioVendas diario(caminho);
    EXPECT_EQ(diario.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 1.25), "kg"), "balcao-1");
    diario.RegistrarZero("balcao");
    diario.RegistrarZero("balcao");  // once after a sale
    EXPECT_EQ(diario.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 1.25), "kg"), "balcao-2");
    EXPECT_EQ(diario.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 2.5), "kg"), "balcao-3");
    return caminho;
}

TEST(DiarioVendas, AWholeJournalVerifiesAndItsStateSurvivesAReopening) {
    const TempDir pasta;
    const std::string caminho = DiarioDeQuatro(pasta);
    const auto linhas = Linhas(caminho);
    ASSERT_EQ(linhas.size(), 4u);
    EXPECT_NE(linhas[0].find("\"event\":\"sale\",\"id\":\"balcao-1\",\"weight\":1.25,\"unit\":\"kg\""),
              std::string::npos)
        << linhas[0];
    EXPECT_NE(linhas[1].find("\"event\":\"zero\""), std::string::npos) << linhas[1];
    const auto v = VerificarDiario(caminho);
    EXPECT_TRUE(v.Integro) << v.Mensagem;
    EXPECT_EQ(v.Linhas, 4u);

    TVornDiarioVendas reaberto(caminho);
    EXPECT_TRUE(reaberto.Aviso().empty());
    EXPECT_EQ(reaberto.Vendas(), 3u);
    ASSERT_TRUE(reaberto.UltimaVenda());
    EXPECT_DOUBLE_EQ(*reaberto.UltimaVenda(), 2.5);
    EXPECT_FALSE(reaberto.VoltouAZero());
    EXPECT_EQ(reaberto.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 0.5), "kg"), "balcao-4");
    EXPECT_TRUE(VerificarDiario(caminho).Integro);
}

TEST(DiarioVendas, EachTamperingIsFoundAtItsLine) {
    const TempDir pasta;
    const std::string original = DiarioDeQuatro(pasta);
    const auto linhas = Linhas(original);
    const std::string alvo = pasta.File("alterado.jsonl");

    struct TCaso {
        const char* Nome;
        std::vector<std::string> Linhas;
        unsigned long long Linha;
        const char* Texto;
    };
    auto pesoTrocado = linhas;
    pesoTrocado[2].replace(pesoTrocado[2].find("\"weight\":1.25"), 13, "\"weight\":1.05");
    auto semLinha = linhas;
    semLinha.erase(semLinha.begin() + 1);
    auto trocadas = linhas;
    std::swap(trocadas[1], trocadas[2]);
    auto semPrimeira = linhas;
    semPrimeira.erase(semPrimeira.begin());
    auto inserida = linhas;
    inserida.insert(inserida.begin() + 2, linhas[1]);
    const TCaso casos[] = {
        {"a changed weight", pesoTrocado, 3, "was changed"},
        {"a removed line", semLinha, 2, "removed"},
        {"a swapped pair", trocadas, 2, "out of place"},
        {"the first line removed", semPrimeira, 1, "removed"},
        {"a line copied in", inserida, 3, "inserted"},
    };
    for (const auto& caso : casos) {
        Gravar(alvo, caso.Linhas);
        const auto v = VerificarDiario(alvo);
        EXPECT_FALSE(v.Integro) << caso.Nome;
        EXPECT_EQ(v.LinhaRuim, caso.Linha) << caso.Nome << ": " << v.Mensagem;
        EXPECT_NE(v.Mensagem.find(caso.Texto), std::string::npos) << caso.Nome << ": " << v.Mensagem;
    }
}

// A line rewritten with a hash of its own that matches: the next line
// still names the old one.
TEST(DiarioVendas, ALineRewrittenHashAndAllIsFoundByTheNext) {
    const TempDir pasta;
    const std::string caminho = DiarioDeQuatro(pasta);
    auto linhas = Linhas(caminho);
    // Forge line 3 as the journal itself would write it, in a journal of
    // its own with the same line before it.
    const std::string outro = pasta.File("outro.jsonl");
    Gravar(outro, {linhas[0], linhas[1]});
    {
        TVornDiarioVendas forja(outro);
        forja.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 1.05), "kg");
    }
    linhas[2] = Linhas(outro)[2];
    Gravar(caminho, linhas);
    const auto v = VerificarDiario(caminho);
    EXPECT_FALSE(v.Integro);
    EXPECT_EQ(v.LinhaRuim, 3u) << v.Mensagem;
}

TEST(DiarioVendas, ALastLineCutByACrashIsRecoveredWithAMessage) {
    const TempDir pasta;
    const std::string caminho = DiarioDeQuatro(pasta);
    const auto linhas = Linhas(caminho);
    Gravar(caminho, linhas, linhas[3].substr(0, 40));

    const auto antes = VerificarDiario(caminho);
    EXPECT_TRUE(antes.Integro) << antes.Mensagem;
    EXPECT_TRUE(antes.Cortado);
    EXPECT_NE(antes.Mensagem.find("cut short"), std::string::npos) << antes.Mensagem;

    TVornDiarioVendas diario(caminho);
    EXPECT_NE(diario.Aviso().find("incompleta"), std::string::npos) << diario.Aviso();
    EXPECT_EQ(Linhas(caminho), linhas);
    EXPECT_EQ(diario.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 3.0), "kg"), "balcao-4");
    const auto depois = VerificarDiario(caminho);
    EXPECT_TRUE(depois.Integro) << depois.Mensagem;
    EXPECT_FALSE(depois.Cortado);
    EXPECT_EQ(depois.Linhas, 5u);
}

TEST(DiarioVendas, RefusesASecondWriterAndAFileThatIsNotAJournal) {
    const TempDir pasta;
    const std::string caminho = pasta.File("vendas.jsonl");
    const TVornDiarioVendas primeiro(caminho);
    EXPECT_THROW(TVornDiarioVendas{caminho}, Exception);

    // Neither a text file nor one whose only line has no newline (which a
    // crash could have cut) is taken, nor changed.
    const std::string texto = pasta.File("notas.txt");
    for (const std::string& conteudo : {std::string("uma nota qualquer\n"), std::string("uma nota sem fim")}) {
        { std::ofstream(texto, std::ios::trunc) << conteudo; }
        try {
            TVornDiarioVendas diario(texto);
            ADD_FAILURE() << "a text file was taken as a journal";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("linha 1"), std::string::npos) << e.what();
        }
        std::ifstream lido(texto);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lido), {}), conteudo) << "the file was changed";
    }
}

// ---------------------------------------------------------------------------
// Timelines played by the simulator.

TEST(RoteiroSim, ReadsStepsAndNamesTheLineOfAMistake) {
    std::istringstream bom("# placed, settling, lifted\n0 0 stable\n\n0.3 1,250 unstable\n1 1.25 stable\n");
    const auto passos = sim::LerRoteiro(bom);
    ASSERT_EQ(passos.size(), 3u);
    EXPECT_DOUBLE_EQ(passos[1].Segundos, 0.3);
    EXPECT_DOUBLE_EQ(passos[1].PesoKg, 1.25);
    EXPECT_EQ(passos[1].Estado, sim::TEstado::Instavel);
    const std::pair<const char*, const char*> ruins[] = {
        {"0 1 stable\n0.5 1\n", "line 2"},
        {"1 1 stable\n0.5 1 stable\n", "goes back"},
        {"0 x stable\n", "bad weight"},
        {"0 1 wobbly\n", "bad state"},
        {"-1 1 stable\n", "bad time"},
    };
    for (const auto& [texto, erro] : ruins) {
        std::istringstream entrada(texto);
        try {
            sim::LerRoteiro(entrada);
            ADD_FAILURE() << texto << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(erro), std::string::npos) << e.what();
        }
    }
}

struct TModeloVenda {
    const char* Nome;
    TVornBALModelo Modelo;
    std::vector<std::string> Argumentos;  // for the simulator
    bool AbaixoDeZeroESobrepeso;          // whether its frames can say so
};

const TModeloVenda kModelos[] = {
    {"asked", TVornBALModelo::balToledo, {"--model", "balToledo"}, true},
    {"continuous", TVornBALModelo::balLider, {"--model", "balLider", "--continuous", "100"}, false},
};

class VendaSimulada : public ::testing::TestWithParam<TModeloVenda> {
protected:
    // A simulator playing roteiro, and the component on it.
    void Iniciar(const std::string& roteiro) {
        const std::string arquivo = pasta.File("roteiro.txt");
        std::ofstream(arquivo) << roteiro;
        auto argumentos = GetParam().Argumentos;
        argumentos.insert(argumentos.end(), {"--pty", "--script", arquivo});
        // Taken before the simulator starts its script, so that Segundos()
        // is never less than the script's own time, however late the
        // simulator's start reaches us.
        inicio = Relogio::now();
        sim = IniciarSim(argumentos);
        ASSERT_TRUE(sim);
        bal.SetModelo(GetParam().Modelo);
        bal.SetPorta(sim->porta);
        bal.Ativar();
    }
    TPesoVenda Ler(TVornVendas& vendas, int timeoutMs) {
        TOpcoesVenda opcoes;
        opcoes.TimeOutMs = timeoutMs;
        return vendas.Ler(bal, opcoes);
    }
    double Segundos() const { return std::chrono::duration<double>(Relogio::now() - inicio).count(); }

    const TempDir pasta;
    std::unique_ptr<TSim> sim;
    TVornBAL bal{std::make_unique<TVornManualTimer>()};
    Relogio::time_point inicio;
};

TEST_P(VendaSimulada, PlacedInMotionIsHandedOverOnceSettled) {
    Iniciar("0 0 stable\n0.3 1.25 unstable\n1.0 1.25 stable\n");
    TVornVendas vendas("balcao");
    const auto r = Ler(vendas, 5000);
    EXPECT_EQ(ToString(r.Motivo), std::string("ok"));
    EXPECT_DOUBLE_EQ(r.Leitura.Peso, 1.25);
    EXPECT_EQ(r.Id, "balcao-1");
    EXPECT_GE(Segundos(), 1.0 + 0.3) << "handed over before it had settled";
}

TEST_P(VendaSimulada, EachRefusalSaysWhy) {
    const std::pair<const char*, const char*> casos[] = {
        {"0 1.25 unstable\n", "unstable"},
        {"0 0.05 stable\n", "below-minimum"},
        {"0 0 stable\n", "below-minimum"},
        {"0 1.0 negative\n", "under-zero"},
        {"0 1.0 overload\n", "overload"},
    };
    for (const auto& [roteiro, motivo] : casos) {
        SCOPED_TRACE(roteiro);
        const std::string_view esperado = motivo;
        if ((esperado == "under-zero" || esperado == "overload") && !GetParam().AbaixoDeZeroESobrepeso) continue;
        if (bal.Ativo()) bal.Desativar();
        Iniciar(roteiro);
        TVornVendas vendas("balcao");
        const auto r = Ler(vendas, 1500);
        EXPECT_EQ(ToString(r.Motivo), std::string(motivo))
            << ToString(r.Leitura.Status) << " " << VisualizarBytes(r.Leitura.Resposta) << "; " << sim->processo->Erros();
        EXPECT_TRUE(r.Id.empty());
    }
}

TEST_P(VendaSimulada, TheSameItemTwiceIsRefusedEvenAfterARestart) {
    Iniciar("0 1.25 stable\n");
    const std::string diario = pasta.File("vendas.jsonl");
    {
        TVornVendas vendas("balcao", diario);
        EXPECT_TRUE(Ler(vendas, 3000).Aceito());
        EXPECT_EQ(ToString(Ler(vendas, 1500).Motivo), std::string("same-weight"));
    }
    TVornVendas depois("balcao", diario);
    const auto r = Ler(depois, 1500);
    EXPECT_EQ(ToString(r.Motivo), std::string("same-weight"));
    EXPECT_EQ(Linhas(diario).size(), 1u);
}

TEST_P(VendaSimulada, LiftedToZeroTheSameWeightSellsAgain) {
    Iniciar("0 1.25 stable\n3.0 0 stable\n4.5 1.25 unstable\n4.7 1.25 stable\n");
    const std::string diario = pasta.File("vendas.jsonl");
    TVornVendas vendas("balcao", diario);
    const auto primeira = Ler(vendas, 2500);
    ASSERT_TRUE(primeira.Aceito()) << ToString(primeira.Motivo);
    const auto segunda = Ler(vendas, 9000);
    EXPECT_EQ(ToString(segunda.Motivo), std::string("ok"));
    EXPECT_EQ(segunda.Id, "balcao-2");
    EXPECT_GE(Segundos(), 4.7 + 0.3);
    const auto linhas = Linhas(diario);
    ASSERT_EQ(linhas.size(), 3u);
    EXPECT_NE(linhas[1].find("\"event\":\"zero\""), std::string::npos);
    EXPECT_TRUE(VerificarDiario(diario).Integro);
}

INSTANTIATE_TEST_SUITE_P(Modelos, VendaSimulada, ::testing::ValuesIn(kModelos),
                         [](const auto& info) { return std::string(info.param.Nome); });

}  // namespace
}  // namespace vornbal
