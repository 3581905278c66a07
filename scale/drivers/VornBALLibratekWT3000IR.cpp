#include "scale/drivers/VornBALLibratekWT3000IR.h"

#include "scale/drivers/VornBALLibratek.h"

namespace vornbal {

TVornBALLibratekWT3000IR::TVornBALLibratekWT3000IR(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Libratek WT3000IR";
    SetFormatoQuadro(QuadroAte({"\r", "\n"}));  // ... CR | LF
}

// Of the first 19 bytes, trimmed:
//   1-2 state   ...   7 sign   8-15 weight, kilograms   ...
//   e.g. "ST,GS,+0001.250kg" = 1.25 kg; a state in lower case or after
//   leading blanks is no state: -9
// The weight has its 8 bytes and no digit or point after them.
TPesoLido TVornBALLibratekWT3000IR::Decodificar(const std::string& aResposta) {
    const std::string texto = Aparar(Copiar(aResposta, 1, 19));
    const std::string campo = Copiar(texto, 8, 8);
    const bool valido = CampoFixoValido(campo, {8, TCampoFixo::TForma::Qualquer}) && !NumeroContinua(texto, 16);
    return InterpretarEstadoLibratek(aResposta, campo, valido, Peso::Erro);
}

double TVornBALLibratekWT3000IR::InterpretarRepostaPeso(const std::string& aResposta) {
    fpUltimoPesoLido = Decodificar(aResposta).Valor;
    return fpUltimoPesoLido;
}

}  // namespace vornbal
