// Logger events from three threads while frames end on a fourth and a
// fifth pauses, resumes, stops and starts the recording.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "recording/SessionLoggingProxy.h"
#include "recording/SessionLoggingSwf.h"
#include "SessionLoggingTestMovie.h"

namespace session_logging_thread_test {

using al::SessionLoggingBase;
using al::SessionLoggingSwf;

TEST(SessionLoggingThreadTest, EventsFramesAndRecordingControlOnFiveThreads)
{
    hx::smart_ptr::Ptr<al::test::CommandKeepingMovie> movie(new al::test::CommandKeepingMovie);
    hx::smart_ptr::Ptr<SessionLoggingSwf> logger(new SessionLoggingSwf("fr0"));
    al::SessionLoggingProxy proxy;
    proxy.AddSessionLogger(logger.get());
    ASSERT_EQ(logger->StartRecording(movie), hx::NoError);
    constexpr int kEvents = 300;
    std::atomic<bool> eventsDone{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&proxy, t] {
            varno::UserInformation user;
            user.mUserHandle = varno::Handle(0x01000000, static_cast<uint32_t>(t));
            user.mUserName = "user" + std::to_string(t);
            for (int i = 0; i < kEvents; ++i) {
                proxy.AddUserActivity(user, 0, static_cast<SessionLoggingBase::ACTIVITY>(i % 8));
                if (i % 50 == 0) {
                    proxy.AddSessionDescription("", ("comment " + std::to_string(i)).c_str(), 0);
                }
            }
        });
    }
    std::thread frames([&] {
        while (!eventsDone.load()) {
            movie->NextFrame(false, false);
        }
    });
    std::thread control([&] {
        for (int i = 0; i < 50; ++i) {
            logger->PauseRecording(true);
            logger->PauseRecording(false);
            if (i % 10 == 0) {
                logger->StopRecording();
                logger->StartRecording(movie);
            }
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    control.join();
    eventsDone = true;
    frames.join();
    // Whatever is still collected reaches the next frame once recording.
    if (logger->GetState() != SessionLoggingSwf::RECORDING) {
        ASSERT_EQ(logger->StartRecording(movie), hx::NoError);
    }
    movie->NextFrame(false, false);
    movie->NextFrame(false, false);
    std::string all;
    for (const std::string& commands : movie->FrameCommands()) {
        all += commands;
    }
    for (int t = 0; t < 3; ++t) {
        EXPECT_NE(all.find("<arg string=\"user" + std::to_string(t) + "\"/>"), std::string::npos) << t;
    }
    EXPECT_EQ(logger->StopRecording(), hx::NoError);
    proxy.RemoveSessionLogger(logger.get());
}

}  // namespace session_logging_thread_test
