// The host object between two servers of one process (joined connectors
// on one thread): the partner's image
// of "DefaultAppCfg" sees the applications with their windows, the capture
// state and the area, and drives a real capturing manager only as far as
// the local side's consent goes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CapturingManagerFixture.h"
#include "HostTestSupport.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"
#include "applicationsharing/ApplicationSharingHostRMI.h"

namespace service_layer::test {
namespace {

using hx::smart_ptr::Ptr;
using service::applicationsharing::ApplicationRMI;
using service::applicationsharing::ApplicationSharingHostRMI;
using service::applicationsharing::ApplicationWindowRMI;
using Host = ApplicationSharingHostRMI;
using Info = hx::windows::TopLevelWindowInfo;

// The methods invoked on the objects it listens to, in order.
class InvocationListener : public hx::delegate::comfort::CallBack {
public:
    ~InvocationListener() { disconnect_all(); }
    void Follow(sl::IExternizable& object) { object.mLocalInvokeEvent.connect(this, &InvocationListener::On); }
    void On(sl::IExternizable*, std::string method)
    {
        if (!method.empty()) {
            mMethods.push_back(method);
        }
    }
    std::vector<std::string> mMethods;
};

// Makes the tap a subscriber of each application the host announces and of
// its windows, as a partner that follows them would be.
class TapFollower : public hx::delegate::comfort::CallBack {
public:
    explicit TapFollower(int32_t tap) : mTap(tap) {}
    ~TapFollower() { disconnect_all(); }
    void On(Info::WindowChange change, Ptr<ApplicationRMI> application)
    {
        if (change == Host::APPLICATION_ADDED) {
            sl::test::AddSubscriber(*application, mTap);
        }
    }
    int32_t mTap;
};

class HostPeerTest : public CapturingManagerFixture {
protected:
    void SetUp() override
    {
        CapturingManagerFixture::SetUp();
        // Channels numbered afresh, as in every test of peers: a number the
        // process used before is not given out again at once.
        mSavedIds = std::exchange(sl::SinkConnector::GetConnectorIdManager(), sl::ConnectorIdManager());
        mSavedClock = sl::SinkConnector::SetIdClock([] { return uint64_t{1000}; });
        mTap = std::make_unique<sl::test::RecordingSink>();
        mFollower.mTap = mTap->mSinkId;
        mWindows.push_back(mList->Put(40, 3, hx::Point(100, 50), hx::Rect(0, 0, 300, 200)));
        mWindows.push_back(mList->Put(41, 2, hx::Point(400, 80), hx::Rect(0, 0, 200, 100)));
        mWindows[0]->SetProcess(7);
        mWindows[1]->SetProcess(8);
        // The manager's work thread is not started: the capture loop is not
        // what this test looks at, and the servers' joined connectors call
        // each other under their locks, as only a single thread may.
        mManager = new CaptureManager(mSettings, sl::SerialDomain::kNoRateLimit);
        mManager->mSystemCapturing = std::make_unique<RecordingCapturer>();
        mAlpha = std::make_unique<sl::test::TestServer>("alpha/");
        mBeta = std::make_unique<sl::test::TestServer>("beta/");
        (*mAlpha)->Connect(*mBeta->mServer, *mBeta->mServer);
        (*mBeta)->ConnectSink(0, *mTap);
        mHost = new Host(*mBeta->mServer, &mFiles, Ptr<WindowManagerInterface>(mManager.get()), nullptr, nullptr,
                         nullptr);
        sl::test::AddSubscriber(*mHost, mTap->mSinkId);
        mHost->mApplicationSignal.connect(&mFollower, &TapFollower::On);
        for (const Ptr<ApplicationRMI>& application : mHost->mApplicationList) {
            sl::test::AddSubscriber(*application, mTap->mSinkId);
        }
        mImage = new Host();
        mImage->SetPath("beta/" + Host::mDefaultName);
        mAlpha->Publish(mImage.get());
        mImageCalls.Follow(*mImage);
    }
    void TearDown() override
    {
        mFollower.disconnect_all();
        mImageCalls.disconnect_all();
        (*mBeta)->DisconnectAll(0);
        mImage = nullptr;
        mHost = nullptr;
        mAlpha.reset();
        mBeta.reset();
        mTap.reset();
        mWindows.clear();
        sl::SinkConnector::SetIdClock(mSavedClock);
        sl::SinkConnector::GetConnectorIdManager() = mSavedIds;
        CapturingManagerFixture::TearDown();
    }
    int BetaChannel() const { return (*mBeta)->mSinkId; }
    int AlphaChannel() const { return (*mAlpha)->mSinkId; }

