#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/SessionLoggingProxy.h"
#include "recording/SessionLoggingSwf.h"
#include "SessionLoggingTestMovie.h"

namespace session_logging_test {

using al::SessionLoggingBase;
using al::SessionLoggingProxy;
using al::SessionLoggingSwf;
using al::test::CommandKeepingMovie;

varno::UserInformation User(uint32_t word1, const std::string& name, uint32_t number)
{
    varno::UserInformation user;
    user.mUserHandle = varno::Handle(0x01000000, word1);
    user.mUserName = name;
    user.mUserNumber = number;
    return user;
}

std::string UserState(const std::string& name, uint32_t number, const std::string& bits)
{
    return "<call ref=\"fr0\" foo=\"SetUserState\"><arg string=\"" + name + "\"/><arg int=\"" +
           std::to_string(number) + "\"/><arg int=\"" + bits + "\"/></call>";
}

std::string Comment(const std::string& text)
{
    return "<call ref=\"fr0\" foo=\"SessionComment\"><arg string=\"" + text + "\"/></call>";
}

const std::string kReset = "<call ref=\"fr0\" foo=\"ResetUsers\"></call>";

TEST(SessionLoggingBaseTest, ActivityTextsMatchExactly)
{
    struct Case {
        const char* text;
        int value;
    };
    for (const Case c : {Case{"START_SHOW", 0}, Case{"STOP_SHOW", 1}, Case{"LEAVES_SESSION", 7},
                         Case{"ENTER_SERVICE", 9}, Case{"LEAVE_SUBSERVICE", 12}, Case{"start_show", 13}, Case{"", 13},
                         Case{"START_SHOW ", 13}, Case{"8", 13}}) {
        EXPECT_EQ(SessionLoggingBase::ActivityString2Enum(c.text), c.value) << c.text;
    }
}

// Counts the events it receives; a result for StopSessionLog.
class CountingLogger : public SessionLoggingBase {
public:
    explicit CountingLogger(hx::ErrorID stopResult = hx::NoError) : mStopResult(stopResult) {}

    void StartSessionLog(const char*, const varno::UserInformation&) override { ++mEvents; }
    void AddSentFileTransfer(const char*, const char*, const hx::io::Path&, unsigned int, int32_t,
                             hx::ErrorID) override
    {
        ++mEvents;
    }
    void AddRecFileTransfer(const char*, const char*, const hx::io::Path&, unsigned int, int32_t,
                            hx::ErrorID) override
    {
        ++mEvents;
    }
    void AddUserActivity(const varno::UserInformation&, int32_t, ACTIVITY) override
    {
        ++mEvents;
        if (mProxy) {
            mProxy->RemoveSessionLogger(this);
        }
    }
    void AddXmlInput(const std::string&) override { ++mEvents; }
    void AddRecordedMovie(const hx::io::Path&, const hx::io::Path&, int32_t, int32_t, int32_t, unsigned int,
                          const std::string&) override
    {
        ++mEvents;
    }
    void AddSessionDescription(const char*, const char*, int) override { ++mEvents; }
    hx::ErrorID StopSessionLog(unsigned int, unsigned int) override
    {
        ++mEvents;
        return mStopResult;
    }

