#include "FileTransferClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <utility>

#include "CompressState.h"
#include "FileSegmentAhead.h"
#include "FullLog.h"
#include "log/LogManipulators.h"
#include "replication/QoSBindings.h"
#include "threading/Wait.h"

namespace service_layer {

namespace {

using hx::smart_ptr::Ptr;

constexpr const char* kSource = "service_layer/src/FileTransferClient";
constexpr uint32_t kSegment = BlockTransferRMI::kSegmentSize;
constexpr int32_t kWorkerEndMs = 5000;
constexpr size_t kLoggedTextLength = 512;

hx::LogPosition At(int line)
{
    return hx::LogPosition{kSource, line};
}

bool IsInvalid(const varno::Handle& handle)
{
    return handle.mWord0 == varno::Handle::kNone || handle.mWord1 == varno::Handle::kNone;
}

// A directory's content: each handle's words, little-endian, back to back.
std::vector<uint8_t> EntryBytes(const std::vector<varno::Handle>& entries)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(entries.size() * 8);
    for (const varno::Handle& entry : entries) {
        for (const uint32_t word : {entry.mWord0, entry.mWord1}) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<uint8_t>(word >> shift));
            }
        }
    }
    return bytes;
}

std::string Quoted(const std::string& text)
{
    return "\"" + hx::EscapeLogText(text, kLoggedTextLength) + "\"";
}

std::string HandleText(const varno::Handle& handle)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setfill('0') << std::setw(8) << handle.mWord0 << std::setw(8) << handle.mWord1;
    return text.str();
}

hx::CompressStateSingleton& Compressor()
{
    return *hx::CompressStateSingleton::GetDynamicSingletonPtr();
}

}  // namespace

hx::threading::ThreadObj* FileTransferClient::g_workerThread = nullptr;
std::atomic<int32_t> FileTransferClient::g_instances{0};
hx::threading::Lockable FileTransferClient::g_thread_lock;

FileTransferClient::FileTransferClient(hx::VarnoHandleManager& manager)
    : FileTransferRMI(manager), m_pendingDeliveries(new hx::threading::CountableEvent())
{
    hx::threading::BasicLock guard(g_thread_lock);
    if (g_instances.fetch_add(1) + 1 == 1 && !g_workerThread) {
        g_workerThread = new hx::threading::ThreadObj();
        g_workerThread->Start();
    }
    SetWorkThread(g_workerThread->GetThreadInfo());
}

FileTransferClient::~FileTransferClient()
{
    hx::threading::WaitForObjectEx(m_pendingDeliveries, hx::threading::kInfinite);
    {
        hx::threading::BasicLock guard(g_thread_lock);
        if (g_instances.fetch_sub(1) - 1 == 0 && g_workerThread) {
            g_workerThread->FinishThreadAndDelete(kWorkerEndMs);
            g_workerThread = nullptr;
        }
    }
    {
        hx::threading::BasicLock guard(GetDomainLock());
        m_downloads.clear();
        m_remoteBlocks.clear();
        m_openReads.clear();
        m_uploads.clear();
    }
    m_directoryDownloadFinished.observer().disconnect_all();
    m_fileDownloadFinished.observer().disconnect_all();
    m_fileUnlinked.observer().disconnect_all();
    m_fileLinked.observer().disconnect_all();
}

void FileTransferClient::Serialize(sl::SerialScatterGather& package) const
{
    BlockTransferRMI::Serialize(package);
}

void FileTransferClient::ResetReceive()
{
    sl::SerialDomain::ResetReceive();
}

int FileTransferClient::StopSend()
{
    return sl::SerialDomain::StopSend();
}

void FileTransferClient::StopReceive(uint16_t)
{
    sl::SinkConnector::StopReceive(GetPort());
    const int32_t left = mReceiveCount.load();
    if (left > 0) {
        return;
    }
    hx::threading::BasicLock guard(GetDomainLock());
    ResetReceive();
    // The last connection that brought the peers' packages went: no segment
    // can come any more, so their offers go and every download ends; their
    // reads of this side's offers have ended too.
    if (left == 0) {
        WithdrawOffers([](const NetFileInfo&) { return true; }, hx::sl_ConnectionClosed);
        while (!m_openReads.empty()) {
            EndRead(*m_openReads.front());
        }
    }
}

