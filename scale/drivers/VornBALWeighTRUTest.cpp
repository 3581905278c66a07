#include "scale/drivers/VornBALWeighTRUTest.h"

#include <algorithm>

#include "device/VornDevice.h"

namespace vornbal {

namespace {

std::string SemColchetes(std::string texto) {
    std::erase(texto, '[');
    std::erase(texto, ']');
    return texto;
}

}  // namespace

TVornBALWeighTRUTest::TVornBALWeighTRUTest(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Weigh TRU-Test";
    SetFormatoQuadro(QuadroEntre("[", {"]"}));  // "[" ... "]"
}

// No TX line for this request.
void TVornBALWeighTRUTest::SolicitarPeso() {
    LimparEntrada();
    fpDevice->EnviaString("{RW}");
    AguardarResposta();
}

double TVornBALWeighTRUTest::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// "[" ["U"] weight "]"      e.g. "[12.5]"; U first while the weight moves
void TVornBALWeighTRUTest::LeSerial(int MillisecTimeOut) {
    ReceberEInterpretar(MillisecTimeOut > 0 ? std::min(MillisecTimeOut, 200) : 200);
    // Only a failed read writes a result line.
    const TStatusPeso status = fpLeitura.Status;
    if (status == TStatusPeso::Erro || status == TStatusPeso::SemResposta || status == TStatusPeso::TempoEsgotado)
        GravaLog("              UltimoPesoLido: 0 , Resposta: " + SemColchetes(fpUltimaResposta), true);
}

// Bytes before the "[" are noise that the removal of the brackets would
// join to the number ("9[1.25]" as 91.25): no weight.
TPesoLido TVornBALWeighTRUTest::Decodificar(const std::string& aResposta) {
    if (const auto abre = aResposta.find('['); abre != std::string::npos && abre > 0) return 0;
    const std::string semColchetes = SemColchetes(aResposta);
    if (semColchetes.empty()) return Peso::Erro;
    if (semColchetes[0] == 'U') return Peso::Instavel;
    return Numero(semColchetes);
}

double TVornBALWeighTRUTest::InterpretarRepostaPeso(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    if (const auto abre = aResposta.find('['); abre != std::string::npos && abre > 0) return 0;
    return Numero(SemColchetes(aResposta)).Valor;
}

// The scale writes "." or "," as its decimal point; the number is read with
// its own separator, so neither the host's locale nor the separator the
// other drivers use comes into it.
TPesoLido TVornBALWeighTRUTest::Numero(std::string texto) {
    std::replace(texto.begin(), texto.end(), '.', ',');
    // The conversion reads the process separator: stand it in for the ","
    // after making sure no other character could pass for it.
    const char separador = DecimalSeparator();
    if (separador != ',' && texto.find(separador) != std::string::npos) return 0;
    std::replace(texto.begin(), texto.end(), ',', separador);
    double valor = 0;
    return ConverterDecimal(texto, valor) ? TPesoLido::Medido(valor) : 0;
}

}  // namespace vornbal
