// Over a byte stream the negotiation layer reads the peer's class versions
// piece by piece: each list's count, then its records. The first byte
// sizes the pieces the peer's bytes arrive in; with its top bit set, this
// end's own versions come first, as a peer of the same build sends them.
// Whatever arrives, the layer ends connected, closed with an error and a
// log line, or waiting for the rest of the message, and takes no byte past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/presentation/PipeLayer.h"
#include "FullLog.h"
#include "PipeFeed.h"
#include "session/LayerVersions.h"
#include "session/NegotiationLayer.h"

namespace {

using Chain = sl::NegotiationLayer<sl::test::PipeLayer>;
using Bytes = std::vector<unsigned char>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static size_t lines = 0;
    static const bool counted = (hx::SetLogSink([](int, const std::string&) { ++lines; }), true);
    (void)counted;
    lines = 0;
    if (size < 1) {
        return 0;
    }
    sl::test::ChainEnd<Chain> end;
    sl::ClassVersionList own;
    sl::ClassVersionList peer;
    own.push_back(sl::QoSLayerVersion());
    end.chain().Enumerate(own, peer);
    sl::CONNECTION_SETTINGS settings;
    if (end.chain().Connect(settings) != hx::NoError) {
        __builtin_trap();
    }
    end.pipe().ReportConnect(hx::NoError);

    Bytes bytes;
    if (data[0] & 0x80) {
        hx::mem::MemoryAtomList ours;
        end.chain().OwnRecords().Write(ours);
        bytes.resize(ours.size());
        ours.copy(bytes.data());
    }
    bytes.insert(bytes.end(), data + 1, data + size);
    sl::fuzz::Deliver(end, bytes, data[0] & 0x7F);

    const std::vector<std::string>& events = end.top().mEvents;
    const sl::State state = end.chain().mState.load();
    if (events.empty()) {
        if (state != sl::CONNECTING || end.pipe().mRequests.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    if (events.size() != 1 || events[0].rfind("connect ", 0) != 0) {
        __builtin_trap();
    }
    if (events[0] != "connect 0") {
        if (state != sl::CLOSED || !peer.empty() || lines == 0) {
            __builtin_trap();
        }
        return 0;
    }
    // Connected: the peer's message was read whole and nothing after it.
    const size_t message = 2 * sl::NegotiationRecords::kLists + peer.size() * sl::ClassVersion::kRecordSize;
    if (state != sl::CONNECTED || end.pipe().mInbound.size() != bytes.size() - message) {
        __builtin_trap();
    }
    return 0;
}
