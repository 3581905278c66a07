#include "scale/drivers/VornBALLucasTec.h"

namespace vornbal {

TVornBALLucasTec::TVornBALLucasTec(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "LucasTec";
    // Lines read up to their CR; the scale keeps sending, so the line in
    // progress when the request goes out is no line, and the newest three
    // must agree.
    SetFormatoQuadro(QuadroAte({"\r"}).ConsumindoFecho().EnviandoSozinha().Concordando(3));
}

void TVornBALLucasTec::LeSerial(int MillisecTimeOut) {
    ReceberEInterpretar(MillisecTimeOut);
    GravaLog(LinhaResultado(" , ", fpUltimaResposta), true);
}

// [STX] ... net " kg L " tare " kg T " gross " kg B " ... CR
//   e.g. STX "P 1.234 kg L 0.100 kg T 1.334 kg B " = 1.234 kg
//   tare above gross: negative; no net: the gross weight
TPesoLido TVornBALLucasTec::Decodificar(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    const std::string_view resposta(aResposta);
    const auto stx = resposta.find(Byte::STX);
    const std::string_view texto = stx == std::string_view::npos ? resposta : resposta.substr(stx + 1);
    if (texto.find("kg B ") == std::string_view::npos) return 0;
    const TPesoLido liquido = ValorAntesRotulo("kg L", texto);
    const TPesoLido tara = ValorAntesRotulo("kg T", texto);
    const TPesoLido bruto = ValorAntesRotulo("kg B", texto);
    if (tara.Valor > bruto.Valor) return Peso::Negativo;
    return liquido.Valor > 0 ? liquido : bruto;
}

// The number just before the label (case ignored), after the last blank in
// front of it: "P 1.234 kg L" gives 1.234, but "1.234 kg L" at the very
// start of the line gives 0. Grams without a decimal point.
TPesoLido TVornBALLucasTec::ValorAntesRotulo(std::string_view Rotulo, std::string_view Texto) {
    const int rotulo = Posicao(MaiusculasAscii(Rotulo), MaiusculasAscii(Texto));
    if (rotulo == 0) return 0;
    const std::string antes = Aparar(Texto.substr(0, static_cast<std::size_t>(rotulo - 1)));
    const auto branco = antes.rfind(' ');
    if (branco == std::string::npos) return 0;
    const std::string numero = NormalizarSeparador(antes.substr(branco));
    double valor = 0;
    if (numero.find(SeparadorDecimal()) != std::string::npos)
        return ConverterDecimal(numero, valor) ? TPesoLido::Medido(valor) : 0;
    std::int64_t gramas = 0;
    return ConverterInteiro(numero, gramas) ? TPesoLido::Medido(static_cast<double>(gramas) / 1000) : 0;
}

}  // namespace vornbal
