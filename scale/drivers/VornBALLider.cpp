#include "scale/drivers/VornBALLider.h"

#include <algorithm>

namespace vornbal {

namespace {

// 1-based position of the last Letra (either case) followed by STX; 0 if none.
int UltimoQuadro(std::string_view resposta, char letra) {
    for (std::size_t i = resposta.size(); i-- > 1;) {
        const char c = resposta[i - 1];
        if (resposta[i] == Byte::STX && (c == letra || c == letra - 'A' + 'a')) return static_cast<int>(i);
    }
    return 0;
}

// A 7-byte field that is no weight but what the display shows off its
// range: dashes alone, or a weight with its minus sign.
TPesoLido ForaDaFaixa(std::string_view campo) {
    if (campo.size() != 7) return 0;
    const auto inicio = campo.find_first_not_of(' ');
    if (inicio == std::string_view::npos) return 0;
    const std::string_view resto = campo.substr(inicio);
    if (resto.find_first_not_of('-') == std::string_view::npos) return TPesoLido::Com(0, TStatusPeso::Sobrepeso);
    if (resto.size() < 2 || resto.front() != '-') return 0;
    std::string numero(resto.substr(1));
    if (numero.find_first_not_of("0123456789.,") != std::string::npos) return 0;
    double valor = 0;
    if (!ConverterDecimal(NormalizarSeparador(numero), valor)) return 0;
    TPesoLido r = TPesoLido::Com(0, TStatusPeso::Negativo);
    r.Kg = -valor;
    return r;
}

}  // namespace

TVornBALLider::TVornBALLider(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Lider";
    SetFormatoQuadro(QuadroEntre("\x01", {"\x02"}));  // SOH ... STX
}

void TVornBALLider::LeSerial(int MillisecTimeOut) {
    ReceberEInterpretar(MillisecTimeOut);
    GravaLog(LinhaResultado(" , ", fpUltimaResposta), true);
}

double TVornBALLider::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, false); }

// Frames:  SOH [weight, blanks for leading zeros] E|I STX, one after another
//   e.g. SOH "  1.250E" STX = 1.25 kg; SOH "  1.250I" STX = unstable
//        SOH " -1.250E" STX = below zero, SOH "-------E" STX = out of range
// (the protocol has no code for either: the display's own text; both are
// 0 for the number API, and their status says which).
// Within one reply the last stable frame wins, even when an unstable one
// follows it; a read hands over the newest frame alone. The weight has its
// 7 bytes (blanks, digits, one decimal point): a byte lost or added in it,
// or any other character, leaves no weight.
TPesoLido TVornBALLider::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    int quadro = UltimoQuadro(aResposta, 'E');
    if (quadro == 0) quadro = UltimoQuadro(aResposta, 'I');

    std::string texto = aResposta;
    if (quadro > 0) {
        texto = Copiar(aResposta, 1, quadro + 1);
        if (const auto soh = texto.rfind(Byte::SOH); soh != std::string::npos) texto.erase(0, soh);
    }
    if (!texto.empty() && texto.front() == Byte::SOH) texto.erase(0, 1);
    if (!texto.empty() && texto.back() == Byte::STX) texto.pop_back();

    const char letra = texto.empty() ? ' ' : texto.back();
    if (letra == 'E' || letra == 'I') texto.pop_back();
    if (letra == 'I') return Peso::Instavel;
    if (letra != 'E') return 0;
    if (!CampoFixoValido(texto, {7, TCampoFixo::TForma::Qualquer})) return ForaDaFaixa(texto);
    std::replace(texto.begin(), texto.end(), ' ', '0');
    double valor = 0;
    return ConverterDecimal(NormalizarSeparador(texto), valor) ? TPesoLido::Medido(valor) : 0;
}

}  // namespace vornbal
