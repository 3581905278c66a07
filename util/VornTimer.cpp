#include "util/VornTimer.h"

#include <algorithm>
#include <chrono>

#include "util/VornUtil.h"

namespace vornbal {

bool TVornManualTimer::Tick() {
    if (!fs_enabled || !OnTimer) return false;
    OnTimer();
    return true;
}

TVornEventLoop& TVornEventLoop::Current() {
    thread_local TVornEventLoop loop;
    return loop;
}

std::unique_ptr<TVornLoopTimer> TVornEventLoop::CreateTimer() { return std::make_unique<TVornLoopTimer>(*this); }

void TVornEventLoop::Add(TVornLoopTimer* timer) {
    std::lock_guard lock(fs_mutex);
    fs_timers.push_back(timer);
}

void TVornEventLoop::Remove(TVornLoopTimer* timer) {
    std::lock_guard lock(fs_mutex);
    fs_timers.erase(std::remove(fs_timers.begin(), fs_timers.end(), timer), fs_timers.end());
    fs_changed = true;
}

void TVornEventLoop::Changed() {
    std::lock_guard lock(fs_mutex);
    fs_changed = true;
    fs_wake.notify_all();
}

void TVornEventLoop::Quit() {
    std::lock_guard lock(fs_mutex);
    fs_quit = true;
    fs_wake.notify_all();
}

void TVornEventLoop::Run(int timeoutMs) {
    const long long fim = timeoutMs < 0 ? -1 : AgoraMs() + timeoutMs;
    std::unique_lock lock(fs_mutex);
    // A Quit that came before Run (a signal during start-up) still counts.
    for (;;) {
        if (fs_quit) break;
        const long long agora = AgoraMs();
        if (fim >= 0 && agora >= fim) break;

        // The earliest due timer; handlers run unlocked, so a handler may
        // enable, disable or destroy timers (its own included).
        TVornLoopTimer* proximo = nullptr;
        for (auto* t : fs_timers)
            if (t->fs_enabled && t->fs_interval > 0 && (proximo == nullptr || t->fs_due < proximo->fs_due)) proximo = t;

        if (proximo != nullptr && proximo->fs_due <= agora) {
            proximo->fs_due = agora + proximo->fs_interval;
            auto handler = proximo->OnTimer;
            lock.unlock();
            if (handler) handler();
            lock.lock();
            continue;
        }
        long long ate = proximo != nullptr ? proximo->fs_due : fim;
        if (fim >= 0 && ate > fim) ate = fim;
        fs_changed = false;
        auto pronto = [this] { return fs_quit || fs_changed; };
        if (ate < 0)
            fs_wake.wait(lock, pronto);
        else
            fs_wake.wait_for(lock, std::chrono::milliseconds(ate - agora), pronto);
    }
    fs_quit = false;
}

TVornLoopTimer::TVornLoopTimer(TVornEventLoop& loop) : fs_loop(loop) {
    fs_due = AgoraMs() + fs_interval;
    fs_loop.Add(this);
}

TVornLoopTimer::~TVornLoopTimer() { fs_loop.Remove(this); }

void TVornLoopTimer::SetInterval(int milissegundos) {
    fs_interval = milissegundos;
    fs_due = AgoraMs() + milissegundos;
    fs_loop.Changed();
}

void TVornLoopTimer::SetEnabled(bool enabled) {
    if (enabled && !fs_enabled) fs_due = AgoraMs() + fs_interval;
    fs_enabled = enabled;
    fs_loop.Changed();
}

}  // namespace vornbal
