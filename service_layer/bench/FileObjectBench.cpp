// A file object's listing of 10,000 entries, with their child objects from
// a file system that keeps one object per path, against a plain readdir
// and stat loop over the same directory; and the shared-directory check of
// one path against realpath of it.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "../tests/filesystem/PathFileSystem.h"
#include "BenchRatio.h"
#include "filesystem/FileRMI.h"
#include "filesystem/FileSystemRMI.h"
#include "filesystem/FileWorkerThreads.h"
#include "filesystem/IconRMI.h"
#include "filesystem/SharedFileDirectory.h"
#include "threading/AutoEvent.h"
#include "threading/Wait.h"

namespace {

using hx::smart_ptr::Ptr;
using service::filesystem::FileRMI;
using service::filesystem::IconRMI;
namespace fs = std::filesystem;

constexpr int kEntries = 10000;

// A shared directory of kEntries small files, removed at the end.
struct BenchTree {
    BenchTree()
    {
        std::string pattern = (fs::temp_directory_path() / "hxbench-files.XXXXXX").string();
        root = fs::canonical(::mkdtemp(pattern.data())).string();
        share = root + "/share";
        fs::create_directory(share);
        for (int i = 0; i < kEntries; ++i) {
            std::ofstream(share + "/entry_" + std::to_string(i) + ".txt") << i;
        }
        service::filesystem::SharedFileDirectory::Set(share);
    }
    ~BenchTree()
    {
        service::filesystem::SharedFileDirectory::Clear();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string root;
    std::string share;
};

BenchTree& Tree()
{
    static BenchTree tree;
    return tree;
}

bool Drain(hx::threading::ThreadObj* thread)
{
    // The queued call holds the event's one tick until it has run.
    Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
    thread->Execute(&hx::threading::ThreadObj::KeepAlivePtr, Ptr<hx::smart_ptr::Obj>(), done);
    return hx::threading::WaitForObject(done, 600000) == hx::threading::EVENT_OBJECT;
}

bool DrainBoth()
{
    return Drain(service::filesystem::FaceFileWorkerThread::GetDynamicSingletonPtr()) &&
           Drain(service::filesystem::FaceIconWorkerThread::GetDynamicSingletonPtr()) &&
           Drain(service::filesystem::FaceFileWorkerThread::GetDynamicSingletonPtr());
}

void BM_FileObjectListing(benchmark::State& state)
{
    // One object per path: the listings after the first find them.
    static file_object_test::PathFileSystem files;
    const Ptr<FileRMI> directory = files.GetFileObject(Tree().share);
    // The first listing makes the child objects.
    directory->getDirectoryListingAsync();
    DrainBoth();
    for (auto _ : state) {
        directory->getDirectoryListingAsync();
        if (!Drain(service::filesystem::FaceFileWorkerThread::GetDynamicSingletonPtr())) {
            state.SkipWithError("the file worker did not answer");
            break;
        }
    }
    state.counters["entries"] = static_cast<double>(kEntries);
}

void BM_ReaddirStatLoop(benchmark::State& state)
{
    const std::string directory = Tree().share + "/";
    size_t total = 0;
    for (auto _ : state) {
        DIR* dir = opendir(directory.c_str());
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            struct stat st {};
            if (::stat((directory + entry->d_name).c_str(), &st) == 0) {
                total += static_cast<size_t>(st.st_size);
            }
        }
        closedir(dir);
    }
    benchmark::DoNotOptimize(total);
}

void BM_SharedDirectoryCheck(benchmark::State& state)
{
    const std::string path = Tree().share + "/entry_77.txt";
    std::string canonical;
    for (auto _ : state) {
        benchmark::DoNotOptimize(service::filesystem::SharedFileDirectory::Confine(path, false, canonical));
    }
}

void BM_Realpath(benchmark::State& state)
{
    const std::string path = Tree().share + "/entry_77.txt";
    char buffer[PATH_MAX];
    for (auto _ : state) {
        benchmark::DoNotOptimize(::realpath(path.c_str(), buffer));
    }
}

BENCHMARK(BM_FileObjectListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaddirStatLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedDirectoryCheck);
BENCHMARK(BM_Realpath);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_FileObjectListing", "BM_ReaddirStatLoop"},
                                     {"BM_SharedDirectoryCheck", "BM_Realpath"}});
}
