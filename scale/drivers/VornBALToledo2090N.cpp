#include "scale/drivers/VornBALToledo2090N.h"

#include <algorithm>
#include <cstdint>

namespace vornbal {

TVornBALToledo2090N::TVornBALToledo2090N(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Toledo 2090N";
    SetFormatoQuadro(QuadroEntre("\x02", {"\x03"}));  // STX ... ETX
}

// F = the first STX:
//   F     STX
//   F+2   status (byte 3 when the frame starts the reply or there is no STX)
//   F+4   6 bytes weight; without a decimal point in grams
//   F+10  6 bytes second field: 0 or less -> x unstable, r negative,
//         s overload; above 0 -> y unstable, s nothing
//   ...   ETX
TPesoLido TVornBALToledo2090N::Decodificar(const std::string& aResposta) {
    // A copy: the caller may pass fpUltimaResposta itself, which is replaced below.
    const std::string r = aResposta;
    const int f = Posicao(std::string(1, Byte::STX), r);
    int e = Posicao(std::string(1, Byte::ETX), r, f + 1);
    if (e == 0) e = static_cast<int>(r.size()) + 1;
    fpUltimaResposta = Copiar(r, f, e - f);

    const std::string peso = NormalizarSeparador(Aparar(Copiar(r, f + 4, 6)));
    // "." and "," both count as the decimal point here too: the host's
    // separator must not decide between a weight and a status.
    const std::string segundo = NormalizarSeparador(Aparar(Copiar(r, f + 10, 6)));
    if (peso.empty()) return 0;

    double valor = 0;
    if (peso.find(SeparadorDecimal()) != std::string::npos) {
        if (!ConverterDecimal(peso, valor)) return 0;
    } else {
        std::int64_t inteiro = 0;
        if (!ConverterInteiro(peso, inteiro)) return 0;
        valor = static_cast<double>(inteiro) / 1000;
    }
    double campo2 = 0;
    if (!ConverterDecimal(segundo, campo2)) return 0;

    // Counted from the STX, so noise before the frame does not become the status.
    const std::string status = MaiusculasAscii(Copiar(r, std::max(f, 1) + 2, 1));
    if (campo2 <= 0) {
        if (status == "X") return Peso::Instavel;
        if (status == "R") return Peso::Negativo;
        if (status == "S") return Peso::Sobrepeso;
    } else {
        if (status == "Y") return Peso::Instavel;
        if (status == "S") return 0;
    }
    return TPesoLido::Medido(valor);
}

}  // namespace vornbal
