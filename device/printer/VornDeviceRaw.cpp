/*
 * Resolves the port name to an installed printer and submits each string to the spooler as one raw
 * document. Connecting, sending and asking for the printer index each fetch a fresh list and pass
 * it to EscolherImpressora, which matches fpPorta against it. No list or index is kept between
 * calls, so printers added or removed meanwhile are noticed at the next one. Spooler errors and
 * unknown names are both reported through DoException.
 */
#include "device/printer/VornDeviceRaw.h"

#include <algorithm>
#include <chrono>

#include "device/VornDevice.h"
#include "util/VornUtil.h"

namespace vornbal {

namespace {

bool IguaisSemCaixa(std::string_view a, std::string_view b) { return MaiusculasAscii(a) == MaiusculasAscii(b); }

// The first match wins when two names differ only in ASCII case.
int IndiceSemCaixa(const std::vector<std::string>& nomes, std::string_view nome) {
    for (std::size_t i = 0; i < nomes.size(); ++i)
        if (IguaisSemCaixa(nomes[i], nome)) return static_cast<int>(i);
    return -1;
}

// A network printer is named \\server\share; the share alone names it too.
int IndiceDeRede(const std::vector<std::string>& nomes, std::string_view nome) {
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        std::string_view rede = nomes[i];
        if (!rede.starts_with("\\\\")) continue;
        // For "\\srv\caixa" this leaves "srv\caixa"; the backslash is then at 3 and "caixa" is
        // compared with the name.
        rede.remove_prefix(2);
        const auto barra = rede.find('\\');
        if (barra == std::string_view::npos) continue;
        if (IguaisSemCaixa(rede.substr(barra + 1), nome)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

TVornDeviceRaw::TVornDeviceRaw(TVornDevice* AOwner) : TVornDeviceClass(AOwner), fsSpooler(CriarSpoolerCups()) {}

void TVornDeviceRaw::SetSpooler(std::unique_ptr<IVornSpooler> spooler) {
    // A null argument brings back the CUPS spooler, so fsSpooler stays usable; the previous
    // spooler is destroyed, and references obtained from Spooler() die with it.
    fsSpooler = spooler ? std::move(spooler) : CriarSpoolerCups();
}

void TVornDeviceRaw::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    TVornDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
    // The index is dropped on purpose: the call is made for the error it raises when the port
    // names no installed printer.
    EscolherImpressora(Impressoras(PrazoDaOperacao(ATimeOutMilissegundos)));
}

int TVornDeviceRaw::PrazoDaOperacao(int ATimeOutMilissegundos) const {
    // A time-out of 300 ms becomes 1000, while 5000 stays 5000.
    return std::max(ATimeOutMilissegundos, kPrazoMinimoMs);
}

TVornImpressoras TVornDeviceRaw::Impressoras(int prazoMs) {
    try {
        return fsSpooler->Impressoras(prazoMs);
    } catch (const Exception& e) {
        DoException(Exception(e.what()));
    }
}

void TVornDeviceRaw::AcharPortasRAW(std::vector<std::string>& AStringList) {
    for (const auto& nome : Impressoras(kPrazoListagemMs).Nomes) AStringList.push_back("RAW:" + nome);
}

int TVornDeviceRaw::GetLabelPrinterIndex(const std::string& APrinterName) {
    return IndiceSemCaixa(Impressoras(kPrazoListagemMs).Nomes, APrinterName);
}

int TVornDeviceRaw::GetPrinterIndex() {
    return EscolherImpressora(Impressoras(PrazoDaOperacao(fpOwner->TimeOutMilissegundos())));
}

// One list serves both the choice and the send, so the index cannot point
// into a list that changed in between.
int TVornDeviceRaw::EscolherImpressora(const TVornImpressoras& impressoras) {
    GravaLog("GetPrinterIndex");
    std::string nome = fpPorta;
    // The prefix is matched in any case, so "raw:Caixa" becomes "Caixa"; substr also accepts names
    // shorter than four characters.
    if (MaiusculasAscii(nome.substr(0, 4)) == "RAW:") nome.erase(0, 4);
    int indice;
    if (nome != "*") {
        indice = IndiceSemCaixa(impressoras.Nomes, nome);
        // The share name is tried only after the full name, so a printer with exactly that name
        // takes precedence.
        if (indice < 0) indice = IndiceDeRede(impressoras.Nomes, nome);
        if (indice < 0) DoException(Exception("Impressora não encontrada [" + nome + "]"));
    } else {
        indice = impressoras.Padrao;
        // Without a usable default (-1 or past the end) the first printer is taken; only an empty
        // list is an error.
        if (indice < 0 || indice >= static_cast<int>(impressoras.Nomes.size())) {
            if (impressoras.Nomes.empty()) DoException(Exception("Erro Nenhuma impressora Padrão foi detectada"));
            indice = 0;
        }
    }
    GravaLog("  " + std::to_string(indice));
    return indice;
}

void TVornDeviceRaw::EnviaString(const std::string& AString) {
    GravaLog("  TVornDeviceRaw.EnviaStringWindows");
    // One deadline for the lookup and the document together.
    const int prazo = PrazoDaOperacao(fpOwner->TimeOutMilissegundos());
    const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(prazo);
    const TVornImpressoras impressoras = Impressoras(prazo);
    // The reference points into the local list, which therefore has to live until the send and its
    // error messages are done.
    const std::string& impressora = impressoras.Nomes[static_cast<std::size_t>(EscolherImpressora(impressoras))];
    const auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now()).count();
    // If the lookup takes 300 of 1000 ms, about 700 remain; a spent deadline still passes 1, never
    // zero or a negative wait.
    const TVornEnvioSpooler envio = fsSpooler->ImprimirRaw(impressora, fpOwner->NomeDocumento(), AString,
                                                           static_cast<int>(std::max<long long>(resta, 1)));
    switch (envio.Resultado) {
        case TVornResultadoSpooler::Ok: return;
        // The printer can still vanish between the listing and the send.
        case TVornResultadoSpooler::ImpressoraNaoEncontrada:
            DoException(Exception("Impressora não encontrada [" + impressora + "]"));
        case TVornResultadoSpooler::Falha:
            // The spooler refused or lost the document: the caller must know
            // the bytes were not printed.
            DoException(Exception("Erro enviando para a impressora [" + impressora + "]: " + envio.Mensagem));
    }
}

}  // namespace vornbal
