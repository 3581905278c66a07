// vornbal journal key: the key pair that signs sales, and a public key's
// fingerprint for whoever checks them.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "util/VornAssinatura.h"

namespace vornbal::cli {

int ExecutarJournalKey(const TOpcoes& o) {
    const std::string& caminho = o.Argumentos.at(1);
    if (o.Argumentos.size() > 2) throw TErroUso("unexpected argument '" + o.Argumentos[2] + "'");
    if (o.Motivo) throw TErroUso("--reason applies to journal void");
    if (o.ChavePublica) throw TErroUso("--key applies to journal verify");
    if (o.ChaveDiario) throw TErroUso("--journal-key applies to journal void and read --sale");
    // Made here or read from a .pub: either way only the public half is
    // shown, and the secret never reaches an output.
    std::optional<TVornChavePublica> publica;
    std::string caminhoPublica = caminho;
    if (o.ChaveNova) {
        const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
        GravarParDeChaves(caminho, chave);
        publica = chave.Publica();
        caminhoPublica = CaminhoChavePublica(caminho);
    } else {
        publica = LerChavePublica(caminho);
    }
    if (o.Json) {
        TObjetoJson objeto;
        if (o.ChaveNova) objeto.Texto("secret", caminho);
        objeto.Texto("public", caminhoPublica).Texto("key", publica->Hex());
        Linha(objeto.Texto("fingerprint", publica->Impressao()).Fechar());
    } else {
        if (o.ChaveNova)
            std::fprintf(stderr, "vornbal: secret key written to %s: keep it there, readable by its owner only\n",
                         caminho.c_str());
        Linha(caminhoPublica + ": fingerprint " + publica->Impressao());
    }
    return Saida::Ok;
}

}  // namespace vornbal::cli
