// The commands of the desktop-sharing and session accessors and of the root
// on the default worker thread: the core and facade calls they make, in
// order, with their arguments, and one error report per failing call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AccessorTestSupport.h"
#include "accessors/DesktopSharingAccessor.h"
#include "accessors/SessionStateAccessor.h"
#include "ThreadTestSupport.h"
#include "accessors/VurorAccessInterface.h"
#include "threading/ThreadObj.h"

namespace {

using accessor_test::Journal;
using accessor_test::Recording;
using accessor_test::RecordingCore;
using accessor_test::RecordingFacade;
using hx::smart_ptr::Ptr;
using Texts = std::vector<std::string>;
using UserInfoPtr = DesktopSharingAccessorInterface::UserInfoPtr;

std::string Report(int error, const std::string& where)
{
    return "ErrorEvent(" + std::to_string(error) + ", true, false, shared_app_elements/src/" + where + ")";
}

std::string NotImplemented(const std::string& where)
{
    return "ErrorEvent(2, true, false, Not implemented in this version shared_app_elements/src/" + where + ")";
}

class SessionCommandTest : public accessor_test::WithWorker {
protected:
    ~SessionCommandTest() override { mReleased = true; }
    // Holds the worker until mReleased: what is queued behind waits.
    void HoldWorker()
    {
        ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(
            *sl::IExternizable::GetDefaultWorkerThreadInfo(), hx::test::Op([this] {
                mHeld = true;
                hx::test::WaitUntil([this] { return mReleased.load(); });
            })));
        ASSERT_TRUE(hx::test::WaitUntil([this] { return mHeld.load(); }));
    }
    void ExpectAllOnTheWorker() const
    {
        for (const Journal::Entry& entry : mJournal.Entries()) {
            EXPECT_EQ(entry.thread, WorkerNumber()) << entry.what;
        }
    }

    Journal mJournal;
    RecordingFacade mFacade{mJournal};
    RecordingCore mCore{mJournal, &mFacade};
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mReleased{false};
};

TEST_F(SessionCommandTest, DesktopSharingCommandsCallTheCoreAndReportItsFailures)
{
    Ptr<Recording<DesktopSharingAccessor>> desktop(new Recording<DesktopSharingAccessor>(mJournal, mCore));
    UserInfoPtr ann(new varno::UserInformation());
    ann->mUserHandle = {1, 5};
    struct Row {
        const char* operation;
        std::function<void()> command;
        int line;
    };
    const std::vector<Row> rows{
        {"StartShowMyScreenWoRequest", [&] { desktop->StartShowMyScreenWoRequest(); }, 148},
        {"StartShowMyScreenOnRequest", [&] { desktop->StartShowMyScreenOnRequest(); }, 162},
        {"RefuseShowMyScreenOnRequest", [&] { desktop->RefuseShowMyScreenOnRequest(); }, 176},
        {"StopShowMyScreen", [&] { desktop->StopShowMyScreen(); }, 190},
        {"RequestShowSomeonesScreen(1,5)", [&] { desktop->RequestShowSomeonesScreen(ann); }, 206},
        {"AllowRemoteControlMe(1,5)", [&] { desktop->AllowRemoteControlMe(ann); }, 222},
        {"StopRemoteControlMe", [&] { desktop->StopRemoteControlMe(); }, 236}};
    Texts expected;
    for (const Row& row : rows) {
        row.command();
        expected.push_back(row.operation);
    }
    Drain();
    int error = 10;
    for (const Row& row : rows) {
        mCore.Answer(row.operation, static_cast<hx::ErrorID>(error));
        row.command();
        expected.push_back(row.operation);
        expected.push_back(Report(error++, "DesktopSharingAccessor: " + std::to_string(row.line)));
    }
    Drain();
    EXPECT_EQ(mJournal.Texts(), expected);
    ExpectAllOnTheWorker();
    EXPECT_FALSE(desktop->IsSomeOneShowing());
    EXPECT_FALSE(desktop->IsRemoteControlActive());
    accessor_test::DropAndAwaitEnd(desktop, mJournal);
}

