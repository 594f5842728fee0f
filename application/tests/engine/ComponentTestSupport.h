#pragma once

// Session components over the in-memory stack pair with the packages
// carried across by the test's thread, which is the main thread. The
// server's end of the conference-command protocol can be bound on the far
// end of the pair, where it decodes the requests in their order together
// with the state packages of chosen provider ports; a probe end bound
// straight to a component's command domain runs on the sending thread and
// has a second thread take the component's state lock, within a bound.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "providers/BlockProviderTestSupport.h"
#include "conference/ConferenceTestPeers.h"
#include "providers/RelayedPairTestSupport.h"
#include "providers/ServiceProviderForClipboard.h"
#include "engine/StandardInterface.h"
#include "mem/BitArray.h"
#include "reflection/Handle.h"
#include "replication/SinkConnector.h"
#include "replication/SourceConnector.h"

namespace al::test {

// What arrived at the far end, in order: a decoded request ("call N") or
// the first bytes of a provider domain's packages ("port P").
class ArrivalLog {
public:
    void Add(std::string entry)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mEntries.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEntries;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mEntries.clear();
    }
    // Index of the first entry equal to entry, -1 when absent.
    int IndexOf(const std::string& entry) const
    {
        const std::vector<std::string> entries = Entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == entry) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
};

// Names noted from any thread, taken in their order.
class NoteLog {
public:
    void Note(std::string note)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mNotes.push_back(std::move(note));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        std::vector<std::string> taken;
        taken.swap(mNotes);
        return taken;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mNotes;
};

inline std::string CallEntry(uint32_t number) { return "call " + std::to_string(number); }
inline std::string PortEntry(uint16_t port) { return "port " + std::to_string(port); }

// Notes the packages of one port in the arrival log.
class PortTap : public sl::SinkConnector {
public:
    PortTap(ArrivalLog& log, uint16_t port) : mLog(log), mPort(port) {}
    ~PortTap() override { disconnect_all(); }

    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package&) override { mLog.Add(PortEntry(mPort)); }

private:
    ArrivalLog& mLog;
    uint16_t mPort;
};

// The probe's verdicts: one per decoded request.
struct LockProbe {
    std::atomic<uint32_t> taken{0};
    std::atomic<uint32_t> refused{0};
};

// Whether source writes to sink on the port.
inline bool SendsTo(const sl::SourceConnector& source, uint16_t port, const sl::SinkConnector& sink)
{
    hx::BitArray mask;
    source.GetSinkIdMask(port, mask);
    return sink.mSinkId >= 0 && sink.mSinkId < static_cast<int>(mask.width()) && mask.Test(sink.mSinkId, 0);
}

// Has another thread take lock, trying for at most a second.
inline bool OtherThreadTakes(const hx::threading::Lockable& lock)
{
    bool taken = false;
    std::thread other([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < deadline) {
            if (lock.try_lock()) {
                lock.unlock();
                taken = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    other.join();
    return taken;
}

class ComponentPairTest : public RelayedPairTest {
protected:
    using Component = varno::VarnoComponent;

    void SetUp() override
    {
        ResetPasteboard();
        RelayedPairTest::SetUp();
        if (mComponentAtSetUp) {
            mA = MakeComponent(mViewerStack);
        }
    }
    void TearDown() override
    {
        UnbindServerEnd();
        if (mProbeBound) {
            mA->GetCommandDomain().DisconnectSink(mA->GetCommandDomain().GetPort(), mProbe);
            mProbeBound = false;
        }
        for (auto& tap : mTaps) {
            mServer->GetTopSourceConnector()->DisconnectSink(tap.first, *tap.second);
        }
        mTaps.clear();
        mB.reset();
        mA.reset();
        RelayedPairTest::TearDown();
        ResetPasteboard();
    }

    // A component on one end of the pair, built on the main thread.
    static std::unique_ptr<Component> MakeComponent(hx::smart_ptr::Ptr<sl::ControlConnector> stack)
    {
        auto component = std::make_unique<Component>(nullptr, nullptr, false, [stack] { return stack; });
        EXPECT_EQ(component->GetConstructionResult(), hx::NoError);
        return component;
    }

    // The server's end on the far end of the pair, decoding into the
    // arrival log; A's command domain bound on its end.
    void BindServerEnd()
    {
        const uint16_t port = mServerEnd.GetPort();
        mServerEnd.mScript = [this](ConferenceServerEnd&, const Recorded& call) {
            mArrivals.Add(CallEntry(call.number));
        };
        ASSERT_EQ(mServer->GetTopSourceConnector()->ConnectSink(port, mServerEnd), hx::NoError);
        ASSERT_EQ(mServerEnd.ConnectSink(port, *mServer->GetTopSinkConnector()), hx::NoError);
        mServerEndBound = true;
        ASSERT_EQ(mA->BindCommandDomain(), hx::NoError);
        Step(4);
        mServerEnd.mRequests.Clear();
        mArrivals.Clear();
    }
    void UnbindServerEnd()
    {
        if (!mServerEndBound) {
            return;
        }
        const uint16_t port = mServerEnd.GetPort();
        mServer->GetTopSourceConnector()->DisconnectAll(port);
        mServerEnd.DisconnectAll(port);
        mServerEndBound = false;
    }
    // The packages of a provider domain's port, as they reach the far end.
    void TapPort(uint16_t port)
    {
        auto tap = std::make_unique<PortTap>(mArrivals, port);
        ASSERT_EQ(mServer->GetTopSourceConnector()->ConnectSink(port, *tap), hx::NoError);
        mTaps.emplace_back(port, std::move(tap));
    }
    // The probe end, straight on A's command domain: its handler runs on
    // the thread that sends the request.
    // takes: how the handler tries the lock (another thread by default).
    void BindProbe(std::function<bool(const hx::threading::Lockable&)> takes = &OtherThreadTakes)
    {
        mProbe.mScript = [this, takes](ConferenceServerEnd&, const Recorded&) {
            if (takes(mA->GetStateLock())) {
                ++mLockProbe.taken;
            } else {
                ++mLockProbe.refused;
            }
        };
        ASSERT_EQ(mA->GetCommandDomain().ConnectSink(mA->GetCommandDomain().GetPort(), mProbe), hx::NoError);
        mProbeBound = true;
        mProbe.mRequests.Clear();
    }
    // The requests the server's end decoded, once count have arrived.
    std::vector<Recorded> Requests(size_t count)
    {
        EXPECT_TRUE(PumpUntil([&] { return mServerEnd.mRequests.Count() >= count; }));
        Step(2);
        return mServerEnd.mRequests.Calls();
    }
    // A service-point handle of a type, as the server would make it.
    static varno::Handle ServicePoint(uint32_t type, uint32_t number = 0x10)
    {
        return varno::Handle(0x04000002, (type << 24) | number);
    }

    // A fixture that sets the stand-ins up first makes its components
    // itself: ending a component closes its stack.
    bool mComponentAtSetUp = true;
    std::unique_ptr<Component> mA;
    std::unique_ptr<Component> mB;
    ConferenceServerEnd mServerEnd;
    ConferenceServerEnd mProbe;
    LockProbe mLockProbe;
    ArrivalLog mArrivals;
    std::vector<std::pair<uint16_t, std::unique_ptr<PortTap>>> mTaps;
    bool mServerEndBound = false;
    bool mProbeBound = false;
};

}  // namespace al::test
