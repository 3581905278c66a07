// Sale-grade weights: the settling rule on its own, the journal and its
// chain, and whole timelines played by the simulator for a scale that is
// asked and one that sends on its own.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "device/VornCaptura.h"
#include "scale/VornDiario.h"
#include "scale/VornVenda.h"
#include "sim/SimComandos.h"
#include "util/VornSha256.h"
#include "util/VornTexto.h"

namespace vornbal {
namespace {

using test::TempDir;
using Relogio = std::chrono::steady_clock;

// Peso and Valor get the same number, and Hora is the wall clock at the call. The rule tests space
// their readings through the instant they pass to Juntar, so Hora does not carry the timeline.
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
    // Counted from the row's start, not from the step before: {0}, {200}, {500} puts the last
    // reading 300 ms after the second.
    int Ms;
    TStatusPeso Status;
    double Peso;
};

// One row of the table. Verdicts before the last reading are not compared, so a row that must
// prove something halfway has to end there.
struct TCasoAssentamento {
    const char* Nome;
    std::vector<TPasso> Passos;
    TMotivoVenda Esperado;  // after the last reading
};

// The rows run on default options and pin them from both sides: 200 ms of quiet is too little and
// 300 ms is enough; 0.095 kg is refused and 0.100 kg accepted. With 20 divisions at 0.100 kg, a
// division is 0.005 kg, which is also the step that the "within one division" row allows.
TEST(Assentamento, EachTimelineEndsWithItsVerdict) {
    using S = TStatusPeso;
    using M = TMotivoVenda;
    // In the drift row each step is 0.004 kg, under one division, but first to last is 0.012 kg.
    // It fails if the rule compares a reading just with its neighbour instead of with the whole
    // window.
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
        // A new rule for each row, because it remembers earlier readings; a shared one would let
        // the settling of one row count for the next.
        TVornAssentamento a(TOpcoesVenda{});
        const auto t0 = Relogio::now();
        // Overwritten by the first step. A row without steps would report SemResposta, so give a
        // new row at least one reading.
        TMotivoVenda motivo = M::SemResposta;
        for (const auto& p : caso.Passos) {
            // An output of Juntar that this table leaves unchecked; the next test looks at it.
            bool zerou = false;
            // The instants are computed, not waited for, so the 300 ms edge is hit exactly and a
            // slow machine cannot move it.
            motivo = a.Juntar(Leitura(p.Status, p.Peso), t0 + std::chrono::milliseconds(p.Ms), zerou);
        }
        // The std::string on one side makes this compare the text, and a failure then prints the
        // two words instead of enum numbers.
        EXPECT_EQ(ToString(motivo), std::string(ToString(caso.Esperado))) << caso.Nome;
    }
}

// The numbers are chosen so that the defaults would judge them otherwise: 1.5 kg is far above
// 0.100, and 2.50 to 2.515 is a spread of 0.015, inside the caller's 0.02 but three default
// divisions wide.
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
    // The first reading at or over the minimum starts the settling, so it cannot be accepted yet,
    // and the flag left true by the call before must come back false.
    EXPECT_EQ(a.Juntar(Leitura(TStatusPeso::Ok, 2.50), t0 + std::chrono::milliseconds(10), zerou),
              TMotivoVenda::Instavel);
    EXPECT_FALSE(zerou);
    // 110 ms after the 2.50 reading, past the caller's 100 ms. Counting from t0 would be wrong,
    // since the 1.5 kg reading there was under the minimum.
    EXPECT_EQ(a.Juntar(Leitura(TStatusPeso::Ok, 2.515), t0 + std::chrono::milliseconds(120), zerou),
              TMotivoVenda::Aceito);
}

// ---------------------------------------------------------------------------
// The journal.

std::vector<std::string> Linhas(const std::string& caminho) {
    // getline drops the newline and also returns a last piece that has none, so a cut tail shows
    // up as one more line. A file that cannot be opened gives an empty list.
    std::ifstream f(caminho);
    std::vector<std::string> linhas;
    for (std::string l; std::getline(f, l);) linhas.push_back(l);
    return linhas;
}