// ---- offering ----

void FileTransferClient::UploadInfo::Describe(sl::SerialDomain* domain, varno::Handle owner, varno::Handle block,
                                             varno::Handle parent, const std::string& name,
                                             const hx::io::Path& remotePath, int32_t kind)
{
    m_info = new NetFileInfo(domain);
    m_info->m_name = name;
    m_info->m_path = remotePath;
    m_info->m_blockHandle = block;
    m_info->m_ownerHandle = owner;
    m_info->m_parentHandle = parent;
    m_info->m_kind = kind;
}

hx::ErrorID FileTransferClient::UploadInfo::InitLocalFile(sl::SerialDomain* domain, varno::Handle owner,
                                                          varno::Handle block, varno::Handle parent,
                                                          const hx::io::Path& localPath,
                                                          const hx::io::Path& remotePath,
                                                          sl::PriorityLevel priority, TokenPtr token)
{
    Describe(domain, owner, block, parent, localPath.GetFile(), remotePath, kFile);
    // Opened to learn what is offered, and closed again until a peer reads it.
    hx::io::File file(localPath.GetPath(), token, "rb");
    if (!file.IsOpen()) {
        const int error = errno;
        hx::FullLog(hx::LogError) << At(1109) << "could not initialize transfer object for "
                                  << Quoted(localPath.GetPath()) << ": " << std::strerror(error);
        return hx::hx_CouldNotOpenFile;
    }
    const int64_t length = file.Length64();
    if (length < 0) {
        hx::FullLog(hx::LogError) << At(1118) << "could not initialize transfer object for "
                                  << Quoted(localPath.GetPath());
        return hx::hx_CouldNotOpenFile;
    }
    m_identified = file.Identity(m_device, m_inode);
    file.Close();
    m_localPath = localPath.GetPath();
    m_token = std::move(token);
    m_info->m_size = static_cast<uint64_t>(length);
    m_transport = new sl::TransportProperties(priority);
    return hx::NoError;
}

hx::ErrorID FileTransferClient::UploadInfo::InitLocalDirectory(sl::SerialDomain* domain, varno::Handle owner,
                                                               varno::Handle block, varno::Handle parent,
                                                               const hx::io::Path& localPath,
                                                               const hx::io::Path& remotePath,
                                                               sl::PriorityLevel priority, TokenPtr,
                                                               FileTransferClient& client,
                                                               std::deque<std::string>& entries)
{
    Describe(domain, owner, block, parent, localPath.GetPath(), remotePath, kDirectory);
    if (localPath.ListDirectory(entries) != hx::NoError) {
        hx::FullLog(hx::LogError) << At(1177) << "could not initialize transfer object for "
                                  << Quoted(localPath.GetPath());
        return hx::hx_CouldNotOpenDirectory;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        m_entries.push_back(client.m_handleManager.NewBlockHandle());
    }
    m_info->m_size = 8 * static_cast<uint64_t>(m_entries.size());
    m_transport = new sl::TransportProperties(priority);
    return hx::NoError;
}

hx::ErrorID FileTransferClient::AddSendFile(const hx::io::Path& localPath, const hx::io::Path& remotePath,
                                            const varno::Handle& parent, varno::Handle& block, TokenPtr token)
{
    hx::threading::BasicLock guard(GetDomainLock());
    if (IsInvalid(block)) {
        block = m_handleManager.NewBlockHandle();
    }
    UploadPtr upload(new UploadInfo());
    const hx::ErrorID result = upload->InitLocalFile(this, m_handleManager.GetOwnHandle(), block, parent, localPath,
                                                     remotePath, sl::PriorityLevel{kOfferPriority}, token);
    if (result == hx::NoError) {
        m_uploads.push_back(upload);
        m_addLink.Update(-1, RecordPtr(upload->m_info));
    }
    return result;
}

hx::ErrorID FileTransferClient::AddSendDirectory(const hx::io::Path& localPath, const hx::io::Path& remotePath,
                                                 const varno::Handle& parent, varno::Handle& block, TokenPtr token)
{
    return OfferDirectory(localPath, remotePath, parent, block, token, 0);
}

