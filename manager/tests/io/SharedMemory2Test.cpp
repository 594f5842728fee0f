#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ExternalTool.h"
#include "FreshProcess.h"
#include "LogCapture.h"
#include "io/SharedMemory2.h"

namespace {

using hx::io::SharedMemory2;
using hx::smart_ptr::Ptr;

// A block name of this process and test, so that parallel runs never meet.
std::string BlockName(const char* test)
{
    return "hx_shm_test_" + std::to_string(::getpid()) + "_" + test;
}

bool NameExists(const std::string& name)
{
    struct stat status {};
    return ::stat(("/dev/shm/" + name).c_str(), &status) == 0;
}

TEST(SharedMemory2Test, AnOpenedBlockSharesTheCreatorsBytes)
{
    const std::string name = BlockName("share");
    Ptr<SharedMemory2> created = SharedMemory2::Create(name.c_str(), 4096, 6);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->IsCreator());
    EXPECT_EQ(created->GetSize(), 4096u);
    // A new block reads as zeros.
    EXPECT_EQ(static_cast<const uint8_t*>(created->GetAddress())[4095], 0);

    Ptr<SharedMemory2> opened = SharedMemory2::Open(name.c_str(), 4096, 6);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->IsCreator());
    EXPECT_NE(opened->GetAddress(), created->GetAddress());
    std::memcpy(created->GetAddress(), "pixels", 6);
    EXPECT_EQ(std::memcmp(opened->GetAddress(), "pixels", 6), 0);
    static_cast<char*>(opened->GetAddress())[100] = 'x';
    EXPECT_EQ(static_cast<const char*>(created->GetAddress())[100], 'x');
}

TEST(SharedMemory2Test, TheBlockIsPrivateToTheUserAndGoesWithItsCreator)
{
    const std::string name = BlockName("private");
    Ptr<SharedMemory2> created = SharedMemory2::Create(name.c_str(), 64, 6);
    ASSERT_TRUE(created);
    struct stat status {};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_size, 64);
    // stat(1) is an independent reader of the same facts.
    EXPECT_EQ(hx::test::RunCommand("stat -c %a /dev/shm/" + name).value_or(""), "600\n");

    Ptr<SharedMemory2> opened = SharedMemory2::Open(name.c_str(), 64, 6);
    opened = nullptr;
    EXPECT_TRUE(NameExists(name)) << "an attached process does not remove the name";
    created = nullptr;
    EXPECT_FALSE(NameExists(name));
}

TEST(SharedMemory2Test, AnAttachedMappingOutlivesTheName)
{
    const std::string name = BlockName("outlive");
    Ptr<SharedMemory2> created = SharedMemory2::Create(name.c_str(), 16, 6);
    Ptr<SharedMemory2> opened = SharedMemory2::Open(name.c_str(), 16, 6);
    ASSERT_TRUE(created && opened);
    std::memcpy(created->GetAddress(), "still", 5);
    created = nullptr;
    EXPECT_EQ(std::memcmp(opened->GetAddress(), "still", 5), 0);
}

