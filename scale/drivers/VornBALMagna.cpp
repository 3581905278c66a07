#include "scale/drivers/VornBALMagna.h"

#include <algorithm>

#include "scale/drivers/VornBALFilizola.h"

namespace vornbal {

TVornBALMagna::TVornBALMagna(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Magna";
    SetFormatoQuadro(QuadroAte({"\r"}));  // ... CR
}

void TVornBALMagna::SolicitarPeso() { EnviarPedido("P"); }

// ... TAB " " weight " " "kg" CR
//   the line runs from the last TAB (the first byte without one) up to the
//   last CR; the weight from its first blank up to the first "k", or to the
//   line's end, blanks kept. Only N (negative) is a status letter.
TPesoLido TVornBALMagna::Decodificar(const std::string& aResposta) {
    const int cr = UltimaPosicao(std::string(1, Byte::CR), aResposta);
    const int tab = std::max(UltimaPosicao(std::string(1, Byte::TAB), aResposta), 1);
    const std::string linha = Copiar(aResposta, tab, cr - tab);
    const int branco = Posicao(" ", linha);
    int k = Posicao("k", linha);
    if (k == 0) k = static_cast<int>(linha.size()) + 1;
    TConversaoPeso regras;
    regras.LetraI = false;
    regras.LetraS = false;
    return ConverterCampoFilizola(NormalizarSeparador(Copiar(linha, branco, k - branco)), regras);
}

}  // namespace vornbal