TEST_F(SessionCommandTest, WithoutACoreEveryCommandReportsNotImplemented)
{
    Ptr<Recording<DesktopSharingAccessor>> desktop(new Recording<DesktopSharingAccessor>(mJournal));
    Ptr<Recording<SessionStateAccessor>> session(new Recording<SessionStateAccessor>(mJournal));
    const SessionStateAccessorInterface::ProxyLoginSettingsPtr held = session->mProxyLoginSettings;
    desktop->StartShowMyScreenWoRequest();
    desktop->RequestShowSomeonesScreen(UserInfoPtr());
    desktop->StopRemoteControlMe();
    session->CreateSession();
    session->ConnectSession("1");
    session->UseSessionPassword("pw");
    session->CloseSession();
    session->LeaveSession();
    session->UseProxyLoginSettings(new varno::ProxyLoginSettings(), true);
    session->LogXmlString("<x/>");
    session->LogCommentString("a", "b");
    session->StartRecording();
    session->PauseReccording();
    Drain();
    const std::string unit = "SessionStateAccessor: ";
    Texts expected{NotImplemented("DesktopSharingAccessor: 148"), NotImplemented("DesktopSharingAccessor: 206"),
                   NotImplemented("DesktopSharingAccessor: 236")};
    for (const int line : {141, 143, 157, 159, 173, 187, 201, 217, 232, 246, 260, 274}) {
        expected.push_back(NotImplemented(unit + std::to_string(line)));
    }
    EXPECT_EQ(mJournal.Texts(), expected);
    EXPECT_EQ(session->mProxyLoginSettings, held) << "nothing changed";
    desktop = nullptr;
    session = nullptr;
    EXPECT_TRUE(hx::test::WaitUntil([this] {
        const Texts texts = mJournal.Texts();
        return std::count(texts.begin(), texts.end(), "destroyed") == 2;
    }));
}

TEST_F(SessionCommandTest, ATwoStepCommandMakesItsSecondCallAfterAFailedFirst)
{
    Ptr<Recording<SessionStateAccessor>> session(new Recording<SessionStateAccessor>(mJournal, mCore));
    session->CreateSession();
    Drain();
    mCore.Answer("SelectSessionCommand", static_cast<hx::ErrorID>(5));
    mCore.Answer("StartSessionCommand", static_cast<hx::ErrorID>(6));
    session->CreateSession();
    session->ConnectSession("123 456");
    Drain();
    EXPECT_EQ(mJournal.Texts(),
              (Texts{"SelectSessionCommand(1001)", "StartSessionCommand()", "SelectSessionCommand(1001)",
                     Report(5, "SessionStateAccessor: 141"), "StartSessionCommand()",
                     Report(6, "SessionStateAccessor: 143"), "SelectSessionCommand(1002)",
                     Report(5, "SessionStateAccessor: 157"), "StartSessionCommand(123 456)",
                     Report(6, "SessionStateAccessor: 159")}));
    EXPECT_EQ(session->GetAccessId(), "") << "the id is the control layer's to set";
    ExpectAllOnTheWorker();
    accessor_test::DropAndAwaitEnd(session, mJournal);
}

TEST_F(SessionCommandTest, SessionCommandsReachTheCoreWithTheirArguments)
{
    Ptr<Recording<SessionStateAccessor>> session(new Recording<SessionStateAccessor>(mJournal, mCore));
    session->SetSessionPassword("stored");
    session->UseSessionPassword("typed");
    session->CloseSession();
    session->LeaveSession();
    session->StartRecording();
    session->PauseReccording();
    Drain();
    mCore.Answer("CloseSession", static_cast<hx::ErrorID>(3));
    mCore.Answer("LeaveSession", static_cast<hx::ErrorID>(4));
    mCore.Answer("UseSessionPassword", static_cast<hx::ErrorID>(9));
    mCore.Answer("StartRecording", static_cast<hx::ErrorID>(11));
    mCore.Answer("PauseReccording", static_cast<hx::ErrorID>(12));
    session->UseSessionPassword("again");
    session->CloseSession();
    session->LeaveSession();
    session->StartRecording();
    session->PauseReccording();
    Drain();
    EXPECT_EQ(mJournal.Texts(),
              (Texts{"UseSessionPassword(typed)", "CloseSession", "LeaveSession", "StartRecording", "PauseReccording",
                     "UseSessionPassword(again)", Report(9, "SessionStateAccessor: 173"), "CloseSession",
                     Report(3, "SessionStateAccessor: 187"), "LeaveSession", Report(4, "SessionStateAccessor: 201"),
                     "StartRecording", Report(11, "SessionStateAccessor: 260"), "PauseReccording",
                     Report(12, "SessionStateAccessor: 274")}));
    EXPECT_EQ(session->mSessionPassword, "stored");
    accessor_test::DropAndAwaitEnd(session, mJournal);
}

