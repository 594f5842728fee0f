#pragma once

// File-transfer clients as participants of one session: each with its own
// handle source, a spy domain that records every call the client sends,
// and what the client's signals reported. Two of them join directly, each
// the other's sink, delivered on the shared worker. Shared by the tests,
// the benchmark and the fuzz target.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "filetransfer/FileTransferClient.h"
#include "filetransfer/FileTransferRMI.h"
#include "SmartPtr.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadObj.h"
#include "mem/MemoryAtomList.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/SinkConnector.h"

namespace service_layer::test {

using FileBytes = std::vector<uint8_t>;

inline FileBytes FileBytesOf(const hx::mem::MemoryAtomList& list)
{
    FileBytes bytes(list.size());
    list.copy_front(bytes.data(), list.size());
    return bytes;
}

struct ReadCall {
    varno::Handle owner;
    varno::Handle block;
    int segment;
    int lastReceived;
    friend bool operator==(const ReadCall&, const ReadCall&) = default;
};

struct WriteCall {
    varno::Handle owner;
    varno::Handle block;
    hx::ErrorID error;
    int segment;
    FileBytes data;
};

// A file domain that keeps every call it receives, under its domain lock.
class FileCallSpy : public FileTransferRMI {
public:
    explicit FileCallSpy(hx::VarnoHandleManager& manager) : FileTransferRMI(manager) {}
    ~FileCallSpy() override { disconnect_all(); }

    void HandleAddLink(RecordPtr& record) override { mRecords.push_back(record); }
    void HandleAddLinks(hx::smart_ptr::Ptr<RecordList>& records) override
    {
        mRecords.insert(mRecords.end(), records->begin(), records->end());
    }
    void HandleRemoveLink(varno::Handle& block) override { mRemoved.push_back(block); }
    void HandleRemoveLinks(hx::smart_ptr::Ptr<HandleList>& blocks) override
    {
        mRemoved.insert(mRemoved.end(), blocks->begin(), blocks->end());
    }
    void HandleRemoveAllLinks(varno::Handle& owner) override { mRemoved.push_back(owner); }
    void HandleWriteBlock(varno::Handle& owner, varno::Handle& block, hx::ErrorID& error, int& segment,
                          hx::mem::MemoryAtomList& data) override
    {
        mWrites.push_back({owner, block, error, segment, FileBytesOf(data)});
    }
    void HandleReadBlock(varno::Handle& owner, varno::Handle& block, int& segment, int& last) override
    {
        mReads.push_back({owner, block, segment, last});
    }
    void HandleCancelReadBlock(varno::Handle&, varno::Handle& block) override { mCancels.push_back(block); }

    template <class T>
    T Copy(const T& field) const
    {
        hx::threading::BasicLock guard(GetDomainLock());
        return field;
    }
    std::vector<ReadCall> Reads() const { return Copy(mReads); }
    std::vector<WriteCall> Writes() const { return Copy(mWrites); }
    std::vector<RecordPtr> Records() const { return Copy(mRecords); }
    std::vector<varno::Handle> Removed() const { return Copy(mRemoved); }
    std::vector<varno::Handle> Cancels() const { return Copy(mCancels); }

    std::vector<RecordPtr> mRecords;
    std::vector<varno::Handle> mRemoved;
    std::vector<ReadCall> mReads;
    std::vector<WriteCall> mWrites;
    std::vector<varno::Handle> mCancels;
};

// Queues each package for its domain on the domain's work thread, also
// when it is written on that thread, so that a pull runs as a loop there
// instead of recursing through both clients. Closing the gate drops what is
// still queued.
class ForwardTo : public sl::SinkConnector {
public:
    explicit ForwardTo(sl::SerialDomain& target) : mGate(std::make_shared<Gate>()), mThread(target.mWorkThread)
    {
        mGate->target = &target;
    }
    ~ForwardTo() override
    {
        disconnect_all();
        std::lock_guard<std::mutex> guard(mGate->lock);
        mGate->target = nullptr;
    }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        std::shared_ptr<Gate> gate = mGate;
        Package held = package;
        hx::threading::ThreadObj::ScheduleOperation(*mThread,
                                                    hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(
                                                        new Delivery(std::move(gate), std::move(held))));
    }

private:
    struct Gate;
    // One queued package: delivered unless the gate closed meanwhile.
    class Delivery : public hx::threading::ThreadCallBackBase {
    public:
        Delivery(std::shared_ptr<Gate> gate, Package package) : mGate(std::move(gate)), mPackage(std::move(package))
        {
        }
        void emit() const override
        {
            std::lock_guard<std::mutex> guard(mGate->lock);
            if (mGate->target) {
                mGate->target->WriteEvent(mPackage);
            }
        }

