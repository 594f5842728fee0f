#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <vector>

#include "BenchRatio.h"
#include "SmartPtr.h"

namespace {

struct Node : hx::smart_ptr::Obj {
    int payload = 0;
};

// The same object for boost: a virtual destructor and a 32-bit atomic count
// with the same memory orders as Obj.
struct BoostNode {
    virtual ~BoostNode() = default;
    mutable std::atomic<int32_t> count{0};
    int payload = 0;
};

void intrusive_ptr_add_ref(const BoostNode* node)
{
    node->count.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(const BoostNode* node)
{
    if (node->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete node;
    }
}

using HxPtr = hx::smart_ptr::Ptr<Node>;
using BoostPtr = boost::intrusive_ptr<BoostNode>;

template <class P, class T>
void CopyConstruct(benchmark::State& state)
{
    const P source(new T);
    for (auto _ : state) {
        P copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

template <class P, class T>
void Assign(benchmark::State& state)
{
    const P a(new T);
    const P b(new T);
    P target;
    for (auto _ : state) {
        target = a;
        benchmark::DoNotOptimize(target);
        target = b;
        benchmark::DoNotOptimize(target);
    }
}

// Copying a container of pointers to distinct objects, as lists are copied.
template <class P, class T>
void CopyVector(benchmark::State& state)
{
    std::vector<P> source;
    for (int i = 0; i < 1024; ++i) {
        source.emplace_back(new T);
    }
    for (auto _ : state) {
        std::vector<P> copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

void Ptr_CopyConstruct(benchmark::State& s) { CopyConstruct<HxPtr, Node>(s); }
void Boost_CopyConstruct(benchmark::State& s) { CopyConstruct<BoostPtr, BoostNode>(s); }
void Ptr_Assign(benchmark::State& s) { Assign<HxPtr, Node>(s); }
void Boost_Assign(benchmark::State& s) { Assign<BoostPtr, BoostNode>(s); }
void Ptr_CopyVector(benchmark::State& s) { CopyVector<HxPtr, Node>(s); }
void Boost_CopyVector(benchmark::State& s) { CopyVector<BoostPtr, BoostNode>(s); }

BENCHMARK(Ptr_CopyConstruct);
BENCHMARK(Boost_CopyConstruct);
BENCHMARK(Ptr_Assign);
BENCHMARK(Boost_Assign);
BENCHMARK(Ptr_CopyVector);
BENCHMARK(Boost_CopyVector);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"Ptr_CopyConstruct", "Boost_CopyConstruct"},
                                     {"Ptr_Assign", "Boost_Assign"},
                                     {"Ptr_CopyVector", "Boost_CopyVector"}});
}
