// The pointer recorder over a test movie that keeps each frame's commands:
// its states, what it writes at ordinary and key frames, and the exact
// command texts, each a well-formed document for xmllint.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "LogCapture.h"
#include "remote_control/PointerChannelTestSupport.h"
#include "pointer/ShowOwnMouseSwf.h"
#include "time/SteppedLayerTimer.h"
#include "TestSupport.h"
#include "flash/FrameRecordingMovie.h"

namespace {

using service_layer::ShowOwnMouseSwf;
using service_layer::SWF_Movie;
using service_layer::test::FrameRecordingMovie;
using service_layer::test::OwnMousePeer;
namespace ie = service_layer::InputEvents;
using MoviePtr = hx::smart_ptr::Ptr<FrameRecordingMovie>;

constexpr uint32_t kWrongState = 0x20003;

std::string Shape(const char* name)
{
    return std::string("<call ref=\"sw0\" foo=\"SetMouseShape\"><arg string=\"") + name + "\"/></call>";
}
std::string Position(int32_t x, int32_t y)
{
    return "<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"" + std::to_string(x) + "\"/><arg int=\"" +
           std::to_string(y) + "\"/></call>";
}

class ShowOwnMouseSwfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mSource.ConnectSink(mSource.GetPort(), mRecorder), hx::NoError);
        // Past the movie's first frame and its first key frame.
        mMovie->NextFrame(false, false);
        mMovie->NextFrame(false, false);
    }
    void TearDown() override { mSource.DisconnectAll(mSource.GetPort()); }

    void Message(ie::MOUSE_SHAPE_NAME shape, hx::Point position)
    {
        ASSERT_EQ(mSource.mMouseCall.Update(-1, uint64_t{1}, varno::Handle(), varno::Handle(),
                                            static_cast<unsigned char>(shape), position, ie::rfbButton1MaskDown),
                  hx::NoError);
    }
    // Ends the frame in progress; its commands.
    std::string EndFrame()
    {
        mMovie->NextFrame(false, false);
        return mMovie->Frames().back().commands;
    }
    // The commands of a frame that ends as a key frame.
    std::string EndKeyFrame()
    {
        mMovie->PretendMovieData();
        while (mMovie->GetCurrentFrame() < kKeyFrameDue) {
            mMovie->NextFrame(false, true);
        }
        mMovie->NextFrame(false, false);
        EXPECT_TRUE(mMovie->Frames().back().keyFrame);
        return mMovie->Frames().back().commands;
    }

    // Frame rate 5, key frames at most every 10 seconds.
    static constexpr int32_t kKeyFrameDue = 1 + 5 * 10;

    OwnMousePeer mSource;
    ShowOwnMouseSwf mRecorder{"sw0"};
    MoviePtr mMovie{new FrameRecordingMovie()};
};

TEST_F(ShowOwnMouseSwfTest, TheStateTableGivesItsResultsAndConnections)
{
    struct Case {
        const char* name;
        std::function<void(ShowOwnMouseSwf&, const MoviePtr&)> before;
        std::function<hx::ErrorID(ShowOwnMouseSwf&, const MoviePtr&)> operation;
        uint32_t result;
        ShowOwnMouseSwf::State state;
        bool writes;
    };
    auto none = [](ShowOwnMouseSwf&, const MoviePtr&) {};
    auto recording = [](ShowOwnMouseSwf& r, const MoviePtr& m) { ASSERT_EQ(r.StartRecording(m), hx::NoError); };
    auto paused = [](ShowOwnMouseSwf& r, const MoviePtr& m) {
        ASSERT_EQ(r.StartRecording(m), hx::NoError);
        ASSERT_EQ(r.PauseRecording(true), hx::NoError);
    };
    auto start = [](ShowOwnMouseSwf& r, const MoviePtr& m) { return r.StartRecording(m); };
    auto stop = [](ShowOwnMouseSwf& r, const MoviePtr&) { return r.StopRecording(); };
    auto pause = [](ShowOwnMouseSwf& r, const MoviePtr&) { return r.PauseRecording(true); };
    auto resume = [](ShowOwnMouseSwf& r, const MoviePtr&) { return r.PauseRecording(false); };
    using S = ShowOwnMouseSwf;
    const std::vector<Case> cases = {
        {"idle start", none, start, 0, S::RECORDING, true},
        {"recording start", recording, start, kWrongState, S::RECORDING, true},
        {"paused start", paused, start, kWrongState, S::PAUSED, false},
        {"recording stop", recording, stop, 0, S::IDLE, false},
        {"paused stop", paused, stop, 0, S::IDLE, false},
        {"idle stop", none, stop, kWrongState, S::IDLE, false},
        {"idle pause", none, pause, kWrongState, S::IDLE, false},
        {"idle resume", none, resume, kWrongState, S::IDLE, false},
        {"recording resume", recording, resume, 0, S::RECORDING, true},
        {"recording pause", recording, pause, 0, S::PAUSED, false},
        {"paused pause", paused, pause, 0, S::PAUSED, false},
        {"paused resume", paused, resume, 0, S::RECORDING, true},
    };
    for (const Case& c : cases) {
        ShowOwnMouseSwf recorder("sw0");
        const MoviePtr movie(new FrameRecordingMovie());
        movie->NextFrame(false, false);
        movie->NextFrame(false, false);
        c.before(recorder, movie);
        EXPECT_EQ(static_cast<uint32_t>(c.operation(recorder, movie)), c.result) << c.name;
        EXPECT_EQ(recorder.GetState(), c.state) << c.name;
        EXPECT_EQ(recorder.GetMovie() == movie, c.state != S::IDLE) << c.name;
        hx::Point moved(4, 4);
        varno::Handle unset;
        uint64_t time = 0;
        unsigned char shape = ie::ARROW;
        ie::MODIFIERS modifiers = ie::rfbNone;
        recorder.HandleRcpShowOwnMouse(time, unset, unset, shape, moved, modifiers);
        movie->NextFrame(false, false);
        EXPECT_EQ(!movie->Frames().back().commands.empty(), c.writes) << c.name;
    }
}