// The listed lines each get a newline, while cauda goes out as it is, which is how a test leaves
// an unfinished last line. Whatever the file held before is lost.
void Gravar(const std::string& caminho, const std::vector<std::string>& linhas, const std::string& cauda = {}) {
    std::ofstream f(caminho, std::ios::trunc | std::ios::binary);
    for (const auto& l : linhas) f << l << '\n';
    f << cauda;
}

// Four lines: sale 1.25, zero, sale 1.25, sale 2.5.
std::string DiarioDeQuatro(const TempDir& pasta) {
    const std::string caminho = pasta.File("vendas.jsonl");
    // Local on purpose: its destructor lets go of the journal before the caller verifies, rewrites
    // or reopens the file.
    TVornDiarioVendas diario(caminho);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(diario.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 1.25), "kg"), "balcao-1");
    diario.RegistrarZero("balcao");
    diario.RegistrarZero("balcao");  // once after a sale
    EXPECT_EQ(diario.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 1.25), "kg"), "balcao-2");
    EXPECT_EQ(diario.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 2.5), "kg"), "balcao-3");
    return caminho;
}

// The first half reads the file as text and through VerificarDiario; the second opens it again and
// expects the counters and the last weight to be rebuilt from the lines alone.
TEST(DiarioVendas, AWholeJournalVerifiesAndItsStateSurvivesAReopening) {
    const TempDir pasta;
    const std::string caminho = DiarioDeQuatro(pasta);
    const auto linhas = Linhas(caminho);
    // Three sales and one zero. The second RegistrarZero in the helper adds nothing, otherwise
    // there would be five.
    ASSERT_EQ(linhas.size(), 4u);
    // Matched as one run of text, so the order of the fields and the way the weight is printed are
    // part of what is checked.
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
    // Numbering goes on from the three sales found in the file. Starting again at 1 would give two
    // sales the same id.
    EXPECT_EQ(reaberto.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 0.5), "kg"), "balcao-4");
    EXPECT_TRUE(VerificarDiario(caminho).Integro);
}

// Starts from a sound four-line journal and damages a copy in one way per case. The line expected
// is the first that no longer fits its place, counted from 1 in the damaged file.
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
    // Takes out the zero. The old third line now stands second, and that is where the gap is
    // reported.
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
        // A fragment of the message is enough: it tells the kinds of damage apart without fixing
        // the full wording.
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
        // The inner block closes this writer before its file is read back.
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
    // Four whole lines followed by the first 40 characters of a line with no newline, as a write
    // stopped halfway would leave them.
    Gravar(caminho, linhas, linhas[3].substr(0, 40));

    const auto antes = VerificarDiario(caminho);
    // Integro and Cortado are true together: an unfinished tail is reported but does not count as
    // damage.
    EXPECT_TRUE(antes.Integro) << antes.Mensagem;
    EXPECT_TRUE(antes.Cortado);
    EXPECT_NE(antes.Mensagem.find("cut short"), std::string::npos) << antes.Mensagem;

    TVornDiarioVendas diario(caminho);
    EXPECT_NE(diario.Aviso().find("incompleta"), std::string::npos) << diario.Aviso();
    // The tail is gone as soon as the journal is open, before anything is appended. Otherwise the
    // next line would be glued to the fragment.
    EXPECT_EQ(Linhas(caminho), linhas);
    // The fragment was part of a sale line, but it uses up no number: three whole sales, so the
    // next is 4.
    EXPECT_EQ(diario.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 3.0), "kg"), "balcao-4");
    const auto depois = VerificarDiario(caminho);
    EXPECT_TRUE(depois.Integro) << depois.Mensagem;
    EXPECT_FALSE(depois.Cortado);
    EXPECT_EQ(depois.Linhas, 5u);
}

