// Packages of a peer arrive at a window manager: whatever they say, the
// active desktop must be none or an entered one, every desktop must have a
// root node of the manager's own domain at the top of its tree, and a reset
// must leave the manager empty. A manager that sends its own screen takes
// none of them: it refuses each whole and stays as it was.
//
// Input: packages, each a flag byte (bit 0: full state), a 2-byte length
// (little-endian, cut to what remains) and its bytes. The manager has read
// an empty full state first, so its calls hold the ids 1 to 4.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/applicationsharing/CapturingTestSupport.h"
#include "../tests/applicationsharing/WindowManagerTestSupport.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
using Store = service_layer::test::ClientManagerStore;
using Manager = Store::ManagerType;
using Node = Store::NodeType;
using service_layer::test::CaptureManager;

class IdleTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return 1'000'000; }
};

// Made once and kept to the end of the process, on a layer timer that never
// ticks; it grabs from the start.
CaptureManager& GrabbingManager()
{
    static CaptureManager* const manager = [] {
        new hx::LayerTimer(16, *new IdleTicks());
        auto* grabbing = new CaptureManager(service_layer::test::ManagerSettings(), sl::SerialDomain::kNoRateLimit);
        grabbing->mSystemCapturing = std::make_unique<service_layer::test::RecordingCapturer>();
        grabbing->ActivateVisualGrabbing(true, nullptr);
        return grabbing;
    }();
    return *manager;
}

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

void Check(const Manager& manager)
{
    if (Manager::IsValidDesktop(manager.mActiveDesktop) && manager.mDesktops.count(manager.mActiveDesktop) == 0) {
        __builtin_trap();
    }
    for (const auto& entry : manager.mDesktops) {
        if (!entry.second.root) {
            __builtin_trap();
        }
        CheckTree(*entry.second.root, nullptr, 1, manager);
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
    const Ptr<SerialScatterGather> package = Deliver(grabbing, data, length, full);
    if (package->mError != hx::sl_WrongState || !grabbing.mDesktops.empty() ||
        CaptureManager::IsValidDesktop(grabbing.mActiveDesktop) || !grabbing.IsGrabbing()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    Manager manager;
    CaptureManager& grabbing = GrabbingManager();
    Deliver(manager, data, 0, true);
    CheckRefused(grabbing, data, 0, true);
    while (size >= 3) {
        const bool full = (data[0] & 1) != 0;
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        Deliver(manager, data + 3, length, full);
        Check(manager);
        CheckRefused(grabbing, data + 3, length, full);
        data += 3 + length;
        size -= 3 + length;
    }
    manager.ResetReceive();
    if (!manager.mDesktops.empty() || Manager::IsValidDesktop(manager.mActiveDesktop) || manager.mLockOutput) {
        __builtin_trap();
    }
    return 0;
}
