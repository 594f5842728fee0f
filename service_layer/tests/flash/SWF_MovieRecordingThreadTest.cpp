// Recordings written to files on a layer timer stepped by hand (the file
// stream's worker is a thread of its own), read back with the SWF tag walk
// and with parsers nobody here wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Delegate.h"
#include "FlashTestSupport.h"
#include "LogCapture.h"
#include "time/SteppedLayerTimer.h"
#include "TestSupport.h"
#include "TextPattern.h"
#include "flash/SWF_Movie.h"
#include "flash/SwfFileOutStream.h"
#include "support/OutsideService.h"

namespace swf_movie_recording_test {

using service_layer::SWF_Movie;
using namespace flash::test;
namespace bmp = service_layer::bmp_processing;

constexpr int kTicksPerFrame = 12;

// 2010-01-15 09:30:00 local time, the moment of the example frame.
std::time_t ExampleMoment()
{
    std::tm local{};
    local.tm_year = 110;
    local.tm_mon = 0;
    local.tm_mday = 15;
    local.tm_hour = 9;
    local.tm_min = 30;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// What a frame slot does: note the event, add a command, pause.
class FrameSlots : public hx::delegate::comfort::CallBack {
public:
    explicit FrameSlots(SWF_Movie& movie)
    {
        movie.mOnEndFrame.connect(this, &FrameSlots::OnEvent);
        movie.mOnVeryFirstFrame.connect(this, &FrameSlots::OnEvent);
        movie.mOnVeryLastFrame.connect(this, &FrameSlots::OnEvent);
    }
    ~FrameSlots() { disconnect_all(); }

    void OnEvent(SWF_Movie* movie, SWF_Movie::MovieEventType type)
    {
        mEvents.push_back(type);
        if (!mCommand.empty()) {
            movie->AddXMLCommandToFrame(mCommand);
        }
        if (mPause) {
            mPause = false;
            movie->Pause(true);
        }
        if (mPicture) {
            mPicture(*movie);
        }
    }

    std::vector<int> mEvents;
    std::string mCommand;
    bool mPause = false;
    std::function<void(SWF_Movie&)> mPicture;
};

// The Frame elements of a recording XML, one string each.
std::vector<std::string> FrameElements(const std::string& xml)
{
    std::vector<std::string> out;
    const hx::test::TextPattern element("<Frame [^>]*>.*?</Frame>\n");
    for (const std::vector<std::string>& found : element.FindAll(xml)) {
        out.push_back(found[0]);
    }
    return out;
}

std::string Attribute(const std::string& element, const std::string& name)
{
    std::vector<std::string> match;
    if (hx::test::TextPattern(" " + name + "=\"([^\"]*)\"").Find(element, match)) {
        return match[1];
    }
    return {};
}

// One recording on the stepped timer, in a folder of its own that is also
// the working directory while the test runs.
class RecordingMovieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mDir.path().empty());
        mOldFolder = std::filesystem::current_path();
        mOracleDir = std::filesystem::absolute(OracleDir()).string();
        std::filesystem::current_path(mDir.path());
        NewMovie(10, SWF_Movie::kRecorderByteLimit);
    }
    // A movie of 5 frames per second at the recorder's level, the player
    // in the test's folder.
    void NewMovie(int keyFrameFactor, int byteLimit)
    {
        mSlots.reset();
        mMovie = new SWF_Movie(5, SWF_Movie::kRecorderLevel, keyFrameFactor, byteLimit,
                               hx::io::Path(mDir.path().string() + "/", false));
        mMovie->SetWallClock(&ExampleMoment);
        mSlots.reset(new FrameSlots(*mMovie));
    }
    void TearDown() override
    {
        mSlots.reset();
        mMovie = nullptr;
        std::filesystem::current_path(mOldFolder);
    }

    std::string FilePath() const { return mDir.File("rec.swf"); }
    hx::ErrorID Start() { return mMovie->Start(hx::io::Path(FilePath(), true), hx::Point(64, 48)); }
    // n frames built: the timer's first tick builds frame 0.
    void Frames(int n) { mTicks.Step(n * kTicksPerFrame); }

    // The file's movie, inflated.
    Bytes Written() const
    {
        const std::string text = hx::test::ReadFile(FilePath());
        const std::optional<Bytes> movie = Uncompressed(Bytes(text.begin(), text.end()));
        EXPECT_TRUE(movie.has_value());
        return movie.value_or(Bytes());
    }

    hx::test::SteppedLayerTimer mTicks;
    hx::test::TempDir mDir;
    std::filesystem::path mOldFolder;
    // The outside parsers' folder, found before the working directory moves.
    std::string mOracleDir;
    hx::smart_ptr::Ptr<SWF_Movie> mMovie;
    std::unique_ptr<FrameSlots> mSlots;
};

