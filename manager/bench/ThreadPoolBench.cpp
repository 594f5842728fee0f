#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <latch>

#include "BenchRatio.h"
#include "SmartPtr.h"
#include "threading/AutoEvent.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"

namespace {

constexpr int kJobs = 10000;
constexpr unsigned kHelpers = 8;

class TinyJob : public hx::threading::ThreadCallBackBase {
public:
    explicit TinyJob(std::atomic<int>& count) : mCount(count) {}
    void emit() const override { mCount.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<int>& mCount;
};

// A batch of tiny jobs submitted at once; the batch ends when its completion
// event fires.
void Pool(benchmark::State& state)
{
    hx::threading::ThreadPool pool(kHelpers);
    std::atomic<int> count{0};
    for (auto _ : state) {
        hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent());
        for (int i = 0; i < kJobs; ++i) {
            pool.Execute(hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new TinyJob(count)), done, true);
        }
        hx::threading::WaitForObject(done, hx::threading::kInfinite);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kJobs);
}

void AsioPool(benchmark::State& state)
{
    boost::asio::thread_pool pool(kHelpers);
    std::atomic<int> count{0};
    for (auto _ : state) {
        std::latch done(kJobs);
        for (int i = 0; i < kJobs; ++i) {
            boost::asio::post(pool, [&] {
                count.fetch_add(1, std::memory_order_relaxed);
                done.count_down();
            });
        }
        done.wait();
    }
    pool.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kJobs);
}

}  // namespace

BENCHMARK(Pool)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AsioPool)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Pool", "AsioPool"}});
}
