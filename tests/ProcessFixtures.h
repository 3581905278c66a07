#pragma once
// Tools and the simulator run as child processes from the tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Processo.h"

namespace vornbal {

inline const std::string kCli = std::string(VORNBAL_BIN_DIR) + "/vornbal";
inline const std::string kSim = std::string(VORNBAL_BIN_DIR) + "/vornbal-sim";

struct TResultado {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs vornbal to the end; a run that overruns the deadline fails the test
// and is killed.
inline TResultado Vornbal(std::vector<std::string> argumentos, int prazoMs = 15000) {
    argumentos.insert(argumentos.begin(), kCli);
    TProcesso processo(argumentos, false);
    const auto status = processo.Esperar(prazoMs);
    if (!status) ADD_FAILURE() << "vornbal did not finish within " << prazoMs << " ms";
    return {status.value_or(-1), processo.Saida(), processo.Erros()};
}

// A running simulator: the port it printed first, and its stdin for commands.
struct TSim {
    std::unique_ptr<TProcesso> processo;
    std::string porta;

    bool Comando(const std::string& linha) { return processo->Escrever(linha + "\n"); }
};

inline std::unique_ptr<TSim> IniciarSim(std::vector<std::string> argumentos, bool entradaPorPipe = true) {
    argumentos.insert(argumentos.begin(), kSim);
    auto sim = std::make_unique<TSim>();
    sim->processo = std::make_unique<TProcesso>(argumentos, entradaPorPipe);
    const auto linha = sim->processo->LerLinha(5000);
    if (!linha || linha->empty()) {
        ADD_FAILURE() << "the simulator printed no port; stderr: " << sim->processo->Erros();
        return nullptr;
    }
    sim->porta = *linha;
    return sim;
}

inline std::vector<std::string> Com(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace vornbal