    int mEvents = 0;
    hx::ErrorID mStopResult;
    // Removes itself from this proxy at its first activity.
    SessionLoggingProxy* mProxy = nullptr;
};

void AllEvents(SessionLoggingBase& logger)
{
    const varno::UserInformation user = User(1, "a", 1);
    const hx::io::Path file("/tmp/x", true);
    logger.StartSessionLog("s", user);
    logger.AddSentFileTransfer("a", "b", file, 1, 2, hx::NoError);
    logger.AddRecFileTransfer("a", "b", file, 1, 2, hx::NoError);
    logger.AddUserActivity(user, 0, SessionLoggingBase::START_SHOW);
    logger.AddXmlInput("<x/>");
    logger.AddRecordedMovie(file, file, 1, 2, 3, 4, "t");
    logger.AddSessionDescription("a", "c", 0);
    logger.StopSessionLog(0, 0);
}

TEST(SessionLoggingProxyTest, EveryEventReachesEachLoggerOnce)
{
    SessionLoggingProxy proxy;
    AllEvents(proxy);
    EXPECT_EQ(proxy.StopSessionLog(0, 0), hx::NoError);
    CountingLogger a;
    CountingLogger b;
    proxy.AddSessionLogger(&a);
    proxy.AddSessionLogger(&a);
    proxy.AddSessionLogger(&b);
    AllEvents(proxy);
    EXPECT_EQ(a.mEvents, 8);
    EXPECT_EQ(b.mEvents, 8);
    proxy.RemoveSessionLogger(&a);
    proxy.RemoveSessionLogger(&a);
    AllEvents(proxy);
    EXPECT_EQ(a.mEvents, 8);
    EXPECT_EQ(b.mEvents, 16);
}

TEST(SessionLoggingProxyTest, StopGivesTheLastNonZeroResult)
{
    SessionLoggingProxy proxy;
    CountingLogger loggers[3] = {CountingLogger(hx::NoError), CountingLogger(static_cast<hx::ErrorID>(5)), CountingLogger(hx::NoError)};
    for (CountingLogger& logger : loggers) {
        proxy.AddSessionLogger(&logger);
    }
    EXPECT_EQ(proxy.StopSessionLog(1, 2), static_cast<hx::ErrorID>(5));
}

TEST(SessionLoggingProxyTest, ALoggerMayRemoveItselfDuringAnEvent)
{
    SessionLoggingProxy proxy;
    CountingLogger a;
    CountingLogger b;
    a.mProxy = &proxy;
    b.mProxy = &proxy;
    proxy.AddSessionLogger(&a);
    proxy.AddSessionLogger(&b);
    proxy.AddUserActivity(User(1, "u", 1), 0, SessionLoggingBase::START_SHOW);
    EXPECT_EQ(a.mEvents, 1);
    EXPECT_EQ(b.mEvents, 1);
    AllEvents(proxy);
    EXPECT_EQ(a.mEvents, 1);
    EXPECT_EQ(b.mEvents, 1);
}

class SessionLoggingSwfTest : public ::testing::Test {
protected:
    // Ends a frame; its commands.
    std::string EndFrame()
    {
        mMovie->NextFrame(false, false);
        return mMovie->FrameCommands().back();
    }

    hx::smart_ptr::Ptr<CommandKeepingMovie> mMovie{new CommandKeepingMovie};
    hx::smart_ptr::Ptr<SessionLoggingSwf> mLogger{new SessionLoggingSwf("fr0")};
};

TEST_F(SessionLoggingSwfTest, StateBitsOfActivitySequences)
{
    using A = SessionLoggingBase;
    struct Case {
        std::vector<A::ACTIVITY> activities;
        const char* bits;
    };
    const Case cases[] = {
        {{A::START_SHOW, A::STOP_SHOW}, "0x0"},
        {{A::ENTERS_SESSION, A::LEAVES_SESSION}, "0x180"},
        {{A::ENTERS_SESSION, A::START_SHOW}, "0x81"},
        {{A::START_REMOTE_CONTROLLED, A::START_REMOTE_CONTROLLING, A::STOP_REMOTE_CONTROLLED}, "0x4"},
        {{A::START_SHOW, A::ENTER_SERVICE, A::LEAVE_SUBSERVICE, A::NO_ACTIVITY, static_cast<A::ACTIVITY>(8)}, "0x1"},
    };
    for (const Case& c : cases) {
        hx::smart_ptr::Ptr<CommandKeepingMovie> movie(new CommandKeepingMovie);
        hx::smart_ptr::Ptr<SessionLoggingSwf> logger(new SessionLoggingSwf("fr0"));
        ASSERT_EQ(logger->StartRecording(movie), hx::NoError);
        movie->NextFrame(false, false);
        movie->NextFrame(false, false);
        for (const A::ACTIVITY activity : c.activities) {
            logger->AddUserActivity(User(7, "n", 3), 0, activity);
        }
        movie->NextFrame(false, false);
        EXPECT_EQ(movie->FrameCommands().back(), UserState("n", 3, c.bits)) << c.bits;
    }
}

TEST_F(SessionLoggingSwfTest, KeyFramesWriteEverythingOrdinaryFramesTheChanges)
{
    mLogger->StartSessionLog("ignored", User(2, "b<&>\"", 20));
    mLogger->AddUserActivity(User(1, "a", 10), 0, SessionLoggingBase::START_SHOW);
    mLogger->AddSessionDescription("x", "hello", 0);
    ASSERT_EQ(mLogger->StartRecording(mMovie), hx::NoError);
    EXPECT_EQ(mLogger->StartRecording(mMovie), hx::sl_WrongState);
    EXPECT_EQ(EndFrame(), "");  // frame 0 reaches only the first-frame slot
    EXPECT_EQ(EndFrame(), kReset + UserState("a", 10, "0x1") + UserState("b&lt;&amp;&gt;&quot;", 20, "0x80") +
                              Comment("hello"));
    // The key frame did not count the comment as written.
    EXPECT_EQ(EndFrame(), Comment("hello"));
    mLogger->AddSessionDescription("x", "hello", 0);
    EXPECT_EQ(EndFrame(), "");
    mLogger->AddUserActivity(User(1, "a", 10), 0, SessionLoggingBase::STOP_SHOW);
    mLogger->AddUserActivity(User(1, "a", 10), 0, SessionLoggingBase::ENTERS_SESSION);
    EXPECT_EQ(EndFrame(), UserState("a", 10, "0x80"));
    EXPECT_EQ(EndFrame(), "");
}

TEST_F(SessionLoggingSwfTest, AnEmptyCommentIsWrittenOnlyByKeyFrames)
{
    ASSERT_EQ(mLogger->StartRecording(mMovie), hx::NoError);
    EndFrame();
    EXPECT_EQ(EndFrame(), kReset + Comment(""));
    EXPECT_EQ(EndFrame(), "");
    // The next key frame: interval (five frames) and more movie data.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(EndFrame(), "");
    }
    EXPECT_EQ(mMovie->GetCurrentFrame(), 7);
}

