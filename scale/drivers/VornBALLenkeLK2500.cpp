#include "scale/drivers/VornBALLenkeLK2500.h"

#include "scale/drivers/VornBALPrecision.h"

namespace vornbal {

TVornBALLenkeLK2500::TVornBALLenkeLK2500(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Lenke LK2500";
    SetFormatoQuadro(QuadroAte({"\r"}));  // [STX] ... CR
}

void TVornBALLenkeLK2500::SolicitarPeso() {}

// Frame (bytes before the STX are dropped; positions count from the frame):
//   1-8 [STX] and the weight | 9-10 status, either case: MP unstable,
//   MN negative | CR
// "MN" anywhere in the frame (upper case) makes the weight negative.
TPesoLido TVornBALLenkeLK2500::Decodificar(const std::string& aResposta) {
    const std::string quadro = QuadroSTXCR(aResposta);
    std::string campo = Aparar(Copiar(quadro, 1, 8));
    if (quadro.find("MN") != std::string::npos) campo.insert(0, 1, '-');
    const std::string status = MaiusculasAscii(Copiar(quadro, 9, 2));
    if (status == "MP") return Peso::Instavel;
    if (status == "MN") return Peso::Negativo;
    return ConverterPesoContinuo(campo);
}

}  // namespace vornbal
