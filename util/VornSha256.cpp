/*
 * Hashes a byte string with Nettle's SHA-256 functions, reached through pointers that
 * TSha256Nettle binds by name, and returns the digest as hexadecimal text.
 */
#include "util/VornSha256.h"

#include <nettle/sha2.h>

#include <cstdint>

#include "util/VornNettle.h"
#include "util/VornNotacao.h"

namespace vornbal {

namespace {

struct TSha256Nettle {
    TBibliotecaNettle Biblioteca;
    // A lookup by name checks no signature, so these pointer types must agree with the functions
    // in the Nettle library that gets opened.
    void (*Iniciar)(sha256_ctx*) = nullptr;
    void (*Juntar)(sha256_ctx*, std::size_t, const std::uint8_t*) = nullptr;
    void (*Concluir)(sha256_ctx*, std::size_t, std::uint8_t*) = nullptr;

    TSha256Nettle() {
        Biblioteca.Ligar(Iniciar, "nettle_sha256_init");
        Biblioteca.Ligar(Juntar, "nettle_sha256_update");
        Biblioteca.Ligar(Concluir, "nettle_sha256_digest");
    }
};

}  // namespace

std::string Sha256Hex(std::string_view dados) {
    const auto& n = FuncoesNettle<TSha256Nettle>("SHA-256");
    // The context is local, so separate calls share no hashing state.
    sha256_ctx contexto{};
    std::uint8_t resumo[SHA256_DIGEST_SIZE];
    n.Iniciar(&contexto);
    n.Juntar(&contexto, dados.size(), reinterpret_cast<const std::uint8_t*>(dados.data()));
    n.Concluir(&contexto, sizeof resumo, resumo);
    return HexadecimalDeBytes(std::string_view(reinterpret_cast<const char*>(resumo), sizeof resumo));
}

}  // namespace vornbal
