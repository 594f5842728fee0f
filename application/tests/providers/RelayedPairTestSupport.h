#pragma once

// The provider pair with the packages carried across by the test's thread.
// The joined pair hands a written package to the peer's stack inside the
// writer's send step, so a member that sends and receives would nest the two
// stacks' locks, which no real transport does; here every package crosses
// between ticks, outside every lock. Waits poll with a bound while the pair
// is ticked, for threads of the providers' own.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ProviderPairTestSupport.h"
#include "replication/SerialDomain.h"
#include "replication/SerialScatterGather.h"

namespace al::test {

inline constexpr auto kRelayWaitBound = std::chrono::seconds(60);

class RelayedPairTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        for (sl::test::ScriptedLayer* bottom : {&Bottom(*mClient), &Bottom(*mServer)}) {
            bottom->mPeer = nullptr;
            bottom->mFinishWritesAtOnce = true;
        }
        Bottom(*mClient).mInsideWrite = [this](sl::SerialDomain::Package& package) { Carry(mToServer, package); };
        Bottom(*mServer).mInsideWrite = [this](sl::SerialDomain::Package& package) { Carry(mToClient, package); };
    }
    void TearDown() override
    {
        for (sl::test::ScriptedLayer* bottom : {&Bottom(*mClient), &Bottom(*mServer)}) {
            bottom->mInsideWrite = nullptr;
        }
        sl::test::ScriptedLayer::Join(Bottom(*mClient), Bottom(*mServer));
        ProviderPairTest::TearDown();
    }
    // Ticks and carries until done, within the bound.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kRelayWaitBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Step(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // What a wire carries of a written package: port, flags, bytes.
    void Carry(std::vector<sl::SerialDomain::Package>& queue, sl::SerialDomain::Package& package)
    {
        sl::SerialDomain::Package copy(new sl::SerialScatterGather(*package));
        copy->mObjectProperties = nullptr;
        copy->mMessageProperties = nullptr;
        copy->mSenderId = sl::SerialScatterGather::kNoSender;
        std::lock_guard<std::mutex> guard(mRelayMutex);
        queue.push_back(copy);
    }
    void Relay()
    {
        std::vector<sl::SerialDomain::Package> toServer;
        std::vector<sl::SerialDomain::Package> toClient;
        {
            std::lock_guard<std::mutex> guard(mRelayMutex);
            toServer.swap(mToServer);
            toClient.swap(mToClient);
        }
        for (sl::SerialDomain::Package& package : toServer) {
            Bottom(*mServer).ReportRead(hx::NoError, package);
        }
        for (sl::SerialDomain::Package& package : toClient) {
            Bottom(*mClient).ReportRead(hx::NoError, package);
        }
    }
    // Ticks and carries.
    void Step(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            Tick();
            Relay();
        }
    }

    std::mutex mRelayMutex;
    std::vector<sl::SerialDomain::Package> mToServer;
    std::vector<sl::SerialDomain::Package> mToClient;
};

}  // namespace al::test
