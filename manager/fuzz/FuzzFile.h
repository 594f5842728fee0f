#pragma once

// The image readers take a file name: each input goes to one file in memory.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace hx::fuzz {

namespace detail {

inline std::string& InputPath()
{
    static std::string path;
    return path;
}

// The file lives in memory: it goes with the process.
inline void RemoveInputFile()
{
    ::unlink(InputPath().c_str());
}

}  // namespace detail

// The path of a file holding exactly the input; created once per process
// and removed at its exit.
inline const std::string& InputFile(const uint8_t* data, size_t size, const char* ending)
{
    static const std::string& path = [ending]() -> const std::string& {
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        detail::InputPath() = std::string(dir) + "/hx_fuzz_" + std::to_string(::getpid()) + ending;
        std::atexit(&detail::RemoveInputFile);
        return detail::InputPath();
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (size > 0) {
            std::fwrite(data, 1, size, f);
        }
        std::fclose(f);
    }
    return path;
}

}  // namespace hx::fuzz