TEST_F(ShowOwnMouseSwfTest, ASecondStartKeepsTheFirstMovie)
{
    ASSERT_EQ(mRecorder.StartRecording(mMovie), hx::NoError);
    const MoviePtr other(new FrameRecordingMovie());
    EXPECT_EQ(mRecorder.StartRecording(other), hx::sl_WrongState);
    EXPECT_EQ(mRecorder.GetMovie(), mMovie);
    EXPECT_EQ(mRecorder.StartRecording(nullptr), hx::sl_WrongState);
    EXPECT_EQ(mRecorder.StopRecording(), hx::NoError);
    EXPECT_EQ(mRecorder.StartRecording(nullptr), hx::hx_WrongParameter);
    EXPECT_EQ(mRecorder.GetState(), ShowOwnMouseSwf::IDLE);
}

TEST_F(ShowOwnMouseSwfTest, TheFirstOrdinaryFrameWritesNothingUnchanged)
{
    ASSERT_EQ(mRecorder.StartRecording(mMovie), hx::NoError);
    EXPECT_EQ(EndFrame(), "");
}

TEST_F(ShowOwnMouseSwfTest, AKeyFrameWritesPositionThenShapeEvenUnchanged)
{
    ASSERT_EQ(mRecorder.StartRecording(mMovie), hx::NoError);
    EXPECT_EQ(EndKeyFrame(), Position(0, 0) + Shape("QL_NONE"));
    Message(ie::HAND, hx::Point(3, 4));
    EXPECT_EQ(EndFrame(), Shape("QL_HAND") + Position(3, 4));
    EXPECT_EQ(EndFrame(), "");
}

TEST_F(ShowOwnMouseSwfTest, AnOrdinaryFrameWritesTheLatestChangesShapeFirst)
{
    ASSERT_EQ(mRecorder.StartRecording(mMovie), hx::NoError);
    for (int i = 0; i < 10; ++i) {
        Message(i % 2 ? ie::IBEAM : ie::WAIT, hx::Point(10 * i, -i));
    }
    EXPECT_EQ(EndFrame(), Shape("QL_IBEAM") + Position(90, -9));
    Message(ie::IBEAM, hx::Point(-1180, 50));
    EXPECT_EQ(EndFrame(), Position(-1180, 50)) << "a negative coordinate with its sign";
    Message(ie::ARROW, hx::Point(-1180, 50));
    EXPECT_EQ(EndFrame(), Shape("QL_ARROW"));
}

TEST_F(ShowOwnMouseSwfTest, APauseWritesNothingAndTheResumeWritesWhatChanged)
{
    ASSERT_EQ(mRecorder.StartRecording(mMovie), hx::NoError);
    ASSERT_EQ(mRecorder.PauseRecording(true), hx::NoError);
    Message(ie::CROSS, hx::Point(7, 8));
    EXPECT_EQ(EndFrame(), "");
    ASSERT_EQ(mRecorder.PauseRecording(false), hx::NoError);
    EXPECT_EQ(EndFrame(), Shape("QL_CROSS") + Position(7, 8));
    ASSERT_EQ(mRecorder.PauseRecording(true), hx::NoError);
    EXPECT_EQ(mRecorder.StopRecording(), hx::NoError);
    EXPECT_EQ(mRecorder.GetState(), ShowOwnMouseSwf::IDLE);
    EXPECT_FALSE(mRecorder.GetMovie());
    Message(ie::HELP, hx::Point(1, 1));
    EXPECT_EQ(EndFrame(), "");
}

