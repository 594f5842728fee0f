// The recorder on a layer timer stepped by hand; each started movie has a
// file-writer thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recording/FlashRecorder.h"
#include "LogCapture.h"
#include "recording/SessionLoggingProxy.h"
#include "time/SteppedLayerTimer.h"
#include "TestSupport.h"
#include "TextPattern.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "flash/FlashTestSupport.h"
#include "replication/SourceConnector.h"

namespace flash_recorder_test {

using al::FlashRecorder;
using service_layer::SWF_Movie;

constexpr int kTicksPerFrame = 12;

// A window manager that notes the recording calls it gets.
class RecordingCallsManager : public service_layer::test::DefaultManager {
public:
    hx::ErrorID StartRecording(const hx::smart_ptr::Ptr<SWF_Movie>& movie, const std::string& name) override
    {
        mStarts.push_back(name);
        mMovie = movie;
        return hx::NoError;
    }
    hx::ErrorID StopRecording() override
    {
        ++mStops;
        mMovie = nullptr;
        return hx::NoError;
    }

    std::vector<std::string> mStarts;
    int mStops = 0;
    hx::smart_ptr::Ptr<SWF_Movie> mMovie;
};

// A pointer source that notes which sinks are connected to it.
class NotingSource : public sl::SourceConnector {
public:
    hx::ErrorID ConnectSink(uint16_t port, sl::SinkConnector& sink) override
    {
        mConnected.push_back({port, &sink});
        return hx::NoError;
    }
    hx::ErrorID ConnectSink(uint16_t port, sl::SinkConnector& sink,
                            const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&) override
    {
        return ConnectSink(port, sink);
    }
    void DisconnectSink(uint16_t port, sl::SinkConnector& sink) override { mDisconnected.push_back({port, &sink}); }
    void DisconnectAll(uint16_t) override {}

    struct Call {
        uint16_t port;
        sl::SinkConnector* sink;
    };
    std::vector<Call> mConnected;
    std::vector<Call> mDisconnected;
};

class FlashRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mDir.path().empty());
        mRecorder = std::make_unique<FlashRecorder>(nullptr, mStore);
    }
    void TearDown() override { mRecorder.reset(); }

    hx::io::Path Folder(const std::string& relative) const
    {
        return hx::io::Path(mDir.File(relative) + "/", false);
    }
    hx::ErrorID Start(const std::string& name, bool paused, const std::string& folder = "A/B")
    {
        return mRecorder->StartRecording(Folder(folder), name, 5, 10, mManager, SWF_Movie::kRecorderLevel, paused);
    }
    hx::ErrorID StartWithPage(const std::string& name, bool paused)
    {
        return mRecorder->StartRecording(Folder("A/B"), name, 5, 10, PlayerFile(), Folder("A/B"), mManager,
                                         SWF_Movie::kRecorderLevel, paused);
    }
    hx::io::Path PlayerFile() const
    {
        return hx::io::Path(mDir.File(std::string("A/Utilities/") + service_layer::gPlayerName), true);
    }
    void Frames(int n) { mTicks.Step(n * kTicksPerFrame); }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(mDir.File(relative)); }

    hx::test::TempDir mDir;
    hx::test::SteppedLayerTimer mTicks;
    hx::configuration::MapPropertyStore mStore;
    RecordingCallsManager mManager;
    std::unique_ptr<FlashRecorder> mRecorder;
};

TEST_F(FlashRecorderTest, ProviderOperationsAnswerNotImplementedOrNothing)
{
    std::string text = "kept";
    int number = 7;
    EXPECT_EQ(mRecorder->SetPropertyAsString("public:x", "y"), hx::vuror_NotImplemented);
    EXPECT_EQ(mRecorder->GetPropertyAsString("public:x", text), hx::vuror_NotImplemented);
    EXPECT_EQ(mRecorder->SetPropertyAsInt("public:x", 1), hx::vuror_NotImplemented);
    EXPECT_EQ(mRecorder->GetPropertyAsInt("public:x", number), hx::vuror_NotImplemented);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 7);
    EXPECT_EQ(mRecorder->StartSending(), hx::NoError);
    EXPECT_EQ(mRecorder->StopSending(), hx::NoError);
    EXPECT_EQ(mRecorder->StartReceiving(), hx::NoError);
    EXPECT_EQ(mRecorder->StopReceiving(), hx::NoError);
    EXPECT_EQ(mRecorder->GetStreamBasedInterface(), mRecorder.get());
    EXPECT_EQ(mRecorder->GetBlockBasedSpInterface(), nullptr);
    EXPECT_EQ(mRecorder->GetPointerRecorder()->GetName(), "sw0");
    EXPECT_EQ(al::LoadExternString(3), "The Macromedia Flash Player 9 is needed to view this content.");
}