TEST(DiarioVendas, RefusesASecondWriterAndAFileThatIsNotAJournal) {
    const TempDir pasta;
    const std::string caminho = pasta.File("vendas.jsonl");
    // Must stay alive through the next check, since holding the object is what keeps the file
    // taken.
    const TVornDiarioVendas primeiro(caminho);
    // The braces matter. With parentheses the statement would declare a new variable called
    // caminho instead of opening the journal.
    EXPECT_THROW(TVornDiarioVendas{caminho}, Exception);

    // Neither a text file nor one whose only line has no newline (which a
    // crash could have cut) is taken, nor changed.
    const std::string texto = pasta.File("notas.txt");
    // The two texts differ in their ending: one is a complete line that is no journal line, the
    // other could pass for a cut tail if the missing newline were the sole test.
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

// The exact bytes, NULs and a missing last newline included, which Linhas would hide. Comparing
// these proves that a file was left untouched.
std::string Conteudo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Verify and the writer judge a journal by one rule: the writer takes
// exactly what verify calls whole (a crash's tail included, which it
// removes), refuses the rest in verify's words, and never changes a file
// it refuses.
TEST(DiarioVendas, VerifyAndTheWriterAgreeOnEveryDamagedJournal) {
    const TempDir pasta;
    const std::string base = DiarioDeQuatro(pasta);
    const auto linhas = Linhas(base);
    const std::string inteiro = Conteudo(base);
    std::string aleatorio;
    // A fixed seed: the standard defines this generator's output, so a failure repeats with the
    // same 300 bytes.
    std::mt19937 gerador(7);
    for (int i = 0; i < 300; ++i) aleatorio += static_cast<char>(gerador() & 0xFF);
    auto estranhaNoMeio = linhas;
    estranhaNoMeio.insert(estranhaNoMeio.begin() + 2, "{\"n\":3,\"note\":\"typed in by hand\"}");

    // Inteiro is accepted as it stands; Recuperavel is accepted once its tail is removed;
    // Danificado can be read but is refused at a given line; Ilegivel is refused because the path
    // is not a plain file.
    enum class V { Inteiro, Recuperavel, Danificado, Ilegivel };
    struct TCaso {
        const char* Nome;
        // Makes the thing at the path, since some cases are a folder, a link or a FIFO and not
        // file contents.
        std::function<void(const std::string&)> Fazer;
        V Esperado;
        unsigned long long Linha;  // Danificado: the line named
    };
    // Returns the action to run later. The text is captured by value because the string passed in
    // is a temporary that is gone by then.
    const auto escrever = [](const std::string& texto) {
        return [texto](const std::string& c) { std::ofstream(c, std::ios::binary | std::ios::trunc) << texto; };
    };
    const TCaso casos[] = {
        {"whole", escrever(inteiro), V::Inteiro, 0},
        {"an empty file", escrever(""), V::Inteiro, 0},
        {"a cut line", escrever(inteiro + linhas[3].substr(0, 40)), V::Recuperavel, 0},
        {"4 KiB of NULs", escrever(inteiro + std::string(4096, '\0')), V::Recuperavel, 0},
        {"NULs after a cut line", escrever(inteiro + "{\"n\":5,\"ti" + std::string(512, '\0')), V::Recuperavel, 0},
        {"text appended without a newline", escrever(inteiro + "uma nota qualquer"), V::Danificado, 5},
        {"random bytes", escrever(inteiro + aleatorio), V::Danificado, 5},
        {"NULs, then text", escrever(inteiro + std::string(64, '\0') + "x"), V::Danificado, 5},
        {"a cut line holding a control byte", escrever(inteiro + "{\"n\":5,\"time\":\"\x01"), V::Danificado, 5},
        {"a whole line of garbage", escrever(inteiro + "garbage\n"), V::Danificado, 5},
        {"a foreign line in the middle", [&](const std::string& c) { Gravar(c, estranhaNoMeio); }, V::Danificado, 3},
        {"a folder", [](const std::string& c) { std::filesystem::create_directory(c); }, V::Ilegivel, 0},
        {"a symbolic link", [&](const std::string& c) { std::filesystem::create_symlink(base, c); }, V::Ilegivel, 0},
        // Nobody writes to it: an opening that waited for a writer would hang.
        {"a FIFO", [](const std::string& c) { ASSERT_EQ(::mkfifo(c.c_str(), 0600), 0); }, V::Ilegivel, 0},
    };
    // Names the files by position in the table, caso1 upwards. The checks after the loop use
    // caso12 for the folder and caso13 for the link, so a row added before those shifts both
    // names.
    int n = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.Nome);
        const std::string alvo = pasta.File("caso" + std::to_string(++n) + ".jsonl");
        caso.Fazer(alvo);
        // symlink_status looks at the link itself and not at its target. The link and the FIFO
        // therefore count as not regular and are not read here; reading the FIFO would block for
        // lack of a writer.
        const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(alvo));
        const std::string antes = regular ? Conteudo(alvo) : std::string();
        const auto v = VerificarDiario(alvo);
        std::string recusa;
        std::string aviso;
        try {
            const TVornDiarioVendas diario(alvo);
            aviso = diario.Aviso();
        } catch (const EVornDiario& e) {
            recusa = e.what();
        }
        // No message means the writer took the file. An exception of another type is not caught
        // and fails the test.
        const bool aceito = recusa.empty();
        EXPECT_EQ(aceito, v.Integro) << v.Mensagem << " / " << recusa;
        switch (caso.Esperado) {
            case V::Inteiro:
                EXPECT_TRUE(v.Integro && !v.Cortado) << v.Mensagem;
                EXPECT_TRUE(aviso.empty()) << aviso;
                EXPECT_EQ(Conteudo(alvo), antes);
                break;
            case V::Recuperavel:
                EXPECT_TRUE(v.Integro && v.Cortado) << v.Mensagem;
                EXPECT_NE(aviso.find("foi removida"), std::string::npos) << aviso;
                // The recoverable cases are built as inteiro plus a tail, so the repaired file has
                // to equal inteiro byte for byte.
                EXPECT_EQ(Conteudo(alvo), inteiro) << "the crash's tail was not removed, or more was";
                break;
            case V::Danificado:
                EXPECT_TRUE(v.Legivel && !v.Integro);
                EXPECT_EQ(v.LinhaRuim, caso.Linha) << v.Mensagem;
                EXPECT_NE(recusa.find("linha " + std::to_string(caso.Linha)), std::string::npos) << recusa;
                // The writer may add words around verify's message, such as the line, but has to
                // contain it whole. For an unreadable path the two must be equal.
                EXPECT_NE(recusa.find(v.Mensagem), std::string::npos) << "not verify's words: " << recusa;
                EXPECT_EQ(Conteudo(alvo), antes) << "a refused journal was changed";
                break;
            case V::Ilegivel:
                EXPECT_FALSE(v.Legivel || v.Integro) << v.Mensagem;
                EXPECT_EQ(recusa, v.Mensagem);
                break;
        }
    }
    EXPECT_EQ(Conteudo(base), inteiro) << "the journal a link pointed to was changed";
    const auto link = VerificarDiario(pasta.File("caso13.jsonl"));
    EXPECT_NE(link.Mensagem.find("é um link simbólico; use o caminho do arquivo"), std::string::npos) << link.Mensagem;
    EXPECT_NE(VerificarDiario(pasta.File("caso12.jsonl")).Mensagem.find("é uma pasta"), std::string::npos);
}

