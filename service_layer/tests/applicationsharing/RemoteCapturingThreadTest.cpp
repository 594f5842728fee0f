#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "time/SteppedLayerTimer.h"
#include "support/ServerPeers.h"
#include "RemoteCapturingTestSupport.h"
#include "SocketBridge.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"

namespace {

using hx::smart_ptr::Ptr;
using remote_capturing_test::kScreenWindow;
using remote_capturing_test::SocketBridge;
using remote_capturing_test::SubscribingClient;
using service_layer::RemoteSystemCapturingClient;
using service_layer::RemoteSystemCapturingServer;
using sl::test::TestServer;

// A client node "alpha" and a serving node "beta" of one process, joined
// by a socketpair, over displays filled with a known picture.
class RemoteCapturingThreadTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        capture_test::FillRandom(1, 1440, 900, remote_capturing_test::kScreenSeed);
        mAlpha = std::make_unique<TestServer>("alpha/");
        mBeta = std::make_unique<TestServer>("beta/");
        remote_capturing_test::RegisterServerType(*mBeta->mServer);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        mAlphaEnd = std::make_unique<SocketBridge>(ends[0]);
        mBetaEnd = std::make_unique<SocketBridge>(ends[1]);
        mAlphaEnd->Attach(*mAlpha->mServer);
        mBetaEnd->Attach(*mBeta->mServer);
        mAlphaEnd->Start();
        mBetaEnd->Start();
        mClient = new SubscribingClient(mAlpha->Get(), "capture");
    }
    void TearDown() override
    {
        if (mLeftBehind) {
            // Threads still wait for beta's lock: the nodes and their
            // bridges stay as they are.
            (void)mAlphaEnd.release();
            (void)mBetaEnd.release();
            (void)mAlpha.release();
            (void)mBeta.release();
            CaptureTest::TearDown();
            return;
        }
        mClient = nullptr;
        RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), false);
        // Without its peer's channel a subscribed server lets go of itself;
        // once the sockets are read no more, one that nobody subscribed to
        // is destroyed here.
        mAlphaEnd->Detach(*mAlpha->mServer);
        mBetaEnd->Detach(*mBeta->mServer);
        mAlphaEnd.reset();
        mBetaEnd.reset();
        if (RemoteSystemCapturingServer* server = Server()) {
            server->Destroy();
        }
        mAlpha.reset();
        mBeta.reset();
        CaptureTest::TearDown();
    }
    // Alpha's channel to beta, and beta's to alpha.
    int BetaChannel() const { return mAlphaEnd->mSinkId; }
    int AlphaChannel() const { return mBetaEnd->mSinkId; }
    RemoteSystemCapturingServer* Server() const { return remote_capturing_test::ServerAt(*mBeta->mServer, "capture"); }
    // "Create" as beta handles it when alpha's call arrives.
    sl::IExternizable* CreateFromAlpha(const std::string& name)
    {
        sl::test::HandlingMessage handling(AlphaChannel(), mBeta->mServer);
        return RemoteSystemCapturingServer::Create(name);
    }
    void CreateAndSubscribe()
    {
        RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
        std::future<hx::ErrorID> subscribed = mClient->mSubscribed.get_future();
        remote_capturing_test::RequestCreate(*mAlpha->mServer, BetaChannel(), "capture");
        ASSERT_EQ(mClient->Subscribe(BetaChannel(), false), hx::NoError);
        ASSERT_EQ(subscribed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_EQ(subscribed.get(), hx::NoError);
        ASSERT_TRUE(Server());
        ASSERT_TRUE(Server()->HasCapturer());
    }

    // The capture server's thread holds the last count of a bitmap published
    // at beta (as of an answer it replaced) and lets go of it once the
    // server's end has begun; ready when it did.
    std::future<void> ReleaseABitmapOnTheServersThreadOnceItEnds()
    {
        using service::applicationsharing::SharedBitmapReference;
        struct Replaced {
            Ptr<SharedBitmapReference> mBitmap;
            std::promise<void> mReleased;
        };
        RemoteSystemCapturingServer* const server = Server();
        // Its counted base, reached now: its destructors rewrite what
        // reaching it reads.
        const hx::smart_ptr::Obj* const counted = server;
        auto replaced = std::make_shared<Replaced>();
        replaced->mBitmap = new SharedBitmapReference(8, 8, false);
        mBeta->Publish(replaced->mBitmap.get());
        std::future<void> released = replaced->mReleased.get_future();
        EXPECT_TRUE(server->ScheduleOperation(hx::test::Op([counted, replaced] {
            hx::test::WaitUntil([counted] { return counted->DestructionBegun(); });
            replaced->mBitmap = nullptr;
            replaced->mReleased.set_value();
        })));
        return released;
    }

    // The process's layer timer while the servers live.
    hx::test::SteppedLayerTimer mTimer;
    std::unique_ptr<TestServer> mAlpha;
    std::unique_ptr<TestServer> mBeta;
    std::unique_ptr<SocketBridge> mAlphaEnd;
    std::unique_ptr<SocketBridge> mBetaEnd;
    Ptr<SubscribingClient> mClient;
    // A test that found a deadlock leaves the nodes behind.
    bool mLeftBehind = false;
};