TEST_F(FlashRecorderTest, StopWhileIdleIsWrongStateAndKeepsEverything)
{
    NotingSource source;
    ASSERT_EQ(mRecorder->AddSourceConnector(&source, mRecorder->GetPointerPort()), hx::NoError);
    const auto pointer = mRecorder->GetPointerRecorder();
    const auto logger = mRecorder->GetSessionLogger();
    EXPECT_EQ(mRecorder->StopRecording(), hx::sl_WrongState);
    mRecorder->Pause(false);
    mRecorder->Pause(true);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::IDLE);
    EXPECT_EQ(mRecorder->GetMovie(), nullptr);
    EXPECT_EQ(mRecorder->GetPointerRecorder(), pointer);
    EXPECT_EQ(mRecorder->GetSessionLogger(), logger);
    EXPECT_EQ(mRecorder->GetSource(), &source);
    EXPECT_TRUE(source.mDisconnected.empty());
    EXPECT_EQ(mManager.mStops, 0);
}

TEST_F(FlashRecorderTest, SourceConnectorRules)
{
    NotingSource first;
    NotingSource second;
    const uint16_t port = mRecorder->GetPointerPort();
    EXPECT_EQ(mRecorder->RemoveSourceConnector(port), hx::vuror_ServiceTypeUnknown);
    EXPECT_EQ(mRecorder->AddSourceConnector(&first, static_cast<uint16_t>(port + 1)),
              hx::vuror_ServiceTypeNotSupported);
    EXPECT_EQ(mRecorder->GetSource(), nullptr);
    EXPECT_EQ(mRecorder->AddSourceConnector(&first, port), hx::NoError);
    EXPECT_EQ(mRecorder->AddSourceConnector(&second, port), hx::vuror_TooManyTransfersReceiving);
    EXPECT_EQ(mRecorder->GetSource(), &first);
    EXPECT_EQ(mRecorder->RemoveSourceConnector(static_cast<uint16_t>(port + 1)), hx::NoError);
    EXPECT_EQ(mRecorder->GetSource(), &first);
    EXPECT_EQ(mRecorder->RemoveSourceConnector(port), hx::NoError);
    EXPECT_EQ(mRecorder->GetSource(), nullptr);
    EXPECT_TRUE(first.mConnected.empty());
}

TEST_F(FlashRecorderTest, SourceStaysAttachedAndFollowsEachRecording)
{
    NotingSource source;
    const uint16_t port = mRecorder->GetPointerPort();
    ASSERT_EQ(mRecorder->AddSourceConnector(&source, port), hx::NoError);
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(Start("rec" + std::to_string(round), false), hx::NoError);
        ASSERT_EQ(source.mConnected.size(), static_cast<size_t>(round));
        EXPECT_EQ(source.mConnected.back().port, port);
        EXPECT_EQ(source.mConnected.back().sink, mRecorder->GetPointerRecorder().get());
        Frames(2);
        const auto pointer = mRecorder->GetPointerRecorder();
        ASSERT_EQ(mRecorder->StopRecording(), hx::NoError);
        ASSERT_EQ(source.mDisconnected.size(), static_cast<size_t>(round));
        EXPECT_EQ(source.mDisconnected.back().sink, pointer.get());
        EXPECT_NE(mRecorder->GetPointerRecorder(), pointer);
        EXPECT_EQ(mRecorder->GetSource(), &source);
    }
    // Attached while recording: connected at once, and disconnected at removal.
    NotingSource late;
    ASSERT_EQ(mRecorder->RemoveSourceConnector(port), hx::NoError);
    ASSERT_EQ(Start("rec3", false), hx::NoError);
    ASSERT_EQ(mRecorder->AddSourceConnector(&late, port), hx::NoError);
    EXPECT_EQ(late.mConnected.size(), 1u);
    ASSERT_EQ(mRecorder->RemoveSourceConnector(port), hx::NoError);
    EXPECT_EQ(late.mDisconnected.size(), 1u);
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
    EXPECT_EQ(late.mDisconnected.size(), 1u);
}

