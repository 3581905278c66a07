/*
 * Runs timers and posted tasks on one thread without a GUI. Run scans the shared state under its
 * mutex, picks the enabled timer that is due first, and calls its handler, or else one queued
 * task, with the mutex released. When neither is ready it sleeps, and Post, Quit and timer changes
 * set a flag in that state and signal the condition to start a new scan.
 */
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

TVornEventLoop::TVornEventLoop() : fs_estado(std::make_shared<TVornEventLoopEstado>()) {}

TVornEventLoop& TVornEventLoop::Current() {
    thread_local TVornEventLoop loop;
    return loop;
}

std::unique_ptr<TVornLoopTimer> TVornEventLoop::CreateTimer() { return std::make_unique<TVornLoopTimer>(*this); }

void TVornEventLoop::Quit() {
    std::lock_guard lock(fs_estado->Mutex);
    fs_estado->Sair = true;
    fs_estado->Acordar.notify_all();
}

void TVornEventLoop::Post(std::function<void()> tarefa) {
    std::lock_guard lock(fs_estado->Mutex);
    fs_estado->Tarefas.push_back(std::move(tarefa));
    fs_estado->Mudou = true;
    fs_estado->Acordar.notify_all();
}

void TVornEventLoop::Run(int timeoutMs) {
    TVornEventLoopEstado& e = *fs_estado;
    const long long fim = timeoutMs < 0 ? -1 : AgoraMs() + timeoutMs;
    std::unique_lock lock(e.Mutex);
    // A Quit that came before Run (a signal during start-up) still counts.
    for (;;) {
        if (e.Sair) break;
        const long long agora = AgoraMs();
        if (fim >= 0 && agora >= fim) break;

        // The earliest due timer; handlers run unlocked, so a handler may
        // enable, disable or destroy timers (its own included).
        TVornLoopTimer* proximo = nullptr;
        for (auto* t : e.Timers)
            if (t->fs_enabled && t->fs_interval > 0 && (proximo == nullptr || t->fs_due < proximo->fs_due)) proximo = t;

        if (proximo != nullptr && proximo->fs_due <= agora) {
            // Counted from now, not from the old due time, so missed ticks are not made up: due at
            // 1000, run at 3500 with interval 1000, next at 4500. Set before unlocking because the
            // handler may destroy the timer.
            proximo->fs_due = agora + proximo->fs_interval;
            // A copy, since the timer and its OnTimer may be gone while the handler runs.
            auto handler = proximo->OnTimer;
            lock.unlock();
            if (handler) handler();
            lock.lock();
            continue;
        }
        // A due timer goes before the next task, so a long queue of tasks
        // does not hold the timers up.
        if (!e.Tarefas.empty()) {
            auto tarefa = std::move(e.Tarefas.front());
            e.Tarefas.pop_front();
            lock.unlock();
            tarefa();
            // Destroyed unlocked too: its captures may post or take locks.
            tarefa = nullptr;
            lock.lock();
            continue;
        }
        // Stays -1, a wait without limit, when there is neither a timer nor a time-out; with a
        // tick due at 5000 and the end at 3000 it becomes 3000.
        long long ate = proximo != nullptr ? proximo->fs_due : fim;
        if (fim >= 0 && ate > fim) ate = fim;
        // Cleared under the same lock as the scan, so a later change sets it again and ends the
        // wait.
        e.Mudou = false;
        auto pronto = [&e] { return e.Sair || e.Mudou; };
        if (ate < 0)
            e.Acordar.wait(lock, pronto);
        else
            e.Acordar.wait_for(lock, std::chrono::milliseconds(ate - agora), pronto);
    }
    // Uses up the Quit, so the next Run starts afresh with the tasks still queued.
    e.Sair = false;
}

template <class F>
void TVornLoopTimer::Alterar(F&& alteracao) {
    std::lock_guard lock(fs_estado->Mutex);
    alteracao();
    fs_estado->Mudou = true;
    fs_estado->Acordar.notify_all();
}

TVornLoopTimer::TVornLoopTimer(TVornEventLoop& loop) : fs_estado(loop.fs_estado) {
    std::lock_guard lock(fs_estado->Mutex);
    fs_due = AgoraMs() + fs_interval;
    fs_estado->Timers.push_back(this);
}

TVornLoopTimer::~TVornLoopTimer() {
    Alterar([this] {
        auto& timers = fs_estado->Timers;
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    });
}

// Restarts the countdown; zero or less keeps Run from picking the timer.
void TVornLoopTimer::SetInterval(int milissegundos) {
    Alterar([&] {
        fs_interval = milissegundos;
        fs_due = AgoraMs() + milissegundos;
    });
}

void TVornLoopTimer::SetEnabled(bool enabled) {
    Alterar([&] {
        // Enabling a timer that is already enabled keeps its due time.
        if (enabled && !fs_enabled) fs_due = AgoraMs() + fs_interval;
        fs_enabled = enabled;
    });
}

}  // namespace vornbal