    // A request of the partner to the host, as its image sends it.
    template <class... Args>
    void Request(void (Host::*method)(Args...), const std::remove_cvref_t<Args>&... args)
    {
        sl::AdressLabel request(BetaChannel());
        request.mObjectPath = Host::mDefaultName;
        mImage->RemoteInvoke(request, method, args...);
    }
    // Everything the sharing side sent the tap passes xmllint; the methods.
    std::vector<std::string> Tapped()
    {
        std::vector<std::string> texts;
        std::vector<std::string> methods;
        for (const sl::test::SentCall& call : sl::test::CallsTo(*mTap, &texts)) {
            methods.push_back(call.mMethod);
        }
        EXPECT_TRUE(texts.empty() || sl::test::XmlLintAccepts(texts));
        mTapTexts.insert(mTapTexts.end(), texts.begin(), texts.end());
        mTap->Clear();
        return methods;
    }
    const ManagedNode* NodeOf(unsigned int handle)
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        return static_cast<const ManagedNode*>(mManager->GetWindowNode(handle));
    }

    sl::ConnectorIdManager mSavedIds;
    sl::SinkConnector::Clock mSavedClock = nullptr;
    std::vector<hx::smart_ptr::Ptr<capture_test::TestWindow>> mWindows;
    std::unique_ptr<sl::test::TestServer> mAlpha;
    std::unique_ptr<sl::test::TestServer> mBeta;
    std::unique_ptr<sl::test::RecordingSink> mTap;  // numbered with the servers' channels
    std::vector<std::string> mTapTexts;
    TapFollower mFollower{-1};
    InvocationListener mImageCalls;
    host_test::CountingFileSystem mFiles;
    Ptr<Host> mHost;
    Ptr<Host> mImage;
};

TEST_F(HostPeerTest, ThePartnerSeesTheApplicationsTheirWindowsTheStateAndTheArea)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    ASSERT_EQ(mImage->mApplicationList.size(), 2u);
    std::vector<int64_t> processes;
    std::set<uint32_t> windowCounts;
    for (const Ptr<ApplicationRMI>& application : mImage->mApplicationList) {
        processes.push_back(application->mProcessID);
        windowCounts.insert(static_cast<uint32_t>(application->mWindows.size()));
    }
    EXPECT_EQ(processes, (std::vector<int64_t>{7, 8}));
    EXPECT_EQ(windowCounts, std::set<uint32_t>{1});
    EXPECT_FALSE(mImage->mCapturingOnOff);
    EXPECT_TRUE(mImage->mVisibleArea.Equals(mHost->mVisibleArea)) << mImage->mVisibleArea;
    EXPECT_TRUE(mImage->mVisibleArea.Equals(hx::Region(kScreen))) << mImage->mVisibleArea;

    // A new window of process 7 and a new process: the events carry the
    // window objects whole, the removals their names.
    mWindows.push_back(mList->Put(42, 4, hx::Point(10, 10), hx::Rect(0, 0, 50, 50)));
    mWindows.back()->SetProcess(7);
    mList->Raise(Info::WindowCreated, 42);
    mWindows.push_back(mList->Put(43, 5, hx::Point(20, 20), hx::Rect(0, 0, 60, 60)));
    mWindows.back()->SetProcess(9);
    mList->Raise(Info::WindowCreated, 43);
    EXPECT_EQ(Tapped(), (std::vector<std::string>{"OnWindowAddedEvent", "OnApplicationAddedEvent"}));
    ASSERT_FALSE(mTapTexts.empty());
    const std::vector<sl::test::SentCall> whole = sl::test::CallsIn(mTapTexts[0]);
    ASSERT_EQ(whole.size(), 1u);
    // The object, then its instance name, transparency, title, type and
    // show state (hidden), and the last transparency.
    ASSERT_EQ(whole[0].mValues.size(), 7u) << mTapTexts[0];
    EXPECT_EQ(whole[0].mValues[3], mWindows[2]->GetWindowName());
    EXPECT_EQ(whole[0].mValues[5], "2");

