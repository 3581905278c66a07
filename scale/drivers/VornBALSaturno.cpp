#include "scale/drivers/VornBALSaturno.h"

namespace vornbal {

TVornBALSaturno::TVornBALSaturno(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Saturno";
    SetFormatoQuadro(QuadroAte({"\r", "\n"}));  // ... CR | LF
}

// The reply trimmed, digits sent as 0xB0-0xB9 back to "0"-"9", and line
// ends removed, also as the texts "[CR]" and "[LF]".
std::string TVornBALSaturno::Normalizar(std::string_view aResposta) {
    std::string texto = Aparar(aResposta);
    if (texto.empty()) return texto;
    for (char& c : texto)
        if (const auto b = static_cast<unsigned char>(c); b >= 0xB0 && b <= 0xB9) c = static_cast<char>(b & 0x7F);
    std::string limpo;
    limpo.reserve(texto.size());
    for (const char c : texto)
        if (c != Byte::CR && c != Byte::LF) limpo.push_back(c);
    return SubstituirTodos(SubstituirTodos(limpo, "[CR]", ""), "[LF]", "");
}

// weight "E" ...   or   weight "O" ...   or   the first 9 characters
//   e.g. "0001.250E" CR LF = 1.25 kg; "IIIIIIE" = unstable
// The first "E" wins even when an "O" comes before it. The weight has its
// 8 bytes (padding blanks, digits, one decimal point): another width, or
// another character in it (an "e" among the digits ends it early), is no
// weight, though a field of status letters still is a status.
TPesoLido TVornBALSaturno::Decodificar(const std::string& aResposta) {
    std::string texto = Normalizar(aResposta);
    if (Aparar(texto).empty()) return 0;
    texto = MaiusculasAscii(texto);
    if (const auto e = texto.find('E'); e != std::string::npos)
        texto.resize(e);
    else if (const auto o = texto.find('O'); o != std::string::npos)
        texto.resize(o);
    else
        texto = Copiar(texto, 1, 9);
    if (texto.empty()) return 0;
    if (!CampoFixoValido(texto, {8, TCampoFixo::TForma::Qualquer})) return LetraDeStatus(texto);
    // "." and "," both count as the decimal point, whatever the host's
    // locale says.
    texto = NormalizarSeparador(texto);
    double valor = 0;
    if (ConverterDecimal(texto, valor)) return TPesoLido::Medido(valor);
    return LetraDeStatus(texto);
}

}  // namespace vornbal
