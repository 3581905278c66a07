#pragma once
// The sales journal: one line of JSON per accepted sale-grade weight, and
// one when the plate has come back to zero after a sale, each line holding
// the SHA-256 of the line before it ("prev") and of its own text ("hash"),
// so a line changed, removed, inserted or moved afterwards is found.
//
//   {"n":1,"time":"2026-12-16T09:30:01.250Z","scale":"balcao","event":"sale",
//    "id":"balcao-1","weight":1.25,"unit":"kg","reply":"[STX]01.250[ETX]",
//    "prev":"000...0","hash":"<SHA-256 of the text before ,"hash">"}
//   {"n":2,"time":"...","scale":"balcao","event":"zero","prev":"...","hash":"..."}
//
// "n" numbers the lines from 1; a sale's id is the scale's name and the
// number of sales so far. A sale line is on disk (fsync) before the weight
// is handed over; a zero line is only written, since losing it can only
// refuse the next sale (same weight), never accept a wrong one.

#include <optional>
#include <string>

#include "scale/VornBALClass.h"
#include "util/VornException.h"
#include "util/VornFd.h"

namespace vornbal {

// The journal could not be opened, read or written.
class EVornDiario : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EVornDiario"; }
};

class TVornDiarioVendas {
public:
    // Opens the journal for appending, creating it if need be, and takes
    // an exclusive lock on it (another program appending would break the
    // chain). A last line cut short by a crash is removed, and Aviso says
    // so. Raises Exception when the file cannot be opened or locked, or
    // when its last whole line is not one of ours.
    explicit TVornDiarioVendas(std::string caminho);

    const std::string& Caminho() const noexcept { return fs_caminho; }
    // What opening had to say (a cut line recovered); empty otherwise.
    const std::string& Aviso() const noexcept { return fs_aviso; }

    // The last sale's weight, and whether the plate has come back since.
    std::optional<double> UltimaVenda() const noexcept { return fs_ultimaVenda; }
    bool VoltouAZero() const noexcept { return fs_voltouAZero; }
    unsigned long long Vendas() const noexcept { return fs_vendas; }

    // Appends a sale and syncs it to disk; returns its id.
    std::string RegistrarVenda(const std::string& balanca, const TLeituraPeso& leitura, const char* unidade);
    // Appends that the plate came back to zero, once after each sale.
    void RegistrarZero(const std::string& balanca);

private:
    void Acrescentar(std::string corpo, bool sincronizar);

    std::string fs_caminho;
    TVornFd fs_fd;
    std::string fs_aviso;
    std::string fs_ultimoHash;
    unsigned long long fs_linhas = 0;
    unsigned long long fs_vendas = 0;
    std::optional<double> fs_ultimaVenda;
    bool fs_voltouAZero = false;
};

struct TVerificacaoDiario {
    bool Integro = false;
    unsigned long long Linhas = 0;  // whole lines read
    bool Cortado = false;           // the last line was cut short (a crash)
    unsigned long long LinhaRuim = 0;  // the first line found wrong, 1-based
    std::string Mensagem;
};

// Walks the chain and names the first line changed, removed, inserted or
// out of place. A last line cut short is reported but is no breach.
TVerificacaoDiario VerificarDiario(const std::string& caminho);

}  // namespace vornbal
