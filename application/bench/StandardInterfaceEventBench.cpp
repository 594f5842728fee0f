// Events from a provider's signal to the application's callback on the
// session component's own thread: a single-handle event of the desktop
// provider, and a desktop part with its bitmap reference, each against a
// std::function posted through a mutex and condition-variable queue to a
// thread of the same kind, in the same run. Each iteration waits until its
// callback has run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "BenchRatio.h"
#include "facade/EventIds.h"
#include "PlainQueue.h"
#include "ProviderBenchPair.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "engine/StandardInterface.h"
#include "graphic/Bitmap.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace events = varno::events;

namespace {

using al::bench::BenchPair;

const varno::Handle kDesktopTransfer(0x05000001, 3);

std::atomic<uint64_t> gCalls{0};

void CountSingle(varno::FlatInterfaceFacade*, varno::Handle, varno::EventId, hx::ErrorID, void*)
{
    gCalls.fetch_add(1, std::memory_order_release);
}

void CountPart(varno::FlatInterfaceFacade*, varno::Handle, int, int, int, int, void*, varno::EventId, hx::ErrorID,
               void*)
{
    gCalls.fetch_add(1, std::memory_order_release);
}

void WaitFor(uint64_t calls)
{
    while (gCalls.load(std::memory_order_acquire) < calls) {
        std::this_thread::yield();
    }
}

// A component with a thread of its own on the pair's client end.
class EventBench {
public:
    EventBench()
    {
        mLoop.AssignCurrentThread2();
        hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPair.mClientStack;
        mComponent = std::make_unique<varno::VarnoComponent>(nullptr, nullptr, true, [stack] { return stack; });
        mComponent->RegisterEventHandler(events::kViewerFocusGained, &CountSingle, nullptr, false);
        mComponent->DesktopTransferService_RegisterDesktopPartCallback(kDesktopTransfer, events::kDesktopPartChanged,
                                                                       &CountPart, nullptr);
    }
    ~EventBench()
    {
        mComponent.reset();
        mLoop.EndForAssignedThread();
    }
    al::ServiceProviderForDesktopTransfer* Desktop()
    {
        return mComponent->GetConstructionResult() == hx::NoError ? mComponent->GetServiceProviderForDesktopTransfer()
                                                                  : nullptr;
    }

    BenchPair mPair;
    hx::MessageLoop mLoop;
    std::unique_ptr<varno::VarnoComponent> mComponent;
};

using hx::bench::PlainQueue;

void BM_ComponentSingleHandleEvent(benchmark::State& state)
{
    EventBench bench;
    al::ServiceProviderForDesktopTransfer* desktop = bench.Desktop();
    if (!desktop) {
        state.SkipWithError("no component");
        return;
    }
    for (auto _ : state) {
        const uint64_t expected = gCalls.load() + 1;
        desktop->mSingleHandleEvent(kDesktopTransfer, events::kViewerFocusGained, hx::NoError);
        WaitFor(expected);
    }
}

void BM_PostedSingleHandleEvent(benchmark::State& state)
{
    PlainQueue queue;
    varno::SingleHandleCallback fn = &CountSingle;
    for (auto _ : state) {
        const uint64_t expected = gCalls.load() + 1;
        const varno::Handle h = kDesktopTransfer;
        queue.Post([fn, h] { fn(nullptr, h, events::kViewerFocusGained, hx::NoError, nullptr); });
        WaitFor(expected);
    }
}

void BM_ComponentDesktopPart(benchmark::State& state)
{
    EventBench bench;
    al::ServiceProviderForDesktopTransfer* desktop = bench.Desktop();
    if (!desktop) {
        state.SkipWithError("no component");
        return;
    }
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(64, 64, false));
    for (auto _ : state) {
        const uint64_t expected = gCalls.load() + 1;
        desktop->mBitmapPartChangedEvent(kDesktopTransfer, hx::Rect(8, 8, 24, 40), bitmap->Pixels(), bitmap);
        WaitFor(expected);
    }
}

void BM_PostedDesktopPart(benchmark::State& state)
{
    PlainQueue queue;
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(64, 64, false));
    varno::DesktopPartCallback fn = &CountPart;
    for (auto _ : state) {
        const uint64_t expected = gCalls.load() + 1;
        const hx::Rect rect(8, 8, 24, 40);
        void* pixels = bitmap->Pixels();
        queue.Post([fn, rect, pixels, bitmap] {
            fn(nullptr, kDesktopTransfer, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, pixels,
               events::kDesktopPartChanged, hx::NoError, nullptr);
        });
        WaitFor(expected);
    }
}

BENCHMARK(BM_ComponentSingleHandleEvent)->UseRealTime();
BENCHMARK(BM_PostedSingleHandleEvent)->UseRealTime();
BENCHMARK(BM_ComponentDesktopPart)->UseRealTime();
BENCHMARK(BM_PostedDesktopPart)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_ComponentSingleHandleEvent", "BM_PostedSingleHandleEvent"},
                                     {"BM_ComponentDesktopPart", "BM_PostedDesktopPart"}});
}