// A palette layer of random tiles over the whole bitmap, and a full mask.
struct FilledPalette {
    FilledPalette(const hx::Point& tiles, unsigned seed) : model(tiles), mask(MaskOf(tiles, true))
    {
        std::mt19937 rng(seed);
        for (int n = 0; n < tiles.x * tiles.y; ++n) {
            model.Fill(n % tiles.x, n / tiles.x, rng, 200);
        }
    }
    PaletteModel model;
    hx::BitArray mask;
};

// DefineBinaryData bodies by id (without the id and reserved word).
std::map<int, Bytes> Binaries(const Bytes& movie)
{
    std::map<int, Bytes> out;
    for (const Tag& tag : Tags(movie)) {
        if (tag.code == flash::kTagDefineBinaryData && tag.length >= 6) {
            out[U16At(movie, tag.bodyAt)] = Bytes(movie.begin() + static_cast<long>(tag.bodyAt) + 6,
                                                   movie.begin() + static_cast<long>(tag.bodyAt + tag.length));
        }
    }
    return out;
}

std::string TextOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(SWF_MovieTimingTest, TicksPerFrameAndEffectiveRateFollowTheTimersTick)
{
    hx::test::SteppedLayerTimer ticks;
    struct Case {
        int rate;
        int ticks;
        int effective;
    };
    for (const Case c : {Case{5, 12, 5}, Case{1, 62, 1}, Case{25, 2, 31}, Case{62, 1, 62}, Case{63, 0, 0},
                         Case{0, 0, 0}}) {
        SWF_Movie movie(c.rate, 10);
        EXPECT_EQ(movie.GetTicksPerFrame(), c.ticks) << c.rate;
        EXPECT_EQ(movie.GetEffectiveFrameRate(), c.effective) << c.rate;
    }
}

TEST(SWF_MovieTimingTest, VersionsAndTheMetadataText)
{
    EXPECT_EQ(SWF_Movie::GetVersion(), "1.89");
    EXPECT_EQ(SWF_Movie::GetCompatibleVersion(), "1.44");
    const std::string metadata = SWF_Movie::MetadataXml("http://host/qvl/player/");
    const std::string body = "<metadata>\t<playerlocations>\t\t<location>../Utilities/quorvel_session_player_8_01.swf"
                             "</location>\t\t<location>http://host/qvl/player/quorvel_session_player_8_01.swf"
                             "</location>\t</playerlocations>\t<audiodatapath></audiodatapath></metadata>";
    ASSERT_GT(metadata.size(), body.size());
    EXPECT_EQ(metadata.substr(metadata.size() - body.size()), body);
    EXPECT_EQ(metadata.rfind("<!--", 0), 0u);
    EXPECT_EQ(metadata.find('\n'), std::string::npos);
}

TEST_F(RecordingMovieTest, ARateTheTimerCannotKeepIsRefused)
{
    for (const int rate : {0, 63}) {
        hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(rate, 10));
        EXPECT_EQ(movie->Start(hx::io::Path(FilePath(), true), hx::Point(8, 8)), hx::hx_WrongParameter) << rate;
        EXPECT_FALSE(movie->IsStarted());
        EXPECT_FALSE(std::filesystem::exists(FilePath()));
    }
}

TEST_F(RecordingMovieTest, StartTwiceStopUnstartedAndAnUncreatableFile)
{
    EXPECT_EQ(mMovie->Stop(), hx::sl_WrongState);
    {
        hx::test::LogCapture log;
        EXPECT_EQ(mMovie->Start(hx::io::Path(mDir.File("missing/rec.swf"), true), hx::Point(8, 8)),
                  hx::hx_CouldNotCreateFile);
        EXPECT_TRUE(log.Contains("could not swf recording create file due to: ")) << log.last();
    }
    EXPECT_FALSE(mMovie->IsStarted());
    ASSERT_EQ(Start(), hx::NoError);
    EXPECT_EQ(Start(), hx::sl_WrongState);
    EXPECT_EQ(mMovie->Stop(), hx::NoError);
    EXPECT_EQ(mMovie->Stop(), hx::sl_WrongState);
}

