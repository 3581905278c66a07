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
//   Scales/N/poll, Scales/N/continuous:
//                    CPU of the whole server and its peak memory with N
//                    scales looked at every 200 ms, asked (Toledo) or
//                    sending on their own (Lider), beside the Python bridge
//                    (bench/peer_bridge.py) doing the same; targets for 100
//                    scales: 1 % of a core polled, 0.5 % continuous
//   Clients/N:       20 clients reading at once, spread over N scales, each
//                    asking again as soon as answered; median time of a
//                    reading against one client alone, and readings per
//                    second, beside the Python bridge (target with a scale
//                    per client: median <= 1.2 times one client's)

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
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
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
    for (auto _ : state)
        state.counters["core_percent"] = PercentualDeNucleo(serve.Pid(), std::chrono::seconds(state.range(0)));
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

// ---------------------------------------------------------------------------
// vornbal serve beside the Python bridge.

std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
const std::string kPonte = std::string(VORNBAL_SOURCE_DIR) + "/bench/peer_bridge.py";

// A server of either kind on scales of its own.
struct TLado {
    std::vector<TSimulador> Sims;
    std::unique_ptr<TProcesso> Processo;
    int Porta = 0;
};

enum class TServidor { Vornbal, Python };
enum class TOlhar { Nada, Pedir, Continuo };

TLado Subir(TServidor servidor, int escalas, TOlhar olhar) {
    TLado lado;
    std::vector<std::string> argumentos;
    if (servidor == TServidor::Vornbal)
        argumentos = {kServe, "--listen", "127.0.0.1:0"};
    else
        argumentos = {Python(), kPonte, "--interval", "200"};
    for (int i = 0; i < escalas; ++i) {
        const bool continuo = olhar == TOlhar::Continuo;
        std::vector<std::string> sim{kSim, "--model", continuo ? "balLider" : "balToledo", "--pty", "--weight", "1.25"};
        if (continuo) sim.insert(sim.end(), {"--continuous", "200"});
        lado.Sims.push_back({std::make_unique<TProcesso>(sim, true), {}});
        lado.Sims.back().Porta = lado.Sims.back().Processo->LerLinha(5000).value_or("");
        const std::string id = "s" + std::to_string(i);
        std::string escala;
        if (servidor == TServidor::Vornbal) {
            escala = id + "=" + (continuo ? "balLider" : "balToledo") + "@" + lado.Sims.back().Porta + ",interval=200";
            if (olhar == TOlhar::Pedir) escala += ",poll";
        } else {
            escala = id + "=" + lado.Sims.back().Porta;
            if (olhar == TOlhar::Pedir) escala += ",poll";
            if (continuo) escala += ",continuous";
        }
        argumentos.insert(argumentos.end(), {"--scale", escala});
    }
    lado.Processo = std::make_unique<TProcesso>(argumentos, false);
    const auto linha = lado.Processo->LerLinha(20000);
    const auto onde = linha ? linha->find("http://127.0.0.1:") : std::string::npos;
    if (onde != std::string::npos) lado.Porta = std::stoi(linha->substr(onde + 17));
    return lado;
}

const char* Nome(TServidor s) { return s == TServidor::Vornbal ? "serve" : "python"; }

// Peak resident memory of a process, in MB.
double PicoMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string linha; std::getline(status, linha);)
        if (linha.rfind("VmHWM:", 0) == 0) return std::strtod(linha.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

void BM_Scales(benchmark::State& state) {
    const int escalas = static_cast<int>(state.range(0));
    const TOlhar olhar = state.range(1) == 0 ? TOlhar::Pedir : TOlhar::Continuo;
    for (auto _ : state) {
        for (const TServidor servidor : {TServidor::Vornbal, TServidor::Python}) {
            TLado lado = Subir(servidor, escalas, olhar);
            if (lado.Porta == 0) {
                state.SkipWithError("a server did not start");
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start-up
            const pid_t pid = lado.Processo->Pid();
            const double nucleo = PercentualDeNucleo(pid, std::chrono::seconds(10));
            state.counters[std::string(Nome(servidor)) + "_core_percent"] = nucleo;
            state.counters[std::string(Nome(servidor)) + "_peak_mb"] = PicoMb(pid);
        }
        state.counters["cpu_ratio"] = state.counters["serve_core_percent"] / state.counters["python_core_percent"];
        state.counters["memory_ratio"] = state.counters["serve_peak_mb"] / state.counters["python_peak_mb"];
    }
}
BENCHMARK(BM_Scales)
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->ArgNames({"scales", "continuous"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Times of readings by clientes clients at once over escalas scales, each
// asking again as soon as answered, for segundos.
struct TCarga {
    std::vector<double> Tempos;  // ms
    double PorSegundo = 0;
    int Falhas = 0;
};

TCarga Carregar(int porta, int clientes, int escalas, double segundos) {
    std::vector<TCarga> porCliente(static_cast<std::size_t>(clientes));
    std::vector<std::thread> threads;
    const auto fim = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
    const auto inicio = std::chrono::steady_clock::now();
    for (int c = 0; c < clientes; ++c) {
        threads.emplace_back([&, c] {
            auto& meu = porCliente[static_cast<std::size_t>(c)];
            const std::string caminho = "/scales/s" + std::to_string(c % escalas) + "/weight";
            while (std::chrono::steady_clock::now() < fim) {
                const auto antes = std::chrono::steady_clock::now();
                const auto r = http::Get(porta, caminho, {}, 60000);
                const auto depois = std::chrono::steady_clock::now();
                if (r.Status != 200 || r.Corpo.find("1.25") == std::string::npos) ++meu.Falhas;
                else meu.Tempos.push_back(std::chrono::duration<double, std::milli>(depois - antes).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    const double decorrido = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    TCarga total;
    for (const auto& c : porCliente) {
        total.Tempos.insert(total.Tempos.end(), c.Tempos.begin(), c.Tempos.end());
        total.Falhas += c.Falhas;
    }
    total.PorSegundo = static_cast<double>(total.Tempos.size()) / decorrido;
    return total;
}

void BM_Clients(benchmark::State& state) {
    const int escalas = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (const TServidor servidor : {TServidor::Vornbal, TServidor::Python}) {
            TLado lado = Subir(servidor, escalas, TOlhar::Nada);
            if (lado.Porta == 0) {
                state.SkipWithError("a server did not start");
                return;
            }
            const std::string nome = Nome(servidor);
            const TCarga sozinho = Carregar(lado.Porta, 1, 1, 5);
            const TCarga juntos = Carregar(lado.Porta, 20, escalas, 10);
            if (sozinho.Tempos.empty() || juntos.Tempos.empty() || juntos.Falhas > 0) {
                state.SkipWithError("readings failed");
                return;
            }
            state.counters[nome + "_alone_ms"] = Mediana(sozinho.Tempos);
            state.counters[nome + "_median_ms"] = Mediana(juntos.Tempos);
            state.counters[nome + "_ratio"] = Mediana(juntos.Tempos) / Mediana(sozinho.Tempos);
            state.counters[nome + "_per_s"] = juntos.PorSegundo;
        }
    }
}
BENCHMARK(BM_Clients)
    ->Arg(1)
    ->Arg(10)
    ->Arg(20)
    ->ArgName("scales")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
