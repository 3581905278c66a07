// Time of a sale-grade weight from a scale already holding still, against
// simulated scales on pseudo-terminals.
//
//   SaleGrade/asked:      a Toledo (ENQ, 200 ms pause, reply) holding 1.25 kg
//   SaleGrade/continuous: a Lider sending a frame every 100 ms
//   each with and without a journal; median of 10 (target: the settle
//   time, 300 ms, plus one reading); journal_ms is what the journal adds
//   (one fdatasync per accepted weight)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Processo.h"
#include "TestSupport.h"
#include "scale/VornVenda.h"

using namespace vornbal;

namespace {

const std::string kSim = std::string(VORNBAL_BIN_DIR) + "/vornbal-sim";

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SaleGrade(benchmark::State& state) {
    const bool continuo = state.range(0) == 1;
    const bool comDiario = state.range(1) == 1;
    std::vector<std::string> argumentos{kSim, "--pty", "--weight", "1.25"};
    if (continuo)
        argumentos.insert(argumentos.end(), {"--model", "balLider", "--continuous", "100"});
    else
        argumentos.insert(argumentos.end(), {"--model", "balToledo"});
    TProcesso sim(argumentos, true);
    const std::string porta = sim.LerLinha(5000).value_or("");
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(continuo ? TVornBALModelo::balLider : TVornBALModelo::balToledo);
    bal.SetPorta(porta);
    bal.Ativar();
    const test::TempDir pasta;
    TVornVendas vendas("balcao", comDiario ? pasta.File("vendas.jsonl") : std::string());
    std::vector<double> tempos;
    int venda = 0;
    for (auto _ : state) {
        // A new weight each time, set and settled before the clock starts:
        // the same weight twice would be refused.
        state.PauseTiming();
        const std::string peso = std::to_string(1.25 + 0.1 * (++venda % 20));
        sim.Escrever("weight " + peso + "\n");
        bal.LerPeso(1000);
        bal.LerPeso(1000);
        state.ResumeTiming();
        const auto inicio = std::chrono::steady_clock::now();
        const TPesoVenda r = vendas.Ler(bal, TOpcoesVenda{});
        tempos.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count());
        if (!r.Aceito()) state.SkipWithError((std::string("refused: ") + ToString(r.Motivo)).c_str());
    }
    state.counters["median_ms"] = Mediana(tempos);
    state.counters["max_ms"] = *std::max_element(tempos.begin(), tempos.end());
}
BENCHMARK(BM_SaleGrade)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"continuous", "journal"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
