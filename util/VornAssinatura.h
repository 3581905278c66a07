#pragma once
// Ed25519 signatures from the system's Hogweed (Nettle), opened at their
// first use: sales can be signed by the key of the program that weighed
// them and checked by anyone with its public key.
//
// Key files, one line each (hexadecimal in lower case; upper case is read
// too):
//
//   FILE       vornbal-ed25519-secret <64 hex: the 32-byte secret seed>
//   FILE.pub   vornbal-ed25519-public <64 hex: the 32-byte public key> <fingerprint>
//
// The fingerprint (16 hex digits) names the key; on reading, a .pub whose
// fingerprint does not match its key is refused as mistyped. The secret file
// is written with mode 0600 and refused when group or others may read it,
// when it is a symbolic link or not a plain file: the secret is never put
// in a message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/VornException.h"

namespace vornbal {

// A key that cannot be made, written or read (the message names the file).
class EVornChave : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EVornChave"; }
};

inline constexpr std::size_t TamanhoChaveEd25519 = 32;
inline constexpr std::size_t TamanhoAssinaturaEd25519 = 64;
using TBytesChaveEd25519 = std::array<std::uint8_t, TamanhoChaveEd25519>;
using TAssinaturaEd25519 = std::array<std::uint8_t, TamanhoAssinaturaEd25519>;

class TVornChavePublica {
public:
    explicit TVornChavePublica(const TBytesChaveEd25519& bytes) noexcept : fs_bytes(bytes) {}

    const TBytesChaveEd25519& Bytes() const noexcept { return fs_bytes; }
    std::string Hex() const;
    // The first 16 hex digits of the SHA-256 of the key's 32 bytes.
    std::string Impressao() const;
    // Whether assinatura is this key's over exactly these bytes.
    bool Confere(std::string_view dados, const TAssinaturaEd25519& assinatura) const;

    bool operator==(const TVornChavePublica&) const = default;

private:
    TBytesChaveEd25519 fs_bytes;
};

// The secret seed and its public key; the seed is wiped from memory when
// the key goes away, and is never copied.
class TVornChaveSecreta {
public:
    // A new key from the system's random source (getrandom).
    static TVornChaveSecreta Nova();
    explicit TVornChaveSecreta(const TBytesChaveEd25519& semente);
    TVornChaveSecreta(const TVornChaveSecreta&) = delete;
    TVornChaveSecreta& operator=(const TVornChaveSecreta&) = delete;
    TVornChaveSecreta(TVornChaveSecreta&& outra) noexcept;
    TVornChaveSecreta& operator=(TVornChaveSecreta&&) = delete;
    ~TVornChaveSecreta();

    const TVornChavePublica& Publica() const noexcept { return fs_publica; }
    TAssinaturaEd25519 Assinar(std::string_view dados) const;

private:
    // The one place the seed leaves the object: to be written to its file.
    friend void GravarParDeChaves(const std::string& caminho, const TVornChaveSecreta& chave);

    TBytesChaveEd25519 fs_semente;
    TVornChavePublica fs_publica;
};

// A signature as 128 hex digits, and back (false for anything else).
std::string HexDeAssinatura(const TAssinaturaEd25519& assinatura);
bool AssinaturaDeHex(std::string_view texto, TAssinaturaEd25519& assinatura);

// Where the public key of a secret key file goes: FILE.pub.
std::string CaminhoChavePublica(const std::string& caminhoSecreta);

// Writes the secret key to caminho (created, never overwritten, 0600) and
// its public key to caminho + ".pub" (0644), each synced to disk. Raises
// EVornChave when either file exists or cannot be written; nothing is left
// behind then.
void GravarParDeChaves(const std::string& caminho, const TVornChaveSecreta& chave);
// Reads a secret key file; raises EVornChave when it is unsafe (a link, not
// a plain file, readable or writable by group or others) or not one.
TVornChaveSecreta LerChaveSecreta(const std::string& caminho);
// Reads a public key file; raises EVornChave when it is not one.
TVornChavePublica LerChavePublica(const std::string& caminho);

}  // namespace vornbal