    Ptr<Info> added = mList->GetWindow(42);
    Ptr<Info> other = mList->GetWindow(43);
    const Ptr<ApplicationRMI> seven = mHost->FindApplication(added);
    ASSERT_TRUE(seven);
    const std::string windowName = seven->FindWindow(added)->GetInstanceName();
    const std::string nine = mHost->FindApplication(other)->GetInstanceName();
    mList->Raise(Info::WindowDestroyed, 42);
    mList->Raise(Info::WindowDestroyed, 43);
    const std::vector<sl::test::SentCall> removed = sl::test::CallsTo(*mTap);
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_EQ(removed[0].mMethod, "OnWindowRemovedEvent");
    EXPECT_EQ(removed[0].mValues, std::vector<std::string>{windowName});
    EXPECT_EQ(removed[1].mMethod, "OnWindowRemovedEvent");
    EXPECT_EQ(removed[2].mMethod, "OnApplicationRemovedEvent");
    EXPECT_EQ(removed[2].mValues, std::vector<std::string>{nine});
    Tapped();

    // The partner's image heard of the new application and its removal.
    EXPECT_EQ(mImageCalls.mMethods, (std::vector<std::string>{"Copy", "OnSubscribeResponse",
                                                               "OnApplicationAddedEvent", "OnApplicationRemovedEvent"}));
}

// The partner's requests take effect only as far as the local side allows.
TEST_F(HostPeerTest, ThePartnersRequestsDriveTheManagerOnlyWithTheLocalConsent)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    enum Who { kLocal, kPeer };
    struct Step {
        const char* what;
        Who who;
        std::function<void()> act;
        int32_t state;
        bool grabbing, paused;  // what the image holds afterwards (unchanged by a local call)
    };
    constexpr int32_t kInitial = CaptureManager::GRABBING_INITIAL;
    constexpr int32_t kStopped = CaptureManager::GRABBING_STOPPED;
    constexpr int32_t kActive = CaptureManager::GRABBING_ACTIVE;
    constexpr int32_t kPaused = CaptureManager::GRABBING_PAUSED;
    CaptureManager& manager = *mManager;
    const Step steps[] = {
        {"a start before the local side's is refused", kPeer, [&] { Request(&Host::AllowCapturingRequest); },
         kInitial, false, false},
        {"the local side starts", kLocal, [&] { manager.ActivateVisualGrabbing(true, nullptr); }, kActive, false,
         false},
        {"the partner pauses", kPeer, [&] { Request(&Host::PauseCapturingRequest, true); }, kPaused, true, true},
        {"and resumes its own pause", kPeer, [&] { Request(&Host::PauseCapturingRequest, false); }, kActive, true,
         false},
        {"the local side pauses", kLocal, [&] { manager.PauseVisualGrabbing(true); }, kPaused, true, false},
        {"the partner cannot resume it", kPeer, [&] { Request(&Host::PauseCapturingRequest, false); }, kPaused, true,
         true},
        {"the partner may stop", kPeer, [&] { Request(&Host::DenyCapturingRequest); }, kStopped, false, false},
        {"but not start over the local pause", kPeer, [&] { Request(&Host::AllowCapturingRequest); }, kStopped, false,
         false},
        {"the local side starts again", kLocal, [&] { manager.ActivateVisualGrabbing(true, nullptr); }, kActive,
         false, false},
        {"now the partner may stop and start", kPeer,
         [&] {
             Request(&Host::DenyCapturingRequest);
             Request(&Host::AllowCapturingRequest);
         },
         kActive, true, false},
        {"the local side stops", kLocal, [&] { manager.ActivateVisualGrabbing(false, nullptr); }, kStopped, true,
         false},
        {"and the partner cannot start", kPeer, [&] { Request(&Host::AllowCapturingRequest); }, kStopped, false,
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(manager.mGrabbingState.load(), step.state);
        EXPECT_EQ(mImage->mCapturingOnOff, step.grabbing);
        EXPECT_EQ(mImage->mPauseCapturingOnOff, step.paused);
        if (step.who == kPeer) {
            EXPECT_EQ(mHost->mCapturingOnOff, manager.IsGrabbing()) << "the host announces what the manager reports";
            EXPECT_EQ(mHost->mPauseCapturingOnOff, manager.IsGrabbingPausing());
        }
    }
    EXPECT_FALSE(Tapped().empty());
}

