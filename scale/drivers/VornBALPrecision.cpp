#include "scale/drivers/VornBALPrecision.h"

namespace vornbal {

std::string QuadroSTXCR(std::string_view resposta) {
    const auto stx = resposta.find(Byte::STX);
    if (stx == std::string_view::npos) return std::string(resposta.substr(0, resposta.find(Byte::CR, 1)));
    const auto cr = resposta.find(Byte::CR, stx + 1);
    const std::string_view antes = resposta.substr(0, cr);
    const auto inicio = antes.rfind(Byte::STX);
    return std::string(antes.substr(inicio));
}

TPesoLido ConverterPesoContinuo(std::string_view campo, std::size_t largura) {
    TConversaoPeso regras;
    regras.LetraI = regras.LetraN = regras.LetraS = false;
    return ConverterCampoFixo(campo, {largura, TCampoFixo::TForma::Inteiro}, regras);
}

TVornBALPrecision::TVornBALPrecision(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Precision";
    SetFormatoQuadro(QuadroAte({"\r"}));  // [STX] ... CR
}

void TVornBALPrecision::SolicitarPeso() {}

// Frame (bytes before the STX are dropped; positions count from the frame):
//   [STX] | status | weight, 6 digits of grams | CR
// status, either case: G F zero; A @ unstable; H T M L I negative;
// anything else the weight. The weight ends the frame: a frame longer or
// shorter than its status and six digits is no weight, and neither is one
// whose six bytes are no digits, whatever its status letter says (the
// scale sends the weight with every status).
TPesoLido TVornBALPrecision::Decodificar(const std::string& aResposta) {
    const std::string quadro = QuadroSTXCR(aResposta);
    const int status = !quadro.empty() && quadro[0] == Byte::STX ? 2 : 1;
    const std::string campo = Copiar(quadro, status + 1, 6);
    const bool inteiro = quadro.size() == static_cast<std::size_t>(status) + 6 &&
                         CampoFixoValido(campo, {6, TCampoFixo::TForma::Inteiro});
    if (!inteiro) return TPesoLido::Com(0, TStatusPeso::Invalida);
    const TPesoLido peso = ConverterPesoContinuo(campo, 6);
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
