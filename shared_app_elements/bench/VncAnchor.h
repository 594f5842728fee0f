#pragma once

// The session benchmark's anchor: Debian's Xvnc (tigervnc-standalone-server)
// on a display of its own, a small viewer over libvncclient with its default
// encodings in this process, and Xlib on Xvnc's display to change the screen
// and to see the pointer arrive. Changes are timed from before the drawing
// request until the viewer's framebuffer holds the new colour.
// Threads: the benchmark's thread drives it; each viewer reads its server on
// a thread of its own. mLock guards the watch of each viewer.

#include <X11/Xlib.h>
#include <netinet/in.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "BenchChild.h"
#include "ExternalTool.h"

namespace session_bench {

inline void DropVncLogLine(const char*, ...) {}

// libvncclient's log lines would bury the benchmark's table.
inline void QuietVncLog()
{
    rfbClientLog = &DropVncLogLine;
    rfbClientErr = &DropVncLogLine;
}

// A viewer connected to Xvnc, reading updates on its own thread.
class VncViewer {
public:
    // Connects and waits for the first whole picture; false on failure.
    bool Connect(int port, std::chrono::milliseconds bound)
    {
        mClient = rfbGetClient(8, 3, 4);
        rfbClientSetClientData(mClient, &kTag, this);
        mClient->GotFrameBufferUpdate = &VncViewer::OnUpdate;
        mClient->FinishedFrameBufferUpdate = &VncViewer::OnFinished;
        mClient->serverHost = strdup("127.0.0.1");
        mClient->serverPort = port;
        char name[] = "anchor-viewer";
        char* argv[] = {name, nullptr};
        int argc = 1;
        if (!rfbInitClient(mClient, &argc, argv)) {
            // rfbInitClient has freed the client.
            mClient = nullptr;
            return false;
        }
        mRunning = true;
        mThread = std::thread([this] { Read(); });
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, bound, [this] { return mPictures > 0 || !mRunning; }) && mPictures > 0;
    }
    ~VncViewer()
    {
        mRunning = false;
        if (mThread.joinable()) {
            mThread.join();
        }
        if (mClient) {
            rfbClientCleanup(mClient);
        }
    }

    // Arms the watch of a framebuffer pixel; Await then waits for it.
    void Watch(int x, int y, uint32_t rgb)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mX = x;
        mY = y;
        mRgb = rgb;
        mSeenUs = 0;
        mArmed = true;
    }
    // The time at which the framebuffer held the watched pixel; 0 when the
    // bound passed first.
    uint64_t Await(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> guard(mLock);
        mChanged.wait_for(guard, bound, [this] { return mSeenUs != 0; });
        mArmed = false;
        return mSeenUs;
    }
    bool SendPointer(int x, int y) { return SendPointerEvent(mClient, x, y, 0); }

private:
    static inline int kTag = 0;

    static VncViewer* Of(rfbClient* client) { return static_cast<VncViewer*>(rfbClientGetClientData(client, &kTag)); }
    static void OnUpdate(rfbClient* client, int x, int y, int w, int h) { Of(client)->Check(x, y, w, h); }
    static void OnFinished(rfbClient* client)
    {
        VncViewer* viewer = Of(client);
        std::lock_guard<std::mutex> guard(viewer->mLock);
        ++viewer->mPictures;
        viewer->mChanged.notify_all();
    }
    // The framebuffer is 32 bits a pixel, red in the lowest byte.
    void Check(int x, int y, int w, int h)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mArmed || mX < x || mY < y || mX >= x + w || mY >= y + h) {
            return;
        }
        // Each channel within 8, as our viewer's watch takes it: a lossy
        // encoding of a large area may shift a colour a little.
        const uint8_t* p = mClient->frameBuffer + (static_cast<size_t>(mY) * mClient->width + mX) * 4;
        const int want[3] = {static_cast<int>(mRgb >> 16 & 0xFF), static_cast<int>(mRgb >> 8 & 0xFF),
                             static_cast<int>(mRgb & 0xFF)};
        bool near = true;
        for (int channel = 0; channel < 3; ++channel) {
            near = near && std::abs(static_cast<int>(p[channel]) - want[channel]) <= 8;
        }
        if (near) {
            mSeenUs = NowMicros();
            mArmed = false;
            mChanged.notify_all();
        }
    }
    void Read()
    {
        while (mRunning) {
            const int n = WaitForMessage(mClient, 20000);
            if (n < 0 || (n > 0 && !HandleRFBServerMessage(mClient))) {
                break;
            }
        }
        std::lock_guard<std::mutex> guard(mLock);
        mRunning = false;
        mChanged.notify_all();
    }

    rfbClient* mClient = nullptr;
    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::mutex mLock;
    std::condition_variable mChanged;
    int mPictures = 0;
    bool mArmed = false;
    int mX = 0;
    int mY = 0;
    uint32_t mRgb = 0;
    uint64_t mSeenUs = 0;
};

