// Signed sales journals: every line signed over its hash by the scale's
// key, verify with the public key naming the first line its signature does
// not seal, and read --sale --journal-key writing such a journal.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "scale/VornDiario.h"
#include "util/VornAssinatura.h"
#include "util/VornSha256.h"
#include "util/VornTexto.h"

namespace vornbal {
namespace {

using test::TempDir;

constexpr std::string_view kHash = ",\"hash\":\"";
constexpr std::string_view kSig = "\",\"sig\":\"";

TLeituraPeso Venda(double peso) {
    TLeituraPeso l;
    l.Status = TStatusPeso::Ok;
    l.Peso = peso;
    l.Valor = peso;
    l.Hora = std::chrono::system_clock::now();
    return l;
}

std::vector<std::string> Linhas(const std::string& caminho) {
    std::ifstream f(caminho);
    std::vector<std::string> linhas;
    for (std::string l; std::getline(f, l);) linhas.push_back(l);
    return linhas;
}

void Gravar(const std::string& caminho, const std::vector<std::string>& linhas) {
    std::ofstream f(caminho, std::ios::trunc | std::ios::binary);
    for (const auto& l : linhas) f << l << '\n';
}

// A line's parts as a point of sale would cut them, independently of the
// journal's own reader.
struct TPartes {
    std::string Corpo;  // the text the hash covers
    std::string Hash;
    std::string Sig;    // empty when unsigned
};

TPartes Partes(const std::string& linha) {
    TPartes p;
    const auto marca = linha.rfind(kHash);
    if (marca == std::string::npos) return p;
    p.Corpo = linha.substr(0, marca);
    p.Hash = linha.substr(marca + kHash.size(), 64);
    const auto sig = linha.find(kSig, marca);
    if (sig != std::string::npos) p.Sig = linha.substr(sig + kSig.size(), 128);
    return p;
}

// Sale 1.25, zero, sale 2.5, void of the first: four signed lines.
std::string DiarioAssinado(const std::string& caminho, std::shared_ptr<const TVornChaveSecreta> chave) {
    TVornDiarioVendas diario(caminho);
    diario.AssinarCom(std::move(chave));
    diario.RegistrarVenda("balcao", Venda(1.25), "kg");
    diario.RegistrarZero("balcao");
    diario.RegistrarVenda("balcao", Venda(2.5), "kg");
    diario.Anular("balcao-1", "the till never got it");
    return diario.UltimaLinha();
}

// What a short script does to forge line `de` on: new text, then each hash
// recomputed so the chain holds again; the signatures are kept as they were
// (or dropped), since the secret key is not the forger's.
std::vector<std::string> Reencadear(std::vector<std::string> linhas, std::size_t de, bool tirarAssinatura) {
    std::string anterior = de == 0 ? std::string(64, '0') : Partes(linhas[de - 1]).Hash;
    for (std::size_t i = de; i < linhas.size(); ++i) {
        TPartes p = Partes(linhas[i]);
        const auto prev = p.Corpo.find("\"prev\":\"");
        p.Corpo.replace(prev + 8, 64, anterior);
        anterior = Sha256Hex(p.Corpo);
        linhas[i] = p.Corpo + std::string(kHash) + anterior;
        if (!tirarAssinatura && !p.Sig.empty()) linhas[i] += std::string(kSig) + p.Sig;
        linhas[i] += "\"}";
    }
    return linhas;
}

TEST(DiarioAssinado, EachLineNamesTheKeyAndIsSignedOverItsHash) {
    const TempDir pasta;
    const std::string caminho = pasta.File("balcao.jsonl");
    const auto chave = std::make_shared<const TVornChaveSecreta>(TVornChaveSecreta::Nova());
    const std::string ultima = DiarioAssinado(caminho, chave);
    const auto linhas = Linhas(caminho);
    ASSERT_EQ(linhas.size(), 4u);
    EXPECT_EQ(ultima, linhas.back());
    const std::string impressao = chave->Publica().Impressao();
    for (const auto& linha : linhas) {
        const TPartes p = Partes(linha);
        // The key named before prev, inside what the hash covers.
        EXPECT_NE(p.Corpo.find(",\"key\":\"" + impressao + "\",\"prev\":\""), std::string::npos) << linha;
        EXPECT_EQ(Sha256Hex(p.Corpo), p.Hash) << linha;
        TAssinaturaEd25519 sig{};
        ASSERT_TRUE(AssinaturaDeHex(p.Sig, sig)) << linha;
        EXPECT_TRUE(chave->Publica().Confere(p.Hash, sig)) << linha;
        EXPECT_EQ(linha.substr(linha.size() - 2), "\"}");
    }

    const TVornChavePublica publica = chave->Publica();
    const auto v = VerificarDiario(caminho, &publica);
    EXPECT_TRUE(v.Integro) << v.Mensagem;
    EXPECT_EQ(v.Assinadas, 4u);
    EXPECT_NE(v.Mensagem.find("every line is signed by key " + impressao), std::string::npos) << v.Mensagem;

    // Read by the writer, unsigned now: the state holds and the line it
    // adds has no signature, which only a check with the key finds.
    {
        TVornDiarioVendas reaberto(caminho);
        EXPECT_EQ(reaberto.Vendas(), 2u);
        EXPECT_EQ(reaberto.Anulacoes(), 1u);
        ASSERT_TRUE(reaberto.UltimaVenda());
        EXPECT_DOUBLE_EQ(*reaberto.UltimaVenda(), 2.5);
        EXPECT_EQ(reaberto.RegistrarVenda("balcao", Venda(0.5), "kg"), "balcao-3");
        EXPECT_EQ(Partes(reaberto.UltimaLinha()).Sig, "");
    }
    EXPECT_TRUE(VerificarDiario(caminho).Integro);
    const auto semAssinatura = VerificarDiario(caminho, &publica);
    EXPECT_FALSE(semAssinatura.Integro);
    EXPECT_EQ(semAssinatura.LinhaRuim, 5u) << semAssinatura.Mensagem;
    EXPECT_NE(semAssinatura.Mensagem.find("line 5 is not signed"), std::string::npos) << semAssinatura.Mensagem;
}

TEST(DiarioAssinado, EachForgeryIsFoundByTheKeyAtItsLine) {
    const TempDir pasta;
    const std::string original = pasta.File("balcao.jsonl");
    const auto chave = std::make_shared<const TVornChaveSecreta>(TVornChaveSecreta::Nova());
    DiarioAssinado(original, chave);
    const auto linhas = Linhas(original);
    const TVornChavePublica publica = chave->Publica();

    auto pesoTrocado = linhas;
    pesoTrocado[2].replace(pesoTrocado[2].find("\"weight\":2.5"), 12, "\"weight\":2.1");
    const auto reescrita = Reencadear(pesoTrocado, 2, false);
    const auto reescritaSemAssinatura = Reencadear(pesoTrocado, 2, true);
    auto semSig = linhas;
    semSig[1] = Reencadear(linhas, 1, true)[1];  // the same line, its signature cut off
    auto sigDeOutra = linhas;
    sigDeOutra[1].replace(sigDeOutra[1].size() - 130, 128, Partes(linhas[0]).Sig);

    const struct {
        const char* Nome;
        std::vector<std::string> Linhas;
        bool SemChaveInteiro;  // the chain alone cannot see it
        unsigned long long Linha;
        const char* Texto;
    } casos[] = {
        {"a weight rewritten, the chain recomputed", reescrita, true, 3, "does not make"},
        {"the same without its signatures", reescritaSemAssinatura, true, 3, "is not signed"},
        {"a signature removed", semSig, true, 2, "is not signed"},
        {"another line's signature", sigDeOutra, true, 2, "does not make"},
    };
    const std::string alvo = pasta.File("forjado.jsonl");
    for (const auto& caso : casos) {
        Gravar(alvo, caso.Linhas);
        EXPECT_EQ(VerificarDiario(alvo).Integro, caso.SemChaveInteiro) << caso.Nome;
        const auto v = VerificarDiario(alvo, &publica);
        EXPECT_FALSE(v.Integro) << caso.Nome;
        EXPECT_EQ(v.LinhaRuim, caso.Linha) << caso.Nome << ": " << v.Mensagem;
        EXPECT_NE(v.Mensagem.find(caso.Texto), std::string::npos) << caso.Nome << ": " << v.Mensagem;
    }

    // Another key: the first line already is not its.
    const TVornChaveSecreta outra = TVornChaveSecreta::Nova();
    const auto v = VerificarDiario(original, &outra.Publica());
    EXPECT_FALSE(v.Integro);
    EXPECT_EQ(v.LinhaRuim, 1u) << v.Mensagem;
    EXPECT_NE(v.Mensagem.find("signed by key " + publica.Impressao() + ", not by the key given (" +
                              outra.Publica().Impressao()),
              std::string::npos)
        << v.Mensagem;

    // A signature that is no hex, or of the wrong length, is no line of ours.
    auto torta = linhas;
    torta[0].replace(torta[0].size() - 3, 1, "g");
    Gravar(alvo, torta);
    EXPECT_EQ(VerificarDiario(alvo).LinhaRuim, 1u);
    torta = linhas;
    torta[0].erase(torta[0].size() - 4, 2);
    Gravar(alvo, torta);
    EXPECT_EQ(VerificarDiario(alvo).LinhaRuim, 1u);
}

// ---------------------------------------------------------------------------
// The command line.

TEST(CliJournalAssinado, VerifyWithTheKeyNamesTheFirstLineItsSignatureFails) {
    const TempDir pasta;
    const std::string segredo = pasta.File("balcao.key");
    ASSERT_EQ(Vornbal({"journal", "key", "--new", segredo}).status, 0);
    const std::string outra = pasta.File("outra.key");
    ASSERT_EQ(Vornbal({"journal", "key", "--new", outra}).status, 0);
    const std::string diario = pasta.File("balcao.jsonl");
    DiarioAssinado(diario, std::make_shared<const TVornChaveSecreta>(LerChaveSecreta(segredo)));
    const std::string impressao = LerChavePublica(segredo + ".pub").Impressao();

    const auto certa = Vornbal({"journal", "verify", diario, "--key", segredo + ".pub"});
    EXPECT_EQ(certa.status, 0) << certa.err;
    EXPECT_EQ(certa.out, diario + ": 4 lines (2 sales, 1 voids), the chain is whole; every line is signed by key " +
                             impressao + "\n");
    const auto semChave = Vornbal({"journal", "verify", diario});
    EXPECT_EQ(semChave.status, 0) << semChave.err;
    EXPECT_NE(semChave.out.find("signatures not checked: no --key"), std::string::npos) << semChave.out;
    const auto json = Vornbal({"journal", "verify", diario, "--json"});
    EXPECT_NE(json.out.find("\"signed\":4,\"signatures_checked\":false"), std::string::npos) << json.out;

    const auto errada = Vornbal({"journal", "verify", diario, "--key", outra + ".pub"});
    EXPECT_EQ(errada.status, 3);
    EXPECT_NE(errada.err.find("line 1 is signed by key " + impressao), std::string::npos) << errada.err;

    auto linhas = Linhas(diario);
    linhas[1] = Reencadear(linhas, 1, true)[1];
    Gravar(diario, linhas);
    const auto cortada = Vornbal({"journal", "verify", diario, "--key", segredo + ".pub", "--json"});
    EXPECT_EQ(cortada.status, 3);
    EXPECT_NE(cortada.out.find("\"line\":2"), std::string::npos) << cortada.out;
    EXPECT_NE(cortada.out.find("line 2 is not signed"), std::string::npos) << cortada.out;

    // A key that is no public key file: the file cannot be used, exit 2.
    EXPECT_EQ(Vornbal({"journal", "verify", diario, "--key", pasta.File("none.pub")}).status, 2);
}

TEST(CliJournalAssinado, TheKeyOptionsWithoutWhatTheyServeAreUsageErrors) {
    const TempDir pasta;
    const std::string segredo = pasta.File("k");
    ASSERT_EQ(Vornbal({"journal", "key", "--new", segredo}).status, 0);
    const std::string diario = pasta.File("j.jsonl");
    const struct {
        std::vector<std::string> Argumentos;
        const char* Texto;
    } casos[] = {
        {{"read", "-m", "balToledo", "-p", "NULL", "--sale", "--journal-key", segredo}, "add --journal FILE"},
        {{"read", "-m", "balToledo", "-p", "NULL", "--journal-key", segredo}, "--journal-key applies"},
        {{"read", "-m", "balToledo", "-p", "NULL", "--journal", diario, "--journal-key", segredo},
         "--journal, --journal-key apply"},
        {{"journal", "void", diario, "balcao-1", "--reason", "x", "--key", segredo + ".pub"}, "--key applies"},
        {{"journal", "key", segredo + ".pub", "--key", segredo + ".pub"}, "--key applies"},
        {{"read", "-m", "balToledo", "-p", "NULL", "--key", segredo + ".pub"}, "--key"},
        {{"journal", "verify", diario, "--journal-key", segredo}, "--journal-key applies"},
        {{"journal", "key", segredo + ".pub", "--journal-key", segredo}, "--journal-key applies"},
    };
    for (const auto& caso : casos) {
        const auto r = Vornbal(caso.Argumentos);
        EXPECT_EQ(r.status, 1) << caso.Texto << ": " << r.err;
        EXPECT_NE(r.err.find(caso.Texto), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(diario));
}

TEST(CliJournalAssinado, ASaleReadWithTheKeyIsSignedAndVerifies) {
    const TempDir pasta;
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const std::string segredo = pasta.File("balcao.key");
    ASSERT_EQ(Vornbal({"journal", "key", "--new", segredo}).status, 0);
    const std::string diario = pasta.File("balcao.jsonl");
    const auto r = Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--sale", "--journal", diario,
                            "--journal-key", segredo, "--timeout", "3000", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"id\":\"balcao-1\""), std::string::npos) << r.out;
    const auto linhas = Linhas(diario);
    ASSERT_EQ(linhas.size(), 1u);
    TAssinaturaEd25519 sig{};
    ASSERT_TRUE(AssinaturaDeHex(Partes(linhas[0]).Sig, sig)) << linhas[0];
    EXPECT_TRUE(LerChavePublica(segredo + ".pub").Confere(Partes(linhas[0]).Hash, sig));
    // The answer carries the line as written.
    EXPECT_NE(r.out.find("\"journal\":{\"line\":" + LiteralJson(linhas[0]) + ",\"key\":\"" +
                         LerChavePublica(segredo + ".pub").Impressao() + "\"}"),
              std::string::npos)
        << r.out;
    const auto v = Vornbal({"journal", "verify", diario, "--key", segredo + ".pub"});
    EXPECT_EQ(v.status, 0) << v.err;
    // A void signed as the sales are keeps the journal whole under the key;
    // one unsigned is the line the key finds.
    const auto anulada = Vornbal({"journal", "void", diario, "balcao-1", "--reason", "never printed",
                                  "--journal-key", segredo});
    EXPECT_EQ(anulada.status, 0) << anulada.err;
    EXPECT_EQ(Vornbal({"journal", "verify", diario, "--key", segredo + ".pub"}).status, 0);
    ASSERT_EQ(Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--sale", "--journal", diario, "--timeout",
                       "3000"}).status,
              0);
    const auto semAssinar = Vornbal({"journal", "verify", diario, "--key", segredo + ".pub"});
    EXPECT_EQ(semAssinar.status, 3);
    EXPECT_NE(semAssinar.err.find("line 3 is not signed"), std::string::npos) << semAssinar.err;

    // A secret key others may read signs nothing: refused before the sale.
    ASSERT_EQ(::chmod(segredo.c_str(), 0644), 0);
    const auto exposta = Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--sale", "--journal", diario,
                                  "--journal-key", segredo, "--timeout", "3000"});
    EXPECT_EQ(exposta.status, 2) << exposta.err;
    EXPECT_EQ(exposta.out, "");
    EXPECT_EQ(Linhas(diario).size(), 3u);
}

