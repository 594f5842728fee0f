#include "x11/SharedDisplay.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "coregraphics/CoreGraphics.h"
#include "coregraphics/DisplayImages.h"
#include "coregraphics/Displays.h"
#include "runloop/EventQueue.h"
#include "coregraphics/ScreenUpdates.h"
#include "support/MainQueueWait.h"
#include "support/HostileXClients.h"
#include "support/OwnXvfb.h"

namespace {

using namespace std::chrono_literals;
using platform::test::DispatchUntil;
using platform::test::OwnXvfb;
using platform::test::Picture;

using Change = platform::SharedDisplayChange;

struct SharedHeard {
    std::vector<Change> changes;
};

void NoteSharedDisplay(Change change, void* user)
{
    static_cast<SharedHeard*>(user)->changes.push_back(change);
}

struct SharedRefreshed {
    std::vector<CGRect> rects;
};

void NoteSharedRefresh(CGRectCount count, const CGRect* rects, void* user)
{
    auto* refreshed = static_cast<SharedRefreshed*>(user);
    refreshed->rects.insert(refreshed->rects.end(), rects, rects + count);
}

// The display's pixels as the stand-in's image shows them, 0x00RRGGBB.
Picture ImageOfMainDisplay()
{
    CGImageRef image = CGDisplayCreateImage(CGMainDisplayID());
    if (!image) {
        return {};
    }
    Picture picture{static_cast<int>(CGImageGetWidth(image)), static_cast<int>(CGImageGetHeight(image)), {}};
    CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(image));
    const size_t stride = CGImageGetBytesPerRow(image) / 4;
    const auto* words = reinterpret_cast<const uint32_t*>(CFDataGetBytePtr(data));
    for (int y = 0; y < picture.height; ++y) {
        picture.pixels.insert(picture.pixels.end(), words + static_cast<size_t>(y) * stride,
                              words + static_cast<size_t>(y) * stride + picture.width);
    }
    CFRelease(data);
    CGImageRelease(image);
    return picture;
}

// A picture of many colours (ImageMagick's plasma) shown at (20, 30) by
// xwud; the process id of the xwud to end, -1 when it is not shown.
pid_t ShowPattern(const OwnXvfb& server)
{
    const std::string path = OwnXvfb::TempDir() + "/shared_display_" + std::to_string(::getpid()) + ".xwd";
    if (server.Run("convert -seed 7 -size 320x200 plasma:fractal -depth 8 xwd:" + path) != 0) {
        return -1;
    }
    const pid_t shown = server.Spawn({"xwud", "-in", path, "-geometry", "+20+30"});
    const bool mapped = shown > 0 && server.Run("xdotool search --sync --onlyvisible --name xwud") == 0;
    std::remove(path.c_str());
    if (!mapped) {
        platform::test::EndProcess(shown);
        return -1;
    }
    return shown;
}

class SharedDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        platform::AddSharedDisplayCallback(&NoteSharedDisplay, &mHeard);
    }
    void TearDown() override
    {
        platform::StopSharingDisplay();
        platform::RemoveSharedDisplayCallback(&NoteSharedDisplay, &mHeard);
        Reset();
    }
    static void Reset()
    {
        platform::EventQueue::Main().Reset();
        platform::ResetScreenUpdates();
        platform::ResetDisplays();
    }

    SharedHeard mHeard;
};

TEST_F(SharedDisplayTest, ADisplayThatDoesNotAnswerIsRefusedAndTheVirtualOneStays)
{
    std::string reason;
    EXPECT_FALSE(platform::ShareDisplay(":9876", &reason));
    EXPECT_EQ(reason, "the X display :9876 cannot be opened");
    EXPECT_FALSE(platform::ShareDisplay("", &reason));
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::NotShared);
    ASSERT_EQ(platform::Displays().size(), 1u);
    EXPECT_EQ(platform::Displays()[0].bounds.size.width, 1440);
}

TEST_F(SharedDisplayTest, TheDisplaysAreTheMonitorsAndStoppingPutsTheVirtualOneBack)
{
    OwnXvfb server("1280x720x24");
    ASSERT_FALSE(server.Display().empty());
    ASSERT_TRUE(platform::ShareDisplay(server.Display()));
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::Attached);
    EXPECT_EQ(platform::SharedDisplayName(), server.Display());
    std::string reason;
    EXPECT_FALSE(platform::ShareDisplay(server.Display(), &reason));
    EXPECT_EQ(reason, "the X display " + server.Display() + " is shared already");

    const std::vector<platform::VirtualDisplay> displays = platform::Displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].id, CGMainDisplayID());
    EXPECT_EQ(displays[0].bounds.origin.x, 0);
    EXPECT_EQ(displays[0].bounds.size.width, 1280);
    EXPECT_EQ(displays[0].bounds.size.height, 720);

    platform::StopSharingDisplay();
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::NotShared);
    ASSERT_EQ(platform::Displays().size(), 1u);
    EXPECT_EQ(platform::Displays()[0].bounds.size.width, 1440);
    EXPECT_TRUE(mHeard.changes.empty());
}