hx::ErrorID FileTransferClient::OfferDirectory(const hx::io::Path& localPath, const hx::io::Path& remotePath,
                                               const varno::Handle& parent, varno::Handle& block,
                                               const TokenPtr& token, int depth)
{
    hx::threading::BasicLock guard(GetDomainLock());
    if (IsInvalid(block)) {
        block = m_handleManager.NewBlockHandle();
    }
    UploadPtr upload(new UploadInfo());
    std::deque<std::string> names;
    const hx::ErrorID result =
        upload->InitLocalDirectory(this, m_handleManager.GetOwnHandle(), block, parent, localPath, remotePath,
                                   sl::PriorityLevel{kOfferPriority}, token, *this, names);
    if (result != hx::NoError) {
        return result;
    }
    m_uploads.push_back(upload);
    m_addLink.Update(-1, RecordPtr(upload->m_info));
    const std::vector<varno::Handle> reserved = upload->m_entries;
    size_t refused = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        hx::io::Path child(localPath);
        child.AppendDir(names[i], true);
        const std::string text = child.GetCanonicalPath();
        hx::FullLog(hx::LogError) << At(364) << "subsequent dir item: " << hx::EscapeLogText(text, kLoggedTextLength);
        varno::Handle entry = reserved[i];
        // The entry as itself: a link is not offered, so the tree never
        // reaches outside itself nor loops.
        struct stat st {};
        if (lstat(text.c_str(), &st) != 0) {
            continue;
        }
        hx::ErrorID offered = hx::NoError;
        if (S_ISREG(st.st_mode)) {
            offered = AddSendFile(hx::io::Path(text, true), remotePath, block, entry, token);
        } else if (S_ISDIR(st.st_mode)) {
            if (depth + 1 >= hx::io::Path::cMaxTreeDepth) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "directory " << Quoted(text)
                                          << " is deeper than supported and not offered";
                offered = hx::dl_PathNameToLong;
            } else {
                offered = OfferDirectory(hx::io::Path(text, false), remotePath, block, entry, token, depth + 1);
            }
        }
        refused += offered != hx::NoError ? 1 : 0;
    }
    if (refused != 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << refused << " of the " << names.size() << " entries of "
                                  << Quoted(localPath.GetPath()) << " could not be offered";
    }
    return result;
}

void FileTransferClient::CancelSendFile(const varno::Handle& block)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto found = std::find_if(m_uploads.begin(), m_uploads.end(), EqualNetFileHandle{block});
    if (found == m_uploads.end()) {
        return;
    }
    const UploadPtr upload = *found;
    m_removeLink.Update(-1, block);
    upload->m_transport->SetCancelled(true);
    EndRead(*upload);
    m_uploads.erase(found);
}

Ptr<BlockTransferRMI::HandleList> FileTransferClient::EnumerateLocalBlocks() const
{
    hx::threading::BasicLock guard(GetDomainLock());
    Ptr<HandleList> handles(new HandleList());
    for (const UploadPtr& upload : m_uploads) {
        handles->push_back(upload->m_info->m_blockHandle);
    }
    return handles;
}

void FileTransferClient::Answer(varno::Handle& block, hx::ErrorID error, int segment, hx::mem::MemoryAtomList& data)
{
    m_writeBlock.Update(-1, m_handleManager.GetOwnHandle(), block, error, segment, data);
}

void FileTransferClient::HandleReadBlock(varno::Handle& owner, varno::Handle& block, int& segment, int&)
{
    hx::threading::BasicLock guard(GetDomainLock());
    m_writeBlock.mTransportProperties = m_blockTransport;
    const auto found = std::find_if(m_uploads.begin(), m_uploads.end(), EqualNetFileHandle{block});
    if (found == m_uploads.end()) {
        // Only the side addressed as the owner says that it lacks the block.
        if (owner == m_handleManager.GetOwnHandle()) {
            hx::FullLog(hx::LogError) << At(928) << "received an read-request for an non-existing file handle!";
            hx::mem::MemoryAtomList empty;
            Answer(block, hx::hx_WrongParameter, segment, empty);
        }
        return;
    }
    const UploadPtr upload = *found;
    m_writeBlock.mTransportProperties = upload->m_transport;
    if (segment >= 0) {
        ServeSegment(upload, block, segment);
    } else {
        // The closing request: the requester has all it asked for.
        EndRead(*upload);
    }
    m_writeBlock.mTransportProperties = m_blockTransport;
}

