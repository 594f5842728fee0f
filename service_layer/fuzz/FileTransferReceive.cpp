// Packages of a peer arrive at a file-transfer client whose downloads go to
// a target folder inside a temporary folder. Every offer that arrives is
// downloaded at once, the target built with and without the is-file flag
// in turn. After each input nothing may exist outside the target but what
// was there, unchanged, and no temporary file may stay once its client is
// gone; every offer held must be within the limits.
//
// Input: packages, each a flag byte (bit 0: full state), a 2-byte length
// (little-endian, cut to what remains) and its bytes, addressed to the
// client's calls 1 to 8.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/filetransfer/FileTransferTestPeers.h"
#include "FullLog.h"
#include "FuzzInput.h"
#include "replication/SerialScatterGather.h"

namespace {

namespace fs = std::filesystem;
using service_layer::FileTransferClient;
using service_layer::test::FileSide;

// A small limit keeps what the input may announce cheap.
constexpr uint32_t kDirectoryLimit = 4096;

struct Folder {
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "hxfuzzft.XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            root = pattern;
        }
        fs::create_directories(root / "outside");
        fs::create_directories(root / "target");
        std::ofstream(root / "outside" / "keep.txt") << "keep";
        fs::create_directory_symlink("../outside", root / "target" / "out");
        fs::create_symlink("../outside/keep.txt", root / "target" / "keep.txt");
        keep = Stat(root / "outside" / "keep.txt");
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    static struct stat Stat(const fs::path& path)
    {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st;
    }
    // Only the target may have grown; the old entries are as they were.
    void Check(bool clientGone) const
    {
        const struct stat now = Stat(root / "outside" / "keep.txt");
        if (now.st_size != keep.st_size || now.st_mtim.tv_nsec != keep.st_mtim.tv_nsec ||
            now.st_mtim.tv_sec != keep.st_mtim.tv_sec || now.st_ino != keep.st_ino) {
            __builtin_trap();
        }
        if (!fs::is_symlink(root / "target" / "out") || !fs::is_symlink(root / "target" / "keep.txt")) {
            __builtin_trap();
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string relative = fs::relative(entry.path(), root).string();
            const bool known = relative == "outside" || relative == "outside/keep.txt";
            if (!known && relative.rfind("target", 0) != 0) {
                __builtin_trap();
            }
            if (clientGone && entry.path().filename().string().rfind(".hxpart-", 0) == 0) {
                __builtin_trap();
            }
        }
    }

    fs::path root;
    struct stat keep {};
};

void CheckOffers(FileTransferClient& client)
{
    for (const auto& record : client.m_remoteBlocks) {
        const bool file = record->m_kind == 1 && record->m_size < FileTransferClient::kMaxFileSize;
        const bool directory = record->m_kind == 2 && record->m_size % 8 == 0 && record->m_size <= kDirectoryLimit;
        if (!file && !directory) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    FileTransferClient::SetMaxDirectorySize(kDirectoryLimit);
    Folder folder;
    {
        FileSide receiver(1);
        size_t linked = 0;
        bool asFile = false;
        service_layer::fuzz::ForEachPackage(data, size, [&](sl::SinkConnector::Package& package) {
            receiver->WriteEvent(package);
            CheckOffers(*receiver);
            const auto events = receiver.Events();
            for (; linked < events.size(); ++linked) {
                if (events[linked].kind != "linked") {
                    continue;
                }
                const std::string target = (folder.root / "target").string() + (asFile ? "/named.bin" : "/");
                receiver->DownloadFile(hx::io::Path(target, asFile), events[linked].block, nullptr);
                asFile = !asFile;
            }
            folder.Check(false);
        });
    }
    folder.Check(true);
    return 0;
}
