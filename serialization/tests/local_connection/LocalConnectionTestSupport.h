#pragma once

// Local connections in tests: an area of the test's own, mapped twice so
// that two local connection objects stand for two processes, a stepped
// clock, and layers with stack locks of their own that record what they
// report.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "io/SharedMemory2.h"
#include "local_connection/LocalConnection.h"
#include "local_connection/LocalConnectionLayer.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl::test {

inline constexpr uint32_t kAreaSize = 65536;

// A fresh area name of this process.
inline std::string NewAreaName()
{
    static std::atomic<int> next{0};
    return "hx_lc_test_" + std::to_string(::getpid()) + "_" + std::to_string(next.fetch_add(1));
}

// Where a peer process finds the area prefix of the test that started it.
inline constexpr char kAreaPrefixVariable[] = "HX_TEST_AREA_PREFIX";

// The product's own areas under a prefix of this process and test, removed
// at the end: the user's real areas are never touched.
class TestAreaPrefix {
public:
    TestAreaPrefix()
    {
        static std::atomic<int> next{0};
        mPrefix = "hx_lc_test_" + std::to_string(::getpid()) + "_" + std::to_string(next.fetch_add(1)) + "_";
        hx::io::SharedMemory2::SetAreaPrefix(mPrefix);
        mLocal = hx::io::SharedMemory2::AreaName(false);
        mGlobal = hx::io::SharedMemory2::AreaName(true);
    }
    ~TestAreaPrefix()
    {
        hx::io::SharedMemory2::SetAreaPrefix(hx::io::SharedMemory2::kDefaultAreaPrefix);
        ::shm_unlink(("/" + mLocal).c_str());
        ::shm_unlink(("/" + mGlobal).c_str());
    }
    TestAreaPrefix(const TestAreaPrefix&) = delete;
    TestAreaPrefix& operator=(const TestAreaPrefix&) = delete;

    std::vector<std::string> PeerVariables() const { return {std::string(kAreaPrefixVariable) + "=" + mPrefix}; }

    std::string mPrefix;
    std::string mLocal;
    std::string mGlobal;
};

// A peer process enters the prefix of the test that started it.
inline void EnterParentsAreaPrefix()
{
    const char* prefix = std::getenv(kAreaPrefixVariable);
    ASSERT_NE(prefix, nullptr);
    hx::io::SharedMemory2::SetAreaPrefix(prefix);
}

inline CONNECTION_SETTINGS LocalTarget(const std::string& name, CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE type)
{
    CONNECTION_SETTINGS settings;
    settings.channel_access_type = type;
    settings.network_settings.target_address = name;
    return settings;
}

// What a layer reported to the stack above it, as text, and the packages
// it received.
class LocalProbe {
public:
    using Package = LayerCallBacks::Package;

    LayerCallBacks CallBacks()
    {
        LayerCallBacks callbacks;
        callbacks.mOnWriteFinish = &WriteFinished;
        callbacks.mWriteFinishUser = this;
        callbacks.mOnReadFinish = &ReadFinished;
        callbacks.mReadFinishUser = this;
        callbacks.mOnConnect = &Connected;
        callbacks.mConnectUser = this;
        callbacks.mOnListen = &Listened;
        callbacks.mListenUser = this;
        callbacks.mOnClose = &Closed;
        callbacks.mCloseUser = this;
        callbacks.mOnAccept = &Accepted;
        callbacks.mAcceptUser = this;
        return callbacks;
    }
    std::vector<std::string> Seen() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSeen;
    }
    std::string Last() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSeen.empty() ? std::string() : mSeen.back();
    }
    bool Saw(const std::string& what) const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return std::find(mSeen.begin(), mSeen.end(), what) != mSeen.end();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mSeen.clear();
    }
    // (header, data) of each package received.
    std::vector<std::pair<std::string, std::string>> Received() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mReceived;
    }
    std::vector<AcceptHandle> Handles() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mHandles;
    }

    static std::string Text(const hx::mem::MemoryAtomList& list)
    {
        std::string bytes(list.size(), '\0');
        list.copy(bytes.data());
        return bytes;
    }

private:
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mSeen.push_back(what);
    }
    static LocalProbe& Of(void* user) { return *static_cast<LocalProbe*>(user); }
    static void WriteFinished(hx::ErrorID error, Package&, void* user)
    {
        Of(user).Add("write " + std::to_string(error));
    }
    static void ReadFinished(hx::ErrorID error, Package& package, void* user)
    {
        {
            std::lock_guard<std::mutex> guard(Of(user).mMutex);
            Of(user).mReceived.emplace_back(Text(package->mSecondList), Text(*package));
        }
        Of(user).Add("read " + std::to_string(error));
    }
    static void Connected(hx::ErrorID error, void* user) { Of(user).Add("connect " + std::to_string(error)); }
    static void Listened(hx::ErrorID error, const std::string& text, void* user)
    {
        Of(user).Add("listen " + std::to_string(error) + " " + text);
    }
    static void Closed(hx::ErrorID error, void* user) { Of(user).Add("close " + std::to_string(error)); }
    static void Accepted(hx::ErrorID error, AcceptHandle handle, void* user)
    {
        {
            std::lock_guard<std::mutex> guard(Of(user).mMutex);
            Of(user).mHandles.push_back(handle);
        }
        Of(user).Add("accept " + std::to_string(error));
    }

    mutable std::mutex mMutex;
    std::vector<std::string> mSeen;
    std::vector<std::pair<std::string, std::string>> mReceived;
    std::vector<AcceptHandle> mHandles;
};