void FileTransferClient::ServeSegment(const UploadPtr& upload, varno::Handle& block, int segment)
{
    UploadInfo& offer = *upload;
    hx::mem::MemoryAtomList data;
    const bool file = offer.m_info->m_kind == kFile;
    bool compressed = false;
    if (!file || !offer.m_ahead.Take(segment, data, compressed)) {
        if ((file && !OpenForRead(upload)) || !ReadSegment(offer, segment, data)) {
            Answer(block, hx::hx_CouldNotReadFile, segment, data);
            return;
        }
        compressed = CompressFileSegment(data);
    }
    if (!compressed) {
        Answer(block, hx::hx_CouldNotReadFile, segment, data);
        return;
    }
    Answer(block, hx::NoError, segment, data);
    if (!file) {
        return;
    }
    // The requester asks for nothing after the last segment but the
    // closing request, which may never come.
    if (static_cast<uint64_t>(segment) >= offer.m_info->m_size / kSegment) {
        EndRead(offer);
    } else if (OpenForRead(upload)) {
        offer.m_ahead.Prepare(*offer.m_file, segment, offer.m_info->GetNumberSegments(), kSegment,
                              offer.m_info->m_size);
    }
}

bool FileTransferClient::OpenForRead(const UploadPtr& upload)
{
    UploadInfo& offer = *upload;
    if (offer.m_file && offer.m_file->IsOpen()) {
        m_openReads.remove(upload);
        m_openReads.push_back(upload);
        return true;
    }
    hx::smart_ptr::Ptr<hx::io::File> file(new hx::io::File(offer.m_localPath, offer.m_token, "rb"));
    if (!file->IsOpen()) {
        const int error = errno;
        hx::FullLog(hx::LogError) << HX_LOG_POS << "offered file " << Quoted(offer.m_localPath)
                                  << " could not be opened for a read: " << std::strerror(error) << " ("
                                  << hx::hx_CouldNotReadFile << ")";
        return false;
    }
    // The name may lead elsewhere now: only the file that was offered is served.
    uint64_t device = 0;
    uint64_t inode = 0;
    const bool same = file->Identity(device, inode) && device == offer.m_device && inode == offer.m_inode;
    if (offer.m_identified && !same) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "offered file " << Quoted(offer.m_localPath)
                                  << " is another file than the one offered and is not served ("
                                  << hx::hx_CouldNotReadFile << ")";
        return false;
    }
    offer.m_file = file;
    m_openReads.push_back(upload);
    while (m_openReads.size() > kMaxOpenReads) {
        // Its segments read ahead stay; its file opens again at its next request.
        const UploadPtr oldest = m_openReads.front();
        m_openReads.pop_front();
        oldest->m_file->Close();
        oldest->m_file = nullptr;
    }
    return true;
}

void FileTransferClient::EndRead(UploadInfo& upload)
{
    upload.m_ahead.Clear();
    if (!upload.m_file) {
        return;
    }
    upload.m_file->Close();
    upload.m_file = nullptr;
    m_openReads.remove_if([&upload](const UploadPtr& open) { return open.get() == &upload; });
}

bool FileTransferClient::ReadSegment(UploadInfo& upload, int segment, hx::mem::MemoryAtomList& data)
{
    const int64_t offset = static_cast<int64_t>(segment) * kSegment;
    if (upload.m_info->m_kind != kFile) {
        const std::vector<uint8_t> bytes = EntryBytes(upload.m_entries);
        if (static_cast<uint64_t>(offset) < bytes.size()) {
            const size_t length = std::min<size_t>(kSegment, bytes.size() - static_cast<size_t>(offset));
            data.push_back(bytes.data() + offset, static_cast<uint32_t>(length));
        }
        return true;
    }
    if (!upload.m_file || !upload.m_file->IsOpen()) {
        return false;
    }
    if (ReadOfferedSegment(*upload.m_file, segment, kSegment, upload.m_info->m_size, data) < 0) {
        EndRead(upload);
        return false;
    }
    return true;
}

void FileTransferClient::HandleCancelReadBlock(varno::Handle&, varno::Handle& block)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto found = std::find_if(m_uploads.begin(), m_uploads.end(), EqualNetFileHandle{block});
    if (found != m_uploads.end()) {
        (*found)->m_transport->SetCancelled(true);
        EndRead(**found);
    }
}