// ---------------------------------------------------------------------------
// Rotation: the journal moved when a sale would grow it past the size, the
// new file sealed to the old one.

std::uintmax_t Tamanho(const std::string& caminho) { return std::filesystem::file_size(caminho); }

TEST(DiarioRotacao, ASaleThatWouldPassTheSizeMovesTheJournalAndSealsTheNewOne) {
    const TempDir pasta;
    const std::string caminho = pasta.File("balcao.jsonl");
    const auto chave = std::make_shared<const TVornChaveSecreta>(TVornChaveSecreta::Nova());
    constexpr std::uintmax_t kLimite = 1024;
    std::vector<std::string> ids;
    std::string ultimoAntes;
    {
        TVornDiarioVendas diario(caminho);
        diario.AssinarCom(chave);
        diario.RodarAcimaDe(kLimite);
        // Sales of new weights until the file has moved twice; the size is
        // never passed, and the last sale before each move is remembered.
        for (int i = 0; !std::filesystem::exists(caminho + ".2"); ++i) {
            ASSERT_LT(i, 50) << "never rotated";
            ids.push_back(diario.RegistrarVenda("balcao", Venda(1.0 + i / 10.0), "kg"));
            EXPECT_LE(Tamanho(caminho), kLimite);
            if (i % 2 == 0) diario.RegistrarZero("balcao");
        }
        EXPECT_EQ(diario.Vendas(), ids.size());
        ultimoAntes = diario.UltimaLinha();
    }
    // Ids went on across the files.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], "balcao-" + std::to_string(i + 1));
    EXPECT_FALSE(std::filesystem::exists(caminho + ".3"));
    EXPECT_FALSE(std::filesystem::exists(caminho + ".seal"));

    const auto primeiro = Linhas(caminho + ".1");
    const auto segundo = Linhas(caminho + ".2");
    const auto atual = Linhas(caminho);
    ASSERT_FALSE(segundo.empty());
    ASSERT_GE(atual.size(), 2u);
    // The seal: first line, naming the file moved, its last hash as prev.
    EXPECT_NE(atual[0].find("\"n\":1,"), std::string::npos) << atual[0];
    EXPECT_NE(atual[0].find("\"event\":\"seal\",\"previous\":\"balcao.jsonl.2\""), std::string::npos) << atual[0];
    EXPECT_NE(atual[0].find("\"prev\":\"" + Partes(segundo.back()).Hash + "\""), std::string::npos) << atual[0];
    EXPECT_NE(segundo[0].find("\"previous\":\"balcao.jsonl.1\""), std::string::npos) << segundo[0];
    EXPECT_EQ(atual.back(), ultimoAntes);

    const TVornChavePublica publica = chave->Publica();
    const std::vector<std::string> emOrdem = {caminho + ".1", caminho + ".2", caminho};
    const auto v = VerificarDiarios(emOrdem, &publica);
    EXPECT_TRUE(v.Integro) << v.Arquivo << ": " << v.Mensagem;
    EXPECT_EQ(v.Vendas, ids.size());
    // Alone, a sealed file verifies too: its seal may follow anything.
    EXPECT_TRUE(VerificarDiario(caminho, &publica).Integro);

    const struct {
        const char* Nome;
        std::vector<std::string> Arquivos;
        std::string Ruim;
        const char* Texto;
    } quebrados[] = {
        {"out of order", {caminho + ".2", caminho + ".1", caminho}, caminho + ".1", "is no seal"},
        {"a file left out", {caminho + ".1", caminho}, caminho, "does not follow the last line of"},
        {"the newest first", {caminho, caminho + ".2"}, caminho + ".2", "does not follow"},
    };
    for (const auto& caso : quebrados) {
        const auto q = VerificarDiarios(caso.Arquivos, &publica);
        EXPECT_FALSE(q.Integro) << caso.Nome;
        EXPECT_EQ(q.Arquivo, caso.Ruim) << caso.Nome;
        EXPECT_EQ(q.LinhaRuim, 1u) << caso.Nome;
        EXPECT_NE(q.Mensagem.find(caso.Texto), std::string::npos) << caso.Nome << ": " << q.Mensagem;
    }
    // The old file's last line removed: the seal no longer follows it.
    auto semUltima = segundo;
    semUltima.pop_back();
    Gravar(caminho + ".2", semUltima);
    const auto cortada = VerificarDiarios(emOrdem, &publica);
    EXPECT_FALSE(cortada.Integro);
    EXPECT_EQ(cortada.Arquivo, caminho);
    EXPECT_EQ(cortada.LinhaRuim, 1u) << cortada.Mensagem;
    Gravar(caminho + ".2", segundo);
    EXPECT_TRUE(VerificarDiarios(emOrdem, &publica).Integro);
}

