#pragma once

// A benchmark main that prints, after the usual table, how our code's time
// compares with its anchor's for every argument both were run with, from
// the median when the runs are repeated.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hx::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            // With --benchmark_repetitions the median, which follows the
            // repetitions, stands for them: a busy machine spoils single runs.
            if (run.run_type == Run::RT_Iteration) {
                mTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
            } else if (run.aggregate_name == "median") {
                mTimes[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // ours/anchor for each "<ours>/<arg>" that has a matching "<anchor>/<arg>".
    void PrintRatio(const std::string& ours, const std::string& anchor) const
    {
        for (const auto& [name, time] : mTimes) {
            if (name.rfind(ours, 0) != 0 || (name.size() > ours.size() && name[ours.size()] != '/')) {
                continue;
            }
            const auto other = mTimes.find(anchor + name.substr(ours.size()));
            if (other != mTimes.end() && other->second > 0) {
                std::printf("ratio %s / %s = %.3f\n", name.c_str(), other->first.c_str(), time / other->second);
            }
        }
    }

    // The adjusted real time of each benchmark run, by its full name.
    const std::map<std::string, double>& Times() const { return mTimes; }

private:
    std::map<std::string, double> mTimes;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, anchor] : pairs) {
        reporter.PrintRatio(ours, anchor);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace hx::bench
