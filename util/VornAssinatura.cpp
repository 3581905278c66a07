/*
 * Makes, stores and reads Ed25519 key pairs, and signs and checks byte strings through functions
 * bound from Hogweed at run time. A 32-byte seed enters from the system's random source or from a
 * key file, the public half is derived from it in the constructor of the secret key, and signing
 * then uses both halves. Key files pass through one writer and one reader, which do the system
 * calls and permission checks, while the functions at the end build and parse the line of text.
 * Failures on key files are raised as EVornChave with the path in front. Copies of the seed in
 * local buffers are wiped once the key object or the file holds it.
 */
#include "util/VornAssinatura.h"

#include <fcntl.h>
#include <nettle/eddsa.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/VornSystemError.h"
#include "util/VornFd.h"
#include "util/VornNettle.h"
#include "util/VornNotacao.h"
#include "util/VornSha256.h"

namespace vornbal {

namespace {

// The std::array sizes must equal Nettle's, since the library gets bare pointers and writes that
// many bytes through them.
static_assert(TamanhoChaveEd25519 == ED25519_KEY_SIZE);
static_assert(TamanhoAssinaturaEd25519 == ED25519_SIGNATURE_SIZE);

// The three library functions, held as typed pointers. Their signatures are written by hand and
// must agree with nettle/eddsa.h, as a symbol looked up by name carries no type.
struct TEd25519Hogweed {
    TBibliotecaHogweed Biblioteca;
    void (*ChavePublica)(std::uint8_t* publica, const std::uint8_t* semente) = nullptr;
    void (*Assinar)(const std::uint8_t* publica, const std::uint8_t* semente, std::size_t tamanho,
                    const std::uint8_t* dados, std::uint8_t* assinatura) = nullptr;
    int (*Conferir)(const std::uint8_t* publica, std::size_t tamanho, const std::uint8_t* dados,
                    const std::uint8_t* assinatura) = nullptr;

