#include <cups/cups.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "device/VornBibliotecaDinamica.h"
#include "device/printer/VornSpooler.h"
#include "util/VornException.h"

namespace vornbal {

namespace {

// The part of libcups the spooler uses, bound at the first use.
struct TCups {
    decltype(&::cupsSetServer) SetServer;
    decltype(&::cupsServer) Server;
    decltype(&::ippPort) Port;
    decltype(&::cupsEncryption) Encryption;
    decltype(&::httpConnect2) Connect2;
    decltype(&::httpSetTimeout) SetTimeout;
    decltype(&::httpClose) Close;
    decltype(&::ippNewRequest) NewRequest;
    decltype(&::ippAddString) AddString;
    decltype(&::cupsDoRequest) DoRequest;
    decltype(&::ippFindAttribute) FindAttribute;
    decltype(&::ippFindNextAttribute) FindNextAttribute;
    decltype(&::ippGetString) GetString;
    decltype(&::ippDelete) Delete;
    decltype(&::cupsGetDefault2) GetDefault2;
    decltype(&::cupsLastErrorString) LastErrorString;
    decltype(&::cupsLastError) LastError;
    decltype(&::ippErrorString) IppErrorString;
    decltype(&::cupsUser) User;
    decltype(&::httpAssembleURIf) AssembleURIf;
    decltype(&::ippGetInteger) GetInteger;
    decltype(&::cupsStartDocument) StartDocument;
    decltype(&::cupsWriteRequestData) WriteRequestData;
    decltype(&::cupsFinishDocument) FinishDocument;
    decltype(&::cupsCancelJob2) CancelJob2;
    TVornBibliotecaDinamica Biblioteca{"libcups.so.2", "libcups.so"};

