#include "scale/drivers/VornBALLenkeLK2500.h"

#include "scale/drivers/VornBALPrecision.h"

namespace vornbal {

TVornBALLenkeLK2500::TVornBALLenkeLK2500(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Lenke LK2500";
    SetFormatoQuadro(QuadroAte({"\r"}));  // [STX] ... CR
}

void TVornBALLenkeLK2500::SolicitarPeso() {}

// Frame (bytes before the STX are dropped; positions count from the frame):
//   1-8 [STX] and the weight: 6 digits of grams, blank-padded | 9-10 status,
//   either case: MP unstable, MN negative | CR
// "MN" anywhere in the frame (upper case) makes the weight negative.
// The weight has its width: a byte lost or added in it (a digit where the
// status pair starts), or anything but blanks and digits, is no weight.
TPesoLido TVornBALLenkeLK2500::Decodificar(const std::string& aResposta) {
    const std::string quadro = QuadroSTXCR(aResposta);
    const bool comSTX = !quadro.empty() && quadro[0] == Byte::STX;
    const std::string status = MaiusculasAscii(Copiar(quadro, 9, 2));
    if (status == "MP") return Peso::Instavel;
    if (status == "MN") return Peso::Negativo;
    if (NumeroContinua(quadro, 9)) return 0;
    const TPesoLido peso =
        comSTX ? ConverterPesoContinuo(Copiar(quadro, 2, 7), 7) : ConverterPesoContinuo(Copiar(quadro, 1, 8), 8);
    if (quadro.find("MN") != std::string::npos && (peso.Status == TStatusPeso::Ok || peso.Status == TStatusPeso::Zero))
        return TPesoLido::Medido(-peso.Kg);
    return peso;
}

}  // namespace vornbal