// A second program on the journal is waited for within the deadline, and
// gets it once the first lets go; past the deadline it is told plainly.
TEST(DiarioVendas, ASecondWriterWaitsForTheLockUntilItsDeadline) {
    const TempDir pasta;
    const std::string caminho = pasta.File("vendas.jsonl");
    // Held by pointer so that the lock can be released at a chosen moment with reset().
    auto primeiro = std::make_unique<TVornDiarioVendas>(caminho);
    primeiro->RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 1.25), "kg");

    // Too short a deadline: refused once it is over, never before.
    const auto inicio = TVornDiarioVendas::Relogio::now();
    try {
        TVornDiarioVendas curto(caminho, inicio + std::chrono::milliseconds(200));
        ADD_FAILURE() << "a locked journal was taken";
    } catch (const EVornDiario& e) {
        EXPECT_NE(std::string(e.what()).find("em uso por outro programa"), std::string::npos) << e.what();
    }
    EXPECT_GE(TVornDiarioVendas::Relogio::now() - inicio, std::chrono::milliseconds(200));

    // Declared before the future so that it outlives the thread, which holds a reference to it:
    // the future's destructor waits for the thread first. set_value throws on a second call, so
    // the waiting notice may come just once.
    std::promise<void> esperando;
    // launch::async forces a thread of its own. A deferred task would not start until get(), and
    // the wait for its notice would run out.
    auto segundo = std::async(std::launch::async, [&] {
        TVornDiarioVendas d(caminho, TVornDiarioVendas::Relogio::now() + std::chrono::seconds(60),
                            [&] { esperando.set_value(); });
        return d.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 2.5), "kg");
    });
    // Waits for the notice before releasing the first writer; without it the second could find the
    // lock already free and the test would prove nothing about waiting.
    ASSERT_EQ(esperando.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the second writer did not wait";
    primeiro.reset();
    ASSERT_EQ(segundo.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the lock never came";
    // Number 2 shows that the second writer counted the sale the first had made.
    EXPECT_EQ(segundo.get(), "balcao-2");
    // The writer that gave up left no lock behind.
    TVornDiarioVendas terceiro(caminho);
    EXPECT_EQ(terceiro.Vendas(), 2u);
    EXPECT_TRUE(VerificarDiario(caminho).Integro);
}

// A void: chained and synced like a sale, counted by verify, kept across
// openings, and the same weight sells again; only a sale held and not
// voided may be voided.
TEST(DiarioVendas, AVoidedSaleNoLongerBlocksTheSameWeight) {
    const TempDir pasta;
    const std::string caminho = pasta.File("balcao.jsonl");
    {
        TVornDiarioVendas d(caminho);
        d.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 1.25), "kg");
        d.RegistrarZero("balcao");
        d.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 2.5), "kg");
        d.RegistrarVenda("balcao", Leitura(TStatusPeso::Ok, 0.75), "kg");
        ASSERT_NE(d.UltimaVendaValida(), nullptr);
        EXPECT_EQ(d.UltimaVendaValida()->Id, "balcao-3");
        // The reason carries a newline, quotes and a tab on purpose: unescaped, they would split
        // the line or end the string early.
        d.Anular("balcao-3", "the till never got it:\n\"crashed\"\t");
        // The last sale not voided is now balcao-2, and no zero followed it.
        ASSERT_NE(d.UltimaVendaValida(), nullptr);
        EXPECT_EQ(d.UltimaVendaValida()->Id, "balcao-2");
        EXPECT_FALSE(d.VoltouAZero());
        // Three refusals: a sale voided already, an id that was not issued, and an empty id. The
        // same object carries on after each exception.
        for (const auto& [id, palavra] : std::vector<std::pair<std::string, std::string>>{
                 {"balcao-3", "já foi anulada"}, {"balcao-9", "não há venda balcao-9"}, {"", "não há venda"}}) {
            try {
                d.Anular(id, "x");
                ADD_FAILURE() << id << " was voided";
            } catch (const EVornDiario& e) {
                EXPECT_NE(std::string(e.what()).find(palavra), std::string::npos) << e.what();
            }
        }
    }
    const auto linhas = Linhas(caminho);
    ASSERT_EQ(linhas.size(), 5u) << "a refused void was written, or a control character broke the line";
    // MembroJson hands back the text as it stands in the line, escapes included, so it is decoded
    // before comparing.
    EXPECT_EQ(SemEscapesJson(*MembroJson(linhas[4], "reason")), "the till never got it:\n\"crashed\"\t");
    EXPECT_EQ(MembroJson(linhas[4], "event"), std::optional<std::string_view>("void"));
    EXPECT_EQ(MembroJson(linhas[4], "id"), std::optional<std::string_view>("balcao-3"));
    const auto v = VerificarDiario(caminho);
    EXPECT_TRUE(v.Integro) << v.Mensagem;
    // The voided sale still counts among the three: a void adds a line and takes none away.
    EXPECT_EQ(v.Vendas, 3u);
    EXPECT_EQ(v.Anulacoes, 1u);
    EXPECT_NE(v.Mensagem.find("3 sales, 1 voids"), std::string::npos) << v.Mensagem;

    // Reopened: the same rule from the file alone. 0.75 sells again;
    // 2.5 collides with balcao-2, which is named.
    TVornVendas vendas("balcao", caminho);
    // The last weight sold was 0.75, but its sale is void, so the comparison falls back to
    // balcao-2 at 2.5.
    EXPECT_EQ(vendas.Colide(0.75, 0.005), nullptr);
    const TVendaDiario* colide = vendas.Colide(2.5, 0.005);
    ASSERT_NE(colide, nullptr);
    EXPECT_EQ(colide->Id, "balcao-2");
    // linhas[2] is the line of balcao-2, so the time given is that of the sale collided with and
    // not of the void.
    EXPECT_EQ(colide->Hora, *MembroJson(linhas[2], "time"));

    // A void naming a sale the journal never held, or one voided twice,
    // is damage: the chain alone would not show it.
    for (const std::string& id : {std::string("balcao-9"), std::string("balcao-3")}) {
        const std::string forjado = pasta.File("forjado.jsonl");
        std::filesystem::copy_file(caminho, forjado, std::filesystem::copy_options::overwrite_existing);
        // Appended as the writer would, hash and all, but bypassing Anular.
        std::string corpo = "{\"n\":6,\"time\":\"2026-12-16T10:00:00.000Z\",\"scale\":\"balcao\",\"event\":\"void\","
                            "\"id\":\"" + id + "\",\"reason\":\"x\",\"prev\":\"" +
                            std::string(*MembroJson(linhas[4], "hash")) + "\"";
        std::ofstream(forjado, std::ios::app) << corpo << ",\"hash\":\"" << Sha256Hex(corpo) << "\"}\n";
        const auto forja = VerificarDiario(forjado);
        EXPECT_FALSE(forja.Integro) << id;
        EXPECT_EQ(forja.LinhaRuim, 6u) << forja.Mensagem;
        EXPECT_THROW(TVornDiarioVendas{forjado}, EVornDiario) << id;
    }
}