TEST_F(RecordingMovieTest, TheFrameTimerRunsEveryTwelveTicksUnderItsName)
{
    ASSERT_EQ(Start(), hx::NoError);
    // Frame 0 is built within the first period, then one frame every
    // twelve ticks.
    int ticks = 0;
    while (mMovie->GetCurrentFrame() == 0 && ticks <= kTicksPerFrame) {
        mTicks.Step(1);
        ++ticks;
    }
    ASSERT_EQ(mMovie->GetCurrentFrame(), 1);
    mTicks.Step(kTicksPerFrame - 1);
    EXPECT_EQ(mMovie->GetCurrentFrame(), 1);
    mTicks.Step(1);
    EXPECT_EQ(mMovie->GetCurrentFrame(), 2);
    // A frame that takes time on the timer's clock, so that the profile
    // lists the frame timer.
    mSlots->mPicture = [this](SWF_Movie&) { mTicks.mNowQs += 7; };
    Frames(1);
    hx::test::LogCapture log;
    hx::LayerTimer::DumpProfile(&mTicks.mTimer, 0);
    EXPECT_TRUE(log.Contains("\"service_layer::SWF_Movie::Start (Line 275)\"")) << log.last();
}

TEST_F(RecordingMovieTest, FirstFrameThenKeyFrameAndTheExampleElement)
{
    mMovie->AddXMLCommandToFrame("<before/>");
    ASSERT_EQ(Start(), hx::NoError);
    Frames(1);
    EXPECT_EQ(mSlots->mEvents, std::vector<int>{SWF_Movie::VERY_FIRST_FRAME});
    // Nothing to say in frame 0: no element.
    EXPECT_EQ(FrameElements(mMovie->GetRecordingXml()).size(), 0u);
    Frames(1);
    EXPECT_EQ(mSlots->mEvents.back(), SWF_Movie::END_KEY_FRAME);
    const std::vector<std::string> frames = FrameElements(mMovie->GetRecordingXml());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], "<Frame  Offset=\"0\" IsKeyFrame=\"true\" CurrentTime=\"2010-01-15T09:30:00\" "
                         "Frame=\"1\"></Frame>\n");
    EXPECT_EQ(mMovie->GetRecordingXml().rfind(SWF_Movie::XmlHead(), 0), 0u);
    // The interval alone makes no key frame.
    Frames(60);
    EXPECT_EQ(std::count(mSlots->mEvents.begin(), mSlots->mEvents.end(), SWF_Movie::END_KEY_FRAME), 1);
    EXPECT_EQ(FrameElements(mMovie->GetRecordingXml()).size(), 1u);
    EXPECT_EQ(mMovie->GetCurrentFrame(), 62);
}

TEST_F(RecordingMovieTest, CommandsWhilePausedGoIntoTheFirstFrameAfterTheResume)
{
    ASSERT_EQ(Start(), hx::NoError);
    Frames(3);
    mSlots->mPause = true;
    mSlots->mCommand = "<p/>";
    Frames(1);
    mSlots->mCommand.clear();
    mMovie->AddXMLCommandToFrame("<while/>");
    Frames(5);
    EXPECT_EQ(mMovie->GetCurrentFrame(), 4);
    mMovie->Pause(false);
    Frames(1);
    const std::vector<std::string> frames = FrameElements(mMovie->GetRecordingXml());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], "<Frame  IsBeginPause=\"true\" CurrentTime=\"2010-01-15T09:30:00\" Frame=\"3\"><p/></Frame>\n");
    EXPECT_EQ(frames[2],
              "<Frame  IsEndPause=\"true\" CurrentTime=\"2010-01-15T09:30:00\" Frame=\"4\"><while/></Frame>\n");
}

TEST_F(RecordingMovieTest, APauseAndAResumeBeforeTheNextFrameCancel)
{
    ASSERT_EQ(Start(), hx::NoError);
    Frames(2);
    mMovie->Pause(true);
    mMovie->Pause(false);
    mSlots->mCommand = "<c/>";
    Frames(1);
    const std::vector<std::string> frames = FrameElements(mMovie->GetRecordingXml());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], "<Frame  Frame=\"2\"><c/></Frame>\n");
}