TEST_F(RemoteCapturingThreadTest, TheClientFetchesTheServersScreenThroughSharedMemory)
{
    CreateAndSubscribe();
    mClient->RegisterCapturingRegion(kScreenWindow, hx::Region());
    EXPECT_TRUE(mClient->HasCapturingRegion(kScreenWindow));
    mClient->TriggerCapturing();
    hx::Region changed;
    ASSERT_TRUE(mClient->GetChangedWindowRegion(changed, kScreenWindow));
    Ptr<hx::Bitmap> content = mClient->GetWindowRegionContent(hx::Region(hx::Rect(0, 0, 1440, 900)), kScreenWindow,
                                                              0, true);
    ASSERT_TRUE(content);
    EXPECT_FALSE(content->OwnsPixels());
    EXPECT_EQ(content->Width(), 1440 + RemoteSystemCapturingServer::kMargin);
    EXPECT_EQ(content->GetClipping().GetRgnBox(), hx::Rect(0, 0, 1440, 900));
    EXPECT_EQ(capture_test::DifferenceFromScreen(*content, hx::Point(0, 0)), "");

    // A change on the screen reaches the same shared bitmap.
    platform::FillDisplayRect(1, 100, 200, 40, 30, 0x00336699u);
    platform::PostScreenRefresh({CGRectMake(100, 200, 40, 30)});
    platform::EventQueue::Main().RunUntilIdle();
    mClient->TriggerCapturing();
    ASSERT_TRUE(mClient->GetChangedWindowRegion(changed, kScreenWindow));
    // Whole tiles of the screen copy.
    EXPECT_EQ(changed.GetRgnBox(), hx::Rect(96, 192, 144, 240));
    Ptr<hx::Bitmap> again = mClient->GetWindowRegionContent(changed, kScreenWindow, 0, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), content.get());
    EXPECT_EQ(capture_test::PixelAt(*again, 110, 210) & 0x00FFFFFFu, 0x00336699u);
    EXPECT_EQ(capture_test::DifferenceFromScreen(*again, hx::Point(0, 0)), "");
}

