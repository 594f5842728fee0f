#pragma once

// Capturing nodes over a test store, a receiving replica whose nodes log the
// calls they handle into the same log as the sender's own handlers, so that
// a test reads the order of local applications and sends off one list, and
// a capturer that records what it was told. Used by the tests and the
// benchmark; it needs the library alone.

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "StoreInstances.h"
#include "applicationsharing/SystemCapturing.h"
#include "WindowNodeTestSupport.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "graphic/Region.h"

namespace service_layer::test {

// The handlers of both sides append "<prefix> <call> <value>" here.
inline std::vector<std::string>& CallLog()
{
    static std::vector<std::string> log;
    return log;
}

// Logs every handler the node runs, with the store's prefix: "local" on the
// sender, "sent" on the replica that received the call.
template <class Parent>
class CallLogLayer : public Parent {
public:
    using typename Parent::ChildList;
    using typename Parent::ContentPtr;
    using typename Parent::NodePtr;

    explicit CallLogLayer(sl::SerialDomain* domain) : Parent(domain) {}
    ~CallLogLayer() override = default;

    void HandleRpcMove(hx::Point& position)
    {
        Log("Move", std::to_string(position.x) + "," + std::to_string(position.y));
        Parent::HandleRpcMove(position);
    }
    void HandleRpcSetRegion(hx::Region& region)
    {
        const hx::Rect box = region.GetRgnBox();
        Log("SetRegion", std::to_string(box.left) + "," + std::to_string(box.top) + "," + std::to_string(box.right) +
                             "," + std::to_string(box.bottom));
        Parent::HandleRpcSetRegion(region);
    }
    void HandleRpcSetFillColor(unsigned int& color)
    {
        std::ostringstream text;
        text << std::hex << color;
        Log("SetFillColor", text.str());
        Parent::HandleRpcSetFillColor(color);
    }
    void HandleRpcSetShowState(unsigned char& state)
    {
        Log("SetShowState", std::to_string(state));
        Parent::HandleRpcSetShowState(state);
    }
    void HandleRpcSetColorFilter(hx::ColorFilter& filter)
    {
        Log("SetColorFilter", std::to_string(filter.offset[0]) + "," + std::to_string(filter.offset[1]) + "," +
                                  std::to_string(filter.offset[2]) + "," + std::to_string(filter.offset[3]));
        Parent::HandleRpcSetColorFilter(filter);
    }
    void HandleRpcSetZOrder(unsigned int& id, int& zLevel)
    {
        Log("SetZOrder", std::to_string(zLevel));
        Parent::HandleRpcSetZOrder(id, zLevel);
    }
    void HandleRpcAddChild(NodePtr& child)
    {
        Log("AddChild", "");
        Parent::HandleRpcAddChild(child);
    }
    void HandleRpcSetContent(ContentPtr& content)
    {
        Log("SetContent", content ? "content" : "none");
        Parent::HandleRpcSetContent(content);
    }
    void HandleRpcClearContent()
    {
        Log("ClearContent", "");
        Parent::HandleRpcClearContent();
    }

private:
    void Log(const char* call, const std::string& value) const
    {
        std::string line = std::string(Parent::TypeStore::kLogPrefix) + " " + call;
        if (!value.empty()) {
            line += " " + value;
        }
        CallLog().push_back(line);
    }
};

// The sending side's nodes.
class CaptureNodeStore {
    using Self = CaptureNodeStore;

public:
    static constexpr const char* kLogPrefix = "local";
    using NodeType = CallLogLayer<WindowNodeCapturing<WindowNodeClient<Self>>>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType = WindowEmfContentClient<Self>;
};

// The replica's nodes.
class ReplicaNodeStore {
    using Self = ReplicaNodeStore;

public:
    static constexpr const char* kLogPrefix = "sent";
    using NodeType = CallLogLayer<WindowNodeClient<Self>>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType = WindowEmfContentClient<Self>;
};

using CaptureNode = CaptureNodeStore::NodeType;

// The capturing store over painting.
class CaptureManagerStore {
    using Self = CaptureManagerStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x601;
    static constexpr uint64_t kBmpContentTypeId = 0x611;
    using ManagerType = WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<Self>>>;
    using NodeType = WindowNodeCapturing<WindowNodePainting<WindowNodeClient<Self>>>;
    using BmpContentType = WindowBmpContentPainting<WindowBmpContentClient<Self>>;
    using EmfContentType = WindowEmfContentPainting<WindowEmfContentClient<Self>>;
};

using CaptureManager = CaptureManagerStore::ManagerType;
using ManagedNode = CaptureManagerStore::NodeType;
using ManagedNodePtr = hx::smart_ptr::Ptr<ManagedNode>;

// A node of Node's class for handle at box (in its parent's coordinates),
// at z level z, in show state state; applied as received, nothing sent.
template <class Node>
hx::smart_ptr::Ptr<Node> MakeCaptureWindow(sl::SerialDomain* domain, uint32_t handle, const hx::Rect& box, int z = 0,
                                           unsigned char state = WindowNodeInterface::SHOW_CONTENT)
{
    hx::smart_ptr::Ptr<Node> node(new Node(domain));
    node->mCaptureWindowInfo.mSystemWindowHandle = handle;
    hx::Point position = box.TopLeft();
    node->HandleRpcMove(position);
    hx::Region region(hx::Rect(0, 0, box.right - box.left, box.bottom - box.top));
    node->HandleRpcSetRegion(region);
    node->HandleRpcSetShowState(state);
    node->mWindowProperties.mZLevel = z;
    return node;
}
using CaptureNodePtr = hx::smart_ptr::Ptr<CaptureNode>;

// A capturer that keeps the regions it was given and counts the calls.
class RecordingCapturer : public SystemCapturing {
public:
    void Init(hx::windows::TopLevelWindowInfoList*, hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&) override {}
    void TriggerCapturing() override {}
    bool GetChangedWindowRegion(hx::Region&, unsigned int) const override { return false; }
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region&, unsigned int, unsigned int,
                                                          bool) override
    {
        return nullptr;
    }
    void ResetChangedWindowRegion(const hx::Region&, unsigned int) override {}
    void RegisterCapturingRegion(unsigned int id, const hx::Region& region) override
    {
        mRegions[id] = region;
        ++mRegistrations;
        mCalls.push_back("register " + std::to_string(id));
    }
    void ResetCapturingRegion(unsigned int id) override
    {
        mRegions.erase(id);
        ++mResets;
        mCalls.push_back("reset " + std::to_string(id));
    }
    void ResetCapturingRegions() override
    {
        mRegions.clear();
        mCalls.push_back("reset all");
    }
    bool HasCapturingRegion(unsigned int id) const override { return mRegions.count(id) != 0; }

