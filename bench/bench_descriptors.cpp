// Descriptor and thread accounting over 10,000 activation cycles, half of
// them failing (missing port, refused address, port in use): the process
// must end with the descriptors and threads it started with.
//
//   Cycles: time per cycle; counters "leaked_fds" and "leaked_threads"
//           (target 0 for both)

#include <benchmark/benchmark.h>

#include "DescriptorAccounting.h"

using namespace vornbal::test;

namespace {

void BM_ActivationCycles(benchmark::State& state) {
    CiclosDeAtivacao ciclos;
    const TRecursos antes = ContarRecursos();
    const int n = static_cast<int>(state.range(0));
    CiclosDeAtivacao::TResultado total;
    for (auto _ : state) {
        const auto r = ciclos.Rodar(n);
        total.sucessos += r.sucessos;
        total.falhas += r.falhas;
    }
    const TRecursos depois = ContarRecursos();
    state.counters["leaked_fds"] = depois.descritores - antes.descritores;
    state.counters["leaked_threads"] = depois.threads - antes.threads;
    state.counters["failed_share"] = static_cast<double>(total.falhas) / (total.falhas + total.sucessos);
    state.SetItemsProcessed(state.iterations() * n);
    if (depois.descritores != antes.descritores || depois.threads != antes.threads)
        state.SkipWithError("descriptors or threads leaked");
}
BENCHMARK(BM_ActivationCycles)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
