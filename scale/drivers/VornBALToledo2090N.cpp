#include "scale/drivers/VornBALToledo2090N.h"

#include <algorithm>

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
//   F+16  ETX (or the reply ends after the second field)
// Both fields have a fixed width and the ETX a fixed place: a byte lost or
// added anywhere in the frame leaves no weight.
TPesoLido TVornBALToledo2090N::Decodificar(const std::string& aResposta) {
    using TForma = TCampoFixo::TForma;
    // A copy: the caller may pass fpUltimaResposta itself, which is replaced below.
    const std::string r = aResposta;
    const int f = Posicao(std::string(1, Byte::STX), r);
    int e = Posicao(std::string(1, Byte::ETX), r, f + 1);
    const bool semETX = e == 0;
    if (semETX) e = static_cast<int>(r.size()) + 1;
    fpUltimaResposta = Copiar(r, f, e - f);

    const std::string peso = Copiar(r, f + 4, 6);
    if (Aparar(peso).empty()) return 0;
    if (e != f + 16) return 0;
    // "." and "," both count as the decimal point here too: the host's
    // separator must not decide between a weight and a status.
    const TPesoLido lido = ConverterCampoFixo(peso, {6, TForma::Qualquer}, {});
    if (lido.Status != TStatusPeso::Ok && lido.Status != TStatusPeso::Zero) return 0;
    // The second field may carry a sign before its five other bytes.
    const std::string segundo = Copiar(r, f + 10, 6);
    const bool sinal = !segundo.empty() && (segundo[0] == '-' || segundo[0] == '+');
    if (!CampoFixoValido(sinal ? std::string_view(segundo).substr(1) : std::string_view(segundo),
                         {sinal ? 5U : 6U, TForma::Qualquer}))
        return 0;
    double campo2 = 0;
    if (!ConverterDecimal(NormalizarSeparador(segundo), campo2)) return 0;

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
    return lido;
}

}  // namespace vornbal
