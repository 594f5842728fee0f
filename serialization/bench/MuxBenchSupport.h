#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replication/SerialScatterGather.h"
#include "session/MuxFrame.h"

namespace sl::bench {

// Each iteration takes apart one package of a stream that a sender framed
// beforehand, count packages of bytes at a time; only the unframe is timed.
inline void TimeUnframing(benchmark::State& state, const std::string& bytes, int count)
{
    sl::MuxFrame sender;
    sl::MuxFrame receiver;
    // The first package framed lies last: the receiver takes them in order.
    std::vector<hx::mem::MemoryAtomList> framed;
    for (auto _ : state) {
        state.PauseTiming();
        if (framed.empty()) {
            sender.ReleaseAll();
            receiver.ReleaseAll();
            for (int i = 0; i < count; ++i) {
                sl::SerialScatterGather package;
                package.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
                sender.Frame(package, sl::PriorityLevel{2});
                framed.insert(framed.begin(), package);
            }
        }
        sl::SerialScatterGather package;
        package.push_back(framed.back());
        framed.pop_back();
        state.ResumeTiming();
        if (receiver.Unframe(package, sl::PriorityLevel{2}) != hx::NoError) {
            state.SkipWithError("unframe failed");
        }
        benchmark::DoNotOptimize(package.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

}  // namespace sl::bench
