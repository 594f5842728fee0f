#pragma once

// Endpoints for tests of the package plumbing: a sink that keeps what it
// receives and the thread it received it on, and a source that connects
// sinks to its ports directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "replication/ConnectorIdManager.h"
#include "ErrorID.h"
#include "replication/SerialScatterGather.h"
#include "replication/SinkConnector.h"
#include "SmartPtr.h"
#include "mem/BitArray.h"
#include "replication/SourceConnector.h"
#include "threading/ThreadInfo.h"

namespace sl::test {

class RecordingSink : public SinkConnector {
public:
    ~RecordingSink() override { disconnect_all(); }

    uint32_t GetPendingBytes(PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        std::function<void(Package&)> onWrite;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mPackages.push_back(package);
            mThreads.push_back(hx::threading::GetCurrentThreadNumber());
            onWrite = mOnWrite;
        }
        if (onWrite) {
            onWrite(package);
        }
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPackages.size();
    }
    std::vector<Package> Packages() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPackages;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mPackages.clear();
        mThreads.clear();
    }
    std::vector<uint32_t> Threads() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mThreads;
    }

    // Runs on the receiving thread after each package is kept.
    std::function<void(Package&)> mOnWrite;

private:
    mutable std::mutex mMutex;
    std::vector<Package> mPackages;
    std::vector<uint32_t> mThreads;
};

class TestSource : public SourceConnector {
public:
    hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink) override { return ConnectSink(port, sink, nullptr); }
    hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink,
                            const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override
    {
        return GetWriteEvent(port).connect(port, &sink, &SinkConnector::WriteEventProxy, thread) ? hx::NoError
                                                                                                  : hx::hx_WrongParameter;
    }
    void DisconnectSink(uint16_t port, SinkConnector& sink) override { GetWriteEvent(port).disconnect(port, &sink); }
    void DisconnectAll(uint16_t port) override { GetWriteEvent(port).disconnect_all(port); }
};

// Sink ids come from a process-wide allocator; a test with this fixture
// starts it afresh on a clock of its own (sNow) and puts the process's back
// afterwards.
class FreshSinkIds : public ::testing::Test {
protected:
    FreshSinkIds() : mSaved(std::exchange(SinkConnector::GetConnectorIdManager(), ConnectorIdManager()))
    {
        sNow = 1000;
        mSavedClock = SinkConnector::SetIdClock([] { return sNow; });
    }
    ~FreshSinkIds() override
    {
        SinkConnector::SetIdClock(mSavedClock);
        SinkConnector::GetConnectorIdManager() = mSaved;
    }

    static inline uint64_t sNow = 0;

private:
    ConnectorIdManager mSaved;
    SinkConnector::Clock mSavedClock = nullptr;
};

// A package with these bytes.
inline hx::smart_ptr::Ptr<SerialScatterGather> PackageOf(const std::vector<uint8_t>& bytes)
{
    hx::smart_ptr::Ptr<SerialScatterGather> package(new SerialScatterGather());
    package->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return package;
}

// A sink-id mask with the bits of these sinks set.
inline hx::BitArray MaskOf(std::initializer_list<const SinkConnector*> sinks)
{
    hx::BitArray mask;
    int width = 1;
    for (const SinkConnector* sink : sinks) {
        width = std::max(width, sink->mSinkId + 1);
    }
    mask.Resize(hx::Point(width, 1), false, nullptr);
    for (const SinkConnector* sink : sinks) {
        mask.Set(sink->mSinkId, 0);
    }
    return mask;
}

}  // namespace sl::test
