#pragma once
// The simulator's standard-input commands, read from one line with no
// effect of their own, so the loop applies them and a test or a fuzzer
// can try any line.

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimModelos.h"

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

// One step of a weight played over time: from Segundos after the start,
// the plate holds PesoKg in the given state.
struct TPassoRoteiro {
    double Segundos = 0;
    double PesoKg = 0;
    TEstado Estado = TEstado::Estavel;
};

// A script: a step a line, "SECONDS WEIGHT STATE" (state stable,
// unstable, negative or overload), times that never go back; blank lines
// and lines starting with '#' are skipped. Raises std::runtime_error
// naming the line of a mistake.
std::vector<TPassoRoteiro> LerRoteiro(std::istream& entrada);

}  // namespace vornbal::sim