TEST_F(SessionCommandTest, LogCommandsAskForTheFacadeEachTime)
{
    Ptr<Recording<SessionStateAccessor>> session(new Recording<SessionStateAccessor>(mJournal, mCore));
    session->LogCommentString("first", "second");
    session->LogXmlString("<a/>");
    Drain();
    mFacade.Answer("LogXmlString", static_cast<hx::ErrorID>(13));
    session->LogXmlString("<b/>");
    Drain();
    EXPECT_EQ(mJournal.Texts(),
              (Texts{"GetFacade", "LogSessionComment(first,second,-1)", "GetFacade", "LogXmlString(<a/>)", "GetFacade",
                     "LogXmlString(<b/>)", Report(13, "SessionStateAccessor: 232")}));
    ExpectAllOnTheWorker();
    accessor_test::DropAndAwaitEnd(session, mJournal);
}

TEST_F(SessionCommandTest, TheStandardFacadeRefusesEachLogCommandOnce)
{
    RecordingFacade standard(mJournal, true);
    RecordingCore core(mJournal, &standard);
    Ptr<Recording<SessionStateAccessor>> session(new Recording<SessionStateAccessor>(mJournal, core));
    session->LogXmlString("<a/>");
    session->LogCommentString("a", "b");
    Drain();
    EXPECT_EQ(mJournal.Texts(), (Texts{"GetFacade", "LogXmlString(<a/>)", Report(8, "SessionStateAccessor: 232"),
                                       "GetFacade", "LogSessionComment(a,b,-1)",
                                       Report(8, "SessionStateAccessor: 246")}));
    accessor_test::DropAndAwaitEnd(session, mJournal);
}

TEST_F(SessionCommandTest, WithoutAFacadeNothingIsCalledThroughIt)
{
    RecordingCore core(mJournal);
    Ptr<Recording<SessionStateAccessor>> session(new Recording<SessionStateAccessor>(mJournal, core));
    const SessionStateAccessorInterface::ProxyLoginSettingsPtr record(new varno::ProxyLoginSettings());
    session->LogXmlString("<a/>");
    session->UseProxyLoginSettings(record, true);
    Drain();
    EXPECT_EQ(mJournal.Texts(), (Texts{"GetFacade", Report(2, "SessionStateAccessor: 232"), "GetFacade",
                                       Report(2, "SessionStateAccessor: 217")}));
    EXPECT_EQ(session->mProxyLoginSettings, record) << "the record was taken before the facade was asked";
    accessor_test::DropAndAwaitEnd(session, mJournal);
}

TEST_F(SessionCommandTest, AForeignThreadsCommandCarriesTheArgumentsOfItsCall)
{
    Ptr<Recording<SessionStateAccessor>> session(new Recording<SessionStateAccessor>(mJournal, mCore));
    const SessionStateAccessorInterface::ProxyLoginSettingsPtr record(new varno::ProxyLoginSettings());
    HoldWorker();
    std::string id = "111";
    session->ConnectSession(id);
    id = "222";
    session->UseProxyLoginSettings(record, true);
    EXPECT_EQ(mJournal.Count(), 0u) << "the caller does not wait";
    EXPECT_NE(session->mProxyLoginSettings, record);
    mReleased = true;
    Drain();
    EXPECT_EQ(mJournal.Texts(), (Texts{"SelectSessionCommand(1002)", "StartSessionCommand(111)", "GetFacade",
                                       "SetProxyLoginData(true)"}));
    EXPECT_EQ(session->mProxyLoginSettings, record);
    ASSERT_EQ(mFacade.mRecords.size(), 1u);
    EXPECT_EQ(mFacade.mRecords[0], record.get()) << "the copy of the pointer shares the caller's record";
    accessor_test::DropAndAwaitEnd(session, mJournal);
}

TEST_F(SessionCommandTest, ALocalPasswordRequestSendsNothingAndStoresNothing)
{
    Ptr<Recording<SessionStateAccessor>> session(new Recording<SessionStateAccessor>(mJournal, mCore));
    session->GeneratePassword();
    Drain();
    EXPECT_EQ(session->mSessionPassword, "");
    EXPECT_EQ(mJournal.Count(), 0u);
    accessor_test::DropAndAwaitEnd(session, mJournal);
}

class RootCommandTest : public SessionCommandTest {};