// ---- peers' offers ----

bool FileTransferClient::IsAcceptable(const NetFileInfo& record)
{
    const char* fault = nullptr;
    if (record.m_kind != kFile && record.m_kind != kDirectory) {
        fault = "a kind that is neither file nor directory";
    } else if (record.m_kind == kDirectory && (record.m_size % 8 != 0 || record.m_size > GetMaxDirectorySize())) {
        fault = "a directory size that is no whole list of entries within the limit";
    } else if (record.m_kind == kFile && record.m_size >= kMaxFileSize) {
        fault = "a file size beyond what its segments can address";
    }
    if (fault) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "file offer " << HandleText(record.m_blockHandle)
                                  << " dropped: " << fault;
        return false;
    }
    return true;
}

void FileTransferClient::HandleAddLink(RecordPtr& record)
{
    if (!record) {
        return;
    }
    hx::threading::BasicLock guard(GetDomainLock());
    const auto* received = dynamic_cast<NetFileInfo*>(record.get());
    if (!received) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "offer of another record type than a file's dropped";
        return;
    }
    // A copy of the client's own: a later package of the peer may write into
    // the object the record arrived in, which would change a held offer
    // behind its checks.
    const NetFileInfoPtr info(static_cast<NetFileInfo*>(received->Clone(this).get()));
    if (!IsAcceptable(*info)) {
        return;
    }
    if (m_remoteBlocks.size() >= GetMaxOffers()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "file offer " << HandleText(info->m_blockHandle)
                                  << " dropped: " << GetMaxOffers() << " offers are held already";
        return;
    }
    m_remoteBlocks.push_back(info);
    m_fileLinked(info, this, m_pendingDeliveries);
}

void FileTransferClient::HandleAddLinks(Ptr<RecordList>& records)
{
    if (!records) {
        return;
    }
    for (RecordPtr& record : *records) {
        HandleAddLink(record);
    }
}

void FileTransferClient::HandleRemoveLink(varno::Handle& block)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto found = std::find_if(m_remoteBlocks.begin(), m_remoteBlocks.end(), EqualNetFileHandle{block});
    if (found == m_remoteBlocks.end()) {
        hx::FullLog(hx::LogError) << At(575) << "received cancelation for an unknown file handle: "
                                  << HandleText(block);
        return;
    }
    const NetFileInfoPtr record = *found;
    m_remoteBlocks.erase(found);
    // Every download of the withdrawn offer ends, queued or active.
    while (CancelDownload(record->m_blockHandle, false, hx::dl_FileCanceledByPeer) == hx::NoError) {
    }
    m_fileUnlinked(record, this, m_pendingDeliveries);
}

void FileTransferClient::HandleRemoveLinks(Ptr<HandleList>& blocks)
{
    if (!blocks) {
        return;
    }
    for (varno::Handle& block : *blocks) {
        HandleRemoveLink(block);
    }
}

void FileTransferClient::HandleRemoveAllLinks(varno::Handle& owner)
{
    const varno::Handle whose = owner;
    WithdrawOffers([&whose](const NetFileInfo& record) { return record.m_ownerHandle == whose; },
                   hx::dl_FileCanceledByPeer);
}

void FileTransferClient::WithdrawOffers(const std::function<bool(const NetFileInfo&)>& match, hx::ErrorID reason)
{
    hx::threading::BasicLock guard(GetDomainLock());
    std::vector<NetFileInfoPtr> withdrawn;
    for (auto it = m_remoteBlocks.begin(); it != m_remoteBlocks.end();) {
        if (match(**it)) {
            withdrawn.push_back(*it);
            it = m_remoteBlocks.erase(it);
        } else {
            ++it;
        }
    }
    for (const NetFileInfoPtr& record : withdrawn) {
        while (CancelDownload(record->m_blockHandle, false, reason) == hx::NoError) {
        }
        m_fileUnlinked(record, this, m_pendingDeliveries);
    }
}

Ptr<BlockTransferRMI::HandleList> FileTransferClient::EnumerateRemoteBlocks() const
{
    hx::threading::BasicLock guard(GetDomainLock());
    Ptr<HandleList> handles(new HandleList());
    for (const NetFileInfoPtr& record : m_remoteBlocks) {
        handles->push_back(record->m_blockHandle);
    }
    return handles;
}

