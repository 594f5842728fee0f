// The session and desktop-sharing accessors between two RPC servers of one
// process, originals on beta and mirrors on alpha. No worker runs, so the
// commands run at once on the calling thread.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AccessorTestSupport.h"
#include "accessors/DesktopSharingAccessor.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "accessors/SessionStateAccessor.h"
#include "support/TestSinks.h"
#include "support/SessionMirrorBase.h"
#include "accessors/UserStateAccessor.h"
#include "reflection/AdressLabel.h"
#include "reflection/RpcProperty.h"
#include "time/LayerTimer.h"

#include <openssl/rand.h>

namespace {

using accessor_test::Journal;
using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::test::TestServer;
using varno::Handle;
using Names = std::vector<std::string>;
using UserInfoPtr = DesktopSharingAccessorInterface::UserInfoPtr;
using ProxyPtr = SessionStateAccessorInterface::ProxyLoginSettingsPtr;

constexpr char kAlphabet[] = "ABCDEFGHJKLMNOPRSTUVWXYZ23456789";

// A mirror of the session accessor: the commands are the original's, the
// events are noted.
class SessionMirror : public shared_test::SessionMirrorBase {
public:

    void OnSessionState(SessionState state) override { mEvents.push_back("OnSessionState " + std::to_string(state)); }
    void OnSessionId(const std::string& id) override { mEvents.push_back("OnSessionId " + id); }
    void OnProxyLoginSettings(ProxyLoginSettingsPtr record) override
    {
        mEvents.push_back("OnProxyLoginSettings " + (record ? record->mProxyName + "/" + record->mProxyPassword : "none"));
    }
    void OnGeneratedPassword(const std::string& password) override { mPasswords.push_back(password); }
    void ErrorEvent(hx::ErrorID error, bool, bool, const std::string& where) override
    {
        mEvents.push_back("ErrorEvent " + std::to_string(error) + " " + where);
    }
    Names mEvents;
    Names mPasswords;
};

// A mirror of the desktop-sharing accessor that notes its events and
// follows the original through the interface's bodies.
class DesktopMirror : public DesktopSharingAccessorInterface {
public:
    void OnMeStartedSeeing() override { mEvents.push_back("OnMeStartedSeeing"); }
    void OnSomeoneStartedShowing(UserInfoPtr user) override
    {
        mEvents.push_back("OnSomeoneStartedShowing");
        DesktopSharingAccessorInterface::OnSomeoneStartedShowing(user);
    }
    void ErrorEvent(hx::ErrorID error, bool, bool, const std::string& where) override
    {
        mEvents.push_back("ErrorEvent " + std::to_string(error) + " " + where);
    }
    Names mEvents;
};

std::string UserName(const UserInfoPtr& user) { return user ? user->mUserName : "none"; }

varno::ProxyLoginSettings ProxyRecord(const std::string& name, const std::string& password)
{
    varno::ProxyLoginSettings record;
    record.mProxyName = name;
    record.mProxyLogin = "login-" + name;
    record.mProxyPassword = password;
    record.mProxyDomain = "domain-" + name;
    record.mNeedDomain = true;
    return record;
}

class SessionPeersTest : public accessor_test::TwoServers {
protected:
    SessionPeersTest()
    {
        mSession = new accessor_test::Recording<SessionStateAccessor>(mJournal, mCore);
        PublishOriginal(*mSession, "session");
        mDesktop = static_cast<DesktopSharingAccessor*>(mSession->GetDesktopSharingAccessor());
        PublishOriginal(*mDesktop, "desktop");
        mSessionMirror = new SessionMirror();
        PublishMirror(*mSessionMirror, "session");
        mDesktopMirror = new DesktopMirror();
        PublishMirror(*mDesktopMirror, "desktop");
    }
    std::string PeerText() const
    {
        std::vector<std::string> texts;
        sl::test::CallsTo(mPeer, &texts);
        std::string all;
        for (const std::string& text : texts) {
            all += text;
        }
        return all;
    }
    void SubscribeMirrors()
    {
        ASSERT_EQ(mSessionMirror->Subscribe(BetaChannel(), false), hx::NoError);
        ASSERT_EQ(mDesktopMirror->Subscribe(BetaChannel(), false), hx::NoError);
    }
    // The mirror asks the original for a password.
    void AskForPassword(SessionMirror& mirror)
    {
        mirror.RemoteInvoke(AdressLabel(), &SessionStateAccessorInterface::GeneratePassword);
    }