TEST_F(RecordingMovieTest, StopBeforeTheFirstTickBuildsFrameZeroAsTheLastFrame)
{
    ASSERT_EQ(Start(), hx::NoError);
    ASSERT_EQ(mMovie->Stop(), hx::NoError);
    EXPECT_EQ(mSlots->mEvents, std::vector<int>{SWF_Movie::VERY_FIRST_FRAME});
    const std::map<int, Bytes> binaries = Binaries(Written());
    ASSERT_TRUE(binaries.count(2));
    const std::string xml = TextOf(binaries.at(2));
    EXPECT_EQ(xml, SWF_Movie::XmlHead() +
                       "<Frame  Offset=\"0\" IsEndPause=\"true\" IsLastFrame=\"true\" "
                       "CurrentTime=\"2010-01-15T09:30:00\" Frame=\"0\"></Frame>\n"
                       "<Header NumberFrames=\"1\" FramesPerSecond=\"5\" RecordingStartTime=\"2010-01-15T09:30:00\" "
                       "RecordingStopTime=\"2010-01-15T09:30:00\">\n</Header>\n</Recording>\n");
}

TEST_F(RecordingMovieTest, TheLastFrameCarriesTheEndOfAPauseAndOneCatchUpFrameFollows)
{
    ASSERT_EQ(Start(), hx::NoError);
    Frames(3);
    ASSERT_EQ(mMovie->Stop(), hx::NoError);
    EXPECT_EQ(mSlots->mEvents.back(), SWF_Movie::VERY_LAST_FRAME);
    const std::string xml = TextOf(Binaries(Written()).at(2));
    const std::vector<std::string> frames = FrameElements(xml);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], "<Frame  Offset=\"0\" IsEndPause=\"true\" IsLastFrame=\"true\" "
                         "CurrentTime=\"2010-01-15T09:30:00\" Frame=\"3\"></Frame>\n");
    EXPECT_NE(xml.find("<Header NumberFrames=\"5\" "), std::string::npos) << xml;
    EXPECT_NE(xml.find(">\n<KeyFrames Frame=\"1\"/>\n</Header>\n</Recording>\n"), std::string::npos) << xml;
}

TEST_F(RecordingMovieTest, PicturesAnnounceTheirSubMovieAndTheLastFrameRollsOver)
{
    FilledPalette pictures(hx::Point(4, 3), 22111);
    const PaletteModel& model = pictures.model;
    const hx::BitArray& mask = pictures.mask;
    ASSERT_EQ(Start(), hx::NoError);
    Frames(2);
    SWF_Movie::PlacedBitmaps placed;
    mSlots->mPicture = [&](SWF_Movie& movie) {
        movie.AddBitmapToFrame(model.bitmap, hx::Rect(0, 0, 4, 3), bmp::PALETTE_LAYER, mask, placed);
    };
    Frames(1);
    mSlots->mPicture = nullptr;
    ASSERT_EQ(placed.size(), 1u);
    const uint64_t subMovie = mMovie->GetFullSubMovieSize();
    Frames(1);
    ASSERT_EQ(mMovie->Stop(), hx::NoError);
    const std::map<int, Bytes> binaries = Binaries(Written());
    const std::vector<std::string> frames = FrameElements(TextOf(binaries.at(2)));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], "<Frame  Offset=\"0\" Frame=\"2\"></Frame>\n");
    // Its ShowFrame and End tags close the sub-movie at roll-over.
    EXPECT_EQ(Attribute(frames[2], "Offset"), std::to_string(subMovie + 4));
    EXPECT_EQ(Attribute(frames[2], "IsLastFrame"), "true");
    // The movie data holds both sub-movies whole.
    const Bytes& data = binaries.at(1);
    ASSERT_GT(data.size(), subMovie + 8);
    EXPECT_EQ(data[0], 'F');
    EXPECT_EQ(data[subMovie + 4], 'F');
}

