/*
 * Turns a detection's outcome into one JSON line and turns away port names a detection cannot try.
 * The two functions share no state: the check looks at a name alone, while the JSON is built from
 * a finished TAchado.
 */
#include "cli/CliAchado.h"

#include "cli/Cli.h"
#include "device/VornDevice.h"
#include "scale/VornBALModelos.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

// Keys that do not apply are left out, not written as null, so a reader must test for "model",
// "baud", "request" or "pos_ini" before using them.
std::string ObjetoAchado(const TAchado& a) {
    TObjetoJson j;
    j.Texto("port", a.Porta).Logico("found", a.Achou);
    // Without a find the object ends here with three keys: port, found and message.
    if (!a.Achou) return j.Texto("message", a.Mensagem).Fechar();
    j.Logico("ambiguous", a.Ambiguo);
    std::vector<std::string> tambem;
    if (const TCandidato* c = a.Nomeado()) {
        j.Texto("model", ToString(c->Modelo));
        // Starts at 1 because index 0 is taken to be the model named above; with no named model
        // "also" is still written, as an empty list.
        for (std::size_t i = 1; i < a.Candidatos.size(); ++i) tambem.push_back(ToString(a.Candidatos[i].Modelo));
    }
    j.ListaDeTextos("also", tambem);
    // A TCP port has no line settings to report.
    if (!a.Tcp)
        j.Inteiro("baud", a.Ajuste.Baud)
            .Inteiro("data_bits", a.Ajuste.BitsDados)
            .Texto("parity", NomeParidade(a.Ajuste.Paridade))
            .Inteiro("stop_bits", a.Ajuste.BitsParada);
    j.Texto("confidence", a.Ambiguo ? "ambiguous" : "confirmed").Logico("asked", a.Perguntado);
    if (a.Perguntado) j.Texto("request", VisualizarBytes(a.Pedido));
    j.Texto("frame", VisualizarBytes(a.Quadro));
    if (const TCandidato* c = a.Nomeado())
        j.Numero("weight", PesoDaLeitura(c->Leitura))
            .Texto("unit", UnidadeDoPeso(c->Modelo))
            .Texto("status", ToString(c->Leitura.Status));
    if (const TCandidato* c = a.Nomeado(); c != nullptr && c->PosFim > 0)
        j.Inteiro("pos_ini", c->PosIni).Inteiro("pos_fim", c->PosFim);
    // Each model with what it read.
    std::string candidatos = "[";
    // The text starts as "[", so a size above 1 means an earlier candidate needs a comma after it.
    for (const auto& c : a.Candidatos)
        candidatos += (candidatos.size() > 1 ? "," : "") + TObjetoJson()
                                                                .Texto("model", ToString(c.Modelo))
                                                                .Numero("weight", PesoDaLeitura(c.Leitura))
                                                                .Texto("unit", UnidadeDoPeso(c.Modelo))
                                                                .Texto("status", ToString(c.Leitura.Status))
                                                                .Inteiro("frames", c.Quadros)
                                                                .Fechar();
    std::string objeto = j.Fechar();
    // Fechar has closed the object; its last brace is dropped so the array can join as one more
    // key: {"port":"COM1"} becomes {"port":"COM1","candidates":[...]}.
    objeto.pop_back();
    return objeto + ",\"candidates\":" + candidatos + "]}";
}

void ConferirPortaDeDeteccao(const std::string& porta) {
    // Both are known by the name's form: the print spooler need not be asked.
    const auto tipo = TVornDevice::TipoPelaForma(porta);
    if (tipo != TVornDeviceType::dtSerial && tipo != TVornDeviceType::dtTCP)
        throw TErroUso("'" + porta +
                       "' is no serial or TCP port (detect tries /dev/ttyUSB0, COM1, TCP:host:port, ...)");
}

}  // namespace vornbal::cli
