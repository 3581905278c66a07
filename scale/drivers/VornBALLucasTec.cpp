#include "scale/drivers/VornBALLucasTec.h"

#include <array>

#include "device/VornDevice.h"

namespace vornbal {

TVornBALLucasTec::TVornBALLucasTec(TVornBAL* AOwner) : TVornBALClass(AOwner) { fpModeloStr = "LucasTec"; }

void TVornBALLucasTec::LeSerial(int MillisecTimeOut) {
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    try {
        std::array<double, 4> leituras{};
        for (double& leitura : leituras) {
            fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, std::string(1, Byte::CR));
            RegistrarRX(fpUltimaResposta);
            leitura = InterpretarRepostaPeso(fpUltimaResposta);
        }
        // The first line may have been caught halfway; it only brings the
        // next ones into step.
        const bool iguais = leituras[1] == leituras[2] && leituras[2] == leituras[3];
        fpUltimoPesoLido = iguais ? leituras[3] : Peso::Instavel;
    } catch (const std::exception& e) {
        // The weight event then shows why the reading failed.
        fpUltimoPesoLido = Peso::Erro;
        fpUltimaResposta = e.what();
    } catch (...) {
        fpUltimoPesoLido = Peso::Erro;
        fpUltimaResposta.clear();
    }
    GravaLog(LinhaResultado(" , ", fpUltimaResposta), true);
}

// [STX] ... net " kg L " tare " kg T " gross " kg B " ... (CR taken off)
//   e.g. STX "P 1.234 kg L 0.100 kg T 1.334 kg B " = 1.234 kg
//   tare above gross: negative; no net: the gross weight
double TVornBALLucasTec::InterpretarRepostaPeso(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    const std::string_view resposta(aResposta);
    const auto stx = resposta.find(Byte::STX);
    const std::string_view texto = stx == std::string_view::npos ? resposta : resposta.substr(stx + 1);
    if (texto.find("kg B ") == std::string_view::npos) return 0;
    const double liquido = ValorAntesRotulo("kg L", texto);
    const double tara = ValorAntesRotulo("kg T", texto);
    const double bruto = ValorAntesRotulo("kg B", texto);
    if (tara > bruto) return Peso::Negativo;
    return liquido > 0 ? liquido : bruto;
}

// The number just before the label (case ignored), after the last blank in
// front of it: "P 1.234 kg L" gives 1.234, but "1.234 kg L" at the very
// start of the line gives 0. Grams without a decimal point.
double TVornBALLucasTec::ValorAntesRotulo(std::string_view Rotulo, std::string_view Texto) {
    const int rotulo = Posicao(MaiusculasAscii(Rotulo), MaiusculasAscii(Texto));
    if (rotulo == 0) return 0;
    const std::string antes = Aparar(Texto.substr(0, static_cast<std::size_t>(rotulo - 1)));
    const auto branco = antes.rfind(' ');
    if (branco == std::string::npos) return 0;
    const std::string numero = NormalizarSeparador(antes.substr(branco));
    double valor = 0;
    if (numero.find(SeparadorDecimal()) != std::string::npos) return ConverterDecimal(numero, valor) ? valor : 0;
    std::int64_t gramas = 0;
    return ConverterInteiro(numero, gramas) ? static_cast<double>(gramas) / 1000 : 0;
}

}  // namespace vornbal
