// Costs of `vornbal serve --mqtt`, against a local mosquitto.
//
//   MqttCost/100:  CPU of the whole server with 100 scales whose weight
//                  changes 5 times a second each (500 readings a second),
//                  without and with publishing them to the broker
//                  (target: at most 1 % of a core more with it)
//   MqttDelay:     from the time a reading was made (its "time") to its
//                  arrival at a subscriber over loopback; median and worst
//                  of 50 changes (target: median <= 20 ms)

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Processo.h"
#include "TestSupport.h"

using namespace vornbal;

namespace {

const std::string kServe = std::string(VORNBAL_BIN_DIR) + "/vornbal-serve";
const std::string kSim = std::string(VORNBAL_BIN_DIR) + "/vornbal-sim";

// An anonymous broker on a free port, up until destroyed.
struct TBroker {
    // Members are destroyed in reverse order, so the process object goes before the directory that
    // holds its configuration.
    test::TempDir Pasta;
    int Porta = test::FreeLoopbackPort();
    std::unique_ptr<TProcesso> Processo;
    TBroker() {
        const std::string conf = (std::filesystem::path(Pasta.Path()) / "mosquitto.conf").string();
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // mosquitto reads it. Started as root, mosquitto would otherwise switch to an unprivileged
        // user.
        std::ofstream(conf) << (::geteuid() == 0 ? "user root\n" : "") << "listener " << Porta
                            << " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 100000\n";
        Processo = std::make_unique<TProcesso>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", conf}, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(Porta); }
};

struct TSimulador {
    std::unique_ptr<TProcesso> Processo;
    std::string Porta;
};

// escalas Lider scales sending on their own every 100 ms, and the server on them.
struct TLoja {
    std::vector<TSimulador> Sims;
    std::unique_ptr<TProcesso> Serve;
    // The simulators come first because the server's arguments need the port each one prints as
    // its first line.
    TLoja(int escalas, const std::vector<std::string>& extras) {
        std::vector<std::string> argumentos{kServe, "--listen", "127.0.0.1:0"};
        for (int i = 0; i < escalas; ++i) {
            Sims.push_back({std::make_unique<TProcesso>(std::vector<std::string>{kSim, "--model", "balLider", "--pty",
                                                                                 "--weight", "1.25", "--continuous",
                                                                                 "100"},
                                                        true),
                            {}});
            Sims.back().Porta = Sims.back().Processo->LerLinha(5000).value_or("");
            // The first scale gets the id s0, which is also the topic level BM_MqttDelay
            // subscribes to.
            argumentos.insert(argumentos.end(),
                              {"--scale", "s" + std::to_string(i) + "=balLider@" + Sims.back().Porta + ",interval=100"});
        }
        argumentos.insert(argumentos.end(), extras.begin(), extras.end());
        Serve = std::make_unique<TProcesso>(argumentos, false);
        Serve->LerLinha(20000);
    }
    // Each scale's weight changes veces times a second for segundos.
    void Mudar(int vezes, double segundos) {
        const auto fim = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
        int n = 0;
        while (std::chrono::steady_clock::now() < fim) {
            // The weight climbs from 1.00 to 1.49 in steps of 0.01 and then wraps: n = 49 gives
            // 1.49, n = 50 gives 1.00 again. Consecutive rounds therefore always differ.
            const std::string peso = std::to_string(1 + (n++ % 50) * 0.01);
            for (auto& s : Sims) s.Processo->Escrever("weight " + peso + "\n");
            // With vezes = 5 this sleeps 200 ms, and the writes add to it, so the real rate is
            // slightly lower. vezes must be positive.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / vezes));
        }
    }
};

// Puts the same load on two fresh servers, first plain and then publishing. The broker runs during
// both, and only the server's process is measured, so simulators and broker stay out of the
// figures.
void BM_MqttCost(benchmark::State& state) {
    const int escalas = static_cast<int>(state.range(0));
    TBroker broker;
    for (auto _ : state) {
        for (const bool mqtt : {false, true}) {
            std::vector<std::string> extras;
            if (mqtt) extras = {"--mqtt", broker.Url(), "--mqtt-prefix", "bench/loja"};
            TLoja loja(escalas, extras);
            // The 14 s of changes cover the 3 s start-up and the 10 s measurement, with a second
            // to spare.
            std::thread mudar([&] { loja.Mudar(5, 14); });
            std::this_thread::sleep_for(std::chrono::seconds(3));  // past the start-up
            const double nucleo = PercentualDeNucleo(loja.Serve->Pid(), std::chrono::seconds(10));
            // The thread uses loja by reference, so it must end before loja leaves scope.
            mudar.join();
            state.counters[mqtt ? "mqtt_core_percent" : "plain_core_percent"] = nucleo;
        }
        state.counters["extra_core_percent"] = state.counters["mqtt_core_percent"] - state.counters["plain_core_percent"];
    }
}
BENCHMARK(BM_MqttCost)->Arg(100)->ArgName("scales")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A subscriber that notes, for each reading, how long after its "time" it came.
struct TAtrasos {
    // Guards Ms, which mosquitto's network thread fills while the benchmark thread waits and
    // reads.
    std::mutex Mutex;
    std::condition_variable Mudou;
    std::vector<double> Ms;
};

// Changes one scale's weight step by step, waiting for a reading after each step, while a callback
// on mosquitto's thread records the delays.
void BM_MqttDelay(benchmark::State& state) {
    TBroker broker;
    TLoja loja(1, {"--mqtt", broker.Url(), "--mqtt-prefix", "bench/atraso"});
    TAtrasos atrasos;
    mosquitto_lib_init();
    // A null id lets the library generate one, which requires the clean session flag. The last
    // argument comes back to the callback as obj.
    mosquitto* m = mosquitto_new(nullptr, true, &atrasos);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_message_v5_callback_set(m, [](mosquitto*, void* obj, const mosquitto_message* msg, const mosquitto_property*) {
        // Taken before parsing, so that the parsing time is not counted. The wall clock is needed
        // because "time" is a wall-clock stamp.
        const auto chegada = std::chrono::system_clock::now();
        // The payload has no guaranteed terminator, so its length bounds the parse. The final
        // false yields a discarded value instead of an exception, which must not unwind through
        // the C library.
        const auto j = nlohmann::json::parse(static_cast<const char*>(msg->payload),
                                             static_cast<const char*>(msg->payload) + msg->payloadlen, nullptr, false);
        if (j.is_discarded() || !j.contains("time") || !j["time"].is_string()) return;
        // "2026-12-16T10:20:30.123Z"
        std::tm tm{};
        int ms = 0;
        const std::string hora = j["time"].get<std::string>();
        if (::strptime(hora.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr) return;
        // The date and time up to the seconds take 19 characters and the dot sits at index 19, so
        // index 20 starts the milliseconds: "123Z" gives 123.
        ms = std::atoi(hora.c_str() + 20);
        // timegm reads the fields as UTC, as the Z demands; mktime would shift them by the local
        // time zone.
        const auto lida = std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(ms);
        auto* a = static_cast<TAtrasos*>(obj);
        std::lock_guard lock(a->Mutex);
        a->Ms.push_back(std::chrono::duration<double, std::milli>(chegada - lida).count());
        a->Mudou.notify_all();
    });
    mosquitto_connect(m, "127.0.0.1", broker.Porta, 30);
    mosquitto_subscribe(m, nullptr, "bench/atraso/s0/reading", 1);
    mosquitto_loop_start(m);
    // Gives the subscription time to take effect; readings that arrive meanwhile are cleared
    // below.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (auto _ : state) {
        {
            std::lock_guard lock(atrasos.Mutex);
            atrasos.Ms.clear();
        }
        for (int i = 0; i < 50; ++i) {
            loja.Sims[0].Processo->Escrever("weight " + std::to_string(2 + i * 0.01) + "\n");
            std::unique_lock lock(atrasos.Mutex);
            // Step i waits for i + 1 readings in total, so the first needs one. The predicate also
            // catches a reading that came before the wait began. After a lost reading the count
            // lags, and later steps can each use their full 2 s.
            atrasos.Mudou.wait_for(lock, std::chrono::seconds(2), [&] { return atrasos.Ms.size() > static_cast<std::size_t>(i); });
        }
        std::lock_guard lock(atrasos.Mutex);
        std::vector<double> v = atrasos.Ms;
        std::sort(v.begin(), v.end());
        // Keeps the median and v.back() off an empty vector; break, unlike return, still reaches
        // the clean-up after the loop.
        if (v.empty()) {
            state.SkipWithError("no reading reached the subscriber");
            break;
        }
        // With 50 readings this is index 25, the upper of the two middle values.
        state.counters["median_ms"] = v[v.size() / 2];
        state.counters["worst_ms"] = v.back();
        state.counters["readings"] = static_cast<double>(v.size());
    }
    // Disconnecting lets the network thread finish, which loop_stop without force waits for. Only
    // then may m be destroyed, since that thread uses it.
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
}
BENCHMARK(BM_MqttDelay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
