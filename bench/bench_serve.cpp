// Costs of `vornbal serve`, against simulated scales on pseudo-terminals.
//
//   IdleThreeScales: CPU the server uses, all its threads together, while it
//                    monitors three silent scales at 200 ms
//                    (target <= 0.3% of one core in total)
//   WeightOverhead:  GET /scales/ID/weight against a LePeso of the same scale
//                    in process, medians of each (target <= 2 ms above it)
//   StreamDelay:     a change of weight at a scale polled every 200 ms, to its
//                    "reading" event on the scale's stream; median and worst
//                    of 30 changes (target: median <= the interval + 100 ms)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpFixtures.h"
#include "Processo.h"
#include "scale/VornBAL.h"

using namespace vornbal;

namespace {

const std::string kServe = std::string(VORNBAL_BIN_DIR) + "/vornbal-serve";
const std::string kSim = std::string(VORNBAL_BIN_DIR) + "/vornbal-sim";

struct TSimulador {
    std::unique_ptr<TProcesso> Processo;
    std::string Porta;
};

TSimulador Simular(const char* modelo) {
    TSimulador s{std::make_unique<TProcesso>(std::vector<std::string>{kSim, "--model", modelo, "--pty", "--weight",
                                                                        "1.25"},
                                             true),
                 {}};
    s.Porta = s.Processo->LerLinha(5000).value_or("");
    return s;
}

// The server's port, from its first line; 0 when it did not start.
int Servir(TProcesso& serve) {
    const auto linha = serve.LerLinha(10000);
    const std::string prefixo = "vornbal serve: listening on http://127.0.0.1:";
    return linha && linha->rfind(prefixo, 0) == 0 ? std::stoi(linha->substr(prefixo.size())) : 0;
}

// CPU time of every thread of the process, in nanoseconds.
long long CpuNs(pid_t pid) {
    long long total = 0;
    std::error_code erro;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", erro)) {
        std::ifstream schedstat(t.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns) total += ns;
    }
    return total;
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_IdleThreeScales(benchmark::State& state) {
    // Scales that only answer requests, never asked: nothing arrives.
    TSimulador sims[] = {Simular("balToledo"), Simular("balFilizola"), Simular("balUrano")};
    std::vector<std::string> argumentos{kServe, "--listen", "127.0.0.1:0"};
    const char* ids[] = {"a", "b", "c"};
    const char* modelos[] = {"balToledo", "balFilizola", "balUrano"};
    for (int i = 0; i < 3; ++i) {
        argumentos.push_back("--scale");
        argumentos.push_back(std::string(ids[i]) + "=" + modelos[i] + "@" + sims[i].Porta + ",interval=200");
    }
    TProcesso serve(argumentos, false);
    if (Servir(serve) == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start-up
    const double segundos = static_cast<double>(state.range(0));
    for (auto _ : state) {
        const long long antes = CpuNs(serve.Pid());
        const auto inicio = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
        const double decorrido = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        state.counters["core_percent"] = 100.0 * static_cast<double>(CpuNs(serve.Pid()) - antes) / 1e9 / decorrido;
    }
}
BENCHMARK(BM_IdleThreeScales)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WeightOverhead(benchmark::State& state) {
    TSimulador sim = Simular("balToledo");
    const int leituras = 30;
    // In process: the component itself on the scale's port.
    std::vector<double> diretas;
    {
        TVornBAL bal(std::make_unique<TVornManualTimer>());
        bal.SetModelo(TVornBALModelo::balToledo);
        bal.SetPorta(sim.Porta);
        bal.Ativar();
        for (int i = 0; i < leituras; ++i) {
            const auto inicio = std::chrono::steady_clock::now();
            if (bal.LePeso(2000) != 1.25) state.SkipWithError("wrong weight in process");
            const auto decorrido = std::chrono::steady_clock::now() - inicio;
            diretas.push_back(std::chrono::duration<double, std::milli>(decorrido).count());
        }
    }
    // The same scale through the server, one connection per request.
    TProcesso serve({kServe, "--listen", "127.0.0.1:0", "--scale", "a=balToledo@" + sim.Porta}, false);
    const int porta = Servir(serve);
    if (porta == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::vector<double> http;
    for (auto _ : state) {
        for (int i = 0; i < leituras; ++i) {
            const auto inicio = std::chrono::steady_clock::now();
            const auto r = http::Get(porta, "/scales/a/weight");
            const auto decorrido = std::chrono::steady_clock::now() - inicio;
            http.push_back(std::chrono::duration<double, std::milli>(decorrido).count());
            if (r.Status != 200 || r.Corpo.find("\"weight\": 1.25") == std::string::npos)
                state.SkipWithError("wrong answer from the server");
        }
    }
    state.counters["direct_ms"] = Mediana(diretas);
    state.counters["http_ms"] = Mediana(http);
    state.counters["overhead_ms"] = Mediana(http) - Mediana(diretas);
}
BENCHMARK(BM_WeightOverhead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The weight in an event's data; NaN when it has none.
double PesoDoEvento(const std::string& dados) {
    const std::string chave = "\"weight\":";
    const auto onde = dados.find(chave);
    return onde == std::string::npos ? std::nan("") : std::strtod(dados.c_str() + onde + chave.size(), nullptr);
}

void BM_StreamDelay(benchmark::State& state) {
    TSimulador sim = Simular("balToledo");
    TProcesso serve({kServe, "--listen", "127.0.0.1:0", "--scale", "a=balToledo@" + sim.Porta + ",poll,interval=200"},
                    false);
    const int porta = Servir(serve);
    if (porta == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    http::TFluxo fluxo(porta, "/scales/a/events");
    std::vector<double> atrasos;
    for (auto _ : state) {
        bool chegou = true;
        for (int i = 0; i < 30 && chegou; ++i) {
            // Changes land anywhere in the interval, not just after a poll.
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 37 % 200));
            const char* peso = i % 2 == 0 ? "2.75" : "1.5";
            const auto mudou = std::chrono::steady_clock::now();
            chegou = false;
            if (!sim.Processo->Escrever(std::string("weight ") + peso + "\n")) break;
            while (!chegou) {
                const auto e = fluxo.Proximo(3000);
                if (!e) break;
                chegou = e->Nome == "reading" && PesoDoEvento(e->Dados) == std::strtod(peso, nullptr);
            }
            const auto decorrido = std::chrono::steady_clock::now() - mudou;
            atrasos.push_back(std::chrono::duration<double, std::milli>(decorrido).count());
        }
        if (!chegou) state.SkipWithError("a change of weight never reached the stream");
    }
    if (atrasos.empty()) return;
    state.counters["median_ms"] = Mediana(atrasos);
    state.counters["max_ms"] = *std::max_element(atrasos.begin(), atrasos.end());
}
BENCHMARK(BM_StreamDelay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