TEST(SharedMemory2Test, RefusalsLeaveNoBlockAndOneLogLine)
{
    const std::string name = BlockName("refuse");
    Ptr<SharedMemory2> first = SharedMemory2::Create(name.c_str(), 32, 6);
    ASSERT_TRUE(first);
    const std::string longName(SharedMemory2::kMaxNameLength + 1, 'a');
    struct Case {
        const char* what;
        bool create;
        std::string name;
        uint32_t size;
        int mode;
    };
    const Case cases[] = {
        {"a second creation of a taken name", true, name, 32, 6},
        {"a name with a slash", true, "../x", 32, 6},
        {"an absolute name", false, "/x", 32, 6},
        {"an over-long name", true, longName, 32, 6},
        {"an empty name", false, "", 32, 6},
        {"a dot name", false, "..", 32, 6},
        {"no size", true, BlockName("nosize"), 0, 6},
        {"no access", true, BlockName("noaccess"), 32, 0},
        {"a block shorter than asked", false, name, 33, 6},
        {"a name nobody made", false, BlockName("missing"), 32, 6},
    };
    for (const Case& c : cases) {
        hx::test::LogCapture log;
        Ptr<SharedMemory2> block = c.create ? SharedMemory2::Create(c.name.c_str(), c.size, c.mode)
                                            : SharedMemory2::Open(c.name.c_str(), c.size, c.mode);
        EXPECT_FALSE(block) << c.what;
        EXPECT_EQ(log.count(), 1) << c.what;
    }
    EXPECT_FALSE(NameExists(BlockName("nosize")));
    EXPECT_FALSE(NameExists(BlockName("noaccess")));
    // The refused second creation left the first block alone.
    EXPECT_TRUE(NameExists(name));
    EXPECT_TRUE(SharedMemory2::Open(name.c_str(), 32, 6));
    // A shorter view of a longer block is fine.
    EXPECT_TRUE(SharedMemory2::Open(name.c_str(), 8, SharedMemory2::kRead));
}

// The creator may cut its block short after another process attached:
// the attached mapping must not die of SIGBUS on its next read.
TEST(SharedMemory2Test, ABlockShrunkUnderAnAttachedMappingReadsAsZerosAndIsNoLongerIntact)
{
    const std::string name = BlockName("shrunk");
    const std::string other = BlockName("whole");
    constexpr uint32_t kSize = 3 * 4096 + 100;
    Ptr<SharedMemory2> created = SharedMemory2::Create(name.c_str(), kSize, 6);
    Ptr<SharedMemory2> untouched = SharedMemory2::Create(other.c_str(), 64, 6);
    ASSERT_TRUE(created && untouched);
    std::memset(created->GetAddress(), 0x5A, kSize);
    Ptr<SharedMemory2> opened = SharedMemory2::Open(name.c_str(), kSize, 6);
    Ptr<SharedMemory2> openedOther = SharedMemory2::Open(other.c_str(), 64, 6);
    ASSERT_TRUE(opened && openedOther);
    EXPECT_TRUE(opened->IsIntact());

    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    const auto* bytes = static_cast<const volatile uint8_t*>(opened->GetAddress());
    EXPECT_EQ(bytes[kSize - 1], 0);
    EXPECT_EQ(bytes[2 * 4096], 0);
    static_cast<volatile uint8_t*>(opened->GetAddress())[kSize - 1] = 1;
    EXPECT_FALSE(opened->IsIntact());
    EXPECT_TRUE(openedOther->IsIntact());
    EXPECT_TRUE(SharedMemory2::Open(name.c_str(), 4096, 6)) << "a fresh view of what is left";
}

// Another process of the user cuts a block to nothing.
void CutToNothing(const std::string& name)
{
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ::close(fd);
}

uint8_t LastByte(const SharedMemory2& block)
{
    return static_cast<const volatile uint8_t*>(block.GetAddress())[block.GetSize() - 1];
}

// In fresh processes: a fault that kills the process fails the test
// instead of the suite, and the handlers installed stay there.
TEST(SharedMemory2Test, ABlockCutUnderItsCreatorsMappingReadsAsZeros)
{
    hx::test::ExpectPassesInFreshProcess([] {
        const std::string name = BlockName("cut_creator");
        Ptr<SharedMemory2> created = SharedMemory2::Create(name.c_str(), 2 * 4096, 6);
        ASSERT_TRUE(created);
        std::memset(created->GetAddress(), 0x5A, created->GetSize());
        CutToNothing(name);
        EXPECT_EQ(LastByte(*created), 0);
        EXPECT_FALSE(created->IsIntact());
    });
}

// A SIGBUS handler that the program installs after the guard: it counts
// the faults it is given and puts a zero page in place, so the read goes on.
std::atomic<int> gForeignFaults{0};
struct sigaction gForeignsPrevious;

