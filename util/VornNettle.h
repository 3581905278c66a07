#pragma once
// The system's Nettle (hashes) and Hogweed (its public-key algorithms),
// opened at their first use: only the sales journal and its signatures need
// them, and a plain reading never loads either.

#include <string>

#include "device/VornBibliotecaDinamica.h"
#include "util/VornException.h"

namespace vornbal {

// The libraries by their Debian 12 sonames, the development link as a
// fallback. Hogweed brings the Nettle it was built with along.
struct TBibliotecaNettle : TVornBibliotecaDinamica {
    static constexpr const char* Nome = "Nettle";
    TBibliotecaNettle() : TVornBibliotecaDinamica{"libnettle.so.8", "libnettle.so"} {}
};
struct TBibliotecaHogweed : TVornBibliotecaDinamica {
    static constexpr const char* Nome = "Hogweed (Nettle)";
    TBibliotecaHogweed() : TVornBibliotecaDinamica{"libhogweed.so.6", "libhogweed.so"} {}
};

// One set of functions of these libraries, opened and bound once, at the
// first call: T has a member Biblioteca (one of the above) and binds its
// functions in its constructor. Raises Exception, naming what is missing
// for what, while the library cannot be used.
template <class T>
const T& FuncoesNettle(const char* para) {
    static const T funcoes;
    if (!funcoes.Biblioteca.Carregada())
        throw Exception(std::string(para) + " indisponível: não foi possível abrir a biblioteca " +
                        decltype(funcoes.Biblioteca)::Nome + " (" + funcoes.Biblioteca.Erro() + ")");
    return funcoes;
}

}  // namespace vornbal
