// A peer's packages reach the service client of a block provider (the
// clipboard's or the file transfer's), and the provider maps what its
// client notices onto the engine's events. Whatever arrives: only a peer's
// notices' ids are raised (kRemoteBlockOffered, kRemoteBlockWithdrawn,
// kDownloadEnded, and kAvailableBlocks for a directory), each offer and
// withdrawal as a single-handle event followed by the double-handle one with
// the provider's connection and the same block; a block is announced once when
// it comes among the peer's offers and withdrawn once when it goes, and
// nothing else is; a clipboard download ends at most once for each one
// started, never for one that was not.
//
// Input: one byte choosing the provider (bit 0: file transfer), then the
// peer's packages, each a flag byte (bit 0: full state), a 2-byte length
// (little-endian, cut to what remains) and its bytes. The provider's client
// is joined both ways to a client of the peer, so that its calls hold the
// ids 1 to 8 and its requests are answered; every clipboard offer that
// arrives is downloaded at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../service_layer/fuzz/FuzzInput.h"
#include "../../service_layer/tests/clipboard/ClipboardTestPeers.h"
#include "providers/BlockServiceProviderInterface.h"
#include "Delegate.h"
#include "facade/EventIds.h"
#include "runloop/EventQueue.h"
#include "FullLog.h"
#include "appkit/Pasteboard.h"
#include "providers/ServiceProviderForClipboard.h"
#include "providers/ServiceProviderForFileTransfer.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"

namespace events = varno::events;

namespace {

using varno::EventId;
using varno::Handle;

const Handle kConnection{0x06000001, 4};
constexpr uint32_t kLimit = 1u << 20;

struct Raised {
    bool single = false;
    Handle first;
    Handle second;
    Handle block;
    EventId id{};
};

// Every event of the provider's four signals, in order.
class Events : public hx::delegate::comfort::CallBack {
public:
    ~Events() { disconnect_all(); }
    void Listen(al::BlockServiceProviderInterface& provider)
    {
        provider.mSingleHandleEvent.connect(this, &Events::OnSingle);
        provider.mDoubleHandleEvent.connect(this, &Events::OnDouble);
        provider.mMemoryBlockEvent.connect(this, &Events::OnMemory);
        provider.mHandleListEvent.connect(this, &Events::OnList);
    }
    void OnSingle(Handle subject, EventId id, hx::ErrorID) { Add({true, subject, {}, subject, id}); }
    void OnDouble(Handle first, Handle second, Handle block, EventId id, hx::ErrorID, bool)
    {
        Add({false, first, second, block, id});
    }
    void OnMemory(Handle first, Handle second, const varno::MemoryBlock&, EventId id, hx::ErrorID, bool)
    {
        Add({false, first, second, first, id});
    }
    void OnList(Handle connection, Handle directory, const std::vector<Handle>&, EventId id, hx::ErrorID, bool)
    {
        Add({false, connection, connection, directory, id});
    }
    std::vector<Raised> Take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return std::exchange(mRaised, {});
    }

private:
    void Add(Raised raised)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mRaised.push_back(raised);
    }
    std::mutex mLock;
    std::vector<Raised> mRaised;
};

// Names the line of the broken promise before it stops the run.
void Require(bool holds, unsigned line = __builtin_LINE())
{
    if (!holds) {
        std::fprintf(stderr, "ProviderPeerNotices: the check of line %u broke\n", line);
        __builtin_trap();
    }
}

std::set<Handle> Listed(const hx::smart_ptr::Ptr<service_layer::BlockTransferRMI::HandleList>& list)
{
    return list ? std::set<Handle>(list->begin(), list->end()) : std::set<Handle>();
}

