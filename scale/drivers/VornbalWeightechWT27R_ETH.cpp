#include "scale/drivers/VornbalWeightechWT27R_ETH.h"

namespace vornbal {

TVornbalWeightechWT27R_ETH::TVornbalWeightechWT27R_ETH(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "WeightechWT27R_ETH";
    SetFormatoQuadro(QuadroAteSilencio());  // fixed columns, no line end
}

// Columns of the reply with blanks and control bytes trimmed off both ends:
//   1 status ("I" unstable) | 2-3 ? | 4-5 unit ("kg"; else grams) | 6-8 ? |
//   9 sign ("-" negative)   | 10-15 weight, 6 characters ("999999" overload)
// The tests run in this order: unstable, sign, length, overload. The
// weight is six bytes of digits and at most one decimal point, and the
// record's last: a record of more than 15 columns had a byte added, or
// noise before it that could pass for a record of its own.
TPesoLido TVornbalWeightechWT27R_ETH::Decodificar(const std::string& aResposta) {
    const std::string t = Aparar(aResposta);
    if (t.empty()) return 0;
    if (t[0] == 'I') return Peso::Instavel;
    // A short record is right-aligned first, so its last character is the sign.
    if (PreencherEsquerda(t, 9, ' ')[8] == '-') return Peso::Negativo;
    const std::string w = Aparar(Copiar(t, 10, 6));
    if (w.size() != 6) return 0;
    if (w == "999999") return Peso::Sobrepeso;
    if (t.size() != 15 || !CampoFixoValido(w, {6, TCampoFixo::TForma::Qualquer})) return 0;
    // A weight with a decimal point is kilograms whatever the unit says;
    // "." and "," both count, so the host's separator changes nothing.
    double divisor = 1;
    if (w.find_first_of(".,") == std::string::npos && MaiusculasAscii(Aparar(Copiar(t, 4, 2))) != "KG")
        divisor = 1000;
    const TPesoLido peso = DecimalOuZero(w);
    return peso.Status == TStatusPeso::Zero || peso.Status == TStatusPeso::Ok ? TPesoLido::Medido(peso.Valor / divisor) : peso;
}

}  // namespace vornbal
