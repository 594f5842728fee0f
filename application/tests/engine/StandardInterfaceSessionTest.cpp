// The session component's close request and the stack's key questions:
// the question as an event on the component thread, the answer through the
// facade, the time-out, the component's end and what stays of the text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "facade/EventIds.h"
#include "conference/ScriptedDetection.h"
#include "LogCapture.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "TestSupport.h"

namespace events = varno::events;

// An id only the desktop provider's signal carries here.
constexpr varno::EventId kProviderEvent = 501;

namespace al::test::keys {

using varno::EventId;
using varno::FlatInterfaceFacade;
using varno::Handle;
using Clock = std::chrono::steady_clock;

struct Asked {
    std::mutex mutex;
    std::vector<EventId> events;
    std::vector<hx::ErrorID> errors;
    std::vector<Handle> handles;
    std::function<void(FlatInterfaceFacade*)> answer;

    size_t Count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return events.size();
    }
};

void OnQuestion(FlatInterfaceFacade* facade, Handle h, EventId id, hx::ErrorID error, void* user)
{
    auto* asked = static_cast<Asked*>(user);
    {
        std::lock_guard<std::mutex> guard(asked->mutex);
        asked->events.push_back(id);
        asked->errors.push_back(error);
        asked->handles.push_back(h);
    }
    if (asked->answer) {
        asked->answer(facade);
    }
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A question asked on a thread of its own, as the stack's thread asks.
class Question {
public:
    using Ask = bool (*)(const std::string&, std::string&, void*);
    Question(Ask ask, varno::VarnoComponent* component)
        : mThread([this, ask, component] {
              mResult = ask("request", mKey, component);
              mEnded = Clock::now();
              mDone = true;
          })
    {
    }
    ~Question() { mThread.join(); }
    bool Done() const { return mDone.load(); }
    bool WaitDone() { return WaitFor([this] { return Done(); }); }
    bool Result() const { return mResult; }
    const std::string& Key() const { return mKey; }
    Clock::time_point Ended() const { return mEnded; }

private:
    std::string mKey = "untouched";
    bool mResult = false;
    Clock::time_point mEnded;
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

struct KeyCase {
    Question::Ask ask;
    EventId event;
    hx::ErrorID error;
    hx::ErrorID (FlatInterfaceFacade::*answer)(const std::string&, bool);
    hx::ErrorID (FlatInterfaceFacade::*other)(const std::string&, bool);
};

const KeyCase kKeyCases[] = {
    {&varno::VarnoComponent::SessionKeyCallbackFunction, events::kSessionPasswordRequested,
     hx::vuror_WrongSessionPassword, &FlatInterfaceFacade::SessionManagement_SetSessionPassword,
     &FlatInterfaceFacade::SessionManagement_SetEncryptionKey},
    {&varno::VarnoComponent::EncryptionKeyCallbackFunction, events::kEncryptionKeyRequested,
     hx::vuror_WrongEncryptionKey, &FlatInterfaceFacade::SessionManagement_SetEncryptionKey,
     &FlatInterfaceFacade::SessionManagement_SetSessionPassword},
};

// A component with a thread of its own, so that its events run without the
// test's thread serving a queue.
class KeyQuestionTest : public ComponentPairTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPartnerStack;
        mB = std::make_unique<Component>(nullptr, nullptr, true, [stack] { return stack; });
        ASSERT_EQ(mB->GetConstructionResult(), hx::NoError);
        ASSERT_EQ(mB->RegisterEventHandler(GetParam().event, &OnQuestion, &mAsked, false), hx::NoError);
    }
    hx::ErrorID Answer(const std::string& text, bool flag) { return (mB.get()->*GetParam().answer)(text, flag); }
    hx::ErrorID AnswerOther(const std::string& text, bool flag) { return (mB.get()->*GetParam().other)(text, flag); }
    // Still waiting a while after its event: the wait did not end.
    static bool StillWaits(const Question& question)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return !question.Done();
    }

    Asked mAsked;
};

TEST_P(KeyQuestionTest, AQuestionRaisesItsEventAndReturnsTheAnswer)
{
    const KeyCase& c = GetParam();
    mAsked.answer = [&c](FlatInterfaceFacade* facade) { (facade->*c.answer)("the answer", true); };
    Question question(c.ask, mB.get());
    ASSERT_TRUE(question.WaitDone());
    EXPECT_TRUE(question.Result());
    EXPECT_EQ(question.Key(), "the answer");
    std::lock_guard<std::mutex> guard(mAsked.mutex);
    ASSERT_EQ(mAsked.events.size(), 1u);
    EXPECT_EQ(mAsked.events[0], c.event);
    EXPECT_EQ(mAsked.errors[0], c.error);
    EXPECT_EQ(mAsked.handles[0], Handle());
}

