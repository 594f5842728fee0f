// The changed regions of an answer arrive as a map from capturing-region id
// to region. Reading one must end on every input, keep the first region of
// a repeated id and never hold more entries than the message announced.
// Input: the message text holding the value.
#include <cstddef>
#include <cstdint>
#include <map>

#include "FullLog.h"
#include "RpcProperty.h"
#include "SerialScatterGather.h"
#include "XmlMessage.h"
#include "graphic/Region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    using RegionMap = std::map<unsigned int, hx::Region>;
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data, static_cast<uint32_t>(size));
    hx::smart_ptr::Ptr<sl::XmlMessage> message(new sl::XmlMessage(*package));
    RegionMap read{{7, hx::Region(hx::Rect(0, 0, 1, 1))}};
    sl::RpcProperty<RegionMap>::Deserialize(&read, *message);
    if (read.size() > size) {
        __builtin_trap();
    }
    for (const auto& entry : read) {
        entry.second.GetRgnBox();
    }
    return 0;
}