TEST_F(FlashRecorderTest, RecordingStartsEveryRecorderAndStopWritesTheMovie)
{
    ASSERT_EQ(Start("rec", false), hx::NoError);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::RECORDING);
    EXPECT_TRUE(mRecorder->GetMovie()->IsStarted());
    EXPECT_EQ(mManager.mStarts, std::vector<std::string>{"sw0"});
    EXPECT_EQ(mManager.mMovie, mRecorder->GetMovie());
    EXPECT_EQ(mRecorder->GetSessionLogger()->GetMovie(), mRecorder->GetMovie());
    EXPECT_EQ(mRecorder->GetPointerRecorder()->GetMovie(), mRecorder->GetMovie());
    Frames(3);
    mRecorder->EncodeVersion();
    Frames(1);
    const std::string version = "<call ref=\"fr0\" foo=\"Version\"><arg string=\"" + SWF_Movie::GetVersion() +
                                "\"/><arg string=\"" + SWF_Movie::GetCompatibleVersion() + "\"/></call>";
    EXPECT_NE(mRecorder->GetMovie()->GetRecordingXml().find(version), std::string::npos);
    const auto logger = mRecorder->GetSessionLogger();
    ASSERT_EQ(mRecorder->StopRecording(), hx::NoError);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::IDLE);
    EXPECT_EQ(mRecorder->GetMovie(), nullptr);
    EXPECT_EQ(mManager.mStops, 1);
    EXPECT_EQ(logger->GetState(), al::SessionLoggingSwf::IDLE);
    EXPECT_EQ(mRecorder->GetSessionLogger(), logger);
    EXPECT_EQ(hx::test::ReadFile(mDir.File("A/B/rec.swf")).substr(0, 3), "CWS");
    EXPECT_FALSE(Exists("A/B/rec.mp3"));
}

TEST_F(FlashRecorderTest, StartWhileNotIdleIsWrongStateAndChangesNothing)
{
    ASSERT_EQ(Start("rec", false), hx::NoError);
    const auto movie = mRecorder->GetMovie();
    hx::test::LogCapture log;
    EXPECT_EQ(Start("other", false, "C"), hx::sl_WrongState);
    EXPECT_EQ(mRecorder->StartRecording(Folder("C"), "other", 5, 10, PlayerFile(), Folder("C"), mManager, 4, false),
              hx::sl_WrongState);
    EXPECT_EQ(mRecorder->GetMovie(), movie);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::RECORDING);
    EXPECT_FALSE(Exists("C"));
    EXPECT_EQ(mManager.mStarts.size(), 1u);
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
}

TEST_F(FlashRecorderTest, NameThatIsNoFileNameComponentIsRefusedBeforeAnythingIsMade)
{
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "../up", std::string("a\0b", 3)}) {
        hx::test::LogCapture log;
        EXPECT_EQ(Start(name, false), hx::hx_WrongParameter) << name;
        EXPECT_EQ(StartWithPage(name, false), hx::hx_WrongParameter) << name;
        EXPECT_EQ(log.count(), 2) << name;
        EXPECT_EQ(mRecorder->GetState(), FlashRecorder::IDLE);
        EXPECT_EQ(mRecorder->GetMovie(), nullptr);
        EXPECT_FALSE(Exists("A")) << name;
    }
    EXPECT_TRUE(mManager.mStarts.empty());
}

TEST_F(FlashRecorderTest, FolderThatCannotBeMadeIsReturnedAndLeavesTheRecorderIdle)
{
    hx::test::WriteFile(mDir.File("plain"), "x");
    hx::test::LogCapture log;
    const hx::ErrorID error = Start("rec", false, "plain/B");
    EXPECT_NE(error, hx::NoError);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::IDLE);
    EXPECT_TRUE(mManager.mStarts.empty());
    EXPECT_TRUE(log.Contains("could not create path \"" + mDir.File("plain/B") + "/\" due to: "));
    EXPECT_EQ(mRecorder->StopRecording(), hx::sl_WrongState);
}

