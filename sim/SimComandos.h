#pragma once
// The simulator's standard-input commands, read from one line with no
// effect of their own, so the loop applies them and a test or a fuzzer
// can try any line.

#include <string>
#include <string_view>

namespace vornbal::sim {

struct TComandoSim {
    enum class TAcao {
        Nenhuma,  // a blank line
        Peso,
        PesoFaltando,  // "weight" alone
        PesoInvalido,
        Estavel,
        Instavel,
        Negativo,
        Sobrepeso,
        Normal,
        Silencioso,
        Lixo,
        Sair,
        Desconhecido
    };
    TAcao Acao = TAcao::Nenhuma;
    double PesoKg = 0;   // with Peso: finite, under 1e12 kg in size
    std::string Texto;   // for the messages: the bad weight, or the whole line
};

TComandoSim LerComandoSim(std::string_view linha);

}  // namespace vornbal::sim
