// Where a download's bytes wait until they are complete: a temporary file
// that takes its name only when committed, and that a receiver killed
// mid-download does not leave behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "FileTransferTestSupport.h"
#include "filetransfer/FileTransferTarget.h"
#include "io/Path.h"

namespace {

namespace fs = std::filesystem;
using service_layer::FileTransferTarget;
using service_layer::test::FileBytes;
using service_layer::test::ReadBytes;
using service_layer::test::TransferFolder;
using service_layer::test::WriteBytes;

constexpr char kFolderVariable[] = "HX_TRANSFER_TARGET_FOLDER";
constexpr char kNamedVariable[] = "HX_TRANSFER_TARGET_NAMED";
constexpr char kPartial[] = "partial bytes";

std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool MakesUnnamedFiles(const fs::path& folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// A receiver that is killed while its download is written: the folder is
// the variable's, below it "sub"; named temporaries when the other says so.
TEST(FileTransferTargetChild, DISABLED_KilledMidDownload)
{
    const char* folder = std::getenv(kFolderVariable);
    const char* named = std::getenv(kNamedVariable);
    if (!folder) {
        GTEST_SKIP() << "started by FileTransferTargetTest only";
    }
    FileTransferTarget::SetUnnamedTemporaries(!named || std::string(named) != "1");
    FileTransferTarget place;
    ASSERT_EQ(place.Enter(hx::io::Path(std::string(folder) + "/", false), {"sub"}), hx::NoError);
    const int fd = place.CreateTemporary();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kPartial, sizeof(kPartial)), static_cast<ssize_t>(sizeof(kPartial)));
    kill(getpid(), SIGKILL);
}

class FileTransferTargetTest : public ::testing::Test {
protected:
    void TearDown() override { FileTransferTarget::SetUnnamedTemporaries(true); }

    // Runs a receiver that is killed mid-download in the folder; its pid.
    pid_t KilledReceiver(bool named)
    {
        sl::test::SelfProcess child("FileTransferTargetChild.DISABLED_KilledMidDownload",
                                    {std::string(kFolderVariable) + "=" + folder.path().string(),
                                     std::string(kNamedVariable) + "=" + (named ? "1" : "0")});
        EXPECT_TRUE(child.Started());
        const pid_t pid = child.Pid();
        EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 128 + SIGKILL);
        return pid;
    }

    fs::path Sub() const { return folder.path() / "sub"; }

    TransferFolder folder;
};

TEST_F(FileTransferTargetTest, AReceiverKilledMidDownloadLeavesNothing)
{
    if (!MakesUnnamedFiles(folder.path())) {
        GTEST_SKIP() << folder.path() << " is on a file system without unnamed files";
    }
    KilledReceiver(false);
    EXPECT_EQ(Entries(Sub()), std::set<std::string>{});
}

// Where no unnamed file can be made, what a killed receiver left goes when
// the next download begins in that folder; nothing else is touched.
TEST_F(FileTransferTargetTest, PartialFilesOfEndedProcessesGoWhenTheNextDownloadBegins)
{
    const pid_t ended = KilledReceiver(true);
    const std::set<std::string> left = Entries(Sub());
    ASSERT_EQ(left.size(), 1u);
    long whose = 0;
    ASSERT_TRUE(FileTransferTarget::IsTemporaryName(*left.begin(), whose)) << *left.begin();
    EXPECT_EQ(whose, ended);
    const std::string prefix = ".hxpart-" + std::to_string(ended) + "-";
    // A live process's, and what is no plain file, stays.
    const std::set<std::string> kept = {".hxpart-" + std::to_string(getpid()) + "-7", ".hxpart-1-3",
                                        prefix + "90", prefix + "91", ".hxpart-x-1", "notes.txt"};
    WriteBytes((Sub() / (".hxpart-" + std::to_string(getpid()) + "-7")).string(), FileBytes{1});
    WriteBytes((Sub() / ".hxpart-1-3").string(), FileBytes{2});
    WriteBytes((folder.path() / "outside.txt").string(), FileBytes{3});
    fs::create_symlink("../outside.txt", Sub() / (prefix + "90"));
    fs::create_directory(Sub() / (prefix + "91"));
    WriteBytes((Sub() / ".hxpart-x-1").string(), FileBytes{4});
    WriteBytes((Sub() / "notes.txt").string(), FileBytes{5});

    for (const bool named : {true, false}) {
        SCOPED_TRACE(named);
        FileTransferTarget::SetUnnamedTemporaries(!named);
        WriteBytes((Sub() / (prefix + "5")).string(), FileBytes{6});
        FileTransferTarget place;
        ASSERT_EQ(place.Enter(hx::io::Path(folder.path().string() + "/", false), {"sub"}), hx::NoError);
        place.RemoveEndedPartials();
        const int fd = place.CreateTemporary();
        ASSERT_GE(fd, 0);
        close(fd);
        place.Discard();
        EXPECT_EQ(Entries(Sub()), kept);
    }
    EXPECT_EQ(ReadBytes((folder.path() / "outside.txt").string()), FileBytes{3});
}

// The bytes take the name, or the next free one, only when committed; a
// discarded file leaves nothing, whether it had a name or not.
TEST_F(FileTransferTargetTest, TheTemporaryFileTakesAFreeNameOnlyWhenCommitted)
{
    const bool unnamed = MakesUnnamedFiles(folder.path());
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        FileTransferTarget::SetUnnamedTemporaries(!named);
        TransferFolder where;
        WriteBytes((where.path() / "a.txt").string(), FileBytes{9});
        FileTransferTarget place;
        ASSERT_EQ(place.Enter(hx::io::Path(where.path().string() + "/", false), {}), hx::NoError);
        for (const bool commit : {false, true}) {
            const int fd = place.CreateTemporary();
            ASSERT_GE(fd, 0);
            EXPECT_EQ(place.IsUnnamed(), !named && unnamed);
            ASSERT_EQ(write(fd, kPartial, sizeof(kPartial)), static_cast<ssize_t>(sizeof(kPartial)));
            close(fd);
            EXPECT_EQ(Entries(where.path()).size(), place.IsUnnamed() ? 1u : 2u);
            std::string name = "a.txt";
            if (commit) {
                ASSERT_EQ(place.Commit(name, 4096), hx::NoError);
            } else {
                place.Discard();
            }
            EXPECT_EQ(name, commit ? "a-1.txt" : "a.txt");
        }
        EXPECT_EQ(Entries(where.path()), (std::set<std::string>{"a.txt", "a-1.txt"}));
        EXPECT_EQ(ReadBytes((where.path() / "a.txt").string()), FileBytes{9});
        EXPECT_EQ(ReadBytes((where.path() / "a-1.txt").string()), FileBytes(kPartial, kPartial + sizeof(kPartial)));
    }
}

}  // namespace
