// What a flood of transfer announcements from the server leaves the session
// component holding: 40,000 announcements (kSendingRequested and
// kReceivingRequested) of distinct transfers, and announcements whose handles
// are of the wrong kinds. The
// heap the component holds afterwards and the records it keeps, against the
// bytes the announcements take on the wire (three handles, an event id and
// an error each).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>

#include "ProviderBenchPair.h"
#include "engine/StandardInterface.h"
#include "facade/EventIds.h"
#include "reflection/Handle.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

using al::bench::BenchPair;

constexpr uint32_t kAnnouncements = 40000;
constexpr int64_t kWireBytesEach = 3 * 8 + 4 + 4;

int64_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

class ComponentUnderFlood {
public:
    ComponentUnderFlood()
    {
        mLoop.AssignCurrentThread2();
        hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPair.mClientStack;
        mComponent = std::make_unique<varno::VarnoComponent>(nullptr, nullptr, false, [stack] { return stack; });
    }
    ~ComponentUnderFlood()
    {
        mComponent.reset();
        mLoop.EndForAssignedThread();
    }
    void Announce(varno::Handle point, varno::Handle transfer, varno::EventId id)
    {
        varno::Handle requester(0x01000000, 9);
        hx::ErrorID error = hx::NoError;
        mComponent->OnDoubleHandleEvent(requester, point, transfer, id, error);
    }

    BenchPair mPair;
    hx::MessageLoop mLoop;
    std::unique_ptr<varno::VarnoComponent> mComponent;
};

void BM_DistinctAnnouncementsHeld(benchmark::State& state)
{
    for (auto _ : state) {
        ComponentUnderFlood flood;
        const int64_t before = HeapInUse();
        for (uint32_t n = 0; n < kAnnouncements; ++n) {
            flood.Announce(varno::Handle(0x04000002, 0x01000010), varno::Handle(0x05000001, n + 1),
                          n % 2 ? varno::events::kReceivingRequested : varno::events::kSendingRequested);
        }
        const auto held = static_cast<double>(HeapInUse() - before);
        const auto wire = static_cast<double>(int64_t{kAnnouncements} * kWireBytesEach);
        state.counters["held_bytes"] = held;
        state.counters["records"] = static_cast<double>(flood.mComponent->GetTransferCount());
        state.counters["wire_bytes"] = wire;
        state.counters["held_per_wire_byte"] = held / wire;
    }
}
BENCHMARK(BM_DistinctAnnouncementsHeld)->Iterations(1)->Unit(benchmark::kMillisecond);

// Seven kinds of wrong handles, each announced once.
void BM_WrongKindsRecorded(benchmark::State& state)
{
    const varno::Handle point(0x04000002, 0x01000010);
    const varno::Handle transfer(0x05000001, 1);
    const varno::Handle wrong[7][2] = {
        {varno::Handle(0x01000002, 1), transfer}, {varno::Handle(0x03000002, 1), transfer},
        {varno::Handle(0x05000002, 1), transfer}, {varno::Handle(0x07000002, 1), transfer},
        {point, varno::Handle(0x04000001, 2)},    {point, varno::Handle(0x06000001, 3)},
        {point, varno::Handle(0x07000001, 4)},
    };
    for (auto _ : state) {
        ComponentUnderFlood flood;
        for (const auto& pair : wrong) {
            flood.Announce(pair[0], pair[1], varno::events::kSendingRequested);
        }
        state.counters["records"] = static_cast<double>(flood.mComponent->GetTransferCount());
    }
}
BENCHMARK(BM_WrongKindsRecorded)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
