/*
 * Lists the CUPS print queues and sends raw data to one of them as a job with a single document. A
 * job is created, its document started, written and finished, in that order, and a failure after
 * creation cancels the job. Results carry a status and the CUPS error text instead of an
 * exception.
 */
#include <cups/cups.h>

#include <memory>

#include "device/VornSpooler.h"

namespace vornbal {

namespace {

// cupsFreeDests needs the array's length as well as its address, so the deleter carries the count.
struct LiberarDestinos {
    int quantidade;
    void operator()(cups_dest_t* destinos) const noexcept { cupsFreeDests(quantidade, destinos); }
};

std::string UltimoErroCups() {
    const char* texto = cupsLastErrorString();
    // When CUPS has no message, or an empty one, the generic text for the last status is used.
    return texto != nullptr && *texto != '\0' ? texto : ippErrorString(cupsLastError());
}

bool ImpressoraInexistente(ipp_status_t status) noexcept { return status == IPP_STATUS_ERROR_NOT_FOUND; }

class TVornSpoolerCups : public IVornSpooler {
public:
    TVornImpressoras Impressoras() override {
        cups_dest_t* destinos = nullptr;
        const int quantidade = cupsGetDests(&destinos);
        // Owns the array from here on, so it is freed even if adding a name to the list throws.
        std::unique_ptr<cups_dest_t, LiberarDestinos> guarda(destinos, LiberarDestinos{quantidade});
        TVornImpressoras lista;
        for (int i = 0; i < quantidade; ++i) {
            const cups_dest_t& destino = destinos[i];
            // Instances are saved option sets of a queue listed already.
            if (destino.instance != nullptr || destino.name == nullptr) continue;
            // The size before the append is the index this name is about to get, so skipped
            // entries do not shift Padrao.
            if (destino.is_default) lista.Padrao = static_cast<int>(lista.Nomes.size());
            lista.Nomes.emplace_back(destino.name);
        }
        return lista;
    }

    TVornEnvioSpooler ImprimirRaw(const std::string& Impressora, const std::string& Documento,
                                  std::string_view Dados) override {
        const int trabalho = cupsCreateJob(CUPS_HTTP_DEFAULT, Impressora.c_str(), Documento.c_str(), 0, nullptr);
        // Job number 0 means that no job was created, so there is nothing to cancel.
        if (trabalho == 0) return Falhou();
        if (cupsStartDocument(CUPS_HTTP_DEFAULT, Impressora.c_str(), trabalho, Documento.c_str(), CUPS_FORMAT_RAW,
                              1) != HTTP_STATUS_CONTINUE)
            return Cancelar(Impressora, trabalho);
        // Empty data skips the write, but the document is still started and finished.
        if (!Dados.empty() &&
            cupsWriteRequestData(CUPS_HTTP_DEFAULT, Dados.data(), Dados.size()) != HTTP_STATUS_CONTINUE) {
            cupsFinishDocument(CUPS_HTTP_DEFAULT, Impressora.c_str());
            return Cancelar(Impressora, trabalho);
        }
        if (cupsFinishDocument(CUPS_HTTP_DEFAULT, Impressora.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            return Cancelar(Impressora, trabalho);
        return {};
    }

private:
    static TVornEnvioSpooler Falhou() {
        const ipp_status_t status = cupsLastError();
        return {ImpressoraInexistente(status) ? TVornResultadoSpooler::ImpressoraNaoEncontrada
                                              : TVornResultadoSpooler::Falha,
                UltimoErroCups()};
    }

    // A half-sent job must not print: withdraw it, keeping the first error.
    static TVornEnvioSpooler Cancelar(const std::string& impressora, int trabalho) {
        // Read before the cancel request, which replaces the last error that CUPS holds.
        TVornEnvioSpooler falha = Falhou();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, impressora.c_str(), trabalho, 0);
        return falha;
    }
};

}  // namespace

std::unique_ptr<IVornSpooler> CriarSpoolerCups() { return std::make_unique<TVornSpoolerCups>(); }

}  // namespace vornbal
