// Sale-grade weights through vornbal serve: the reading with its id or 409
// with the reason, the journal of each scale, and the "ready" flag the
// page shows.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "HttpFixtures.h"
#include "ProcessFixtures.h"
#include "ServeFixtures.h"
#include "TestSupport.h"
#include "scale/VornDiario.h"
#include "util/VornAssinatura.h"
#include "util/VornSha256.h"

namespace vornbal {
namespace {

using nlohmann::json;
using test::TempDir;

// Slack in milliseconds on top of the time a step is expected to take, for slow machines: two of
// the sales below get 3000 + 4000 = 7000 ms, and the poll for a field gets 2000 + 4000 = 6000 ms.
// The poll returns as soon as the field matches, so there the slack costs time only when the test
// fails.
constexpr int kFolgaMs = 4000;

// Starts a simulator that plays the given script. The script goes into the test's own folder under
// a fixed name, so a second call with the same folder would overwrite the first script.
std::unique_ptr<TSim> SimComRoteiro(const TempDir& pasta, std::vector<std::string> argumentos,
                                    const std::string& roteiro) {
    const std::string arquivo = pasta.File("roteiro.txt");
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole script is on disk before the simulator starts.
    std::ofstream(arquivo) << roteiro;
    argumentos.insert(argumentos.end(), {"--pty", "--script", arquivo});
    return IniciarSim(argumentos);
}

// Counts lines with getline, so a last line without its newline counts too. A file that cannot be
// opened gives 0, the same as an empty one.
int LinhasDe(const std::string& caminho) {
    std::ifstream f(caminho);
    int n = 0;
    for (std::string l; std::getline(f, l);) ++n;
    return n;
}

TEST(ServeVenda, ASettledWeightIsJournaledOnceAndTheSameItemIsRefused) {
    const TempDir pasta;
    // Both steps weigh 1.25 and only the state changes, so what happens on the plate is a
    // settling, not a new weight.
    const auto sim = SimComRoteiro(pasta, {"--model", "balToledo"}, "0 1.25 unstable\n0.8 1.25 stable\n");
    ASSERT_TRUE(sim);
    const std::string diario = pasta.File("balcao.jsonl");
    const auto serve = IniciarServe({"--scale", "balcao=balToledo@" + sim->porta + ",journal=" + diario});
    ASSERT_TRUE(serve);

    const auto venda = serve->Get("/scales/balcao/weight?sale=1&timeout=" + std::to_string(3000 + kFolgaMs));
    ASSERT_EQ(venda.Status, 200) << venda.Corpo;
    const auto j = json::parse(venda.Corpo);
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["weight"], 1.25);
    // The id joins the name given in --scale to a number, which is 1 here because the journal is
    // new in a fresh folder.
    EXPECT_EQ(j["id"], "balcao-1");

    // The script has no step after the stable 1.25, so the plate was never cleared and this
    // request meets the weight just sold.
    const auto outra = serve->Get("/scales/balcao/weight?sale=1&timeout=1500");
    EXPECT_EQ(outra.Status, 409) << outra.Corpo;
    const auto recusa = json::parse(outra.Corpo);
    EXPECT_EQ(recusa["reason"], "same-weight");
    EXPECT_NE(recusa["error"].get<std::string>().find("same-weight"), std::string::npos);
    EXPECT_FALSE(recusa.contains("id"));
    // The sale it repeats is named, and how to void it if never received.
    ASSERT_TRUE(recusa.contains("collides")) << outra.Corpo;
    EXPECT_EQ(recusa["collides"]["id"], "balcao-1");
    // The time differs on each run, so only its length is checked here. The next check ties its
    // text to the one in the error message.
    EXPECT_EQ(recusa["collides"]["time"].get<std::string>().size(), 24u) << outra.Corpo;
    EXPECT_NE(recusa["error"].get<std::string>().find("repeats sale balcao-1 of " +
                                                       recusa["collides"]["time"].get<std::string>()),
              std::string::npos)
        << outra.Corpo;
    EXPECT_NE(recusa["error"].get<std::string>().find("vornbal journal void " + diario + " balcao-1"),
              std::string::npos)
        << outra.Corpo;