TEST_F(HostPeerTest, ThePartnersAreaIsNarrowedToTheScreenAndShowStatesReachTheNodes)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    Request(&Host::SetVisibleAreaRequest, hx::Region(hx::Rect(-500, -500, 700, 400)));
    const hx::Region narrowed(hx::Rect(0, 0, 700, 400));
    EXPECT_TRUE(mHost->mVisibleArea.Equals(narrowed)) << mHost->mVisibleArea;
    EXPECT_TRUE(mManager->GetVisibleMonitorRegion().Equals(narrowed)) << mManager->GetVisibleMonitorRegion();
    EXPECT_TRUE(mImage->mVisibleArea.Equals(narrowed)) << mImage->mVisibleArea;

    const ManagedNode* node = NodeOf(40);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->mWindowProperties.mShowState, WindowNodeInterface::HIDDEN) << "window objects start hidden";
    Ptr<Info> shown = mList->GetWindow(40);
    const Ptr<ApplicationRMI> application = mHost->FindApplication(shown);
    ASSERT_TRUE(application);
    const Ptr<ApplicationWindowRMI> window = application->FindWindow(shown);
    ASSERT_TRUE(window);
    sl::AdressLabel request(BetaChannel());
    request.mObjectPath = window->GetPath();
    mImage->RemoteInvoke(request, &ApplicationWindowRMI::SetWindowBehaviourRequest, WindowNodeInterface::SHOW_CONTENT,
                         0u);
    EXPECT_EQ(window->mShowState, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_EQ(NodeOf(40)->mWindowProperties.mShowState, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_EQ(NodeOf(41)->mWindowProperties.mShowState, WindowNodeInterface::HIDDEN);
    Tapped();
}

TEST_F(HostPeerTest, APartnersEventCallsOnTheHostAreRefused)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    const size_t applications = mHost->mApplicationList.size();
    const std::string name = (*mHost->mApplicationList.begin())->GetInstanceName();
    struct Call {
        const char* method;
        std::string values;
    };
    const Call calls[] = {
        {"OnVisibleAreaChangedEvent", "<Val type=\"sl:Region\" isComplex=\"true\"></Val>"},
        {"OnCapturingStateChangedEvent", "<Val val=\"1\"/><Val val=\"1\"/>"},
        {"OnUAC_AccessStateChangedEvent", "<Val val=\"1\"/>"},
        {"OnApplicationRemovedEvent", "<Val type=\"xs:string\" val=\"" + name + "\"/>"},
        {"OnApplicationAddedEvent", "<Val type=\"Application\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/>"},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.method);
        hx::test::LogCapture log;
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(
            std::string("<Msg><Cmd ref=\"DefaultAppCfg\" foo=\"") + call.method + "\">" + call.values +
            "</Cmd></Msg>");
        package->mSenderId = AlphaChannel();
        (*mBeta)->WriteEvent(package);
        EXPECT_NE(log.last().find(std::string("may not call DefaultAppCfg::") + call.method), std::string::npos)
            << log.last();
        EXPECT_TRUE(mHost->mVisibleArea.Equals(hx::Region(kScreen)));
        EXPECT_FALSE(mHost->mCapturingOnOff);
        EXPECT_FALSE(mHost->mPauseCapturingOnOff);
        EXPECT_FALSE(mHost->mDesktopSwitchingEnabled);
        EXPECT_EQ(mHost->mApplicationList.size(), applications);
    }
    EXPECT_TRUE(mManager->GetVisibleMonitorRegion().Equals(hx::Region(kScreen)));
    EXPECT_TRUE(Tapped().empty()) << "nothing was announced";
}

}  // namespace
}  // namespace service_layer::test
