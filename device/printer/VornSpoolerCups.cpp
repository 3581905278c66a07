#include <cups/cups.h>

#include <memory>

#include "device/VornBibliotecaDinamica.h"
#include "device/printer/VornSpooler.h"

namespace vornbal {

namespace {

// The part of libcups the spooler uses, bound at the first use.
struct TCups {
    decltype(&::cupsGetDests) GetDests;
    decltype(&::cupsFreeDests) FreeDests;
    decltype(&::cupsLastErrorString) LastErrorString;
    decltype(&::cupsLastError) LastError;
    decltype(&::ippErrorString) IppErrorString;
    decltype(&::cupsCreateJob) CreateJob;
    decltype(&::cupsStartDocument) StartDocument;
    decltype(&::cupsWriteRequestData) WriteRequestData;
    decltype(&::cupsFinishDocument) FinishDocument;
    decltype(&::cupsCancelJob2) CancelJob2;
    TVornBibliotecaDinamica Biblioteca{"libcups.so.2", "libcups.so"};

    TCups() {
        Biblioteca.Ligar(GetDests, "cupsGetDests");
        Biblioteca.Ligar(FreeDests, "cupsFreeDests");
        Biblioteca.Ligar(LastErrorString, "cupsLastErrorString");
        Biblioteca.Ligar(LastError, "cupsLastError");
        Biblioteca.Ligar(IppErrorString, "ippErrorString");
        Biblioteca.Ligar(CreateJob, "cupsCreateJob");
        Biblioteca.Ligar(StartDocument, "cupsStartDocument");
        Biblioteca.Ligar(WriteRequestData, "cupsWriteRequestData");
        Biblioteca.Ligar(FinishDocument, "cupsFinishDocument");
        Biblioteca.Ligar(CancelJob2, "cupsCancelJob2");
    }
};

// Loaded once, on the first spooler call, and never unloaded.
const TCups& Cups() {
    static const TCups cups;
    return cups;
}

struct LiberarDestinos {
    int quantidade;
    void operator()(cups_dest_t* destinos) const noexcept { Cups().FreeDests(quantidade, destinos); }
};

std::string UltimoErroCups() {
    const char* texto = Cups().LastErrorString();
    return texto != nullptr && *texto != '\0' ? texto : Cups().IppErrorString(Cups().LastError());
}

bool ImpressoraInexistente(ipp_status_t status) noexcept { return status == IPP_STATUS_ERROR_NOT_FOUND; }

class TVornSpoolerCups : public IVornSpooler {
public:
    TVornImpressoras Impressoras() override {
        cups_dest_t* destinos = nullptr;
        if (!Cups().Biblioteca.Carregada()) return {};  // no CUPS client here: no printers
        const int quantidade = Cups().GetDests(&destinos);
        std::unique_ptr<cups_dest_t, LiberarDestinos> guarda(destinos, LiberarDestinos{quantidade});
        TVornImpressoras lista;
        for (int i = 0; i < quantidade; ++i) {
            const cups_dest_t& destino = destinos[i];
            // Instances are saved option sets of a queue listed already.
            if (destino.instance != nullptr || destino.name == nullptr) continue;
            if (destino.is_default) lista.Padrao = static_cast<int>(lista.Nomes.size());
            lista.Nomes.emplace_back(destino.name);
        }
        return lista;
    }

    TVornEnvioSpooler ImprimirRaw(const std::string& Impressora, const std::string& Documento,
                                  std::string_view Dados) override {
        if (!Cups().Biblioteca.Carregada())
            return {TVornResultadoSpooler::Falha, "libcups: " + Cups().Biblioteca.Erro()};
        const int trabalho = Cups().CreateJob(CUPS_HTTP_DEFAULT, Impressora.c_str(), Documento.c_str(), 0, nullptr);
        if (trabalho == 0) return Falhou();
        if (Cups().StartDocument(CUPS_HTTP_DEFAULT, Impressora.c_str(), trabalho, Documento.c_str(), CUPS_FORMAT_RAW,
                              1) != HTTP_STATUS_CONTINUE)
            return Cancelar(Impressora, trabalho);
        if (!Dados.empty() &&
            Cups().WriteRequestData(CUPS_HTTP_DEFAULT, Dados.data(), Dados.size()) != HTTP_STATUS_CONTINUE) {
            Cups().FinishDocument(CUPS_HTTP_DEFAULT, Impressora.c_str());
            return Cancelar(Impressora, trabalho);
        }
        if (Cups().FinishDocument(CUPS_HTTP_DEFAULT, Impressora.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            return Cancelar(Impressora, trabalho);
        return {};
    }

private:
    static TVornEnvioSpooler Falhou() {
        const ipp_status_t status = Cups().LastError();
        return {ImpressoraInexistente(status) ? TVornResultadoSpooler::ImpressoraNaoEncontrada
                                              : TVornResultadoSpooler::Falha,
                UltimoErroCups()};
    }

    // A half-sent job must not print: withdraw it, keeping the first error.
    static TVornEnvioSpooler Cancelar(const std::string& impressora, int trabalho) {
        TVornEnvioSpooler falha = Falhou();
        Cups().CancelJob2(CUPS_HTTP_DEFAULT, impressora.c_str(), trabalho, 0);
        return falha;
    }
};

}  // namespace

std::unique_ptr<IVornSpooler> CriarSpoolerCups() { return std::make_unique<TVornSpoolerCups>(); }

}  // namespace vornbal
