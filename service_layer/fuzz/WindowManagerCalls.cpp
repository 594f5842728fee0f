// Packages of a peer arrive at a window manager: whatever they say, the
// active desktop must be none or an entered one, every desktop must have a
// root node of the manager's own domain at the top of its tree, and a reset
// must leave the manager empty. A manager that sends its own screen takes
// none of them: it refuses each whole and stays as it was.
//
// Input: packages, each a flag byte (bit 0: full state), a 2-byte length
// (little-endian, cut to what remains) and its bytes. The manager has read
// an empty full state first, so its calls hold the ids 1 to 4. The same
// packages go to a manager of a test store and to one of the painting and
// recording store whose recording runs, a frame ending after each package,
// so that the recording handlers and frames take them too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/applicationsharing/CapturingTestSupport.h"
#include "../tests/applicationsharing/WindowManagerTestSupport.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/MapPropertyStore.h"
#include "flash/SWF_Movie.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
using TestStore = service_layer::test::ClientManagerStore;
using RecordStore = service_layer::WindowTypeStore4Client_w_Paint_Recording;
// The grabbing manager is of the store the session provider makes.
using CaptureManager = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording::ManagerType;

class IdleTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return 1'000'000; }
};

// Made once and kept to the end of the process, on a layer timer that never
// ticks (so the painting managers' ticks never run by themselves); it grabs
// from the start.
CaptureManager& GrabbingManager()
{
    static CaptureManager* const manager = [] {
        new hx::LayerTimer(16, *new IdleTicks());
        auto* grabbing = new CaptureManager(service_layer::test::ManagerSettings(), sl::SerialDomain::kNoRateLimit);
        grabbing->mSystemCapturing = std::make_unique<service_layer::test::RecordingCapturer>();
        // Only the peer's packages are fed here: no capture loop runs beside
        // them and the checks.
        grabbing->FinishThread(1000);
        grabbing->ActivateVisualGrabbing(true, nullptr);
        return grabbing;
    }();
    return *manager;
}

template <class Node, class Manager>
void CheckTree(const Node& node, const Node* parent, size_t depth, const Manager& manager)
{
    if (node.mDomain != &manager || node.GetParent() != parent || depth > Node::kMaxDepth) {
        __builtin_trap();
    }
    for (const Ptr<Node>& child : node.mChildren) {
        if (!child) {
            __builtin_trap();
        }
        CheckTree(*child, &node, depth + 1, manager);
    }
}

template <class Manager>
void Check(const Manager& manager)
{
    if (Manager::IsValidDesktop(manager.mActiveDesktop) && manager.mDesktops.count(manager.mActiveDesktop) == 0) {
        __builtin_trap();
    }
    for (const auto& entry : manager.mDesktops) {
        if (!entry.second.root) {
            __builtin_trap();
        }
        CheckTree(*entry.second.root, static_cast<const typename Manager::NodeType*>(nullptr), 1, manager);
    }
}

template <class Target>
Ptr<SerialScatterGather> Deliver(Target& manager, const uint8_t* data, size_t length, bool full)
{
    Ptr<SerialScatterGather> package(new SerialScatterGather());
    package->WriteBytes(data, static_cast<uint32_t>(length));
    package->mFirstFlag = full;
    package->mClassId = manager.GetPort();
    manager.WriteEvent(package);
    if (package->size() > length) {
        __builtin_trap();
    }
    return package;
}

void CheckRefused(CaptureManager& grabbing, const uint8_t* data, size_t length, bool full)
{
    // The start published the manager's own desktops; a peer's package
    // changes none of them.
    const size_t desktops = grabbing.mDesktops.size();
    const std::string active = grabbing.mActiveDesktop;
    const Ptr<SerialScatterGather> package = Deliver(grabbing, data, length, full);
    if (package->mError != hx::sl_WrongState || grabbing.mDesktops.size() != desktops ||
        grabbing.mActiveDesktop != active || !grabbing.IsGrabbing()) {
        __builtin_trap();
    }
}

// The packages to manager (and, when given, to the grabbing manager); a
// frame of movie ends after each when one is given.
template <class Manager>
void Run(Manager& manager, const uint8_t* data, size_t size, CaptureManager* grabbing,
         service_layer::SWF_Movie* movie)
{
    Deliver(manager, data, 0, true);
    if (grabbing) {
        CheckRefused(*grabbing, data, 0, true);
    }
    while (size >= 3) {
        const bool full = (data[0] & 1) != 0;
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        Deliver(manager, data + 3, length, full);
        Check(manager);
        if (grabbing) {
            CheckRefused(*grabbing, data + 3, length, full);
        }
        if (movie) {
            movie->NextFrame(false, false);
        }
        data += 3 + length;
        size -= 3 + length;
    }
    manager.ResetReceive();
    if (!manager.mDesktops.empty() || Manager::IsValidDesktop(manager.mActiveDesktop) || manager.mLockOutput) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    CaptureManager& grabbing = GrabbingManager();
    {
        TestStore::ManagerType manager;
        Run(manager, data, size, &grabbing, nullptr);
    }
    hx::configuration::MapPropertyStore settings;
    const service_layer::WindowManager::Result made =
        service_layer::WindowManager::CreateClient_w_Painting_Recording(settings, sl::SerialDomain::kNoRateLimit);
    auto& recorded = dynamic_cast<RecordStore::ManagerType&>(*made);
    const Ptr<service_layer::SWF_Movie> movie(new service_layer::SWF_Movie(5, 1));
    movie->StartFrames(hx::Point(64, 64));
    if (recorded.StartRecording(movie, "sw0") != hx::NoError) {
        __builtin_trap();
    }
    movie->NextFrame(false, false);
    Run(recorded, data, size, nullptr, movie.get());
    recorded.StopRecording();
    return 0;
}