    Journal mJournal;
    accessor_test::RecordingFacade mFacade{mJournal};
    accessor_test::RecordingCore mCore{mJournal, &mFacade};
    Ptr<accessor_test::Recording<SessionStateAccessor>> mSession;
    DesktopSharingAccessor* mDesktop = nullptr;
    Ptr<SessionMirror> mSessionMirror;
    Ptr<DesktopMirror> mDesktopMirror;
};

TEST_F(SessionPeersTest, ANewSessionAccessorHoldsItsThreeObjects)
{
    Ptr<SessionStateAccessor> fresh(new SessionStateAccessor());
    EXPECT_EQ(fresh->GetConnectionState(), 200);
    EXPECT_EQ(fresh->GetAccessId(), "");
    EXPECT_FALSE(fresh->HaveAppServerConnection());
    EXPECT_NE(dynamic_cast<UserStateAccessor*>(fresh->GetUserStateAccessor()), nullptr);
    EXPECT_NE(dynamic_cast<const DesktopSharingAccessor*>(fresh->GetConstDesktopSharingAccessor()), nullptr);
    ASSERT_NE(fresh->mProxyLoginSettings, nullptr);
    const varno::ProxyLoginSettings& record = *fresh->mProxyLoginSettings;
    EXPECT_EQ(record.mProxyName + record.mProxyLogin + record.mProxyPassword + record.mProxyDomain, "");
}

TEST_F(SessionPeersTest, StatesAreSentAsSetRepeatedAndOutOfRangeIncluded)
{
    SubscribeMirrors();
    mSession->SetConnectionState(SessionStateAccessorInterface::CreatingSession);
    mSession->SetConnectionState(SessionStateAccessorInterface::CreatingSession);
    mSession->SetConnectionState(static_cast<SessionStateAccessorInterface::SessionState>(999));
    EXPECT_EQ(mSession->GetConnectionState(), 999);
    EXPECT_EQ(mSessionMirror->mEvents, (Names{"OnSessionState 205", "OnSessionState 205", "OnSessionState 999"}));
    EXPECT_EQ(mSessionMirror->GetConnectionState(), 200) << "the mirror's event body is empty";
    EXPECT_EQ(PeerMethods(), (Names{"OnSessionState", "OnSessionState", "OnSessionState"}));
}

TEST_F(SessionPeersTest, TheTextSettersAnnounceTheirValues)
{
    mSession->SetAccessId("123 456 789");
    mSession->SetSessionLink("link");
    mSession->SetDetailLogLocation("/log");
    mSession->SetDetailLogAsXML("<x/>");
    EXPECT_EQ(mSession->GetAccessId(), "123 456 789");
    EXPECT_EQ(mSession->mSessionLink + mSession->mDetailLogLocation + mSession->mDetailLogAsXML, "link/log<x/>");
    EXPECT_EQ(PeerMethods(), (Names{"OnSessionId", "OnSessionLink", "OnDetailLogLocation", "OnDetailLogAsXML"}));
}

TEST_F(SessionPeersTest, PlainValuesAndTheSessionPasswordAreStoredSilently)
{
    mSession->SetSessionPassword("pw-1");
    mSession->SetRemoteSessionPcName("pc");
    mSession->SetAppServerConnection(true);
    EXPECT_EQ(mSession->mSessionPassword, "pw-1");
    EXPECT_EQ(mSession->GetRemoteSessionPcName(), "pc");
    EXPECT_TRUE(mSession->HaveAppServerConnection());
    EXPECT_TRUE(PeerMethods().empty());
}

TEST_F(SessionPeersTest, SetProxyLoginSettingsFillsTheHeldRecordAndAnnouncesIt)
{
    SubscribeMirrors();
    const ProxyPtr held = mSession->mProxyLoginSettings;
    varno::ProxyLoginSettings argument = ProxyRecord("proxy", "proxy-secret");
    mSession->SetProxyLoginSettings(argument);
    EXPECT_EQ(mSession->mProxyLoginSettings, held) << "the same record object";
    EXPECT_EQ(held->mProxyName, "proxy");
    EXPECT_EQ(held->mProxyLogin, "login-proxy");
    EXPECT_EQ(held->mProxyPassword, "proxy-secret");
    EXPECT_EQ(held->mProxyDomain, "domain-proxy");
    EXPECT_TRUE(held->mNeedDomain);
    argument.mProxyName = "changed";
    EXPECT_EQ(held->mProxyName, "proxy") << "a later change of the argument does not reach it";
    EXPECT_EQ(mSessionMirror->mEvents, Names{"OnProxyLoginSettings proxy/"}) << "the password stays here";
    EXPECT_EQ(PeerMethods(), Names{"OnProxyLoginSettings"});
    EXPECT_EQ(PeerText().find("proxy-secret"), std::string::npos);
}

TEST_F(SessionPeersTest, NoCopyOrPushHoldsASessionOrProxyPassword)
{
    mSession->SetSessionPassword("session-secret");
    varno::ProxyLoginSettings record = ProxyRecord("proxy", "proxy-secret");
    mSession->SetProxyLoginSettings(record);
    SubscribeMirrors();
    EXPECT_EQ(mSessionMirror->mSessionPassword, "");
    ASSERT_NE(mSessionMirror->mProxyLoginSettings, nullptr);
    EXPECT_EQ(mSessionMirror->mProxyLoginSettings->mProxyName, "proxy");
    EXPECT_EQ(mSessionMirror->mProxyLoginSettings->mProxyPassword, "");
    mSession->SetProxyLoginSettings(record);
    mSession->SetAccessId("id");

    using SessionPtr = Ptr<SessionStateAccessorInterface>;
    std::string written;
    SessionPtr read;
    sl::test::RoundTripInto(SessionPtr(mSession), read, &written);
    EXPECT_TRUE(sl::test::XmlLintAccepts(written));
    const std::string sent = PeerText() + written;
    EXPECT_NE(written.find("\"id\""), std::string::npos) << written;
    for (const char* secret : {"session-secret", "proxy-secret"}) {
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(mSession->mSessionPassword, "session-secret") << "the password stays here";
}

TEST_F(SessionPeersTest, OnlyTheRequesterReceivesAGeneratedPassword)
{
    TestServer gamma("gamma/");
    gamma->Connect(*mBeta->mServer, *mBeta->mServer);
    Ptr<SessionMirror> other(new SessionMirror());
    other->SetPath("beta/session");
    gamma.Publish(other.get());
    SubscribeMirrors();
    ASSERT_EQ(other->Subscribe(BetaChannel(), false), hx::NoError);

    AskForPassword(*mSessionMirror);
    ASSERT_EQ(mSessionMirror->mPasswords.size(), 1u);
    EXPECT_TRUE(other->mPasswords.empty());
    AskForPassword(*other);
    ASSERT_EQ(other->mPasswords.size(), 1u);
    EXPECT_EQ(mSessionMirror->mPasswords.size(), 1u);
    for (const std::string& password : {mSessionMirror->mPasswords[0], other->mPasswords[0]}) {
        EXPECT_EQ(password.size(), 6u);
        EXPECT_EQ(password.find_first_not_of(kAlphabet), std::string::npos) << password;
    }
    EXPECT_EQ(mSession->mSessionPassword, "") << "nothing is stored";
    for (const std::string& method : PeerMethods()) {
        EXPECT_NE(method, "OnGeneratedPassword") << "a subscriber that did not ask gets none";
    }
    other = nullptr;
    gamma->Disconnect(*mBeta->mServer, *mBeta->mServer);
}

// OpenSSL's random source replaced while the test runs: failing, or a fixed
// pseudo-random sequence so that the distribution test gives the same counts
// on every run.
class ReplacedRandomSource {
public:
    enum Kind { Failing, Seeded };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    explicit ReplacedRandomSource(Kind kind) : mSaved(RAND_get_rand_method())
    {
        static RAND_METHOD failing = {};
        failing.bytes = [](unsigned char*, int) { return 0; };
        failing.status = [] { return 0; };
        static RAND_METHOD seeded = {};
        seeded.bytes = [](unsigned char* out, int size) {
            for (int i = 0; i < size; ++i) {
                out[i] = static_cast<unsigned char>(Generator()() >> 24);
            }
            return 1;
        };
        seeded.status = [] { return 1; };
        Generator().seed(20261219);
        RAND_set_rand_method(kind == Failing ? &failing : &seeded);
    }
    ~ReplacedRandomSource() { RAND_set_rand_method(mSaved); }
#pragma GCC diagnostic pop

private:
    static std::mt19937& Generator()
    {
        static std::mt19937 generator;
        return generator;
    }
    const RAND_METHOD* mSaved;
};

TEST_F(SessionPeersTest, GeneratedPasswordsAreUniformOverTheAlphabet)
{
    SubscribeMirrors();
    ReplacedRandomSource seeded(ReplacedRandomSource::Seeded);
    constexpr int kPasswords = 10000;
    for (int i = 0; i < kPasswords; ++i) {
        AskForPassword(*mSessionMirror);
    }
    ASSERT_EQ(mSessionMirror->mPasswords.size(), static_cast<size_t>(kPasswords));
    std::map<char, int> counts;
    for (const std::string& password : mSessionMirror->mPasswords) {
        ASSERT_EQ(password.size(), 6u);
        ASSERT_EQ(password.find_first_not_of(kAlphabet), std::string::npos) << password;
        for (const char c : password) {
            ++counts[c];
        }
    }
    ASSERT_EQ(counts.size(), 32u);
    const double expected = 6.0 * kPasswords / 32;
    double chiSquared = 0;
    for (const auto& [character, count] : counts) {
        chiSquared += (count - expected) * (count - expected) / expected;
    }
    // The 0.001 critical value of the chi-squared distribution, 31 degrees
    // of freedom.
    EXPECT_LT(chiSquared, 61.098);
}

TEST_F(SessionPeersTest, AFailingRandomSourceGivesAnErrorAndNoPassword)
{
    SubscribeMirrors();
    {
        ReplacedRandomSource failing(ReplacedRandomSource::Failing);
        hx::test::LogCapture log;
        AskForPassword(*mSessionMirror);
        EXPECT_EQ(log.count(), 1);
    }
    EXPECT_TRUE(mSessionMirror->mPasswords.empty());
    ASSERT_EQ(mSessionMirror->mEvents.size(), 1u);
    EXPECT_EQ(mSessionMirror->mEvents[0].rfind("ErrorEvent 131072 shared_app_elements/src/SessionStateAccessor: ", 0),
              0u)
        << mSessionMirror->mEvents[0];
    AskForPassword(*mSessionMirror);
    EXPECT_EQ(mSessionMirror->mPasswords.size(), 1u) << "the source works again";
}

TEST_F(SessionPeersTest, UseProxyLoginSettingsSharesTheRecordWithoutAnEvent)
{
    const ProxyPtr record(new varno::ProxyLoginSettings(ProxyRecord("own", "own-secret")));
    mSession->UseProxyLoginSettings(record, false);
    EXPECT_EQ(mSession->mProxyLoginSettings, record) << "the very record";
    ASSERT_EQ(mFacade.mRecords.size(), 1u);
    EXPECT_EQ(mFacade.mRecords[0], record.get());
    EXPECT_EQ(mJournal.Texts(), (Names{"GetFacade", "SetProxyLoginData(false)"}));
    EXPECT_TRUE(PeerMethods().empty());
}

TEST_F(SessionPeersTest, ANullProxyRecordIsRefusedAndChangesNothing)
{
    const ProxyPtr held = mSession->mProxyLoginSettings;
    mSession->UseProxyLoginSettings(ProxyPtr(), true);
    EXPECT_EQ(mSession->mProxyLoginSettings, held);
    EXPECT_EQ(mJournal.Texts(),
              Names{"ErrorEvent(131074, true, false, shared_app_elements/src/SessionStateAccessor: 217)"});
    EXPECT_TRUE(mFacade.mRecords.empty());
}

TEST_F(SessionPeersTest, AMirrorsUserPropertiesFollowTheDesktopSharingEvents)
{
    SubscribeMirrors();
    UserInfoPtr ann(new varno::UserInformation());
    ann->mUserName = "ann";
    ann->mUserHandle = {1, 5};
    UserInfoPtr bea(new varno::UserInformation());
    bea->mUserName = "bea";
    mDesktop->SeeingStarted({5, 1});
    EXPECT_EQ(mDesktopMirror->mEvents, Names{"OnMeStartedSeeing"});
    EXPECT_EQ(mDesktopMirror->GetSeeingTransfer(), Handle()) << "no transfer on a copy";
    mDesktop->ShowingStarted(ann, {5, 2});
    mDesktop->RemoteControllerStarted(bea, {5, 3});
    mDesktop->RemoteControlledStarted(ann, {5, 4});
    EXPECT_EQ(UserName(mDesktopMirror->mShowingUserInfo), "ann");
    EXPECT_EQ(UserName(mDesktopMirror->mControllingUserInfo), "bea");
    EXPECT_EQ(UserName(mDesktopMirror->mControlledUserInfo), "ann");
    EXPECT_TRUE(mDesktopMirror->IsSomeOneShowing());
    EXPECT_EQ(mDesktopMirror->GetShowingTransfer(), Handle());
    mDesktop->RemoteControllingStopped();
    EXPECT_FALSE(mDesktopMirror->IsRemoteControlActive());
    mDesktop->ShowingStopped();
    EXPECT_FALSE(mDesktopMirror->IsSomeOneShowing());
    EXPECT_EQ(PeerMethods(), (Names{"OnMeStartedSeeing", "OnSomeoneStartedShowing",
                                    "OnSomeoneStartedRemoteControlling", "OnSomeoneStartedBeingRemoteControlled",
                                    "OnStoppedRemoteControl", "OnStoppedShowing"}));
}

TEST_F(SessionPeersTest, APeersDesktopEventChangesNoRoleAndItsCommandOnlyAsksTheCore)
{
    SubscribeMirrors();
    UserInfoPtr eve(new varno::UserInformation());
    eve->mUserName = "eve";
    AdressLabel toDesktop(BetaChannel());
    toDesktop.mObjectPath = "desktop";
    {
        hx::test::LogCapture log;
        mDesktopMirror->RemoteInvoke(toDesktop, &DesktopSharingAccessorInterface::OnSomeoneStartedShowing, eve);
        int refusals = 0;
        for (const std::string& line : log.lines()) {
            refusals += line.find("may not call") != std::string::npos;
        }
        EXPECT_EQ(refusals, 1);
    }
    EXPECT_FALSE(mDesktop->IsSomeOneShowing());
    mCore.Answer("StartShowMyScreenWoRequest", static_cast<hx::ErrorID>(7));
    mDesktopMirror->RemoteInvoke(AdressLabel(), &DesktopSharingAccessorInterface::StartShowMyScreenWoRequest);
    EXPECT_FALSE(mDesktop->IsSomeOneShowing()) << "only the core may start it";
    EXPECT_EQ(mJournal.Texts(), Names{"StartShowMyScreenWoRequest"});
    EXPECT_EQ(mDesktopMirror->mEvents, Names{"ErrorEvent 7 shared_app_elements/src/DesktopSharingAccessor: 148"});
}

}  // namespace
