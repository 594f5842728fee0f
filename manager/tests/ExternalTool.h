#pragma once

// Runs the independent tools that tests compare against.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace hx::test {

// Standard output of a shell command; nothing when it cannot run or fails.
inline std::optional<std::string> RunCommand(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return std::nullopt;
    }
    std::string out;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        out.append(chunk, n);
    }
    if (::pclose(pipe) != 0) {
        return std::nullopt;
    }
    return out;
}

// A temporary file holding the given bytes, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes)
    {
        char name[] = "/tmp/hx_test_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            return;
        }
        mPath = name;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        mComplete = done == bytes.size();
    }
    ~TempFile()
    {
        if (!mPath.empty()) {
            ::unlink(mPath.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return mComplete; }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
    bool mComplete = false;
};

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(byte(rng));
    }
    return out;
}

}  // namespace hx::test