    // A plain reading is no sale.
    EXPECT_EQ(serve->Get("/scales/balcao/weight").Status, 200);
    // A sale, a refused sale and a plain reading leave one line: only the first writes. The server
    // is still running, so the line must already be in the file once the sale is answered.
    EXPECT_EQ(LinhasDe(diario), 1);
    EXPECT_TRUE(VerificarDiario(diario).Integro);
}

TEST(ServeVenda, BadSaleOptionsAreRefusedAndAMinimumAboveTheWeightSaysSo) {
    const TempDir pasta;
    const auto sim = SimComRoteiro(pasta, {"--model", "balToledo"}, "0 1.25 stable\n");
    ASSERT_TRUE(sim);
    const auto serve = IniciarServe({"--scale", "a=balToledo@" + sim->porta});
    ASSERT_TRUE(serve);
    // Each query breaks one option: a sale value other than 1, a minimum that is no number or is
    // negative, a settle time outside its range at either end, a zero timeout. The scale holds a
    // stable 1.25 throughout, so the 400 comes from the option and not from the weight.
    for (const char* consulta : {"sale=2", "sale=1&min=abc", "sale=1&min=-1", "sale=1&settle=-5",
                                 "sale=1&settle=999999", "sale=1&timeout=0"}) {
        const auto r = serve->Get(std::string("/scales/a/weight?") + consulta);
        EXPECT_EQ(r.Status, 400) << consulta << ": " << r.Corpo;
    }
    // A minimum above the weight: refused with its reason.
    const auto r = serve->Get("/scales/a/weight?sale=1&min=5&timeout=1500");
    // min=5 is a well-formed option, so this is no 400: the 1.25 on the plate is what falls short
    // of it.
    EXPECT_EQ(r.Status, 409) << r.Corpo;
    EXPECT_EQ(json::parse(r.Corpo)["reason"], "below-minimum");
}

// A continuous sender that holds still becomes ready for a sale; once sold,
// the same weight is not ready again until the plate clears.
TEST(ServeVenda, TheReadyFlagFollowsTheMonitoredWeight) {
    const TempDir pasta;
    const auto sim =
        SimComRoteiro(pasta, {"--model", "balLider", "--continuous", "100"}, "0 0.8 unstable\n0.5 0.8 stable\n");
    ASSERT_TRUE(sim);
    const auto serve = IniciarServe({"--scale", "a=balLider@" + sim->porta + ",interval=100"});
    ASSERT_TRUE(serve);
    // Polls the scale until the field holds the value.
    const auto ate = [&](const char* campo, const json& esperado) {
        // The deadline is tested after each try, so the scale is asked at least once.
        const long long prazo = Agora() + 2000 + kFolgaMs;
        do {
            // With exceptions off, a body that is not JSON gives a discarded value and the poll
            // tries again, instead of an exception ending the test.
            const auto j = json::parse(serve->Get("/scales/a").Corpo, nullptr, false);
            // The contains check has to come first: j is const, and indexing a const object by a
            // key it lacks is undefined in this JSON library.
            if (!j.is_discarded() && j.contains(campo) && j[campo] == esperado) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Agora() < prazo);
        return false;
    };
    const auto pronta = [&](bool esperado) { return ate("ready", esperado); };
    // Ready must be seen true before the sale. Otherwise the false expected after it could be a
    // flag that had never been set.
    ASSERT_TRUE(pronta(true)) << "a still weight never became ready";
    const auto venda = serve->Get("/scales/a/weight?sale=1&timeout=3000");
    ASSERT_EQ(venda.Status, 200) << venda.Corpo;
    EXPECT_EQ(json::parse(venda.Corpo)["id"], "a-1");
    EXPECT_TRUE(pronta(false)) << "still ready after it was sold";
    ASSERT_TRUE(sim->Comando("weight 0"));
    // Waits until the server itself has seen the empty plate. If 0.8 were put back at once, the
    // zero could fall between two of its readings, and the weight would still be the one already
    // sold.
    ASSERT_TRUE(ate("status", "zero"));
    ASSERT_TRUE(sim->Comando("weight 0.8"));
    EXPECT_TRUE(pronta(true)) << "not ready again after the plate cleared";
}

// The rules' tolerance and minimum are kilograms: a scale giving raw
// counts sells nothing, and says why; its plain readings still work.
TEST(ServeVenda, AScaleInRawCountsIsRefusedASale) {
    const TempDir pasta;
    const auto sim = SimComRoteiro(pasta, {"--model", "balToledo9091_8530_8540"}, "0 1.25 stable\n");
    ASSERT_TRUE(sim);
    const auto serve = IniciarServe({"--scale", "a=balToledo9091_8530_8540@" + sim->porta});
    ASSERT_TRUE(serve);
    const auto r = serve->Get("/scales/a/weight?sale=1&timeout=1500");
    // A third kind of refusal: 400 is for a bad option and 409 for a weight the rules turn down,
    // while here no weight from this scale could be sold.
    EXPECT_EQ(r.Status, 422) << r.Corpo;
    EXPECT_NE(json::parse(r.Corpo)["error"].get<std::string>().find("gives raw counts"), std::string::npos) << r.Corpo;
    EXPECT_EQ(serve->Get("/scales/a/weight").Status, 200);
}

TEST(ServeVenda, AJournalThatCannotBeOpenedStopsTheStart) {
    const TempDir pasta;
    // Run directly as a process because it is expected to exit, not to serve. Port 0 lets the
    // system pick a free port, so a busy one cannot be the cause of the failure.
    TProcesso serve({kCli, "serve", "--listen", "127.0.0.1:0", "--scale",
                     "a=balToledo@NULL,journal=" + pasta.File("missing/dir/a.jsonl")},
                    false);
    const auto status = serve.Esperar(10000);
    ASSERT_TRUE(status);
    // A file that cannot be opened exits with 2. The unusable options in
    // AJournalKeyThatCannotSignStopsTheStart exit with 1.
    EXPECT_EQ(*status, 2);
    EXPECT_NE(serve.Erros().find("missing/dir/a.jsonl"), std::string::npos) << serve.Erros();
}

// An environment variable for a scope: the server started in it inherits it.
class TVariavel {
public:
    // The 1 makes setenv replace a value already there.
    TVariavel(const char* nome, const std::string& valor) : fs_nome(nome) { ::setenv(nome, valor.c_str(), 1); }
    // Removes the variable; a value it had before the scope is not put back.
    ~TVariavel() { ::unsetenv(fs_nome); }
    // No copies: the first one destroyed would unset the variable while the other still stands for
    // it.
    TVariavel(const TVariavel&) = delete;
    TVariavel& operator=(const TVariavel&) = delete;

private:
    // Keeps the pointer, not a copy, so the name must outlive the object; a string literal does.
    const char* fs_nome;
};

// A scale with a journal key: the sale's answer carries its journal line,
// which a point of sale checks with the .pub alone; the key is found among
// systemd's credentials when named without a folder.
TEST(ServeVenda, ASignedJournalsSaleAnswerCarriesItsSignedLine) {
    const TempDir pasta;
    const auto sim = SimComRoteiro(pasta, {"--model", "balToledo"}, "0 1.25 stable\n");
    ASSERT_TRUE(sim);
    std::filesystem::create_directory(pasta.File("credenciais"));
    const std::string segredo = pasta.File("credenciais/balcao.key");
    const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
    GravarParDeChaves(segredo, chave);
    const std::string diario = pasta.File("balcao.jsonl");
    // Must be set before the server starts, because a child process takes its environment at
    // launch.
    const TVariavel credenciais("CREDENTIALS_DIRECTORY", pasta.File("credenciais"));
    const auto serve =
        IniciarServe({"--scale", "balcao=balToledo@" + sim->porta + ",journal=" + diario + ",journal-key=balcao.key"});
    ASSERT_TRUE(serve);

    const auto venda = serve->Get("/scales/balcao/weight?sale=1&timeout=" + std::to_string(3000 + kFolgaMs));
    ASSERT_EQ(venda.Status, 200) << venda.Corpo;
    const auto j = json::parse(venda.Corpo);
    EXPECT_EQ(j["id"], "balcao-1");
    ASSERT_TRUE(j.contains("journal")) << venda.Corpo;
    const std::string linha = j["journal"]["line"];
    EXPECT_EQ(j["journal"]["key"], chave.Publica().Impressao());
    std::ifstream arquivo(diario);
    std::string noDiario;
    std::getline(arquivo, noDiario);
    // Compared byte for byte: the hash covers the exact text, so a line written out again with
    // other spacing or key order would no longer match it.
    EXPECT_EQ(linha, noDiario);
    // The point of sale's check, from the answer and the .pub alone.
    const TVornChavePublica publica = LerChavePublica(segredo + ".pub");
    // The hash covers everything before this marker. The marker is 9 characters long, so the
    // digest starts at marca + 9 and runs for 64 hex digits, the 32 bytes of SHA-256.
    const auto marca = linha.rfind(",\"hash\":\"");
    ASSERT_NE(marca, std::string::npos) << linha;
    const std::string hash = linha.substr(marca + 9, 64);
    EXPECT_EQ(Sha256Hex(linha.substr(0, marca)), hash);
    // Searched from the hash onwards, as the signature follows it. This marker is 7 characters
    // long, and 128 hex digits are the 64 bytes of an Ed25519 signature.
    const auto inicioSig = linha.find("\"sig\":\"", marca);
    ASSERT_NE(inicioSig, std::string::npos) << linha;
    TAssinaturaEd25519 sig{};
    ASSERT_TRUE(AssinaturaDeHex(linha.substr(inicioSig + 7, 128), sig)) << linha;
    // What is signed is the hash as its 64 hex characters, not the line itself.
    EXPECT_TRUE(publica.Confere(hash, sig));
    EXPECT_NE(linha.find("\"weight\":1.25"), std::string::npos) << linha;
    // The weight answered is the one signed: one changed digit fails.
    std::string outra = linha.substr(0, marca);
    // The 13 characters replaced are the whole field with its value, and the new text is as long,
    // so nothing else in the line moves.
    outra.replace(outra.find("\"weight\":1.25"), 13, "\"weight\":1.26");
    EXPECT_FALSE(publica.Confere(Sha256Hex(outra), sig));
    EXPECT_TRUE(VerificarDiario(diario, &publica).Integro);
}

TEST(ServeVenda, AJournalKeyThatCannotSignStopsTheStart) {
    const TempDir pasta;
    const std::string segredo = pasta.File("a.key");
    GravarParDeChaves(segredo, TVornChaveSecreta::Nova());
    const std::string exposta = pasta.File("exposta.key");
    GravarParDeChaves(exposta, TVornChaveSecreta::Nova());
    // The pair itself is valid; read permission for group and others is all that makes this key
    // unacceptable.
    ASSERT_EQ(::chmod(exposta.c_str(), 0644), 0);
    // Starts with a comma so that it can be appended to a scale's other options.
    const std::string diario = ",journal=" + pasta.File("a.jsonl");
    // Escala is the whole --scale value and Texto what standard error must contain. The cases also
    // mix the spellings journal-key and journal_key, which are both read as the same option.
    const struct {
        std::string Escala;
        std::string Texto;
    } casos[] = {
        {"a=balToledo@NULL,journal-key=" + segredo, "add journal=FILE"},
        {"a=balToledo@NULL" + diario + ",journal_key=" + exposta, exposta},
        {"a=balToledo@NULL" + diario + ",journal-key=" + segredo + ".pub", ".pub"},
        {"a=balToledo@NULL" + diario + ",journal-key=", "needs a secret key file"},
        {"a=balToledo@NULL,journal-rotate=1M", "add journal=FILE"},
        {"a=balToledo@NULL" + diario + ",journal_rotate=12X", "--journal-rotate"},
    };
    for (const auto& caso : casos) {
        TProcesso serve({kCli, "serve", "--listen", "127.0.0.1:0", "--scale", caso.Escala}, false);
        const auto status = serve.Esperar(10000);
        ASSERT_TRUE(status) << caso.Escala;
        EXPECT_EQ(*status, 1) << caso.Escala << ": " << serve.Erros();
        EXPECT_NE(serve.Erros().find(caso.Texto), std::string::npos) << serve.Erros();
        // The secret is never said.
        EXPECT_EQ(serve.Erros().find(test::ReadFile(exposta).substr(23, 64)), std::string::npos) << serve.Erros();
    }
    // Four of the six cases name this journal, yet none may create it: the options are refused
    // before the file is touched.
    EXPECT_FALSE(std::filesystem::exists(pasta.File("a.jsonl")));
}

}  // namespace
}  // namespace vornbal
