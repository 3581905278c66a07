#include "scale/drivers/VornBALPrecision.h"

namespace vornbal {

std::string QuadroSTXCR(std::string_view resposta) {
    const auto stx = resposta.find(Byte::STX);
    const auto inicio = stx == std::string_view::npos ? 0 : stx;
    const auto cr = resposta.find(Byte::CR, inicio + 1);
    return std::string(resposta.substr(inicio, cr == std::string_view::npos ? std::string_view::npos : cr - inicio));
}

TPesoLido ConverterPesoContinuo(std::string_view campo) {
    TConversaoPeso regras;
    regras.LetraI = regras.LetraN = regras.LetraS = false;
    return ConverterPeso(Aparar(campo), regras);
}

TVornBALPrecision::TVornBALPrecision(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Precision";
    SetFormatoQuadro(QuadroAte({"\r"}));  // [STX] ... CR
}

void TVornBALPrecision::SolicitarPeso() {}

// Frame (bytes before the STX are dropped; positions count from the frame):
//   [STX] | status | weight, 6 characters | CR
// status, either case: G F zero; A @ unstable; H T M L I negative;
// anything else the weight.
TPesoLido TVornBALPrecision::Decodificar(const std::string& aResposta) {
    const std::string quadro = QuadroSTXCR(aResposta);
    const int status = !quadro.empty() && quadro[0] == Byte::STX ? 2 : 1;
    const TPesoLido peso = ConverterPesoContinuo(Copiar(quadro, status + 1, 6));
    switch (MaiusculasAscii(Copiar(quadro, status, 1))[0]) {
        case 'G':
        case 'F': return 0;
        case 'A':
        case '@': return Peso::Instavel;
        case 'H':
        case 'T':
        case 'M':
        case 'L':
        case 'I': return Peso::Negativo;
        default: return peso;
    }
}

}  // namespace vornbal
