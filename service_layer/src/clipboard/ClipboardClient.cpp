#include "ClipboardClient.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "FullLog.h"
#include "replication/SerialRemoteCallBase.h"

namespace service_layer {

namespace {

using hx::smart_ptr::Ptr;

// The most deflate makes of n bytes, with room for its stored blocks and
// the flush marker.
uint64_t DeflateBound(uint64_t n)
{
    return n + n / 8 + 1024;
}

}  // namespace

hx::CompressState ClipboardClient::m_compressor;
hx::threading::Lockable ClipboardClient::m_compressor_lock;

ClipboardClient::ClipboardClient(hx::VarnoHandleManager& manager) : ClipboardRMI(manager)
{
    m_clipboardControl = CreatePlfmClipboardControl(*this);
}

ClipboardClient::~ClipboardClient()
{
    m_clipboardControl = nullptr;
    {
        hx::threading::BasicLock guard(GetDomainLock());
        m_pendingDownloads.clear();
        m_remoteBlocks.clear();
        m_localBlocks.clear();
    }
    m_clipboardContentMounted.observer().disconnect_all();
    m_clipboardContentUnmounted.observer().disconnect_all();
    m_clipboardContentDownloadEnded.observer().disconnect_all();
}

ClipboardClient::RecordRef ClipboardClient::Key(const varno::Handle& block) const
{
    RecordRef key(new Record(nullptr));
    key->m_blockHandle = block;
    return key;
}

std::set<std::string>& ClipboardClient::GetCustomFormats()
{
    static std::mutex lock;
    static std::set<std::string> customFormats;
    std::lock_guard<std::mutex> guard(lock);
    if (customFormats.empty()) {
        customFormats = {"Rich Text Format", "MindManagerInternal/2003"};
    }
    return customFormats;
}

void ClipboardClient::KeepCountableFormats(Record& record, hx::mem::MemoryAtomList& content)
{
    if (record.m_formats.size() <= kMaxFormats) {
        return;
    }
    auto first = std::next(record.m_formats.begin(), kMaxFormats);
    uint64_t dropped = 0;
    for (auto it = first; it != record.m_formats.end(); ++it) {
        dropped += static_cast<uint32_t>(it->size);
    }
    hx::FullLog(hx::LogWarning) << HX_LOG_POS << "clipboard of " << record.m_formats.size() << " formats: the last "
                                << record.m_formats.size() - kMaxFormats << " (" << dropped
                                << " bytes) are not offered";
    record.m_formats.erase(first, record.m_formats.end());
    content.pop_back(static_cast<uint32_t>(std::min<uint64_t>(dropped, content.size())));
}

varno::Handle ClipboardClient::CacheAndLinkCurrentClipboard()
{
    Holder holder(new sl::SerialScatterGather());
    RecordRef record = m_clipboardControl->GetCurrentClipboard(*holder);
    if (!record) {
        return varno::Handle();
    }
    KeepCountableFormats(*record, *holder);
    if (record->GetContentSize() == 0) {
        return varno::Handle();
    }
    record->m_ownerHandle = m_handleManager.GetOwnHandle();
    record->m_blockHandle = m_handleManager.NewBlockHandle();
    {
        hx::threading::BasicLock guard(m_compressor_lock);
        // Every offer is a stream of its own; the compressor logs its failure.
        if (m_compressor.InitializeCompressionStates(1) != 0 || m_compressor.Compress(*holder) != 0) {
            return varno::Handle();
        }
    }
    record->m_compressedSize = static_cast<int32_t>(holder->size());
    const varno::Handle block = record->m_blockHandle;
    hx::threading::BasicLock guard(GetDomainLock());
    m_localBlocks[record] = holder;
    m_addLink.Update(sl::kEveryReceiver, RecordPtr(record));
    return block;
}

void ClipboardClient::UnlinkClipboard(const varno::Handle& block)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto local = m_localBlocks.find(Key(block));
    if (local == m_localBlocks.end()) {
        return;
    }
    m_removeLink.Update(sl::kEveryReceiver, block);
    m_localBlocks.erase(Key(block));
}

