#pragma once

// Metafile contents over test stores: the painting layer over the client
// layer, the client layer alone and the recording renderer over the
// painting layer, each under a layer that logs the calls it receives; a
// sending manager whose desktop root shows one such content; and tiles.
// Used by the tests, the fuzz target and the benchmark; it needs the
// library alone.

#include <cstdint>
#include <string>
#include <vector>

#include "SmartPtr.h"
#include "StoreInstances.h"
#include "WindowManagerTestSupport.h"
#include "WindowNodeTestSupport.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "graphic/ColorFilter.h"
#include "graphic/Emf.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::test {

// Logs each call ("AddEmf 7") before the layers below handle it.
template <class Parent>
class EmfCallLog : public Parent {
public:
    explicit EmfCallLog(sl::SerialDomain* domain) : Parent(domain) {}
    ~EmfCallLog() override = default;

    void HandleRpcAddEmf(unsigned short& id, EmfTile& tile)
    {
        Note("AddEmf", id);
        Parent::HandleRpcAddEmf(id, tile);
    }
    void HandleRpcSetEmfProperties(unsigned short& id, hx::RelativeRectRegion& placement, unsigned char& attribute,
                                   bool& flag)
    {
        Note("SetEmfProperties", id);
        Parent::HandleRpcSetEmfProperties(id, placement, attribute, flag);
    }
    void HandleRpcEraseEmf(unsigned short& id)
    {
        Note("EraseEmf", id);
        Parent::HandleRpcEraseEmf(id);
    }
    void HandleRpcPushBackEmfRecord(unsigned short& id, hx::mem::MemoryAtomList& records)
    {
        Note("PushBackEmfRecord", id);
        Parent::HandleRpcPushBackEmfRecord(id, records);
    }
    void HandleRpcRemoveEmfRecord(unsigned short& id, unsigned int& number)
    {
        Note("RemoveEmfRecord", id);
        Parent::HandleRpcRemoveEmfRecord(id, number);
    }

    std::vector<std::string> mCalls;

private:
    void Note(const char* call, unsigned short id) { mCalls.push_back(std::string(call) + " " + std::to_string(id)); }
};

// The painting layer over the client layer.
class PaintingEmfStore {
    using Self = PaintingEmfStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x401;
    using ManagerType = RecordingManagerLayer<WindowManagerClient<Self>>;
    using NodeType = WindowNodeClient<Self>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType = EmfCallLog<WindowEmfContentPainting<WindowEmfContentClient<Self>>>;
};

// The client layer alone: the RMI layer's handlers answer.
class ClientEmfStore {
    using Self = ClientEmfStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x402;
    using ManagerType = RecordingManagerLayer<WindowManagerClient<Self>>;
    using NodeType = WindowNodeClient<Self>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType = EmfCallLog<WindowEmfContentClient<Self>>;
};

// The recording renderer over the painting layer.
class RecordingEmfStore {
    using Self = RecordingEmfStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x403;
    using ManagerType = RecordingManagerLayer<WindowManagerClient<Self>>;
    using NodeType = WindowNodeClient<Self>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType =
        EmfCallLog<WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<Self>>>>;
};

// A tile at placement with a metafile of these bytes.
inline EmfTile MakeTile(const std::string& bytes = "emf", const hx::RelativeRectRegion& placement = {},
                        uint8_t attribute = 0, bool flag = false)
{
    hx::mem::MemoryAtomList wire;
    const auto n = static_cast<uint32_t>(bytes.size());
    const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)};
    wire.push_back(length, 4);
    wire.push_back(bytes.data(), n);
    EmfTile tile;
    tile.mPlacement = placement;
    tile.mAttribute = attribute;
    tile.mFlag = flag;
    tile.mEmf = hx::smart_ptr::Ptr<hx::Emf>(new hx::Emf());
    tile.mEmf->Deserialize(wire);
    return tile;
}

