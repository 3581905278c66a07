#pragma once
// The sales journal: one line of JSON per accepted sale-grade weight, one
// when the plate has come back to zero after a sale, and one for each sale
// voided by hand, each line holding the SHA-256 of the line before it
// ("prev") and of its own text ("hash"), so a line changed, removed,
// inserted or moved afterwards is found.
//
//   {"n":1,"time":"2026-12-16T09:30:01.250Z","scale":"balcao","event":"sale",
//    "id":"balcao-1","weight":1.25,"unit":"kg","reply":"[STX]01.250[ETX]",
//    "prev":"000...0","hash":"<SHA-256 of the text before ,"hash">"}
//   {"n":2,"time":"...","scale":"balcao","event":"zero","prev":"...","hash":"..."}
//   {"n":3,"time":"...","scale":"balcao","event":"void","id":"balcao-1",
//    "reason":"the till never got it","prev":"...","hash":"..."}
//
// A journal kept with a signing key (read --journal-key, serve's
// journal_key) names the key before "prev" and ends each line with the
// Ed25519 signature of the hash's 64 hex characters, so the signature seals
// the chain up to that line:
//
//   {"n":1,...,"reply":"[STX]01.250[ETX]","key":"<fingerprint, 16 hex>",
//    "prev":"000...0","hash":"<64 hex>","sig":"<128 hex>"}
//
// Unsigned lines and signed ones may follow each other in one journal.
//
// A journal kept to a size (read --journal-rotate, serve's journal-rotate)
// is moved, when a sale would grow it past that size, to FILE.N (the first
// number free) and the new FILE begins with a seal that continues the
// chain and carries what the same-weight rule and the ids need:
//
//   {"n":1,"time":"...","scale":"balcao","event":"seal","previous":"balcao.jsonl.1",
//    "sales":41,"last_sale":{"id":"balcao-41","time":"...","weight":1.25,"zero":false},
//    "prev":"<the last hash of balcao.jsonl.1>","hash":"..."}
//
// "last_sale" (the last sale not voided) is absent when there is none.
// "n" numbers the lines from 1; a sale's id is the scale's name and the
// number of sales so far. A sale or void line is on disk (fsync) before the
// weight is handed over; a zero line is only written, since losing it can
// only refuse the next sale (same weight), never accept a wrong one.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scale/VornBALClass.h"
#include "util/VornAssinatura.h"
#include "util/VornException.h"
#include "util/VornFd.h"

namespace vornbal {

// The journal could not be opened, read or written, or it is damaged.
class EVornDiario : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EVornDiario"; }
};

// A sale as the journal holds it.
struct TVendaDiario {
    std::string Id;
    std::string Hora;     // "time", as written
    std::string Balanca;  // "scale"
    std::optional<double> Peso;
    bool Anulada = false;
    bool ZeroDepois = false;  // a zero line follows it
};

enum class TEstadoDiario : std::uint8_t {
    Inteiro,      // every line holds, nothing follows the last
    Recuperavel,  // whole, then a line cut short and/or NUL bytes: a crash
    Danificado,   // a line is wrong (LinhaRuim)
};

// A journal read and judged: the one rule the writer, the void and
// journal verify all follow.
struct TDiarioLido {
    TEstadoDiario Estado = TEstadoDiario::Inteiro;
    unsigned long long Linhas = 0;  // whole lines that hold
    off_t BytesInteiros = 0;        // up to the end of the last of them
    std::size_t BytesCortados = 0;  // a line cut short after them
    std::size_t BytesNulos = 0;     // NUL bytes at the very end
    unsigned long long LinhaRuim = 0;  // Danificado: the first wrong line, 1-based
    std::string Mensagem;           // what was found, in one sentence
    std::string UltimoHash;
    std::vector<TVendaDiario> Vendas;
    unsigned long long Anulacoes = 0;
    unsigned long long Assinadas = 0;  // lines that carry a signature
    // Begun by a seal: the file it names, the first line's "prev" and the
    // sales before this file (ids go on from there).
    std::optional<std::string> Anterior;
    std::string PrimeiroPrev;
    unsigned long long VendasAntes = 0;
    unsigned long long VendasDoSelo = 0;  // its "sales"

    // The last sale not voided, if any.
    const TVendaDiario* UltimaValida() const noexcept;
};

// Reads the journal open on fd from its start and judges it. With chave,
// every line must carry that key's signature: the first that does not is
// the wrong line. Without it a signature is read and not checked. Raises
// EVornDiario only when it cannot be read at all.
TDiarioLido LerDiario(int fd, const std::string& caminho, const TVornChavePublica* chave = nullptr);

