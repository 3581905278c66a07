#pragma once
// What the benchmarks of whole processes share.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vornbal {

// CPU time of every thread of the process, in nanoseconds.
inline long long CpuNs(pid_t pid) {
    long long total = 0;
    std::error_code erro;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", erro)) {
        std::ifstream schedstat(t.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns) total += ns;
    }
    return total;
}

// The share of one core the process uses over the next janela, in percent.
inline double PercentualDeNucleo(pid_t pid, std::chrono::seconds janela) {
    const long long antes = CpuNs(pid);
    const auto inicio = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(janela);
    const double decorrido = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    return 100.0 * static_cast<double>(CpuNs(pid) - antes) / 1e9 / decorrido;
}

}  // namespace vornbal