// ---------------------------------------------------------------------------
// A sale on a line.

// The port opens once for the whole sale, however many readings it takes
// (one session in the capture), and the component is left as it was.
TEST(VendaNaPorta, ASaleOpensThePortOnceAndLeavesTheComponentAsItWas) {
    // The first sale starts with the component closed and must close it again; the second starts
    // with it open and must leave it open.
    const TempDir pasta;
    test::PtyScale balanca;
    balanca.SetReply(test::STX + "01.250" + test::ETX);
    const std::string captura = pasta.File("venda.cap");
    TVornBAL bal;
    bal.SetModelo(TVornBALModelo::balToledo);
    bal.SetPorta(balanca.Path());
    bal.SetArqCaptura(captura);
    TVornVendas vendas("balcao");
    TOpcoesVenda opcoes;
    // The limit is generous so that a slow machine does not run out of time; the settling time is
    // short to keep the test quick.
    opcoes.TimeOutMs = 10000;
    opcoes.AssentarMs = 200;
    const auto r = vendas.Ler(bal, opcoes);
    ASSERT_EQ(ToString(r.Motivo), std::string("ok"));
    EXPECT_FALSE(bal.Ativo()) << "left open";
    EXPECT_GE(balanca.Requests(), 2) << "settled on fewer than two readings";
    EXPECT_EQ(LerCaptura(captura).Sessoes.size(), 1u) << "the port was opened for each reading";

    // Active before: still active after, also when refused.
    bal.Ativar();
    // The same 1.25 kg is still being sent. Without waiting for an empty plate, the answer is the
    // collision with the first sale, remembered in memory since no journal path was given.
    opcoes.EsperarPratoVazio = false;
    const auto outra = vendas.Ler(bal, opcoes);
    EXPECT_EQ(ToString(outra.Motivo), std::string("same-weight"));
    ASSERT_TRUE(outra.Colide);
    EXPECT_EQ(outra.Colide->Id, "balcao-1");
    EXPECT_TRUE(bal.Ativo());
    bal.Desativar();
    // One session for the first sale and one for Ativar; the refused sale ran inside the latter
    // and opened none of its own.
    EXPECT_EQ(LerCaptura(captura).Sessoes.size(), 2u);
}

