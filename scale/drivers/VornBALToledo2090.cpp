#include "scale/drivers/VornBALToledo2090.h"

#include <cstdint>
#include <vector>

namespace vornbal {

TVornBALToledo2090::TVornBALToledo2090(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Toledo 2090";
    SetFormatoQuadro(QuadroEntre("\x02", {"\r"}).ComCabecalho());  // a first line, then STX ... CR
}

void TVornBALToledo2090::SolicitarPeso() { EnviarPedido(std::string(1, Byte::ENQ), false); }

// Second line of the reply, 16 or 17 bytes:
//   1-2  STX at 1 or at 2
//   3    status: r/R negative, s/S overload, others (x) plain
//   5-11 weight; without a decimal point grams (16 bytes) or tens of grams (17)
TPesoLido TVornBALToledo2090::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return Peso::Erro;
    const std::vector<std::string> linhas = SepararLinhas(aResposta);
    if (linhas.size() < 2) throw Exception("Resposta da balança sem a linha do peso");
    const std::string& linha = linhas[1];
    const int tamanho = static_cast<int>(linha.size());

    const std::string stx(1, Byte::STX);
    const bool temSTX = Copiar(linha, 2, 1) == stx || Copiar(linha, 1, 1) == stx;
    if (!temSTX || (tamanho != 16 && tamanho != 17)) return Peso::Erro;
    const double divisor = tamanho == 16 ? 1000 : 100;

    const std::string peso = NormalizarSeparador(Copiar(linha, 5, 7));
    if (peso.empty()) return Peso::Erro;
    double valor = 0;
    if (peso.find(SeparadorDecimal()) != std::string::npos) {
        if (!ConverterDecimal(peso, valor)) return Peso::Erro;
    } else {
        std::int64_t inteiro = 0;
        if (!ConverterInteiro(peso, inteiro)) return Peso::Erro;
        valor = static_cast<double>(inteiro) / divisor;
    }

    switch (linha[2]) {
        case 'r':
        case 'R': return TPesoLido::Medido(valor * -1);
        case 's':
        case 'S': return Peso::Sobrepeso;
        default: return TPesoLido::Medido(valor);
    }
}

}  // namespace vornbal
