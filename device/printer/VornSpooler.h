#pragma once
// The print spooler as the printer transport needs it: the installed
// printers by name with the default one, and one raw document per send.
// CUPS serves it on this platform; tests may plug in their own.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vornbal {

struct TVornImpressoras {
    std::vector<std::string> Nomes;  // in the spooler's order
    int Padrao = -1;                 // index of the default printer, -1: none
};

enum class TVornResultadoSpooler { Ok, ImpressoraNaoEncontrada, Falha };

struct TVornEnvioSpooler {
    TVornResultadoSpooler Resultado = TVornResultadoSpooler::Ok;
    std::string Mensagem;  // the spooler's own words on a failure
};

// Each call waits for the spooler at most PrazoMs milliseconds in all.
class IVornSpooler {
public:
    virtual ~IVornSpooler() = default;
    // Empty when no spooler service is running. A spooler that is there but
    // does not answer in time raises an error saying so.
    virtual TVornImpressoras Impressoras(int PrazoMs) = 0;
    // Submits Dados unchanged (no filtering) as one document named Documento.
    virtual TVornEnvioSpooler ImprimirRaw(const std::string& Impressora, const std::string& Documento,
                                          std::string_view Dados, int PrazoMs) = 0;
};

// The CUPS scheduler named by the usual client settings (CUPS_SERVER,
// client.conf), by default the local one.
std::unique_ptr<IVornSpooler> CriarSpoolerCups();

}  // namespace vornbal