// Weights in raw counts: the rules' kilograms would judge them wrongly.
TEST(VendaNaPorta, AModelWeighingInRawCountsIsRefused) {
    // No scale is set up here: the refusal has to come from the model alone and must leave the
    // component closed.
    TVornBAL bal;
    bal.SetModelo(TVornBALModelo::balToledo9091_8530_8540);
    bal.SetPorta("NULL");
    TVornVendas vendas("balcao");
    try {
        vendas.Ler(bal, TOpcoesVenda{});
        ADD_FAILURE() << "a sale in raw counts was read";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("gives raw counts"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(bal.Ativo());
}

// ---------------------------------------------------------------------------
// Timelines played by the simulator.

TEST(RoteiroSim, ReadsStepsAndNamesTheLineOfAMistake) {
    // Five lines give three steps: the comment and the blank line are skipped. The weight 1,250
    // has a decimal comma and must read as 1.25, not as a thousand.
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
    // Also becomes the suffix of the test names, so it must be unique and made of letters, digits
    // or underscores, as GoogleTest requires.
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
        // A copy, because the parameter is shared by the tests of that model and the script path
        // differs from run to run.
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
    // Sets the time limit and leaves the rest at the defaults, so these sales do wait for an item
    // already sold to be lifted.
    TPesoVenda Ler(TVornVendas& vendas, int timeoutMs) {
        TOpcoesVenda opcoes;
        opcoes.TimeOutMs = timeoutMs;
        return vendas.Ler(bal, opcoes);
    }
    double Segundos() const { return std::chrono::duration<double>(Relogio::now() - inicio).count(); }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // component goes before the simulator it talks to, and the folder with the script goes last.
    const TempDir pasta;
    std::unique_ptr<TSim> sim;
    TVornBAL bal{std::make_unique<TVornManualTimer>()};
    Relogio::time_point inicio;
};

// The weight already reads 1.25 from 0.3 s on but is marked unstable until 1.0 s, so settling may
// not start earlier and the sale cannot come before 1.3 s.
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
    // Each script holds one state from start to end, so no amount of waiting could turn it into a
    // sale. The 0.05 kg row is half the default minimum.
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
        // A model whose frames cannot express these two states would show something else, so the
        // rows are skipped for it.
        if ((esperado == "under-zero" || esperado == "overload") && !GetParam().AbaixoDeZeroESobrepeso) continue;
        // The component is shared by the rows. It is closed before Iniciar gives it the port of a
        // new simulator; on the first row it is not open yet.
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
        // The item was not lifted in between, so the second reading ends in a refusal when its 1.5
        // s are over.
        EXPECT_EQ(ToString(Ler(vendas, 1500).Motivo), std::string("same-weight"));
    }
    // The block above has ended and released the journal, so this stands for a restarted program:
    // what it knows of the first sale comes from the file.
    TVornVendas depois("balcao", diario);
    const auto r = Ler(depois, 1500);
    EXPECT_EQ(ToString(r.Motivo), std::string("same-weight"));
    // Neither refusal left a line behind; the one line is the first sale.
    EXPECT_EQ(Linhas(diario).size(), 1u);
}

