// The application start-up machine on top of the chain, the chain's
// construction, nested feeding and teardown, and the start-up timing
// entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "accessors/ApplicationStateAccessor.h"
#include "statemachines/TemplatedCoreInterface.h"
#include "TextPattern.h"
#include "accessors/VurorAccessInterface.h"
#include "log/LogTiming.h"
#include "support/StateMachineDoubles.h"

namespace {

using Chain = StandardStateMachineChain;
using AppState = ApplicationStateAccessorInterface::ApplicationState;

class RecordingApplicationState : public ApplicationStateAccessor {
public:
    explicit RecordingApplicationState(shared_test::OrderedRecord& record) : mRecord(record) {}
    void SetApplicationState(ApplicationState state) override
    {
        mRecord.Add("SetApplicationState(" + std::to_string(state) + ")");
        ApplicationStateAccessor::SetApplicationState(state);
    }

private:
    shared_test::OrderedRecord& mRecord;
};

// One sample of the timing list: its absolute time and its label.
struct TimingSample {
    uint64_t at;
    std::string label;
};

std::vector<TimingSample> StartUpSamples()
{
    std::ostringstream dump;
    hx::DumpTiming(dump, hx::START_UP);
    std::vector<TimingSample> samples;
    const hx::test::TextPattern line(R"re(qs, ([0-9. ]+)qs at "(.*)"$)re");
    std::istringstream lines(dump.str());
    for (std::string text; std::getline(lines, text);) {
        std::vector<std::string> match;
        if (line.Find(text, match)) {
            std::string digits;
            for (char c : match[1]) {
                if (c >= '0' && c <= '9') {
                    digits += c;
                }
            }
            samples.push_back({std::stoull(digits), match[2]});
        }
    }
    return samples;
}

class StateMachineChainTest : public ::testing::Test {
protected:
    StateMachineChainTest()
    {
        hx::ResetTiming(hx::START_UP);
        mRoot.mApplicationStateAccessor = new RecordingApplicationState(mRecord);
        mCore.mOnStartSplash = [this] { mChain->ApplicationStartupStateMachine(ApplicationStartupEvent_SplashClosed); };
        EXPECT_TRUE(mChain->InitFsm());
    }
    ~StateMachineChainTest() override
    {
        mChain->UninitFsm();
        hx::ResetTiming(hx::START_UP);
    }
    hx::ErrorID Feed(int32_t event)
    {
        return mChain->ApplicationStartupStateMachine(ApplicationStartupEvents(event));
    }
    int32_t State() const { return mChain->GetApplicationStartupState(); }
    size_t CoreCount(const std::string& operation) const
    {
        const std::vector<std::string> calls = mCore.Operations();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), operation));
    }
    // After the start: the update question asked.
    void ToUpdateQuestion()
    {
        mCore.mUpToDate = false;
        EXPECT_EQ(Feed(ApplicationStartupEvent_Start), hx::NoError);
        ASSERT_EQ(State(), Chain::AppState_UpdateQuestion);
    }

    shared_test::MainLoopOnThisThread mLoop;
    shared_test::OrderedRecord mRecord;
    shared_test::HandingFacade mFacade;
    shared_test::MachineCore mCore{mFacade};
    hx::smart_ptr::Ptr<shared_test::RecordingSessionState> mSession{new shared_test::RecordingSessionState(mRecord)};
    VurorAccessInterface mRoot;
    std::unique_ptr<Chain> mChain{
        new Chain(mFacade, mRoot, mCore, mFacade, mCore, *mSession, "EntranceScreen", 4, 86400, true, true, true)};
};

