#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExternalTool.h"
#include "support/MessageTestSupport.h"
#include "RemoteCapturingTestSupport.h"
#include "SocketBridge.h"
#include "time/SteppedLayerTimer.h"
#include "support/ChildProcess.h"

namespace {

using hx::smart_ptr::Ptr;
using remote_capturing_test::kScreenWindow;
using remote_capturing_test::SocketBridge;
using remote_capturing_test::SubscribingClient;
using service_layer::RemoteSystemCapturingClient;
using service_layer::RemoteSystemCapturingServer;
using sl::test::TestServer;

// Where the serving process finds its end of the socket.
constexpr char kPeerSocketVariable[] = "HX_REMOTE_CAPTURE_FD";

// The pixels of the box, rows in order, as Python's zlib.crc32 counts them.
uint32_t BoxCrc(const hx::Bitmap& bitmap, const hx::Rect& box)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int y = box.top; y < box.bottom; ++y) {
        const uint32_t* row = bitmap.Pixels() + static_cast<size_t>(y) * static_cast<size_t>(bitmap.Width()) + box.left;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(row), static_cast<uInt>(4 * (box.right - box.left)));
    }
    return static_cast<uint32_t>(crc);
}

class RemoteCapturingProcessTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        // The serving process fills its screen the same way.
        capture_test::FillRandom(1, 1440, 900, remote_capturing_test::kScreenSeed);
    }

    hx::test::SteppedLayerTimer mTimer;
};

TEST_F(RemoteCapturingProcessTest, AClientFetchesTheScreenOfAServerInAnotherProcess)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The serving process: this test program again, running only the test
    // below with its end of the socket.
    sl::test::SelfProcess peer("RemoteCapturingPeerProcess.DISABLED_ServesItsScreenOverTheSocket",
                               {std::string(kPeerSocketVariable) + "=" + std::to_string(ends[1])}, ends[1]);
    ::close(ends[1]);
    ASSERT_TRUE(peer.Started());

    TestServer server("parent/");
    auto bridge = std::make_unique<SocketBridge>(ends[0]);
    bridge->Attach(*server.mServer);
    bridge->Start();
    const int channel = bridge->mSinkId;
    Ptr<SubscribingClient> client(new SubscribingClient(server.Get(), "capture"));
    std::future<hx::ErrorID> subscribed = client->mSubscribed.get_future();
    remote_capturing_test::RequestCreate(*server.mServer, channel, "capture");
    ASSERT_EQ(client->Subscribe(channel, false), hx::NoError);
    ASSERT_EQ(subscribed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(subscribed.get(), hx::NoError);

    client->RegisterCapturingRegion(kScreenWindow, hx::Region());
    client->TriggerCapturing();
    hx::Region changed;
    ASSERT_TRUE(client->GetChangedWindowRegion(changed, kScreenWindow));
    const hx::Rect screen(0, 0, 1440, 900);
    Ptr<hx::Bitmap> content = client->GetWindowRegionContent(hx::Region(screen), kScreenWindow, 0, true);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->GetClipping().GetRgnBox(), screen);
    EXPECT_EQ(capture_test::DifferenceFromScreen(*content, hx::Point(0, 0)), "");

    // The block is the child's, private to the user, and Python sees the
    // same pixels through it.
    const std::string name = static_cast<service::applicationsharing::SharedBitmapReference*>(content.get())->mMemName;
    ASSERT_TRUE(service::applicationsharing::SharedBitmapReference::IsValidBlockName(name)) << name;
    EXPECT_EQ(name.find("qvl_shbref_" + std::to_string(::getpid()) + "_"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string script =
        "import mmap, sys, zlib\n"
        "w, x0, y0, x1, y1 = (int(v) for v in sys.argv[2:])\n"
        "with open('/dev/shm/' + sys.argv[1], 'rb') as f:\n"
        "    m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)\n"
        "    crc = 0\n"
        "    for y in range(y0, y1):\n"
        "        crc = zlib.crc32(m[4 * (y * w + x0):4 * (y * w + x1)], crc)\n"
        "    print(crc)\n";
    hx::test::TempFile file(std::vector<uint8_t>(script.begin(), script.end()));
    const std::string command = "python3 " + file.path() + " " + name + " " + std::to_string(content->Width()) +
                                " 0 0 1440 900";
    EXPECT_EQ(hx::test::RunCommand(command).value_or("none"), std::to_string(BoxCrc(*content, screen)) + "\n");

    // A second fetch of a part refers to the block the client holds.
    ASSERT_TRUE(client->GetWindowRegionContent(hx::Region(hx::Rect(0, 0, 64, 64)), kScreenWindow, 0, true));

    client = nullptr;
    bridge->Detach(*server.mServer);
    const std::vector<std::string> texts = bridge->Texts();
    bridge.reset();
    EXPECT_EQ(peer.Wait(std::chrono::seconds(60)), 0);
    EXPECT_GE(texts.size(), 8u);
    EXPECT_TRUE(sl::test::XmlLintAccepts(texts));
}

// The serving process of the test above, started by it (and skipped
// otherwise): a capture server behind its RPC server, made when the peer
// asks, until the peer ends the connection.
class RemoteCapturingPeerProcess : public capture_test::CaptureTest {
protected:
    hx::test::SteppedLayerTimer mTimer;
};

TEST_F(RemoteCapturingPeerProcess, DISABLED_ServesItsScreenOverTheSocket)
{
    const char* fd = std::getenv(kPeerSocketVariable);
    if (!fd) {
        GTEST_SKIP() << "started by RemoteCapturingProcessTest only";
    }
    capture_test::FillRandom(1, 1440, 900, remote_capturing_test::kScreenSeed);
    TestServer server("child/");
    remote_capturing_test::RegisterServerType(*server.mServer);
    SocketBridge bridge(std::atoi(fd));
    bridge.Attach(*server.mServer);
    RemoteSystemCapturingServer::AllowRemoteCapturing(server.mServer, bridge.mSinkId, true);
    bridge.Start();
    EXPECT_TRUE(bridge.WaitForEnd(std::chrono::seconds(120)));
    // The channel's end leaves the server without subscribers: it goes.
    bridge.Detach(*server.mServer);
    EXPECT_FALSE(remote_capturing_test::ServerAt(*server.mServer, "capture"));
    RemoteSystemCapturingServer::AllowRemoteCapturing(server.mServer, bridge.mSinkId, false);
}

}  // namespace
