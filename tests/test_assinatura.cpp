// Ed25519 signatures of sales: the keys and signatures against the
// published test vectors (RFC 8032), any change to a signed line or its
// signature, the key files and their safety, and `vornbal journal key`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "util/VornAssinatura.h"

namespace vornbal {
namespace {

using test::TempDir;

// Turns two hex digits into each byte, so "9d61" with N = 2 gives 0x9d, 0x61. The size is a
// template argument, which lets the result match the fixed arrays that the key constructor takes.
// The length check is an EXPECT because an ASSERT can't be used in a function that returns a
// value.
template <std::size_t N>
std::array<std::uint8_t, N> DeHex(std::string_view hex) {
    std::array<std::uint8_t, N> bytes{};
    EXPECT_EQ(hex.size(), 2 * N);
    // The second bound keeps a short string from being read past its end. With 63 digits and N =
    // 32, i = 31 asks for index 63, the loop stops there and the last byte stays zero.
    for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return bytes;
}

// The two raw literals join into one line with no line end, as the tests sign it. The tests treat
// it as plain bytes, but the bit-change test does two verifications per byte, so a longer text
// makes that test slower.
const char* const kLinhaDeVenda =
    R"({"n":1,"time":"2026-12-16T09:30:01.250Z","scale":"balcao","event":"sale","id":"balcao-1",)"
    R"("weight":1.25,"unit":"kg","reply":"[STX]01.250[ETX]","prev":"0000","hash":"9f2c"})";

// Writes a test file with exactly the given mode. An ASSERT that fails in here returns from this
// helper only, and the calling test goes on.
void Gravar(const std::string& caminho, const std::string& texto, mode_t modo) {
    // Removing first makes a new file each time. Opening an existing one would keep its mode, fail
    // on one without write permission, or write through a link to its target.
    std::filesystem::remove(caminho);
    {
        // The inner block closes the stream, so the text is on file before the mode is set and the
        // caller reads it. The mode comes from chmod because the one given at creation depends on
        // the umask.
        std::ofstream saida(caminho, std::ios::binary);
        saida << texto;
    }
    ASSERT_EQ(::chmod(caminho.c_str(), modo), 0);
}

mode_t Modo(const std::string& caminho) {
    // lstat describes a link itself and not its target. The mask drops the file type and keeps the
    // permission, setuid, setgid and sticky bits: 0100600 becomes 0600.
    struct stat st {};
    EXPECT_EQ(::lstat(caminho.c_str(), &st), 0) << caminho;
    return st.st_mode & 07777;
}

// The umask of the process for a scope, so the modes of new files are known.
class Umask {
public:
    // umask() sets the new mask and returns the one before, which the destructor puts back. The
    // mask belongs to the whole process, so it also applies to files that other code creates while
    // the object lives.
    explicit Umask(mode_t mascara) : fs_antes(::umask(mascara)) {}
    ~Umask() { ::umask(fs_antes); }
    // A copy would restore the old mask a second time, possibly after another scope had set its
    // own.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t fs_antes;
};

// The secret seed as the key file holds it, to look for in outputs.
std::string SementeDoArquivo(const std::string& caminho) {
    const std::string texto = test::ReadFile(caminho);
    // The seed is the 64 characters after the first blank, that is, after the marker. A file
    // without a blank gives an empty string. Callers that search outputs should check the size
    // first: an empty string is found at position 0 of any text, and the search would then say
    // nothing about the secret.
    const auto espaco = texto.find(' ');
    return espaco == std::string::npos ? std::string() : texto.substr(espaco + 1, 64);
}

// ---------------------------------------------------------------------------
// Keys and signatures.

TEST(Assinatura, KeysAndSignatureAreThoseOfThePublishedVectors) {
    struct TVetor {
        const char* Semente;
        const char* Publica;
    };
    // Each pair is a seed and the public key that must be derived from it, both 32 bytes written
    // as 64 digits.
    for (const TVetor& v : {TVetor{"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                                   "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
                            TVetor{"4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108",
                                   "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"}}) {
        const TVornChaveSecreta chave(DeHex<32>(v.Semente));
        EXPECT_EQ(chave.Publica().Hex(), v.Publica);
    }
    const TVornChaveSecreta chave(DeHex<32>("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108"));
    // The message is the single byte 0x72. Ed25519 signatures have no random part, so the same key
    // and message give the same 64 bytes and can be compared with fixed text.
    const TAssinaturaEd25519 assinatura = chave.Assinar("\x72");
    EXPECT_EQ(HexDeAssinatura(assinatura),
              "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
              "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    EXPECT_TRUE(chave.Publica().Confere("\x72", assinatura));
}

TEST(Assinatura, NewKeysDifferAndSignWhatTheirPublicKeyAccepts) {
    const TVornChaveSecreta a = TVornChaveSecreta::Nova();
    const TVornChaveSecreta b = TVornChaveSecreta::Nova();
    EXPECT_NE(a.Publica(), b.Publica());
    EXPECT_NE(a.Publica().Impressao(), b.Publica().Impressao());
    // The messages are an empty one, an ordinary line and 100000 zero bytes. The last shows that
    // the length bounds the data, not a terminating zero.
    for (const std::string& dados : {std::string(), std::string(kLinhaDeVenda), std::string(100000, '\0')}) {
        const TAssinaturaEd25519 assinatura = a.Assinar(dados);
        EXPECT_TRUE(a.Publica().Confere(dados, assinatura)) << dados.size();
        // Another key's public half, or its signature, does not vouch for it.
        EXPECT_FALSE(b.Publica().Confere(dados, assinatura));
        // The reverse of the check above: here the signature comes from the other key, over the
        // same data.
        EXPECT_FALSE(a.Publica().Confere(dados, b.Assinar(dados)));
    }
    // A moved key signs as before and the moved-from one is not used again.
    TVornChaveSecreta movida(TVornChaveSecreta::Nova());
    // The public half is taken before the move, since movida may not be asked for it afterwards.
    const TVornChavePublica publica = movida.Publica();
    const TVornChaveSecreta destino(std::move(movida));
    EXPECT_TRUE(publica.Confere(kLinhaDeVenda, destino.Assinar(kLinhaDeVenda)));
}

TEST(Assinatura, AnyChangedBitOfTheLineOrTheSignatureFails) {
    const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
    const std::string linha = kLinhaDeVenda;
    const TAssinaturaEd25519 assinatura = chave.Assinar(linha);
    ASSERT_TRUE(chave.Publica().Confere(linha, assinatura));
    // Flips the lowest and the highest bit of every byte, one at a time from a fresh copy. For the
    // first byte '{' (0x7b) that gives 0x7a and 0xfb.
    for (std::size_t i = 0; i < linha.size(); ++i)
        for (const int bit : {0, 7}) {
            std::string mudada = linha;
            mudada[i] = static_cast<char>(mudada[i] ^ (1 << bit));
            EXPECT_FALSE(chave.Publica().Confere(mudada, assinatura)) << "byte " << i << " bit " << bit;
        }
    // A line cut by one byte or with a line end added must fail too, so whoever verifies must pass
    // exactly the bytes that were signed, without the newline.
    EXPECT_FALSE(chave.Publica().Confere(linha.substr(0, linha.size() - 1), assinatura));
    EXPECT_FALSE(chave.Publica().Confere(linha + "\n", assinatura));
    // One low bit is flipped in each of the 64 bytes, which covers both halves of the signature, R
    // and S.
    for (std::size_t i = 0; i < assinatura.size(); ++i) {
        TAssinaturaEd25519 mudada = assinatura;
        mudada[i] ^= 0x01;
        EXPECT_FALSE(chave.Publica().Confere(linha, mudada)) << "signature byte " << i;
    }
}

TEST(Assinatura, APublicKeyThatIsNoPointOrAllZeroVerifiesNothing) {
    const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
    const TAssinaturaEd25519 assinatura = chave.Assinar(kLinhaDeVenda);
    // Both keys are built outside any expected exception: the constructor has to accept any 32
    // bytes, and it is Confere that answers false.
    TBytesChaveEd25519 ff{};
    ff.fill(0xff);
    for (const TBytesChaveEd25519& bytes : {TBytesChaveEd25519{}, ff}) {
        const TVornChavePublica estranha(bytes);
        EXPECT_FALSE(estranha.Confere(kLinhaDeVenda, assinatura)) << estranha.Hex();
        // Tried with an all-zero signature as well, because a degenerate key is most likely to
        // match a degenerate signature.
        EXPECT_FALSE(estranha.Confere(kLinhaDeVenda, TAssinaturaEd25519{})) << estranha.Hex();
    }
}

TEST(Assinatura, SignatureHexReadsBackAndRefusesAnythingElse) {
    const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
    const TAssinaturaEd25519 assinatura = chave.Assinar(kLinhaDeVenda);
    const std::string hex = HexDeAssinatura(assinatura);
    ASSERT_EQ(hex.size(), 128u);
    TAssinaturaEd25519 lida{};
    ASSERT_TRUE(AssinaturaDeHex(hex, lida));
    EXPECT_EQ(lida, assinatura);
    // In order: 127 digits, 129 digits, a first character that is not hex, a blank in place of
    // digit 64 with the length still 128, and an empty string. The third and fourth can't be
    // caught by a length check alone.
    for (const std::string& ruim : {hex.substr(1), hex + "0", "g" + hex.substr(1), hex.substr(0, 64) + " " +
                                    hex.substr(65), std::string()}) {
        TAssinaturaEd25519 intacta{};
        EXPECT_FALSE(AssinaturaDeHex(ruim, intacta)) << ruim;
        // A refused text must leave the output as it was. It starts as zeros in each round, so
        // digits decoded before the error would show here.
        EXPECT_EQ(intacta, TAssinaturaEd25519{}) << ruim;
    }
}

// ---------------------------------------------------------------------------
// Key files.

TEST(ChaveArquivo, APairWrittenReadsBackWithItsModesAndSignsAsBefore) {
    // The expected 0644 of the public file depends on the umask. With 022 a file created as 0666
    // or 0644 ends as 0644, whatever mask the tests were started with.
    const Umask umask(022);
    const TempDir pasta;
    const std::string caminho = pasta.File("balcao.key");
    const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
    GravarParDeChaves(caminho, chave);
    EXPECT_EQ(Modo(caminho), 0600);
    EXPECT_EQ(Modo(caminho + ".pub"), 0644);
    EXPECT_EQ(CaminhoChavePublica(caminho), caminho + ".pub");

    const std::string publico = test::ReadFile(caminho + ".pub");
    // The public file is one line of marker, key in hex and fingerprint, each separated by one
    // blank. Changing this form breaks .pub files already handed out.
    EXPECT_EQ(publico, "vornbal-ed25519-public " + chave.Publica().Hex() + " " + chave.Publica().Impressao() + "\n");
    EXPECT_EQ(test::ReadFile(caminho).rfind("vornbal-ed25519-secret ", 0), 0u);
    // The marker with its blank and the line end are 24 characters, and the seed is 64 digits: 88
    // in all. Nothing else, such as the public key, is stored beside the seed.
    EXPECT_EQ(test::ReadFile(caminho).size(), std::string("vornbal-ed25519-secret \n").size() + 64);

    const TVornChaveSecreta lida = LerChaveSecreta(caminho);
    EXPECT_EQ(lida.Publica(), chave.Publica());
    const TVornChavePublica publica = LerChavePublica(caminho + ".pub");
    EXPECT_EQ(publica, chave.Publica());
    // Signing with the key that was read and verifying with the public file shows that the two
    // files work together without the object that wrote them.
    EXPECT_TRUE(publica.Confere(kLinhaDeVenda, lida.Assinar(kLinhaDeVenda)));
    // The fingerprint is the start of the SHA-256 of the key's 32 bytes:
    // 16 hex digits.
    EXPECT_EQ(publica.Impressao().size(), 16u);
    EXPECT_EQ(publica.Impressao().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ChaveArquivo, NeitherFileOfAPairIsEverOverwritten) {
    const TempDir pasta;
    const std::string caminho = pasta.File("balcao.key");
    const TVornChaveSecreta primeira = TVornChaveSecreta::Nova();
    GravarParDeChaves(caminho, primeira);
    const std::string secreta = test::ReadFile(caminho);
    const std::string publica = test::ReadFile(caminho + ".pub");
    // A try block instead of EXPECT_THROW, because the message is checked too. The line after the
    // call is reached only when nothing was thrown.
    try {
        GravarParDeChaves(caminho, TVornChaveSecreta::Nova());
        ADD_FAILURE() << "an existing key was overwritten";
    } catch (const EVornChave& e) {
        EXPECT_NE(std::string(e.what()).find("já existe"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::ReadFile(caminho), secreta);
    EXPECT_EQ(test::ReadFile(caminho + ".pub"), publica);

    // A .pub already there (someone else's key, say): no secret is made
    // beside it either.
    const std::string outra = pasta.File("outra.key");
    Gravar(outra + ".pub", publica, 0644);
    EXPECT_THROW(GravarParDeChaves(outra, TVornChaveSecreta::Nova()), EVornChave);
    // Only the .pub is in the way here, so the secret must not be left behind when its partner
    // can't be written.
    EXPECT_FALSE(std::filesystem::exists(outra));
    EXPECT_EQ(test::ReadFile(outra + ".pub"), publica);

    // A link where the secret would go is not followed.
    const std::string alvo = pasta.File("alvo");
    const std::string link = pasta.File("link.key");
    // The link points to a name that does not exist yet. An open that followed it would create the
    // target and put the secret there, which is what the check on alvo would show.
    std::filesystem::create_symlink(alvo, link);
    EXPECT_THROW(GravarParDeChaves(link, TVornChaveSecreta::Nova()), EVornChave);
    EXPECT_FALSE(std::filesystem::exists(alvo));
    EXPECT_FALSE(std::filesystem::exists(link + ".pub"));
}

TEST(ChaveArquivo, ASecretKeyOthersMayUseIsRefusedAndNeverShown) {
    const TempDir pasta;
    const std::string caminho = pasta.File("balcao.key");
    GravarParDeChaves(caminho, TVornChaveSecreta::Nova());
    const std::string semente = SementeDoArquivo(caminho);
    ASSERT_EQ(semente.size(), 64u);
    // Each mode gives group or others at least one bit, be it read, write or only execute (0601,
    // 0610). One bit within 077 is enough to refuse the file.
    for (const mode_t modo : {0640, 0604, 0620, 0602, 0644, 0660, 0601, 0610}) {
        ASSERT_EQ(::chmod(caminho.c_str(), modo), 0);
        try {
            (void)LerChaveSecreta(caminho);
            ADD_FAILURE() << "mode " << std::oct << modo << " was accepted";
        } catch (const EVornChave& e) {
            const std::string mensagem = e.what();
            // The message must give the command that repairs the mode, with the path, while the
            // line below makes sure that it does not quote the seed.
            EXPECT_NE(mensagem.find("chmod 600 " + caminho), std::string::npos) << mensagem;
            EXPECT_EQ(mensagem.find(semente), std::string::npos) << mensagem;
        }
    }
    // The owner's own bits are not held to exactly 0600: a key made read-only with 0400 is still
    // read.
    for (const mode_t modo : {0600, 0400}) {
        ASSERT_EQ(::chmod(caminho.c_str(), modo), 0);
        EXPECT_NO_THROW((void)LerChaveSecreta(caminho)) << std::oct << modo;
    }
}

TEST(ChaveArquivo, LinksOtherFilesAndWrongFormsAreRefusedWithoutTheirText) {
    const TempDir pasta;
    const std::string valida = pasta.File("valida.key");
    GravarParDeChaves(valida, TVornChaveSecreta::Nova());
    const std::string semente = SementeDoArquivo(valida);
    const std::string publica = test::ReadFile(valida + ".pub");

    const std::string link = pasta.File("link.key");
    // The target is a valid key with mode 0600, so being a link is the only reason left to refuse
    // it as a secret key.
    std::filesystem::create_symlink(valida, link);
    const std::string fifo = pasta.File("fila.key");
    // Opening a FIFO for reading normally waits for a writer. None comes here, so a reader that
    // opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct TCaso {
        const char* Nome;
        std::string Texto;  // written to the file with mode 0600
        const char* Motivo;
    };
    const std::string marca = "vornbal-ed25519-secret ";
    // Most cases take the real seed and change one thing, so each is refused for that thing alone.
    // The "x" case replaces the first digit and keeps 64 characters, so the length is right and
    // only the digit is wrong.
    const std::vector<TCaso> casos = {
        {"empty", "", "não é uma chave secreta"},
        {"marker only", marca + "\n", "não é uma chave secreta"},
        {"63 digits", marca + semente.substr(1) + "\n", "não é uma chave secreta"},
        {"65 digits", marca + semente + "0\n", "não é uma chave secreta"},
        {"a digit that is no hex", marca + "x" + semente.substr(1) + "\n", "não é uma chave secreta"},
        {"two lines", marca + semente + "\n" + marca + semente + "\n", "não é uma chave secreta"},
        {"another marker", "ssh-ed25519 " + semente + "\n", "não é uma chave secreta"},
        {"a public key", publica, "não é uma chave secreta"},
        {"trailing blank", marca + semente + " \n", "não é uma chave secreta"},
        {"large", std::string(100000, 'a'), "grande demais"},
    };
    for (const TCaso& caso : casos) {
        const std::string caminho = pasta.File("caso.key");
        Gravar(caminho, caso.Texto, 0600);
        try {
            (void)LerChaveSecreta(caminho);
            ADD_FAILURE() << caso.Nome << " was read as a key";
        } catch (const EVornChave& e) {
            const std::string mensagem = e.what();
            EXPECT_NE(mensagem.find(caso.Motivo), std::string::npos) << caso.Nome << ": " << mensagem;
            EXPECT_NE(mensagem.find(caminho), std::string::npos) << caso.Nome << ": " << mensagem;
            // Searches for digits 2 to 63 of the seed and not for all 64. Two cases drop the first
            // digit, and a search for the whole seed would miss a message that quoted their text.
            EXPECT_EQ(mensagem.find(semente.substr(1, 62)), std::string::npos) << caso.Nome << ": " << mensagem;
        }
    }
    // Read without CR LF trouble: a key saved by an editor that ends lines so.
    Gravar(pasta.File("crlf.key"), marca + semente + "\r\n", 0600);
    // The CR before the line end is dropped, not counted as part of the seed: the key must equal
    // the one in the plain file.
    EXPECT_EQ(LerChaveSecreta(pasta.File("crlf.key")).Publica(), LerChaveSecreta(valida).Publica());

    const std::vector<std::pair<std::string, const char*>> arquivos = {
        {link, "link simbólico"},
        {fifo, "não é um arquivo comum"},
        {pasta.Path().string(), "não é um arquivo comum"},
        {pasta.File("nenhum.key"), "não foi possível abrir"},
    };
    // Both readers must refuse each path for the same reason, so what kind of file it is gets
    // decided before its text matters.
    for (const auto& [caminho, motivo] : arquivos)
        for (const bool secreta : {true, false}) {
            try {
                if (secreta)
                    (void)LerChaveSecreta(caminho);
                else
                    (void)LerChavePublica(caminho);
                ADD_FAILURE() << caminho << " was read as a key";
            } catch (const EVornChave& e) {
                EXPECT_NE(std::string(e.what()).find(motivo), std::string::npos) << e.what();
                EXPECT_EQ(std::string(e.what()).find(semente), std::string::npos) << e.what();
            }
        }
}

TEST(ChaveArquivo, APublicKeyMustHaveItsFormAndItsOwnFingerprint) {
    const TempDir pasta;
    const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
    const std::string hex = chave.Publica().Hex();
    const std::string impressao = chave.Publica().Impressao();
    const std::string marca = "vornbal-ed25519-public ";
    const std::string caminho = pasta.File("balcao.key.pub");

    // The fingerprint and the line end are both optional. If a fingerprint is there it must match,
    // as the cases below show.
    for (const std::string& boa : {marca + hex + " " + impressao + "\n", marca + hex + "\n", marca + hex}) {
        Gravar(caminho, boa, 0644);
        EXPECT_EQ(LerChavePublica(caminho), chave.Publica()) << boa;
    }
    std::string outraImpressao = impressao;
    // Picks a digit that surely differs and is still hex: "3f..." becomes "0f..." and "0f..."
    // becomes "1f...". The form stays right and only the match fails.
    outraImpressao[0] = outraImpressao[0] == '0' ? '1' : '0';
    // A blank after the key announces a fingerprint, so an empty one counts as a mismatch, not as
    // a wrong form. Cutting two digits leaves 31 bytes of key, which is a wrong form.
    const std::vector<std::pair<std::string, const char*>> ruins = {
        {marca + hex + " " + outraImpressao + "\n", "não é a desta chave"},
        {marca + hex + " \n", "não é a desta chave"},
        {marca + hex.substr(2) + " " + impressao + "\n", "não é uma chave pública"},
        {"vornbal-ed25519-secret " + hex + "\n", "não é uma chave pública"},
        {marca + hex + " " + impressao + "\n" + marca + hex + "\n", "não é uma chave pública"},
        {"", "não é uma chave pública"},
    };
    for (const auto& [texto, motivo] : ruins) {
        Gravar(caminho, texto, 0644);
        try {
            (void)LerChavePublica(caminho);
            ADD_FAILURE() << texto << " was read as a public key";
        } catch (const EVornChave& e) {
            EXPECT_NE(std::string(e.what()).find(motivo), std::string::npos) << texto << ": " << e.what();
        }
    }
}

// ---------------------------------------------------------------------------
// vornbal journal key

TEST(CliJournalKey, NewWritesThePairPrintsTheFingerprintAndNeverTheSecret) {
    const TempDir pasta;
    const std::string caminho = pasta.File("balcao.key");
    const auto r = Vornbal({"journal", "key", "--new", caminho});
    ASSERT_EQ(r.status, 0) << r.err;
    const TVornChavePublica publica = LerChavePublica(caminho + ".pub");
    EXPECT_EQ(LerChaveSecreta(caminho).Publica(), publica);
    // The output names the .pub and not the secret file, and the fingerprint is compared with the
    // one computed from the file just written.
    EXPECT_EQ(r.out, caminho + ".pub: fingerprint " + publica.Impressao() + "\n");
    const std::string semente = SementeDoArquivo(caminho);
    ASSERT_EQ(semente.size(), 64u);
    // The umask is not set in this test, so only the bits of group and others are checked. They
    // must be clear under any mask.
    EXPECT_EQ((Modo(caminho) & 077), 0u);

    // The fingerprint of the .pub, as a checker asks for it.
    const auto mostrada = Vornbal({"journal", "key", caminho + ".pub"});
    EXPECT_EQ(mostrada.status, 0) << mostrada.err;
    EXPECT_EQ(mostrada.out, r.out);
    const auto json = Vornbal({"journal", "key", caminho + ".pub", "--json"});
    // The last piece is an ordinary literal because "\n" in a raw one would stay a backslash and
    // an n.
    EXPECT_EQ(json.out, R"({"public":")" + caminho + R"(.pub","key":")" + publica.Hex() + R"(","fingerprint":")" +
                            publica.Impressao() + "\"}\n");

    // Again over the same file: refused, exit 2, nothing changed.
    const std::string antes = test::ReadFile(caminho);
    const std::string antesPub = test::ReadFile(caminho + ".pub");
    const auto de_novo = Vornbal({"journal", "key", "--new", caminho});
    EXPECT_EQ(de_novo.status, 2);
    EXPECT_NE(de_novo.err.find(caminho + ": o arquivo já existe"), std::string::npos) << de_novo.err;
    EXPECT_EQ(de_novo.out, "");
    EXPECT_EQ(test::ReadFile(caminho), antes);
    EXPECT_EQ(test::ReadFile(caminho + ".pub"), antesPub);
    const auto de_novo_json = Vornbal({"journal", "key", "--new", caminho, "--json"});
    EXPECT_EQ(de_novo_json.status, 2);
    // With --json the error goes to standard output as an object, while the plain run above leaves
    // standard output empty.
    EXPECT_EQ(de_novo_json.out.rfind("{\"error\":", 0), 0u) << de_novo_json.out;

    // A secret key given where a public one is asked for, or one others
    // may read: refused, its text not shown.
    ASSERT_EQ(::chmod(caminho.c_str(), 0644), 0);
    const auto segredo = Vornbal({"journal", "key", caminho});
    EXPECT_EQ(segredo.status, 2);
    // Every run of this test is searched, the successful ones too, in both output streams. A new
    // run added above should be added to this list.
    for (const auto* saida : {&r, &mostrada, &json, &de_novo, &de_novo_json, &segredo}) {
        EXPECT_EQ(saida->out.find(semente), std::string::npos) << saida->out;
        EXPECT_EQ(saida->err.find(semente), std::string::npos) << saida->err;
    }
}

TEST(CliJournalKey, NewWithJsonNamesBothFiles) {
    const TempDir pasta;
    const std::string caminho = pasta.File("k");
    const auto r = Vornbal({"journal", "key", "--new", caminho, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const TVornChavePublica publica = LerChavePublica(caminho + ".pub");
    // "secret" holds the path of the secret file, not the seed. The check below makes sure of
    // that.
    EXPECT_EQ(r.out, R"({"secret":")" + caminho + R"(","public":")" + caminho + R"(.pub","key":")" + publica.Hex() +
                         R"(","fingerprint":")" + publica.Impressao() + "\"}\n");
    EXPECT_EQ(r.out.find(SementeDoArquivo(caminho)), std::string::npos);
}

TEST(CliJournalKey, UsageMistakesAreUsageErrors) {
    const TempDir pasta;
    // Covers a missing path, --new with another journal command or another command altogether, and
    // one path too many. These exit with 1, while a refused key file exits with 2.
    for (const std::vector<std::string>& argumentos : std::vector<std::vector<std::string>>{
             {"journal", "key"},
             {"journal", "key", "--new"},
             {"journal", "verify", pasta.File("j.jsonl"), "--new"},
             {"journal", "key", "--new", pasta.File("a"), pasta.File("b")},
             {"read", "--new"},
         }) {
        const auto r = Vornbal(argumentos);
        EXPECT_EQ(r.status, 1) << argumentos.back() << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    // With two paths given, the command must fail before it makes a key for the first one.
    EXPECT_FALSE(std::filesystem::exists(pasta.File("a")));
}

// Hogweed is opened by the signatures alone: a plain command never loads it.
TEST(CliJournalKey, OnlyTheKeyCommandsLoadHogweed) {
    const TempDir pasta;
    // LD_DEBUG=libs makes the glibc loader report on standard error each library it looks for. The
    // error text of these runs is therefore full of loader lines and can be searched but not
    // compared as a whole.
    const test::Ambiente depuracao("LD_DEBUG", std::string("libs"));
    const auto decodificada = Vornbal({"decode", "--model", "balToledo", "[STX]x0012500xxxxxxxxxxxx[CR]"});
    EXPECT_EQ(decodificada.status, 0) << decodificada.err;
    EXPECT_EQ(decodificada.err.find("libhogweed"), std::string::npos);
    const auto chave = Vornbal({"journal", "key", "--new", pasta.File("k")});
    EXPECT_EQ(chave.status, 0);
    // This run also proves that the trace works. Without it, the check above would pass even if
    // LD_DEBUG had no effect.
    EXPECT_NE(chave.err.find("libhogweed"), std::string::npos);
}

}  // namespace
}  // namespace vornbal