void ForeignHandler(int, siginfo_t* info, void*)
{
    gForeignFaults.fetch_add(1);
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* at = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(info->si_addr) / page * page);
    ::mmap(at, page, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// One that passes every fault on to the handler it replaced.
void PassingHandler(int signal, siginfo_t* info, void* context)
{
    gForeignFaults.fetch_add(1);
    gForeignsPrevious.sa_sigaction(signal, info, context);
}

void InstallBusHandler(void (*handler)(int, siginfo_t*, void*))
{
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGBUS, &action, &gForeignsPrevious), 0);
}

// A file mapping of its own, cut short: a fault the guard does not take.
void ReadCutFileMapping()
{
    char path[] = "/tmp/hx_bus_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(static_cast<const volatile uint8_t*>(mapped)[10], 0);
    ::munmap(mapped, 4096);
    ::close(fd);
}

TEST(SharedMemory2Test, AHandlerInstalledLaterGetsItsOwnFaultsAndLeavesTheBlocksGuarded)
{
    hx::test::ExpectPassesInFreshProcess([] {
        const std::string first = BlockName("later_first");
        const std::string second = BlockName("later_second");
        Ptr<SharedMemory2> created = SharedMemory2::Create(first.c_str(), 4096, 6);
        ASSERT_TRUE(created);
        Ptr<SharedMemory2> opened = SharedMemory2::Open(first.c_str(), 4096, 6);
        ASSERT_TRUE(opened);
        InstallBusHandler(&ForeignHandler);
        // The next mapping finds the guard replaced and puts it back.
        Ptr<SharedMemory2> other = SharedMemory2::Create(second.c_str(), 4096, 6);
        ASSERT_TRUE(other);
        CutToNothing(first);
        EXPECT_EQ(LastByte(*opened), 0);
        EXPECT_EQ(LastByte(*created), 0);
        EXPECT_FALSE(opened->IsIntact());
        EXPECT_FALSE(created->IsIntact());
        EXPECT_TRUE(other->IsIntact());
        EXPECT_EQ(gForeignFaults.load(), 0) << "the blocks' faults are the guard's";
        ReadCutFileMapping();
        EXPECT_EQ(gForeignFaults.load(), 1) << "a fault of the program's own goes to its handler";

        // A reader that reads for long asks for the guard itself.
        InstallBusHandler(&ForeignHandler);
        EXPECT_TRUE(SharedMemory2::EnsureFaultWatch());
        CutToNothing(second);
        EXPECT_EQ(LastByte(*other), 0);
        EXPECT_FALSE(other->IsIntact());
        EXPECT_EQ(gForeignFaults.load(), 1);
    });
}

// A handler that hands every fault back to the guard it replaced, which now
// follows it: the fault ends the process as it would have without the
// guard, instead of the two calling each other until the stack is gone.
TEST(SharedMemory2Test, AHandlerThatPassesFaultsBackEndsInTheDefaultAction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SharedMemory2::EnsureFaultWatch();
            InstallBusHandler(&PassingHandler);
            SharedMemory2::EnsureFaultWatch();
            ReadCutFileMapping();
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "");
}

TEST(SharedMemory2Test, ABlockThatOthersMayReadOrWriteIsRefused)
{
    const std::string name = BlockName("shared_bits");
    Ptr<SharedMemory2> created = SharedMemory2::Create(name.c_str(), 64, 6);
    ASSERT_TRUE(created);
    for (const mode_t mode : {0640, 0620, 0604, 0602}) {
        ASSERT_EQ(::chmod(("/dev/shm/" + name).c_str(), mode), 0);
        hx::test::LogCapture log;
        EXPECT_FALSE(SharedMemory2::Open(name.c_str(), 64, 6)) << std::oct << mode;
        EXPECT_EQ(log.count(), 1) << std::oct << mode;
    }
    ASSERT_EQ(::chmod(("/dev/shm/" + name).c_str(), 0600), 0);
    EXPECT_TRUE(SharedMemory2::Open(name.c_str(), 64, 6));
}

