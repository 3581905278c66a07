#pragma once
// What the benchmarks of whole processes share.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace vornbal