hx::ErrorID ClipboardClient::RequestSharedClipboard(const varno::Handle& block)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto remote = m_remoteBlocks.find(Key(block));
    if (remote == m_remoteBlocks.end()) {
        return hx::dl_ContentMismatch;
    }
    const RecordRef record = remote->first;
    const auto compressed = static_cast<uint32_t>(record->m_compressedSize);
    if (!remote->second) {
        const Holder holder(new sl::SerialScatterGather());
        remote->second = holder;
        if (compressed == 0) {
            m_clipboardContentDownloadEnded(hx::NoError, record->m_blockHandle);
            return hx::NoError;
        }
        m_pendingDownloads[record] = holder;
        m_readBlock.Update(sl::kEveryReceiver, record->m_ownerHandle, record->m_blockHandle, 0, -1);
        return hx::NoError;
    }
    if (remote->second->size() == compressed) {
        m_clipboardContentDownloadEnded(hx::NoError, record->m_blockHandle);
        return hx::NoError;
    }
    return hx::dl_AlreadyInProgress;
}

hx::ErrorID ClipboardClient::CancelSharedClipboardDownLoad(const varno::Handle& block)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto pending = m_pendingDownloads.find(Key(block));
    if (pending != m_pendingDownloads.end()) {
        const RecordRef record = pending->first;
        m_cancelReadBlock.Update(sl::kEveryReceiver, record->m_ownerHandle, record->m_blockHandle);
        m_clipboardContentDownloadEnded(hx::dl_FileCanceled, record->m_blockHandle);
        m_pendingDownloads.erase(Key(block));
    }
    const auto remote = m_remoteBlocks.find(Key(block));
    if (remote == m_remoteBlocks.end()) {
        return hx::dl_ContentMismatch;
    }
    remote->second = nullptr;
    return hx::NoError;
}

hx::ErrorID ClipboardClient::UseClipboard(const varno::Handle& block)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const RecordRef key = Key(block);
    auto found = m_remoteBlocks.find(key);
    if (found == m_remoteBlocks.end()) {
        found = m_localBlocks.find(key);
        if (found == m_localBlocks.end()) {
            return hx::dl_FileNotOpen;
        }
    }
    const RecordRef record = found->first;
    const Holder holder = found->second;
    if (!holder || holder->size() != static_cast<uint32_t>(record->m_compressedSize)) {
        return hx::hx_InvalidOffset;
    }
    // The stored content stays compressed, so that it can be applied again.
    hx::mem::MemoryAtomList content(*holder);
    const auto size = static_cast<uint32_t>(record->GetContentSize());
    {
        hx::threading::BasicLock compressorGuard(m_compressor_lock);
        if (m_compressor.InitializeDecompressionStates() != 0 || m_compressor.DeCompress(content, size) != 0 ||
            content.size() != size) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "clipboard content 0x" << std::hex << block.mWord0 << ":0x"
                                      << block.mWord1 << std::dec << " does not inflate to its " << size
                                      << " bytes; the clipboard is left as it is";
            return hx::dl_ContentMismatch;
        }
    }
    m_clipboardControl->InsertClipboard(record, content);
    return hx::NoError;
}

Ptr<BlockTransferRMI::HandleList> ClipboardClient::Enumerate(const BlockMap& map) const
{
    hx::threading::BasicLock guard(GetDomainLock());
    Ptr<HandleList> handles(new HandleList());
    for (const auto& entry : map) {
        handles->push_back(entry.first->m_blockHandle);
    }
    return handles;
}

Ptr<BlockTransferRMI::HandleList> ClipboardClient::EnumerateLocalBlocks() const
{
    return Enumerate(m_localBlocks);
}

Ptr<BlockTransferRMI::HandleList> ClipboardClient::EnumerateRemoteBlocks() const
{
    return Enumerate(m_remoteBlocks);
}

Ptr<BlockTransferRMI::BlockProperties> ClipboardClient::GetBlockProperties(varno::Handle& block,
                                                                             unsigned long long* received,
                                                                             unsigned long long*)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const RecordRef key = Key(block);
    const auto remote = m_remoteBlocks.find(key);
    if (remote != m_remoteBlocks.end()) {
        const Record& record = *remote->first;
        const auto compressed = static_cast<uint32_t>(record.m_compressedSize);
        if (received && compressed != 0) {
            *received = 0;
            if (remote->second) {
                const auto content = static_cast<uint64_t>(static_cast<uint32_t>(record.GetContentSize()));
                *received = std::min<uint64_t>(content, content * remote->second->size() / compressed);
            }
        }
        return record.Clone(this);
    }
    const auto local = m_localBlocks.find(key);
    return local != m_localBlocks.end() ? local->first->Clone(this) : nullptr;
}

