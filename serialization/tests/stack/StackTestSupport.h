#pragma once

// A fixture for tests of a stack over the scripted layer: a layer timer
// ticked by hand, a clock that tests step, and recorders of the signals.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Delegate.h"
#include "support/HandTicks.h"
#include "ErrorID.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "stack/BottomStack.h"
#include "stack/ControlConnector.h"
#include "stack/StackTestLayers.h"
#include "threading/ThreadInfo.h"
#include "time/LayerTimer.h"

namespace sl::test {

// The stack's clock in tests: every reading moves it on by gClockStep ms.
inline std::atomic<uint64_t> gClockNow{0};
inline std::atomic<uint64_t> gClockStep{0};
inline uint64_t SteppedClock()
{
    return gClockNow.fetch_add(gClockStep.load()) + gClockStep.load();
}

// What the signals of a stack said, in order: "connect 0", "close 131274", ...
class SignalRecorder : public hx::delegate::comfort::CallBack {
public:
    ~SignalRecorder() { disconnect_all(); }

    void Attach(ControlConnector& stack, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread = nullptr)
    {
        if (thread) {
            stack.mConnectEvent.connect(this, &SignalRecorder::Connected, thread);
            stack.mCloseEvent.connect(this, &SignalRecorder::Closed, thread);
            stack.mListenEvent.connect(this, &SignalRecorder::Listened, thread);
        } else {
            stack.mConnectEvent.connect(this, &SignalRecorder::Connected);
            stack.mCloseEvent.connect(this, &SignalRecorder::Closed);
            stack.mListenEvent.connect(this, &SignalRecorder::Listened);
        }
        stack.mStringPropertyEvent.connect(this, &SignalRecorder::Property);
    }
    void Connected(hx::ErrorID error, ControlConnector*) { Add("connect " + std::to_string(error)); }
    void Closed(hx::ErrorID error, ControlConnector*) { Add("close " + std::to_string(error)); }
    void Listened(hx::ErrorID error, ControlConnector*) { Add("listen " + std::to_string(error)); }
    void Property(std::string text, ControlConnector*) { Add("property " + text); }

    std::vector<std::string> Seen() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSeen;
    }

private:
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mSeen.push_back(what);
    }

    mutable std::mutex mMutex;
    std::vector<std::string> mSeen;
};

template <class t_chain = ScriptedLayer>
class StackFixture : public ::testing::Test {
public:
    using Stack = BottomStack<t_chain>;
    using Package = hx::smart_ptr::Ptr<SerialScatterGather>;

    void SetUp() override
    {
        ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr) << "another layer timer is in use";
        mTimer = std::make_unique<hx::LayerTimer>(16, mTicks);
        mPreviousClock = ControlConnector::SetClock(&SteppedClock);
        gClockStep = 0;
        mControl = CreateBottomStack<t_chain>();
    }
    void TearDown() override
    {
        if (mControl) {
            // Whatever a test left open closes at once, and a closing that
            // never ends is cut short by the clock.
            Layer().mCloseAtOnce = true;
            gClockStep = 100;
            mControl->DeleteThis();
        }
        ControlConnector::SetClock(mPreviousClock);
        mTimer.reset();
    }

    Stack& stack() { return static_cast<Stack&>(*mControl); }
    ScriptedLayer& Layer() { return static_cast<ScriptedLayer&>(stack()); }
    void Tick()
    {
        mTicks.mNow += 16000;
        mTimer->Tick();
    }
    void ConnectNow()
    {
        ASSERT_EQ(stack().Connect(mSettings), hx::NoError);
        Layer().ReportConnect(hx::NoError);
    }
    // Reports reads of packages of these sizes on port as a thread that holds
    // the stack's data lock would.
    void ReadUnderDataLock(uint16_t port, std::initializer_list<uint32_t> sizes)
    {
        hx::threading::BasicLock<> guard(stack().mDataLock);
        for (uint32_t size : sizes) {
            Package package = MakePackage(port, size);
            Layer().ReportRead(hx::NoError, package);
        }
    }
    static Package MakePackage(uint16_t port, uint32_t bytes, int32_t ownLevel = -1)
    {
        Package package(new SerialScatterGather());
        package->mClassId = port;
        const std::vector<uint8_t> payload(bytes, 0x5A);
        if (bytes > 0) {
            package->WriteBytes(payload.data(), bytes);
        }
        if (ownLevel >= 0) {
            package->mObjectProperties = hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties(ownLevel));
        }
        return package;
    }

    HandTicks mTicks;
    std::unique_ptr<hx::LayerTimer> mTimer;
    ControlConnector::Clock mPreviousClock = nullptr;
    ControlConnector* mControl = nullptr;
    CONNECTION_SETTINGS mSettings;
};

}  // namespace sl::test