// Through shared memory and, with the extension switched off in the
// server, through XGetImage: the same pixels as ImageMagick's import.
class SharedDisplayImageTest : public SharedDisplayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedDisplayImageTest, ImagesShowTheRootWindowAsImportReadsIt)
{
    const bool sharedMemory = GetParam();
    OwnXvfb server("640x480x24", sharedMemory ? std::vector<std::string>{} : std::vector<std::string>{"-extension",
                                                                                                       "MIT-SHM"});
    ASSERT_FALSE(server.Display().empty());
    const pid_t pattern = ShowPattern(server);
    ASSERT_GT(pattern, 0);
    ASSERT_TRUE(platform::ShareDisplay(server.Display()));

    const Picture expected = server.Screenshot();
    const Picture image = ImageOfMainDisplay();
    ASSERT_EQ(expected.width, 640);
    ASSERT_EQ(image.width, expected.width);
    ASSERT_EQ(image.height, expected.height);
    EXPECT_EQ(image.pixels, expected.pixels);

    CGImageRef part = CGDisplayCreateImageForRect(CGMainDisplayID(), CGRectMake(600, 470, 100, 100));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(CGImageGetWidth(part), 40u);
    EXPECT_EQ(CGImageGetHeight(part), 10u);
    CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(part));
    const auto* words = reinterpret_cast<const uint32_t*>(CFDataGetBytePtr(data));
    EXPECT_EQ(words[0], expected.At(600, 470));
    EXPECT_EQ(words[(CGImageGetBytesPerRow(part) / 4) * 9 + 39], expected.At(639, 479));
    CFRelease(data);
    CGImageRelease(part);
    EXPECT_EQ(CGDisplayCreateImageForRect(CGMainDisplayID(), CGRectMake(700, 0, 10, 10)), nullptr);
    platform::test::EndProcess(pattern);
}

INSTANTIATE_TEST_SUITE_P(Roads, SharedDisplayImageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SharedMemory" : "GetImage";
                         });

TEST_F(SharedDisplayTest, AnImageKeepsItsPixelsWhileLaterGrabsAreMade)
{
    OwnXvfb server("320x240x24");
    ASSERT_FALSE(server.Display().empty());
    ASSERT_EQ(server.Run("xsetroot -solid \"#102030\""), 0);
    ASSERT_TRUE(platform::ShareDisplay(server.Display()));
    CGImageRef first = CGDisplayCreateImage(CGMainDisplayID());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(server.Run("xsetroot -solid \"#405060\""), 0);
    std::vector<CGImageRef> later;
    for (int i = 0; i < 5; ++i) {
        later.push_back(CGDisplayCreateImage(CGMainDisplayID()));
        ASSERT_NE(later.back(), nullptr);
    }
    const auto pixel = [](CGImageRef image) {
        CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(image));
        const uint32_t word = reinterpret_cast<const uint32_t*>(CFDataGetBytePtr(data))[0];
        CFRelease(data);
        return word;
    };
    EXPECT_EQ(pixel(first), 0x102030u);
    for (CGImageRef image : later) {
        EXPECT_EQ(pixel(image), 0x405060u);
        CGImageRelease(image);
    }
    CGImageRelease(first);
    // the images are gone before the display: stopping frees their memory
    platform::StopSharingDisplay();
    EXPECT_EQ(platform::LiveImages(), 0);
}

TEST_F(SharedDisplayTest, ChangesOnTheScreenArriveAsOneMergedRefresh)
{
    OwnXvfb server("320x240x24");
    ASSERT_FALSE(server.Display().empty());
    ASSERT_TRUE(platform::ShareDisplay(server.Display()));
    SharedRefreshed refreshed;
    ASSERT_EQ(CGRegisterScreenRefreshCallback(&NoteSharedRefresh, &refreshed), kCGErrorSuccess);
    ASSERT_EQ(server.Run("xsetroot -solid \"#336699\""), 0);
    EXPECT_TRUE(DispatchUntil(5s, [&] {
        for (const CGRect& r : refreshed.rects) {
            if (r.origin.x == 0 && r.origin.y == 0 && r.size.width == 320 && r.size.height == 240) {
                return true;
            }
        }
        return false;
    }));
    CGUnregisterScreenRefreshCallback(&NoteSharedRefresh, &refreshed);
}