    // These are the exported symbol names; the header's shorter ed25519_sha512_* names are macros
    // for them.
    TEd25519Hogweed() {
        Biblioteca.Ligar(ChavePublica, "nettle_ed25519_sha512_public_key");
        Biblioteca.Ligar(Assinar, "nettle_ed25519_sha512_sign");
        Biblioteca.Ligar(Conferir, "nettle_ed25519_sha512_verify");
    }
};

const TEd25519Hogweed& Ed25519() { return FuncoesNettle<TEd25519Hogweed>("Ed25519"); }

const std::uint8_t* BytesDe(std::string_view dados) { return reinterpret_cast<const std::uint8_t*>(dados.data()); }

// Buffers that held a secret are cleared before their memory is reused.
template <class T>
void Apagar(T& memoria) noexcept {
    ::explicit_bzero(&memoria, sizeof memoria);
}

constexpr std::string_view kMarcaSecreta = "vornbal-ed25519-secret ";
constexpr std::string_view kMarcaPublica = "vornbal-ed25519-public ";
// 16 hex digits are the first 8 bytes of the SHA-256.
constexpr std::size_t kDigitosImpressao = 16;
// A key file is one short line: anything much longer is no key file.
constexpr std::size_t kMaximoArquivo = 256;

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, which is how
// BytesDeHex tells bad input from a zero digit.
int ValorHexa(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2 * N hex digits into N bytes; nothing is copied when false.
template <std::size_t N>
bool BytesDeHex(std::string_view texto, std::array<std::uint8_t, N>& bytes) noexcept {
    if (texto.size() != 2 * N) return false;
    // All digits are checked before the first byte is stored, so a bad last digit leaves the
    // caller's array as it was.
    for (char c : texto)
        if (ValorHexa(c) < 0) return false;
    // The high digit comes first: "4f" gives 4 * 16 + 15 = 79.
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<std::uint8_t>(ValorHexa(texto[2 * i]) * 16 + ValorHexa(texto[2 * i + 1]));
    return true;
}

template <std::size_t N>
std::string HexDeBytes(const std::array<std::uint8_t, N>& bytes) {
    return HexadecimalDeBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

[[noreturn]] void ErroChave(const std::string& caminho, const std::string& porque) {
    throw EVornChave("chave " + caminho + ": " + porque);
}

// The error number is passed in, not read here, because calls made between the failure and the
// message may change errno.
[[noreturn]] void ErroSistema(const std::string& caminho, const char* fazendo, int erro) {
    ErroChave(caminho, std::string(fazendo) + ": " + SystemErrorText(erro));
}

[[noreturn]] void ErroJaExiste(const std::string& caminho) {
    ErroChave(caminho, "o arquivo já existe; uma chave nunca é sobrescrita (escolha outro nome ou remova o "
                       "arquivo antigo)");
}

// Creates caminho with these permissions, never over anything there, nor
// through a symbolic link; writes texto and syncs it. A file that could
// not be written whole is removed.
void CriarArquivo(const std::string& caminho, std::string_view texto, mode_t modo) {
    TVornFd fd(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo));
    if (!fd) {
        if (errno == EEXIST) ErroJaExiste(caminho);
        ErroSistema(caminho, "não foi possível criar", errno);
    }
    std::size_t escritos = 0;
    int erro = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. A signal
    // before any byte was written just repeats the call, and a result of 0 counts as EIO so the
    // loop cannot spin.
    while (escritos < texto.size()) {
        const ssize_t n = ::write(fd.Get(), texto.data() + escritos, texto.size() - escritos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            erro = n < 0 ? errno : EIO;
            break;
        }
        escritos += static_cast<std::size_t>(n);
    }
    // Some write errors show up only when the data is forced to disk, so a failed fsync counts as
    // a failed write.
    if (erro == 0 && ::fsync(fd.Get()) != 0) erro = errno;
    if (erro != 0) {
        // erro already holds the cause, so closing and unlinking may change errno without spoiling
        // the message.
        fd.Reset();
        ::unlink(caminho.c_str());
        ErroSistema(caminho, "não foi possível gravar", erro);
    }
}

// The whole of a small file, opened without following a link and without
// waiting on a FIFO. secreta: refused unless only its owner may use it.
// The text is left in buffer (cleared by the caller), its length returned.
std::size_t LerArquivoDeChave(const std::string& caminho, bool secreta, char (&buffer)[kMaximoArquivo + 1]) {
    TVornFd fd(::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) ErroChave(caminho, "é um link simbólico; indique o próprio arquivo da chave");
        ErroSistema(caminho, "não foi possível abrir", errno);
    }
    struct stat st {};
    // The checks look at the open descriptor, not the path, so they apply to the very file that is
    // read even if the name is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0) ErroSistema(caminho, "não foi possível ler", errno);
    if (!S_ISREG(st.st_mode)) ErroChave(caminho, "não é um arquivo comum");
    // 077 covers every group and other bit: 0600 and 0400 leave 0 and pass, while 0640 leaves 040
    // and is refused, with "0640" in the message.
    if (secreta && (st.st_mode & 077) != 0) {
        char modo[8];
        std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        ErroChave(caminho, std::string("as permissões ") + modo +
                               " deixam o grupo ou outros usuários ler ou mudar a chave secreta; ela deve ser "
                               "só do dono (chmod 600 " +
                               caminho + ")");
    }
    // The buffer has one byte more than the limit. A file of 256 bytes fits and ends with a read
    // of 0; one of 257 or more fills the buffer and is refused, so read is not called with a size
    // of zero.
    std::size_t lidos = 0;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer + lidos, sizeof buffer - lidos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ErroSistema(caminho, "não foi possível ler", errno);
        if (n == 0) break;
        lidos += static_cast<std::size_t>(n);
        if (lidos == sizeof buffer) ErroChave(caminho, "não é um arquivo de chave do vornbal (grande demais)");
    }
    return lidos;
}

// The one line of a key file without its line end; empty when there is
// more than one line.
std::string_view LinhaUnica(std::string_view texto) {
    // One line end is taken off, "\n" or "\r\n", in that order. A text ending in "\n\n" still
    // holds a break and gives an empty view, which then fails the callers' marker test. The result
    // points into the caller's buffer and must be used before that is cleared.
    if (!texto.empty() && texto.back() == '\n') texto.remove_suffix(1);
    if (!texto.empty() && texto.back() == '\r') texto.remove_suffix(1);
    if (texto.find_first_of("\r\n") != std::string_view::npos) return {};
    return texto;
}

}  // namespace

