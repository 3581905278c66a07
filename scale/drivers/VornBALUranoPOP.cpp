#include "scale/drivers/VornBALUranoPOP.h"

#include "scale/drivers/VornBALUrano.h"

namespace vornbal {

TVornBALUranoPOP::TVornBALUranoPOP(TVornBAL* AOwner) : TVornBALClass(AOwner) {
    fpModeloStr = "Urano";
    SetFormatoQuadro(QuadroAteSilencio());  // a labelled line, no line end
}

double TVornBALUranoPOP::LePeso(int MillisecTimeOut) {
    fpUltimoPesoLido = Peso::Instavel;
    return PedirELer(MillisecTimeOut, 600);
}

// "PESO L:" " " weight "kg"          within 16 bytes from the label
// or, unlabelled: [6 bytes weight] ? "kg"
// The labelled weight ends at its unit: a "g" not after a "k" is a byte
// gone bad in it. The unlabelled one has its width, and the byte skipped
// before "kg" must not carry it on.
TPesoLido TVornBALUranoPOP::Decodificar(const std::string& aResposta) {
    std::string texto;
    if (const int rotulo = Posicao("PESO L:", aResposta); rotulo > 0) {
        const std::string campo = Copiar(aResposta, rotulo, 16);
        const int dois = Posicao(":", campo);
        if (campo.size() > 1) {
            const int g = Posicao("g", campo);
            if (g >= 2 && campo[static_cast<std::size_t>(g) - 2] != 'k') return 0;
            texto = Copiar(campo, dois + 2, g - dois - 3);
        }
    } else if (const int kg = Posicao("kg", aResposta); kg > 0) {
        if (kg < 8 || NumeroContinua(aResposta, kg - 1)) return 0;
        return ConverterCampoFixo(Copiar(aResposta, kg - 7, 6), {6, TCampoFixo::TForma::Qualquer}, RegrasUrano());
    }
    return ConverterPeso(texto, RegrasUrano());
}

}  // namespace vornbal
