#include "scale/drivers/VornBALToledo2180.h"

namespace vornbal {

TVornBALToledo2180Base::TVornBALToledo2180Base(TVornBAL* AOwner, const std::string& modelo) : TVornBALClass(AOwner) {
    fpModeloStr = modelo;
    // The first frames may be settling: the newest three must agree.
    SetFormatoQuadro(QuadroEntre("`", {"\r"}).ConsumindoFecho().Concordando(3));
}

// One frame: "`" [6 bytes weight, kilograms] ... CR
TPesoLido TVornBALToledo2180Base::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    const int acento = Posicao("`", aResposta);
    if (acento == 0) return 0;
    double valor = 0;
    return ConverterDecimal(NormalizarSeparador(Copiar(aResposta, acento + 1, 6)), valor) ? TPesoLido::Medido(valor) : 0;
}

TVornBALToledo2180::TVornBALToledo2180(TVornBAL* AOwner) : TVornBALToledo2180Base(AOwner, "Toledo 2180") {}

}  // namespace vornbal
