#pragma once
// Text in INI form, as people edit it by hand: [sections], key=value lines,
// and comment lines starting with ";". Values are taken whole, ";" and all,
// so a value may itself hold ";"-separated fields. Section and key names
// compare without regard to case.

#include <string>
#include <vector>

namespace vornbal {

struct TVornIniChave {
    std::string Nome;  // upper-cased
    std::string Valor;
    int Linha = 0;
};

struct TVornIniSecao {
    std::string Titulo;  // as written
    std::string Nome;    // upper-cased
    int Linha = 0;
    std::vector<TVornIniChave> Chaves;  // in file order, repeats included
};

class TVornIniDocument {
public:
    // Raises for a line that is neither blank, comment, section nor
    // key=value, naming the source and the line number.
    void Carregar(const std::string& texto, const std::string& origem);
    void Limpar() noexcept { fs_secoes.clear(); }
    // The first value of the key in the first section of that name that
    // has it; empty when none has.
    std::string Valor(const std::string& secao, const std::string& chave) const;
    bool Vazio() const noexcept { return fs_secoes.empty(); }
    // Every section in file order, a repeated name as often as it appears.
    const std::vector<TVornIniSecao>& Secoes() const noexcept { return fs_secoes; }

private:
    std::vector<TVornIniSecao> fs_secoes;
};

}  // namespace vornbal
