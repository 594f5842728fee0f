// The user's commands: the join and create requests the session machine
// gets, the offered files, the password, zoom and proxy answers, and the
// commands that name the announced participant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestSupport.h"
#include "support/MediatorTestSupport.h"

namespace mediator_test {
namespace {

using CommandsUi = shared_test::ScriptedUi;
using CommandsChain = StandardStateMachineChain;

class ControlCommandsTest : public MediatorTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mMediator->Init());
        mMediator->GetStateMachines().ApplicationStartupStateMachine(ApplicationStartupEvent_Start);
        mSettings.Set<std::string>("Username", "Carl");
        mFacade.ClearCalls();
    }
    CommandsChain& Machines() { return mMediator->GetStateMachines(); }
};

TEST_F(ControlCommandsTest, AJoinWithAnEmptyIdStillAsksToEnter)
{
    mUi.SetSessionId("");
    mUi.Emit(CommandsUi::ConnectSession);
    EXPECT_EQ(Machines().GetStartupState(), CommandsChain::State_Entering);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_EnterSession"), 1u);
    EXPECT_EQ(Machines().mSessionSettings.mSessionId, "");
}

TEST_F(ControlCommandsTest, AJoinCarriesTheTypedIdAndNoApplication)
{
    mUi.SetSessionId("87654321");
    mUi.Emit(CommandsUi::ConnectSession);
    const varno::SessionSettings& request = Machines().mSessionSettings;
    EXPECT_EQ(request.mSessionId, "87654321");
    EXPECT_EQ(request.mCreateParameter, 0u);
    EXPECT_EQ(request.mApplicationIdMarker, 0u);
    EXPECT_EQ(request.mApplicationId, 0u);
    EXPECT_EQ(Machines().mOwnUser.mUserName, "Carl");
    EXPECT_EQ(Machines().mOwnUser.mPrimaryUserColor, 0xFF0000u);
    EXPECT_EQ(Machines().mPauseScreenName, "StandardPauseScreen");
    const std::vector<std::string> properties = ArgumentsOf("SetPropertyAsString");
    ASSERT_FALSE(properties.empty());
    EXPECT_EQ(properties.front(), "special:template_data_tags:$(user_name),Carl");
}

TEST_F(ControlCommandsTest, ACreateCarriesTheApplicationAndThePassword)
{
    mSettings.Set<std::string>("SessionPassword", "pw7");
    mUi.Emit(CommandsUi::CreateSession);
    const varno::SessionSettings& request = Machines().mSessionSettings;
    EXPECT_EQ(request.mCreateParameter, 4u);
    EXPECT_EQ(request.mApplicationIdMarker, 136582899u);
    EXPECT_EQ(request.mApplicationId, 7u);
    EXPECT_EQ(request.mSessionId, "");
    EXPECT_EQ(request.mSessionPassword, "pw7");
    EXPECT_EQ(request.mLocalPassword, "pw7");
    EXPECT_EQ(Machines().mOwnUser.mUserName, "Carl");
    EXPECT_EQ(mFacade.CountOf("SessionManagement_CreateSession"), 1u);
    const std::vector<std::string> properties = ArgumentsOf("SetPropertyAsString");
    EXPECT_NE(std::find(properties.begin(), properties.end(), "special:template_data_tags:$(user_name),Carl"),
              properties.end());
    EXPECT_NE(std::find(properties.begin(), properties.end(), "special:template_data_tags:$(session_password),pw7"),
              properties.end());
}

TEST_F(ControlCommandsTest, ACreateWithoutPasswordSetsNoPasswordTag)
{
    mUi.Emit(CommandsUi::CreateSession);
    EXPECT_EQ(Machines().mSessionSettings.mSessionPassword, "");
    for (const std::string& property : ArgumentsOf("SetPropertyAsString")) {
        EXPECT_EQ(property.find("$(session_password)"), std::string::npos);
    }
}

TEST_F(ControlCommandsTest, ASessionPasswordThatCannotBeReadCreatesNoSession)
{
    for (const platform::OSStatus status : {platform::errSecInvalidKeychain, platform::errSecDecode}) {
        auto keychain = std::make_shared<platform::MemoryKeychain>();
        keychain->SetPassword("hx client", "SessionPassword", "pw7");
        keychain->SetStatus(status);
        const std::shared_ptr<platform::Keychain> previous = platform::SetKeychain(keychain);
        mUi.Clear();
        mFacade.ClearCalls();
        mUi.Emit(CommandsUi::CreateSession);
        EXPECT_EQ(Machines().GetStartupState(), CommandsChain::State_Idle) << status;
        EXPECT_EQ(mFacade.CountOf("SessionManagement_CreateSession"), 0u) << status;
        EXPECT_EQ(CountUi("ShowError(" + std::to_string(hx::vuror_SessionPasswordUnreadable) + ")"), 1u) << status;
        platform::SetKeychain(previous);
    }
}

