#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "FileSegmentAhead.h"
#include "FileTransferRMI.h"
#include "FileTransferTarget.h"
#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "io/File.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/SerialDomain.h"
#include "replication/SerialScatterGather.h"
#include "replication/SerializableList.h"
#include "replication/TransportProperties.h"
#include "threading/AutoEvent.h"
#include "threading/ThreadObj.h"
#include "unix/UserToken.h"

namespace service_layer {

// File transfer: this side's files and directory trees offered as blocks
// and served segment by segment, the peers' offers downloaded one at a
// time below the directory the user chose. Every segment travels as a zlib
// stream of its own.
//
// Threads: the provider calls the public operations on its own thread; the
// handlers run on the worker thread that all clients share, under the
// domain lock, which guards the lists and everything in them. The
// signals fire under it. Lock order: the domain lock, then the compressor
// singleton's lock, a read-ahead segment's lock or
// TransportProperties::g_lock. g_thread_lock guards g_workerThread and is
// taken alone.
class FileTransferClient : public FileTransferRMI {
public:
    using NetFileInfoPtr = hx::smart_ptr::Ptr<NetFileInfo>;
    using TokenPtr = hx::smart_ptr::Ptr<hx::UserToken>;

    // A target path must stay shorter than this.
    static constexpr size_t kMaxTargetPath = 260;
    static constexpr int32_t kOfferPriority = 7;
    static constexpr uint64_t kMaxFileSize = uint64_t{1} << 48;
    static constexpr uint32_t kDefaultMaxDirectorySize = 8u * 1048576u;
    static constexpr uint32_t kDefaultMaxOffers = 1048576u;
    // Offered files open at once for peers' reads; a read beyond it closes
    // the one read least recently, which opens again at its next request.
    static constexpr size_t kMaxOpenReads = 8;

    // One offer of this side.
    class UploadInfo : public hx::smart_ptr::Obj {
    public:
        hx::ErrorID InitLocalFile(sl::SerialDomain* domain, varno::Handle owner, varno::Handle block,
                                  varno::Handle parent, const hx::io::Path& localPath,
                                  const hx::io::Path& remotePath, sl::PriorityLevel priority, TokenPtr token);
        // entries receives the listed names in listing order; client
        // reserves their handles.
        hx::ErrorID InitLocalDirectory(sl::SerialDomain* domain, varno::Handle owner, varno::Handle block,
                                       varno::Handle parent, const hx::io::Path& localPath,
                                       const hx::io::Path& remotePath, sl::PriorityLevel priority, TokenPtr token,
                                       FileTransferClient& client, std::deque<std::string>& entries);

        hx::smart_ptr::Ptr<sl::TransportProperties> m_transport;
        // A file offer's file, open only while a peer reads it: an offer
        // costs no descriptor, however many files a folder holds.
        hx::smart_ptr::Ptr<hx::io::File> m_file;
        NetFileInfoPtr m_info;
        std::vector<varno::Handle> m_entries;
        // A file's segments prepared ahead of a pull's requests.
        FileSegmentAhead m_ahead;
        // What opens the file again for a read: its path, the user it is
        // opened for, and which file it was when offered.
        std::string m_localPath;
        TokenPtr m_token;
        uint64_t m_device = 0;
        uint64_t m_inode = 0;
        bool m_identified = false;

    private:
        // The announced record's fields, in a new record of domain.
        void Describe(sl::SerialDomain* domain, varno::Handle owner, varno::Handle block, varno::Handle parent,
                      const std::string& name, const hx::io::Path& remotePath, int32_t kind);
    };

    // One download of a peer's offer.
    class DownloadInfo : public hx::smart_ptr::Obj {
    public:
        hx::ErrorID InitRemotFile(const hx::io::Path& target, const NetFileInfoPtr& record, TokenPtr token);

        hx::io::Path m_target;
        hx::smart_ptr::Ptr<hx::io::File> m_file;
        NetFileInfoPtr m_info;
        std::set<int> m_requested;
        int64_t m_received = 0;
        TokenPtr m_token;
        std::vector<varno::Handle> m_entries;
        // Where the file goes; its temporary file goes with it unless committed.
        std::unique_ptr<FileTransferTarget> m_place;
        std::string m_finalName;
    };

    using UploadPtr = hx::smart_ptr::Ptr<UploadInfo>;
    using DownloadPtr = hx::smart_ptr::Ptr<DownloadInfo>;
    using NetFileList = sl::SerializableList<std::list<NetFileInfoPtr>>;

    // Finds the offer or record of a block handle.
    struct EqualNetFileHandle {
        varno::Handle block;
        bool operator()(const NetFileInfoPtr& record) const { return record->m_blockHandle == block; }
        bool operator()(const UploadPtr& upload) const { return upload->m_info->m_blockHandle == block; }
        bool operator()(const DownloadPtr& download) const { return download->m_info->m_blockHandle == block; }
    };

    explicit FileTransferClient(hx::VarnoHandleManager& manager);
    // Waits for queued signal deliveries; sends nothing. Running downloads
    // end without a report and their temporary files go.
    ~FileTransferClient() override;

    void Serialize(sl::SerialScatterGather& package) const override;
    void ResetReceive() override;
    int StopSend() override;

