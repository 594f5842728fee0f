// Transfers and block connections started, paused, cancelled and shut down
// from three threads at once, while the server's end, bound straight to the
// command domain, takes the component's state lock inside every request's
// handler, as a conference answer does under the domain's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "ThreadTestSupport.h"

namespace al::test {
namespace {

using varno::Handle;

constexpr int kRoundsEach = 60;

// Takes lock on the calling thread, trying for at most a second.
bool TakesWithinASecond(const hx::threading::Lockable& lock)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (lock.try_lock()) {
            lock.unlock();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

class StandardInterfaceThreadTest : public ComponentPairTest {
protected:
    // One thread's share: random operations on its own transfers; the last
    // thread also shuts everything down now and then.
    void Work(uint32_t seed, bool shutsDown)
    {
        std::mt19937 random(seed);
        std::vector<Handle> streams;
        std::vector<Handle> blocks;
        for (int round = 0; round < kRoundsEach; ++round) {
            const uint32_t pick = random() % 9;
            Handle made;
            switch (pick) {
            case 0:
                mA->StreamServices_StartTransferToServicePoint(ServicePoint(3, seed), made);
                streams.push_back(made);
                break;
            case 1:
                mA->StreamServices_StartTransferFromServicePoint(ServicePoint(4, seed), made);
                streams.push_back(made);
                break;
            case 2:
                mA->StreamServices_StartTransferToServicePoint(ServicePoint(9, seed), made);
                streams.push_back(made);
                mA->XmlBasedServices_SendXmlString(made, "<from/>");
                break;
            case 3:
                mA->BlockServices_StartConnectionToServicePoint(ServicePoint(round % 2 ? 5 : 7, seed), made);
                blocks.push_back(made);
                break;
            case 4:
                if (!streams.empty()) {
                    mA->StreamServices_CancelTransfer(streams.back());
                    streams.pop_back();
                }
                break;
            case 5:
                if (!blocks.empty()) {
                    mA->BlockServices_CancelConnectionToServicePoint(blocks.back());
                    blocks.pop_back();
                }
                break;
            case 6:
                if (!streams.empty()) {
                    mA->StreamServices_EnableTransfer(streams.back(), round % 2 == 0);
                    int value = 0;
                    mA->Services_GetServicePropertyAsInt(streams.back(), "any", value);
                }
                break;
            case 7:
                mA->StreamServices_RequestTransferToServicePoint(kOtherUser, ServicePoint(3, seed), made);
                mA->StreamServices_ApplyDataTransfer(streams.empty() ? made : streams.back());
                break;
            default:
                if (shutsDown) {
                    mA->ShutdownTransfersAndProviders();
                }
                break;
            }
        }
    }
};

TEST_F(StandardInterfaceThreadTest, ThreeThreadsWhileTheHandlersTakeTheStateLock)
{
    BindProbe(&TakesWithinASecond);

    const bool ended = hx::test::RunBounded({
        [this] { Work(11, false); },
        [this] { Work(12, false); },
        [this] { Work(13, true); },
    });
    ASSERT_TRUE(ended) << "a deadlock";
    Step(4);
    mA->ShutdownTransfersAndProviders();
    EXPECT_EQ(mA->GetTransferCount(), 0u);
    EXPECT_EQ(mA->GetServiceFactory().GetXmlProviderCount(), 0u);
    EXPECT_GT(mLockProbe.taken.load(), 0u);
    EXPECT_EQ(mLockProbe.refused.load(), 0u);
}

}  // namespace
}  // namespace al::test