bool ClipboardClient::IsAcceptable(const Record& record)
{
    const uint64_t limit = GetMaxClipboardSize();
    const char* fault = nullptr;
    uint64_t content = 0;
    for (const ClipboardContent& format : record.m_formats) {
        if (format.size < 0) {
            fault = "a format of negative size";
            break;
        }
        content += static_cast<uint64_t>(format.size);
    }
    if (!fault && content > limit) {
        fault = "a content above the clipboard size limit";
    } else if (!fault && record.m_compressedSize < 0) {
        fault = "a negative compressed size";
    } else if (!fault && static_cast<uint64_t>(record.m_compressedSize) > DeflateBound(content)) {
        fault = "a compressed size larger than its content can give";
    }
    if (fault) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "clipboard offer 0x" << std::hex << record.m_blockHandle.mWord0
                                  << ":0x" << record.m_blockHandle.mWord1 << std::dec << " dropped: " << fault;
        return false;
    }
    return true;
}

bool ClipboardClient::HasRoomFor(const Record& record) const
{
    const char* fault = nullptr;
    if (m_remoteBlocks.size() >= GetMaxOffers()) {
        fault = "the peers' offers held are at their bound";
    } else {
        const auto sameOwner = [&record](const BlockMap::value_type& entry) {
            return entry.first->m_ownerHandle == record.m_ownerHandle;
        };
        if (static_cast<size_t>(std::count_if(m_remoteBlocks.begin(), m_remoteBlocks.end(), sameOwner)) >=
            kMaxOffersPerOwner) {
            fault = "its owner has the most offers out that one clipboard may have";
        }
    }
    if (fault) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "clipboard offer 0x" << std::hex << record.m_blockHandle.mWord0
                                  << ":0x" << record.m_blockHandle.mWord1 << std::dec << " dropped: " << fault
                                  << " (" << hx::sl_InsufficientRessources << ")";
        return false;
    }
    return true;
}

void ClipboardClient::HandleAddLink(RecordPtr& record)
{
    const auto* received = dynamic_cast<Record*>(record.get());
    if (!received) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "offer of another record type than a clipboard's dropped";
        return;
    }
    // A copy of the client's own: a later package of the peer may write into
    // the object the record arrived in, which would change the key and the
    // sizes of a held offer behind its checks.
    const RecordRef clip(static_cast<Record*>(received->Clone(this).get()));
    if (!IsAcceptable(*clip) || m_remoteBlocks.count(clip) != 0 || !HasRoomFor(*clip)) {
        return;
    }
    m_remoteBlocks.emplace(clip, nullptr);
    m_clipboardContentMounted(clip->m_blockHandle);
}

void ClipboardClient::HandleAddLinks(Ptr<RecordList>& records)
{
    for (RecordPtr& record : *records) {
        HandleAddLink(record);
    }
}

void ClipboardClient::HandleRemoveLink(varno::Handle& block)
{
    const varno::Handle handle = block;
    const RecordRef key = Key(handle);
    if (m_remoteBlocks.count(key) != 0) {
        m_clipboardContentUnmounted(handle);
        m_remoteBlocks.erase(key);
    }
    if (m_pendingDownloads.count(key) != 0) {
        m_clipboardContentDownloadEnded(hx::dl_FileCanceledByPeer, handle);
        m_pendingDownloads.erase(key);
    }
}

void ClipboardClient::HandleRemoveLinks(Ptr<HandleList>& blocks)
{
    for (varno::Handle& block : *blocks) {
        HandleRemoveLink(block);
    }
}

void ClipboardClient::HandleRemoveAllLinks(varno::Handle& owner)
{
    std::vector<varno::Handle> blocks;
    for (const auto& entry : m_remoteBlocks) {
        if (entry.first->m_ownerHandle == owner) {
            blocks.push_back(entry.first->m_blockHandle);
        }
    }
    for (varno::Handle& block : blocks) {
        HandleRemoveLink(block);
    }
}