// A name the movie's file cannot have (over the 255 bytes of a file name
// with ".swf"): the start fails and leaves the recorder idle, ready for the
// next one, with the pointer source connected and disconnected alike.
TEST_F(FlashRecorderTest, AMovieThatCannotBeMadeFailsTheStartAndLeavesTheRecorderIdle)
{
    const std::string name(300, 'm');
    for (const bool withPage : {false, true}) {
        NotingSource source;
        ASSERT_EQ(mRecorder->AddSourceConnector(&source, mRecorder->GetPointerPort()), hx::NoError);
        hx::test::LogCapture log;
        const hx::ErrorID error = withPage ? StartWithPage(name, false) : Start(name, false);
        EXPECT_NE(error, hx::NoError) << withPage;
        EXPECT_EQ(mRecorder->GetState(), FlashRecorder::IDLE) << withPage;
        EXPECT_EQ(mRecorder->GetMovie(), nullptr) << withPage;
        EXPECT_TRUE(mManager.mStarts.empty()) << withPage;
        EXPECT_EQ(source.mConnected.size(), source.mDisconnected.size()) << withPage;
        EXPECT_GE(log.count(), 1) << withPage;
        ASSERT_EQ(Start("next", false), hx::NoError) << withPage;
        ASSERT_EQ(mRecorder->StopRecording(), hx::NoError) << withPage;
        EXPECT_EQ(mRecorder->RemoveSourceConnector(mRecorder->GetPointerPort()), hx::NoError);
        mManager.mStarts.clear();
    }
}

TEST_F(FlashRecorderTest, AMovieThatCannotBeMadeAtTheFirstResumeEndsTheRecording)
{
    const std::string name(300, 'm');
    ASSERT_EQ(StartWithPage(name, true), hx::NoError);
    ASSERT_EQ(mRecorder->GetState(), FlashRecorder::PREPARED);
    hx::test::LogCapture log;
    mRecorder->Pause(false);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::IDLE);
    EXPECT_EQ(mRecorder->GetMovie(), nullptr);
    EXPECT_EQ(mManager.mStops, 1);
    EXPECT_GE(log.count(), 1);
    EXPECT_EQ(Start("next", false), hx::NoError);
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
}

// 251 bytes: the movie's name fits, the page's (".html") does not. The
// recording runs and says so; the page's error is told apart.
TEST_F(FlashRecorderTest, APageThatCannotBeMadeIsToldApartFromTheRunningRecording)
{
    const std::string name(251, 'p');
    for (const bool paused : {false, true}) {
        ASSERT_EQ(StartWithPage(name, paused), hx::NoError) << paused;
        if (paused) {
            EXPECT_EQ(mRecorder->GetPageResult(), hx::NoError) << "no page is due yet";
            mRecorder->Pause(false);
        }
        EXPECT_EQ(mRecorder->GetState(), FlashRecorder::RECORDING) << paused;
        EXPECT_NE(mRecorder->GetPageResult(), hx::NoError) << paused;
        Frames(1);
        ASSERT_EQ(mRecorder->StopRecording(), hx::NoError) << paused;
        EXPECT_TRUE(Exists("A/B/" + name + ".swf")) << paused;
        std::filesystem::remove(mDir.File("A/B/" + name + ".swf"));
    }
    ASSERT_EQ(StartWithPage("rec", false), hx::NoError);
    EXPECT_EQ(mRecorder->GetPageResult(), hx::NoError) << "each start begins afresh";
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
}