TEST_F(ShowOwnMouseSwfTest, TheCommandsAreTheirExactTextsAndWellFormed)
{
    ASSERT_EQ(mRecorder.StartRecording(mMovie), hx::NoError);
    mRecorder.EncodeSetMousePos("sw0", hx::Point(-5, 7));
    mRecorder.EncodeSetMouseShape("sw0", ie::IBEAM);
    mRecorder.EncodeMouseClick("sw0", static_cast<ie::MODIFIERS>(ie::rfbButton1MaskDown | ie::rfbButton2MaskDown));
    const std::vector<std::string> expected = {
        "<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"-5\"/><arg int=\"7\"/></call>",
        "<call ref=\"sw0\" foo=\"SetMouseShape\"><arg string=\"QL_IBEAM\"/></call>",
        "<call ref=\"sw0\" foo=\"SetModifiers\"><arg int=\"0x30\"/></call>",
    };
    EXPECT_EQ(EndFrame(), expected[0] + expected[1] + expected[2]);
    hx::test::TempDir dir;
    for (const std::string& command : expected) {
        const std::string file = dir.File("command.xml");
        hx::test::WriteFile(file, command);
        std::string errors;
        EXPECT_TRUE(hx::test::XmllintAccepts(file, &errors)) << command << ": " << errors;
    }
}

TEST_F(ShowOwnMouseSwfTest, ShapesOutsideTheTableAreRecordedAsNone)
{
    struct Case {
        unsigned char shape;
        const char* name;
    };
    for (const Case& c : {Case{0, "QL_ARROW"}, Case{6, "QL_APPSTARTING"}, Case{14, "QL_HELP"}, Case{15, "QL_NONE"},
                          Case{16, "QL_NONE"}, Case{255, "QL_NONE"}}) {
        EXPECT_STREQ(ShowOwnMouseSwf::ShapeName(c.shape), c.name) << int{c.shape};
    }
    ASSERT_EQ(mRecorder.StartRecording(mMovie), hx::NoError);
    Message(ie::HAND, hx::Point(0, 0));
    EndFrame();
    Message(static_cast<ie::MOUSE_SHAPE_NAME>(200), hx::Point(0, 0));
    EXPECT_EQ(EndFrame(), Shape("QL_NONE"));
}

TEST_F(ShowOwnMouseSwfTest, WithoutAMovieTheEncodersWriteNothing)
{
    mRecorder.EncodeSetMousePos("sw0", hx::Point(1, 1));
    mRecorder.EncodeMouseClick("sw0", ie::rfbNone);
    EXPECT_EQ(EndFrame(), "");
    EXPECT_EQ(mRecorder.SetMovie(mMovie), hx::NoError);
    EXPECT_EQ(mRecorder.GetState(), ShowOwnMouseSwf::IDLE);
    mRecorder.EncodeMouseClick("sw0", ie::rfbNone);
    EXPECT_EQ(EndFrame(), "<call ref=\"sw0\" foo=\"SetModifiers\"><arg int=\"0x0\"/></call>");
    EXPECT_EQ(mRecorder.SetMovie(nullptr), hx::NoError);
    ASSERT_EQ(mRecorder.StartRecording(mMovie), hx::NoError);
    EXPECT_EQ(mRecorder.SetMovie(nullptr), hx::sl_WrongState) << "the movie changes only while idle";
    EXPECT_EQ(mRecorder.GetMovie(), mMovie);
}

TEST_F(ShowOwnMouseSwfTest, TheRecorderIsNamedAndListensOnTheChannelsPort)
{
    EXPECT_EQ(mRecorder.GetName(), "sw0");
    EXPECT_EQ(ShowOwnMouseSwf().GetName(), "");
    EXPECT_EQ(mRecorder.GetClassId(), 0xFED4);
    EXPECT_EQ(mRecorder.GetPort(), 0xFED4 & 0x3FFF);
    EXPECT_EQ(mRecorder.GetClassVersion().GetVersion(), "1.9");
}

// The recorder attached to a pointer source that already shows the pointer:
// the next frame has it.
TEST(ShowOwnMouseSwfSourceTest, ARecorderThatConnectsLaterGetsThePointerAtOnce)
{
    hx::test::SteppedLayerTimer timer;
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server =
        service::remote_control::InputControlServer::LocalCreate(nullptr);
    server->mShowOwnMouse = false;
    {
        service_layer::ShowOwnMouseClient client(server);
        pointer_test::SetPointer(*server, ie::IBEAM, hx::Point(12, -3));
        client.EnableShowOwnMouse();
        timer.Step(4);
        ShowOwnMouseSwf recorder("sw0");
        const MoviePtr movie(new FrameRecordingMovie());
        movie->NextFrame(false, false);
        movie->NextFrame(false, false);
        ASSERT_EQ(recorder.StartRecording(movie), hx::NoError);
        ASSERT_EQ(client.ConnectSink(client.GetPort(), recorder), hx::NoError);
        movie->NextFrame(false, false);
        EXPECT_EQ(movie->Frames().back().commands, Shape("QL_IBEAM") + Position(12, -3));
        client.DisableShowOwnMouse();
        movie->NextFrame(false, false);
        EXPECT_EQ(movie->Frames().back().commands, Shape("QL_NONE"));
        client.DisconnectAll(client.GetPort());
        EXPECT_EQ(recorder.StopRecording(), hx::NoError);
    }
    server = nullptr;
    service::remote_control::InputControlServer::LocalDestroy();
}

}  // namespace
