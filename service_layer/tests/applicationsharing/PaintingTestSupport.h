#pragma once

// The painting layers over a test store: painting nodes, bitmap contents
// and managers, the metafile content a plain number; builders of trees of
// shape windows; and a recorder of the manager's two signals. Used by the
// tests and the benchmark; it needs the library alone.

#include <cstdint>
#include <vector>

#include "Delegate.h"
#include "SmartPtr.h"
#include "StoreInstances.h"
#include "WindowNodeTestSupport.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer::test {

class PaintingStore {
    using Self = PaintingStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x301;
    static constexpr uint64_t kBmpContentTypeId = 0x311;
    using ManagerType = WindowManagerPainting<WindowManagerClient<Self>>;
    using NodeType = WindowNodePainting<WindowNodeClient<Self>>;
    using BmpContentType = WindowBmpContentPainting<WindowBmpContentClient<Self>>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

using PaintManager = PaintingStore::ManagerType;
using PaintNode = PaintingStore::NodeType;
using PaintNodePtr = hx::smart_ptr::Ptr<PaintNode>;

// A node at box (in its parent's coordinates) in show state state.
inline PaintNodePtr MakePaintNode(sl::SerialDomain* domain, const hx::Rect& box, uint32_t fill,
                                  unsigned char state = WindowNodeInterface::SHOW_SHAPE)
{
    PaintNodePtr node(new PaintNode(domain));
    hx::Point position = box.TopLeft();
    node->HandleRpcMove(position);
    hx::Region region(hx::Rect(0, 0, box.right - box.left, box.bottom - box.top));
    node->HandleRpcSetRegion(region);
    node->HandleRpcSetFillColor(fill);
    node->HandleRpcSetShowState(state);
    return node;
}

inline void AddPaintChild(PaintNode& parent, const PaintNodePtr& child)
{
    PaintNodePtr added = child;
    parent.HandleRpcAddChild(added);
}

// Sets the transparency byte of node's colour filter.
inline void SetTransparency(PaintNode& node, int16_t level)
{
    hx::ColorFilter filter = node.mWindowProperties.mColorFilter;
    filter.offset[3] = level;
    filter.hasOffset = true;
    node.HandleRpcSetColorFilter(filter);
}

// Adds a desktop with root and selects it, as received calls would.
inline void ShowDesktop(PaintManager& manager, const std::string& name, const PaintNodePtr& root,
                        uint32_t colour = 0)
{
    hx::threading::BasicLock guard(manager.GetDomainLock());
    std::string added = name;
    PaintManager::NodePtr node(root);
    unsigned char flag = 0;
    hx::RGBQUAD background(colour);
    manager.HandleRpcAddDesktop(added, node, flag, background);
    std::string selected = name;
    manager.HandleRpcSelectDesktop(selected);
}

// What the manager's two signals carried, in order.
class PaintSignalLog : public hx::delegate::comfort::CallBack {
public:
    explicit PaintSignalLog(PaintManager& manager)
    {
        manager.GetReplaceBitmapEvent().connect(this, &PaintSignalLog::OnReplace);
        manager.GetInvalidRegionEvent().connect(this, &PaintSignalLog::OnInvalid);
    }
    ~PaintSignalLog() { disconnect_all(); }

    void OnReplace(hx::smart_ptr::Ptr<hx::Bitmap> bitmap) { mReplaced.push_back(bitmap); }
    void OnInvalid(hx::smart_ptr::Ptr<hx::Region> region) { mInvalid.push_back(*region); }

    std::vector<hx::smart_ptr::Ptr<hx::Bitmap>> mReplaced;
    std::vector<hx::Region> mInvalid;
};

}  // namespace service_layer::test

// The stores' layered classes, compiled once (StoreInstances.h).
#define SL_PAINTING_STORE_CLASSES(X) \
    X(WindowManagerRMI<test::PaintingStore>) \
    X(WindowManagerClient<test::PaintingStore>) \
    X(WindowManagerPainting<WindowManagerClient<test::PaintingStore>>) \
    X(WindowNodeRMI<test::PaintingStore>) \
    X(WindowNodeClient<test::PaintingStore>) \
    X(WindowNodePainting<WindowNodeClient<test::PaintingStore>>) \
    X(WindowBmpContentRMI<test::PaintingStore>) \
    X(WindowBmpContentClient<test::PaintingStore>) \
    X(WindowBmpContentPainting<WindowBmpContentClient<test::PaintingStore>>) \
    X(test::NumberContent<test::PaintingStore, WindowTreeClasses::kEmfContentNames>)

namespace service_layer {
SL_PAINTING_STORE_CLASSES(SL_TEST_STORE_EXTERN)
}  // namespace service_layer