// The item stays until 3.0 s, the plate is empty until 4.5 s, and the same weight comes back in
// motion and is stable from 4.7 s.
TEST_P(VendaSimulada, LiftedToZeroTheSameWeightSellsAgain) {
    Iniciar("0 1.25 stable\n3.0 0 stable\n4.5 1.25 unstable\n4.7 1.25 stable\n");
    const std::string diario = pasta.File("vendas.jsonl");
    TVornVendas vendas("balcao", diario);
    // The limit of 2.5 s ends the first sale before the script lifts the item at 3.0 s.
    const auto primeira = Ler(vendas, 2500);
    ASSERT_TRUE(primeira.Aceito()) << ToString(primeira.Motivo);
    // Starts with the sold item still on the plate, so one call has to last through the refusal,
    // the zero and the new settling; 9 s leaves room for that.
    const auto segunda = Ler(vendas, 9000);
    EXPECT_EQ(ToString(segunda.Motivo), std::string("ok"));
    EXPECT_EQ(segunda.Id, "balcao-2");
    // Stable from 4.7 s plus 0.3 s of settling: a sale before 5.0 s would have counted readings
    // taken in motion.
    EXPECT_GE(Segundos(), 4.7 + 0.3);
    const auto linhas = Linhas(diario);
    // Sale, zero, sale. The zero was recorded by the second call while it waited, and it is what
    // allows the same weight again.
    ASSERT_EQ(linhas.size(), 3u);
    EXPECT_NE(linhas[1].find("\"event\":\"zero\""), std::string::npos);
    EXPECT_TRUE(VerificarDiario(diario).Integro);
}

INSTANTIATE_TEST_SUITE_P(Modelos, VendaSimulada, ::testing::ValuesIn(kModelos),
                         [](const auto& info) { return std::string(info.param.Nome); });

}  // namespace
}  // namespace vornbal
