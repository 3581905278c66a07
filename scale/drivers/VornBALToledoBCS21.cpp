#include "scale/drivers/VornBALToledoBCS21.h"

namespace vornbal {

TVornBALToledoBCS21::TVornBALToledoBCS21(TVornBAL* AOwner) : TVornBALClass(AOwner), fpDecimais(1000) {
    fpModeloStr = "Toledo BCS21";
    SetFormatoQuadro(QuadroEntre("\x02", {"\r"}));  // STX ... CR
}

// From the last STX to the CR after it (or the end), trimmed:
//   1-2   status: S+ stable, S- negative, D+/D- unstable (any case)
//   3-10  weight in kilograms, 8 bytes, and nothing after it
// A weight of another width, or with anything but padding blanks, digits
// and one decimal point, does not convert (-9, as a weight that is no number).
TPesoLido TVornBALToledoBCS21::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    const int p = UltimaPosicao(std::string(1, Byte::STX), aResposta);
    int c = Posicao(std::string(1, Byte::CR), aResposta, p + 1);
    if (c == 0) c = static_cast<int>(aResposta.size()) + 1;
    const std::string texto = Aparar(Copiar(aResposta, p + 1, c - p - 1));

    const std::string status = MaiusculasAscii(Copiar(texto, 1, 2));
    if (status == "S+") {
        const std::string campo = texto.substr(2);
        if (!CampoFixoValido(campo, {8, TCampoFixo::TForma::Qualquer})) return Peso::Erro;
        double valor = 0;
        return ConverterDecimal(NormalizarSeparador(campo), valor) ? TPesoLido::Medido(valor) : Peso::Erro;
    }
    if (status == "S-") return Peso::Negativo;
    if (status == "D+" || status == "D-") return Peso::Instavel;
    return 0;
}

}  // namespace vornbal
