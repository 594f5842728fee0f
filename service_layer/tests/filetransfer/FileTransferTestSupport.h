#pragma once

// Content, segments and folders of the file-transfer tests.

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "FileTransferTestPeers.h"
#include "io/Path.h"

namespace service_layer::test {

// Bytes that show where they came from.
inline FileBytes Pattern(size_t size, uint32_t seed = 1)
{
    FileBytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>((x >> 16) ^ (i / 97));
    }
    return bytes;
}

inline void WriteBytes(const std::string& path, const FileBytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline FileBytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return FileBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh folder, removed with everything in it.
class TransferFolder {
public:
    TransferFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "hxtransfer.XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            mPath = pattern;
        }
    }
    ~TransferFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TransferFolder(const TransferFolder&) = delete;
    TransferFolder& operator=(const TransferFolder&) = delete;

    const std::filesystem::path& path() const { return mPath; }
    std::string File(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

// A segment as a peer compresses it: its own zlib stream, sync-flushed.
inline FileBytes Deflate(const FileBytes& bytes)
{
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    FileBytes out(deflateBound(&z, bytes.size()) + 64);
    z.next_in = const_cast<uint8_t*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Inflates one segment with a fresh state; what came out.
inline FileBytes InflateSegment(const FileBytes& bytes)
{
    z_stream z{};
    inflateInit2(&z, 14);
    FileBytes out(BlockTransferRMI::kSegmentSize + 16);
    z.next_in = const_cast<uint8_t*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

inline hx::mem::MemoryAtomList ListOf(const FileBytes& bytes)
{
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return list;
}

inline std::string Slashed(const TransferFolder& dir, const std::string& below = "")
{
    return dir.path().string() + "/" + below;
}

inline bool IsThere(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace service_layer::test