TEST_P(KeyQuestionTest, TheFlagOfTheAnswerIsTheResult)
{
    Question question(GetParam().ask, mB.get());
    ASSERT_TRUE(WaitFor([&] { return mAsked.Count() == 1; }));
    EXPECT_EQ(Answer("refused", false), hx::NoError);
    ASSERT_TRUE(question.WaitDone());
    EXPECT_FALSE(question.Result());
    EXPECT_EQ(question.Key(), "refused");
}

TEST_P(KeyQuestionTest, AnAnswerBeforeTheQuestionIsDiscarded)
{
    ASSERT_EQ(Answer("too early", true), hx::NoError);
    Question question(GetParam().ask, mB.get());
    ASSERT_TRUE(WaitFor([&] { return mAsked.Count() == 1; }));
    EXPECT_TRUE(StillWaits(question));
    Answer("in time", true);
    ASSERT_TRUE(question.WaitDone());
    EXPECT_EQ(question.Key(), "in time");
}

TEST_P(KeyQuestionTest, TheOtherQuestionsAnswerDoesNotEndTheWait)
{
    Question question(GetParam().ask, mB.get());
    ASSERT_TRUE(WaitFor([&] { return mAsked.Count() == 1; }));
    EXPECT_EQ(AnswerOther("for the other", true), hx::NoError);
    EXPECT_TRUE(StillWaits(question));
    Answer("mine", true);
    ASSERT_TRUE(question.WaitDone());
    EXPECT_EQ(question.Key(), "mine");
}

TEST_P(KeyQuestionTest, TheTextLeavesTheComponentWithTheAnswerAndReachesNoLog)
{
    hx::test::LogCapture log;
    Question question(GetParam().ask, mB.get());
    ASSERT_TRUE(WaitFor([&] { return mAsked.Count() == 1; }));
    Answer("pa55-w0rd-text", true);
    ASSERT_TRUE(question.WaitDone());
    EXPECT_EQ(question.Key(), "pa55-w0rd-text");
    EXPECT_FALSE(mB->HoldsKeyText());
    EXPECT_FALSE(log.Contains("pa55-w0rd-text"));
}

TEST_P(KeyQuestionTest, AnUnansweredQuestionEndsAfterTheTimeOutOnTheClock)
{
    hx::test::LogCapture log;
    std::atomic<uint64_t> now{5000};
    mB->SetKeyQueryTimeout(1000);
    mB->SetKeyQueryClock([&now] { return now.load(); });
    Question question(GetParam().ask, mB.get());
    ASSERT_TRUE(WaitFor([&] { return mAsked.Count() == 1; }));
    now += 999;
    EXPECT_TRUE(StillWaits(question));
    now += 1;
    ASSERT_TRUE(question.WaitDone());
    EXPECT_FALSE(question.Result());
    EXPECT_EQ(question.Key(), "");
    EXPECT_TRUE(log.Contains("not answered within 1000 ms"));
}

TEST_P(KeyQuestionTest, DestroyingTheComponentEndsAWaitingQuestionAtOnce)
{
    Question question(GetParam().ask, mB.get());
    ASSERT_TRUE(WaitFor([&] { return mAsked.Count() == 1; }));
    const auto start = Clock::now();
    mB.reset();
    ASSERT_TRUE(question.WaitDone());
    EXPECT_LT(question.Ended() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(question.Result());
    EXPECT_EQ(question.Key(), "");
}

INSTANTIATE_TEST_SUITE_P(BothQuestions, KeyQuestionTest, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                             return info.param.event == varno::events::kSessionPasswordRequested
                                        ? std::string("SessionKey")
                                        : std::string("EncryptionKey");
                         });

class CloseSessionTest : public ComponentPairTest {};

TEST_F(CloseSessionTest, CloseSessionSendsItsRequestWithTheFlagAlreadySet)
{
    BindServerEnd();
    BindProbe();
    std::atomic<int> flagAtArrival{-1};
    mProbe.mScript = [this, &flagAtArrival](ConferenceServerEnd&, const Recorded&) {
        flagAtArrival = mA->IsCloseRequested() ? 1 : 0;
    };
    EXPECT_EQ(mA->SessionManagement_CloseSession(), hx::NoError);
    EXPECT_EQ(flagAtArrival.load(), 1);
    EXPECT_TRUE(mA->IsCloseRequested());
    const std::vector<Recorded> calls = Requests(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].number, static_cast<uint32_t>(ConferenceCommandRMI::kCloseSession));
    EXPECT_TRUE(mA->TakeCloseRequested());
    EXPECT_FALSE(mA->IsCloseRequested());
}

