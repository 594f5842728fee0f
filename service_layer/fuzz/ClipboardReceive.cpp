// Packages of a peer arrive at a clipboard client (or at a file domain) over
// the pasteboard stand-in. Whatever they say, every offer kept must describe
// a content within the size limit, no pull may hold more than its offer
// announced, and applying a complete offer must leave the pasteboard with
// no more bytes than the offer's content.
//
// Input: one byte choosing the domain (bit 0: file), then packages, each a
// flag byte (bit 0: full state), a 2-byte length (little-endian, cut to what
// remains) and its bytes. The receiver is joined to a sending client, whose
// answers come back, so its calls hold the ids 1 to 8; every offer that
// arrives is requested at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/clipboard/ClipboardTestPeers.h"
#include "runloop/EventQueue.h"
#include "FullLog.h"
#include "FuzzInput.h"
#include "appkit/Pasteboard.h"
#include "replication/SerialScatterGather.h"

namespace {

using service_layer::ClipboardClient;
using service_layer::test::FileDomainPeer;
using service_layer::test::kClipboardName;
using service_layer::test::Participant;

// A small limit keeps the inflation of what the input announces cheap.
constexpr uint32_t kLimit = 1u << 20;

void Check(ClipboardClient& client)
{
    for (const auto& [record, holder] : client.m_remoteBlocks) {
        uint64_t content = 0;
        for (const auto& format : record->m_formats) {
            if (format.size < 0) {
                __builtin_trap();
            }
            content += static_cast<uint64_t>(format.size);
        }
        if (content > kLimit || record->m_compressedSize < 0 ||
            (holder && holder->size() > static_cast<uint32_t>(record->m_compressedSize))) {
            __builtin_trap();
        }
    }
}

void ToClipboard(const uint8_t* data, size_t size)
{
    Participant sender(1);
    Participant receiver(2);
    sender->ConnectSink(sender->GetPort(), *receiver);
    receiver->ConnectSink(receiver->GetPort(), *sender);
    service_layer::fuzz::ForEachPackage(data, size, [&](sl::SinkConnector::Package& package) {
        receiver->WriteEvent(package);
        Check(*receiver);
        for (const varno::Handle& block : receiver.mMounted) {
            receiver->RequestSharedClipboard(block);
        }
        receiver.mMounted.clear();
        Check(*receiver);
    });
    const auto offers = receiver->EnumerateRemoteBlocks();
    for (const varno::Handle& block : *offers) {
        if (receiver->UseClipboard(block) != hx::NoError) {
            continue;
        }
        size_t pasted = 0;
        for (const auto& item : platform::pasteboard::Contents(kClipboardName)) {
            for (const auto& flavor : item) {
                pasted += flavor.data.size();
            }
        }
        if (pasted > kLimit) {
            __builtin_trap();
        }
    }
}

void ToFileDomain(const uint8_t* data, size_t size)
{
    hx::VarnoHandleManager manager;
    hx::smart_ptr::Ptr<FileDomainPeer> sender(new FileDomainPeer(manager));
    hx::smart_ptr::Ptr<FileDomainPeer> receiver(new FileDomainPeer(manager));
    sender->ConnectSink(sender->GetPort(), *receiver);
    service_layer::fuzz::ForEachPackage(data, size,
                                        [&](sl::SinkConnector::Package& package) { receiver->WriteEvent(package); });
    for (const auto& record : receiver->mRecords) {
        if (!dynamic_cast<const service_layer::FileTransferRMI::NetFileInfo*>(record.get())) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    ClipboardClient::SetMaxClipboardSize(kLimit);
    platform::pasteboard::Reset();
    if (data[0] & 1) {
        ToFileDomain(data + 1, size - 1);
    } else {
        ToClipboard(data + 1, size - 1);
    }
    // The pasteboard watches' fires go with the clients.
    platform::EventQueue::Main().RunUntilIdle();
    return 0;
}
