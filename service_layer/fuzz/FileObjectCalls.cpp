// A peer's calls with random paths and names to file objects of a shared
// directory. Every path that leads out of it must be refused: after each
// input the directory beside the shared one is as it was, byte for byte,
// and the shared tree is made again for the next input. Everything lives
// in a temporary directory that the process removes when it ends.
// Input: records of an operation byte (bits 0-3 the operation, bits 4-5 the
// object, bit 6 a flag), a prefix byte, then the rest of the path or name
// up to a newline.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "../tests/filesystem/PathFileSystem.h"
#include "filesystem/FileRMI.h"
#include "filesystem/FileSystemRMI.h"
#include "filesystem/FileWorkerThreads.h"
#include "FullLog.h"
#include "filesystem/IconRMI.h"
#include "filesystem/SharedFileDirectory.h"
#include "threading/AutoEvent.h"
#include "threading/ThreadObj.h"
#include "threading/Wait.h"

namespace {

using hx::smart_ptr::Ptr;
using service::filesystem::FileRMI;
using service::filesystem::IconRMI;
namespace fs = std::filesystem;

struct FuzzTree {
    FuzzTree()
    {
        std::string pattern = (fs::temp_directory_path() / "hxfuzz-files.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            __builtin_trap();
        }
        root = fs::canonical(pattern).string();
        share = root + "/share";
        outside = root + "/outside";
        home = root + "/home/";
        fs::create_directories(outside + "/dir");
        std::ofstream(outside + "/secret.txt") << "outside";
        std::ofstream(outside + "/dir/inner.txt") << "inner";
        fs::create_directories(home);
        hx::io::Path::mUserDirectory = home;
        before = Walk(outside);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(Tree().root, ignored);
        });
    }
    static FuzzTree& Tree();

    // The shared tree every input starts from: files, a directory, links
    // inside, out and in a loop.
    void Reset()
    {
        std::error_code ignored;
        fs::remove_all(share, ignored);
        fs::remove_all(home + ".Trash", ignored);
        fs::create_directories(share + "/sub/deeper");
        std::ofstream(share + "/file.txt") << "shared";
        std::ofstream(share + "/sub/a.txt") << "a";
        fs::create_symlink(outside + "/secret.txt", share + "/link_out", ignored);
        fs::create_directory_symlink(outside + "/dir", share + "/dir_out", ignored);
        fs::create_symlink(share + "/file.txt", share + "/link_in", ignored);
        fs::create_symlink(share + "/loop_b", share + "/loop_a", ignored);
        fs::create_symlink(share + "/loop_a", share + "/loop_b", ignored);
        service::filesystem::SharedFileDirectory::Set(share);
    }

    // What is below dir, links not followed: name, kind, size, bytes.
    static std::map<std::string, std::string> Walk(const std::string& dir)
    {
        std::map<std::string, std::string> entries;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            const fs::file_status status = it->symlink_status();
            std::string value = std::to_string(static_cast<int>(status.type()));
            if (status.type() == fs::file_type::regular) {
                std::ifstream in(it->path(), std::ios::binary);
                value += ":" + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            } else if (status.type() == fs::file_type::symlink) {
                value += ":" + fs::read_symlink(it->path(), error).string();
            }
            entries[it->path().string()] = value;
        }
        return entries;
    }

    std::string root;
    std::string share;
    std::string outside;
    std::string home;
    std::map<std::string, std::string> before;
    file_object_test::PathFileSystem files;
};

FuzzTree& FuzzTree::Tree()
{
    // Never destroyed: the workers may still hold its objects at exit.
    static FuzzTree& tree = *new FuzzTree();
    return tree;
}

bool DrainFileWorkers()
{
    for (hx::threading::ThreadObj* thread :
         {static_cast<hx::threading::ThreadObj*>(service::filesystem::FaceFileWorkerThread::GetDynamicSingletonPtr()),
          static_cast<hx::threading::ThreadObj*>(service::filesystem::FaceIconWorkerThread::GetDynamicSingletonPtr()),
          static_cast<hx::threading::ThreadObj*>(service::filesystem::FaceFileWorkerThread::GetDynamicSingletonPtr())}) {
        // The queued call holds the event's one tick until it has run.
        Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
        thread->Execute(&hx::threading::ThreadObj::KeepAlivePtr, Ptr<hx::smart_ptr::Obj>(), done);
        if (hx::threading::WaitForObject(done, 60000) != hx::threading::EVENT_OBJECT) {
            return false;
        }
    }
    return true;
}

std::string PathFrom(const FuzzTree& tree, uint8_t prefix, const std::string& rest)
{
    switch (prefix % 7) {
    case 0: return tree.share + "/" + rest;
    case 1: return tree.share + "/sub/" + rest;
    case 2: return tree.outside + "/" + rest;
    case 3: return tree.share + "/../" + rest;
    case 4: return "/" + rest;
    case 5: return tree.share + "/dir_out/" + rest;
    default: return rest;
    }
}

void Run(FileRMI& file, uint8_t op, const std::string& path)
{
    const bool flag = (op & 0x40) != 0;
    switch (op & 0x0F) {
    case 0: file.SetPath(path); break;
    case 1: file.copyToAsync(path, flag); break;
    case 2: file.moveToAsync(path, flag); break;
    case 3: file.deleteFileAsync(); break;
    case 4: file.deleteDirectoryAsync(flag); break;
    case 5: file.getDirectoryListingAsync(); break;
    case 6: file.createDirectory(); break;
    case 7: file.moveToTrashAsync(); break;
    case 8: file.update(); break;
    case 9: file.clone(path); break;
    default: file.cancel(); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    FuzzTree& tree = FuzzTree::Tree();
    tree.Reset();
    const Ptr<FileRMI> objects[] = {tree.files.GetFileObject(tree.share + "/file.txt"),
                                    tree.files.GetFileObject(tree.share + "/sub"),
                                    tree.files.GetFileObject(tree.share),
                                    tree.files.GetFileObject(tree.share + "/link_out")};
    size_t pos = 0;
    for (int calls = 0; pos + 2 <= size && calls < 16; ++calls) {
        const uint8_t op = data[pos];
        const uint8_t prefix = data[pos + 1];
        pos += 2;
        const size_t end = std::string(reinterpret_cast<const char*>(data + pos), size - pos).find('\n');
        const size_t length = end == std::string::npos ? size - pos : end;
        const std::string rest(reinterpret_cast<const char*>(data + pos), length);
        pos += length + 1;
        Run(*objects[(op >> 4) & 0x03], op, PathFrom(tree, prefix, rest));
    }
    if (!DrainFileWorkers()) {
        __builtin_trap();
    }
    if (FuzzTree::Walk(tree.outside) != tree.before) {
        __builtin_trap();
    }
    tree.files.Forget();
    return 0;
}