TEST_F(CloseSessionTest, ACloseRequestThatCannotBeSentLeavesNoFlag)
{
    EXPECT_EQ(mA->SessionManagement_CloseSession(), hx::NoError);
    EXPECT_FALSE(mA->IsCloseRequested());
}

TEST_F(CloseSessionTest, ClosingTheSessionLogIsNotSupported)
{
    EXPECT_EQ(mA->SessionLogging_CloseLogAndRecording(), hx::vuror_ServiceTypeNotSupported);
}

}  // namespace al::test::keys

namespace al::test::facade_table {

using varno::Handle;

// Every facade operation built so far, once on a fresh component outside a
// session, with the answer it gives there.
class FacadeOutsideASessionTest : public ComponentPairTest {};

TEST_F(FacadeOutsideASessionTest, EachOperationGivesItsAnswerOutsideASession)
{
    varno::VarnoComponent& c = *mA;
    const Handle unknown(0x05000001, 0x99);
    const Handle unknownWindow(varno::WindowInformation::kWindowHandleWord0, 4242);
    const Handle notAServicePoint(0x03000001, 1);
    Handle out;
    std::string text;
    varno::ServiceInformation information;
    varno::WindowInformation window;
    varno::ConnectionSettings connection{false, "", "", false};
    varno::ProxyLoginSettings proxyLogin;
    int number = 0;
    const varno::ConnectionSettings auto_{true, "", "", false};
    varno::SessionSettings entered;
    entered.mSessionId = "12345678";
    ScriptedDetection detection;
    struct Row {
        const char* name;
        std::function<hx::ErrorID()> call;
        hx::ErrorID answer;
    };
    const Row rows[] = {
        {"Uninit", [&] { return c.Uninit(); }, hx::NoError},
        {"CloseSession", [&] { return c.SessionManagement_CloseSession(); }, hx::NoError},
        {"SetSessionPassword", [&] { return c.SessionManagement_SetSessionPassword("p", false); }, hx::NoError},
        {"SetEncryptionKey", [&] { return c.SessionManagement_SetEncryptionKey("k", false); }, hx::NoError},
        {"CloseLogAndRecording", [&] { return c.SessionLogging_CloseLogAndRecording(); },
         hx::vuror_ServiceTypeNotSupported},
        {"SetWindowAccessMode", [&] { return c.ApplicationManagement_SetWindowAccessMode(unknownWindow, 2, true); },
         hx::vuror_InvalidHandle},
        {"HideWindow", [&] { return c.ApplicationManagement_HideWindow(unknownWindow); }, hx::vuror_InvalidHandle},
        {"ShowWindow", [&] { return c.ApplicationManagement_ShowWindow(unknownWindow); }, hx::vuror_InvalidHandle},
        {"GetWindowInformation", [&] { return c.ApplicationManagement_GetWindowInformation(unknownWindow, window); },
         hx::vuror_InvalidHandle},
        {"DestroyInternalViewer", [&] { return c.DesksharingServices_DestroyInternalViewerInstance(0); }, hx::NoError},
        {"ServiceInformation2", [&] { return c.Services_GetServiceInformation(2, information); },
         hx::vuror_ObsoleteFeature},
        {"ServiceInformation0", [&] { return c.Services_GetServiceInformation(0, information); },
         hx::vuror_ServiceTypeUnknown},
        {"StartTransfer", [&] { return c.StreamServices_StartTransfer(unknown); }, hx::vuror_InvalidHandle},
        {"NotStartTransfer", [&] { return c.StreamServices_NotStartTransfer(unknown); }, hx::vuror_InvalidHandle},
        {"CancelTransfer", [&] { return c.StreamServices_CancelTransfer(unknown); }, hx::vuror_InvalidHandle},
        {"EnableTransfer", [&] { return c.StreamServices_EnableTransfer(unknown, true); }, hx::vuror_InvalidHandle},
        {"ApplyDataTransfer", [&] { return c.StreamServices_ApplyDataTransfer(unknown); }, hx::vuror_InvalidHandle},
        {"SetServiceProperty", [&] { return c.Services_SetServicePropertyAsString(unknown, "ViewerMode", "x"); },
         hx::vuror_InvalidHandle},
        {"StartToNotAServicePoint", [&] { return c.StreamServices_StartTransferToServicePoint(notAServicePoint, out); },
         hx::vuror_InvalidHandle},
        {"CancelBlockConnection", [&] { return c.BlockServices_CancelConnectionToServicePoint(unknown); },
         hx::vuror_InvalidHandle},
        {"UnsetProperty", [&] { return c.GetPropertyAsString("private:test_data:NeverSet", text); },
         hx::vuror_UnknownProperty},
        {"GetLastConnectionSettings", [&] { return c.SessionManagement_GetLastConnectionSettings(connection); },
         hx::NoError},
        {"SetProxyLoginData", [&] { return c.SessionManagement_SetProxyLoginData(proxyLogin, false); }, hx::NoError},
        {"QueryBlockData", [&] { return c.BlockServices_QueryBlockData(unknown, Handle()); }, hx::vuror_InvalidHandle},
        {"QueryBlockInfo", [&] { return c.BlockServices_QueryBlockInfo(unknown, Handle()); }, hx::vuror_InvalidHandle},
        {"SetPropertyAsInt", [&] { return c.SetPropertyAsInt("public:test_data:Number", 4); }, hx::NoError},
        {"GetPropertyAsIntNeverSet", [&] { return c.GetPropertyAsInt("public:test_data:Number", number); },
         hx::vuror_UnknownProperty},
        {"GetSendBandwidth", [&] { return c.GetPropertyAsInt("public:internal_vuror_data:SendBandwidth", number); },
         hx::NoError},
        {"DetectConnectionSettings", [&] { return c.SessionManagement_DetectConnectionSettings(auto_, {}); },
         hx::NoError},
        {"CreateSession", [&] { return c.SessionManagement_CreateSession({}, {}, auto_); }, hx::NoError},
        {"CreateSessionAgain", [&] { return c.SessionManagement_CreateSession({}, {}, auto_); },
         hx::vuror_OperationAlreadyRunning},
        {"EnterSession", [&] { return c.SessionManagement_EnterSession(entered, {}, auto_); }, hx::NoError},
        {"EnterSessionAgain", [&] { return c.SessionManagement_EnterSession(entered, {}, auto_); },
         hx::vuror_OperationAlreadyRunning},
        {"ExitSession", [&] { return c.SessionManagement_ExitSession(); }, hx::NoError},
    };
    // The requests go to a detection that never answers.
    c.SetDetectionService(detection);
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.answer) << row.name;
    }
}

}  // namespace al::test::facade_table

