// Region operations against pixman's on the same random operands; after the
// runs a table gives our time over pixman's for each operation and size.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graphic/Region.h"

namespace {

using hx::Rect;
using hx::Rectlist;
using hx::Region;

Rectlist RandomRects(int count, uint32_t seed)
{
    // Screen-sized space, rectangles the size of window parts and tiles.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pos(0, 4095);
    std::uniform_int_distribution<int> side(1, 96);
    Rectlist list;
    for (int i = 0; i < count; ++i) {
        const int x = pos(rng);
        const int y = pos(rng);
        list.push_back(Rect(x, y, x + side(rng), y + side(rng)));
    }
    return list;
}

std::vector<pixman_box32_t> PixmanBoxes(const Rectlist& list)
{
    std::vector<pixman_box32_t> boxes;
    for (const Rect& r : list) {
        boxes.push_back(pixman_box32_t{r.left, r.top, r.right, r.bottom});
    }
    return boxes;
}

struct Operands {
    Rectlist listA;
    Rectlist listB;
    Region a;
    Region b;
    pixman_region32_t pa;
    pixman_region32_t pb;

    explicit Operands(int count) : listA(RandomRects(count, 1)), listB(RandomRects(count, 2)), a(listA), b(listB)
    {
        auto boxesA = PixmanBoxes(listA);
        auto boxesB = PixmanBoxes(listB);
        pixman_region32_init_rects(&pa, boxesA.data(), static_cast<int>(boxesA.size()));
        pixman_region32_init_rects(&pb, boxesB.data(), static_cast<int>(boxesB.size()));
    }
    ~Operands()
    {
        pixman_region32_fini(&pa);
        pixman_region32_fini(&pb);
    }
};

Operands& OperandsFor(int count)
{
    static std::map<int, std::unique_ptr<Operands>> cache;
    auto& slot = cache[count];
    if (!slot) {
        slot = std::make_unique<Operands>(count);
    }
    return *slot;
}

enum class Op { Union, Intersect, Subtract };

void Ours(benchmark::State& state, Op op)
{
    Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    int boxes = 0;
    for (auto _ : state) {
        Region result = op == Op::Union ? o.a.Union(o.b) : op == Op::Intersect ? o.a.Intersect(o.b) : o.a.Subtract(o.b);
        boxes = result.NumRects();
        benchmark::DoNotOptimize(result.Boxes());
    }
    state.counters["operand_boxes"] = o.a.NumRects();
    state.counters["result_boxes"] = boxes;
}

void Pixman(benchmark::State& state, Op op)
{
    Operands& o = OperandsFor(static_cast<int>(state.range(0)));
    int boxes = 0;
    for (auto _ : state) {
        pixman_region32_t result;
        pixman_region32_init(&result);
        if (op == Op::Union) {
            pixman_region32_union(&result, &o.pa, &o.pb);
        } else if (op == Op::Intersect) {
            pixman_region32_intersect(&result, &o.pa, &o.pb);
        } else {
            pixman_region32_subtract(&result, &o.pa, &o.pb);
        }
        boxes = pixman_region32_n_rects(&result);
        benchmark::DoNotOptimize(pixman_region32_rectangles(&result, nullptr));
        pixman_region32_fini(&result);
    }
    state.counters["operand_boxes"] = pixman_region32_n_rects(&o.pa);
    state.counters["result_boxes"] = boxes;
}

void OursSetRects(benchmark::State& state)
{
    const Rectlist list = RandomRects(static_cast<int>(state.range(0)), 3);
    Region r;
    for (auto _ : state) {
        r.SetRectsRgn(list);
        benchmark::DoNotOptimize(r.Boxes());
    }
    state.counters["result_boxes"] = r.NumRects();
}

void PixmanSetRects(benchmark::State& state)
{
    const auto boxes = PixmanBoxes(RandomRects(static_cast<int>(state.range(0)), 3));
    int n = 0;
    for (auto _ : state) {
        pixman_region32_t r;
        pixman_region32_init_rects(&r, boxes.data(), static_cast<int>(boxes.size()));
        n = pixman_region32_n_rects(&r);
        benchmark::DoNotOptimize(pixman_region32_rectangles(&r, nullptr));
        pixman_region32_fini(&r);
    }
    state.counters["result_boxes"] = n;
}

// Prints as the console does and keeps every run's time for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // with repetitions only the medians go into the table
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
                continue;
            }
            mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %14s %14s %8s\n", "operation", "ours", "pixman", "ratio");
        for (const auto& [name, ours] : mTimes) {
            if (name.rfind("ours/", 0) != 0) {
                continue;
            }
            const std::string rest = name.substr(5);
            const auto theirs = mTimes.find("pixman/" + rest);
            if (theirs != mTimes.end()) {
                std::printf("%-24s %14.0f %14.0f %8.2f\n", rest.c_str(), ours, theirs->second, ours / theirs->second);
            }
        }
    }

private:
    std::map<std::string, double> mTimes;
};

void Register()
{
    const std::vector<int64_t> sizes{100, 1000, 10000};
    const std::pair<const char*, Op> ops[] = {{"union", Op::Union}, {"intersect", Op::Intersect}, {"subtract", Op::Subtract}};
    for (const auto& [name, op] : ops) {
        const Op which = op;
        benchmark::RegisterBenchmark((std::string("ours/") + name).c_str(), [which](benchmark::State& s) { Ours(s, which); })
            ->ArgsProduct({sizes});
        benchmark::RegisterBenchmark((std::string("pixman/") + name).c_str(),
                                     [which](benchmark::State& s) { Pixman(s, which); })
            ->ArgsProduct({sizes});
    }
    benchmark::RegisterBenchmark("ours/set_rects", OursSetRects)->ArgsProduct({sizes});
    benchmark::RegisterBenchmark("pixman/set_rects", PixmanSetRects)->ArgsProduct({sizes});
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Register();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