TEST_F(RootCommandTest, ASecondRootLeavesTheFirstRegistered)
{
    ASSERT_EQ(VurorAccessInterface::GetSingletonPtr(), nullptr);
    {
        Ptr<VurorAccessInterface> first(new VurorAccessInterface());
        EXPECT_EQ(VurorAccessInterface::GetSingletonPtr(), first.get());
        EXPECT_EQ(first->GetPath(), "sVurorAccessInterfaceInstanceName");
        {
            Ptr<VurorAccessInterface> second(new VurorAccessInterface(mCore));
            EXPECT_EQ(VurorAccessInterface::GetSingletonPtr(), first.get());
        }
        EXPECT_EQ(VurorAccessInterface::GetSingletonPtr(), first.get());
        EXPECT_NE(dynamic_cast<ApplicationStateAccessor*>(first->mApplicationStateAccessor.get()), nullptr);
        EXPECT_NE(dynamic_cast<SessionStateAccessor*>(first->mSessionStateAccessor.get()), nullptr);
        EXPECT_TRUE(first->mConfigurationData.SetPropertyAsString("local:pause_screen", "Pause.jpg", true));
    }
    EXPECT_EQ(VurorAccessInterface::GetSingletonPtr(), nullptr) << "the root gives its registration up";
    {
        // Held by value, as its owner holds it: nobody counts it.
        VurorAccessInterface member;
        EXPECT_EQ(VurorAccessInterface::GetSingletonPtr(), &member);
    }
    EXPECT_EQ(VurorAccessInterface::GetSingletonPtr(), nullptr);
    Drain();
}

TEST_F(RootCommandTest, OptionCommandsReportEachFailureOnce)
{
    Ptr<Recording<VurorAccessInterface>> root(new Recording<VurorAccessInterface>(mJournal, mCore));
    root->SaveOptions();
    root->LoadOptions();
    root->DefineDefaultOptionsInt({{"a", 1}});
    root->DefineDefaultOptionsString({{"b", "x"}});
    Drain();
    EXPECT_EQ(mJournal.Texts(), (Texts{"SaveOptions", "LoadOptions", "DefineDefaultOptionsInt(a=1)",
                                       "DefineDefaultOptionsString(b=x)"}));
    mCore.Answer("SaveOptions", static_cast<hx::ErrorID>(21));
    mCore.Answer("LoadOptions", static_cast<hx::ErrorID>(22));
    mCore.Answer("DefineDefaultOptionsInt", static_cast<hx::ErrorID>(23));
    mCore.Answer("DefineDefaultOptionsString", static_cast<hx::ErrorID>(24));
    root->SaveOptions();
    root->LoadOptions();
    root->DefineDefaultOptionsInt({});
    root->DefineDefaultOptionsString({});
    Drain();
    const Texts texts = mJournal.Texts();
    EXPECT_EQ(Texts(texts.begin() + 4, texts.end()),
              (Texts{"SaveOptions", Report(21, "VurorAccessInterface: 123"), "LoadOptions",
                     Report(22, "VurorAccessInterface: 136"), "DefineDefaultOptionsInt()",
                     Report(23, "VurorAccessInterface: 150"), "DefineDefaultOptionsString()",
                     Report(24, "VurorAccessInterface: 164")}));
    ExpectAllOnTheWorker();
    accessor_test::DropAndAwaitEnd(root, mJournal);
}

TEST_F(RootCommandTest, TheTableIsTheOneOfTheTimeOfTheCall)
{
    Ptr<Recording<VurorAccessInterface>> root(new Recording<VurorAccessInterface>(mJournal, mCore));
    std::map<std::string, int> ints{{"auto_detect", 1}, {"port", 443}};
    std::map<std::string, std::string> texts{{"pause", "Pause.jpg"}};
    HoldWorker();
    root->DefineDefaultOptionsInt(ints);
    root->DefineDefaultOptionsString(texts);
    ints["port"] = 80;
    texts.clear();
    EXPECT_EQ(mJournal.Count(), 0u) << "the caller does not wait";
    mReleased = true;
    Drain();
    EXPECT_EQ(mJournal.Texts(), (Texts{"DefineDefaultOptionsInt(auto_detect=1;port=443)",
                                       "DefineDefaultOptionsString(pause=Pause.jpg)"}));
    accessor_test::DropAndAwaitEnd(root, mJournal);
}

TEST_F(RootCommandTest, WithoutACoreTheRootReportsNotImplemented)
{
    Ptr<Recording<VurorAccessInterface>> root(new Recording<VurorAccessInterface>(mJournal));
    root->SaveOptions();
    root->DefineDefaultOptionsString({});
    Drain();
    EXPECT_EQ(mJournal.Texts(), (Texts{NotImplemented("VurorAccessInterface: 123"),
                                       NotImplemented("VurorAccessInterface: 164")}));
    accessor_test::DropAndAwaitEnd(root, mJournal);
}

}  // namespace
