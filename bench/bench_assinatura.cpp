// What a signature costs a sale: signing one journal line with an Ed25519
// key (target: 0.2 ms a sale) and checking it, on the system's Hogweed;
// and reading the secret key file, which a program does once at start.
// The library is opened before the clock starts: that is paid once per
// process, not per sale.

#include <benchmark/benchmark.h>

#include <string>

#include "TestSupport.h"
#include "util/VornAssinatura.h"

using namespace vornbal;

namespace {

// A sale line as the journal writes it, before its signature.
const std::string kLinha =
    R"({"n":1234,"time":"2026-12-16T09:30:01.250Z","scale":"balcao","event":"sale","id":"balcao-1234",)"
    R"("weight":1.25,"unit":"kg","reply":"[STX]01.250[ETX]",)"
    R"("prev":"9f2c6a1d3b7e4f5a8c0d2e1f6b9a7c3d5e8f0a2b4c6d8e0f1a3b5c7d9e1f2a4b",)"
    R"("hash":"41d7e2c9b5a3f1e8d6c4b2a0f9e7d5c3b1a9f8e6d4c2b0a8f7e5d3c1b9a7f6e4"})";

void BM_SignSaleLine(benchmark::State& state) {
    const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
    for (auto _ : state) benchmark::DoNotOptimize(chave.Assinar(kLinha));
}
BENCHMARK(BM_SignSaleLine)->Unit(benchmark::kMicrosecond);

void BM_VerifySaleLine(benchmark::State& state) {
    const TVornChaveSecreta chave = TVornChaveSecreta::Nova();
    const TAssinaturaEd25519 assinatura = chave.Assinar(kLinha);
    for (auto _ : state)
        if (!chave.Publica().Confere(kLinha, assinatura)) state.SkipWithError("a good signature was refused");
}
BENCHMARK(BM_VerifySaleLine)->Unit(benchmark::kMicrosecond);

void BM_ReadSecretKeyFile(benchmark::State& state) {
    const test::TempDir pasta;
    const std::string caminho = pasta.File("balcao.key");
    GravarParDeChaves(caminho, TVornChaveSecreta::Nova());
    for (auto _ : state) benchmark::DoNotOptimize(LerChaveSecreta(caminho).Publica());
}
BENCHMARK(BM_ReadSecretKeyFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