Ptr<BlockTransferRMI::BlockProperties> FileTransferClient::GetBlockProperties(varno::Handle& block,
                                                                                unsigned long long* received,
                                                                                unsigned long long*)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto upload = std::find_if(m_uploads.begin(), m_uploads.end(), EqualNetFileHandle{block});
    if (upload != m_uploads.end()) {
        return (*upload)->m_info->Clone(this);
    }
    const auto remote = std::find_if(m_remoteBlocks.begin(), m_remoteBlocks.end(), EqualNetFileHandle{block});
    if (remote == m_remoteBlocks.end()) {
        return nullptr;
    }
    const auto download = FindDownload(block);
    if (received && download != m_downloads.end()) {
        *received = static_cast<unsigned long long>((*download)->m_received);
    }
    return (*remote)->Clone(this);
}

// ---- downloading ----

hx::ErrorID FileTransferClient::DownloadInfo::InitRemotFile(const hx::io::Path& target, const NetFileInfoPtr& record,
                                                            TokenPtr token)
{
    m_info = record;
    m_target = target;
    m_token = std::move(token);
    m_received = 0;
    return hx::NoError;
}

std::list<FileTransferClient::DownloadPtr>::iterator FileTransferClient::FindDownload(const varno::Handle& block)
{
    return std::find_if(m_downloads.begin(), m_downloads.end(), EqualNetFileHandle{block});
}

hx::ErrorID FileTransferClient::DownloadFile(const hx::io::Path& target, const varno::Handle& block, TokenPtr token)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto remote = std::find_if(m_remoteBlocks.begin(), m_remoteBlocks.end(), EqualNetFileHandle{block});
    if (remote == m_remoteBlocks.end()) {
        return hx::hx_CouldNotReadFile;
    }
    DownloadPtr download(new DownloadInfo());
    download->InitRemotFile(target, *remote, std::move(token));
    m_downloads.push_back(download);
    ProcessPendingDownloads();
    return hx::NoError;
}

void FileTransferClient::ProcessPendingDownloads()
{
    hx::threading::BasicLock guard(GetDomainLock());
    if (m_downloads.empty() || !m_downloads.front()->m_requested.empty()) {
        return;
    }
    const DownloadPtr first = m_downloads.front();
    first->m_requested.insert(0);
    m_readBlock.Update(-1, first->m_info->m_ownerHandle, first->m_info->m_blockHandle, 0, -1);
}

void FileTransferClient::FinishDownload(const varno::Handle& block)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto found = FindDownload(block);
    if (found != m_downloads.end()) {
        const DownloadPtr download = *found;
        m_downloads.erase(found);
        if (download->m_info->m_kind == kFile) {
            hx::ErrorID result = hx::NoError;
            if (download->m_file) {
                if (!download->m_file->Close()) {
                    result = hx::hx_CouldNotWriteFile;
                }
                download->m_file = nullptr;
            }
            if (result == hx::NoError && download->m_place) {
                result = download->m_place->Commit(download->m_finalName, kMaxTargetPath);
            }
            if (download->m_place) {
                download->m_place->Discard();
            }
            m_fileDownloadFinished(result, download->m_info, this, m_pendingDeliveries);
        } else {
            std::vector<varno::Handle> entries = std::move(download->m_entries);
            download->m_entries.clear();
            m_directoryDownloadFinished(hx::NoError, block, entries, this, m_pendingDeliveries);
        }
    }
    ProcessPendingDownloads();
}

hx::ErrorID FileTransferClient::CancelDownload(const varno::Handle& block, bool notifyOwner, hx::ErrorID reason)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto found = FindDownload(block);
    if (found == m_downloads.end()) {
        return hx::hx_WrongParameter;
    }
    const DownloadPtr download = *found;
    if (download->m_file) {
        download->m_file->Close();
        download->m_file = nullptr;
    }
    if (download->m_place) {
        download->m_place->Discard();
    }
    if (notifyOwner) {
        m_cancelReadBlock.Update(-1, m_handleManager.GetOwnHandle(), block);
    }
    m_downloads.erase(found);
    m_fileDownloadFinished(reason, download->m_info, this, m_pendingDeliveries);
    ProcessPendingDownloads();
    return hx::NoError;
}