    TCups() {
        Biblioteca.Ligar(SetServer, "cupsSetServer");
        Biblioteca.Ligar(Server, "cupsServer");
        Biblioteca.Ligar(Port, "ippPort");
        Biblioteca.Ligar(Encryption, "cupsEncryption");
        Biblioteca.Ligar(Connect2, "httpConnect2");
        Biblioteca.Ligar(SetTimeout, "httpSetTimeout");
        Biblioteca.Ligar(Close, "httpClose");
        Biblioteca.Ligar(NewRequest, "ippNewRequest");
        Biblioteca.Ligar(AddString, "ippAddString");
        Biblioteca.Ligar(DoRequest, "cupsDoRequest");
        Biblioteca.Ligar(FindAttribute, "ippFindAttribute");
        Biblioteca.Ligar(FindNextAttribute, "ippFindNextAttribute");
        Biblioteca.Ligar(GetString, "ippGetString");
        Biblioteca.Ligar(Delete, "ippDelete");
        Biblioteca.Ligar(GetDefault2, "cupsGetDefault2");
        Biblioteca.Ligar(LastErrorString, "cupsLastErrorString");
        Biblioteca.Ligar(LastError, "cupsLastError");
        Biblioteca.Ligar(IppErrorString, "ippErrorString");
        Biblioteca.Ligar(User, "cupsUser");
        Biblioteca.Ligar(AssembleURIf, "httpAssembleURIf");
        Biblioteca.Ligar(GetInteger, "ippGetInteger");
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

struct LiberarIpp {
    void operator()(ipp_t* ipp) const noexcept { Cups().Delete(ipp); }
};

struct FecharHttp {
    void operator()(http_t* http) const noexcept { Cups().Close(http); }
};

std::string UltimoErroCups() {
    const char* texto = Cups().LastErrorString();
    return texto != nullptr && *texto != '\0' ? texto : Cups().IppErrorString(Cups().LastError());
}

bool ImpressoraInexistente(ipp_status_t status) noexcept { return status == IPP_STATUS_ERROR_NOT_FOUND; }

long long AgoraRealMs() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The operation's deadline, shared by every wait libcups makes in it.
struct TPrazoCups {
    long long Fim;
    bool Esgotado = false;
};

// libcups asks whether to go on waiting only when a slice of waiting ends,
// and spends fixed waits of its own in between; short slices keep the whole
// call near its deadline.
constexpr long long kFatiaMs = 250;

void DefinirFatia(http_t* http, long long resta, void* dados);

// Called by libcups when a slice of waiting on the spooler ends.
int AindaNoPrazo(http_t* http, void* dados) {
    auto& prazo = *static_cast<TPrazoCups*>(dados);
    const long long resta = prazo.Fim - AgoraRealMs();
    if (resta <= 0) prazo.Esgotado = true;
    // Once late, every later wait of the call gives up at once too.
    DefinirFatia(http, resta, dados);
    return prazo.Esgotado ? 0 : 1;
}

void DefinirFatia(http_t* http, long long resta, void* dados) {
    const long long fatia = std::clamp<long long>(resta, 1, kFatiaMs);
    Cups().SetTimeout(http, static_cast<double>(fatia) / 1000.0, AindaNoPrazo, dados);
}

// One connection to the spooler, with every wait on it bounded by the
// deadline. libcups keeps a pointer to the deadline, so this neither copies
// nor moves, and closes the connection before the deadline dies.
class TConexaoCups {
public:
    explicit TConexaoCups(int prazoMs) : fs_prazo{AgoraRealMs() + std::max(prazoMs, 1)}, fs_prazoMs(prazoMs) {
        // The client settings are read again each time (CUPS_SERVER,
        // client.conf): libcups would keep the first ones per thread.
        Cups().SetServer(nullptr);
        const char* servidor = Cups().Server();
        fs_onde = servidor != nullptr ? servidor : "";
        // A domain socket is named by its path; a host needs its port.
        if (!fs_onde.starts_with("/")) fs_onde += ":" + std::to_string(Cups().Port());
        fs_http.reset(Cups().Connect2(servidor, Cups().Port(), nullptr, AF_UNSPEC, Cups().Encryption(), 1,
                                      std::max(prazoMs, 1), nullptr));
        if (!fs_http) {
            // Refused or absent at once: no spooler runs. Still trying when
            // the time ran out: one runs but does not take the call.
            fs_prazo.Esgotado = AgoraRealMs() >= fs_prazo.Fim;
            return;
        }
        DefinirFatia(fs_http.get(), fs_prazo.Fim - AgoraRealMs(), &fs_prazo);
    }
    TConexaoCups(const TConexaoCups&) = delete;
    TConexaoCups& operator=(const TConexaoCups&) = delete;

    http_t* Http() const noexcept { return fs_http.get(); }
    explicit operator bool() const noexcept { return fs_http != nullptr; }
    bool Esgotado() const noexcept { return fs_prazo.Esgotado; }
    std::string SemResposta() const {
        return "O spooler de impressão em " + fs_onde + " não respondeu em " + std::to_string(fs_prazoMs) + " ms";
    }
    std::string Indisponivel() const {
        return "O spooler de impressão em " + fs_onde + " não está disponível: " + UltimoErroCups();
    }

private:
    TPrazoCups fs_prazo;  // before the connection, so it outlives it
    int fs_prazoMs;
    std::string fs_onde;
    std::unique_ptr<http_t, FecharHttp> fs_http;
};

class TVornSpoolerCups : public IVornSpooler {
public:
    TVornImpressoras Impressoras(int PrazoMs) override {
        if (!Cups().Biblioteca.Carregada()) return {};  // no CUPS client here: no printers
        const TConexaoCups conexao(PrazoMs);
        if (conexao.Esgotado()) throw Exception(conexao.SemResposta());
        if (!conexao) return {};  // no spooler running
        // The queues alone, one request: a request that stalls ends the
        // listing, where the library's own listing would go on to the next.
        ipp_t* pedido = Cups().NewRequest(IPP_OP_CUPS_GET_PRINTERS);
        Cups().AddString(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
        const std::unique_ptr<ipp_t, LiberarIpp> resposta(Cups().DoRequest(conexao.Http(), pedido, "/"));
        if (conexao.Esgotado()) throw Exception(conexao.SemResposta());
        TVornImpressoras lista;
        if (!resposta) return lista;
        for (ipp_attribute_t* nome = Cups().FindAttribute(resposta.get(), "printer-name", IPP_TAG_NAME);
             nome != nullptr; nome = Cups().FindNextAttribute(resposta.get(), "printer-name", IPP_TAG_NAME)) {
            const char* texto = Cups().GetString(nome, 0, nullptr);
            if (texto != nullptr && *texto != '\0') lista.Nomes.emplace_back(texto);
        }
        if (lista.Nomes.empty()) return lista;
        // The user's choice (LPDEST, PRINTER, lpoptions) or the spooler's.
        const char* padrao = Cups().GetDefault2(conexao.Http());
        if (conexao.Esgotado()) throw Exception(conexao.SemResposta());
        if (padrao == nullptr) return lista;
        // A saved option set is named "queue/instance": the queue is the printer.
        std::string_view fila = padrao;
        fila = fila.substr(0, fila.find('/'));
        for (std::size_t i = 0; i < lista.Nomes.size(); ++i)
            if (::strcasecmp(lista.Nomes[i].c_str(), std::string(fila).c_str()) == 0) lista.Padrao = static_cast<int>(i);
        return lista;
    }

    TVornEnvioSpooler ImprimirRaw(const std::string& Impressora, const std::string& Documento,
                                  std::string_view Dados, int PrazoMs) override {
        if (!Cups().Biblioteca.Carregada())
            return {TVornResultadoSpooler::Falha, "libcups: " + Cups().Biblioteca.Erro()};
        const TConexaoCups conexao(PrazoMs);
        if (!conexao)
            return {TVornResultadoSpooler::Falha, conexao.Esgotado() ? conexao.SemResposta() : conexao.Indisponivel()};
        http_t* http = conexao.Http();
        const char* impressora = Impressora.c_str();
        const int trabalho = CriarTrabalho(http, impressora, Documento.c_str());
        if (trabalho == 0) return Falhou(conexao);
        if (Cups().StartDocument(http, impressora, trabalho, Documento.c_str(), CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE)
            return Cancelar(conexao, impressora, trabalho);
        if (!Dados.empty() && Cups().WriteRequestData(http, Dados.data(), Dados.size()) != HTTP_STATUS_CONTINUE) {
            Cups().FinishDocument(http, impressora);
            return Cancelar(conexao, impressora, trabalho);
        }
        if (Cups().FinishDocument(http, impressora) > IPP_STATUS_OK_EVENTS_COMPLETE)
            return Cancelar(conexao, impressora, trabalho);
        // A reply cut short by the deadline is no proof the job was taken.
        if (conexao.Esgotado()) return {TVornResultadoSpooler::Falha, conexao.SemResposta()};
        return {};
    }

private:
    // Create-Job on this connection alone: the library's own call, on a
    // failure, goes looking for the printer on a connection of its own that
    // no deadline reaches.
    static int CriarTrabalho(http_t* http, const char* impressora, const char* titulo) {
        char uri[HTTP_MAX_URI];
        Cups().AssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", Cups().Port(),
                            "/printers/%s", impressora);
        ipp_t* pedido = Cups().NewRequest(IPP_OP_CREATE_JOB);
        Cups().AddString(pedido, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        Cups().AddString(pedido, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, Cups().User());
        Cups().AddString(pedido, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, titulo);
        const std::string recurso = std::string("/printers/") + impressora;
        const std::unique_ptr<ipp_t, LiberarIpp> resposta(Cups().DoRequest(http, pedido, recurso.c_str()));
        if (!resposta || Cups().LastError() > IPP_STATUS_OK_CONFLICTING) return 0;
        ipp_attribute_t* trabalho = Cups().FindAttribute(resposta.get(), "job-id", IPP_TAG_INTEGER);
        return trabalho != nullptr ? Cups().GetInteger(trabalho, 0) : 0;
    }

    static TVornEnvioSpooler Falhou(const TConexaoCups& conexao) {
        if (conexao.Esgotado()) return {TVornResultadoSpooler::Falha, conexao.SemResposta()};
        const ipp_status_t status = Cups().LastError();
        return {ImpressoraInexistente(status) ? TVornResultadoSpooler::ImpressoraNaoEncontrada
                                              : TVornResultadoSpooler::Falha,
                UltimoErroCups()};
    }

    // A half-sent job must not print: withdraw it, keeping the first error.
    // A spooler that stopped answering would not hear it either.
    static TVornEnvioSpooler Cancelar(const TConexaoCups& conexao, const char* impressora, int trabalho) {
        TVornEnvioSpooler falha = Falhou(conexao);
        if (!conexao.Esgotado()) Cups().CancelJob2(conexao.Http(), impressora, trabalho, 0);
        return falha;
    }
};

}  // namespace

std::unique_ptr<IVornSpooler> CriarSpoolerCups() { return std::make_unique<TVornSpoolerCups>(); }

}  // namespace vornbal
