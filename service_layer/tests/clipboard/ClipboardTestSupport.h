#pragma once

// Clipboard clients as participants of one session, joined directly (each
// domain the other's sink) or through relays that hold the packages until a
// test passes them on, over the pasteboard stand-in.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClipboardClient.h"
#include "FileTransferRMI.h"
#include "Delegate.h"
#include "ErrorID.h"
#include "EventQueue.h"
#include "Pasteboard.h"
#include "SmartPtr.h"
#include "mem/MemoryAtomList.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/SerialScatterGather.h"
#include "replication/SinkConnector.h"

namespace service_layer::test {

inline const std::string kClipboardName = "com.apple.pasteboard.clipboard";
inline const std::string kText = "public.utf8-plain-text";
inline const std::string kRtf = "public.rtf";
inline const std::string kBmp = "com.microsoft.bmp";

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes BytesOf(const hx::mem::MemoryAtomList& list)
{
    Bytes bytes(list.size());
    list.copy_front(bytes.data(), list.size());
    return bytes;
}

// One participant: its own handle source with its participant handle set,
// its client and what the client's three signals reported.
class Participant : public hx::delegate::comfort::CallBack {
public:
    explicit Participant(uint32_t number)
    {
        mManager.SetOwnHandle(varno::Handle(0x01000000 + number, 0x100 * number));
        mClient = new ClipboardClient(mManager);
        mClient->m_clipboardContentMounted.connect(this, &Participant::OnMounted);
        mClient->m_clipboardContentUnmounted.connect(this, &Participant::OnUnmounted);
        mClient->m_clipboardContentDownloadEnded.connect(this, &Participant::OnEnded);
    }
    ~Participant() { mClient = nullptr; }

    varno::Handle Own() const { return mManager.GetOwnHandle(); }
    ClipboardClient& operator*() { return *mClient; }
    ClipboardClient* operator->() { return mClient.get(); }

    void OnMounted(varno::Handle block)
    {
        mEvents.push_back("mounted");
        mMounted.push_back(block);
    }
    void OnUnmounted(varno::Handle block)
    {
        mEvents.push_back("unmounted");
        mUnmounted.push_back(block);
    }
    void OnEnded(hx::ErrorID error, varno::Handle block)
    {
        mEvents.push_back("ended");
        mEnded.emplace_back(error, block);
    }

    hx::VarnoHandleManager mManager;
    hx::smart_ptr::Ptr<ClipboardClient> mClient;
    std::vector<varno::Handle> mMounted;
    std::vector<varno::Handle> mUnmounted;
    std::vector<std::pair<hx::ErrorID, varno::Handle>> mEnded;
    std::vector<std::string> mEvents;
};

// Keeps what its source writes and passes it on to the target only when
// told, so that a test sees every step of a pull.
class Relay : public sl::SinkConnector {
public:
    explicit Relay(ClipboardClient& target) : mTarget(target) {}
    ~Relay() override { disconnect_all(); }

    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        mSeen.push_back(Package(new sl::SerialScatterGather(*package)));
        mQueue.push_back(package);
    }

    // Passes on up to n packages; how many it passed.
    size_t Pass(size_t n = SIZE_MAX)
    {
        size_t passed = 0;
        while (passed < n && !mQueue.empty()) {
            Package package = mQueue.front();
            mQueue.pop_front();
            mTarget.WriteEvent(package);
            ++passed;
        }
        return passed;
    }
    size_t Waiting() const { return mQueue.size(); }

    ClipboardClient& mTarget;
    std::deque<Package> mQueue;
    // Every package written, with its bytes as they arrived.
    std::vector<Package> mSeen;
};

// The argument bytes of a call package after its 6-byte object id, which
// must be the call's.
inline Bytes CallArguments(const sl::SinkConnector::Package& package, uint8_t objectId)
{
    Bytes bytes = BytesOf(*package);
    EXPECT_GE(bytes.size(), 6u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0, 0, 0, 0, 0, objectId}));
    return bytes.size() >= 6 ? Bytes(bytes.begin() + 6, bytes.end()) : Bytes();
}

inline uint8_t ObjectIdOf(const sl::SinkConnector::Package& package)
{
    const Bytes bytes = BytesOf(*package);
    return bytes.size() >= 6 ? bytes[5] : 0;
}

// Each test starts from an empty pasteboard and leaves no timer fire queued.
class PasteboardFixture : public ::testing::Test {
protected:
    PasteboardFixture()
    {
        platform::EventQueue::Main().RunUntilIdle();
        platform::pasteboard::Reset();
    }
    ~PasteboardFixture() override
    {
        platform::EventQueue::Main().RunUntilIdle();
        platform::pasteboard::Reset();
    }

    static void Write(const std::vector<platform::pasteboard::Item>& items)
    {
        platform::pasteboard::WriteAsOtherProgram(kClipboardName, items);
    }
    static std::vector<platform::pasteboard::Item> Pasted() { return platform::pasteboard::Contents(kClipboardName); }
};

// A file domain whose handlers keep what they receive.
class FileDomainPeer : public FileTransferRMI {
public:
    explicit FileDomainPeer(hx::VarnoHandleManager& manager) : FileTransferRMI(manager) {}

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
    void HandleWriteBlock(varno::Handle&, varno::Handle&, hx::ErrorID&, int&, hx::mem::MemoryAtomList&) override
    {
        ++mCalls;
    }
    void HandleReadBlock(varno::Handle&, varno::Handle&, int&, int&) override { ++mCalls; }
    void HandleCancelReadBlock(varno::Handle&, varno::Handle&) override { ++mCalls; }

    std::vector<RecordPtr> mRecords;
    std::vector<varno::Handle> mRemoved;
    int mCalls = 0;
};

// Connects from's sends to to's receiving side.
inline void Join(BlockTransferRMI& from, sl::SinkConnector& to)
{
    EXPECT_EQ(from.ConnectSink(from.GetPort(), to), hx::NoError);
}

}  // namespace service_layer::test