class VncAnchor {
public:
    explicit VncAnchor(const std::string& dir) : mDir(dir) {}
    ~VncAnchor()
    {
        mViewer.reset();
        if (mPointer) {
            XCloseDisplay(mPointer);
        }
        if (mDisplay) {
            XCloseDisplay(mDisplay);
        }
        if (mServer) {
            mServer->Terminate();
        }
        mServer.reset();
    }

    // Xvnc of width x height, Xlib connected, one viewer connected.
    bool Start(int width, int height)
    {
        mPort = FreePort();
        // Xvnc writes its display number to descriptor 3 once it accepts
        // clients.
        int ready[2];
        if (mPort <= 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
            return false;
        }
        mServer = std::make_unique<BenchChild>(
            "/usr/bin/Xvnc",
            std::vector<std::string>{"-displayfd", "3", "-geometry", std::to_string(width) + "x" + std::to_string(height),
                                     "-depth", "24", "-SecurityTypes", "None", "-localhost", "-rfbport",
                                     std::to_string(mPort), "-nolisten", "tcp"},
            mDir + "/xvnc.log", std::vector<std::string>{}, ready[1]);
        ::close(ready[1]);
        const std::optional<std::string> display = hx::test::ReadDisplayNumber(ready[0], std::chrono::seconds(10));
        ::close(ready[0]);
        if (!display) {
            return false;
        }
        const std::string name = *display;
        mDisplay = XOpenDisplay(name.c_str());
        mPointer = XOpenDisplay(name.c_str());
        if (!mDisplay || !mPointer) {
            return false;
        }
        mGc = DefaultGC(mDisplay, DefaultScreen(mDisplay));
        XSelectInput(mPointer, DefaultRootWindow(mPointer), PointerMotionMask);
        XSync(mPointer, False);
        mViewer = std::make_unique<VncViewer>();
        return mViewer->Connect(mPort, std::chrono::seconds(10));
    }
    pid_t ServerPid() const { return mServer ? mServer->Pid() : -1; }

    // Milliseconds from a new viewer's connect until its first whole picture;
    // negative on failure.
    double ConnectMs()
    {
        const uint64_t start = NowMicros();
        VncViewer viewer;
        if (!viewer.Connect(mPort, std::chrono::seconds(10))) {
            return -1;
        }
        return static_cast<double>(NowMicros() - start) / 1000.0;
    }
    // Milliseconds until the viewer holds a rectangle filled with rgb, timed
    // at its centre; negative on failure.
    double ChangeMs(int x, int y, int w, int h, uint32_t rgb)
    {
        mViewer->Watch(x + w / 2, y + h / 2, rgb);
        const uint64_t start = NowMicros();
        XSetForeground(mDisplay, mGc, rgb);
        XFillRectangle(mDisplay, DefaultRootWindow(mDisplay), mGc, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        XFlush(mDisplay);
        const uint64_t seen = mViewer->Await(std::chrono::seconds(5));
        return seen == 0 ? -1 : static_cast<double>(seen - start) / 1000.0;
    }
    // Milliseconds from the viewer's pointer event until Xvnc's clients are
    // told the pointer moved there; negative on failure.
    double PointerMs(int x, int y)
    {
        const uint64_t start = NowMicros();
        if (!mViewer->SendPointer(x, y)) {
            return -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(mPointer) > 0) {
                XEvent event;
                XNextEvent(mPointer, &event);
                if (event.type == MotionNotify && event.xmotion.x_root == x && event.xmotion.y_root == y) {
                    return static_cast<double>(NowMicros() - start) / 1000.0;
                }
            }
            pollfd wait{ConnectionNumber(mPointer), POLLIN, 0};
            ::poll(&wait, 1, 20);
        }
        return -1;
    }

private:
    static int FreePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        int port = -1;
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        if (s >= 0) {
            ::close(s);
        }
        return port;
    }

    std::string mDir;
    int mPort = -1;
    std::unique_ptr<BenchChild> mServer;
    Display* mDisplay = nullptr;
    Display* mPointer = nullptr;
    GC mGc{};
    std::unique_ptr<VncViewer> mViewer;
};

}  // namespace session_bench
