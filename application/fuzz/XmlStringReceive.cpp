// Packages of a peer arrive at an XML transfer's channel: reading stays
// inside each package, a call runs only when its whole text is present, and
// each call becomes exactly one kXmlStringReceived event whose block is the
// text's bytes and one NUL, with the transfer's own handle first.
//
// Input: packages, each a 2-byte length (little-endian, cut to what
// remains) and its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "facade/EventIds.h"
#include "FullLog.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "facade/SessionRecords.h"
#include "SmartPtr.h"
#include "replication/SerialScatterGather.h"

namespace events = varno::events;

namespace {

constexpr varno::Handle kTransfer{0x05000001, 3};
constexpr varno::Handle kMember{0x01000001, 7};
constexpr size_t kIdBytes = 6;
constexpr size_t kHeaderBytes = kIdBytes + 12;

struct EventLog : hx::delegate::comfort::CallBack {
    ~EventLog() { disconnect_all(); }
    void OnBlock(varno::Handle first, varno::Handle, const varno::MemoryBlock& block, varno::EventId event,
                 hx::ErrorID error, bool)
    {
        const auto* bytes = static_cast<const uint8_t*>(block.mData);
        if (first != kTransfer || event != events::kXmlStringReceived || error != hx::NoError || block.mSize == 0 ||
            !bytes || bytes[block.mSize - 1] != 0) {
            __builtin_trap();
        }
        sizes.push_back(block.mSize);
    }
    std::vector<uint32_t> sizes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    al::ServiceProviderForXmlTransfer sender(nullptr, kMember, varno::Handle(),
                                             service_layer::XmlServiceRMI::PRIO_HIGH);
    al::ServiceProviderForXmlTransfer receiver(nullptr, varno::Handle(), kTransfer,
                                               service_layer::XmlServiceRMI::PRIO_HIGH);
    // Joined directly, so each end holds the other's state.
    const uint16_t port = sender.mChannel.GetPort();
    if (sender.mChannel.ConnectSink(port, receiver.mChannel) != hx::NoError ||
        receiver.mChannel.ConnectSink(port, sender.mChannel) != hx::NoError) {
        __builtin_trap();
    }
    EventLog log;
    receiver.mMemoryBlockEvent.connect(&log, &EventLog::OnBlock);
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = data[at] | (size_t{data[at + 1]} << 8);
        at += 2;
        length = std::min(length, size - at);
        const uint8_t* bytes = data + at;
        at += length;
        const size_t before = log.sizes.size();
        sl::SerialDomain::Package package(new sl::SerialScatterGather());
        package->WriteBytes(bytes, static_cast<uint32_t>(length));
        receiver.mChannel.WriteEvent(package);
        const size_t events = log.sizes.size() - before;
        if (events > 1 || (events == 1 && package->mError != hx::NoError)) {
            __builtin_trap();
        }
        if (events == 1) {
            // An addressed call: its length field names the text.
            uint32_t textLength = 0;
            if (length < kHeaderBytes) {
                __builtin_trap();
            }
            std::memcpy(&textLength, bytes + kIdBytes + 8, 4);
            if (log.sizes.back() != textLength + 1 || textLength > length - kHeaderBytes) {
                __builtin_trap();
            }
        }
    }
    receiver.mChannel.DisconnectSink(port, sender.mChannel);
    sender.mChannel.DisconnectSink(port, receiver.mChannel);
    return 0;
}