    hx::ErrorID AddSendFile(const hx::io::Path& localPath, const hx::io::Path& remotePath,
                            const varno::Handle& parent, varno::Handle& block, TokenPtr token);
    hx::ErrorID AddSendDirectory(const hx::io::Path& localPath, const hx::io::Path& remotePath,
                                 const varno::Handle& parent, varno::Handle& block, TokenPtr token);
    void CancelSendFile(const varno::Handle& block);
    hx::smart_ptr::Ptr<HandleList> EnumerateLocalBlocks() const;

    // hx_CouldNotReadFile when no peer offers block.
    hx::ErrorID DownloadFile(const hx::io::Path& target, const varno::Handle& block, TokenPtr token);
    void ProcessPendingDownloads();
    void FinishDownload(const varno::Handle& block);
    // hx_WrongParameter when no download of block is queued.
    hx::ErrorID CancelDownload(const varno::Handle& block, bool notifyOwner, hx::ErrorID reason);
    hx::smart_ptr::Ptr<HandleList> EnumerateRemoteBlocks() const;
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
    void HandleCancelReadBlock(varno::Handle& from, varno::Handle& block) override;
    // The last receiving connection gone: every peer's offer goes and its
    // downloads end with sl_ConnectionClosed. Earlier, or without a
    // connection, the offers and downloads stay.
    void StopReceive(uint16_t port) override;

    // The largest directory content a peer's record may announce, and how
    // many peers' offers are held at most.
    static uint32_t GetMaxDirectorySize() { return sMaxDirectorySize.load(std::memory_order_relaxed); }
    static void SetMaxDirectorySize(uint32_t bytes) { sMaxDirectorySize.store(bytes, std::memory_order_relaxed); }
    static uint32_t GetMaxOffers() { return sMaxOffers.load(std::memory_order_relaxed); }
    static void SetMaxOffers(uint32_t count) { sMaxOffers.store(count, std::memory_order_relaxed); }

    hx::delegate::signal2<NetFileInfoPtr, FileTransferClient*, void, true> m_fileLinked;
    hx::delegate::signal2<NetFileInfoPtr, FileTransferClient*, void, true> m_fileUnlinked;
    hx::delegate::signal3<hx::ErrorID, NetFileInfoPtr, FileTransferClient*, void, true> m_fileDownloadFinished;
    hx::delegate::signal4<hx::ErrorID, varno::Handle, std::vector<varno::Handle>, FileTransferClient*, void, true>
        m_directoryDownloadFinished;
    std::list<UploadPtr> m_uploads;
    NetFileList m_remoteBlocks;
    std::list<DownloadPtr> m_downloads;
    // This side's offers whose files are open, least recently read first.
    std::list<UploadPtr> m_openReads;
    // The target directories (device, inode) this client has downloaded
    // into, each rid of what ended processes left there at the first.
    std::set<std::pair<uint64_t, uint64_t>> m_sweptDirectories;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> m_pendingDeliveries;

    static hx::threading::ThreadObj* g_workerThread;
    static std::atomic<int32_t> g_instances;
    static hx::threading::Lockable g_thread_lock;

private:
    hx::ErrorID OfferDirectory(const hx::io::Path& localPath, const hx::io::Path& remotePath,
                               const varno::Handle& parent, varno::Handle& block, const TokenPtr& token, int depth);
    // A segment of an offer, compressed, with its error; then, for a file,
    // the segments that follow are prepared ahead.
    void ServeSegment(const UploadPtr& upload, varno::Handle& block, int segment);
    // The segment's bytes as they are; false when the file cannot be read.
    bool ReadSegment(UploadInfo& upload, int segment, hx::mem::MemoryAtomList& data);
    // Opens a file offer's file for a read, as the file that was offered;
    // false, logged, when it cannot be opened or is another file now.
    bool OpenForRead(const UploadPtr& upload);
    // The read of the offer has ended: its file closes.
    void EndRead(UploadInfo& upload);
    void Answer(varno::Handle& block, hx::ErrorID error, int segment, hx::mem::MemoryAtomList& data);
    // Whether a peer's record may be held; logs why not.
    static bool IsAcceptable(const NetFileInfo& record);
    // Inflates one segment, with a fresh state, to exactly expected bytes.
    static bool Inflate(hx::mem::MemoryAtomList& data, uint32_t expected);
    void WriteDirectorySegment(DownloadInfo& download, const varno::Handle& owner, int segment,
                               hx::mem::MemoryAtomList& data);
    void WriteFileSegment(DownloadInfo& download, const varno::Handle& owner, int segment,
                          hx::mem::MemoryAtomList& data);
    // Creates the target's temporary file; false when the download was cancelled.
    bool OpenTarget(DownloadInfo& download);
    // The next request, or the closing one and the end.
    void RequestNext(DownloadInfo& download, const varno::Handle& owner, int segment, bool last);
    std::list<DownloadPtr>::iterator FindDownload(const varno::Handle& block);
    // Removes the peers' offers that match, in list order; each one's
    // downloads end with reason before its unlinked signal.
    void WithdrawOffers(const std::function<bool(const NetFileInfo&)>& match, hx::ErrorID reason);

    static inline std::atomic<uint32_t> sMaxDirectorySize{kDefaultMaxDirectorySize};
    static inline std::atomic<uint32_t> sMaxOffers{kDefaultMaxOffers};
};

}  // namespace service_layer
