#pragma once

// Clipboard clients as participants of one session and the pieces that
// join them: relays that hold packages until passed on, and a file domain
// that keeps what it receives. Shared by the tests and the fuzz targets.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/ClipboardClient.h"
#include "Delegate.h"
#include "ErrorID.h"
#include "filetransfer/FileTransferRMI.h"
#include "../filetransfer/FileTransferTestPeers.h"
#include "SmartPtr.h"
#include "mem/ByteVector.h"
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

using hx::mem::test::BytesOf;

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

// A file domain whose handlers keep what they receive.
using FileDomainPeer = FileCallSpy;

}  // namespace service_layer::test
