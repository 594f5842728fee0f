// Recordings that a desktop-transfer provider makes while it shares the
// virtual display with a partner over the in-memory stack pair, opened as
// a user opens them: the recording's page in
// Debian's headless Chromium, served on 127.0.0.1, with the project's
// player (the build's movie, copied into the Utilities folder beside the
// recording's folder) played by npm's Ruffle, whose script the page loads
// first; and the same page without a Flash player. The recorder's movie
// has a file-writer thread; the frames end on the pair's layer timer,
// stepped here.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording/FlashRecorder.h"
#include "providers/ProviderPairTestSupport.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "pointer/ShowOwnMouseSwf.h"
#include "time/SteppedLayerTimer.h"
#include "TestSupport.h"
#include "TextPattern.h"
#include "applicationsharing/BmpContentTestSupport.h"
#include "applicationsharing/CaptureLoopTestSupport.h"
#include "applicationsharing/CapturingTestSupport.h"
#include "applicationsharing/RecordingTestSupport.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/ClassifyTile.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "flash/PlayerTestSupport.h"
#include "graphic/Bitmap.h"
#include "support/OutsideService.h"
#include "runloop/EventQueue.h"
#include "coregraphics/ScreenUpdates.h"

namespace recording_player_test {

using service_layer::SWF_Movie;
using Store = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
using Manager = Store::ManagerType;
using Node = Store::NodeType;
using NodePtr = hx::smart_ptr::Ptr<Node>;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kRate = 5;
constexpr int kTicksPerFrame = 12;
const std::string kName = "Weekly review";

// What a page run in the browser reported: the JSON line of page.mjs.
struct PageRun {
    int status = -1;
    bool loaded = false;  // Ruffle loaded the page's movie
    bool ready = false;
    int shows = -1;
    std::string errors;
    std::string text;
    std::string raw;
};

std::string OracleDir()
{
    return std::filesystem::absolute(std::string(HX_TEST_DATA_DIR) + "/../../../service_layer/tests/data/flash_oracle")
        .lexically_normal()
        .string();
}

bool BrowserInstalled()
{
    return flash::test::FileExists(OracleDir() + "/node_modules/@ruffle-rs/ruffle/ruffle.js") &&
           flash::test::FileExists(OracleDir() + "/node_modules/puppeteer-core/package.json") &&
           flash::test::FileExists("/usr/bin/chromium");
}

#define REQUIRE_BROWSER()                                                                                \
    if (!BrowserInstalled()) {                                                                           \
        SL_WITHOUT_SERVICE("chromium or the npm packages of service_layer/tests/data/flash_oracle are "  \
                           "not installed");                                                             \
        return;                                                                                          \
    }

// What one opening's JSON line says.
PageRun ParsePageRun(const std::string& json, int status, const std::string& raw)
{
    PageRun run;
    run.status = status;
    run.raw = raw;
    run.loaded = json.find("\"loaded\":true") != std::string::npos;
    run.ready = json.find("\"ready\":true") != std::string::npos;
    std::vector<std::string> match;
    if (hx::test::TextPattern("\"shows\":(\\d+)").Find(json, match)) {
        run.shows = std::stoi(match[1]);
    }
    if (hx::test::TextPattern("\"errors\":(\\[.*\\]),\"text\"").Find(json, match)) {
        run.errors = match[1];
    }
    if (hx::test::TextPattern("\"text\":\"(.*)\"\\}$").Find(json, match)) {
        run.text = match[1];
    }
    return run;
}

// The openings of the page (B/<name>.html of the site root) that page.mjs
// makes in one browser run at width x height, with Ruffle unless an
// opening says otherwise: a query on the page's address, or an object
// naming the page, the mode or the time-out of its own. The page is opened
// afresh for each, and the screenshot of opening i is root/shot<i>.png.
std::vector<PageRun> OpenPages(const std::string& root, const std::string& page,
                               const std::vector<std::string>& openings)
{
    std::string command = "timeout -k 10 150 node " + hx::test::ShellQuote(OracleDir() + "/page.mjs") + " " +
                          hx::test::ShellQuote(root) + " " + hx::test::ShellQuote(page) + " " +
                          std::to_string(kWidth) + " " + std::to_string(kHeight) + " " +
                          hx::test::ShellQuote(root + "/shot{}.png") + " 60000 ruffle";
    for (const std::string& opening : openings) {
        command += " " + hx::test::ShellQuote(opening);
    }
    const auto [status, text] = flash::test::RunShell(command);
    std::vector<PageRun> runs(openings.size());
    for (PageRun& run : runs) {
        run.status = status;
        run.raw = text;
    }
    const std::vector<std::string> lines = flash::test::Lines(text);
    if (runs.size() == 1) {
        runs[0] = ParsePageRun(lines.empty() ? std::string() : lines.back(), status, text);
        return runs;
    }
    const hx::test::TextPattern head("^\\{\"open\":(\\d+),");
    for (const std::string& line : lines) {
        std::vector<std::string> match;
        if (head.Find(line, match) && std::stoul(match[1]) < runs.size()) {
            runs[std::stoul(match[1])] = ParsePageRun(line, status, text);
        }
    }
    return runs;
}

// The recording XML inside a finished recording (a zlib-compressed movie).
std::string RecordingXml(const std::string& movie)
{
    if (movie.size() < 8 || movie.compare(0, 3, "CWS") != 0) {
        return {};
    }
    const uint32_t length = static_cast<uint8_t>(movie[4]) | static_cast<uint8_t>(movie[5]) << 8 |
                            static_cast<uint8_t>(movie[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(movie[7])) << 24;
    std::string body(length - 8, '\0');
    uLongf size = body.size();
    if (::uncompress(reinterpret_cast<Bytef*>(body.data()), &size, reinterpret_cast<const Bytef*>(movie.data() + 8),
                     movie.size() - 8) != Z_OK) {
        return {};
    }
    body.resize(size);
    const size_t begin = body.find("<Recording>");
    const size_t end = body.find("</Recording>", begin == std::string::npos ? 0 : begin);
    return begin == std::string::npos || end == std::string::npos ? std::string() : body.substr(begin, end - begin);
}

// Peer A's desktop-transfer provider shares its desktop with the partner
// and records it into A/B/<name>.swf with its page A/B/<name>.html; the
// build's player lies in A/Utilities. The display is one of 1024 x 768
// with one window over it. The test makes the capture loop's passes and
// ends the frames itself, keeping the display's picture at the end of each
// frame.
class RecordingPlayerTest : public al::test::ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        ASSERT_FALSE(mDir.path().empty());
        // one display instead of the pair's two, described afresh
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{kWidth, kHeight}}}});
        service_layer::DisplayDescription::ReleaseSingleton();
        mWindows->Put(1, 1, hx::Point(0, 0), hx::Rect(0, 0, kWidth, kHeight));
        std::filesystem::create_directories(Root() + "/A/Utilities");
        std::filesystem::copy_file(HX_PLAYER_MOVIE, Root() + "/A/Utilities/" + service_layer::gPlayerName);
        mScreen = std::make_unique<hx::Bitmap>(kWidth, kHeight, false);
        mProvider.emplace(nullptr, nullptr, varno::Handle(), mSettings);
    }
    void TearDown() override
    {
        if (mProvider) {
            if (mProvider->GetRecorder().GetState() != al::FlashRecorder::IDLE) {
                mProvider->StopRecording();
            }
            if (mManager) {
                hx::threading::BasicLock guard(mManager->GetDomainLock());
                mWindow = nullptr;
            }
            mManager = nullptr;
            mProvider->StopSending();
            mProvider->RemovePeerConnection(*mViewerPeer, al::ServiceNodeInterface::SEND);
            mProvider.reset();
        }
        ProviderPairTest::TearDown();
    }

    std::string Root() const { return mDir.path().string(); }
    hx::io::Path Folder(const std::string& relative) const { return hx::io::Path(Root() + "/" + relative + "/", false); }

    // The first picture: flat areas, text-like blocks, a photo.
    void FirstPicture()
    {
        using namespace service_layer::test;
        FillFlat(*mScreen, hx::Rect(0, 0, kWidth, kHeight), 0x00E8ECF0);
        FillFlat(*mScreen, hx::Rect(0, 0, kWidth, 32), 0x00304060);
        FillText(*mScreen, hx::Rect(32, 64, 480, 400), 0x00101010, 0x00FFFFFF, 1);
        FillText(*mScreen, hx::Rect(32, 432, 480, 720), 0x00202080, 0x00F8F8F0, 2);
        FillPhoto(*mScreen, kPhoto, 7);
    }
    void ShowScreen()
    {
        platform::WriteDisplayPixels(1, 0, 0, kWidth, kHeight, mScreen->Pixels(), static_cast<size_t>(mScreen->Stride()));
        // the window server's notice of the change, delivered as the main
        // run loop does
        platform::PostScreenRefresh({CGRectMake(0, 0, kWidth, kHeight)});
        platform::EventQueue::Main().RunUntilIdle();
    }

    // A shares with the partner and records with the page; its manager
    // grabs, its work thread ended, over the display's one window.
    void StartRecording()
    {
        mManager = dynamic_cast<Manager*>(&mProvider->GetWindowManager());
        ASSERT_NE(mManager, nullptr);
        service_layer::test::StopWorkThread(*mManager);
        hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread(new hx::threading::ThreadInfo());
        mManager->mSystemCapturing->Init(&*mWindows, thread);
        ASSERT_EQ(mProvider->AddPeerConnection(*mViewerPeer, al::ServiceNodeInterface::SEND), hx::NoError);
        ASSERT_EQ(mProvider->StartSending(), hx::NoError);
        ASSERT_TRUE(mManager->IsGrabbing());
        ASSERT_EQ(mProvider->StartRecording(Folder("A/B"), kName, kRate, 10,
                                            hx::io::Path(Root() + "/A/Utilities/" + service_layer::gPlayerName, true),
                                            Folder("A/B")),
                  hx::NoError);
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        NodePtr root(new Node(mManager.get()));
        hx::Region desktop(hx::Rect(0, 0, kWidth, kHeight));
        root->HandleRpcSetRegion(desktop);
        root->RequestShowState(Node::SOURCE_CONTENT, service_layer::WindowNodeInterface::SHOW_CONTENT);
        mManager->AddDesktop("Workspace1", root, 0, hx::RGBQUAD());
        mManager->SelectDesktop("Workspace1");
        mWindow = Node::CreateWindowNode(*mWindows->GetWindow(1), mManager.get());
        root->AddChild(mWindow);
        mWindow->CapShowContent(true);
    }

    // One pass of the capture loop over the window: its changed pixels
    // classified and sent, which records them.
    void Capture()
    {
        service_layer::SystemCapturing& capturer = *mManager->mSystemCapturing;
        capturer.TriggerCapturing();
        const uint32_t handle = mWindow->mCaptureWindowInfo.GetSystemWindowHandle();
        hx::Region changed;
        capturer.GetChangedWindowRegion(changed, handle);
        const hx::smart_ptr::Ptr<hx::Bitmap> content = capturer.GetWindowRegionContent(changed, handle, 0, true);
        ASSERT_TRUE(content);
        auto* bitmapContent = dynamic_cast<Store::BmpContentType*>(mWindow->mWindowProperties.mContent.get());
        ASSERT_TRUE(bitmapContent);
        service_layer::test::ClassifyInto(*bitmapContent, mClassifier, *content, content->GetClipping());
        bitmapContent->SendDeltaBitmap(bitmapContent->mDeltaRects.data(), false);
    }

    // Ends the frame in progress; the display's picture is that frame's.
    int Frame()
    {
        const int frame = Movie().GetCurrentFrame();
        Tick(kTicksPerFrame);
        EXPECT_EQ(Movie().GetCurrentFrame(), frame + 1);
        mFrames[frame] = Rgb();
        return frame;
    }
    flash::test::Bytes Rgb() const { return flash::test::RgbOf(*mScreen); }

    // The local pointer as the pointer recorder receives it.
    void PointerAt(const hx::Point& at)
    {
        uint64_t time = 0;
        varno::Handle first{};
        varno::Handle second{};
        unsigned char shape = 0;
        hx::Point position = at;
        service_layer::InputEvents::MODIFIERS modifiers{};
        mProvider->GetRecorder().GetPointerRecorder()->HandleRcpShowOwnMouse(time, first, second, shape, position,
                                                                           modifiers);
    }

    // A recording of the first picture, changed twice, then stopped; the
    // pointer top right. The number of its last frame.
    int Record()
    {
        FirstPicture();
        ShowScreen();
        StartRecording();
        if (HasFatalFailure()) {
            return -1;
        }
        Frame();
        PointerAt(hx::Point(1000, 2));
        Capture();
        Frame();
        PointerAt(hx::Point(1004, 6));
        // a text block rewritten and the photo replaced
        service_layer::test::FillText(*mScreen, hx::Rect(32, 64, 480, 400), 0x00101010, 0x00FFFFFF, 3);
        service_layer::test::FillPhoto(*mScreen, kPhoto, 11);
        ShowScreen();
        Capture();
        Frame();
        // a flat area and a new text block over part of the other
        service_layer::test::FillFlat(*mScreen, hx::Rect(512, 560, 992, 736), 0x00F0C040);
        service_layer::test::FillText(*mScreen, hx::Rect(32, 432, 320, 720), 0x00600000, 0x00FFFFFF, 4);
        ShowScreen();
        Capture();
        Frame();
        const int last = Movie().GetCurrentFrame();
        mFrames[last] = Rgb();
        EXPECT_EQ(mProvider->StopRecording(), hx::NoError);
        return last;
    }

    service_layer::SWF_Movie& Movie() { return *mProvider->GetRecorder().GetMovie(); }
    std::string MovieFile() const { return hx::test::ReadFile(Root() + "/A/B/" + kName + ".swf"); }
    std::string PagePath() const { return "B/" + kName + ".html"; }

    // The replay of each of frames through the page, in one browser run,
    // against the display's picture of that frame: the photo by PSNR,
    // everything else by pixels that differ.
    void ExpectFrames(const std::vector<int>& frames)
    {
        std::vector<std::string> queries;
        for (const int n : frames) {
            queries.push_back("g_frame=" + std::to_string(n));
        }
        const std::vector<PageRun> runs = OpenPages(Root() + "/A", PagePath(), queries);
        for (size_t i = 0; i < frames.size(); ++i) {
            ExpectFrame(frames[i], runs[i], Root() + "/A/shot" + std::to_string(i) + ".png");
        }
    }
    void ExpectFrame(int n, const PageRun& run, const std::string& shot)
    {
        ASSERT_EQ(mFrames.count(n), 1u) << n;
        ASSERT_TRUE(run.ready) << run.raw;
        EXPECT_EQ(run.errors, "[]") << "frame " << n;
        EXPECT_EQ(run.shows, n);
        flash::test::TempDir compare;
        ASSERT_FALSE(compare.path().empty());
        std::filesystem::copy_file(shot, compare.path() + "/shot.png");
        compare.Write("screen.ppm", flash::test::Ppm(kWidth, kHeight, mFrames[n]));
        // outside the pointer, which lies in the top right corner
        const std::vector<hx::Rect> flat = {hx::Rect(0, 0, kPointer.left, kPhoto.top),
                                            hx::Rect(kPointer.left, kPointer.bottom, kWidth, kPhoto.top),
                                            hx::Rect(0, kPhoto.top, kPhoto.left, kHeight),
                                            hx::Rect(kPhoto.right, kPhoto.top, kWidth, kHeight),
                                            hx::Rect(kPhoto.left, kPhoto.bottom, kPhoto.right, kHeight)};
        flash::test::ExpectShot(compare, "screen.ppm", n, flat, {kPhoto});
        // the replay draws the recorded pointer there
        EXPECT_GT(flash::test::Compare(compare, "screen.ppm", flash::test::Crop(kPointer), "AE -fuzz 2%"), 20)
            << "frame " << n;
    }

    static constexpr hx::Rect kPhoto{560, 96, 944, 480};
    static constexpr hx::Rect kPointer{996, 0, kWidth, 32};
    hx::test::TempDir mDir;
    hx::configuration::MapPropertyStore mSettings;
    std::unique_ptr<hx::Bitmap> mScreen;
    std::optional<al::ServiceProviderForDesktopTransfer> mProvider;
    hx::smart_ptr::Ptr<Manager> mManager;
    NodePtr mWindow;
    service_layer::bmp_processing::ClassifyTile mClassifier;
    std::map<int, flash::test::Bytes> mFrames;
};

