#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Delegate.h"
#include "ErrorID.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "flash/SwfStreamInterface.h"
#include "io/File.h"
#include "mem/MemoryAtomList.h"
#include "threading/AutoEvent.h"
#include "threading/ThreadObj.h"

namespace flash {

// The root of a recording's streams: the outer movie's bytes go to the file
// on a worker thread in batches of 128 KiB, and bytes already passed on are
// patched wherever they are, in memory or in the file.
// Threads: the producer (under the recording movie's lock) calls every
// public operation; the worker runs AsyncWrite, AsyncInsert and AsyncClose
// in the order they were emitted and alone touches the open file. The
// worker's first failure is atomic and read by Close.
class SwfFileOutStream : public SwfStreamInterface,
                         public hx::threading::ThreadObj,
                         public hx::delegate::comfort::CallBack {
public:
    static constexpr uint32_t kBatch = 131072;

    using Chunk = hx::smart_ptr::Ptr<hx::smart_ptr::CreatePtrType<hx::mem::MemoryAtomList>>;
    using FilePtr = hx::smart_ptr::Ptr<hx::io::File>;

    SwfFileOutStream();
    ~SwfFileOutStream() override;

    // Opens path for writing and starts the worker; hx_CouldNotCreateFile
    // (nothing started) when the file cannot be created.
    hx::ErrorID Create(const std::string& path, int level);

    hx::ErrorID Flush(bool force) override;
    // Hands everything on, closes the file, waits for the worker and ends
    // it. Returns the first error, the worker's included.
    hx::ErrorID Close() override;
    // The file position of the next byte.
    uint32_t GetOutputOffset() const override;
    // Overwrites file bytes from pos; a range beyond the bytes written so
    // far is refused with hx_WrongParameter.
    hx::ErrorID InsertContent(uint32_t pos, hx::mem::MemoryAtomList& bytes) override;
    // Waits until every emitted operation has run, at most ms per wait
    // (kInfinite: no limit); the error code.
    hx::ErrorID WaitForPendingOperations(uint32_t ms);

    bool IsOpen() const { return mOpen; }
    uint32_t GetBytesHanded() const { return mBytesHanded; }

    void AsyncWrite(FilePtr file, Chunk chunk);
    void AsyncInsert(FilePtr file, unsigned long pos, Chunk chunk);
    void AsyncClose(FilePtr file);

private:
    using SwfStreamInterface::Create;

    // The front of the output list, count bytes, to the worker.
    void Hand(uint32_t count);
    void EmitInsert(uint32_t pos, hx::mem::MemoryAtomList& bytes);
    void WorkerFailed(hx::ErrorID error, const char* what);
    void DisconnectSignals();

    FilePtr mFile;
    bool mOpen = false;
    uint32_t mBytesHanded = 0;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mPending;
    hx::delegate::signal2<FilePtr, Chunk, void, true> mWriteSignal;
    hx::delegate::signal1<FilePtr, void, true> mCloseSignal;
    hx::delegate::signal3<FilePtr, unsigned long, Chunk, void, true> mInsertSignal;
    std::atomic<hx::ErrorID> mWorkerError{hx::NoError};
};

}  // namespace flash
