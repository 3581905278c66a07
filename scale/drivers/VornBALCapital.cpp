#include "scale/drivers/VornBALCapital.h"

namespace vornbal {

TVornBALCapital::TVornBALCapital(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Capital";
    SetFormatoQuadro(QuadroAte({"\r"}));  // ... CR
}

// ... E | weight, kg | one character | CR      (no E: from the first byte;
//                                               no CR: the rest is the weight)
TPesoLido TVornBALCapital::Decodificar(const std::string& aResposta) {
    const int e = UltimaPosicao("E", aResposta);
    const int cr = Posicao(std::string(1, Byte::CR), aResposta, e + 1);
    const int quantidade = cr > 0 ? cr - e - 2 : static_cast<int>(aResposta.size()) - e;
    const std::string campo = Aparar(Copiar(aResposta, e + 1, quantidade));
    return campo.empty() ? 0 : DecimalOuZero(campo);
}

}  // namespace vornbal
