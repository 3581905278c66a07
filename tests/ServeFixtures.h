#pragma once
// `vornbal serve` run as a process for the tests, on a free loopback port.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpFixtures.h"
#include "ProcessFixtures.h"

namespace vornbal {

// A running server: `vornbal serve`, through the tool's own dispatch.
struct TServe {
    std::unique_ptr<TProcesso> processo;
    int porta = 0;

    http::TResposta Get(const std::string& caminho, const std::vector<std::string>& cabecalhos = {}) const {
        return http::Get(porta, caminho, cabecalhos);
    }
    nlohmann::json Json(const std::string& caminho) const {
        const auto r = Get(caminho);
        EXPECT_EQ(r.Status, 200) << caminho << ": " << r.Corpo;
        return nlohmann::json::parse(r.Corpo, nullptr, false);
    }
    // Polls (every 50 ms) until the scale's state is the one wanted.
    bool EsperarEstado(const std::string& id, const std::string& estado, int prazoMs) const {
        const long long prazo = Agora() + prazoMs;
        do {
            const auto j = nlohmann::json::parse(Get("/scales/" + id).Corpo, nullptr, false);
            if (!j.is_discarded() && j.value("state", "") == estado) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Agora() < prazo);
        return false;
    }
};

// With descritores, the server may open no more files than that (through
// the shell's ulimit), and so holds fewer connections.
inline std::unique_ptr<TServe> IniciarServe(std::vector<std::string> argumentos, int descritores = 0) {
    argumentos.insert(argumentos.begin(), {kCli, "serve", "--listen", "127.0.0.1:0"});
    if (descritores > 0)
        argumentos.insert(argumentos.begin(),
                          {"/bin/sh", "-c", "ulimit -n " + std::to_string(descritores) + " && exec \"$0\" \"$@\""});
    auto serve = std::make_unique<TServe>();
    serve->processo = std::make_unique<TProcesso>(argumentos, false);
    const auto linha = serve->processo->LerLinha(10000);
    const std::string prefixo = "vornbal serve: listening on http://127.0.0.1:";
    if (!linha || linha->rfind(prefixo, 0) != 0) {
        ADD_FAILURE() << "the server did not start; stderr: " << serve->processo->Erros();
        return nullptr;
    }
    serve->porta = std::stoi(linha->substr(prefixo.size()));
    return serve;
}

}  // namespace vornbal