void ClipboardClient::EndDownload(BlockMap::iterator pending, hx::ErrorID error)
{
    const varno::Handle block = pending->first->m_blockHandle;
    if (pending->second) {
        pending->second->clear();
    }
    m_pendingDownloads.erase(pending);
    m_clipboardContentDownloadEnded(error, block);
}

void ClipboardClient::HandleWriteBlock(varno::Handle& owner, varno::Handle& block, hx::ErrorID& error, int& segment,
                                       hx::mem::MemoryAtomList& data)
{
    const auto pending = m_pendingDownloads.find(Key(block));
    if (pending == m_pendingDownloads.end()) {
        return;
    }
    const RecordRef record = pending->first;
    const Holder holder = pending->second;
    const uint32_t held = holder->size();
    if (owner != record->m_ownerHandle || segment != static_cast<int>(held >> kSegmentShift)) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "clipboard segment " << segment << " of 0x" << std::hex
                                    << block.mWord0 << ":0x" << block.mWord1 << " from 0x" << owner.mWord0 << ":0x"
                                    << owner.mWord1 << std::dec << " ignored: not the owner's answer to segment "
                                    << (held >> kSegmentShift);
        return;
    }
    if (error != hx::NoError) {
        EndDownload(pending, error);
        return;
    }
    const auto compressed = static_cast<uint32_t>(record->m_compressedSize);
    if (data.size() != std::min(kSegmentSize, compressed - held)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "clipboard segment " << segment << " of " << data.size()
                                  << " bytes does not fit an announced content of " << compressed << " bytes";
        EndDownload(pending, hx::dl_ContentMismatch);
        return;
    }
    holder->push_back(data);
    if (holder->size() == compressed) {
        m_pendingDownloads.erase(pending);
        m_clipboardContentDownloadEnded(hx::NoError, record->m_blockHandle);
        return;
    }
    m_readBlock.Update(sl::kEveryReceiver, owner, record->m_blockHandle, segment + 1, segment);
}

void ClipboardClient::HandleReadBlock(varno::Handle& owner, varno::Handle& block, int& segment, int&)
{
    hx::mem::MemoryAtomList data;
    const auto local = m_localBlocks.find(Key(block));
    if (local == m_localBlocks.end()) {
        // Only the side addressed as the owner says that the offer is gone.
        if (owner == m_handleManager.GetOwnHandle()) {
            m_writeBlock.Update(sl::kEveryReceiver, owner, block, hx::dl_FileCanceledByPeer, segment, data);
        }
        return;
    }
    const hx::mem::MemoryAtomList& content = *local->second;
    if (segment < 0 || (static_cast<uint64_t>(segment) << kSegmentShift) >= content.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "read of clipboard segment " << segment << " outside a content of "
                                  << content.size() << " bytes";
        m_writeBlock.Update(sl::kEveryReceiver, owner, block, hx::hx_InvalidOffset, segment, data);
        return;
    }
    const uint32_t offset = static_cast<uint32_t>(segment) << kSegmentShift;
    // Shares the cached bytes; the cache keeps them.
    hx::mem::MemoryAtomList rest(content);
    rest.pop_front(offset);
    rest.pop_front(data, std::min(kSegmentSize, content.size() - offset));
    m_writeBlock.Update(sl::kEveryReceiver, owner, block, hx::NoError, segment, data);
}

void ClipboardClient::HandleCancelReadBlock(varno::Handle&, varno::Handle&) {}

int ClipboardClient::StopSend()
{
    hx::threading::BasicLock guard(GetDomainLock());
    m_localBlocks.clear();
    return ClipboardRMI::StopSend();
}

void ClipboardClient::StopReceive(uint16_t port)
{
    ClipboardRMI::StopReceive(port);
    if (mReceiveCount.load() != 0) {
        return;
    }
    hx::threading::BasicLock guard(GetDomainLock());
    while (!m_remoteBlocks.empty()) {
        varno::Handle block = m_remoteBlocks.begin()->first->m_blockHandle;
        HandleRemoveLink(block);
    }
}

}  // namespace service_layer
