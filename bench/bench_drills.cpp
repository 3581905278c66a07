// How long a reading takes past its deadline in each fault drill of
// tests/DrillFixtures.h, on a pseudo-terminal and on loopback TCP. The
// deadline is the protocol's 200 ms pause plus the time-out, or the pause
// alone when the line closes during it.
//
//   Drill/CHANNEL_DRILL:   counters "ms_past_deadline" (median of the runs) and
//                          "ms_past_deadline_max" (target <= 50 ms for both)
//   EndlessStream/CHANNEL: the same for the channel's own 300 ms read of a
//                          line that never stops sending (same target)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DrillFixtures.h"
#include "device/VornBlockChannel.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

constexpr int kRodadas = 10;

using Relogio = std::chrono::steady_clock;

double DesdeMs(Relogio::time_point inicio) {
    return std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count();
}

// The median, not the mean: one run the scheduler held back on a busy
// machine would move a mean by milliseconds. The worst run goes beside it.
void Relatar(benchmark::State& state, std::vector<double> alemMs) {
    if (alemMs.empty()) return;
    std::sort(alemMs.begin(), alemMs.end());
    state.counters["ms_past_deadline"] = alemMs[alemMs.size() / 2];
    state.counters["ms_past_deadline_max"] = alemMs.back();
}

void BM_Drill(benchmark::State& state, Canal canal, const test::Drill& drill) {
    std::vector<double> alemMs;
    for (auto _ : state) {
        Peer peer(canal, drill.peer);
        TVornBAL bal(std::make_unique<TVornManualTimer>());
        bal.SetModelo(drill.modelo);
        bal.SetPorta(peer.Porta());
        bal.Ativar();
        const auto inicio = Relogio::now();
        const double peso = bal.LePeso(drill.timeoutMs);
        const double gastoMs = DesdeMs(inicio);
        bal.Desativar();
        state.SetIterationTime(gastoMs / 1000.0);
        alemMs.push_back(gastoMs - PrazoMs(drill));
        if (peso != drill.esperado) state.SkipWithError("the drill ended in another result");
    }
    Relatar(state, std::move(alemMs));
}

void BM_EndlessStream(benchmark::State& state, Canal canal) {
    constexpr int kTimeoutMs = 300;
    std::vector<double> alemMs;
    for (auto _ : state) {
        Peer peer(canal, kFluxoSemPausa);
        TVornBAL bal(std::make_unique<TVornManualTimer>());
        bal.SetPorta(peer.Porta());
        bal.Ativar();
        TVornBlockChannel& canalLido = bal.Device().IsSerialPort()
                                           ? static_cast<TVornBlockChannel&>(bal.Device().Serial())
                                           : static_cast<TVornBlockChannel&>(bal.Device().Socket());
        const auto inicio = Relogio::now();
        bool esgotou = false;
        try {
            canalLido.RecvTerminated(kTimeoutMs, std::string(1, Byte::CR));
        } catch (const EVornPortError&) {
            esgotou = true;
        }
        const double gastoMs = DesdeMs(inicio);
        bal.Desativar();
        state.SetIterationTime(gastoMs / 1000.0);
        alemMs.push_back(gastoMs - kTimeoutMs);
        if (!esgotou) state.SkipWithError("a line of frames without CR gave a whole reply");
    }
    Relatar(state, std::move(alemMs));
}

}  // namespace

int main(int argc, char** argv) {
    for (const Canal canal : {Canal::Pty, Canal::Tcp}) {
        for (const test::Drill& drill : kDrills) {
            const std::string nome = std::string("Drill/") + NomeDoCanal(canal) + "_" + drill.nome;
            benchmark::RegisterBenchmark(nome.c_str(),
                                         [canal, &drill](benchmark::State& s) { BM_Drill(s, canal, drill); })
                ->Iterations(kRodadas)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const Canal canal : {Canal::Pty, Canal::Tcp}) {
        const std::string nome = std::string("EndlessStream/") + NomeDoCanal(canal);
        benchmark::RegisterBenchmark(nome.c_str(), [canal](benchmark::State& s) { BM_EndlessStream(s, canal); })
            ->Iterations(kRodadas)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