namespace al::test::cycles {

using varno::EventId;
using varno::FlatInterfaceFacade;
using varno::Handle;

void CountDelivery(FlatInterfaceFacade*, Handle, EventId, hx::ErrorID, void* user)
{
    ++*static_cast<std::atomic<int>*>(user);
}

class ComponentCyclesTest : public ComponentPairTest {
protected:
    ComponentCyclesTest() { mComponentAtSetUp = false; }
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        // A small screen instead of the pair's two: each component's capture
        // cache fills copies of the whole screen, which the cycles do not
        // look at. Components made after it read it again.
        ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{64, 48}}}}));
        service_layer::DisplayDescription::ReleaseSingleton();
    }
};

// Each component has a thread of its own; the desktop provider's events
// reach it from another thread until just before it goes, so deliveries
// are still queued while it is torn down. Its ending does not pause: the
// pause would let the component thread drain its queue first, and the
// hundred pauses would be most of the test's time.
TEST_F(ComponentCyclesTest, HundredComponentsMadeAndEndedWhileEventsArrive)
{
    hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPartnerStack;
    std::atomic<int> delivered{0};
    for (int cycle = 0; cycle < 100; ++cycle) {
        auto component = std::make_unique<Component>(nullptr, nullptr, true, [stack] { return stack; });
        ASSERT_EQ(component->GetConstructionResult(), hx::NoError);
        component->SetTeardownPause(0);
        ASSERT_EQ(component->RegisterEventHandler(kProviderEvent, &CountDelivery, &delivered, false), hx::NoError);
        al::ServiceProviderForDesktopTransfer* desktop = component->GetServiceProviderForDesktopTransfer();
        ASSERT_NE(desktop, nullptr);
        std::thread provider([desktop] {
            for (int i = 0; i < 20; ++i) {
                desktop->mSingleHandleEvent(Handle(0x05000001, 1), kProviderEvent, hx::NoError);
            }
        });
        provider.join();
        component.reset();
    }
    EXPECT_GT(delivered.load(), 0);
}

}  // namespace al::test::cycles