TEST_F(RecordingMovieTest, AFrameWhosePicturesFillASubMovieAnnouncesIt)
{
    FilledPalette pictures(hx::Point(2, 2), 5);
    const PaletteModel& model = pictures.model;
    const hx::BitArray& mask = pictures.mask;
    NewMovie(10, 100);
    std::vector<uint64_t> starts;
    mSlots->mPicture = [&](SWF_Movie& movie) {
        if (movie.GetCurrentFrame() == 2 || movie.GetCurrentFrame() == 4) {
            starts.push_back(movie.GetFullSubMovieSize());
            SWF_Movie::PlacedBitmaps placed;
            movie.AddBitmapToFrame(model.bitmap, hx::Rect(0, 0, 2, 2), bmp::PALETTE_LAYER, mask, placed);
        }
    };
    ASSERT_EQ(Start(), hx::NoError);
    Frames(6);
    const std::vector<std::string> frames = FrameElements(mMovie->GetRecordingXml());
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(frames[1], "<Frame  Offset=\"0\" Frame=\"2\"></Frame>\n");
    // The second sub-movie starts where the first ended, its empty head
    // included.
    EXPECT_LT(starts[0], starts[1]);
    EXPECT_EQ(Attribute(frames[2], "Frame"), "4");
    EXPECT_NE(Attribute(frames[2], "Offset"), "");
    EXPECT_NE(Attribute(frames[2], "Offset"), "0");
}

TEST_F(RecordingMovieTest, WithoutPlayerTheMetadataTakesIdThree)
{
    ASSERT_EQ(Start(), hx::NoError);
    Frames(2);
    ASSERT_EQ(mMovie->Stop(), hx::NoError);
    const Bytes movie = Written();
    const std::map<int, Bytes> binaries = Binaries(movie);
    ASSERT_EQ(binaries.size(), 3u);
    EXPECT_EQ(TextOf(binaries.at(3)), SWF_Movie::MetadataXml(SWF_Movie::kDefaultPlayerWebFolder));
    std::vector<int> codes;
    for (const Tag& tag : Tags(movie)) {
        codes.push_back(tag.code);
    }
    EXPECT_EQ(codes, (std::vector<int>{69, 9, 77, 87, 87, 87, 82, 76, 1, 0}));
}

TEST_F(RecordingMovieTest, PlayerAndSpinnerAreEmbeddedInTheirOrder)
{
    hx::test::WriteFile(mDir.File(service_layer::gPlayerName), std::string(3000, 'P'));
    hx::test::WriteFile(mDir.File(SWF_Movie::kSpinnerName), std::string(700, 'S'));
    ASSERT_EQ(Start(), hx::NoError);
    Frames(2);
    ASSERT_EQ(mMovie->Stop(), hx::NoError);
    const std::map<int, Bytes> binaries = Binaries(Written());
    ASSERT_EQ(binaries.size(), 5u);
    EXPECT_EQ(TextOf(binaries.at(3)), std::string(3000, 'P'));
    EXPECT_EQ(TextOf(binaries.at(5)), std::string(700, 'S'));
    EXPECT_EQ(TextOf(binaries.at(4)).rfind("<!--", 0), 0u);
}

TEST_F(RecordingMovieTest, AfterAPauseTheFrameCountKeepsToTheUnpausedTime)
{
    ASSERT_EQ(Start(), hx::NoError);
    // A second recorded, three paused, then a timer that stalls for a
    // second, then one more second: three seconds of frames.
    const int secondTicks = 1000 / 16;
    mTicks.Step(secondTicks);
    mMovie->Pause(true);
    mTicks.Step(3 * secondTicks);
    mMovie->Pause(false);
    mTicks.mNowQs += 1000000;
    mTicks.Step(secondTicks);
    EXPECT_NEAR(mMovie->GetCurrentFrame(), 5 * 3, 1);
}

TEST_F(RecordingMovieTest, AStartedMovieThatGoesStopsAndLeavesAWholeFile)
{
    ASSERT_EQ(Start(), hx::NoError);
    Frames(3);
    mSlots.reset();
    mMovie = nullptr;
    mTicks.Step(3 * kTicksPerFrame);
    const std::map<int, Bytes> binaries = Binaries(Written());
    ASSERT_TRUE(binaries.count(2));
    EXPECT_NE(TextOf(binaries.at(2)).find("</Recording>\n"), std::string::npos);
}

}  // namespace swf_movie_recording_test