// The seal carries the last sale not voided and whether the plate has
// cleared since: the same weight is refused across the move, a void in the
// new file brings back the one before, and the ids go on.
TEST(DiarioRotacao, TheSameWeightRuleAndTheIdsSurviveARotation) {
    const TempDir pasta;
    const std::string caminho = pasta.File("b.jsonl");
    {
        TVornDiarioVendas diario(caminho);
        diario.RegistrarVenda("b", Venda(1.25), "kg");
        diario.RegistrarVenda("b", Venda(0.75), "kg");
        diario.Anular("b-2", "never printed");
        // The next sale cannot fit: it moves the file.
        diario.RodarAcimaDe(Tamanho(caminho) + 10);
        EXPECT_EQ(diario.RegistrarVenda("b", Venda(7.5), "kg"), "b-3");
        ASSERT_TRUE(std::filesystem::exists(caminho + ".1"));
    }
    const auto linhas = Linhas(caminho);
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_NE(linhas[0].find("\"sales\":2,\"last_sale\":{\"id\":\"b-1\",\"time\":\""), std::string::npos)
        << linhas[0];
    EXPECT_NE(linhas[0].find("\"weight\":1.25,\"zero\":false}"), std::string::npos) << linhas[0];
    {
        TVornDiarioVendas reaberto(caminho);
        EXPECT_EQ(reaberto.Vendas(), 3u);
        reaberto.Anular("b-3", "the till crashed");
        // 7.5 voided: 1.25, from the file before, is the last sale again,
        // and the plate has not cleared since.
        ASSERT_TRUE(reaberto.UltimaVenda());
        EXPECT_DOUBLE_EQ(*reaberto.UltimaVenda(), 1.25);
        EXPECT_FALSE(reaberto.VoltouAZero());
        EXPECT_EQ(reaberto.RegistrarVenda("b", Venda(2.0), "kg"), "b-4");
        reaberto.RegistrarZero("b");
        EXPECT_TRUE(reaberto.VoltouAZero());
        // The sale the seal carries may be voided too, in its scale's name.
        reaberto.Anular("b-1", "found later");
        EXPECT_NE(reaberto.UltimaLinha().find("\"scale\":\"b\",\"event\":\"void\",\"id\":\"b-1\""),
                  std::string::npos)
            << reaberto.UltimaLinha();
    }
    const auto v = VerificarDiarios({caminho + ".1", caminho});
    EXPECT_TRUE(v.Integro) << v.Arquivo << ": " << v.Mensagem;
    EXPECT_EQ(v.Vendas, 4u);
    EXPECT_EQ(v.Anulacoes, 2u);  // of the last file
}

