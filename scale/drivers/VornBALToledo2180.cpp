#include "scale/drivers/VornBALToledo2180.h"

namespace vornbal {

TVornBALToledo2180Base::TVornBALToledo2180Base(TVornBAL* AOwner, const std::string& modelo) : TVornBALClass(AOwner) {
    fpModeloStr = modelo;
    // The first frames may be settling: the newest three must agree.
    SetFormatoQuadro(QuadroEntre("`", {"\r"}).ConsumindoFecho().Concordando(3));
}

// One frame: "`" [6 bytes weight, kilograms] ... CR
// The six bytes are the whole number: fewer (the frame ended early), a
// digit or point right after them (a byte added), or anything but padding
// blanks, digits and one point in them is no weight.
TPesoLido TVornBALToledo2180Base::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    const int acento = Posicao("`", aResposta);
    if (acento == 0) return 0;
    const std::string campo = Copiar(aResposta, acento + 1, 6);
    if (!CampoFixoValido(campo, {6, TCampoFixo::TForma::Qualquer}) || NumeroContinua(aResposta, acento + 7)) return 0;
    return DecimalOuZero(campo);
}

TVornBALToledo2180::TVornBALToledo2180(TVornBAL* AOwner) : TVornBALToledo2180Base(AOwner, "Toledo 2180") {}

}  // namespace vornbal