TEST_F(StateMachineChainTest, TheStartRunsTheSequenceAndStartsTheSessionMachine)
{
    EXPECT_EQ(Feed(ApplicationStartupEvent_Start), hx::NoError);
    // The splash's nested event took the machine on.
    EXPECT_EQ(State(), Chain::AppState_Running);
    EXPECT_EQ(mRecord.CountOf("SetApplicationState(103)"), 1u);
    EXPECT_EQ(mRoot.mApplicationStateAccessor->GetApplicationState(), AppState::Running);
    EXPECT_EQ(CoreCount("OnApplicationStartupFinished"), 1u);
    EXPECT_EQ(CoreCount("DoDisplayStartSplash"), 1u);
    EXPECT_EQ(CoreCount("IsUpToDate"), 1u);
    EXPECT_EQ(mChain->GetStartupState(), Chain::State_Idle);
    EXPECT_EQ(mSession->States(), std::vector<int>{202});

    const std::string position = " ApplicationStartupFsmForStandard<sessionStartupType>::ApplicationStartupStateMachine";
    const std::vector<std::string> expected = {
        position + " (Line 269) - open start splash - start",
        position + " (Line 335) - checking update - start",
        position + " (Line 383) - finished startup sequence",
        position + " (Line 385) - update application state",
        position + " (Line 387) - init session startup fsm - start",
        position + " (Line 389) - init session startup fsm - end",
        position + " (Line 271) - open start splash - end",
    };
    const std::vector<TimingSample> samples = StartUpSamples();
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].label, expected[i]);
        if (i > 0) {
            EXPECT_GE(samples[i].at, samples[i - 1].at) << i;
        }
    }
}

TEST_F(StateMachineChainTest, AnOutdatedApplicationAsksAndExitsToUpdateOrGoesOn)
{
    ToUpdateQuestion();
    EXPECT_EQ(CoreCount("DoDisplayUpdateQuestion"), 1u);
    EXPECT_EQ(CoreCount("OnApplicationStartupFinished"), 0u);
    EXPECT_EQ(mChain->GetStartupState(), Chain::State_Invalid);
    Feed(ApplicationStartupEvent_UpdateAccepted);
    EXPECT_EQ(State(), Chain::AppState_ExitAndUpdate);
    EXPECT_EQ(mRecord.CountOf("SetApplicationState(105)"), 1u);
    EXPECT_EQ(CoreCount("StartClosingApp(false)"), 1u);
    for (int32_t declined : {ApplicationStartupEvent_UpdateDeclined, ApplicationStartupEvent_UpdateDeclinedForNow}) {
        ToUpdateQuestion();
        Feed(declined);
        EXPECT_EQ(State(), Chain::AppState_Running) << declined;
        EXPECT_EQ(mChain->GetStartupState(), Chain::State_Idle) << declined;
    }
    EXPECT_EQ(mRecord.CountOf("SetApplicationState(103)"), 2u);
}

TEST_F(StateMachineChainTest, TheEndSequenceShowsTheEndSplashAndCloses)
{
    Feed(ApplicationStartupEvent_Start);
    Feed(ApplicationStartupEvent_BeginEnd);
    EXPECT_EQ(State(), Chain::AppState_EndSplash);
    EXPECT_EQ(CoreCount("DoDisplayEndSplash"), 1u);
    Feed(ApplicationStartupEvent_SplashClosed);
    EXPECT_EQ(State(), Chain::AppState_Exit);
    EXPECT_EQ(mRecord.CountOf("SetApplicationState(104)"), 1u);
    EXPECT_EQ(CoreCount("StartClosingApp(false)"), 1u);
}

