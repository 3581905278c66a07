/*
 * Reads INI text line by line into a list of sections and looks values up in it. Each key joins
 * the section opened last, so a key needs a section line before it. Names are upper-cased both
 * when stored and when searched, which makes a plain comparison enough.
 */
#include "util/VornIni.h"

#include "util/VornException.h"
#include "util/VornTexto.h"

namespace vornbal {

void TVornIniDocument::Carregar(const std::string& texto, const std::string& origem) {
    Limpar();
    const auto linhas = SepararLinhas(texto);
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        const std::string linha = Aparar(linhas[i]);
        const int numero = static_cast<int>(i + 1);
        if (linha.empty() || linha[0] == ';') continue;
        if (linha.front() == '[' && linha.back() == ']') {
            const std::string titulo = Aparar(linha.substr(1, linha.size() - 2));
            fs_secoes.push_back(TVornIniSecao{titulo, MaiusculasAscii(titulo), numero, {}});
            continue;
        }
        const auto igual = linha.find('=');
        if (igual == std::string::npos || fs_secoes.empty()) {
            // Clears the sections already read, so a failed load leaves an empty document, not
            // half of one.
            Limpar();
            throw Exception("Arquivo: " + origem + ", linha " + std::to_string(numero) + " inválida [" +
                            VisualizarBytes(linha.substr(0, 80)) + "]");
        }
        // The first "=" splits the line: "a=b=c" is key A with value "b=c".
        fs_secoes.back().Chaves.push_back(
            TVornIniChave{MaiusculasAscii(Aparar(linha.substr(0, igual))), Aparar(linha.substr(igual + 1)), numero});
    }
}

std::string TVornIniDocument::Valor(const std::string& secao, const std::string& chave) const {
    const std::string s = MaiusculasAscii(secao), k = MaiusculasAscii(chave);
    for (const auto& sec : fs_secoes) {
        // The search goes on past a matching section that lacks the key, as its name may be
        // repeated.
        if (sec.Nome != s) continue;
        for (const auto& c : sec.Chaves)
            if (c.Nome == k) return c.Valor;
    }
    return {};
}

}  // namespace vornbal
