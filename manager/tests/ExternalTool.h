#pragma once

// Runs the independent tools that tests compare against.

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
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

// Whether a program of that name is in a folder of PATH.
inline bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The display an X server started with "-displayfd" writes to the
// descriptor once it accepts clients (":N"); nothing when the descriptor
// ends or bound passes first.
inline std::optional<std::string> ReadDisplayNumber(int fd, std::chrono::milliseconds bound)
{
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) > 0) {
            char c[16];
            const ssize_t n = ::read(fd, c, sizeof(c));
            if (n <= 0) {
                break;
            }
            number.append(c, static_cast<size_t>(n));
        }
    }
    if (number.find('\n') == std::string::npos) {
        return std::nullopt;
    }
    return ":" + number.substr(0, number.find('\n'));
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

// The CRC-16 of crcmod's predefined algorithm ("crc-16" is CRC-16/ARC,
// "crc-16-usb" CRC-16/USB) of each segment [offsets[i], offsets[i + 1]) of
// bytes, by Python's crcmod; nothing when it cannot run.
inline std::optional<std::vector<uint16_t>> Crcmod(const std::string& algorithm, const std::vector<uint8_t>& bytes,
                                                   const std::vector<size_t>& offsets)
{
    TempFile file(bytes);
    if (!file.ok()) {
        return std::nullopt;
    }
    std::string arguments;
    for (size_t offset : offsets) {
        arguments += " " + std::to_string(offset);
    }
    const std::string script =
        "import crcmod.predefined,sys;f=crcmod.predefined.mkCrcFun('" + algorithm + "');"
        "d=open(sys.argv[1],'rb').read();o=list(map(int,sys.argv[2:]));"
        "print(' '.join(str(f(d[a:b])) for a,b in zip(o,o[1:])))";
    const auto out = RunCommand("/usr/bin/python3 -c \"" + script + "\" " + file.path() + arguments);
    if (!out) {
        return std::nullopt;
    }
    std::istringstream values(*out);
    std::vector<uint16_t> crcs;
    for (unsigned value; values >> value;) {
        crcs.push_back(static_cast<uint16_t>(value));
    }
    return crcs;
}

inline std::optional<std::vector<uint16_t>> CrcmodArc(const std::vector<uint8_t>& bytes,
                                                      const std::vector<size_t>& offsets)
{
    return Crcmod("crc-16", bytes, offsets);
}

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
