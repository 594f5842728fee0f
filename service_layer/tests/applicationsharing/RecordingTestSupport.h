#pragma once

// The recording layers over two test stores, the client layer alone below
// them and the painting layer between, under the layer that logs the
// desktop calls, the metafile content a plain number; builders of nodes and desktops; and the split of a frame's
// commands. Used by the tests and the benchmark; it needs the library
// alone.

#include <cstdint>
#include <string>
#include <vector>

#include "SmartPtr.h"
#include "StoreInstances.h"
#include "WindowManagerTestSupport.h"
#include "WindowNodeTestSupport.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer::test {

class RecordStore {
    using Self = RecordStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x501;
    static constexpr uint64_t kBmpContentTypeId = 0x511;
    using ManagerType = RecordingManagerLayer<WindowManagerRecording<WindowManagerClient<Self>>>;
    using NodeType = WindowNodeRecording<WindowNodeClient<Self>>;
    using BmpContentType = WindowBmpContentRecording<WindowBmpContentClient<Self>>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

class PaintRecordStore {
    using Self = PaintRecordStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x502;
    static constexpr uint64_t kBmpContentTypeId = 0x512;
    using ManagerType = RecordingManagerLayer<WindowManagerRecording<WindowManagerPainting<WindowManagerClient<Self>>>>;
    using NodeType = WindowNodeRecording<WindowNodePainting<WindowNodeClient<Self>>>;
    using BmpContentType = WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<Self>>>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

using RecordManager = RecordStore::ManagerType;
using RecordNode = RecordStore::NodeType;
using RecordNodePtr = hx::smart_ptr::Ptr<RecordNode>;
using RecordContent = RecordStore::BmpContentType;

// A node at box (in its parent's coordinates) in show state state, made as
// received calls would make it.
template <class Node>
hx::smart_ptr::Ptr<Node> MakeNode(sl::SerialDomain* domain, const hx::Rect& box, uint32_t fill = 0,
                                  unsigned char state = WindowNodeInterface::SHOW_SHAPE)
{
    hx::smart_ptr::Ptr<Node> node(new Node(domain));
    hx::Point position = box.TopLeft();
    node->HandleRpcMove(position);
    hx::Region region(hx::Rect(0, 0, box.right - box.left, box.bottom - box.top));
    node->HandleRpcSetRegion(region);
    node->HandleRpcSetFillColor(fill);
    node->HandleRpcSetShowState(state);
    return node;
}

template <class Node>
void AddChild(Node& parent, const hx::smart_ptr::Ptr<Node>& child)
{
    hx::smart_ptr::Ptr<Node> added = child;
    parent.HandleRpcAddChild(added);
}

// The desktop calls as received, under the domain lock.
template <class Manager>
void AddDesktop(Manager& manager, const std::string& name, const typename Manager::NodePtr& root)
{
    hx::threading::BasicLock guard(manager.GetDomainLock());
    std::string added = name;
    typename Manager::NodePtr node(root);
    unsigned char flag = 0;
    hx::RGBQUAD colour(0);
    manager.HandleRpcAddDesktop(added, node, flag, colour);
}
template <class Manager>
void SelectDesktop(Manager& manager, const std::string& name)
{
    hx::threading::BasicLock guard(manager.GetDomainLock());
    std::string selected = name;
    manager.HandleRpcSelectDesktop(selected);
}
template <class Manager>
void RemoveDesktop(Manager& manager, const std::string& name)
{
    hx::threading::BasicLock guard(manager.GetDomainLock());
    std::string removed = name;
    manager.HandleRpcRemoveDesktop(removed);
}

// The commands of a frame, one element each.
inline std::vector<std::string> SplitCommands(const std::string& frame)
{
    std::vector<std::string> commands;
    static const std::string end = "</call>";
    for (size_t at = 0; at < frame.size();) {
        const size_t close = frame.find(end, at);
        if (close == std::string::npos) {
            commands.push_back(frame.substr(at));
            break;
        }
        commands.push_back(frame.substr(at, close + end.size() - at));
        at = close + end.size();
    }
    return commands;
}

// The verb of a command.
inline std::string VerbOf(const std::string& command)
{
    const size_t at = command.find("foo=\"");
    if (at == std::string::npos) {
        return "";
    }
    return command.substr(at + 5, command.find('"', at + 5) - at - 5);
}

inline std::vector<std::string> Verbs(const std::string& frame)
{
    std::vector<std::string> verbs;
    for (const std::string& command : SplitCommands(frame)) {
        verbs.push_back(VerbOf(command));
    }
    return verbs;
}

}  // namespace service_layer::test

// The stores' layered classes, compiled once (StoreInstances.h).
#define SL_RECORDING_STORE_CLASSES(X) \
    X(WindowManagerRMI<test::RecordStore>) \
    X(WindowManagerClient<test::RecordStore>) \
    X(WindowManagerRecording<WindowManagerClient<test::RecordStore>>) \
    X(test::RecordingManagerLayer<WindowManagerRecording<WindowManagerClient<test::RecordStore>>>) \
    X(WindowNodeRMI<test::RecordStore>) \
    X(WindowNodeClient<test::RecordStore>) \
    X(WindowNodeRecording<WindowNodeClient<test::RecordStore>>) \
    X(WindowBmpContentRMI<test::RecordStore>) \
    X(WindowBmpContentClient<test::RecordStore>) \
    X(WindowBmpContentRecording<WindowBmpContentClient<test::RecordStore>>) \
    X(test::NumberContent<test::RecordStore, WindowTreeClasses::kEmfContentNames>) \
    X(WindowManagerRMI<test::PaintRecordStore>) \
    X(WindowManagerClient<test::PaintRecordStore>) \
    X(WindowManagerPainting<WindowManagerClient<test::PaintRecordStore>>) \
    X(WindowManagerRecording<WindowManagerPainting<WindowManagerClient<test::PaintRecordStore>>>) \
    X(test::RecordingManagerLayer<WindowManagerRecording<WindowManagerPainting<WindowManagerClient<test::PaintRecordStore>>>>) \
    X(WindowNodeRMI<test::PaintRecordStore>) \
    X(WindowNodeClient<test::PaintRecordStore>) \
    X(WindowNodePainting<WindowNodeClient<test::PaintRecordStore>>) \
    X(WindowNodeRecording<WindowNodePainting<WindowNodeClient<test::PaintRecordStore>>>) \
    X(WindowBmpContentRMI<test::PaintRecordStore>) \
    X(WindowBmpContentClient<test::PaintRecordStore>) \
    X(WindowBmpContentPainting<WindowBmpContentClient<test::PaintRecordStore>>) \
    X(WindowBmpContentRecording<WindowBmpContentPainting<WindowBmpContentClient<test::PaintRecordStore>>>) \
    X(test::NumberContent<test::PaintRecordStore, WindowTreeClasses::kEmfContentNames>)

namespace service_layer {
SL_RECORDING_STORE_CLASSES(SL_TEST_STORE_EXTERN)
}  // namespace service_layer
