// The changed regions of an answer arrive as a map from capturing-region id
// to region. Reading one must end on every input and hold only well-formed
// regions.
// Input: the message text holding the value.
#include <cstddef>
#include <cstdint>
#include <map>

#include "FullLog.h"
#include "reflection/RpcProperty.h"
#include "replication/SerialScatterGather.h"
#include "reflection/XmlMessage.h"
#include "graphic/Region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    using RegionMap = std::map<unsigned int, hx::Region>;
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data, static_cast<uint32_t>(size));
    hx::smart_ptr::Ptr<sl::XmlMessage> message(new sl::XmlMessage(*package));
    RegionMap read;
    sl::RpcProperty<RegionMap>::Deserialize(&read, *message);
    for (const auto& entry : read) {
        // Every region read is a well-formed one: its box holds its rectangles.
        const hx::Rect box = entry.second.GetRgnBox();
        if (!entry.second.IsEmpty() && (box.right <= box.left || box.bottom <= box.top)) {
            __builtin_trap();
        }
    }
    return 0;
}