TEST_F(FlashRecorderTest, StartedPausedThenStoppedNeverStartsTheMovie)
{
    NotingSource source;
    ASSERT_EQ(mRecorder->AddSourceConnector(&source, mRecorder->GetPointerPort()), hx::NoError);
    ASSERT_EQ(StartWithPage("rec", true), hx::NoError);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::PREPARED);
    const auto movie = mRecorder->GetMovie();
    const auto pointer = mRecorder->GetPointerRecorder();
    const auto logger = mRecorder->GetSessionLogger();
    EXPECT_FALSE(movie->IsStarted());
    mRecorder->Pause(true);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::PREPARED);
    ASSERT_EQ(mRecorder->StopRecording(), hx::NoError);
    EXPECT_FALSE(movie->IsStarted());
    EXPECT_FALSE(Exists("A/B/rec.swf"));
    EXPECT_FALSE(Exists("A/B/rec.html"));
    EXPECT_EQ(mManager.mStops, 1);
    EXPECT_EQ(pointer->GetState(), service_layer::ShowOwnMouseSwf::IDLE);
    EXPECT_EQ(logger->GetState(), al::SessionLoggingSwf::IDLE);
    EXPECT_EQ(source.mConnected.size(), 1u);
    EXPECT_EQ(source.mDisconnected.size(), 1u);
}

TEST_F(FlashRecorderTest, PageOfARecordingStartedPausedIsWrittenAtTheFirstResumeOnly)
{
    ASSERT_EQ(StartWithPage("rec", true), hx::NoError);
    EXPECT_FALSE(Exists("A/B/rec.html"));
    mRecorder->Pause(false);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::RECORDING);
    EXPECT_TRUE(mRecorder->GetMovie()->IsStarted());
    ASSERT_TRUE(Exists("A/B/rec.html"));
    std::filesystem::remove(mDir.File("A/B/rec.html"));
    Frames(2);
    mRecorder->Pause(true);
    Frames(2);
    mRecorder->Pause(false);
    Frames(1);
    EXPECT_FALSE(Exists("A/B/rec.html"));
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
    // Started running, the page comes with the start.
    EXPECT_EQ(StartWithPage("rec2", false), hx::NoError);
    EXPECT_TRUE(Exists("A/B/rec2.html"));
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
}

TEST_F(FlashRecorderTest, PauseCompletesTheFrameBeingBuiltFirst)
{
    ASSERT_EQ(Start("rec", false), hx::NoError);
    const auto movie = mRecorder->GetMovie();
    Frames(3);
    const int32_t frame = movie->GetCurrentFrame();
    mRecorder->Pause(true);
    EXPECT_EQ(mRecorder->GetState(), FlashRecorder::PAUSED);
    EXPECT_FALSE(movie->IsPaused());
    Frames(1);
    EXPECT_TRUE(movie->IsPaused());
    EXPECT_EQ(movie->GetCurrentFrame(), frame + 1);
    Frames(3);
    EXPECT_EQ(movie->GetCurrentFrame(), frame + 1);
    mRecorder->Pause(false);
    EXPECT_FALSE(movie->IsPaused());
    Frames(2);
    EXPECT_EQ(movie->GetCurrentFrame(), frame + 3);
    // A pause taken back before any frame ends leaves the movie running.
    mRecorder->Pause(true);
    mRecorder->Pause(false);
    Frames(1);
    EXPECT_FALSE(movie->IsPaused());
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
}

TEST_F(FlashRecorderTest, PlayerComesFromUtilitiesBesideTheTargetFolder)
{
    const std::string marker = "player of the folder beside the target";
    std::filesystem::create_directories(mDir.File("A/Utilities"));
    hx::test::WriteFile(PlayerFile().GetCanonicalPath(), marker);
    ASSERT_EQ(Start("rec", false), hx::NoError);
    Frames(2);
    ASSERT_EQ(mRecorder->StopRecording(), hx::NoError);
    const std::string file = hx::test::ReadFile(mDir.File("A/B/rec.swf"));
    const auto movie = flash::test::Uncompressed(flash::test::Bytes(file.begin(), file.end()));
    ASSERT_TRUE(movie);
    EXPECT_NE(std::string(movie->begin(), movie->end()).find(marker), std::string::npos);
}

TEST_F(FlashRecorderTest, DestroyingTheRecorderStopsItsRecording)
{
    ASSERT_EQ(Start("rec", false), hx::NoError);
    Frames(2);
    mRecorder.reset();
    EXPECT_EQ(mManager.mStops, 1);
    const std::string file = hx::test::ReadFile(mDir.File("A/B/rec.swf"));
    const auto movie = flash::test::Uncompressed(flash::test::Bytes(file.begin(), file.end()));
    ASSERT_TRUE(movie);
}

