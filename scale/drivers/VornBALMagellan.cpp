#include "scale/drivers/VornBALMagellan.h"

#include <algorithm>
#include <cstdint>

namespace vornbal {

TVornBALMagellan::TVornBALMagellan(TVornBAL* AOwner) : TVornBALClass(AOwner), fpDecimais(1000) {
    fpModeloStr = "Magellan";
    SetFormatoQuadro(QuadroAte({"\x03", "\r"}));  // ... ETX | CR
}

void TVornBALMagellan::SolicitarPeso() { EnviarPedido("W"); }

// Long (over 20 bytes):  1-2 ?  3-8 weight  9 status (bit 3: two decimals) ...
// Short:                 STX weight ETX, or STX weight CR|end
//   (STX, ETX and CR all searched from the first byte)
// "." and "," both count as the decimal point, whatever the host's locale.
TPesoLido TVornBALMagellan::Decodificar(const std::string& aResposta) {
    std::string texto;
    if (aResposta.size() > 20) {
        if (BitLigado(static_cast<unsigned char>(aResposta[8]), 3)) fpDecimais = 100;
        texto = Aparar(Copiar(aResposta, 3, 6));
    } else {
        const int s = Posicao(std::string(1, Byte::STX), aResposta);
        int e = Posicao(std::string(1, Byte::ETX), aResposta);
        if (e == 0) e = Posicao(std::string(1, Byte::CR), aResposta);
        if (e == 0) e = static_cast<int>(aResposta.size()) + 1;
        texto = Aparar(Copiar(aResposta, s + 1, e - s - 1));
    }
    if (texto.empty()) return 0;

    texto = NormalizarSeparador(texto);
    double valor = 0;
    std::int64_t inteiro = 0;
    if (texto.find(SeparadorDecimal()) != std::string::npos) {
        if (ConverterDecimal(texto, valor)) return TPesoLido::Medido(valor);
    } else if (ConverterInteiro(texto, inteiro)) {
        return TPesoLido::Medido(static_cast<double>(inteiro) / fpDecimais);
    }
    return LetraDeStatus(texto);
}

}  // namespace vornbal