TEST_F(ControlCommandsTest, SendFileMountsADirectoryOrAFileOnlyAsWhatItIs)
{
    hx::test::TempDir dir;
    const std::string file = dir.File("notes.txt");
    hx::test::WriteFile(file, "text");
    struct Case {
        std::string path;
        size_t directories;
        size_t files;
    };
    for (const Case& c : {Case{dir.File(""), 1, 0}, Case{file, 0, 1}, Case{dir.File("missing"), 0, 0}}) {
        mFacade.ClearCalls();
        mUi.Emit(CommandsUi::SendFile, c.path);
        EXPECT_EQ(mFacade.CountOf("FileServices_MountLocalDirectory"), c.directories) << c.path;
        EXPECT_EQ(mFacade.CountOf("FileServices_MountLocalFile"), c.files) << c.path;
    }
}

TEST_F(ControlCommandsTest, PasswordAnswersReachTheComponent)
{
    mUi.Emit(CommandsUi::PasswordEntered, "open sesame");
    mUi.Emit(CommandsUi::PasswordDenied);
    EXPECT_EQ(ArgumentsOf("SessionManagement_SetEncryptionKey"),
              (std::vector<std::string>{"open sesame,true", ",false"}));
}

TEST_F(ControlCommandsTest, ZoomIsStoredWhetherOrNotAScreenIsSeen)
{
    mUi.Emit(CommandsUi::ChangeZoom, "", false);
    EXPECT_EQ(mSettings.Get<std::string>("EnableZoom"), "0");
    Desktop().SeeingStarted(kMedSeeing);
    mUi.Emit(CommandsUi::ChangeZoom, "", true);
    EXPECT_EQ(mSettings.Get<std::string>("EnableZoom"), "1");
    mUi.Emit(CommandsUi::ChangeZoom, "", false);
    EXPECT_EQ(mSettings.Get<std::string>("EnableZoom"), "0");
    EXPECT_EQ(ArgumentsOf("Services_SetServicePropertyAsInt"),
              (std::vector<std::string>{"4294967295:4294967295,InternalViewerZoom,0",
                                        "117440512:9,InternalViewerZoom,1", "117440512:9,InternalViewerZoom,0"}));
}

TEST_F(ControlCommandsTest, ShowMyCountsTheSharedWindows)
{
    mUi.Emit(CommandsUi::ShowMy);
    EXPECT_EQ(Logs().back(), "Showing 0 windows ...");
    mUi.Emit(CommandsUi::StopShowMy);
    EXPECT_EQ(Logs().back(), "Stopping showing...");
}

TEST_F(ControlCommandsTest, CommandsForAnUnknownParticipantOnlySetTheFlag)
{
    mMediator->DoDisplayUserAnnouncement(kMedAnna);
    mFacade.ClearCalls();
    mUi.Emit(CommandsUi::ShowOther);
    mUi.Emit(CommandsUi::AllowRemoteControl);
    EXPECT_TRUE(mMediator->IsRemoteControlAllowed());
    EXPECT_EQ(mMediator->GetGrantedUser(), Handle());
    mUi.Emit(CommandsUi::DisallowRemoteControl);
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
    EXPECT_TRUE(mFacade.Calls().empty());
}

TEST_F(ControlCommandsTest, AllowingAKnownParticipantKeepsHimForTheRenewal)
{
    AddUser(kMedAnna, "Anna");
    mMediator->DoDisplayUserAnnouncement(kMedAnna);
    mUi.Emit(CommandsUi::AllowRemoteControl);
    EXPECT_TRUE(mMediator->IsRemoteControlAllowed());
    EXPECT_EQ(mMediator->GetGrantedUser(), kMedAnna);
    mUi.Emit(CommandsUi::DisallowRemoteControl);
    EXPECT_EQ(mMediator->GetGrantedUser(), Handle());
}

TEST_F(ControlCommandsTest, ProxyAnswersGoBackWithTheirFlag)
{
    varno::ProxyLoginSettings asked;
    asked.mProxyName = "proxy.example";
    mMediator->DoAskProxyLoginData(asked);
    EXPECT_EQ(mUi.Calls().back(), "AskProxyLoginData(proxy.example)");
    mUi.Emit(CommandsUi::ProxySettingsDenied);
    mUi.Emit(CommandsUi::ProxySettingsEntered);
    const std::vector<std::string> answers = ArgumentsOf("SessionManagement_SetProxyLoginData");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].substr(answers[0].rfind(',')), ",false");
    EXPECT_EQ(answers[1].substr(answers[1].rfind(',')), ",true");
}

TEST_F(ControlCommandsTest, CloseConnectionAsksTheMachineToLeave)
{
    mUi.SetSessionId("1");
    mUi.Emit(CommandsUi::ConnectSession);
    mUi.Emit(CommandsUi::CloseConnection);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), 1u);
}

}  // namespace
}  // namespace mediator_test