void FileTransferClient::HandleWriteBlock(varno::Handle& owner, varno::Handle& block, hx::ErrorID& error,
                                          int& segment, hx::mem::MemoryAtomList& data)
{
    hx::threading::BasicLock guard(GetDomainLock());
    const auto found = FindDownload(block);
    if (found == m_downloads.end()) {
        hx::FullLog(hx::LogError) << At(635) << "received an block for an non-existing file handle!";
        return;
    }
    const DownloadPtr download = *found;
    // Only the owner's answer to the segment asked for is taken.
    if (owner != download->m_info->m_ownerHandle || download->m_requested.count(segment) == 0) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "file segment " << segment << " of " << HandleText(block)
                                    << " from " << HandleText(owner)
                                    << " ignored: not the owner's answer to a segment asked for";
        return;
    }
    if (error != hx::NoError) {
        CancelDownload(block, false, error);
        return;
    }
    if (download->m_info->m_kind == kFile) {
        WriteFileSegment(*download, owner, segment, data);
    } else {
        WriteDirectorySegment(*download, owner, segment, data);
    }
}

bool FileTransferClient::Inflate(hx::mem::MemoryAtomList& data, uint32_t expected)
{
    hx::CompressStateSingleton& compressor = Compressor();
    hx::threading::BasicLock lock(static_cast<const hx::threading::Lockable&>(compressor));
    if (data.size() == 0) {
        return expected == 0;
    }
    return compressor.InitializeDecompressionStates() == 0 && compressor.DeCompressFlushed(data, expected) == 0 &&
           data.size() == expected;
}

void FileTransferClient::RequestNext(DownloadInfo& download, const varno::Handle& owner, int segment, bool last)
{
    const varno::Handle block = download.m_info->m_blockHandle;
    download.m_requested.erase(segment);
    if (!last) {
        download.m_requested.insert(segment + 1);
        m_readBlock.Update(-1, owner, block, segment + 1, segment);
        return;
    }
    m_readBlock.Update(-1, owner, block, -1, segment);
    FinishDownload(block);
}

void FileTransferClient::WriteDirectorySegment(DownloadInfo& download, const varno::Handle& owner, int segment,
                                               hx::mem::MemoryAtomList& data)
{
    const uint64_t size = download.m_info->m_size;
    const varno::Handle block = download.m_info->m_blockHandle;
    if (size == 0) {
        download.m_requested.erase(segment);
        FinishDownload(block);
        return;
    }
    const uint64_t offset = static_cast<uint64_t>(segment) * kSegment;
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(size - offset, kSegment));
    if (!Inflate(data, length)) {
        hx::FullLog(hx::LogError) << At(785) << "file " << Quoted(download.m_info->m_name) << " could not written!";
        CancelDownload(block, true, hx::hx_CouldNotWriteFile);
        return;
    }
    if (download.m_entries.empty()) {
        download.m_entries.assign(size / 8, varno::Handle());
    }
    std::vector<uint8_t> bytes(length);
    data.copy_front(bytes.data(), length);
    for (uint32_t at = 0; at + 8 <= length; at += 8) {
        auto word = [&](uint32_t from) {
            return static_cast<uint32_t>(bytes[from]) | static_cast<uint32_t>(bytes[from + 1]) << 8 |
                   static_cast<uint32_t>(bytes[from + 2]) << 16 | static_cast<uint32_t>(bytes[from + 3]) << 24;
        };
        download.m_entries[(offset + at) / 8] = varno::Handle(word(at), word(at + 4));
    }
    download.m_received += length;
    RequestNext(download, owner, segment, static_cast<uint64_t>(segment) >= size / kSegment);
}