// A local connection layer with the three locks a stack would give it.
struct ProbedLayer {
    ProbedLayer()
    {
        layer.AssignLockRefs(&read, &write, &close);
        layer.ConnectCallBacks(probe.CallBacks());
    }

    hx::threading::Lockable read;
    hx::threading::Lockable write;
    hx::threading::Lockable close;
    LocalProbe probe;
    LocalConnectionLayer layer;
};

// Two processes over one area, stepped by hand: "here" is the local IPC
// type over the creating mapping (or over the product's own local area),
// "there" the global IPC type over a second mapping. No worker runs; Pass
// and Both run the workers' passes.
class TwoEndsFixture : public ::testing::Test {
public:
    static constexpr auto kHere = CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
    static constexpr auto kThere = CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION;

    void SetUp() override
    {
        LocalConnection::Exit();
        mHereArea = mOverProductArea ? hx::io::SharedMemory2::CreateLocalURP_SHM()
                                     : hx::io::SharedMemory2::Create(NewAreaName().c_str(), mAreaSize, 6);
        ASSERT_TRUE(mHereArea);
        mThereArea = hx::io::SharedMemory2::Open(mHereArea->GetName().c_str(), mAreaSize, 6);
        ASSERT_TRUE(mHereArea && mThereArea);
        auto clock = [this] {
            if (mOnClock) {
                mOnClock();
            }
            return mNow.load();
        };
        here = LocalConnection::CreateOver(kHere, mHereArea, false, clock);
        there = LocalConnection::CreateOver(kThere, mThereArea, false, clock);
    }
    void TearDown() override
    {
        mLayers.clear();
        here = nullptr;
        there = nullptr;
        LocalConnection::Exit();
    }

    ProbedLayer& NewLayer()
    {
        mLayers.push_back(std::make_unique<ProbedLayer>());
        return *mLayers.back();
    }
    // Moves the clock past the forced refresh, then runs one pass.
    void Pass(LocalConnection& connection)
    {
        mNow += LocalConnection::kRefreshMs + 1;
        connection.RunPass();
    }
    void Both(int rounds = 1)
    {
        for (int i = 0; i < rounds; ++i) {
            Pass(*here);
            Pass(*there);
        }
    }
    unsigned char* Area() const { return static_cast<unsigned char*>(mHereArea->GetAddress()); }
    unsigned char* ListRegion() const { return Area() + mAreaSize - LocalConnection::kListenerRegionSize; }
    uint32_t Field(uint32_t offset) const
    {
        uint32_t value = 0;
        std::memcpy(&value, Area() + offset, sizeof value);
        return value;
    }
    bool MessagePresent() const { return Field(8) != 0 && Field(12) != 0; }

    // A listener there in the mode, and a connecting layer here that
    // reaches it; with mode 0 the connection is taken over by a third,
    // accepted layer there. Returns (connecting layer, serving layer).
    std::pair<ProbedLayer*, ProbedLayer*> Connected(const std::string& name, int mode)
    {
        ProbedLayer& listener = NewLayer();
        EXPECT_EQ(listener.layer.Listen(LocalTarget(name, kThere), mode), hx::NoError);
        Pass(*there);
        ProbedLayer& connector = NewLayer();
        EXPECT_EQ(connector.layer.Connect(LocalTarget(name, kHere)), hx::NoError);
        Pass(*here);
        Pass(*there);
        if (mode == 1) {
            return {&connector, &listener};
        }
        const std::vector<AcceptHandle> handles = listener.probe.Handles();
        EXPECT_EQ(handles.size(), 1u);
        ProbedLayer& accepted = NewLayer();
        if (!handles.empty()) {
            EXPECT_EQ(accepted.layer.Accept(LocalTarget(name, kThere), handles.back()), hx::NoError);
        }
        Pass(*there);
        return {&connector, &accepted};
    }

    static hx::smart_ptr::Ptr<SerialScatterGather> Packet(const std::string& header, const std::string& data)
    {
        hx::smart_ptr::Ptr<SerialScatterGather> package(new SerialScatterGather());
        package->mSecondList.push_back(header.data(), static_cast<uint32_t>(header.size()));
        package->push_back(data.data(), static_cast<uint32_t>(data.size()));
        return package;
    }

    // A fixture may set another size, or the product's area, in its
    // constructor.
    uint32_t mAreaSize = kAreaSize;
    bool mOverProductArea = false;
    std::atomic<uint64_t> mNow{1000};
    // Runs at every reading of the clock: another process's write at a
    // moment a test chooses.
    std::function<void()> mOnClock;
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> mHereArea;
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> mThereArea;
    hx::smart_ptr::Ptr<LocalConnection> here;
    hx::smart_ptr::Ptr<LocalConnection> there;
    std::vector<std::unique_ptr<ProbedLayer>> mLayers;
};

}  // namespace sl::test