    private:
        std::shared_ptr<Gate> mGate;
        mutable Package mPackage;
    };

    struct Gate {
        std::mutex lock;
        sl::SerialDomain* target = nullptr;
    };
    std::shared_ptr<Gate> mGate;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mThread;
};

// What a client's signals reported, in order.
struct FileEvent {
    std::string kind;  // "linked", "unlinked", "finished", "directory"
    hx::ErrorID error = hx::NoError;
    varno::Handle block;
    std::vector<varno::Handle> entries;
};

// One participant: a handle source, its client, a spy of what it sends.
class FileSide : public hx::delegate::comfort::CallBack {
public:
    explicit FileSide(uint32_t number) : mSpy(nullptr)
    {
        mManager.SetOwnHandle(varno::Handle(0x02000000 + number, 0x200 * number));
        mClient = new FileTransferClient(mManager);
        mSpy = new FileCallSpy(mSpyManager);
        mClient->ConnectSink(mClient->GetPort(), *mSpy);
        mClient->m_fileLinked.connect(this, &FileSide::OnLinked);
        mClient->m_fileUnlinked.connect(this, &FileSide::OnUnlinked);
        mClient->m_fileDownloadFinished.connect(this, &FileSide::OnFinished);
        mClient->m_directoryDownloadFinished.connect(this, &FileSide::OnDirectory);
    }
    ~FileSide()
    {
        Unlink();
        if (mClient) {
            mClient->DisconnectAll(mClient->GetPort());
        }
        disconnect_all();
        mSpy = nullptr;
        mClient = nullptr;
    }

    // This side's packages no longer reach the other side.
    void Unlink()
    {
        if (mForward && mClient) {
            mClient->DisconnectSink(mClient->GetPort(), *mForward);
            mForward.reset();
        }
    }
    // This side's packages reach other on the shared worker.
    void SendTo(FileSide& other)
    {
        Unlink();
        mForward = std::make_unique<ForwardTo>(*other.mClient);
        mClient->ConnectSink(mClient->GetPort(), *mForward);
    }

    varno::Handle Own() const { return mManager.GetOwnHandle(); }
    FileTransferClient* operator->() { return mClient.get(); }
    FileTransferClient& operator*() { return *mClient; }

    void OnLinked(FileTransferClient::NetFileInfoPtr record, FileTransferClient*)
    {
        Add({"linked", hx::NoError, record->m_blockHandle, {}});
    }
    void OnUnlinked(FileTransferClient::NetFileInfoPtr record, FileTransferClient*)
    {
        Add({"unlinked", hx::NoError, record->m_blockHandle, {}});
    }
    void OnFinished(hx::ErrorID error, FileTransferClient::NetFileInfoPtr record, FileTransferClient*)
    {
        Add({"finished", error, record->m_blockHandle, {}});
    }
    void OnDirectory(hx::ErrorID error, varno::Handle block, std::vector<varno::Handle> entries,
                     FileTransferClient*)
    {
        Add({"directory", error, block, std::move(entries)});
    }

    std::vector<FileEvent> Events() const
    {
        std::lock_guard<std::mutex> guard(mEventLock);
        return mEvents;
    }
    size_t Count(const std::string& kind) const
    {
        size_t n = 0;
        for (const FileEvent& event : Events()) {
            n += event.kind == kind ? 1 : 0;
        }
        return n;
    }

    hx::VarnoHandleManager mManager;
    hx::VarnoHandleManager mSpyManager;
    hx::smart_ptr::Ptr<FileTransferClient> mClient;
    hx::smart_ptr::Ptr<FileCallSpy> mSpy;
    std::unique_ptr<ForwardTo> mForward;

private:
    void Add(FileEvent event)
    {
        std::lock_guard<std::mutex> guard(mEventLock);
        mEvents.push_back(std::move(event));
    }

    mutable std::mutex mEventLock;
    std::vector<FileEvent> mEvents;
};

// Two sides, each the other's sink.
struct JoinedFileSides {
    JoinedFileSides() : a(1), b(2)
    {
        a.SendTo(b);
        b.SendTo(a);
    }
    ~JoinedFileSides()
    {
        a.Unlink();
        b.Unlink();
    }
    FileSide a;
    FileSide b;
};

}  // namespace service_layer::test
