#include "flash/SwfFileOutStream.h"

#include "FullLog.h"
#include "threading/Wait.h"

namespace flash {

namespace {

constexpr int32_t kWorkerEndMs = 5000;

}  // namespace

SwfFileOutStream::SwfFileOutStream() : mPending(new hx::threading::CountableEvent) {}

SwfFileOutStream::~SwfFileOutStream()
{
    if (mOpen) {
        Close();
    }
    DisconnectSignals();
    mFile = nullptr;
}

hx::ErrorID SwfFileOutStream::Create(const std::string& path, int level)
{
    SwfStreamInterface::Create(level);
    mBytesHanded = 0;
    mWorkerError = hx::NoError;
    mFile = new hx::io::File;
    if (!mFile->Open(path, "wb")) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "cannot create the recording file " << path;
        mFile = nullptr;
        mError = hx::hx_CouldNotCreateFile;
        return mError;
    }
    if (!Start()) {
        mFile->Close();
        mFile = nullptr;
        mError = hx::hx_CouldNotCreateFile;
        return mError;
    }
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> worker = GetThreadInfo();
    mWriteSignal.connect(this, &SwfFileOutStream::AsyncWrite, worker);
    mInsertSignal.connect(this, &SwfFileOutStream::AsyncInsert, worker);
    mCloseSignal.connect(this, &SwfFileOutStream::AsyncClose, worker);
    mOpen = true;
    return hx::NoError;
}

uint32_t SwfFileOutStream::GetOutputOffset() const
{
    return mBytesHanded + GetPendingOutput();
}

void SwfFileOutStream::Hand(uint32_t count)
{
    Chunk chunk(new hx::smart_ptr::CreatePtrType<hx::mem::MemoryAtomList>());
    Output().pop_front(*chunk, count);
    mBytesHanded += count;
    mWriteSignal(mFile, chunk, mPending);
}

hx::ErrorID SwfFileOutStream::Flush(bool force)
{
    SwfStreamInterface::Flush(force);
    if (mOpen && GetPendingOutput() >= kBatch) {
        Hand(GetPendingOutput() / kBatch * kBatch);
    }
    return mError;
}

void SwfFileOutStream::EmitInsert(uint32_t pos, hx::mem::MemoryAtomList& bytes)
{
    Chunk chunk(new hx::smart_ptr::CreatePtrType<hx::mem::MemoryAtomList>());
    chunk->swap(bytes);
    mInsertSignal(mFile, static_cast<unsigned long>(pos), chunk, mPending);
}

hx::ErrorID SwfFileOutStream::InsertContent(uint32_t pos, hx::mem::MemoryAtomList& bytes)
{
    const uint64_t end = static_cast<uint64_t>(pos) + bytes.size();
    if (mOpen && end <= mBytesHanded) {
        EmitInsert(pos, bytes);
        return hx::NoError;
    }
    SwfStreamInterface::Flush(true);
    if (!mOpen || end > static_cast<uint64_t>(mBytesHanded) + GetPendingOutput()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "recording patch of " << std::dec << bytes.size() << " bytes at "
                                  << pos << " lies beyond the " << GetOutputOffset() << " bytes written";
        bytes.clear();
        return hx::hx_WrongParameter;
    }
    // Bytes still in memory are patched there, those the worker owns by a
    // positioned write: each byte of the patch lands in one place.
    const uint32_t back = pos >= mBytesHanded ? bytes.size() : static_cast<uint32_t>(end - mBytesHanded);
    hx::mem::MemoryAtomList tail;
    bytes.pop_back(tail, back);
    const uint32_t at = pos >= mBytesHanded ? pos - mBytesHanded : 0;
    hx::mem::MemoryAtomList::iterator into = Output().begin();
    into += at;
    into.write(tail);
    if (bytes.size() > 0) {
        EmitInsert(pos, bytes);
    }
    return hx::NoError;
}

hx::ErrorID SwfFileOutStream::Close()
{
    SwfStreamInterface::Close();
    if (!mOpen) {
        return mError;
    }
    Hand(GetPendingOutput());
    mCloseSignal(mFile, mPending);
    mOpen = false;
    WaitForPendingOperations(hx::threading::kInfinite);
    FinishThread(kWorkerEndMs);
    DisconnectSignals();
    if (mError == 0) {
        mError = mWorkerError.load();
    }
    return mError;
}

hx::ErrorID SwfFileOutStream::WaitForPendingOperations(uint32_t ms)
{
    do {
        if (hx::threading::WaitForObjectEx(mPending, ms) == hx::threading::EVENT_TIMEOUT) {
            break;
        }
    } while (mPending->GetRemainingTicks() > 0);
    return mError != 0 ? mError : mWorkerError.load();
}

void SwfFileOutStream::DisconnectSignals()
{
    mWriteSignal.disconnect(this);
    mInsertSignal.disconnect(this);
    mCloseSignal.disconnect(this);
}

void SwfFileOutStream::WorkerFailed(hx::ErrorID error, const char* what)
{
    hx::ErrorID none = hx::NoError;
    if (mWorkerError.compare_exchange_strong(none, error)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "recording file: " << what << " failed";
    }
}

void SwfFileOutStream::AsyncWrite(FilePtr file, Chunk chunk)
{
    if (file->Write(*chunk) != chunk->size()) {
        WorkerFailed(hx::hx_CouldNotWriteFile, "write");
    }
}

void SwfFileOutStream::AsyncInsert(FilePtr file, unsigned long pos, Chunk chunk)
{
    if (file->Seek(static_cast<long>(pos), hx::io::SEEK_MODE_BEGIN) != 0) {
        WorkerFailed(hx::hx_CouldNotWriteFile, "seek");
        return;
    }
    if (file->Write(*chunk) != chunk->size()) {
        WorkerFailed(hx::hx_CouldNotWriteFile, "patch");
    }
    if (file->Seek(0, hx::io::SEEK_MODE_END) != 0 || !file->Flush()) {
        WorkerFailed(hx::hx_CouldNotWriteFile, "seek to the end");
    }
}

void SwfFileOutStream::AsyncClose(FilePtr file)
{
    if (!file->Close()) {
        WorkerFailed(hx::hx_CouldNotWriteFile, "close");
    }
}

}  // namespace flash
