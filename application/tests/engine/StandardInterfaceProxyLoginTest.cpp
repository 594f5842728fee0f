// The session component's proxy login: the detection thread's question with
// kProxyLoginRequested and the record handed to the proxy-login callback, the user's
// answer, and the ends of a wait that gets none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "facade/EventIds.h"
#include "LogCapture.h"

namespace events = varno::events;

namespace al::test::proxy_login {

using varno::EventId;
using varno::FlatInterfaceFacade;
using varno::Handle;
using varno::ProxyLoginSettings;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30))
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

struct Seen {
    std::mutex mutex;
    std::vector<EventId> events;
    std::vector<ProxyLoginSettings> records;
    std::function<void(FlatInterfaceFacade*)> answer;

    size_t Events()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return events.size();
    }
};

void OnProxyEvent(FlatInterfaceFacade* facade, Handle, EventId id, hx::ErrorID, void* user)
{
    auto* seen = static_cast<Seen*>(user);
    {
        std::lock_guard<std::mutex> guard(seen->mutex);
        seen->events.push_back(id);
    }
    if (seen->answer) {
        seen->answer(facade);
    }
}

void OnProxyRecord(FlatInterfaceFacade*, const ProxyLoginSettings& record, void* user)
{
    auto* seen = static_cast<Seen*>(user);
    std::lock_guard<std::mutex> guard(seen->mutex);
    seen->records.push_back(record);
}

// The detection thread's question, asked on a thread of its own.
class Logon {
public:
    explicit Logon(varno::VarnoComponent* component)
        : mThread([this, component] {
              mLogin = "given";
              mPassword = "given-secret";
              mDomain = "given-domain";
              mResult = varno::VarnoComponent::ProxyLogonCallbackFunction("proxy.test:3128", mLogin, mPassword,
                                                                          mDomain, true, component);
              mEnded = Clock::now();
              mDone = true;
          })
    {
    }
    ~Logon() { mThread.join(); }
    bool WaitDone() { return WaitUntil([this] { return mDone.load(); }); }
    bool Done() const { return mDone.load(); }
    bool mResult = false;
    std::string mLogin;
    std::string mPassword;
    std::string mDomain;
    Clock::time_point mEnded;

private:
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

ProxyLoginSettings Answer(const std::string& login, const std::string& password, const std::string& domain)
{
    ProxyLoginSettings answer;
    answer.mProxyName = "ignored";
    answer.mProxyLogin = login;
    answer.mProxyPassword = password;
    answer.mProxyDomain = domain;
    return answer;
}

class ProxyLoginTest : public ComponentPairTest {
protected:
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPartnerStack;
        mB = std::make_unique<Component>(nullptr, nullptr, true, [stack] { return stack; });
        ASSERT_EQ(mB->GetConstructionResult(), hx::NoError);
        ASSERT_EQ(mB->RegisterEventHandler(events::kProxyLoginRequested, &OnProxyEvent, &mSeen, false), hx::NoError);
    }

    Seen mSeen;
};

TEST_F(ProxyLoginTest, AnAcceptedAnswerReturnsItsCredentials)
{
    hx::test::LogCapture log;
    ASSERT_EQ(mB->SessionManagement_RegisterProxyLoginRequestEventHandler(&OnProxyRecord, &mSeen), hx::NoError);
    mSeen.answer = [](FlatInterfaceFacade* facade) {
        facade->SessionManagement_SetProxyLoginData(Answer("user1", "pr0xy-pa55", "dom"), true);
    };
    Logon logon(mB.get());
    ASSERT_TRUE(logon.WaitDone());
    EXPECT_TRUE(logon.mResult);
    EXPECT_EQ(logon.mLogin, "user1");
    EXPECT_EQ(logon.mPassword, "pr0xy-pa55");
    EXPECT_EQ(logon.mDomain, "dom");
    ASSERT_TRUE(WaitUntil([this] {
        std::lock_guard<std::mutex> guard(mSeen.mutex);
        return !mSeen.records.empty();
    }));
    std::lock_guard<std::mutex> guard(mSeen.mutex);
    EXPECT_EQ(mSeen.events, std::vector<EventId>{events::kProxyLoginRequested});
    EXPECT_EQ(mSeen.records[0].mProxyName, "proxy.test:3128");
    EXPECT_EQ(mSeen.records[0].mProxyLogin, "given");
    EXPECT_TRUE(mSeen.records[0].mNeedDomain);
    EXPECT_FALSE(log.Contains("pr0xy-pa55"));
    EXPECT_FALSE(log.Contains("given-secret"));
}