TEST_F(StateMachineChainTest, EventsAStateDoesNotListChangeNothing)
{
    const struct {
        const char* name;
        std::function<void()> reach;
        std::vector<int32_t> events;
    } cases[] = {
        {"107 in 106", [this] { Feed(ApplicationStartupEvent_Start); }, {ApplicationStartupEvent_SplashClosed}},
        {"106 in 101",
         [this] {
             mCore.mOnStartSplash = nullptr;
             Feed(ApplicationStartupEvent_Start);
         },
         {ApplicationStartupEvent_BeginEnd, ApplicationStartupEvent_UpdateAccepted}},
        {"anything in 108",
         [this] {
             Feed(ApplicationStartupEvent_Start);
             Feed(ApplicationStartupEvent_BeginEnd);
             Feed(ApplicationStartupEvent_SplashClosed);
         },
         {103, 104, 105, 106, 107, 2}},
        {"anything in 109",
         [this] {
             ToUpdateQuestion();
             Feed(ApplicationStartupEvent_UpdateAccepted);
         },
         {103, 104, 105, 106, 107, 2}},
        {"anything before the start", [] {}, {103, 104, 105, 106, 107, 2}},
    };
    for (const auto& c : cases) {
        c.reach();
        const int32_t state = State();
        const size_t calls = mCore.Count();
        const size_t recorded = mRecord.Entries().size();
        for (int32_t event : c.events) {
            EXPECT_EQ(Feed(event), hx::NoError) << c.name;
        }
        EXPECT_EQ(State(), state) << c.name;
        EXPECT_EQ(mCore.Count(), calls) << c.name;
        EXPECT_EQ(mRecord.Entries().size(), recorded) << c.name;
        mCore.mOnStartSplash = [this] { Feed(ApplicationStartupEvent_SplashClosed); };
    }
}

TEST_F(StateMachineChainTest, ASecondStartRunsTheStartSplashAgain)
{
    Feed(ApplicationStartupEvent_Start);
    mCore.mOnStartSplash = nullptr;
    Feed(ApplicationStartupEvent_Start);
    EXPECT_EQ(State(), Chain::AppState_StartSplash);
    EXPECT_EQ(CoreCount("DoDisplayStartSplash"), 2u);
}

TEST_F(StateMachineChainTest, TheChainGoesWholeThroughAPointerToAnyOfItsMachines)
{
    std::unique_ptr<InSessionFsmForMeeting> inSession(
        new Chain(mFacade, mRoot, mCore, mFacade, mCore, *mSession, "EntranceScreen", 4, 86400, true, true, true));
    std::unique_ptr<AllUsersFsmForStandard> users(
        new Chain(mFacade, mRoot, mCore, mFacade, mCore, *mSession, "EntranceScreen", 4, 86400, true, true, true));
    EXPECT_FALSE(static_cast<Chain*>(inSession.get())->IsRemoteSession());
    EXPECT_EQ(static_cast<Chain*>(inSession.get())->mLastError, hx::NoError);
    EXPECT_EQ(static_cast<Chain*>(users.get())->mEntranceScreenName, "EntranceScreen");
    EXPECT_EQ(static_cast<Chain*>(users.get())->mCreateParameter, 4);
    const size_t calls = mFacade.Calls().size();
    inSession.reset();
    users.reset();
    // Nothing is said to the component on the way: releasing the callbacks
    // is UninitFsm's work.
    EXPECT_EQ(mFacade.Calls().size(), calls);
}

// Stand-ins for the layers that record their teardown.
shared_test::OrderedRecord gTeardown;

struct RecordingInSession {
    virtual ~RecordingInSession() { gTeardown.Add("in-session"); }
};
struct RecordingUsers {
    virtual ~RecordingUsers() { gTeardown.Add("users"); }
};
template <class InSessionType, class AllUsersType>
struct RecordingSessionLayer : InSessionType, AllUsersType {
    ~RecordingSessionLayer() override { gTeardown.Add("session start-up"); }
    hx::ErrorID SessionStartupStateMachine(SessionStartupEvents) { return hx::NoError; }
};
template <class Base>
struct RecordingApplicationLayer : Base {
    ~RecordingApplicationLayer() override { gTeardown.Add("application start-up"); }
};
struct RecordingTop
    : TemplatedCoreInterface<RecordingApplicationLayer, RecordingSessionLayer, RecordingInSession, RecordingUsers> {
    ~RecordingTop() override { gTeardown.Add("top"); }
};

TEST(StateMachineChainTeardownTest, TheLayersGoFromTheTopDown)
{
    gTeardown.Clear();
    std::unique_ptr<RecordingInSession> chain(new RecordingTop());
    chain.reset();
    EXPECT_EQ(gTeardown.Entries(), (std::vector<std::string>{"top", "application start-up", "session start-up",
                                                             "users", "in-session"}));
    gTeardown.Clear();
}

}  // namespace
