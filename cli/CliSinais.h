#pragma once
// SIGINT and SIGTERM end a running event loop cleanly: they are blocked in
// the process and a small thread waits for them and quits the loop, since
// quitting takes a lock and cannot be done from a signal handler.

#include <atomic>
#include <thread>

#include "util/VornTimer.h"

namespace vornbal::cli {

class TSinaisDeParada {
public:
    // Call before any other thread starts, so they inherit the blocked set.
    explicit TSinaisDeParada(TVornEventLoop& loop);
    TSinaisDeParada(const TSinaisDeParada&) = delete;
    TSinaisDeParada& operator=(const TSinaisDeParada&) = delete;
    ~TSinaisDeParada();

    bool Recebido() const noexcept { return fs_recebido.load(); }

private:
    TVornEventLoop& fs_loop;
    std::atomic<bool> fs_fim{false};
    std::atomic<bool> fs_recebido{false};
    std::thread fs_espera;
};

}  // namespace vornbal::cli