// The offers and withdrawals of a step: each a pair of a single-handle event and the
// double-handle one with the connection, the same block in both; the
// blocks come and go as the client's list of the peer's offers did.
void CheckOffers(const std::vector<Raised>& raised, const std::set<Handle>& before, const std::set<Handle>& after,
                 std::vector<Raised>& rest)
{
    std::map<Handle, int> offered;
    std::map<Handle, int> withdrawn;
    for (size_t i = 0; i < raised.size(); ++i) {
        const Raised& r = raised[i];
        if (r.id != events::kRemoteBlockOffered && r.id != events::kRemoteBlockWithdrawn) {
            rest.push_back(r);
            continue;
        }
        Require(r.single && i + 1 < raised.size());
        const Raised& pair = raised[++i];
        Require(!pair.single && pair.id == r.id && pair.first == kConnection && pair.second == kConnection &&
                pair.block == r.block);
        ++(r.id == events::kRemoteBlockOffered ? offered : withdrawn)[r.block];
    }
    for (const auto& [block, count] : offered) {
        Require(count == 1 && after.count(block) == 1 && (before.count(block) == 0 || withdrawn.count(block)));
    }
    for (const auto& [block, count] : withdrawn) {
        Require(count == 1 && (before.count(block) == 1 || offered.count(block)));
    }
    for (const Handle& block : after) {
        Require(before.count(block) == 1 || offered.count(block) == 1);
    }
    for (const Handle& block : before) {
        Require(after.count(block) == 1 || withdrawn.count(block) == 1);
    }
}

void ToClipboard(const uint8_t* data, size_t size)
{
    hx::VarnoHandleManager handles;
    handles.SetOwnHandle(Handle(0x01000002, 0x200));
    al::ServiceProviderForClipboard provider(nullptr, handles, Handle());
    provider.InitEvents();
    provider.mConnectionHandle = kConnection;
    Events events;
    events.Listen(provider);
    service_layer::test::Participant peer(1);
    service_layer::ClipboardClient& client = provider.mClient;
    peer->ConnectSink(peer->GetPort(), client);
    client.ConnectSink(client.GetPort(), *peer);
    // Started downloads that have not ended, and those that ended.
    std::set<Handle> running;
    service_layer::fuzz::ForEachPackage(data, size, [&](sl::SinkConnector::Package& package) {
        const std::set<Handle> before = Listed(client.EnumerateRemoteBlocks());
        client.WriteEvent(package);
        const std::set<Handle> after = Listed(client.EnumerateRemoteBlocks());
        std::vector<Raised> rest;
        CheckOffers(events.Take(), before, after, rest);
        std::set<Handle> ended;
        for (const Raised& r : rest) {
            Require(r.id == events::kDownloadEnded);
            if (r.single) {
                Require(running.erase(r.block) == 1 && ended.insert(r.block).second);
            } else {
                Require(ended.count(r.block) == 1);
            }
        }
        for (const Handle& block : after) {
            if (before.count(block) == 0 && running.count(block) == 0) {
                provider.StartBlockDownload("", block, nullptr);
                running.insert(block);
                // A download that ends at once (nothing to pull) says so now.
                for (const Raised& r : events.Take()) {
                    Require(r.id == events::kDownloadEnded && r.block == block);
                    if (r.single) {
                        running.erase(block);
                    }
                }
            }
        }
    });
    peer->DisconnectAll(peer->GetPort());
    client.DisconnectAll(client.GetPort());
}

void ToFileTransfer(const uint8_t* data, size_t size)
{
    hx::VarnoHandleManager handles;
    handles.SetOwnHandle(Handle(0x01000002, 0x200));
    al::ServiceProviderForFileTransfer provider(nullptr, Handle(), handles);
    provider.InitEvents();
    provider.mConnectionHandle = kConnection;
    Events events;
    events.Listen(provider);
    hx::VarnoHandleManager peerHandles;
    hx::smart_ptr::Ptr<service_layer::test::FileDomainPeer> peer(new service_layer::test::FileDomainPeer(peerHandles));
    service_layer::FileTransferClient& client = provider.mClient;
    peer->ConnectSink(peer->GetPort(), client);
    service_layer::fuzz::ForEachPackage(data, size, [&](sl::SinkConnector::Package& package) {
        const std::set<Handle> before = Listed(client.EnumerateRemoteBlocks());
        client.WriteEvent(package);
        const std::set<Handle> after = Listed(client.EnumerateRemoteBlocks());
        std::vector<Raised> rest;
        CheckOffers(events.Take(), before, after, rest);
        // Nothing was downloaded: a peer's package ends no download.
        Require(rest.empty());
    });
    peer->DisconnectAll(peer->GetPort());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    service_layer::ClipboardClient::SetMaxClipboardSize(kLimit);
    platform::pasteboard::Reset();
    if (data[0] & 1) {
        ToFileTransfer(data + 1, size - 1);
    } else {
        ToClipboard(data + 1, size - 1);
    }
    platform::EventQueue::Main().RunUntilIdle();
    return 0;
}