TEST_F(RecordingPlayerTest, EveryKeyFrameAndTheLastFrameThroughThePlayerShowTheDisplay)
{
    REQUIRE_BROWSER();
    const int last = Record();
    ASSERT_GT(last, 0);
    const std::string xml = RecordingXml(MovieFile());
    ASSERT_FALSE(xml.empty());
    // window-manager, pointer and logger commands
    EXPECT_NE(xml.find("<call ref=\"sw0\" foo=\"AddDesktopFS\">"), std::string::npos);
    EXPECT_NE(xml.find("<call ref=\"sw0\" foo=\"SetMousePos\">"), std::string::npos);
    EXPECT_NE(xml.find("<call ref=\"fr0\" foo=\"SessionComment\">"), std::string::npos);
    // npm's swf-parser reads every tag of the outer movie
    const auto [parsed, tags] = flash::test::RunShell("node " + hx::test::ShellQuote(OracleDir() + "/swf_parser.mjs") +
                                                      " " + hx::test::ShellQuote(Root() + "/A/B/" + kName + ".swf"));
    EXPECT_EQ(parsed, 0) << tags;
    EXPECT_EQ(tags.find("fail"), std::string::npos) << tags;
    EXPECT_NE(tags.find("symbols 0:flash_player_bootcamp"), std::string::npos) << tags;
    std::vector<int> keyFrames;
    const hx::test::TextPattern key("<Frame [^>]*IsKeyFrame=\"true\"[^>]*Frame=\"(\\d+)\"");
    for (const std::vector<std::string>& found : key.FindAll(xml)) {
        keyFrames.push_back(std::stoi(found[1]));
    }
    ASSERT_FALSE(keyFrames.empty()) << xml.substr(0, 2000);
    keyFrames.push_back(last);
    ExpectFrames(keyFrames);
}

