/*
 * Turns text into simulator input in two ways: single command lines, and whole scripts of timed
 * steps. LerComandoSim never reports failure by exception for bad input; it returns an action that
 * says what was wrong. LerRoteiro throws on the first bad line, naming its number, and uses
 * LerComandoSim to read the state word so that both share one vocabulary.
 */
#include "sim/SimComandos.h"

#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "util/VornUtil.h"

namespace vornbal::sim {

namespace {

// Returns a view into the caller's text, which must stay alive. Stripping '\r' lets lines with
// Windows endings work; a blank line gives an empty view.
std::string_view Aparado(std::string_view texto) {
    std::size_t i = 0, fim = texto.size();
    while (i < fim && (texto[i] == ' ' || texto[i] == '\t' || texto[i] == '\r')) ++i;
    while (fim > i && (texto[fim - 1] == ' ' || texto[fim - 1] == '\t' || texto[fim - 1] == '\r')) --fim;
    return texto.substr(i, fim - i);
}

using TAcao = TComandoSim::TAcao;

struct TVerbo {
    std::string_view Nome;
    TAcao Acao;
};

// The commands that take no argument.
constexpr std::array<TVerbo, 8> kVerbos{{
    {"stable", TAcao::Estavel},
    {"unstable", TAcao::Instavel},
    {"negative", TAcao::Negativo},
    {"overload", TAcao::Sobrepeso},
    {"normal", TAcao::Normal},
    {"silent", TAcao::Silencioso},
    {"garbage", TAcao::Lixo},
    {"quit", TAcao::Sair},
}};

}  // namespace

TComandoSim LerComandoSim(std::string_view linha) {
    linha = Aparado(linha);
    TComandoSim comando;
    if (linha.empty()) return comando;
    // Only a space ends the verb: "weight" followed by a tab and a number is an unknown command.
    const auto espaco = linha.find(' ');
    const std::string_view verbo = linha.substr(0, espaco);
    const std::string_view resto = espaco == std::string_view::npos ? std::string_view() : Aparado(linha.substr(espaco + 1));
    if (verbo == "weight" && resto.empty()) {
        comando.Acao = TAcao::PesoFaltando;
        return comando;
    }
    if (verbo == "weight") {
        const double peso = TextoParaDoubleDef(resto, NAN);
        // Text that is not a number arrives as NAN and fails here. Negative weights pass.
        if (std::isfinite(peso) && std::fabs(peso) < 1e12) {
            comando.Acao = TAcao::Peso;
            comando.PesoKg = peso;
        } else {
            comando.Acao = TAcao::PesoInvalido;
            comando.Texto = resto;
        }
        return comando;
    }
    // Assumed unknown until the table matches. A verb with anything after it, such as "stable
    // now", stays unknown and keeps the whole line as its text.
    comando.Acao = TAcao::Desconhecido;
    comando.Texto = linha;
    if (!resto.empty()) return comando;
    for (const auto& v : kVerbos) {
        if (v.Nome == verbo) {
            comando.Acao = v.Acao;
            comando.Texto.clear();
            break;
        }
    }
    return comando;
}

std::vector<TPassoRoteiro> LerRoteiro(std::istream& entrada) {
    std::vector<TPassoRoteiro> passos;
    std::string linha;
    // Blank and comment lines are counted too, so the number in an error matches the line in the
    // script.
    for (int numero = 1; std::getline(entrada, linha); ++numero) {
        const std::string_view texto = Aparado(linha);
        if (texto.empty() || texto.front() == '#') continue;
        const auto erro = [&](const std::string& porque) {
            return std::runtime_error("line " + std::to_string(numero) + ": " + porque + " (expected \"SECONDS WEIGHT "
                                      "STATE\", e.g. \"1.5 1.250 stable\")");
        };
        std::istringstream campos{std::string(texto)};
        std::string segundos, peso, estado, sobra;
        campos >> segundos >> peso >> estado;
        // Reading a fourth field must fail: "1.5 1.250 stable x" is refused, as is a line with two
        // fields.
        if (estado.empty() || (campos >> sobra)) throw erro("'" + std::string(texto) + "' is not three fields");
        TPassoRoteiro passo;
        passo.Segundos = TextoParaDoubleDef(segundos, NAN);
        passo.PesoKg = TextoParaDoubleDef(peso, NAN);
        if (!std::isfinite(passo.Segundos) || passo.Segundos < 0 || passo.Segundos > 86400)
            throw erro("bad time '" + segundos + "'");
        // Equal times are allowed: after 2, another 2 passes and 1.5 does not.
        if (!passos.empty() && passo.Segundos < passos.back().Segundos)
            throw erro("time " + segundos + " goes back");
        if (!std::isfinite(passo.PesoKg) || std::fabs(passo.PesoKg) >= 1e12) throw erro("bad weight '" + peso + "'");
        // Valid commands that are not states, such as "normal" or "quit", end in the default
        // branch as bad states.
        const TComandoSim comando = LerComandoSim(estado);
        switch (comando.Acao) {
            case TAcao::Estavel: passo.Estado = TEstado::Estavel; break;
            case TAcao::Instavel: passo.Estado = TEstado::Instavel; break;
            case TAcao::Negativo: passo.Estado = TEstado::Negativo; break;
            case TAcao::Sobrepeso: passo.Estado = TEstado::Sobrepeso; break;
            default: throw erro("bad state '" + estado + "'");
        }
        passos.push_back(passo);
    }
    return passos;
}

}  // namespace vornbal::sim
