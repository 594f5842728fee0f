#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>

#include "BenchRatio.h"
#include "FullLog.h"
#include "Manager.h"

namespace {

char gProgram[] = "LogBench";
char* gArgv[] = {gProgram, nullptr};

// The library started, logging to a file at level LogError.
class Logging {
public:
    Logging()
    {
        hx::InitializeManager(false, 1, gArgv);
        hx::LogSettings settings;
        settings.enabled = true;
        settings.destinations = hx::Log2File;
        settings.level = hx::LogError;
        settings.fileName = mFile;
        hx::FullLog::Configure(settings);
    }
    ~Logging()
    {
        hx::ReleaseManager();
        ::unlink(mFile.c_str());
    }

private:
    std::string mFile = "/tmp/hx_log_bench_" + std::to_string(::getpid()) + ".log";
};

std::atomic<int> gThreshold{hx::LogError};

// A statement above the threshold.
void FilteredStatement(benchmark::State& state)
{
    Logging logging;
    int i = 0;
    for (auto _ : state) {
        hx::FullLog(hx::LogVerbose) << "value " << ++i << " of the loop\n";
    }
}

// The cheapest way to skip it: compare first, build nothing.
void EarlyOutCheck(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        ++i;
        if (hx::LogVerbose <= gThreshold.load(std::memory_order_relaxed)) {
            std::ostringstream os;
            os << "value " << i << " of the loop\n";
            benchmark::DoNotOptimize(os);
        }
        benchmark::DoNotOptimize(i);
    }
}

// A delivered statement: header, count, stamp check, queue; the writer
// thread writes the file.
void DeliveredStatement(benchmark::State& state)
{
    Logging logging;
    int i = 0;
    for (auto _ : state) {
        hx::FullLog(hx::LogError) << "value " << ++i << " of the loop\n";
    }
}

// The same line written with a buffered fprintf on the calling thread.
void BufferedFprintf(benchmark::State& state)
{
    const std::string name = "/tmp/hx_fprintf_bench_" + std::to_string(::getpid()) + ".log";
    std::FILE* file = std::fopen(name.c_str(), "w");
    int i = 0;
    for (auto _ : state) {
        ++i;
        std::fprintf(file, "LogError:%d: value %d of the loop\n", i - 1, i);
    }
    std::fclose(file);
    ::unlink(name.c_str());
}

BENCHMARK(FilteredStatement);
BENCHMARK(EarlyOutCheck);
BENCHMARK(DeliveredStatement);
BENCHMARK(BufferedFprintf);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"FilteredStatement", "EarlyOutCheck"}, {"DeliveredStatement", "BufferedFprintf"}});
}
