#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "ClipboardControl.h"
#include "ClipboardRMI.h"
#include "CompressState.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "mem/MemoryAtomList.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/SerialScatterGather.h"

namespace service_layer {

// Clipboard sharing over the block-transfer protocol. The owner reads its
// clipboard, compresses the content once into one zlib stream and offers it
// (AddLink); a peer pulls it segment by segment, one in flight, and puts it
// on its own clipboard only when asked to (UseClipboard). Nothing is pushed
// unasked.
//
// Only the owner of an offer answers for it: a side that lacks the block
// answers a ReadBlock only when it is addressed as the owner, and a
// requester takes a WriteBlock only from the offer's owner for the segment
// it asked for. A peer's record is refused at AddLink when its sizes cannot
// describe a content within GetMaxClipboardSize, and beyond the offers a
// peer's clipboard may have out at once: kMaxOffersPerOwner of one owner,
// GetMaxOffers in all.
//
// Any thread. The domain lock guards the three maps and the contents they
// hold; the handlers run under it on the domain's delivery thread and the
// signals fire under it. m_compressor_lock guards the class-wide compressor
// and is taken after the domain lock, never before it. The platform
// control takes its own lock inside its calls.
class ClipboardClient : public ClipboardRMI {
public:
    using Record = ClipboardRMI::ClipboardFormatList;
    using RecordRef = hx::smart_ptr::Ptr<Record>;
    using Holder = hx::smart_ptr::Ptr<sl::SerialScatterGather>;
    using BlockMap = std::map<RecordRef, Holder, BlockProperties::SmallestBlockHandle>;

    static constexpr uint32_t kDefaultMaxClipboardSize = 256u << 20;
    // A peer has one clipboard: its new offer may arrive before the
    // withdrawal of the last one, and little more.
    static constexpr uint32_t kMaxOffersPerOwner = 4;
    static constexpr uint32_t kDefaultMaxOffers = 64;
    // What BlockInformation reports as the service type.
    static constexpr int32_t kServiceType = 5;

    explicit ClipboardClient(hx::VarnoHandleManager& manager);
    // Sends nothing; running downloads end without a report.
    ~ClipboardClient() override;

    // The new offer's block handle, or the unset handle for an empty
    // clipboard. Reads and compresses before it takes the domain lock.
    varno::Handle CacheAndLinkCurrentClipboard();
    void UnlinkClipboard(const varno::Handle& block);
    // dl_ContentMismatch: no peer offers it; dl_AlreadyInProgress: requested
    // before and not complete.
    hx::ErrorID RequestSharedClipboard(const varno::Handle& block);
    // dl_ContentMismatch: no peer offers it.
    hx::ErrorID CancelSharedClipboardDownLoad(const varno::Handle& block);
    // dl_FileNotOpen: unknown; hx_InvalidOffset: not completely held;
    // dl_ContentMismatch: the content does not inflate to its size, and the
    // clipboard stays as it was.
    hx::ErrorID UseClipboard(const varno::Handle& block);
    hx::smart_ptr::Ptr<HandleList> EnumerateLocalBlocks() const;
    hx::smart_ptr::Ptr<HandleList> EnumerateRemoteBlocks() const;
    // A copy of the offer (peers' first), null when unknown. For a peer's
    // offer being pulled, *received becomes the uncompressed-equivalent
    // progress; other is not used.
    hx::smart_ptr::Ptr<BlockProperties> GetBlockProperties(varno::Handle& block, unsigned long long* received,
                                                           unsigned long long* other);

    void HandleAddLink(RecordPtr& record) override;
    void HandleAddLinks(hx::smart_ptr::Ptr<RecordList>& records) override;
    void HandleRemoveLink(varno::Handle& block) override;
    void HandleRemoveLinks(hx::smart_ptr::Ptr<HandleList>& blocks) override;
    void HandleRemoveAllLinks(varno::Handle& owner) override;
    void HandleWriteBlock(varno::Handle& owner, varno::Handle& block, hx::ErrorID& error, int& segment,
                          hx::mem::MemoryAtomList& data) override;
    void HandleReadBlock(varno::Handle& owner, varno::Handle& block, int& segment, int& lastReceived) override;
    void HandleCancelReadBlock(varno::Handle& owner, varno::Handle& block) override;

    // No peer receives any more: the local offers go.
    int StopSend() override;
    // The last sending connection gone: every peer's offer goes.
    void StopReceive(uint16_t port) override;

    // The names of the custom formats known by name.
    static std::set<std::string>& GetCustomFormats();
    // The largest content a peer's record may describe, compressed or not.
    static uint32_t GetMaxClipboardSize() { return sMaxClipboardSize.load(std::memory_order_relaxed); }
    static void SetMaxClipboardSize(uint32_t bytes) { sMaxClipboardSize.store(bytes, std::memory_order_relaxed); }
    // The peers' offers held at once, of all owners together.
    static uint32_t GetMaxOffers() { return sMaxOffers.load(std::memory_order_relaxed); }
    static void SetMaxOffers(uint32_t count) { sMaxOffers.store(count, std::memory_order_relaxed); }

    hx::delegate::signal1<varno::Handle, void, false> m_clipboardContentMounted;
    hx::delegate::signal1<varno::Handle, void, false> m_clipboardContentUnmounted;
    hx::delegate::signal2<hx::ErrorID, varno::Handle, void, false> m_clipboardContentDownloadEnded;
    BlockMap m_localBlocks;
    BlockMap m_remoteBlocks;
    BlockMap m_pendingDownloads;
    hx::smart_ptr::Ptr<service::clipboard::ClipboardControl> m_clipboardControl;

    static hx::CompressState m_compressor;
    static hx::threading::Lockable m_compressor_lock;

private:
    // A record that only carries the handle, for lookups.
    RecordRef Key(const varno::Handle& block) const;
    // Whether a peer's record can describe a content; logs why not.
    static bool IsAcceptable(const Record& record);
    // Whether another offer of the record's owner may be held; logs why not.
    bool HasRoomFor(const Record& record) const;
    // Drops formats beyond one byte's count with their bytes.
    static void KeepCountableFormats(Record& record, hx::mem::MemoryAtomList& content);
    // Ends a pull: the holder emptied, the pending entry gone, one report.
    void EndDownload(BlockMap::iterator pending, hx::ErrorID error);
    hx::smart_ptr::Ptr<HandleList> Enumerate(const BlockMap& map) const;

    static inline std::atomic<uint32_t> sMaxClipboardSize{kDefaultMaxClipboardSize};
    static inline std::atomic<uint32_t> sMaxOffers{kDefaultMaxOffers};
};

}  // namespace service_layer