TEST_F(RecordingPlayerTest, ThePageOfARecordingPlaysWithAPlayerAndSaysWhatIsMissingWithout)
{
    REQUIRE_BROWSER();
    ASSERT_GT(Record(), 0);
    // a page whose player is told to load a movie of another site
    std::string page = hx::test::ReadFile(Root() + "/A/" + PagePath());
    for (size_t at = page.find("g_movie="); at != std::string::npos; at = page.find("g_movie=", at + 1)) {
        page.insert(at + 8, "http%3A//192.0.2.1/");
    }
    hx::test::WriteFile(Root() + "/A/B/foreign.html", page);
    // in one browser: plain, then with the page's g_frame, which reaches the
    // recording through the player; the foreign page; the page without a
    // player
    const std::vector<PageRun> runs = OpenPages(Root() + "/A", PagePath(),
                                                {"", "g_frame=2", "{\"page\":\"B/foreign.html\",\"timeout\":4000}",
                                                 "{\"mode\":\"plain\"}"});
    const PageRun& played = runs[0];
    EXPECT_TRUE(played.ready) << played.raw;
    EXPECT_EQ(played.errors, "[]") << played.raw;
    EXPECT_EQ(played.text.find("Flash Player 9 is needed"), std::string::npos) << played.raw;
    const PageRun& shown = runs[1];
    EXPECT_TRUE(shown.ready) << shown.raw;
    EXPECT_EQ(shown.shows, 2) << shown.raw;
    // the foreign page's player, loaded itself, asks nothing of the other
    // site (the page reports every request outside the site as an error),
    // and the recording does not start
    const PageRun& foreign = runs[2];
    EXPECT_TRUE(foreign.loaded) << foreign.raw;
    EXPECT_FALSE(foreign.ready) << foreign.raw;
    EXPECT_EQ(foreign.errors, "[]") << foreign.raw;
    const PageRun& plain = runs[3];
    EXPECT_EQ(plain.status, 0) << plain.raw;
    EXPECT_EQ(plain.errors, "[]") << plain.raw;
    EXPECT_NE(plain.text.find("The Macromedia Flash Player 9 is needed to view this content."), std::string::npos)
        << plain.raw;
}