TEST(CliJournalRotacao, ReadMovesTheJournalAtTheSizeAndVerifyChecksTheFilesInOrder) {
    const TempDir pasta;
    const auto sim = IniciarSim({"--model", "balToledo", "--pty", "--weight", "1.25"});
    ASSERT_TRUE(sim);
    const std::string diario = pasta.File("balcao.jsonl");
    {
        // Sales of other weights until another line would not fit in 1K.
        TVornDiarioVendas antes(diario);
        for (int i = 0; Tamanho(diario) < 800; ++i) antes.RegistrarVenda("balcao", Venda(2.0 + i), "kg");
    }
    const auto vendasAntes = Linhas(diario).size();
    const auto r = Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--sale", "--journal", diario,
                            "--journal-rotate", "1K", "--timeout", "3000", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"id\":\"balcao-" + std::to_string(vendasAntes + 1) + "\""), std::string::npos) << r.out;
    ASSERT_TRUE(std::filesystem::exists(diario + ".1"));
    EXPECT_EQ(Linhas(diario).size(), 2u);
    EXPECT_EQ(Linhas(diario + ".1").size(), vendasAntes);

    const auto emOrdem = Vornbal({"journal", "verify", diario + ".1", diario});
    EXPECT_EQ(emOrdem.status, 0) << emOrdem.err;
    EXPECT_NE(emOrdem.out.find("begins with a seal after balcao.jsonl.1; 2 files in order"), std::string::npos)
        << emOrdem.out;
    const auto trocados = Vornbal({"journal", "verify", diario, diario + ".1"});
    EXPECT_EQ(trocados.status, 3);
    EXPECT_NE(trocados.err.find(diario + ".1: line 1 is no seal"), std::string::npos) << trocados.err;

    // The same weight again, in the next run: the seal kept the rule.
    const auto outra = Vornbal({"read", "-m", "balToledo", "-p", sim->porta, "--sale", "--journal", diario,
                                "--journal-rotate", "1K", "--timeout", "1500"});
    EXPECT_EQ(outra.status, 3);
    EXPECT_NE(outra.err.find("same-weight"), std::string::npos) << outra.err;

    for (const std::vector<std::string>& ruim : std::vector<std::vector<std::string>>{
             {"--sale", "--journal-rotate", "1M"},
             {"--journal", diario, "--journal-rotate", "1M"},
             {"--sale", "--journal", diario, "--journal-rotate", "1000"},
             {"--sale", "--journal", diario, "--journal-rotate", "10X"},
             {"--sale", "--journal", diario, "--journal-rotate", "0K"},
             {"--sale", "--journal", diario, "--journal-rotate", ""},
         }) {
        std::vector<std::string> argumentos = {"read", "-m", "balToledo", "-p", "NULL"};
        argumentos.insert(argumentos.end(), ruim.begin(), ruim.end());
        const auto u = Vornbal(argumentos);
        EXPECT_EQ(u.status, 1) << ruim.back() << ": " << u.err;
        EXPECT_NE(u.err.find("journal-rotate"), std::string::npos) << u.err;
    }
}

}  // namespace
}  // namespace vornbal