// A process that ended left its blocks behind: those of this user whose
// process is gone go, those of a living process stay.
TEST(SharedMemory2Test, BlocksOfEndedProcessesAreRemoved)
{
    const pid_t child = hx::test::EndedProcessId();
    ASSERT_NE(child, 0);
    const std::string prefix = "hx_shm_test_orphans_" + std::to_string(::getpid()) + "_";
    const std::string ended = prefix + std::to_string(child) + "_0_a";
    const std::string living = prefix + std::to_string(::getpid()) + "_0_b";
    const std::string unnumbered = prefix + "x_0_c";
    for (const std::string& name : {ended, living, unnumbered}) {
        const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    EXPECT_EQ(SharedMemory2::RemoveBlocksOfEndedProcesses(prefix), 1u);
    EXPECT_FALSE(NameExists(ended));
    EXPECT_TRUE(NameExists(living));
    EXPECT_TRUE(NameExists(unnumbered));
    ::shm_unlink(("/" + living).c_str());
    ::shm_unlink(("/" + unnumbered).c_str());
}

TEST(SharedMemory2Test, TheBlockLockNestsForItsHolderAndKeepsOtherMappingsOut)
{
    const std::string name = BlockName("lock");
    Ptr<SharedMemory2> first = SharedMemory2::Create(name.c_str(), 64, 6);
    Ptr<SharedMemory2> second = SharedMemory2::Open(name.c_str(), 64, 6);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->acquire(0));
    EXPECT_TRUE(first->acquire(0)) << "the holder takes it again";
    EXPECT_FALSE(second->acquire(5)) << "a second mapping stands for another process";
    first->release();
    EXPECT_FALSE(second->acquire(0)) << "still held once";
    first->release();
    EXPECT_TRUE(second->acquire(0));
    second->release();
    // A release without a hold changes nothing.
    first->release();
    EXPECT_TRUE(first->acquire(0));
    first->release();
}

TEST(SharedMemory2Test, AGuardIsHeldByOneMappingUntilItsHolderLetsGoOrEnds)
{
    const std::string name = BlockName("guard");
    Ptr<SharedMemory2> first = SharedMemory2::Create(name.c_str(), 64, 6);
    Ptr<SharedMemory2> second = SharedMemory2::Open(name.c_str(), 64, 6);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->TryLockGuard("area:abc"));
    EXPECT_FALSE(first->TryLockGuard("area:abc")) << "held through this mapping already";
    EXPECT_FALSE(second->TryLockGuard("area:abc"));
    EXPECT_TRUE(second->TryLockGuard("area:abd")) << "each name has its own guard";
    first->UnlockGuard("area:abc");
    EXPECT_TRUE(second->TryLockGuard("area:abc"));
    second = nullptr;
    EXPECT_TRUE(first->TryLockGuard("area:abc")) << "a mapping's guards go with it";
}

// The permissions of the mapping at address, as /proc/self/maps shows them.
std::string MappingPermissions(const void* address)
{
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.rfind(start, 0) == 0) {
            return line.substr(line.find(' ') + 1, 4);
        }
    }
    return "";
}

TEST(SharedMemory2Test, AReadOnlyMappingTakesTheLockAndGuardsButCannotWrite)
{
    const std::string name = BlockName("readonly");
    Ptr<SharedMemory2> writer = SharedMemory2::Create(name.c_str(), 64, 6);
    Ptr<SharedMemory2> reader = SharedMemory2::Open(name.c_str(), 64, SharedMemory2::kRead);
    ASSERT_TRUE(writer && reader);
    EXPECT_EQ(MappingPermissions(reader->GetAddress()), "r--s");

    ASSERT_TRUE(reader->acquire(0)) << "nobody holds the lock";
    EXPECT_FALSE(writer->acquire(0));
    reader->release();
    ASSERT_TRUE(writer->acquire(0));
    EXPECT_FALSE(reader->acquire(0));
    writer->release();

    EXPECT_TRUE(reader->TryLockGuard("area:ro"));
    EXPECT_FALSE(writer->TryLockGuard("area:ro"));
    reader->UnlockGuard("area:ro");
    EXPECT_TRUE(writer->TryLockGuard("area:ro"));
}

}  // namespace
