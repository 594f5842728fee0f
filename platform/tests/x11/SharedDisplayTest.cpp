#include "x11/SharedDisplay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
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

// A TCP display (127.0.0.1:N) in front of one of the tests' own X servers.
// It relays each connection whole; while dying, it hangs up on those it
// relays, and gives each new client the server's setup and hangs up on its
// first request: a server that goes away while the display is opened.
class DisplayRelay {
public:
    explicit DisplayRelay(const OwnXvfb& server) : mUpstream(server.Number())
    {
        for (int number = 2000; number < 2100 && mListen < 0; ++number) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 8) == 0) {
                mListen = fd;
                mDisplay = "127.0.0.1:" + std::to_string(number);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        if (mListen >= 0) {
            mAccepting = std::thread([this] { Accept(); });
        }
    }
    ~DisplayRelay()
    {
        if (mListen >= 0) {
            ::shutdown(mListen, SHUT_RDWR);
            mAccepting.join();
            ::close(mListen);
        }
        HangUp();
        for (std::thread& relay : mRelays) {
            relay.join();
        }
    }
    DisplayRelay(const DisplayRelay&) = delete;
    DisplayRelay& operator=(const DisplayRelay&) = delete;

    // Empty when no number was free.
    const std::string& Display() const { return mDisplay; }
    void SetDying(bool dying)
    {
        mDying = dying;
        if (dying) {
            HangUp();
        }
    }
    // The openings hung up on at their first request.
    int Died() const { return mDied.load(); }

private:
    static constexpr int kBoundMs = 10000;

    void Accept()
    {
        for (;;) {
            const int client = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            // open from the accept on: a hang-up after it reaches the relay
            std::lock_guard<std::mutex> guard(mLock);
            mOpen.push_back(client);
            mRelays.emplace_back([this, client] { Relay(client); });
        }
    }
    void HangUp()
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (int fd : mOpen) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    int ConnectUpstream() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        const socklen_t length = platform::test::XvfbNumbers::AbstractAddress(mUpstream, address);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static bool Await(int fd)
    {
        pollfd wait{fd, POLLIN, 0};
        return ::poll(&wait, 1, kBoundMs) > 0;
    }
    // n bytes of from, to to (and to bytes when given).
    static bool Pass(int from, int to, size_t n, std::vector<unsigned char>* bytes = nullptr)
    {
        unsigned char buffer[4096];
        while (n > 0) {
            const ssize_t got = Await(from) ? ::read(from, buffer, std::min(n, sizeof buffer)) : -1;
            if (got <= 0 || ::send(to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) {
                return false;
            }
            if (bytes) {
                bytes->insert(bytes->end(), buffer, buffer + got);
            }
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    // The client's setup request to the server and the server's setup
    // reply to the client, each read to its length.
    static bool PassSetup(int client, int server)
    {
        std::vector<unsigned char> head;
        if (!Pass(client, server, 12, &head)) {
            return false;
        }
        const bool little = head[0] == 'l';
        const auto card16 = [little](const std::vector<unsigned char>& b, size_t at) {
            return little ? b[at] | b[at + 1] << 8 : b[at] << 8 | b[at + 1];
        };
        const auto padded = [](size_t n) { return (n + 3) / 4 * 4; };
        if (!Pass(client, server, padded(card16(head, 6)) + padded(card16(head, 8)))) {
            return false;
        }
        std::vector<unsigned char> prefix;
        return Pass(server, client, 8, &prefix) && Pass(server, client, 4 * static_cast<size_t>(card16(prefix, 6)));
    }
    void Relay(int client)
    {
        const int server = ConnectUpstream();
        {
            std::lock_guard<std::mutex> guard(mLock);
            mOpen.push_back(server);
        }
        if (server >= 0 && mDying) {
            if (PassSetup(client, server) && Await(client)) {
                ++mDied;
            }
        } else if (server >= 0) {
            std::array<pollfd, 2> fds{{{client, POLLIN, 0}, {server, POLLIN, 0}}};
            bool open = true;
            while (open && ::poll(fds.data(), fds.size(), -1) > 0) {
                for (size_t i = 0; i < fds.size() && open; ++i) {
                    if (fds[i].revents != 0) {
                        unsigned char buffer[65536];
                        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                        open = got > 0 && ::send(fds[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) == got;
                    }
                }
            }
        }
        std::lock_guard<std::mutex> guard(mLock);
        std::erase(mOpen, client);
        std::erase(mOpen, server);
        ::close(client);
        if (server >= 0) {
            ::close(server);
        }
    }

    const int mUpstream;
    int mListen = -1;
    std::string mDisplay;
    std::atomic<bool> mDying{false};
    std::atomic<int> mDied{0};
    std::thread mAccepting;
    std::mutex mLock;
    std::vector<int> mOpen;
    std::vector<std::thread> mRelays;
};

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

// Xlib ends a process whose server goes away while it opens the display,
// unless the opening is broken off: sharing is refused, or, as the pump
// tries a display that went away again, it stays gone until it answers.
TEST_F(SharedDisplayTest, AServerThatGoesWhileTheDisplayIsOpenedEndsOnlyThatOpening)
{
    OwnXvfb server("320x240x24");
    ASSERT_FALSE(server.Display().empty());
    DisplayRelay relay(server);
    ASSERT_FALSE(relay.Display().empty()) << "no TCP display number was free";
    relay.SetDying(true);
    std::string reason;
    EXPECT_FALSE(platform::ShareDisplay(relay.Display(), &reason));
    EXPECT_EQ(relay.Died(), 1);
    EXPECT_NE(reason.find(relay.Display()), std::string::npos) << reason;
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::NotShared);

    relay.SetDying(false);
    ASSERT_TRUE(platform::ShareDisplay(relay.Display(), &reason)) << reason;
    relay.SetDying(true);
    ASSERT_TRUE(DispatchUntil(10s, [&] { return mHeard.changes.size() == 1; }));
    EXPECT_EQ(mHeard.changes[0], Change::WentAway);
    // tried again once a second: two more openings break
    ASSERT_TRUE(DispatchUntil(20s, [&] { return relay.Died() >= 3; }));
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::Gone);
    relay.SetDying(false);
    ASSERT_TRUE(DispatchUntil(20s, [&] { return mHeard.changes.size() == 2; }));
    EXPECT_EQ(mHeard.changes[1], Change::Reattached);
    EXPECT_EQ(platform::SharedDisplay(), platform::SharedDisplayStatus::Attached);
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