// The placement of the pixel rectangle r of the reference's top-left.
inline hx::RelativeRectRegion Placement(const hx::Rect& r)
{
    hx::RelativeRectRegion placement;
    placement.topLeft.Set(hx::RelativeCorner::Left, 0, r.left, hx::RelativeCorner::Top, 0, r.top);
    placement.bottomRight.Set(hx::RelativeCorner::Left, 0, r.right, hx::RelativeCorner::Top, 0, r.bottom);
    return placement;
}

// Shows content as a node at origin with this region would: visible, the
// identity filter.
template <class Content>
void ShowContent(Content& content, const hx::Region& region, const hx::Point& origin = hx::Point(0, 0),
                 uint32_t fill = 0, bool visible = true)
{
    hx::Region covered;
    content.UpdatePaintingRegion(origin, region, covered, hx::Region(), fill, hx::ColorFilter(), visible);
}

// A manager of store TS whose desktop shows one metafile content. The
// capturing side fills the tiles directly; they travel with the content.
template <class TS>
using EmfSender = ContentSender<TS, typename TS::EmfContentType>;

}  // namespace service_layer::test

// The stores' layered classes, compiled once (StoreInstances.h).
#define SL_EMF_CONTENT_STORE_CLASSES(X) \
    X(WindowManagerRMI<test::PaintingEmfStore>) \
    X(WindowManagerClient<test::PaintingEmfStore>) \
    X(test::RecordingManagerLayer<WindowManagerClient<test::PaintingEmfStore>>) \
    X(WindowNodeRMI<test::PaintingEmfStore>) \
    X(WindowNodeClient<test::PaintingEmfStore>) \
    X(test::NumberContent<test::PaintingEmfStore, WindowTreeClasses::kBmpContentNames>) \
    X(WindowEmfContentRMI<test::PaintingEmfStore>) \
    X(WindowEmfContentClient<test::PaintingEmfStore>) \
    X(WindowEmfContentPainting<WindowEmfContentClient<test::PaintingEmfStore>>) \
    X(test::EmfCallLog<WindowEmfContentPainting<WindowEmfContentClient<test::PaintingEmfStore>>>) \
    X(WindowManagerRMI<test::ClientEmfStore>) \
    X(WindowManagerClient<test::ClientEmfStore>) \
    X(test::RecordingManagerLayer<WindowManagerClient<test::ClientEmfStore>>) \
    X(WindowNodeRMI<test::ClientEmfStore>) \
    X(WindowNodeClient<test::ClientEmfStore>) \
    X(test::NumberContent<test::ClientEmfStore, WindowTreeClasses::kBmpContentNames>) \
    X(WindowEmfContentRMI<test::ClientEmfStore>) \
    X(WindowEmfContentClient<test::ClientEmfStore>) \
    X(test::EmfCallLog<WindowEmfContentClient<test::ClientEmfStore>>) \
    X(WindowManagerRMI<test::RecordingEmfStore>) \
    X(WindowManagerClient<test::RecordingEmfStore>) \
    X(test::RecordingManagerLayer<WindowManagerClient<test::RecordingEmfStore>>) \
    X(WindowNodeRMI<test::RecordingEmfStore>) \
    X(WindowNodeClient<test::RecordingEmfStore>) \
    X(test::NumberContent<test::RecordingEmfStore, WindowTreeClasses::kBmpContentNames>) \
    X(WindowEmfContentRMI<test::RecordingEmfStore>) \
    X(WindowEmfContentClient<test::RecordingEmfStore>) \
    X(WindowEmfContentPainting<WindowEmfContentClient<test::RecordingEmfStore>>) \
    X(WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<test::RecordingEmfStore>>>) \
    X(test::EmfCallLog<WindowEmfContentRecording<WindowEmfContentPainting<WindowEmfContentClient<test::RecordingEmfStore>>>>)

namespace service_layer {
SL_EMF_CONTENT_STORE_CLASSES(SL_TEST_STORE_EXTERN)
}  // namespace service_layer