// The build's player and spinner as npm's swf-parser reads them: one frame
// of ActionScript 3 whose document class the listing defines.
TEST(PlayerMoviesTest, TheBuildsMoviesBindTheirDocumentClass)
{
    if (!flash::test::FileExists(OracleDir() + "/node_modules/swf-parser/package.json")) {
        SL_WITHOUT_SERVICE("the npm packages of service_layer/tests/data/flash_oracle are not installed");
        return;
    }
    const std::vector<std::pair<std::string, std::string>> movies = {
        {HX_PLAYER_MOVIE, "header 10 20480 15360 10 1\ntag FileAttributes\ntag SetBackgroundColor\ntag DoAbc\n"
                          "symbols 0:quorvel_session_player\ntag ShowFrame\n"},
        {HX_SPINNER_MOVIE, "header 10 640 640 12 1\ntag FileAttributes\ntag SetBackgroundColor\ntag DoAbc\n"
                           "symbols 0:loader_spinner\ntag ShowFrame\n"}};
    for (const auto& [movie, expected] : movies) {
        const auto [status, text] =
            flash::test::RunShell("node " + hx::test::ShellQuote(OracleDir() + "/swf_parser.mjs") + " " +
                                  hx::test::ShellQuote(movie));
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(text, expected) << movie;
    }
}

