// A recorded manager on three threads: one ends the movie's frames, one
// delivers a sender's packages to it, one starts, pauses, resumes and stops
// the recording. Nothing deadlocks, and every frame holds whole commands
// that make a well-formed document.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "../../flash/FrameRecordingMovie.h"
#include "applicationsharing/RecordingTestSupport.h"
#include "TestSupport.h"
#include "ThreadTestSupport.h"
#include "WindowTreeTestSupport.h"

namespace window_tree_recording_thread_test {

using hx::smart_ptr::Ptr;
using service_layer::test::FrameRecordingMovie;
using service_layer::test::RecordManager;
using service_layer::test::RecordNode;

struct World {
    ~World()
    {
        mReceiver.StopRecording();
        mSender.DisconnectAll(mSender.GetPort());
    }

    // A desktop whose root has one child, sent and selected.
    void AddDesktop(const std::string& desktop)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        std::string name = desktop;
        Ptr<RecordNode> root = service_layer::test::MakeNode<RecordNode>(&mSender, hx::Rect(0, 0, 320, 200));
        Ptr<RecordNode> child = service_layer::test::MakeNode<RecordNode>(&mSender, hx::Rect(10, 10, 90, 60));
        service_layer::test::AddChild(*root, child);
        unsigned char flag = 0;
        hx::RGBQUAD colour;
        mSender.HandleRpcAddDesktop(name, root, flag, colour);
        mSender.mRpcAddDesktop.Update(-1, name, root, flag, colour);
        mSender.HandleRpcSelectDesktop(name);
        mSender.mRpcSelectDesktop.Update(-1, name);
        mChild = child;
    }

    // Moves the child and recolours it, applied and sent.
    void Change(int step)
    {
        hx::threading::BasicLock guard(mSender.GetDomainLock());
        hx::Point position(step % 50, step % 30);
        mChild->HandleRpcMove(position);
        mChild->mRpcMove.Update(-1, position);
        unsigned int fill = static_cast<unsigned int>(step) * 0x010203u;
        mChild->HandleRpcSetFillColor(fill);
        mChild->mRpcSetFillColor.Update(-1, fill);
    }

    RecordManager mSender;
    RecordManager mReceiver;
    Ptr<RecordNode> mChild;
    Ptr<FrameRecordingMovie> mMovie{new FrameRecordingMovie(5, 1)};
    // Frames the control thread has asked for; the end of the test.
    std::atomic<int32_t> mWanted{0};
    std::atomic<bool> mDone{false};
};

TEST(WindowTreeRecordingThreadTest, FramesPackagesAndRecordingControlOnThreeThreads)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    // Left behind should a thread hang: the threads still use it.
    auto* world = new World;
    ASSERT_EQ(world->mSender.ConnectSink(world->mSender.GetPort(), world->mReceiver), hx::NoError);
    world->AddDesktop("a");
    const bool ended = hx::test::RunBounded({
        [world] {
            // Ends the frames the control thread asks for.
            while (!world->mDone.load()) {
                if (world->mMovie->GetCurrentFrame() < world->mWanted.load()) {
                    world->mMovie->NextFrame(false, false);
                } else {
                    std::this_thread::yield();
                }
            }
        },
        [world] {
            for (int i = 0; !world->mDone.load(); ++i) {
                if (i % 50 == 0) {
                    world->AddDesktop(i % 100 ? "a" : "b");
                }
                world->Change(i);
            }
        },
        [world] {
            // Each state lasts a few frames.
            const auto frames = [world](int n) {
                const int32_t wanted = world->mWanted += n;
                EXPECT_TRUE(hx::test::WaitUntil([&] { return world->mMovie->GetCurrentFrame() >= wanted; }));
            };
            frames(1);
            for (int i = 0; i < 60; ++i) {
                EXPECT_EQ(world->mReceiver.StartRecording(world->mMovie, "sw0"), hx::NoError);
                frames(3);
                EXPECT_EQ(world->mReceiver.PauseRecording(true), hx::NoError);
                frames(1);
                EXPECT_EQ(world->mReceiver.PauseRecording(false), hx::NoError);
                frames(2);
                if (i % 3 == 0) {
                    EXPECT_EQ(world->mReceiver.PauseRecording(true), hx::NoError);
                }
                EXPECT_EQ(world->mReceiver.StopRecording(), hx::NoError);
            }
            world->mDone = true;
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";
    EXPECT_TRUE(world->mReceiver.IsRecordingStopped());
    EXPECT_EQ(world->mMovie->mOnEndFrame.observer().GetConnectionCount(), 0u);
    std::string document = "<Recording>";
    size_t written = 0;
    for (const FrameRecordingMovie::Frame& frame : world->mMovie->Frames()) {
        document += "<Frame>" + frame.commands + "</Frame>";
        written += frame.commands.empty() ? 0 : 1;
    }
    EXPECT_GT(written, 0u);
    document += "</Recording>";
    hx::test::TempDir dir;
    const std::string file = dir.File("recording.xml");
    hx::test::WriteFile(file, document);
    std::string errors;
    EXPECT_TRUE(hx::test::XmllintAccepts(file, &errors)) << errors;
    delete world;
}

}  // namespace window_tree_recording_thread_test