bool FileTransferClient::OpenTarget(DownloadInfo& download)
{
    const NetFileInfo& record = *download.m_info;
    const varno::Handle block = record.m_blockHandle;
    hx::io::Path dir(download.m_target);
    std::string name = record.m_name;
    if (dir.IsFile()) {
        name = dir.GetFile();
        dir = download.m_target.GetParent();
    }
    std::vector<std::string> below;
    std::string dirText = hx::io::Path(dir.GetCanonicalPath(), false).GetCanonicalPath();
    if (!FileTransferTarget::RelativeComponents(record.m_path, below)) {
        hx::FullLog(hx::LogError) << At(757) << "file " << Quoted(dirText + record.m_path.GetPath() + name)
                                  << " could not opened! a control character in a folder name";
        CancelDownload(block, true, hx::hx_CouldNotCreateFile);
        return false;
    }
    for (const std::string& component : below) {
        dirText += component + "/";
    }
    if (const char* fault = FileTransferTarget::NameFault(name)) {
        hx::FullLog(hx::LogError) << At(757) << "file " << Quoted(dirText + name) << " could not opened! " << fault;
        CancelDownload(block, true, hx::hx_CouldNotCreateFile);
        return false;
    }
    // Refused before any directory is made for it.
    if (dirText.size() + name.size() >= kMaxTargetPath) {
        hx::FullLog(hx::LogError) << At(704) << "file name " << Quoted(dirText + name) << " is to large for us!";
        CancelDownload(block, true, hx::dl_PathNameToLong);
        return false;
    }
    // Folders and the file are made on behalf of the token's user.
    struct Impersonation {
        explicit Impersonation(const TokenPtr& token) : user(token)
        {
            if (user) {
                user->ImpersonateToken();
            }
        }
        ~Impersonation()
        {
            if (user) {
                user->RevertToSelf();
            }
        }
        TokenPtr user;
    } impersonation(download.m_token);
    auto place = std::make_unique<FileTransferTarget>();
    if (const hx::ErrorID entered = place->Enter(dir, below); entered != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "target directory " << Quoted(dirText)
                                  << " could not be made: " << std::strerror(static_cast<int>(entered));
        CancelDownload(block, true, entered);
        return false;
    }
    for (;;) {
        const std::string full = place->DirectoryText() + name;
        if (full.size() >= kMaxTargetPath) {
            hx::FullLog(hx::LogError) << At(704) << "file name " << Quoted(full) << " is to large for us!";
            CancelDownload(block, true, hx::dl_PathNameToLong);
            return false;
        }
        if (!place->Exists(name)) {
            break;
        }
        name = FileTransferTarget::NextFreeName(name);
    }
    uint64_t device = 0;
    uint64_t inode = 0;
    if (place->DirectoryIdentity(device, inode) && m_sweptDirectories.emplace(device, inode).second) {
        place->RemoveEndedPartials();
    }
    const int fd = place->CreateTemporary();
    hx::smart_ptr::Ptr<hx::io::File> file(new hx::io::File());
    if (fd < 0 || !file->Adopt(fd, place->DirectoryText() + name, "wb")) {
        hx::FullLog(hx::LogError) << At(757) << "file " << Quoted(place->DirectoryText() + name)
                                  << " could not opened! " << std::strerror(errno);
        CancelDownload(block, true, hx::hx_CouldNotCreateFile);
        return false;
    }
    download.m_file = file;
    download.m_place = std::move(place);
    download.m_finalName = name;
    return true;
}

void FileTransferClient::WriteFileSegment(DownloadInfo& download, const varno::Handle& owner, int segment,
                                          hx::mem::MemoryAtomList& data)
{
    const NetFileInfoPtr record = download.m_info;
    const varno::Handle block = record->m_blockHandle;
    if (!download.m_file && !OpenTarget(download)) {
        return;
    }
    const int64_t offset = static_cast<int64_t>(segment) * kSegment;
    if (download.m_file->Seek64(offset, hx::io::SEEK_MODE_BEGIN) != hx::NoError) {
        hx::FullLog(hx::LogError) << At(770) << "file " << Quoted(download.m_finalName) << " could not seeked! "
                                  << std::strerror(errno);
        CancelDownload(block, true, hx::hx_CouldNotWriteFile);
        return;
    }
    const uint64_t size = record->m_size;
    const bool last = static_cast<uint64_t>(segment) >= size / kSegment;
    const uint32_t expected = last ? static_cast<uint32_t>(size % kSegment) : kSegment;
    if (!Inflate(data, expected) || download.m_file->Write(data) != expected) {
        hx::FullLog(hx::LogError) << At(785) << "file " << Quoted(download.m_finalName) << " could not written! "
                                  << std::strerror(errno);
        CancelDownload(block, true, hx::hx_CouldNotWriteFile);
        return;
    }
    download.m_received += expected;
    RequestNext(download, owner, segment, last);
}

}  // namespace service_layer
