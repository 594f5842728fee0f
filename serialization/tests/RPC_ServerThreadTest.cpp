#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <sys/types.h>

#include "RPC_Server.h"
#include "SmartPtr.h"
#include "ThreadTestSupport.h"
#include "time/LayerTimer.h"

namespace {

using hx::LayerTimer;
using hx::smart_ptr::Ptr;

class SteppedClock : public LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNowQs; }
    uint64_t mNowQs = 1'000'000;
};

// A server may be destroyed by a call it dispatches, under its own lock,
// while its timer's callback waits for that lock on the timer thread: the
// destruction must not wait for a timer lock that the callback holds.
TEST(RPC_ServerLockTest, AServerDestroyedUnderItsLockDoesNotWaitForItsWaitingTimer)
{
    // On the heap: a deadlock leaves threads blocked on them.
    struct World {
        SteppedClock clock;
        LayerTimer timer{16, clock};
        sl::RPC_Server* server = nullptr;
        std::atomic<bool> serverHeld{false};
        std::atomic<pid_t> ticking{0};
        std::atomic<bool> ticked{false};
    };
    auto world = std::make_unique<World>();
    ASSERT_EQ(LayerTimer::GetSingletonPtr(), &world->timer);
    world->server = sl::RPC_Server::Create("node", true, false);

    World* shared = world.get();
    const bool ended = hx::test::RunBounded({
        [shared] {
            // Held as a dispatch holds it, so that it ends after its lock is let go.
            const Ptr<sl::RPC_Server> held(shared->server);
            hx::threading::BasicLock<hx::threading::Lockable> guard(held->GetDomainLock());
            shared->serverHeld = true;
            // Until the ticks have passed, or the timer thread blocks in them.
            int sleepingLooks = 0;
            hx::test::WaitUntil([shared, &sleepingLooks] {
                if (shared->ticked.load()) {
                    return true;
                }
                const pid_t ticking = shared->ticking.load();
                sleepingLooks = ticking != 0 && hx::test::IsSleeping(ticking) ? sleepingLooks + 1 : 0;
                return sleepingLooks == 3;
            });
            sl::RPC_Server::Destroy(shared->server);
        },
        [shared] {
            if (!hx::test::WaitUntil([shared] { return shared->serverHeld.load(); })) {
                return;
            }
            shared->ticking = hx::test::KernelThreadId();
            // Enough ticks for the server's timer to come due.
            for (int i = 0; i < 4; ++i) {
                shared->clock.mNowQs += 16'000;
                shared->timer.Tick();
            }
            shared->ticked = true;
        },
    });
    if (!ended) {
        // The blocked threads still use the timer and the server.
        world.release();
        LayerTimer::ReleaseSingleton();
        FAIL() << "deadlock";
    }
    EXPECT_EQ(world->server, nullptr);
    LayerTimer::ReleaseSingleton();
}

}  // namespace