// The build's spinner on a page with Ruffle: a mark on white at the top
// left that is somewhere else 300 ms later.
TEST(PlayerMoviesTest, TheSpinnerTurnsAMark)
{
    REQUIRE_BROWSER();
    hx::test::TempDir dir;
    const std::string root = dir.path().string();
    std::filesystem::copy_file(HX_SPINNER_MOVIE, root + "/" + service_layer::SWF_Movie::kSpinnerName);
    hx::test::WriteFile(root + "/spinner.html",
                        "<html><head></head><body style=\"margin:0;background:#fff\"><embed src=\"" +
                            std::string(service_layer::SWF_Movie::kSpinnerName) +
                            "\" width=\"32\" height=\"32\" type=\"application/x-shockwave-flash\"></body></html>\n");
    const auto [status, text] = flash::test::RunShell(
        "timeout -k 10 150 node " + hx::test::ShellQuote(OracleDir() + "/page.mjs") + " " + hx::test::ShellQuote(root) +
        " spinner.html 64 64 " + hx::test::ShellQuote(root + "/shot.png") + " 60000 ruffle-still");
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("\"ready\":true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"errors\":[]"), std::string::npos) << text;
    const std::string q = root + "/";
    const auto cut = flash::test::RunShell("convert " + q + "shot.png -crop 32x32+0+0 +repage " + q + "a.png && convert " +
                                           q + "shot.png.later.png -crop 32x32+0+0 +repage " + q +
                                           "b.png && convert -size 32x32 xc:white " + q + "white.png");
    ASSERT_EQ(cut.first, 0) << cut.second;
    const auto differing = [&](const std::string& a, const std::string& b) {
        const auto [code, out] = flash::test::RunShell("compare -metric AE -fuzz 10% " + q + a + " " + q + b + " null:");
        (void)code;  // compare answers 1 when the pictures differ at all
        return std::atof(out.c_str());
    };
    // the mark: a few dozen grey pixels on white, turned between the shots
    EXPECT_GT(differing("a.png", "white.png"), 40);
    EXPECT_GT(differing("b.png", "white.png"), 40);
    EXPECT_GT(differing("a.png", "b.png"), 20);
}

}  // namespace recording_player_test
