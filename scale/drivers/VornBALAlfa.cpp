#include "scale/drivers/VornBALAlfa.h"

namespace vornbal {

TVornBALAlfa::TVornBALAlfa(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Alfa";
    SetFormatoQuadro(QuadroAte({"\r", "\n"}));  // ... CR | LF
}

// 1-3 label   4 sign   5-10 weight   ...
//   e.g. "PB: 135,02 T: 000,00" CR LF = 135.02 kg gross ("PL:" net);
//   "**: 230,50 ..." the weight moves; "PB:-000,50 ..." -0.5 kg;
//   "P000001250" = 12.5 kg (no label's colon: hundredths, digits only)
// A reply starts with its label: P (PB:, PL:, or the form in hundredths),
// "*" (moving), or a state letter I, N, S. Any other first byte is noise
// that would shift the fixed positions: no weight. A labelled weight is
// kilograms with the decimal point before two decimals ("135,02"); the
// other form is six digits of hundredths. Either way the field has its 6
// bytes and no digit or point after them.
// A weight that does not convert: the status letter is the reply's first
// byte, not the field's.
TPesoLido TVornBALAlfa::Decodificar(const std::string& aResposta) {
    using TForma = TCampoFixo::TForma;
    if (aResposta.empty()) return 0;
    if (std::string_view("P*INS").find(aResposta[0]) == std::string_view::npos) return 0;
    const std::string campo = Copiar(aResposta, 5, 6);
    if (campo.empty()) return 0;
    const std::string rotulo = Copiar(aResposta, 2, 2);
    const bool rotulado = rotulo == "B:" || rotulo == "L:" || rotulo == "*:";
    const TCampoFixo forma = rotulado ? TCampoFixo{6, TForma::Decimal, 2} : TCampoFixo{6, TForma::Inteiro};
    if (!CampoFixoValido(campo, forma) || NumeroContinua(aResposta, 11)) return LetraDeStatus(aResposta);
    TConversaoPeso regras;
    regras.Divisor = 100;
    const TPesoLido lido = ConverterPeso(Aparar(campo), regras);
    if (lido.Status != TStatusPeso::Ok && lido.Status != TStatusPeso::Zero) return LetraDeStatus(aResposta);
    const bool negativo = aResposta.size() >= 4 && aResposta[3] == '-';
    if (aResposta.starts_with("**")) return TPesoLido::Sinalizado(TStatusPeso::Instavel, negativo ? -lido.Kg : lido.Kg);
    if (negativo) return TPesoLido::Sinalizado(TStatusPeso::Negativo, -lido.Kg);
    return lido;
}

}  // namespace vornbal
