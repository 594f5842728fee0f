// The show-own-mouse client under threads: a thread ticks the layer timer
// and moves the pointer while two others enable and disable showing and a
// partner's messages arrive; clients are destroyed while their sampling
// timer fires; a recording starts, pauses and stops while its movie ends
// frames and pointer messages arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PointerChannelTestSupport.h"
#include "pointer/ShowOwnMouseSwf.h"
#include "ThreadTestSupport.h"
#include "flash/FrameRecordingMovie.h"
#include "time/LayerTimer.h"

namespace {

using pointer_test::JoinedOwnMouse;
using pointer_test::SetPointer;
using service::remote_control::InputControlServer;
using service_layer::ShowOwnMouseClient;
namespace ie = service_layer::InputEvents;

// Microseconds that the ticking thread moves on.
class SharedTicks : public hx::LayerTimer::TickSource {
public:
    uint64_t Now() override { return mNow.load(); }
    std::atomic<uint64_t> mNow{1000000};
};

class PointerChannelThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mServer = InputControlServer::LocalCreate(nullptr);
        mServer->mShowOwnMouse = false;
    }
    void TearDown() override
    {
        mServer->mShowOwnMouse = false;
        mServer = nullptr;
        InputControlServer::LocalDestroy();
    }

    // Ticks the timer on a thread of its own, moving the pointer before each
    // tick, until stop is raised.
    std::thread Ticker(hx::LayerTimer& timer, std::atomic<bool>& stop)
    {
        return std::thread([this, &timer, &stop] {
            for (int i = 0; !stop.load(); ++i) {
                SetPointer(*mServer, i % 7 == 0 ? ie::IBEAM : ie::ARROW, hx::Point(i % 640, i % 480));
                mTicks.mNow += 16000;
                timer.Tick();
                std::this_thread::yield();
            }
        });
    }

    SharedTicks mTicks;
    hx::smart_ptr::Ptr<InputControlServer> mServer;
};

TEST_F(PointerChannelThreadTest, SamplingMeetsEnableAndDisableOnTwoThreadsAndPartnerMessages)
{
    constexpr int kRounds = 200;
    hx::LayerTimer timer(16, mTicks);
    {
        JoinedOwnMouse link(mServer);
        // The partner's sender writes to this side's client.
        ShowOwnMouseClient remote(mServer);
        ASSERT_EQ(remote.ConnectSink(remote.GetPort(), *link.sender), hx::NoError);
        std::atomic<bool> stop{false};
        std::thread ticker = Ticker(timer, stop);
        const bool ended = hx::test::RunBounded({
            [&] {
                for (int i = 0; i < kRounds; ++i) {
                    link.sender->EnableShowOwnMouse();
                }
            },
            [&] {
                for (int i = 0; i < kRounds; ++i) {
                    link.sender->DisableShowOwnMouse();
                }
            },
            [&] {
                for (int i = 0; i < kRounds; ++i) {
                    remote.mMouseCall.Update(-1, uint64_t{0}, varno::Handle(), varno::Handle(),
                                             static_cast<unsigned char>(i % 16), hx::Point(i, -i), ie::rfbNone);
                }
            },
        });
        ASSERT_TRUE(ended) << "a thread did not return within the bound";
        {
            // Showing is on exactly while this client's timer runs.
            hx::threading::BasicLock guard(link.sender->GetDomainLock());
            EXPECT_EQ(mServer->mShowOwnMouse.load(), link.sender->mTimerId != hx::LayerTimer::INVALID_HANDLE);
            EXPECT_EQ(link.sender->mReceivedCount, static_cast<uint32_t>(kRounds));
        }
        link.sender->EnableShowOwnMouse();
        link.sender->DisableShowOwnMouse();
        stop = true;
        ticker.join();
        ASSERT_FALSE(link.recorder.mMessages.empty());
        EXPECT_EQ(link.recorder.mMessages.back().shape, ie::NONE);
        EXPECT_EQ(link.log.Count(), link.recorder.mMessages.size()) << "the partner saw every message";
        remote.DisconnectAll(remote.GetPort());
    }
    hx::LayerTimer::ReleaseSingleton();
}

