#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "util/VornTimer.h"
#include "util/VornUtil.h"

using namespace vornbal;

namespace {
// What a loaded machine may add to a wait: only that the wait ends, far
// short of a long time-out, is checked.
constexpr long long kSlackMs = 3000;
constexpr int kLongMs = 10000;
}  // namespace

TEST(ManualTimer, TicksOnlyWhenEnabledAndAssigned) {
    TVornManualTimer timer;
    int ticks = 0;
    EXPECT_FALSE(timer.Tick());  // no handler
    timer.OnTimer = [&] { ++ticks; };
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Tick());
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Tick());
    EXPECT_EQ(ticks, 1);
}

TEST(EventLoop, RunsDueTimersOnTheCallingThread) {
    TVornEventLoop loop;
    auto timer = loop.CreateTimer();
    timer->SetInterval(20);
    int ticks = 0;
    const auto caller = std::this_thread::get_id();
    bool sameThread = true;
    timer->OnTimer = [&] {
        sameThread = sameThread && std::this_thread::get_id() == caller;
        if (++ticks == 3) loop.Quit();
    };
    timer->SetEnabled(true);
    const long long start = AgoraMs();
    loop.Run(5000);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(sameThread);
    EXPECT_GE(AgoraMs() - start, 55);
}

TEST(EventLoop, DisabledAndZeroIntervalTimersNeverTick) {
    TVornEventLoop loop;
    auto disabled = loop.CreateTimer();
    auto zero = loop.CreateTimer();
    int ticks = 0;
    disabled->SetInterval(5);
    disabled->SetEnabled(false);
    disabled->OnTimer = [&] { ++ticks; };
    zero->SetInterval(0);
    zero->OnTimer = [&] { ++ticks; };
    const long long start = AgoraMs();
    loop.Run(60);
    EXPECT_EQ(ticks, 0);
    EXPECT_GE(AgoraMs() - start, 55);
}

TEST(EventLoop, QuitFromAnotherThreadAndBeforeRun) {
    TVornEventLoop loop;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        loop.Quit();
    });
    const long long start = AgoraMs();
    loop.Run();  // no time-out: only Quit ends it
    other.join();
    EXPECT_LT(AgoraMs() - start, kSlackMs);

    loop.Quit();  // before Run, as a signal during start-up would
    const long long again = AgoraMs();
    loop.Run(kLongMs);
    EXPECT_LT(AgoraMs() - again, kSlackMs);
}

TEST(EventLoop, HandlerMayDestroyItsOwnTimerAndExceptionsReachTheCaller) {
    TVornEventLoop loop;
    auto timer = loop.CreateTimer();
    timer->SetInterval(1);
    // Ends at the tick, however late a busy machine lets it come; the reset
    // comes last, as the handler's closure goes with the timer.
    timer->OnTimer = [&] {
        loop.Quit();
        timer.reset();
    };
    loop.Run(kLongMs);
    EXPECT_EQ(timer, nullptr);

    auto failing = loop.CreateTimer();
    failing->SetInterval(1);
    failing->OnTimer = [] { throw Exception("falhou"); };
    EXPECT_THROW(loop.Run(1000), Exception);
}

TEST(EventLoop, PostedTasksRunInOrderOnTheLoopThreadAndWakeIt) {
    TVornEventLoop loop;
    std::vector<int> ordem;
    std::thread::id onde;
    long long acordou = 0;
    std::thread outra([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const long long postado = AgoraMs();
        for (int i = 0; i < 3; ++i) loop.Post([&, i] { ordem.push_back(i); });
        loop.Post([&, postado] {
            onde = std::this_thread::get_id();
            acordou = AgoraMs() - postado;
            loop.Quit();
        });
    });
    loop.Run(kLongMs);  // no timer: only a posted task can end this early
    outra.join();
    EXPECT_EQ(ordem, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onde, std::this_thread::get_id());
    EXPECT_LT(acordou, kSlackMs);
}

TEST(EventLoop, DueTimersTakeTheirTurnBetweenQueuedTasks) {
    // Monitoring must not stall while a queue of slow requests drains.
    TVornEventLoop loop;
    auto timer = loop.CreateTimer();
    timer->SetInterval(10);
    std::vector<char> ordem;
    timer->OnTimer = [&] { ordem.push_back('t'); };
    for (int i = 0; i < 5; ++i)
        loop.Post([&] {
            ordem.push_back('p');
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a slow reading
        });
    loop.Post([&] { loop.Quit(); });
    loop.Run(5000);
    const std::string visto(ordem.begin(), ordem.end());
    EXPECT_EQ(std::count(visto.begin(), visto.end(), 'p'), 5) << visto;
    // After the first task every later one found the timer due first.
    EXPECT_NE(visto.find("ptptptptp"), std::string::npos) << visto;
}

TEST(EventLoop, TaskLeftUnrunIsDestroyedWithTheLoop) {
    std::future<int> resposta;
    {
        TVornEventLoop loop;
        auto promessa = std::make_shared<std::promise<int>>();
        resposta = promessa->get_future();
        loop.Post([promessa] { promessa->set_value(1); });
    }
    // A waiter learns at once that no answer will come.
    ASSERT_EQ(resposta.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(resposta.get(), std::future_error);
}

TEST(Currency, FromDoubleRoundsAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(CurrencyFromDouble(9.99).TenThousandths(), 99900);
    EXPECT_EQ(CurrencyFromDouble(-0.00005).TenThousandths(), -1);
    // Only the explicit, rounding conversion turns a double into money.
    static_assert(!std::is_convertible_v<double, Currency>);
    static_assert(!std::is_constructible_v<Currency, double>);
    static_assert(!std::is_constructible_v<Currency, float>);
    static_assert(std::is_constructible_v<Currency, long long>);
    EXPECT_DOUBLE_EQ(CurrencyToDouble(CurrencyFromDouble(12345.6789)), 12345.6789);
    EXPECT_THROW(CurrencyFromDouble(1e20), Exception);
    EXPECT_THROW(CurrencyFromDouble(std::numeric_limits<double>::quiet_NaN()), Exception);
}
