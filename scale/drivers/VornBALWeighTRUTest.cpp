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
}

// No TX line for this request.
void TVornBALWeighTRUTest::SolicitarPeso() {
    fpDevice->Limpar();
    fpDevice->EnviaString("{RW}");
}

double TVornBALWeighTRUTest::LePeso(int MillisecTimeOut) { return EsperarPesoEstavel(MillisecTimeOut, true); }

// [ U? weight ]      e.g. "[12.5]"; U first while the weight moves
void TVornBALWeighTRUTest::LeSerial(int) {
    fpUltimoPesoLido = 0;
    fpUltimaResposta.clear();
    std::string semColchetes;
    try {
        // Everything waiting, however many bytes that is.
        fpUltimaResposta = fpDevice->LeString(200, fpDevice->BytesParaLer(), {});
        semColchetes = SemColchetes(fpUltimaResposta);
        RegistrarRX(fpUltimaResposta);
        if (semColchetes.empty())
            fpUltimoPesoLido = Peso::Erro;
        else if (semColchetes[0] == 'U')
            fpUltimoPesoLido = Peso::Instavel;
        else
            fpUltimoPesoLido = InterpretarRepostaPeso(semColchetes);
    } catch (...) {
        GravaLog("              UltimoPesoLido: " + DoubleParaTexto(fpUltimoPesoLido) + " , Resposta: " + semColchetes,
                 true);
        fpUltimoPesoLido = Peso::Erro;
    }
}

// The scale writes "." or "," as its decimal point; the number is read with
// its own separator, so neither the host's locale nor the separator the
// other drivers use comes into it.
double TVornBALWeighTRUTest::InterpretarRepostaPeso(const std::string& aResposta) {
    if (aResposta.empty()) return 0;
    std::string texto = SemColchetes(aResposta);
    std::replace(texto.begin(), texto.end(), '.', ',');
    // The conversion reads the process separator: stand it in for the ","
    // after making sure no other character could pass for it.
    const char separador = DecimalSeparator();
    if (separador != ',' && texto.find(separador) != std::string::npos) return 0;
    std::replace(texto.begin(), texto.end(), ',', separador);
    double valor = 0;
    return ConverterDecimal(texto, valor) ? valor : 0;
}

}  // namespace vornbal