// The serving process's own thread triggers captures and reads the shared
// bitmap while the peer's client fetches through it: every answer the
// client takes shows the screen.
TEST_F(RemoteCapturingThreadTest, AClientAndALocalReaderUseTheServerAtOnce)
{
    CreateAndSubscribe();
    mClient->RegisterCapturingRegion(kScreenWindow, hx::Region());
    RemoteSystemCapturingServer* const server = Server();
    // Stopped and joined also when an assertion leaves the test early.
    std::jthread local([server](const std::stop_token& stop) {
        for (int round = 0; round < 200 && !stop.stop_requested(); ++round) {
            server->RequestTriggerCapturing();
            if (RemoteSystemCapturingServer::SharedBitmap shared = server->GetSharedBitmap()) {
                hx::threading::BasicLock<hx::threading::Lockable> lock(
                    static_cast<const hx::threading::Lockable&>(*shared));
                EXPECT_EQ(capture_test::DifferenceFromScreen(*shared, hx::Point(0, 0)), "");
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        mClient->TriggerCapturing();
        hx::Region changed;
        EXPECT_TRUE(mClient->GetChangedWindowRegion(changed, kScreenWindow));
        Ptr<hx::Bitmap> content =
            mClient->GetWindowRegionContent(hx::Region(hx::Rect(0, 0, 1440, 900)), kScreenWindow, 0, true);
        ASSERT_TRUE(content);
        hx::threading::BasicLock<hx::threading::Lockable> lock(static_cast<const hx::threading::Lockable&>(*content));
        EXPECT_EQ(capture_test::DifferenceFromScreen(*content, hx::Point(0, 0)), "");
    }
}

TEST_F(RemoteCapturingThreadTest, CreateNeedsTheServingProcesssConsentAndRequestsASubscription)
{
    {
        hx::test::LogCapture log;
        EXPECT_FALSE(CreateFromAlpha("capture"));
        EXPECT_FALSE(Server());
        EXPECT_EQ(log.count(), 1);
    }
    RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
    {
        hx::test::LogCapture log;
        EXPECT_FALSE(CreateFromAlpha("../capture"));
        EXPECT_EQ(log.count(), 1);
    }
    sl::IExternizable* created = CreateFromAlpha("capture");
    RemoteSystemCapturingServer* server = Server();
    ASSERT_TRUE(server);
    EXPECT_EQ(created, server);
    // Asked again, the same server answers.
    EXPECT_EQ(CreateFromAlpha("capture"), server);
    {
        // A request before the peer subscribed is refused.
        hx::test::LogCapture log;
        sl::test::HandlingMessage handling(AlphaChannel(), mBeta->mServer);
        server->RequestTriggerCapturing();
        EXPECT_EQ(log.count(), 1);
    }
    EXPECT_FALSE(server->HasCapturer());
}

// A subscription alone is no consent: a channel this process did not allow,
// or no longer allows, is not served.
TEST_F(RemoteCapturingThreadTest, RequestsAreServedOnlyForSubscribedChannelsThatAreAllowed)
{
    CreateAndSubscribe();
    const int other = AlphaChannel() + 1;
    Server()->OnEventSubscribedByPeer(other, false);
    const sl::AdressLabel otherLabel(other);
    ASSERT_TRUE(Server()->IsSubscribedBy(&otherLabel));
    struct Case {
        const char* name;
        int channel;
        bool allowed;
        bool served;
    };
    const Case cases[] = {
        {"subscribed, never allowed", other, false, false},
        {"allowed and subscribed", AlphaChannel(), true, true},
        {"consent taken back", AlphaChannel(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), c.allowed);
        hx::test::LogCapture log;
        sl::test::HandlingMessage handling(c.channel, mBeta->mServer);
        Server()->RequestResetCapturingRegions();
        EXPECT_EQ(log.count(), c.served ? 0 : 1);
    }
}

TEST_F(RemoteCapturingThreadTest, SharedBitmapsGrowWithAMarginOnlyWhenACaptureDoesNotFit)
{
    Ptr<RemoteSystemCapturingServer> server(new RemoteSystemCapturingServer(Ptr<sl::RPC_Server>(), "sizes"));
    struct Step {
        int width;
        int height;
        int sharedWidth;
        int sharedHeight;
        bool replaced;
    };
    const Step steps[] = {
        {100, 50, 164, 114, true},
        {150, 40, 164, 114, false},
        {200, 40, 264, 104, true},
        {60, 20, 264, 104, false},
        // The margin stops at the largest side a shared bitmap may have.
        {16380, 10, 16384, 74, true},
    };
    RemoteSystemCapturingServer::SharedBitmap before;
    for (const Step& step : steps) {
        Ptr<hx::Bitmap> capture(new hx::Bitmap(step.width, step.height, false, 0x00102030u));
        capture->SetClipping(hx::Region(hx::Rect(1, 1, step.width - 1, step.height - 1)));
        server->FillSharedBitmap(capture);
        RemoteSystemCapturingServer::SharedBitmap shared = server->GetSharedBitmap();
        ASSERT_TRUE(shared && shared->IsAttached());
        EXPECT_EQ(shared->Width(), step.sharedWidth) << step.width;
        EXPECT_EQ(shared->Height(), step.sharedHeight) << step.width;
        EXPECT_EQ(shared.get() != before.get(), step.replaced) << step.width;
        EXPECT_EQ(shared->GetClipping().GetRgnBox(), hx::Rect(1, 1, step.width - 1, step.height - 1));
        EXPECT_EQ(capture_test::PixelAt(*shared, step.width - 2, step.height - 2), 0x00102030u);
        before = shared;
    }

    Ptr<RemoteSystemCapturingServer> fresh(new RemoteSystemCapturingServer(Ptr<sl::RPC_Server>(), "none"));
    fresh->FillSharedBitmap(Ptr<hx::Bitmap>());
    ASSERT_TRUE(fresh->GetSharedBitmap());
    EXPECT_EQ(fresh->GetSharedBitmap()->Width(), 64);
    EXPECT_EQ(fresh->GetSharedBitmap()->Height(), 64);
    EXPECT_TRUE(fresh->GetSharedBitmap()->GetClipping().IsEmpty());
}

// A window without content gets the small bitmap made without a capture;
// the screen then needs a larger one. The one replaced ends after the
// server's lock is released: its end takes the RPC server's lock, under
// which the RPC server takes the capture server's.
TEST_F(RemoteCapturingThreadTest, ABitmapReplacedByALargerCaptureEndsOutsideTheServersLock)
{
    CreateAndSubscribe();
    mClient->RegisterCapturingRegion(kScreenWindow, hx::Region());
    mClient->TriggerCapturing();
    Ptr<hx::Bitmap> none = mClient->GetWindowRegionContent(hx::Region(), kScreenWindow + 1, 0, true);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Width(), RemoteSystemCapturingServer::kMargin);
    none = nullptr;
    Ptr<hx::Bitmap> screen =
        mClient->GetWindowRegionContent(hx::Region(hx::Rect(0, 0, 1440, 900)), kScreenWindow, 0, true);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->Width(), 1440 + RemoteSystemCapturingServer::kMargin);
}

TEST_F(RemoteCapturingThreadTest, DestroyDropsCreatesHoldAndAFactoryServerGoesAtOnce)
{
    RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
    CreateFromAlpha("capture");
    ASSERT_TRUE(Server());
    Server()->Destroy();
    EXPECT_FALSE(Server());

    sl::IExternizable* made = RemoteSystemCapturingServer::CreateClass_("made", false, 0, 0);
    mBeta->Publish(made);
    ASSERT_TRUE(remote_capturing_test::ServerAt(*mBeta->mServer, "made"));
    static_cast<RemoteSystemCapturingServer*>(made)->Destroy();
    EXPECT_FALSE(remote_capturing_test::ServerAt(*mBeta->mServer, "made"));
}

// A server that the class factory made is counted by nobody, so its RPC
// server cannot tell that it goes. A peer's subscription, which makes the
// capturer, must not reach it while its destructor lets the capturer and
// the window list go (ThreadSanitizer tells).
TEST_F(RemoteCapturingThreadTest, APeersSubscriptionDoesNotReachAFactoryServerThatGoes)
{
    sl::test::RecordingSink peer;
    mBeta->mServer->ConnectSink(0, peer);
    const std::string call = "<Msg><Cmd ref=\"made\" foo=\"SubscribeRequest\"/></Msg>";
    const int stopped = hx::test::EndObjectsWhile(
        20, 2,
        [this] {
            auto* made = static_cast<RemoteSystemCapturingServer*>(
                RemoteSystemCapturingServer::CreateClass_("made", false, 0, 0));
            mBeta->Publish(made);
            return [made] { made->Destroy(); };
        },
        [&](int) {
            Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(call);
            package->mSenderId = peer.mSinkId;
            mBeta->mServer->WriteEvent(package);
            peer.Clear();
        });
    EXPECT_EQ(stopped, -1) << "the peer's calls stopped";
    mBeta->mServer->DisconnectSink(0, peer);
}

TEST_F(RemoteCapturingThreadTest, OnlyAChannelAllowedToCreateTheServerMayDestroyIt)
{
    RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
    CreateFromAlpha("capture");
    ASSERT_TRUE(Server());
    {
        hx::test::LogCapture log;
        sl::test::HandlingMessage handling(AlphaChannel() + 1, mBeta->mServer);
        Server()->Destroy();
        EXPECT_EQ(log.count(), 1);
    }
    EXPECT_TRUE(Server()) << "another channel's call changes nothing";
    {
        sl::test::HandlingMessage handling(AlphaChannel(), mBeta->mServer);
        Server()->Destroy();
    }
    EXPECT_FALSE(Server());
}

// Between Create and its creator's subscription only Create holds the
// server; another channel's unsubscription, or a stray one of the creator,
// ends no subscription and must not let go of it.
TEST_F(RemoteCapturingThreadTest, AnUnsubscriptionFromAChannelWithoutSubscriptionLeavesTheServer)
{
    RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
    CreateFromAlpha("capture");
    ASSERT_TRUE(Server());
    for (const int channel : {AlphaChannel() + 1, AlphaChannel()}) {
        sl::test::HandlingMessage handling(channel, mBeta->mServer);
        Server()->UnsubscribeRequest(hx::sl_DisconnectByOtherUsersRequest);
        ASSERT_TRUE(Server()) << "unsubscribed by channel " << channel;
    }
}

// A channel of alpha ends on one thread while the last count of the client
// goes on another: no channel signal may run in the client while its
// members go (ThreadSanitizer tells).
TEST_F(RemoteCapturingThreadTest, AChannelEndingOnAnotherThreadDoesNotReachAClientThatEnds)
{
    CreateAndSubscribe();
    // Relaxed, so that the flags order nothing between the two threads.
    std::atomic<bool> emitted{false};
    std::atomic<bool> stop{false};
    std::jthread ending([this, &emitted, &stop] {
        const int unused = BetaChannel() + 7;
        while (!stop.load(std::memory_order_relaxed)) {
            mAlpha->mServer->GetRemovedSinkConnectorEvent()(unused);
            emitted.store(true, std::memory_order_relaxed);
        }
    });
    while (!emitted.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    mClient = nullptr;
    stop.store(true, std::memory_order_relaxed);
}

// A peer's unsubscription lets go of the capture server in the dispatch of
// beta's RPC server, which holds that server's lock. The capture server's
// end waits for its thread, and that thread may be letting go of a bitmap
// it replaced, whose end takes the same lock: the server must end after the
// dispatch has let the lock go.
TEST_F(RemoteCapturingThreadTest, APeersUnsubscriptionEndsTheServerOutsideTheRpcServersLock)
{
    CreateAndSubscribe();
    std::future<void> released = ReleaseABitmapOnTheServersThreadOnceItEnds();
    ASSERT_EQ(mClient->Unsubscribe(hx::NoError), hx::NoError);
    if (released.wait_for(std::chrono::milliseconds(2 * hx::test::kBoundMs)) != std::future_status::ready) {
        mLeftBehind = true;
        FAIL() << "the capture server's end and its thread wait for each other";
    }
    EXPECT_TRUE(hx::test::WaitUntil([this] { return !Server(); }));
}

// The RPC server's shutdown tells its objects under its lock; a capture
// server that only Create held lets go of itself then, and must end after
// the lock, as above.
TEST_F(RemoteCapturingThreadTest, AShutDownOfTheRpcServerEndsTheCaptureServerOutsideItsLock)
{
    RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
    CreateFromAlpha("capture");
    ASSERT_TRUE(Server());
    std::future<void> released = ReleaseABitmapOnTheServersThreadOnceItEnds();
    const bool ended = hx::test::RunBounded({[this] { mBeta->mServer->ShutDown(); }});
    if (!ended || released.wait_for(std::chrono::milliseconds(hx::test::kBoundMs)) != std::future_status::ready) {
        mLeftBehind = true;
        FAIL() << "the capture server's end and its thread wait for each other";
    }
}

// Work on the capture server's thread may hold the server for a moment, as
// the end of a bitmap it replaced does when it asks its parent for the
// transport properties. Another thread that lets go of the server's other
// count meanwhile leaves the last one to the server's own thread, in the
// middle of the server's loop: the server must end after the loop has left
// it, not under it (AddressSanitizer: heap-use-after-free in the loop).
TEST_F(RemoteCapturingThreadTest, AServersLastCountGoingOnItsOwnThreadEndsItAfterTheCall)
{
    struct Case {
        const char* name;
        // The server's only count besides the one its thread takes, and
        // how another thread lets go of it.
        std::function<RemoteSystemCapturingServer*()> make;
        std::function<void()> letGo;
    };
    Ptr<RemoteSystemCapturingServer> holder;
    const Case cases[] = {
        {"Create's hold, dropped by Destroy",
         [this] {
             RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
             return static_cast<RemoteSystemCapturingServer*>(CreateFromAlpha("capture"));
         },
         [this] { Server()->Destroy(); }},
        {"a holder's count, let go",
         [this, &holder] {
             holder = new RemoteSystemCapturingServer(mBeta->mServer, "capture");
             return holder.get();
         },
         [&holder] { holder = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteSystemCapturingServer* const server = c.make();
        ASSERT_TRUE(server);
        ASSERT_EQ(Server(), server);
        struct Steps {
            std::promise<void> mHeld;
            std::promise<void> mLetGo;
        };
        auto steps = std::make_shared<Steps>();
        std::future<void> held = steps->mHeld.get_future();
        const std::shared_future<void> letGo = steps->mLetGo.get_future().share();
        ASSERT_TRUE(server->ScheduleOperation(hx::test::Op([server, steps, letGo] {
            Ptr<sl::IExternizable> hold = Ptr<sl::IExternizable>::IfAlive(server);
            steps->mHeld.set_value();
            letGo.wait_for(std::chrono::milliseconds(hx::test::kBoundMs));
            hold = nullptr;
        })));
        ASSERT_EQ(held.wait_for(std::chrono::milliseconds(hx::test::kBoundMs)), std::future_status::ready);
        c.letGo();
        steps->mLetGo.set_value();
        EXPECT_TRUE(hx::test::WaitUntil([this] { return !Server(); })) << "the server did not end";
    }
}

// The thread pool may already be ending when the server's thread hands it
// such a last count: the server must still end, not stay behind with its
// thread.
TEST_F(RemoteCapturingThreadTest, AServersLastCountHandedOverWhileThePoolEndsStillEndsIt)
{
    Ptr<RemoteSystemCapturingServer> holder(new RemoteSystemCapturingServer(mBeta->mServer, "capture"));
    RemoteSystemCapturingServer* const server = holder.get();
    ASSERT_EQ(Server(), server);
    std::atomic<pid_t> serverThread{0};
    std::atomic<bool> letGo{false};
    std::atomic<bool> returned{false};
    ASSERT_TRUE(server->ScheduleOperation(hx::test::Op([&, server] {
        Ptr<sl::IExternizable> hold = Ptr<sl::IExternizable>::IfAlive(server);
        serverThread = hx::test::KernelThreadId();
        hx::test::WaitUntil([&] { return letGo.load(); });
        hold = nullptr;
        returned = true;
    })));
    ASSERT_TRUE(hx::test::WaitUntil([&] { return serverThread.load() != 0; }));
    ASSERT_TRUE(hx::test::EndThreadPoolWhile([] { hx::threading::ThreadPool::ReleaseSingleton(); },
                                             [&] {
                                                 holder = nullptr;
                                                 letGo = true;
                                                 // Back in its wait, the thread has handed the count over.
                                                 EXPECT_TRUE(hx::test::WaitUntil([&] { return returned.load(); }) &&
                                                             hx::test::WaitUntilSleeping(serverThread));
                                             }));
    EXPECT_TRUE(hx::test::WaitUntil([this] { return !Server(); })) << "the server did not end";
}

TEST(SharedBitmapReferenceThreadTest, BitmapsMadeAtOnceOnTwoThreadsGetDifferentNumbers)
{
    constexpr int kEach = 20;
    std::vector<std::string> names[2];
    std::atomic<int> ready{0};
    const auto make = [&](std::vector<std::string>& out) {
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kEach; ++i) {
            service::applicationsharing::SharedBitmapReference bitmap(2, 2, false);
            const std::string& name = bitmap.mMemName;
            // The number is the part between the process id and the instance name.
            const size_t start = name.find('_', std::string("qvl_shbref_").size()) + 1;
            out.push_back(name.substr(start, name.find('_', start) - start));
        }
    };
    std::thread other(make, std::ref(names[1]));
    make(names[0]);
    other.join();
    std::vector<std::string> all = names[0];
    all.insert(all.end(), names[1].begin(), names[1].end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), 2u * kEach);
}

// Each answer replaces the client's last one. The replaced bitmap ends
// after the client's lock is released: its end takes the RPC server's lock,
// under which the server takes the client's (when it lets go of the client
// or ends its channels), so the two could wait for each other.
TEST_F(RemoteCapturingThreadTest, AnAnswerThatReplacesTheLastOneEndsItOutsideTheClientsLock)
{
    using service::applicationsharing::SharedBitmapReference;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::future<Ptr<hx::Bitmap>> asked = std::async(std::launch::async, [this] {
            return mClient->GetWindowRegionContent(hx::Region(), kScreenWindow, 0, true);
        });
        Ptr<SharedBitmapReference> answer(new SharedBitmapReference(8, 8, false));
        mAlpha->Publish(answer.get());
        // Delivered until the request that waits for it takes it.
        while (asked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            mClient->OnWindowRegionContent(answer);
        }
        EXPECT_EQ(asked.get().get(), static_cast<hx::Bitmap*>(answer.get()));
    }
}

// The waiting thread of the client: a library thread, so that the tests can
// queue work to it and finish it while it waits.
class WaitingThread : public hx::threading::ThreadObj {
public:
    ~WaitingThread() override { FinishThread(0); }
};

std::atomic<uint64_t> gClientNow{0};
uint64_t ClientNow()
{
    return gClientNow.load();
}

void AdvanceClientClock(uint64_t ms)
{
    gClientNow += ms;
}

TEST_F(RemoteCapturingThreadTest, WorkRunDuringTheWaitDoesNotExtendItAndFinishingEndsIt)
{
    const RemoteSystemCapturingClient::Clock previous = RemoteSystemCapturingClient::SetClock(&ClientNow);
    Ptr<RemoteSystemCapturingClient> lonely(new RemoteSystemCapturingClient());
    Ptr<WaitingThread> thread(new WaitingThread());
    ASSERT_TRUE(thread->Start());

    std::promise<bool> answered;
    std::future<bool> result = answered.get_future();
    const uint64_t start = gClientNow.load();
    thread->Execute(
        +[](RemoteSystemCapturingClient* client, std::promise<bool>* out) {
            hx::Region region;
            out->set_value(client->GetChangedWindowRegion(region, 1));
        },
        lonely.get(), &answered);
    // Each queued step moves the clock 1 s: the fifth ends the wait.
    for (int i = 0; i < 5 && result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
        thread->Execute(&AdvanceClientClock, uint64_t{1000});
        result.wait_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(gClientNow.load() - start, 5000u);

    std::promise<bool> secondAnswer;
    std::future<bool> second = secondAnswer.get_future();
    thread->Execute(
        +[](RemoteSystemCapturingClient* client, std::promise<bool>* out) {
            out->set_value(static_cast<bool>(client->GetWindowRegionContent(hx::Region(), 1, 0, true)));
        },
        lonely.get(), &secondAnswer);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    thread->FinishThread(0);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(second.get());
    RemoteSystemCapturingClient::SetClock(previous);
}

}  // namespace
