// Packages of a peer arrive at a domain whose window tree paints: whatever
// they say, the region pass and the paint pass over the tree end, the
// bitmap's clip stack is as before, and the reports stay in the collector.
//
// Input: as WindowNodeCalls: packages, each a flag byte (bit 0: full
// state), a 2-byte length (little-endian, cut to what remains) and its
// bytes. The domain starts with a root node of object id 0x10000, its calls
// 0x10001 to 0x1000D.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/applicationsharing/PaintingTestSupport.h"
#include "FullLog.h"
#include "NodeTreeInput.h"
#include "graphic/Bitmap.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
using Store = service_layer::test::PaintingStore;
using Domain = service_layer::test::NodeTreeDomain<Store>;

// The region pass and a paint of the whole bitmap, as the manager's tick
// runs them for a desktop's root.
void PaintTree(Store::NodeType& root, hx::Bitmap& bitmap)
{
    const auto& p = root.mWindowProperties;
    hx::Region covered;
    root.UpdatePaintingRegion(p.mPosition, p.mRegion, covered, p.mRegion, 0, hx::ColorFilter(), true);
    bitmap.SetClipping(hx::Region(bitmap.Bounds()));
    root.Paint(bitmap);
    if (bitmap.mProperties.size() != 1) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    service_layer::ExportInterface::ChangeCollector collector;
    service_layer::ExportInterface::SaveCounter counter{0};
    service_layer::ExportInterface record(&collector, &counter, 0);
    hx::Bitmap bitmap(128, 96, false, 0);
    Domain domain;
    service_layer::fuzz::StartWithRoot(domain);
    service_layer::fuzz::ForEachPackage(data, size, [&](Ptr<SerialScatterGather>& package) {
        domain.WriteEvent(package);
        if (domain.mRoot) {
            domain.mRoot->ConnectPaintingEvents(record);
            PaintTree(*domain.mRoot, bitmap);
            collector.Clear();
        }
    });
    if (domain.mRoot) {
        service_layer::ExportInterface none;
        domain.mRoot->ConnectPaintingEvents(none);
    }
    return 0;
}
