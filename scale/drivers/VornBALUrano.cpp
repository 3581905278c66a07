#include "scale/drivers/VornBALUrano.h"

namespace vornbal {

TConversaoPeso RegrasUrano() {
    TConversaoPeso regras;
    regras.LetraS = false;
    return regras;
}

TVornBALUrano::TVornBALUrano(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Urano";
    SetFormatoQuadro(QuadroAteSilencio());  // a labelled line, "kg" or "g", then other bytes
}

double TVornBALUrano::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// ? ? "PESO" ... ":" sign weight " kg"      e.g. "*0PESO: 1,250 kg"
//   the byte two before "PESO" is a blank while the weight moves; a "-"
//   right after the colon (or after "N0" when there is no colon) means
//   negative; the weight runs from two after the colon to two before the "g"
//   of its unit: " kg" after kilograms, or " g" after whole grams
//   ("PESO(L):    135 g      TARA:      0 g" = 0.135 kg). A "g" that is
//   neither unit's (the byte before it is no "k" and no blank), or grams
//   with a decimal point, is a byte gone bad in the weight: no weight.
TPesoLido TVornBALUrano::Decodificar(const std::string& aResposta) {
    int dois = Posicao(":", aResposta);
    if (dois == 0) dois = Posicao("N0", aResposta);
    const int peso = Posicao("PESO", aResposta);

    std::string texto;
    if (Copiar(aResposta, peso - 2, 1) == " ")
        texto = "I";
    else if (Copiar(aResposta, dois + 1, 1) == "-")
        texto = "N";
    else
        texto = aResposta;

    if (texto.size() > 1) {
        const int g = Posicao("g", texto);
        const char antes = g < 2 ? '\0' : texto[static_cast<std::size_t>(g) - 2];
        if (antes != 'k' && antes != ' ') return 0;
        texto = Copiar(texto, dois + 2, g - dois - 3);
        if (antes == ' ' && texto.find_first_of(".,") != std::string::npos) return 0;
    }
    return ConverterPeso(texto, RegrasUrano());
}

}  // namespace vornbal
