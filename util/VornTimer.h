#pragma once
// The monitoring timer. The component only needs an interval, an enabled
// flag and a handler run on the owning thread; the host supplies the
// implementation: the plain event loop below for programs without a GUI, a
// manual one for tests, or the GUI toolkit's own timer.

#include <condition_variable>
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

// A minimal event loop for programs without a GUI: runs the due handlers of
// its timers on the thread that calls Run, sleeping on a condition until
// the next one is due or Quit is called (Quit may come from any thread).
class TVornEventLoop {
public:
    TVornEventLoop() = default;
    TVornEventLoop(const TVornEventLoop&) = delete;
    TVornEventLoop& operator=(const TVornEventLoop&) = delete;

    // The loop of the calling thread, used by timers created without one.
    static TVornEventLoop& Current();

    // Runs until Quit or until the time-out passes (negative: no limit).
    void Run(int timeoutMs = -1);
    void Quit();
    std::unique_ptr<TVornLoopTimer> CreateTimer();

private:
    friend class TVornLoopTimer;
    void Add(TVornLoopTimer* timer);
    void Remove(TVornLoopTimer* timer);
    void Changed();

    std::mutex fs_mutex;
    std::condition_variable fs_wake;
    std::vector<TVornLoopTimer*> fs_timers;
    bool fs_quit = false;
    bool fs_changed = false;
};

class TVornLoopTimer : public IVornTimer {
public:
    explicit TVornLoopTimer(TVornEventLoop& loop);
    ~TVornLoopTimer() override;
    void SetInterval(int milissegundos) override;
    int Interval() const override { return fs_interval; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return fs_enabled; }

private:
    friend class TVornEventLoop;
    TVornEventLoop& fs_loop;
    int fs_interval = 1000;
    bool fs_enabled = true;
    long long fs_due = 0;  // monotonic ms of the next tick
};

}  // namespace vornbal
