#pragma once

// The image readers take a file name: each input goes to one file in memory.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hx::fuzz {

// The path of a file holding exactly the input; created once per process.
inline const std::string& InputFile(const uint8_t* data, size_t size, const char* ending)
{
    static const std::string path = [ending] {
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/hx_fuzz_" + std::to_string(::getpid()) + ending;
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