TEST_F(SessionLoggingSwfTest, EventsWhilePausedOrIdleAreWrittenLater)
{
    mLogger->AddUserActivity(User(1, "idle", 1), 0, SessionLoggingBase::START_SHOW);
    EXPECT_EQ(mLogger->PauseRecording(true), hx::sl_WrongState);
    EXPECT_EQ(mLogger->StopRecording(), hx::sl_WrongState);
    ASSERT_EQ(mLogger->StartRecording(mMovie), hx::NoError);
    EndFrame();
    EndFrame();
    EXPECT_EQ(EndFrame(), "");
    ASSERT_EQ(mLogger->PauseRecording(true), hx::NoError);
    EXPECT_EQ(mLogger->PauseRecording(true), hx::NoError);
    mLogger->AddUserActivity(User(1, "idle", 1), 0, SessionLoggingBase::START_REMOTE_CONTROLLED);
    EXPECT_EQ(EndFrame(), "");
    ASSERT_EQ(mLogger->PauseRecording(false), hx::NoError);
    EXPECT_EQ(EndFrame(), UserState("idle", 1, "0x3"));
    ASSERT_EQ(mLogger->StopRecording(), hx::NoError);
    EXPECT_FALSE(mLogger->GetMovie());
    mLogger->AddUserActivity(User(1, "idle", 1), 0, SessionLoggingBase::STOP_SHOW);
    EXPECT_EQ(EndFrame(), "");
    // The next recording: its first key frame has the whole picture.
    hx::smart_ptr::Ptr<CommandKeepingMovie> next(new CommandKeepingMovie);
    ASSERT_EQ(mLogger->StartRecording(next), hx::NoError);
    next->NextFrame(false, false);
    next->NextFrame(false, false);
    EXPECT_EQ(next->FrameCommands().back(), kReset + UserState("idle", 1, "0x2") + Comment(""));
}

TEST_F(SessionLoggingSwfTest, WithoutAMovieNothingIsWritten)
{
    ASSERT_EQ(mLogger->StartRecording(mMovie), hx::NoError);
    mLogger->SetMovie(nullptr);
    EXPECT_EQ(mLogger->GetState(), SessionLoggingSwf::RECORDING);
    mLogger->AddSessionDescription("x", "c", 0);
    EXPECT_EQ(EndFrame(), "");
    EXPECT_EQ(EndFrame(), "");
}

TEST_F(SessionLoggingSwfTest, UserNamesLoseBytesXmlForbids)
{
    ASSERT_EQ(mLogger->StartRecording(mMovie), hx::NoError);
    EndFrame();
    EndFrame();
    mLogger->AddUserActivity(User(1, std::string("a\x01" "b\xff", 4), 1), 0, SessionLoggingBase::START_SHOW);
    EXPECT_EQ(EndFrame(), UserState("ab", 1, "0x1"));
}

}  // namespace session_logging_test
