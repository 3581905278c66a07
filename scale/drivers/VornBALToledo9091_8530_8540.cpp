#include "scale/drivers/VornBALToledo9091_8530_8540.h"

#include <cstdint>

namespace vornbal {

TVornBALToledo9091_8530_8540::TVornBALToledo9091_8530_8540(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Toledo 9091 8530 8540";
    SetFormatoQuadro(QuadroEntre("\x02", {"\r"}));  // STX ... CR
}

// Counted from the first byte received:
//   1-3   STX and two status bytes (not examined)
//   4-9   weight, 6 digits, whole number as sent
//   or, when byte 4 is a blank, 5-10
//   then  CR (or the end of the reply)
// Six digits and then the frame's end: a byte lost, added or gone bad in
// the field leaves no weight.
TPesoLido TVornBALToledo9091_8530_8540::Decodificar(const std::string& aResposta) {
    if (aResposta.empty() || Posicao(std::string(1, Byte::STX), aResposta) == 0) return Peso::Erro;
    const int inicio = Copiar(aResposta, 4, 1) == " " ? 5 : 4;
    const std::string campo = Copiar(aResposta, inicio, 6);
    const std::string depois = Copiar(aResposta, inicio + 6, 1);
    if (campo.size() != 6 || campo.find_first_not_of("0123456789") != std::string::npos ||
        !(depois.empty() || depois[0] == Byte::CR))
        return 0;
    std::int64_t valor = 0;
    return ConverterInteiro(campo, valor) ? TPesoLido::Medido(static_cast<double>(valor)) : 0;
}

}  // namespace vornbal
