#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "io/SharedMemory2.h"
#include "local_connection/LocalConnection.h"
#include "local_connection/LocalConnectionTestSupport.h"
#include "support/ChildProcess.h"

namespace product_area_test {

using hx::io::SharedMemory2;
using hx::smart_ptr::Ptr;
using sl::LocalConnection;

constexpr auto kType = sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
// When racing peers start, in milliseconds of the real-time clock.
constexpr char kStartVariable[] = "HX_TEST_AREA_START";
// Exit codes of the racing peers.
constexpr int kMadeIt = 10;
constexpr int kOpenedIt = 11;

std::string ShmPath(const std::string& name)
{
    return "/dev/shm/" + name;
}

bool Exists(const std::string& name)
{
    struct stat status {};
    return ::stat(ShmPath(name).c_str(), &status) == 0;
}

// A raw block of the area's name, made as something else than the product
// would make it.
void MakeForeignBlock(const std::string& name, off_t size, mode_t mode)
{
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    EXPECT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

uint64_t RealTimeMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

using sl::test::TestAreaPrefix;

class ProductAreaTest : public ::testing::Test, public TestAreaPrefix {
public:
    void SetUp() override { LocalConnection::Exit(); }
    void TearDown() override { LocalConnection::Exit(); }
};

TEST_F(ProductAreaTest, TheFirstUseMakesAPrivateZeroedAreaThatTheProcessKeeps)
{
    const std::string uid = std::to_string(::geteuid());
    EXPECT_EQ(mLocal, mPrefix + "local_" + uid);
    EXPECT_EQ(mGlobal, mPrefix + "global_" + uid);
    EXPECT_EQ(SharedMemory2::AreaName(false).rfind(mPrefix, 0), 0u);

    Ptr<SharedMemory2> local = SharedMemory2::CreateLocalURP_SHM();
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->IsCreator());
    EXPECT_EQ(local->GetName(), mLocal);
    EXPECT_EQ(local->GetSize(), SharedMemory2::kAreaSize);
    struct stat status {};
    ASSERT_EQ(::stat(ShmPath(mLocal).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_size, 65536);
    const auto* bytes = static_cast<const unsigned char*>(local->GetAddress());
    EXPECT_TRUE(std::all_of(bytes, bytes + local->GetSize(), [](unsigned char b) { return b == 0; }))
        << "an empty listener list and no message";

    EXPECT_EQ(SharedMemory2::CreateLocalURP_SHM(), local) << "kept for the process";
    Ptr<SharedMemory2> global = SharedMemory2::CreateGlobalURP_SHM();
    ASSERT_TRUE(global);
    EXPECT_NE(global, local);
    EXPECT_EQ(global->GetName(), mGlobal);

    // The product's local connections run over it.
    EXPECT_TRUE(LocalConnection::Create(kType)->HasArea());
    LocalConnection::Exit();
    local = nullptr;
    global = nullptr;
    SharedMemory2::SetAreaPrefix(mPrefix);
    EXPECT_TRUE(Exists(mLocal)) << "the maker leaves the name for the other processes";
    EXPECT_TRUE(Exists(mGlobal));
    EXPECT_FALSE(SharedMemory2::CreateLocalURP_SHM()->IsCreator()) << "found again";
}

TEST_F(ProductAreaTest, AnotherProcessOpensTheSameArea)
{
    Ptr<SharedMemory2> area = SharedMemory2::CreateLocalURP_SHM();
    ASSERT_TRUE(area);
    std::memcpy(static_cast<char*>(area->GetAddress()) + 100, "hello", 5);
    sl::test::SelfProcess peer("ProductAreaPeer.DISABLED_OpensTheAreaAndAnswers", PeerVariables());
    ASSERT_TRUE(peer.Started());
    EXPECT_EQ(peer.Wait(std::chrono::milliseconds(hx::test::kBoundMs)), 0);
    EXPECT_EQ(std::memcmp(static_cast<char*>(area->GetAddress()) + 200, "there", 5), 0);
}

TEST_F(ProductAreaTest, TheAreaStaysAfterItsMakerHasEnded)
{
    sl::test::SelfProcess maker("ProductAreaPeer.DISABLED_MakesTheArea", PeerVariables());
    ASSERT_TRUE(maker.Started());
    ASSERT_EQ(maker.Wait(std::chrono::milliseconds(hx::test::kBoundMs)), 0);
    EXPECT_TRUE(Exists(mLocal));
    Ptr<SharedMemory2> area = SharedMemory2::CreateLocalURP_SHM();
    ASSERT_TRUE(area);
    EXPECT_FALSE(area->IsCreator());
    EXPECT_EQ(std::memcmp(static_cast<char*>(area->GetAddress()) + 300, "made", 4), 0);
}

TEST_F(ProductAreaTest, ProcessesRacingForTheFirstUseEndWithOneArea)
{
    constexpr int kRacers = 4;
    std::vector<std::string> variables = PeerVariables();
    variables.push_back(std::string(kStartVariable) + "=" + std::to_string(RealTimeMs() + 400));
    std::vector<std::unique_ptr<sl::test::SelfProcess>> racers;
    for (int i = 0; i < kRacers; ++i) {
        racers.push_back(
            std::make_unique<sl::test::SelfProcess>("ProductAreaPeer.DISABLED_RacesForTheArea", variables));
        ASSERT_TRUE(racers.back()->Started());
    }
    int made = 0;
    int opened = 0;
    for (auto& racer : racers) {
        const int status = racer->Wait(std::chrono::milliseconds(hx::test::kBoundMs));
        made += status == kMadeIt;
        opened += status == kOpenedIt;
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(opened, kRacers - 1);
    struct stat status {};
    ASSERT_EQ(::stat(ShmPath(mLocal).c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 65536);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(ProductAreaTest, ABlockThatIsNotTheAreaIsRefusedAndLocalConnectionsStayInactive)
{
    struct Case {
        const char* what;
        off_t size;
        mode_t mode;
        bool otherOwner;
        const char* logged;
    };
    const Case cases[] = {
        {"one byte short", 65535, 0600, false, "not of the area's size"},
        {"one byte long", 65537, 0600, false, "not of the area's size"},
        {"readable by others", 65536, 0644, false, "mode is not 0600"},
        {"writable by the group", 65536, 0620, false, "mode is not 0600"},
        {"owned by another user", 65536, 0600, true, "another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::geteuid() != 0) {
            // only root can give a block away
            continue;
        }
        SharedMemory2::SetAreaPrefix(mPrefix);
        ::shm_unlink(("/" + mLocal).c_str());
        MakeForeignBlock(mLocal, c.size, c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(ShmPath(mLocal).c_str(), 65534, 65534), 0);
        }
        {
            hx::test::LogCapture log;
            EXPECT_FALSE(SharedMemory2::CreateLocalURP_SHM());
            ASSERT_EQ(log.count(), 1);
            EXPECT_NE(log.last().find(mLocal), std::string::npos) << log.last();
            EXPECT_NE(log.last().find(c.logged), std::string::npos) << log.last();
        }
        EXPECT_FALSE(LocalConnection::Create(kType)->HasArea());
        LocalConnection::Exit();
        struct stat status {};
        ASSERT_EQ(::stat(ShmPath(mLocal).c_str(), &status), 0);
        EXPECT_EQ(status.st_size, c.size) << "a refused block is left as it was";
    }
}

// Two processes over the product's area: "here" and "there" stand for two
// of them, a peer process for a third.
class ProductAreaChannelTest : public TestAreaPrefix, public sl::test::TwoEndsFixture {
public:
    ProductAreaChannelTest() { mOverProductArea = true; }
    std::string ListBytes(size_t n) const { return std::string(reinterpret_cast<const char*>(ListRegion()), n); }
};

TEST_F(ProductAreaChannelTest, ANameListedHereIsBusyForAnotherProcess)
{
    ASSERT_EQ(here->AddListener("shared"), hx::NoError);
    sl::test::SelfProcess peer("ProductAreaPeer.DISABLED_FindsTheNameBusy", PeerVariables());
    ASSERT_TRUE(peer.Started());
    EXPECT_EQ(peer.Wait(std::chrono::milliseconds(hx::test::kBoundMs)), 0);
}

// Python's mmap reads the area as another program would: the message
// header's time stamp and length, and the listener entries.
TEST_F(ProductAreaChannelTest, AnOutsideReaderFindsTheMessageInFlightAndTheListenerEntries)
{
    auto [connector, listener] = Connected("reader", 1);
    auto package = Packet("head", "some packet bytes");
    ASSERT_EQ(connector->layer.Write(package), hx::NoError);
    Pass(*here);
    ASSERT_TRUE(MessagePresent()) << "written, and nobody has read it yet";

    const std::string script =
        "import mmap,struct,sys\n"
        "f=open(sys.argv[1],'rb');m=mmap.mmap(f.fileno(),0,access=mmap.ACCESS_READ)\n"
        "stamp,length=struct.unpack_from('<II',m,8)\n"
        "region=m[16:len(m)-23552];end=len(region.rstrip(b'\\0'))+16\n"
        "names=m[len(m)-23552:].split(b'\\0\\0')[0].split(b'\\0')\n"
        "print(stamp!=0,length,end,len(m));print(' '.join(n.decode() for n in names))\n";
    hx::test::TempFile program(std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(program.ok());
    const auto out = hx::test::RunCommand("/usr/bin/python3 " + program.path() + " " + ShmPath(mLocal));
    ASSERT_TRUE(out) << "python3 is needed (scripts/setup.sh installs it)";
    const size_t lineEnd = out->find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << *out;
    std::string stamped;
    long length = 0;
    long end = 0;
    long size = 0;
    {
        std::istringstream first(out->substr(0, lineEnd));
        first >> stamped >> length >> end >> size;
    }
    EXPECT_EQ(stamped, "True");
    EXPECT_GT(length, 0);
    EXPECT_EQ(length, end - 16) << "the length counts the message bytes after the header";
    EXPECT_EQ(size, 65536);
    // Each entry is a name and its two tags; the connector lists a name of
    // its own for the answers.
    const std::string peer = "reader%" + std::to_string(::getpid());
    EXPECT_EQ(out->substr(lineEnd + 1), "reader ::4 ::4 " + peer + " ::4 ::4\n");
}

TEST_F(ProductAreaChannelTest, AListerKilledWhileListingLeavesItsNameFreeAndUnlistingRemovesItsEntry)
{
    sl::test::SelfProcess peer("ProductAreaPeer.DISABLED_ListsAndWaits", PeerVariables());
    ASSERT_TRUE(peer.Started());
    const std::string entry("doomed\0::4\0::4\0", 15);
    ASSERT_TRUE(hx::test::WaitUntil([&] { return ListBytes(entry.size()) == entry; }));
    EXPECT_EQ(here->AddListener("doomed"), hx::sl_PortNameIsBusy) << "its guard is still held";
    // Killed: the guard goes with the process, its entry stays behind.
    EXPECT_EQ(peer.Wait(std::chrono::milliseconds(0)), -1);
    EXPECT_EQ(ListBytes(entry.size()), entry);

    EXPECT_EQ(here->AddListener("doomed"), hx::NoError);
    EXPECT_EQ(here->RemoveListener("doomed"), hx::NoError);
    EXPECT_EQ(ListBytes(1), std::string(1, '\0')) << "no entry of the name is left";
}

// Run only as peer processes of the tests above.
TEST(ProductAreaPeer, DISABLED_OpensTheAreaAndAnswers)
{
    sl::test::EnterParentsAreaPrefix();
    Ptr<SharedMemory2> area = SharedMemory2::CreateLocalURP_SHM();
    ASSERT_TRUE(area);
    EXPECT_FALSE(area->IsCreator());
    EXPECT_EQ(std::memcmp(static_cast<char*>(area->GetAddress()) + 100, "hello", 5), 0);
    std::memcpy(static_cast<char*>(area->GetAddress()) + 200, "there", 5);
}

TEST(ProductAreaPeer, DISABLED_MakesTheArea)
{
    sl::test::EnterParentsAreaPrefix();
    Ptr<SharedMemory2> area = SharedMemory2::CreateLocalURP_SHM();
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->IsCreator());
    std::memcpy(static_cast<char*>(area->GetAddress()) + 300, "made", 4);
}

TEST(ProductAreaPeer, DISABLED_RacesForTheArea)
{
    sl::test::EnterParentsAreaPrefix();
    const char* start = std::getenv(kStartVariable);
    ASSERT_NE(start, nullptr);
    const uint64_t at = std::strtoull(start, nullptr, 10);
    while (RealTimeMs() < at) {
        std::this_thread::yield();
    }
    Ptr<SharedMemory2> area = SharedMemory2::CreateLocalURP_SHM();
    if (!area) {
        std::exit(1);
    }
    std::exit(area->IsCreator() ? kMadeIt : kOpenedIt);
}

TEST(ProductAreaPeer, DISABLED_FindsTheNameBusy)
{
    sl::test::EnterParentsAreaPrefix();
    Ptr<LocalConnection> connection(new LocalConnection(kType, SharedMemory2::CreateLocalURP_SHM(), false));
    ASSERT_TRUE(connection->HasArea());
    hx::test::LogCapture log;
    EXPECT_EQ(connection->AddListener("shared"), hx::sl_PortNameIsBusy);
    EXPECT_NE(log.last().find("channel exists, sl_PortNameIsBusy!"), std::string::npos) << log.last();
}

TEST(ProductAreaPeer, DISABLED_ListsAndWaits)
{
    sl::test::EnterParentsAreaPrefix();
    Ptr<LocalConnection> connection(new LocalConnection(kType, SharedMemory2::CreateLocalURP_SHM(), false));
    ASSERT_EQ(connection->AddListener("doomed"), hx::NoError);
    // The parent kills this process long before the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(hx::test::kBoundMs));
}

}  // namespace product_area_test
