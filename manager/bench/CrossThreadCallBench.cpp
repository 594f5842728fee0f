#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "BenchRatio.h"
#include "PlainQueue.h"
#include "threading/ThreadObj.h"
#include "threading/Wait.h"

namespace {

using hx::smart_ptr::Ptr;
using namespace hx::threading;

struct Worker : hx::delegate::comfort::CallBack {
    long sum = 0;
    void Add(int v) { sum += v; }
};

class AddOp : public ThreadCallBackBase {
public:
    explicit AddOp(Worker& w) : mWorker(w) {}
    void emit() const override { mWorker.Add(1); }

private:
    Worker& mWorker;
};

// A queued call of a member function with a copied argument, and the wait
// for its completion: Execute packs the call, the thread object serves it.
void ThreadObj_ExecuteRoundTrip(benchmark::State& state)
{
    ThreadObj target;
    target.Start();
    Worker worker;
    Ptr<CountableEvent> done(new CountableEvent);
    for (auto _ : state) {
        target.Execute(&worker, &Worker::Add, 1, done);
        WaitForObject(done, kInfinite);
    }
    target.FinishThread(0);
    benchmark::DoNotOptimize(worker.sum);
}

// The queue alone: a prepared operation through ScheduleOperation.
void ThreadObj_ScheduleRoundTrip(benchmark::State& state)
{
    ThreadObj target;
    target.Start();
    Worker worker;
    Ptr<ThreadCallBackBase> op(new AddOp(worker));
    Ptr<CountableEvent> done(new CountableEvent);
    for (auto _ : state) {
        done->IncrementTicks(1);
        target.ScheduleOperation(op, done);
        WaitForObject(done, kInfinite);
    }
    target.FinishThread(0);
    benchmark::DoNotOptimize(worker.sum);
}

using hx::bench::PlainQueue;

void Plain_RoundTrip(benchmark::State& state)
{
    PlainQueue queue;
    Worker worker;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    for (auto _ : state) {
        done = false;
        queue.Post([&, v = 1] {
            worker.Add(v);
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> guard(lock);
        finished.wait(guard, [&] { return done; });
    }
    benchmark::DoNotOptimize(worker.sum);
}

BENCHMARK(ThreadObj_ExecuteRoundTrip)->UseRealTime();
BENCHMARK(ThreadObj_ScheduleRoundTrip)->UseRealTime();
BENCHMARK(Plain_RoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"ThreadObj_ExecuteRoundTrip", "Plain_RoundTrip"},
                                     {"ThreadObj_ScheduleRoundTrip", "Plain_RoundTrip"}});
}