    std::map<unsigned int, hx::Region> mRegions;
    std::vector<std::string> mCalls;
    int mRegistrations = 0;
    int mResets = 0;
};

}  // namespace service_layer::test

// The stores' layered classes, compiled once (StoreInstances.h).
#define SL_CAPTURING_STORE_CLASSES(X) \
    X(WindowNodeRMI<test::CaptureNodeStore>) \
    X(WindowNodeClient<test::CaptureNodeStore>) \
    X(WindowNodeCapturing<WindowNodeClient<test::CaptureNodeStore>>) \
    X(test::CallLogLayer<WindowNodeCapturing<WindowNodeClient<test::CaptureNodeStore>>>) \
    X(test::NumberContent<test::CaptureNodeStore, WindowTreeClasses::kBmpContentNames>) \
    X(WindowEmfContentRMI<test::CaptureNodeStore>) \
    X(WindowEmfContentClient<test::CaptureNodeStore>) \
    X(WindowNodeRMI<test::ReplicaNodeStore>) \
    X(WindowNodeClient<test::ReplicaNodeStore>) \
    X(test::CallLogLayer<WindowNodeClient<test::ReplicaNodeStore>>) \
    X(test::NumberContent<test::ReplicaNodeStore, WindowTreeClasses::kBmpContentNames>) \
    X(WindowEmfContentRMI<test::ReplicaNodeStore>) \
    X(WindowEmfContentClient<test::ReplicaNodeStore>) \
    X(WindowManagerRMI<test::CaptureManagerStore>) \
    X(WindowManagerClient<test::CaptureManagerStore>) \
    X(WindowManagerPainting<WindowManagerClient<test::CaptureManagerStore>>) \
    X(WindowManagerCapturing<WindowManagerPainting<WindowManagerClient<test::CaptureManagerStore>>>) \
    X(WindowNodeRMI<test::CaptureManagerStore>) \
    X(WindowNodeClient<test::CaptureManagerStore>) \
    X(WindowNodePainting<WindowNodeClient<test::CaptureManagerStore>>) \
    X(WindowNodeCapturing<WindowNodePainting<WindowNodeClient<test::CaptureManagerStore>>>) \
    X(WindowBmpContentRMI<test::CaptureManagerStore>) \
    X(WindowBmpContentClient<test::CaptureManagerStore>) \
    X(WindowBmpContentPainting<WindowBmpContentClient<test::CaptureManagerStore>>) \
    X(WindowEmfContentRMI<test::CaptureManagerStore>) \
    X(WindowEmfContentClient<test::CaptureManagerStore>) \
    X(WindowEmfContentPainting<WindowEmfContentClient<test::CaptureManagerStore>>)

namespace service_layer {
SL_CAPTURING_STORE_CLASSES(SL_TEST_STORE_EXTERN)
}  // namespace service_layer
