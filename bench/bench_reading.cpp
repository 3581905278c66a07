// Costs of one reading and of idle monitoring against a pseudo-terminal
// scale that answers at once.
//
//   LePeso:         time above the protocol's own 200 ms pause, median (target <= 0.5 ms)
//   PausaSozinha:   the same for the bare pause: the system's share of the above
//   IdleMonitoring: CPU used while monitoring at 200 ms with nothing arriving
//                   (target <= 0.1% of one core)

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ScaleFixtures.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using vornbal::test::PtyScale;

namespace {

void BM_LePesoGeneric(benchmark::State& state) {
    PtyScale scale;
    scale.SetReply("\x02" "01.250\r");
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetPorta(scale.Path());
    bal.SetPosIni(2);
    bal.SetPosFim(6);
    bal.Ativar();
    std::vector<double> overheadMs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double peso = bal.LePeso(2000);
        overheadMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() -
                             200.0);
        if (peso != 1.25) state.SkipWithError("wrong weight");
    }
    // The median: one reading the scheduler held back on a busy machine
    // would move a mean by milliseconds.
    std::sort(overheadMs.begin(), overheadMs.end());
    state.counters["ms_above_pause"] = overheadMs[overheadMs.size() / 2];
    state.counters["ms_above_pause_max"] = overheadMs.back();
}
BENCHMARK(BM_LePesoGeneric)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// The pause alone: what the system's timer and scheduler add to a 200 ms
// sleep on this machine, the floor under LePeso's time above the pause.
void BM_PausaSozinha(benchmark::State& state) {
    std::vector<double> overheadMs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Pausar(200);
        overheadMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() -
                             200.0);
    }
    std::sort(overheadMs.begin(), overheadMs.end());
    state.counters["ms_above_pause"] = overheadMs[overheadMs.size() / 2];
    state.counters["ms_above_pause_max"] = overheadMs.back();
}
BENCHMARK(BM_PausaSozinha)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_IdleMonitoring(benchmark::State& state) {
    PtyScale scale;
    TVornBAL bal;
    bal.SetPorta(scale.Path());
    bal.SetIntervalo(200);
    bal.SetMonitorarBalanca(true);
    bal.Ativar();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        const long long start = AgoraMs();
        TVornEventLoop::Current().Run(2000);
        cpu += CpuSeconds() - cpuStart;
        wall += static_cast<double>(AgoraMs() - start) / 1000.0;
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_IdleMonitoring)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
