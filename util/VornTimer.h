#pragma once
// The monitoring timer. The component only needs an interval, an enabled
// flag and a handler run on the owning thread; the host supplies the
// implementation: the plain event loop below for programs without a GUI, a
// manual one for tests, or the GUI toolkit's own timer.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vornbal {

class IVornTimer {
public:
    virtual ~IVornTimer() = default;
    virtual void SetInterval(int milissegundos) = 0;
    virtual int Interval() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    // Called on the owning thread at each tick.
    std::function<void()> OnTimer;
};

// A timer that ticks only when a test says so.
class TVornManualTimer : public IVornTimer {
public:
    void SetInterval(int milissegundos) override { fs_interval = milissegundos; }
    int Interval() const override { return fs_interval; }
    void SetEnabled(bool enabled) override { fs_enabled = enabled; }
    bool Enabled() const override { return fs_enabled; }
    // Fires one tick when enabled; returns whether it fired.
    bool Tick();

private:
    int fs_interval = 1000;
    bool fs_enabled = true;
};

class TVornLoopTimer;

// The state a loop shares with its timers. A timer holds it, not the loop,
// so a timer may outlive its loop: an application-wide component whose
// thread's loop (a thread_local) is already gone, or one destroyed on
// another thread after a join, stays safe; such a timer just never ticks.
struct TVornEventLoopEstado {
    std::mutex Mutex;
    std::condition_variable Acordar;
    std::vector<TVornLoopTimer*> Timers;
    std::deque<std::function<void()>> Tarefas;  // posted from other threads
    bool Sair = false;
    bool Mudou = false;
};

// A minimal event loop for programs without a GUI: runs the due handlers of
// its timers, and the tasks other threads post to it, on the thread that
// calls Run, sleeping on a condition until the next one is due or Quit is
// called (Post and Quit may come from any thread).
class TVornEventLoop {
public:
    TVornEventLoop();
    TVornEventLoop(const TVornEventLoop&) = delete;
    TVornEventLoop& operator=(const TVornEventLoop&) = delete;

    // The loop of the calling thread, used by timers created without one.
    static TVornEventLoop& Current();

    // Runs until Quit or until the time-out passes (negative: no limit).
    void Run(int timeoutMs = -1);
    void Quit();
    // Queues a task for the loop's thread; tasks run in the order posted,
    // one at a time between the timers that fall due. Tasks still queued
    // when the loop is destroyed are destroyed unrun: where someone waits
    // for them, post a Quit and Run once more to drain the queue first.
    void Post(std::function<void()> tarefa);
    std::unique_ptr<TVornLoopTimer> CreateTimer();

private:
    friend class TVornLoopTimer;
    std::shared_ptr<TVornEventLoopEstado> fs_estado;
};

class TVornLoopTimer : public IVornTimer {
public:
    explicit TVornLoopTimer(TVornEventLoop& loop);
    ~TVornLoopTimer() override;
    TVornLoopTimer(const TVornLoopTimer&) = delete;
    TVornLoopTimer& operator=(const TVornLoopTimer&) = delete;
    void SetInterval(int milissegundos) override;
    int Interval() const override { return fs_interval; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return fs_enabled; }

private:
    friend class TVornEventLoop;
    // Changes the timer's state under the loop's lock and wakes the loop.
    template <class F>
    void Alterar(F&& alteracao);

    std::shared_ptr<TVornEventLoopEstado> fs_estado;
    int fs_interval = 1000;
    bool fs_enabled = true;
    long long fs_due = 0;  // monotonic ms of the next tick
};

}  // namespace vornbal