namespace swf_movie_recording_test {

bool RecordingOraclesInstalled(const std::string& oracles)
{
    return FileExists(oracles + "/node_modules/swf-parser/package.json") &&
           RunShell("/usr/bin/python3 -c 'import yaswfp'").first == 0 && RunShell("xmllint --version").first == 0;
}

// Both parsers' summary lines of a movie; no tag may fail.
std::pair<std::vector<std::string>, std::vector<std::string>> ParseBoth(const std::string& oracles, const Bytes& movie)
{
    hx::test::TempFile file(movie);
    const auto [yStatus, yText] = RunShell("/usr/bin/python3 " + oracles + "/swf_yaswfp.py " + file.path());
    EXPECT_EQ(yStatus, 0) << yText;
    const auto [nStatus, nText] = RunShell("node " + oracles + "/swf_parser.mjs " + file.path());
    EXPECT_EQ(nStatus, 0) << nText;
    std::pair<std::vector<std::string>, std::vector<std::string>> out(Lines(yText), Lines(nText));
    for (const auto* lines : {&out.first, &out.second}) {
        for (const std::string& line : *lines) {
            EXPECT_NE(line.rfind("fail", 0), 0u) << line;
        }
    }
    return out;
}

std::vector<std::string> WithPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

// A recording of palette and JPEG pictures in small sub-movies, with a test
// player and spinner, read by parsers nobody here wrote.
TEST_F(RecordingMovieTest, AScriptedRecordingReadsWithOutsideParsers)
{
    if (!RecordingOraclesInstalled(mOracleDir)) {
        SL_WITHOUT_SERVICE("python3-yaswfp, xmllint or the npm packages of tests/data/flash_oracle are not installed");
        return;
    }
    const Bytes player = BuildPlayableMovie(hx::Point(32, 32), -1, [](flash::SwfMovieClip&) {});
    hx::test::WriteFile(mDir.File(service_layer::gPlayerName), std::string(player.begin(), player.end()));
    hx::test::WriteFile(mDir.File(SWF_Movie::kSpinnerName), std::string(player.begin(), player.end()));
    NewMovie(1, 3000);
    FilledPalette pictures(hx::Point(4, 3), 22117);
    std::mt19937 rng(22117);
    FillDct(pictures.model.bitmap, hx::Rect(1, 1, 3, 3), rng);
    const PaletteModel& model = pictures.model;
    const hx::BitArray& mask = pictures.mask;
    // Each frame with pictures names them in a command of its own.
    mSlots->mPicture = [&](SWF_Movie& movie) {
        if (movie.GetCurrentFrame() % 2 != 0) {
            return;
        }
        SWF_Movie::PlacedBitmaps placed;
        movie.AddBitmapToFrame(model.bitmap, hx::Rect(0, 0, 4, 3), bmp::PALETTE_LAYER, mask, placed);
        movie.AddBitmapToFrame(model.bitmap, hx::Region(hx::Rect(1, 1, 3, 3)), bmp::DCT_LAYER, mask, placed);
        std::string names;
        for (const auto& [rect, name] : placed) {
            names += "<arg string=\"" + name + "\"/>";
        }
        movie.AddXMLCommandToFrame("<call ref=\"t\" foo=\"Placed\">" + names + "</call>");
    };
    ASSERT_EQ(Start(), hx::NoError);
    Frames(9);
    ASSERT_EQ(mMovie->Stop(), hx::NoError);

    const std::string file = hx::test::ReadFile(FilePath());
    const auto [status, text] = RunShell("/usr/bin/python3 -c 'import sys, zlib; d = open(sys.argv[1], \"rb\").read(); "
                                         "b = zlib.decompress(d[8:]); print(len(b) + 8 == int.from_bytes(d[4:8], "
                                         "\"little\"))' " + FilePath());
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "True\n");
    const Bytes movie = Written();
    const std::map<int, Bytes> binaries = Binaries(movie);
    ASSERT_EQ(binaries.size(), 5u);
    const auto [yaswfp, swfParser] = ParseBoth(mOracleDir, Bytes(file.begin(), file.end()));
    EXPECT_EQ(WithPrefix(swfParser, "binary"),
              (std::vector<std::string>{"binary 1 " + std::to_string(binaries.at(1).size()),
                                        "binary 3 " + std::to_string(player.size()),
                                        "binary 4 " + std::to_string(binaries.at(4).size()),
                                        "binary 5 " + std::to_string(player.size()),
                                        "binary 2 " + std::to_string(binaries.at(2).size())}));
    EXPECT_EQ(WithPrefix(swfParser, "symbols"),
              std::vector<std::string>{"symbols 0:flash_player_bootcamp 1:flash_player_bootcamp_RawBytes1 "
                                       "3:flash_player_bootcamp_RawBytes2 4:flash_player_bootcamp_RawBytes3 "
                                       "5:flash_player_bootcamp_RawBytes4 2:flash_player_bootcamp_RawBytes0"});
    EXPECT_EQ(WithPrefix(yaswfp, "header"), std::vector<std::string>{"header 9 1280 960 5 1"});