std::string TVornChavePublica::Hex() const { return HexDeBytes(fs_bytes); }

std::string TVornChavePublica::Impressao() const {
    return Sha256Hex(std::string_view(reinterpret_cast<const char*>(fs_bytes.data()), fs_bytes.size()))
        .substr(0, kDigitosImpressao);
}

// The library answers nonzero for a valid signature.
bool TVornChavePublica::Confere(std::string_view dados, const TAssinaturaEd25519& assinatura) const {
    return Ed25519().Conferir(fs_bytes.data(), dados.size(), BytesDe(dados), assinatura.data()) != 0;
}

TVornChaveSecreta TVornChaveSecreta::Nova() {
    TBytesChaveEd25519 semente{};
    std::size_t obtidos = 0;
    // getrandom may be interrupted or give fewer bytes than asked; the loop fills the seed to its
    // 32 bytes before a key is made from it.
    while (obtidos < semente.size()) {
        // GRND_NONBLOCK: early in boot, before the pool is ready, say so
        // rather than wait for it with no end.
        const ssize_t n = ::getrandom(semente.data() + obtidos, semente.size() - obtidos, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int erro = errno;
            Apagar(semente);
            throw EVornChave(erro == EAGAIN
                                 ? std::string("a fonte de acaso do sistema ainda não está pronta; tente de novo "
                                               "em instantes")
                                 : "não foi possível obter bytes ao acaso: " + SystemErrorText(erro));
        }
        obtidos += static_cast<std::size_t>(n);
    }
    TVornChaveSecreta chave(semente);
    Apagar(semente);
    return chave;
}

// The public key has no default constructor, so it starts as zeros and is replaced once derived.
// When the library cannot be used the constructor throws, and as the destructor does not run for
// an unfinished object, the seed is wiped in the handler.
TVornChaveSecreta::TVornChaveSecreta(const TBytesChaveEd25519& semente)
    : fs_semente(semente), fs_publica(TBytesChaveEd25519{}) {
    TBytesChaveEd25519 publica{};
    try {
        Ed25519().ChavePublica(publica.data(), fs_semente.data());
    } catch (...) {
        Apagar(fs_semente);
        throw;
    }
    fs_publica = TVornChavePublica(publica);
}

// Moving an array copies it, so the source's seed is cleared here. The source keeps its public key
// but has a zero seed, and must not sign afterwards.
TVornChaveSecreta::TVornChaveSecreta(TVornChaveSecreta&& outra) noexcept
    : fs_semente(outra.fs_semente), fs_publica(outra.fs_publica) {
    Apagar(outra.fs_semente);
}

TVornChaveSecreta::~TVornChaveSecreta() { Apagar(fs_semente); }

// The public key goes in with the seed because Ed25519 hashes it into the signature; the two must
// belong together, which the constructor ensures.
TAssinaturaEd25519 TVornChaveSecreta::Assinar(std::string_view dados) const {
    TAssinaturaEd25519 assinatura{};
    Ed25519().Assinar(fs_publica.Bytes().data(), fs_semente.data(), dados.size(), BytesDe(dados), assinatura.data());
    return assinatura;
}

std::string HexDeAssinatura(const TAssinaturaEd25519& assinatura) { return HexDeBytes(assinatura); }

bool AssinaturaDeHex(std::string_view texto, TAssinaturaEd25519& assinatura) { return BytesDeHex(texto, assinatura); }

std::string CaminhoChavePublica(const std::string& caminhoSecreta) { return caminhoSecreta + ".pub"; }