// A callback of the timer's default lock that stays inside until the test
// has disabled showing (at most 5 s), as the stack's socket pass stays
// there while it waits for a lock the disabling thread holds.
struct DefaultLockBlocker {
    static void Run(void* data, const uint64_t&)
    {
        auto* self = static_cast<DefaultLockBlocker*>(data);
        self->entered = true;
        hx::test::WaitUntil([self] { return self->disabled.load(); }, std::chrono::seconds(5));
        self->left = true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> disabled{false};
    std::atomic<bool> left{false};
};

TEST_F(PointerChannelThreadTest, DisableWaitsForNoCallbackOfAnotherLock)
{
    hx::LayerTimer timer(16, mTicks);
    {
        JoinedOwnMouse link(mServer);
        link.sender->EnableShowOwnMouse();
        DefaultLockBlocker blocker;
        unsigned id = timer.SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 1, &DefaultLockBlocker::Run, &blocker, 1, nullptr,
                                     "default-lock blocker");
        std::thread ticker([&] {
            mTicks.mNow += 16000;
            timer.Tick();
        });
        ASSERT_TRUE(hx::test::WaitUntil([&] { return blocker.entered.load(); }));
        link.sender->DisableShowOwnMouse();
        const bool blockerStillInside = !blocker.left.load();
        blocker.disabled = true;
        ticker.join();
        EXPECT_TRUE(blockerStillInside) << "disabling waited for the other callback";
        EXPECT_FALSE(mServer->mShowOwnMouse.load());
        timer.KillTimer(id, nullptr);
    }
    hx::LayerTimer::ReleaseSingleton();
}

TEST_F(PointerChannelThreadTest, AClientIsDestroyedWhileItsTimerFires)
{
    constexpr int kRounds = 100;
    hx::LayerTimer timer(16, mTicks);
    std::atomic<bool> stop{false};
    std::thread ticker = Ticker(timer, stop);
    int sampled = 0;
    for (int round = 0; round < kRounds; ++round) {
        sl::test::RecordingSink wire;
        auto client = std::make_unique<ShowOwnMouseClient>(mServer);
        ASSERT_EQ(client->ConnectSink(client->GetPort(), wire), hx::NoError);
        // The previous client left showing on.
        mServer->mShowOwnMouse = false;
        client->EnableShowOwnMouse();
        sampled += hx::test::WaitUntil([&] { return wire.Count() >= 3; }) ? 1 : 0;
        client.reset();
    }
    stop = true;
    ticker.join();
    EXPECT_EQ(sampled, kRounds);
    hx::LayerTimer::ReleaseSingleton();
}

size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(PointerChannelThreadTest, ARecordingSwitchesWhileFramesEndAndMessagesArrive)
{
    constexpr int kRounds = 100;
    service_layer::test::OwnMousePeer source;
    service_layer::ShowOwnMouseSwf recorder("sw0");
    ASSERT_EQ(source.ConnectSink(source.GetPort(), recorder), hx::NoError);
    const hx::smart_ptr::Ptr<service_layer::test::FrameRecordingMovie> movie(
        new service_layer::test::FrameRecordingMovie());
    std::atomic<bool> switching{true};
    std::atomic<int> failures{0};
    const bool ended = hx::test::RunBounded({
        [&] {
            for (int i = 0; i < kRounds; ++i) {
                failures += recorder.StartRecording(movie) != hx::NoError;
                failures += recorder.PauseRecording(true) != hx::NoError;
                failures += recorder.PauseRecording(false) != hx::NoError;
                failures += recorder.StopRecording() != hx::NoError;
            }
            switching = false;
        },
        [&] {
            while (switching.load()) {
                movie->NextFrame(false, false);
            }
        },
        [&] {
            for (int i = 0; switching.load(); ++i) {
                source.mMouseCall.Update(-1, uint64_t{0}, varno::Handle(), varno::Handle(),
                                         static_cast<unsigned char>(i % 16), hx::Point(i % 300, -(i % 200)),
                                         ie::rfbNone);
            }
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(recorder.GetState(), service_layer::ShowOwnMouseSwf::IDLE);
    for (const auto& frame : movie->Frames()) {
        EXPECT_LE(Occurrences(frame.commands, "SetMouseShape"), 1u) << frame.commands;
        EXPECT_LE(Occurrences(frame.commands, "SetMousePos"), 1u) << frame.commands;
    }
    source.DisconnectAll(source.GetPort());
}

}  // namespace
