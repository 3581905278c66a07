/*
 * Turns typed price text into whole cents by integer arithmetic and refuses what does not fit the
 * accepted form. TextoParaPreco relies on ConverterPreco for the verdict and on
 * MensagemPrecoInvalido for the text of the exception it raises.
 */
#include "util/VornPreco.h"

#include "util/VornException.h"
#include "util/VornTexto.h"

namespace vornbal {

namespace {

bool SoDigitos(std::string_view texto) noexcept {
    for (const char c : texto)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool ConverterPreco(std::string_view texto, Currency& valor) noexcept {
    // Only the first separator splits the text, so a second one falls into the decimals and fails
    // the digit test there: "1.234,5" is refused.
    const auto separador = texto.find_first_of(".,");
    const std::string_view reais = texto.substr(0, separador);
    const std::string_view decimais =
        separador == std::string_view::npos ? std::string_view() : texto.substr(separador + 1);
    // SoDigitos accepts an empty text, so "", ",50" and "9," need the separate emptiness tests.
    if (reais.empty() || !SoDigitos(reais) || !SoDigitos(decimais) || decimais.size() > 2 ||
        (separador != std::string_view::npos && decimais.empty()))
        return false;
    // Leading zeros are allowed ("0012,30"); the digits after them decide.
    const auto primeiro = reais.find_first_not_of('0');
    const std::string_view significativos =
        primeiro == std::string_view::npos ? std::string_view() : reais.substr(primeiro);
    if (significativos.size() > 4) return false;
    std::int64_t centavos = 0;
    for (const char c : significativos) centavos = centavos * 10 + (c - '0');
    centavos *= 100;
    // A single decimal counts tenths: "0,5" gives 5 * 10 = 50 cents, while "9,99" gives 900 + 90 +
    // 9 = 999.
    if (!decimais.empty()) centavos += (decimais[0] - '0') * 10 + (decimais.size() > 1 ? decimais[1] - '0' : 0);
    if (centavos > PrecoMaximoCentavos) return false;
    valor = Currency(centavos * 100);
    return true;
}

std::string MensagemPrecoInvalido(std::string_view texto) {
    return "Preço/Kg inválido: \"" + TextoDeUmaLinha(texto) +
           "\"\nDigite de 0,00 a 9999,99: algarismos e, se houver centavos, uma vírgula (ou ponto) "
           "e até duas casas. Exemplos: 9,99  12  0,5";
}

Currency TextoParaPreco(std::string_view texto) {
    Currency valor;
    if (!ConverterPreco(texto, valor)) throw Exception(MensagemPrecoInvalido(texto));
    return valor;
}

}  // namespace vornbal
