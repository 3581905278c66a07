// How the detection fares against the simulator, with the library's own
// DetectarNaPorta at the default rates (9600, 4800, 2400, 19200), asking:
//
//   Models/FRAMING: every model the simulator plays (the generic ones and
//     the HID scale aside), each in every state, at 4800 baud and FRAMING.
//     Counters: "named_right" (one model named, or several that read alike,
//     all reading the scale as its own driver does), "ambiguous" (its model
//     among those listed), "missed" (no scale found where its own driver
//     reads one), "wrong" (a model named that reads the scale otherwise, or
//     a list without its model; target 0), "s_per_port_max" (target <= 20).
//   Noise: a line of random bytes every 30 ms, seeds 1 to 100. Counters
//     "false_scales" (target 0) and "s_per_port_max" (target <= 20).
//
// Sweeps run twelve at a time: each waits on its line, not on the processor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Processo.h"
#include "scale/VornBALModelos.h"
#include "scale/VornDeteccao.h"
#include "sim/SimModelos.h"

using namespace vornbal;

namespace {

using M = TVornBALModelo;
using Relogio = std::chrono::steady_clock;

const std::string kSimulador = std::string(VORNBAL_BIN_DIR) + "/vornbal-sim";
constexpr std::size_t kParalelos = 12;

// Runs each job on a few threads at once.
void EmParalelo(std::size_t quantos, const std::function<void(std::size_t)>& tarefa) {
    std::atomic<std::size_t> proximo{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < std::min(kParalelos, quantos); ++t)
        threads.emplace_back([&] {
            for (std::size_t i = proximo++; i < quantos; i = proximo++) tarefa(i);
        });
    for (auto& t : threads) t.join();
}

struct TResultado {
    TAchado Achado;
    double Segundos = 0;
};

// One simulator, one sweep of its port.
TResultado Varrer(const std::vector<std::string>& argumentos) {
    std::vector<std::string> comando{kSimulador, "--pty"};
    comando.insert(comando.end(), argumentos.begin(), argumentos.end());
    TResultado r;
    std::unique_ptr<TProcesso> processo;
    try {
        processo = std::make_unique<TProcesso>(comando, true);
    } catch (const std::exception& e) {
        r.Achado.Mensagem = e.what();
        return r;
    }
    TProcesso& sim = *processo;
    const auto porta = sim.LerLinha(30000);
    if (!porta || porta->empty()) {
        r.Achado.Mensagem = "the simulator printed no port";
        return r;
    }
    const auto inicio = Relogio::now();
    try {
        r.Achado = DetectarNaPorta(*porta, TOpcoesDeteccao{});
    } catch (const std::exception& e) {
        r.Achado.Mensagem = e.what();
    }
    r.Segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
    sim.Escrever("quit\n");
    sim.Esperar(5000);
    return r;
}

const char* kEstados[] = {"stable", "unstable", "negative", "overload"};
const sim::TEstado kEstadosSim[] = {sim::TEstado::Estavel, sim::TEstado::Instavel, sim::TEstado::Negativo,
                                    sim::TEstado::Sobrepeso};

void BM_Models(benchmark::State& state, const char* enquadramento) {
    struct TCaso {
        M Modelo;
        int Estado;
    };
    std::vector<TCaso> casos;
    for (const M m : ModelosDetectaveis())
        for (int e = 0; e < 4; ++e) casos.push_back({m, e});
    for (auto _ : state) {
        std::mutex guarda;
        int certos = 0, ambiguos = 0, perdidos = 0, errados = 0;
        double maisLento = 0;
        std::vector<std::string> erros;
        EmParalelo(casos.size(), [&](std::size_t i) {
            const TCaso& c = casos[i];
            const TResultado r = Varrer({"--model", ToString(c.Modelo), "--weight", "1.234", "--state",
                                         kEstados[c.Estado], "--baud", "4800", "--framing", enquadramento});
            const auto& cands = r.Achado.Candidatos;
            TVornBAL bal;
            bal.SetModelo(c.Modelo);
            // Marte is read through the window the detection found.
            if (!cands.empty() && cands.front().PosFim > 0) {
                bal.SetPosIni(cands.front().PosIni);
                bal.SetPosFim(cands.front().PosFim);
            }
            const TLeituraPeso propria = bal.BAL().LerResposta(
                sim::SimModeloDe(c.Modelo).Resposta({1.234, kEstadosSim[c.Estado]}, {"\x02%06d\r", 0}));
            const bool listado = std::any_of(cands.begin(), cands.end(), [&](const TCandidato& k) { return k.Modelo == c.Modelo; });
            const bool leemComoEle = std::all_of(cands.begin(), cands.end(), [&](const TCandidato& k) {
                return MesmaLeitura(k.Leitura, propria);
            });
            std::lock_guard<std::mutex> l(guarda);
            maisLento = std::max(maisLento, r.Segundos);
            const std::string nome = std::string(ToString(c.Modelo)) + " " + kEstados[c.Estado];
            if (!r.Achado.Achou) {
                if (propria.Status == TStatusPeso::Invalida) return;  // a state the model does not send
                ++perdidos;
                erros.push_back(nome + ": missed (" + r.Achado.Mensagem + ")");
            } else if (!listado || (!r.Achado.Ambiguo && !leemComoEle)) {
                ++errados;
                erros.push_back(nome + ": wrong (" + ToString(cands.front().Modelo) + ")");
            } else if (r.Achado.Ambiguo) {
                ++ambiguos;
                erros.push_back(nome + ": ambiguous");
            } else {
                ++certos;
            }
        });
        state.counters["named_right"] = certos;
        state.counters["ambiguous"] = ambiguos;
        state.counters["missed"] = perdidos;
        state.counters["wrong"] = errados;
        state.counters["s_per_port_max"] = maisLento;
        for (const auto& e : erros) std::fprintf(stderr, "%s: %s\n", enquadramento, e.c_str());
    }
}

void BM_Noise(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<int> falsos{0};
        std::mutex guarda;
        double maisLento = 0;
        EmParalelo(100, [&](std::size_t i) {
            const TResultado r = Varrer({"--mode", "noise", "--seed", std::to_string(i + 1)});
            if (r.Achado.Achou) {
                ++falsos;
                std::fprintf(stderr, "noise seed %zu: %s\n", i + 1, ToString(r.Achado.Candidatos.front().Modelo));
            }
            std::lock_guard<std::mutex> l(guarda);
            maisLento = std::max(maisLento, r.Segundos);
        });
        state.counters["false_scales"] = falsos.load();
        state.counters["s_per_port_max"] = maisLento;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Models, 8N1, "8N1")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Models, 7E1, "7E1")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Models, 7O1, "7O1")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Noise)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