TEST_F(FlashRecorderTest, SessionLoggerJoinsAndLeavesTheProxy)
{
    al::SessionLoggingProxy proxy;
    EXPECT_EQ(mRecorder->AddSourceConnector(proxy), hx::NoError);
    ASSERT_EQ(Start("rec", false), hx::NoError);
    proxy.AddSessionDescription("first", "the comment", 1);
    Frames(2);
    EXPECT_NE(mRecorder->GetMovie()->GetRecordingXml().find("the comment"), std::string::npos);
    EXPECT_EQ(mRecorder->RemoveSourceConnector(proxy), hx::NoError);
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
}

TEST(FlashRecorderNameTest, GenericNameJoinsItsPartsWithOneUnderscore)
{
    struct Case {
        const char* prefix;
        const char* suffix;
        std::string expected;
    };
    for (const Case& c : {Case{nullptr, "only", "only"}, Case{"", "only", "only"}, Case{"pre", "suf", "pre_suf"},
                          Case{"pre", "", "pre"}, Case{"pre", nullptr, "pre"}, Case{nullptr, nullptr, ""}}) {
        EXPECT_EQ(FlashRecorder::GetGenericName(c.prefix, false, false, false, c.suffix), c.expected);
    }
    std::string version = SWF_Movie::GetVersion();
    for (char& ch : version) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    EXPECT_EQ(FlashRecorder::GetGenericName("p", false, false, true, "s"), "p_" + version + "_s");
    const std::string timed = FlashRecorder::GetGenericName("p", true, false, false, nullptr);
    EXPECT_TRUE(hx::test::TextPattern("p_[0-9]{4}_[A-Za-z]+_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}").Matches(timed))
        << timed;
}

TEST(FlashRecorderNameTest, LoginPartIsTheOwnersNameCutAndMadeSafe)
{
    const auto owner = hx::test::RunCommand(
        "python3 -c \"import os, pwd, re; n = pwd.getpwuid(os.geteuid()).pw_name[:31].strip(' ');"
        " print(re.sub('[^A-Za-z0-9]', '_', n), end='')\"");
    ASSERT_TRUE(owner);
    EXPECT_EQ(FlashRecorder::GetGenericName(nullptr, false, true, false, nullptr), *owner);
    EXPECT_EQ(FlashRecorder::GetGenericName("rec", false, true, false, "x"), "rec_" + *owner + "_x");
}

// A hand-driven layer timer whose clock may be read on another thread than
// the one that ticks it.
class SharedClockTimer : public hx::LayerTimer::TickSource {
public:
    SharedClockTimer() : mTimer(16, *this) {}
    ~SharedClockTimer() override { hx::LayerTimer::ReleaseSingleton(); }

    uint64_t Now() override { return mNowQs.load(); }
    void Tick()
    {
        mNowQs += 16'000;
        mTimer.Tick();
    }

    std::atomic<uint64_t> mNowQs{1'000'000};
    hx::LayerTimer mTimer;
};

TEST(FlashRecorderThreadTest, RecordingStartedPausedAndStoppedWhileFramesEnd)
{
    hx::test::TempDir dir;
    SharedClockTimer ticks;
    hx::configuration::MapPropertyStore store;
    RecordingCallsManager manager;
    FlashRecorder recorder(nullptr, store);
    std::atomic<bool> done{false};
    std::thread timerThread([&] {
        while (!done) {
            ticks.Tick();
        }
    });
    for (int round = 0; round < 3; ++round) {
        const std::string name = "rec" + std::to_string(round);
        ASSERT_EQ(recorder.StartRecording(hx::io::Path(dir.File("A/B") + "/", false), name, 25, 1, manager,
                                          SWF_Movie::kRecorderLevel, round == 1),
                  hx::NoError);
        for (int i = 0; i < 40; ++i) {
            recorder.Pause(i % 3 == 0);
            std::this_thread::yield();
        }
        EXPECT_EQ(recorder.StopRecording(), hx::NoError);
    }
    done = true;
    timerThread.join();
    for (int round = 0; round < 3; ++round) {
        const std::string file = hx::test::ReadFile(dir.File("A/B/rec" + std::to_string(round) + ".swf"));
        EXPECT_TRUE(flash::test::Uncompressed(flash::test::Bytes(file.begin(), file.end()))) << round;
    }
}

}  // namespace flash_recorder_test