TEST_F(ProxyLoginTest, ARefusalReturnsFalseAndNoCredentials)
{
    mSeen.answer = [](FlatInterfaceFacade* facade) {
        facade->SessionManagement_SetProxyLoginData(Answer("user1", "pw", "dom"), false);
    };
    Logon logon(mB.get());
    ASSERT_TRUE(logon.WaitDone());
    EXPECT_FALSE(logon.mResult);
    EXPECT_EQ(logon.mLogin, "");
    EXPECT_EQ(logon.mPassword, "");
    EXPECT_EQ(logon.mDomain, "");
}

TEST_F(ProxyLoginTest, AnAnswerGivenBeforeTheQuestionIsNotForIt)
{
    EXPECT_EQ(mB->SessionManagement_SetProxyLoginData(Answer("early", "pw", ""), true), hx::NoError);
    Logon logon(mB.get());
    ASSERT_TRUE(WaitUntil([this] { return mSeen.Events() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(logon.Done());
    mB->SessionManagement_SetProxyLoginData(Answer("late", "pw2", ""), true);
    ASSERT_TRUE(logon.WaitDone());
    EXPECT_TRUE(logon.mResult);
    EXPECT_EQ(logon.mLogin, "late");
}

TEST_F(ProxyLoginTest, LeavingEndsTheWaitAtOnce)
{
    Logon logon(mB.get());
    ASSERT_TRUE(WaitUntil([this] { return mSeen.Events() == 1; }));
    const auto start = Clock::now();
    mB->EndProxyLoginWait();
    ASSERT_TRUE(logon.WaitDone());
    EXPECT_LT(logon.mEnded - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(logon.mResult);
    EXPECT_EQ(logon.mLogin, "");
}

TEST_F(ProxyLoginTest, LeavingTheSessionEndsTheWaitAtOnce)
{
    Logon logon(mB.get());
    ASSERT_TRUE(WaitUntil([this] { return mSeen.Events() == 1; }));
    const auto start = Clock::now();
    ASSERT_EQ(mB->SessionManagement_ExitSession(), hx::NoError);
    ASSERT_TRUE(logon.WaitDone());
    EXPECT_LT(logon.mEnded - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(logon.mResult);
    EXPECT_EQ(logon.mLogin, "");
}

TEST_F(ProxyLoginTest, AnUnansweredQuestionEndsAfterItsTimeOut)
{
    hx::test::LogCapture log;
    std::atomic<uint64_t> now{1000};
    mB->SetKeyQueryClock([&now] { return now.load(); });
    mB->SetProxyLoginTimeout(2000);
    Logon logon(mB.get());
    ASSERT_TRUE(WaitUntil([this] { return mSeen.Events() == 1; }));
    now = 2999;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(logon.Done());
    now = 3000;
    ASSERT_TRUE(logon.WaitDone());
    EXPECT_FALSE(logon.mResult);
    EXPECT_EQ(logon.mPassword, "");
    EXPECT_TRUE(log.Contains("proxy login not answered within 2000 ms"));
}

TEST_F(ProxyLoginTest, DestroyingTheComponentEndsAWaitingQuestion)
{
    Logon logon(mB.get());
    ASSERT_TRUE(WaitUntil([this] { return mSeen.Events() == 1; }));
    const auto start = Clock::now();
    mB.reset();
    ASSERT_TRUE(logon.WaitDone());
    EXPECT_LT(logon.mEnded - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(logon.mResult);
    EXPECT_EQ(logon.mPassword, "");
}

}  // namespace al::test::proxy_login