// Opens a journal, refusing a symbolic link (a journal must not be
// redirected) and anything that is not a regular file, each with a clear
// message. criado tells whether this opening created the file.
TVornFd AbrirDiario(const std::string& caminho, bool escrever, bool* criado = nullptr);

class TVornDiarioVendas {
public:
    using Relogio = std::chrono::steady_clock;

    // Opens the journal for appending, creating it if need be, and takes
    // an exclusive lock on it (another program appending would break the
    // chain), waiting for it until prazo; aoEsperar is called once when
    // the wait begins. A tail left by a crash (a line cut short, NUL bytes)
    // is removed, and Aviso says so. Raises EVornDiario when the file
    // cannot be opened or locked, or LerDiario finds it damaged.
    explicit TVornDiarioVendas(std::string caminho, Relogio::time_point prazo = Relogio::time_point{},
                               const std::function<void()>& aoEsperar = {});

    const std::string& Caminho() const noexcept { return fs_caminho; }
    // What opening had to say (a cut line recovered); empty otherwise.
    const std::string& Aviso() const noexcept { return fs_aviso; }

    // The last sale not voided, and whether the plate has come back since.
    const TVendaDiario* UltimaVendaValida() const noexcept { return fs_lido.UltimaValida(); }
    std::optional<double> UltimaVenda() const noexcept;
    bool VoltouAZero() const noexcept;
    unsigned long long Vendas() const noexcept { return fs_lido.VendasAntes + fs_lido.Vendas.size(); }
    // A sale that would grow the file past bytes moves it to FILE.N first,
    // and the new file begins with a seal (0: never).
    void RodarAcimaDe(std::uintmax_t bytes) noexcept { fs_limite = bytes; }
    unsigned long long Anulacoes() const noexcept { return fs_lido.Anulacoes; }

    // Signs every line written from now on with chave (shared with whoever
    // else writes for the same scale; never written anywhere).
    void AssinarCom(std::shared_ptr<const TVornChaveSecreta> chave) { fs_chave = std::move(chave); }
    bool Assinando() const noexcept { return fs_chave != nullptr; }
    std::string ImpressaoDaChave() const { return fs_chave ? fs_chave->Publica().Impressao() : std::string(); }
    // The last line written, without its newline (empty before the first).
    const std::string& UltimaLinha() const noexcept { return fs_ultimaLinha; }

    // Appends a sale and syncs it to disk; returns its id.
    std::string RegistrarVenda(const std::string& balanca, const TLeituraPeso& leitura, const char* unidade);
    // Appends that the plate came back to zero, once after each sale.
    void RegistrarZero(const std::string& balanca);
    // Appends that sale id is void, and syncs it. Raises EVornDiario when
    // the journal holds no such sale or it was voided already.
    void Anular(const std::string& id, const std::string& motivo);

private:
    std::string Montar(std::string corpo) const;
    void Acrescentar(std::string corpo, bool sincronizar);
    void Rodar(const std::string& balanca);
    std::string Cabeca(const std::string& hora, const std::string& balanca, const char* evento) const;

    std::string fs_caminho;
    TVornFd fs_fd;
    std::string fs_aviso;
    TDiarioLido fs_lido;
    std::shared_ptr<const TVornChaveSecreta> fs_chave;
    std::string fs_ultimaLinha;
    std::uintmax_t fs_limite = 0;
    std::uintmax_t fs_tamanho = 0;  // bytes of whole lines in the file
};

struct TVerificacaoDiario {
    bool Integro = false;
    bool Legivel = false;           // the file could be read at all
    unsigned long long Linhas = 0;  // whole lines read
    unsigned long long Vendas = 0;
    unsigned long long Anulacoes = 0;
    unsigned long long Assinadas = 0;
    bool Cortado = false;           // a crash's tail (cut line, NULs) is left out
    unsigned long long LinhaRuim = 0;  // the first line found wrong, 1-based
    std::string Mensagem;
    std::string Arquivo;  // of several, the one the verdict is on (the last when whole)
};

// Several files in order (each moved by a rotation before the next): each
// verified, and each after the first must begin with a seal that follows
// the last line of the one before and counts its sales.
TVerificacaoDiario VerificarDiarios(const std::vector<std::string>& caminhos, const TVornChavePublica* chave = nullptr);

// Walks the chain and names the first line changed, removed, inserted or
// out of place, by LerDiario's rule, and with chave the first line its
// signature does not seal. A crash's tail is reported but is no breach.
TVerificacaoDiario VerificarDiario(const std::string& caminho, const TVornChavePublica* chave = nullptr);

}  // namespace vornbal