TEST_F(SharedDisplayTest, ADisplayThatGoesIsAnnouncedAndSharedAgainOnceItAnswers)
{
    OwnXvfb server("320x240x24");
    ASSERT_FALSE(server.Display().empty());
    ASSERT_TRUE(platform::ShareDisplay(server.Display()));
    server.Stop();
    ASSERT_TRUE(DispatchUntil(5s, [&] { return mHeard.changes.size() == 1; }));
    EXPECT_EQ(mHeard.changes[0], Change::WentAway);
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::Gone);
    EXPECT_EQ(CGDisplayCreateImage(CGMainDisplayID()), nullptr);
    // the layout stays as it was
    ASSERT_EQ(platform::Displays().size(), 1u);
    EXPECT_EQ(platform::Displays()[0].bounds.size.width, 320);

    ASSERT_TRUE(server.Restart());
    ASSERT_TRUE(DispatchUntil(5s, [&] { return mHeard.changes.size() == 2; }));
    EXPECT_EQ(mHeard.changes[1], Change::Reattached);
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::Attached);
    CGImageRef image = CGDisplayCreateImage(CGMainDisplayID());
    EXPECT_NE(image, nullptr);
    CGImageRelease(image);
}

// A request that waits for a server that serves another client alone (a
// grab) or nobody (stopped): past the answer bound the display does not
// answer, once; meanwhile no other thread waits for it; once the request has
// its answer, sharing goes on as it was.
class SharedDisplaySilenceTest : public SharedDisplayTest {
protected:
    void SetUp() override
    {
        SharedDisplayTest::SetUp();
        platform::SetSharedDisplayAnswerBound(300);
    }
    void TearDown() override
    {
        SharedDisplayTest::TearDown();
        platform::SetSharedDisplayAnswerBound(platform::kSharedDisplayAnswerMs);
    }

    // An image of the display, as the capture thread asks for one, on a
    // thread of its own: the request waits as long as the server does not
    // answer, unless another thread's request is the one that waits.
    static std::thread AskForAnImage()
    {
        return std::thread([] { CGImageRelease(CGDisplayCreateImage(CGMainDisplayID())); });
    }
    // Another thread's image while the display does not answer: none, and
    // at once.
    static void ExpectNoWaitForAnImage()
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CGDisplayCreateImage(CGMainDisplayID()), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "a second thread waited for the display";
    }
};

TEST_F(SharedDisplaySilenceTest, AGrabbedServerDoesNotAnswerOnceAndSharingGoesOnAfterTheRelease)
{
    OwnXvfb server("320x240x24");
    ASSERT_FALSE(server.Display().empty());
    ASSERT_TRUE(platform::ShareDisplay(server.Display()));
    platform::test::ServerGrab grab(server.Display());
    ASSERT_TRUE(grab.Grab());
    std::thread capture = AskForAnImage();
    ASSERT_TRUE(DispatchUntil(5s, [&] { return !mHeard.changes.empty(); }));
    EXPECT_EQ(mHeard.changes, std::vector<Change>{Change::NotAnswering});
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::NotAnswering);
    ExpectNoWaitForAnImage();
    grab.Release();
    capture.join();
    ASSERT_TRUE(DispatchUntil(5s, [&] { return mHeard.changes.size() == 2; }));
    EXPECT_EQ(mHeard.changes[1], Change::AnswersAgain);
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::Attached);
    CGImageRef image = CGDisplayCreateImage(CGMainDisplayID());
    EXPECT_NE(image, nullptr) << "the display is shared as before";
    CGImageRelease(image);
    ASSERT_EQ(server.Run("xsetroot -solid \"#123456\""), 0);
    EXPECT_TRUE(DispatchUntil(5s, [] { return ImageOfMainDisplay().At(5, 5) == 0x123456u; }));
    EXPECT_EQ(mHeard.changes.size(), 2u) << "nothing more was heard";
}

TEST_F(SharedDisplaySilenceTest, AStoppedServerDoesNotAnswerAndStoppingTheSharingBreaksItOff)
{
    OwnXvfb server("320x240x24");
    ASSERT_FALSE(server.Display().empty());
    ASSERT_TRUE(platform::ShareDisplay(server.Display()));
    ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
    struct GoOn {
        pid_t pid;
        ~GoOn() { ::kill(pid, SIGCONT); }
    } goOn{server.Pid()};
    std::thread capture = AskForAnImage();
    ASSERT_TRUE(DispatchUntil(5s, [&] { return !mHeard.changes.empty(); }));
    EXPECT_EQ(mHeard.changes, std::vector<Change>{Change::NotAnswering});
    ExpectNoWaitForAnImage();
    const auto start = std::chrono::steady_clock::now();
    platform::StopSharingDisplay();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    capture.join();
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::NotShared);
    ASSERT_EQ(platform::Displays().size(), 1u);
    EXPECT_EQ(platform::Displays()[0].bounds.size.width, 1440) << "the virtual display is back";
}

}  // namespace
