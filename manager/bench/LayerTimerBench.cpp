#include <benchmark/benchmark.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "BenchRatio.h"
#include "Lockable.h"
#include "time/LayerTimer.h"
#include "time/Time.h"

namespace {

constexpr int kTimers = 100;

class StepClock : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNow += 16000; }

private:
    uint64_t mNow = 1'000'000;
};

void Count(void* data, const uint64_t&)
{
    ++*static_cast<uint64_t*>(data);
}

// One tick of a hand-driven timer with 100 callbacks due every tick.
void LayerTimerTick(benchmark::State& state)
{
    StepClock clock;
    hx::LayerTimer timer(16, clock);
    uint64_t calls = 0;
    std::vector<hx::threading::Lockable> locks(kTimers);
    for (int i = 0; i < kTimers; ++i) {
        timer.SetTimer(hx::LayerTimer::QUEUE_MIDDLE, static_cast<unsigned>(i), &Count, &calls, 1, &locks[i], "bench");
    }
    timer.Tick();
    for (auto _ : state) {
        timer.Tick();
    }
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTimers);
}

// The reference loop: try each lock, call, release.
void ReferenceTick(benchmark::State& state)
{
    struct Entry {
        void (*fn)(void*, const uint64_t&);
        void* data;
        hx::threading::Lockable* lock;
    };
    uint64_t calls = 0;
    std::vector<hx::threading::Lockable> locks(kTimers);
    std::vector<Entry> entries;
    for (int i = 0; i < kTimers; ++i) {
        entries.push_back({&Count, &calls, &locks[i]});
    }
    for (auto _ : state) {
        uint64_t now = hx::time::time_qs();
        for (Entry& e : entries) {
            if (e.lock->try_acquire_write()) {
                e.fn(e.data, now);
                e.lock->release();
            }
        }
    }
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTimers);
}

// The reference loop with each call timed, as the profile needs.
void ReferenceTimedTick(benchmark::State& state)
{
    uint64_t calls = 0;
    std::vector<hx::threading::Lockable> locks(kTimers);
    std::vector<hx::time::StopWatchCounter> statistics(kTimers);
    for (auto _ : state) {
        uint64_t now = hx::time::time_qs();
        for (int i = 0; i < kTimers; ++i) {
            if (locks[i].try_acquire_write()) {
                hx::time::StopWatch watch(statistics[i], true);
                Count(&calls, now);
                watch.Stop();
                locks[i].release();
            }
        }
    }
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTimers);
}

// Distance of consecutive ticks from the period, in microseconds.
struct Jitter {
    double mean = 0;
    double max = 0;
    double meanTick = 0;
};

Jitter Measure(const std::vector<uint64_t>& stamps, double periodQs)
{
    Jitter j;
    for (size_t i = 1; i < stamps.size(); ++i) {
        double d = std::fabs(double(stamps[i] - stamps[i - 1]) - periodQs);
        j.mean += d;
        j.max = std::max(j.max, d);
    }
    j.mean /= double(stamps.size() - 1);
    j.meanTick = double(stamps.back() - stamps.front()) / double(stamps.size() - 1);
    return j;
}

Jitter gTimerJitter;
Jitter gTimerfdJitter;
constexpr int kJitterTicks = 250;

uint64_t MonotonicQs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void LayerTimerJitter(benchmark::State& state)
{
    for (auto _ : state) {
        hx::LayerTimer timer(16);
        struct Stamps {
            std::mutex lock;
            std::vector<uint64_t> at;
            static void Record(void* data, const uint64_t&)
            {
                auto* s = static_cast<Stamps*>(data);
                std::lock_guard<std::mutex> guard(s->lock);
                s->at.push_back(MonotonicQs());
            }
        } stamps;
        unsigned id = timer.SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &Stamps::Record, &stamps, 1, nullptr, "jitter");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> guard(stamps.lock);
            if (stamps.at.size() > kJitterTicks) {
                break;
            }
        }
        timer.KillTimer(id, nullptr);
        std::lock_guard<std::mutex> guard(stamps.lock);
        gTimerJitter = Measure(stamps.at, 16000);
    }
    state.counters["mean_jitter_us"] = gTimerJitter.mean;
    state.counters["max_jitter_us"] = gTimerJitter.max;
    state.counters["mean_tick_us"] = gTimerJitter.meanTick;
}

// A periodic timerfd read in a loop: the kernel keeps the schedule.
void TimerfdJitter(benchmark::State& state)
{
    for (auto _ : state) {
        int fd = timerfd_create(CLOCK_MONOTONIC, 0);
        itimerspec spec{{0, 16'000'000}, {0, 16'000'000}};
        timerfd_settime(fd, 0, &spec, nullptr);
        std::vector<uint64_t> stamps;
        while (stamps.size() <= kJitterTicks) {
            uint64_t expirations = 0;
            if (read(fd, &expirations, sizeof expirations) == sizeof expirations) {
                stamps.push_back(MonotonicQs());
            }
        }
        close(fd);
        gTimerfdJitter = Measure(stamps, 16000);
    }
    state.counters["mean_jitter_us"] = gTimerfdJitter.mean;
    state.counters["max_jitter_us"] = gTimerfdJitter.max;
    state.counters["mean_tick_us"] = gTimerfdJitter.meanTick;
}

}  // namespace

BENCHMARK(LayerTimerTick);
BENCHMARK(ReferenceTick);
BENCHMARK(ReferenceTimedTick);
BENCHMARK(LayerTimerJitter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TimerfdJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    int result = hx::bench::RunWithRatios(argc, argv, {{"LayerTimerTick", "ReferenceTick"}, {"LayerTimerTick", "ReferenceTimedTick"}});
    if (gTimerfdJitter.mean > 0) {
        std::printf("ratio mean jitter LayerTimer / timerfd = %.3f (%.1f us / %.1f us), max %.0f us / %.0f us\n",
                    gTimerJitter.mean / gTimerfdJitter.mean, gTimerJitter.mean, gTimerfdJitter.mean, gTimerJitter.max,
                    gTimerfdJitter.max);
    }
    return result;
}
