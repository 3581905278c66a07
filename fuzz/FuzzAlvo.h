#pragma once
// The libFuzzer side of a target: runs one input through its entry and
// turns every fault into abort() with a message, which libFuzzer records
// as a crash with the input that caused it.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "fuzz/FuzzEntradas.h"
#include "util/VornException.h"

namespace vornbal::fuzz {

// One input may take this much; a decoder that needs more would stall a
// till's reading loop. CPU time of the thread, not wall time: on a shared
// machine a descheduled run is not a slow one.
constexpr double kLimiteMs = 10.0;

inline double CpuDaThreadMs() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

[[noreturn]] inline void Falha(const char* alvo, const char* oque, const char* detalhe) {
    std::fprintf(stderr, "\n%s: FAULT: %s: %s\n", alvo, oque, detalhe);
    std::abort();
}

// Runs one input and returns the CPU time it took; a fault aborts.
inline double Executar(const char* alvo, TEntrada entrada, std::string_view bytes) {
    const double inicio = CpuDaThreadMs();
    try {
        entrada(bytes);
    } catch (const TPropriedadeViolada& e) {
        Falha(alvo, "property broken", e.what());
    } catch (const vornbal::Exception&) {
        // The library's own exception is an ordinary outcome.
    } catch (const std::exception& e) {
        Falha(alvo, "unexpected exception", e.what());
    } catch (...) {
        Falha(alvo, "unexpected exception", "not derived from std::exception");
    }
    return CpuDaThreadMs() - inicio;
}

inline int ExecutarAlvo(const char* alvo, TEntrada entrada, const std::uint8_t* dados, std::size_t tamanho) {
    const std::string_view bytes(reinterpret_cast<const char*>(dados), tamanho);
    const double gasto = Executar(alvo, entrada, bytes);
    if (gasto <= kLimiteMs) return 0;
    // Page faults and cache misses of a loaded machine are CPU time too; an
    // input is slow when a second run is slow as well.
    const double segundo = Executar(alvo, entrada, bytes);
    if (segundo > kLimiteMs) {
        char detalhe[96];
        std::snprintf(detalhe, sizeof detalhe, "%.2f and %.2f ms of CPU on one input (limit %.0f ms)", gasto, segundo,
                      kLimiteMs);
        Falha(alvo, "too slow", detalhe);
    }
    return 0;
}

// One input before the clock starts, so the first timed one does not pay
// for the process's lazy set-up (locale, static tables, first allocations).
inline int Aquecer(const char* alvo, TEntrada entrada) {
    Executar(alvo, entrada, "0");
    return 0;
}

}  // namespace vornbal::fuzz

// Defines the target's libFuzzer entry points.
#define VORNBAL_ALVO_FUZZ(nome, entrada)                                                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                    \
        return vornbal::fuzz::Aquecer(nome, entrada);                                        \
    }                                                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) { \
        return vornbal::fuzz::ExecutarAlvo(nome, entrada, dados, tamanho);                   \
    }