    const std::string xml = TextOf(binaries.at(2));
    hx::test::TempFile xmlFile(binaries.at(2));
    const auto [lint, lintText] = RunShell("xmllint --noout " + xmlFile.path());
    EXPECT_EQ(lint, 0) << lintText << xml;

    // Each announced offset starts a sub-movie that yaswfp reads (with its
    // placeholder length replaced, as the replay does) and that defines the
    // names placed by the frames up to the next announcement.
    const Bytes& data = binaries.at(1);
    std::vector<std::pair<uint64_t, std::vector<std::string>>> subMovies;
    for (const std::string& element : FrameElements(xml)) {
        const std::string offset = Attribute(element, "Offset");
        if (!offset.empty() && (subMovies.empty() || std::to_string(subMovies.back().first) != offset)) {
            subMovies.emplace_back(std::stoull(offset), std::vector<std::string>());
        }
        const hx::test::TextPattern name("<arg string=\"(s[0-9a-f]+)\"/>");
        for (const std::vector<std::string>& found : name.FindAll(element)) {
            ASSERT_FALSE(subMovies.empty()) << element;
            subMovies.back().second.push_back(found[1]);
        }
    }
    ASSERT_GE(subMovies.size(), 3u);
    int named = 0;
    for (size_t i = 0; i < subMovies.size(); ++i) {
        const uint64_t begin = subMovies[i].first;
        const uint64_t end = i + 1 < subMovies.size() ? subMovies[i + 1].first : data.size();
        ASSERT_LE(begin + 8, end) << i;
        Bytes cut(data.begin() + static_cast<long>(begin), data.begin() + static_cast<long>(end));
        const uint32_t length = static_cast<uint32_t>(cut.size());
        for (int b = 0; b < 4; ++b) {
            cut[4 + static_cast<size_t>(b)] = static_cast<uint8_t>(length >> (8 * b));
        }
        hx::test::TempFile part(cut);
        const auto [partStatus, partText] =
            RunShell("/usr/bin/python3 " + mOracleDir + "/swf_yaswfp.py " + part.path());
        ASSERT_EQ(partStatus, 0) << partText;
        const std::vector<std::string> lines = Lines(partText);
        for (const std::string& line : lines) {
            EXPECT_NE(line.rfind("fail", 0), 0u) << line;
        }
        std::vector<std::string> placedHere;
        for (const std::string& line : WithPrefix(lines, "place")) {
            placedHere.push_back(line.substr(line.rfind(' ') + 1));
        }
        for (const std::string& expected : subMovies[i].second) {
            EXPECT_NE(std::find(placedHere.begin(), placedHere.end(), expected), placedHere.end())
                << expected << " in sub-movie " << i;
            ++named;
        }
    }
    EXPECT_EQ(named, 2 * 5);
}

// The file worker writes batches while frame slots keep adding pictures.
TEST_F(RecordingMovieTest, PicturesFromFrameSlotsWhileTheWorkerWrites)
{
    FilledPalette pictures(hx::Point(8, 8), 7);
    const PaletteModel& model = pictures.model;
    const hx::BitArray& mask = pictures.mask;
    int placedCount = 0;
    mSlots->mPicture = [&](SWF_Movie& movie) {
        SWF_Movie::PlacedBitmaps placed;
        placedCount += movie.AddBitmapToFrame(model.bitmap, hx::Rect(0, 0, 8, 8), bmp::PALETTE_LAYER, mask, placed);
    };
    ASSERT_EQ(Start(), hx::NoError);
    Frames(80);
    ASSERT_EQ(mMovie->Stop(), hx::NoError);
    // The last frame's slot adds one more.
    EXPECT_EQ(placedCount, 81);
    const std::map<int, Bytes> binaries = Binaries(Written());
    ASSERT_TRUE(binaries.count(1));
    EXPECT_GT(binaries.at(1).size(), 2u * flash::SwfFileOutStream::kBatch);
}

}  // namespace swf_movie_recording_test
