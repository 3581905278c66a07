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
//   1-2  STX at 1 (16 bytes) or at 2 (17 bytes)
//   3    status: r/R negative, s/S overload, others (x) plain
//   5-11 weight, 7 digits: grams (16 bytes) or tens of grams (17)
// The record's length says the scale of the weight, so it must agree with
// where the STX stands: a byte added to a 16-byte record must not make it
// a 17-byte one read ten times heavier. The field holds grams: a decimal
// point in it is a digit gone bad.
TPesoLido TVornBALToledo2090::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return Peso::Erro;
    const std::vector<std::string> linhas = SepararLinhas(aResposta);
    if (linhas.size() < 2) throw Exception("Resposta da balança sem a linha do peso");
    const std::string& linha = linhas[1];
    const int tamanho = static_cast<int>(linha.size());

    const std::string stx(1, Byte::STX);
    const int posicaoSTX = tamanho == 16 ? 1 : 2;
    if ((tamanho != 16 && tamanho != 17) || Copiar(linha, posicaoSTX, 1) != stx) return Peso::Erro;
    const double divisor = tamanho == 16 ? 1000 : 100;

    const std::string peso = Copiar(linha, 5, 7);
    if (!CampoFixoValido(peso, {7, TCampoFixo::TForma::Inteiro})) return Peso::Erro;
    std::int64_t inteiro = 0;
    if (!ConverterInteiro(peso, inteiro)) return Peso::Erro;
    const double valor = static_cast<double>(inteiro) / divisor;

    switch (linha[2]) {
        case 'r':
        case 'R': return TPesoLido::Medido(valor * -1);
        case 's':
        case 'S': return Peso::Sobrepeso;
        default: return TPesoLido::Medido(valor);
    }
}

}  // namespace vornbal
