// The peer's class versions arrive as one message after connecting. Reading
// it must end on every input, take it whole or not at all, and a message
// read must compare with this end's records without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "session/LayerVersions.h"
#include "session/NegotiationRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    static const sl::NegotiationRecords own = [] {
        sl::ClassVersionList list;
        list.push_back(sl::SignatureEncoderLayerVersion());
        list.push_back(sl::SignatureDecoderLayerVersion());
        list.push_back(sl::QoSLayerVersion());
        list.push_back(sl::NegotiationLayerVersion());
        list.push_back(sl::ClassVersion(static_cast<sl::ClassVersion::Type>(24), "SessionClass", "$Revision: 1.2 $",
                                        "$Revision: 1.0 $"));
        sl::NegotiationRecords records;
        records.Sort(list);
        return records;
    }();
    hx::mem::MemoryAtomList message;
    message.push_back(data, static_cast<uint32_t>(size));
    sl::NegotiationRecords peer;
    if (peer.Read(message) != hx::NoError) {
        for (const auto& list : peer.mLists) {
            if (!list.empty()) {
                __builtin_trap();
            }
        }
        return 0;
    }
    size_t records = 0;
    for (const auto& list : peer.mLists) {
        records += list.size();
    }
    if (6 + records * sl::ClassVersion::kRecordSize != size) {
        __builtin_trap();
    }
    (void)own.Compare(peer);
    sl::ClassVersionList peerList;
    peer.AppendAsPeer(peerList);
    return 0;
}