void GravarParDeChaves(const std::string& caminho, const TVornChaveSecreta& chave) {
    const std::string caminhoPublica = CaminhoChavePublica(caminho);
    // Both names are looked at before either file is made, so no secret is
    // left beside an old public key; creating each with O_EXCL is what
    // keeps a file from being overwritten.
    for (const std::string* nome : {&caminho, &caminhoPublica}) {
        // lstat does not follow links, so a dangling symbolic link also counts as a name in use.
        struct stat st {};
        if (::lstat(nome->c_str(), &st) == 0) ErroJaExiste(*nome);
    }

    // The secret's line is built in a buffer of its own, cleared after.
    char linha[kMarcaSecreta.size() + 2 * TamanhoChaveEd25519 + 1];
    // The buffer is exactly 23 + 64 + 1 = 88 bytes with no terminating zero, so it is handed on
    // with its size and not as a C string.
    std::memcpy(linha, kMarcaSecreta.data(), kMarcaSecreta.size());
    static constexpr char kHex[] = "0123456789abcdef";
    char* digito = linha + kMarcaSecreta.size();
    for (const std::uint8_t b : chave.fs_semente) {
        *digito++ = kHex[b >> 4];
        *digito++ = kHex[b & 15];
    }
    *digito = '\n';
    try {
        CriarArquivo(caminho, std::string_view(linha, sizeof linha), 0600);
    } catch (...) {
        Apagar(linha);
        throw;
    }
    Apagar(linha);
    const TVornChavePublica& publica = chave.Publica();
    // The secret is already on disk here. If the public file fails, the secret is removed too, so
    // a failed call leaves no half pair and can be repeated under the same name.
    try {
        CriarArquivo(caminhoPublica, std::string(kMarcaPublica) + publica.Hex() + " " + publica.Impressao() + "\n",
                     0644);
    } catch (...) {
        ::unlink(caminho.c_str());
        throw;
    }
}

// The file's text and the decoded seed are both secret. The text is wiped on success and on
// failure, and the decision is kept in lida so that the error is raised after the wipe.
TVornChaveSecreta LerChaveSecreta(const std::string& caminho) {
    char texto[kMaximoArquivo + 1];
    TBytesChaveEd25519 semente{};
    bool lida = false;
    try {
        const std::size_t n = LerArquivoDeChave(caminho, true, texto);
        const std::string_view linha = LinhaUnica(std::string_view(texto, n));
        // substr cannot throw here: the second one runs only once the marker has matched, so the
        // line is at least that long.
        lida = linha.substr(0, kMarcaSecreta.size()) == kMarcaSecreta &&
               BytesDeHex(linha.substr(kMarcaSecreta.size()), semente);
    } catch (...) {
        Apagar(texto);
        throw;
    }
    Apagar(texto);
    if (!lida)
        ErroChave(caminho, "não é uma chave secreta do vornbal (uma linha: vornbal-ed25519-secret e 64 dígitos "
                           "hexadecimais)");
    TVornChaveSecreta chave(semente);
    Apagar(semente);
    return chave;
}

TVornChavePublica LerChavePublica(const std::string& caminho) {
    char texto[kMaximoArquivo + 1];
    const std::size_t n = LerArquivoDeChave(caminho, false, texto);
    const std::string_view linha = LinhaUnica(std::string_view(texto, n));
    const bool marcada = linha.substr(0, kMarcaPublica.size()) == kMarcaPublica;
    const std::string_view resto = marcada ? linha.substr(kMarcaPublica.size()) : std::string_view();
    // Without a space find gives npos, and substr(0, npos) takes the whole rest: a line with the
    // key alone is accepted, and the fingerprint is compared only when present.
    const auto espaco = resto.find(' ');
    TBytesChaveEd25519 bytes{};
    if (!marcada || !BytesDeHex(resto.substr(0, espaco), bytes))
        ErroChave(caminho, "não é uma chave pública do vornbal (uma linha: vornbal-ed25519-public, 64 dígitos "
                           "hexadecimais e a impressão digital)");
    const TVornChavePublica chave(bytes);
    // Everything after the first space must equal the fingerprint, so a trailing space or an added
    // note is refused as well.
    if (espaco != std::string_view::npos && resto.substr(espaco + 1) != chave.Impressao())
        ErroChave(caminho, "a impressão digital " + std::string(resto.substr(espaco + 1)) +
                               " não é a desta chave (" + chave.Impressao() + "): o arquivo foi mudado");
    return chave;
}

}  // namespace vornbal
