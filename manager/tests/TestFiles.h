#pragma once
// Helpers of the file tests: a private temporary directory and running
// independent command-line tools.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FullLog.h"
#include "mem/MemoryAtomList.h"

namespace hx::test {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object ends. path() ends with "/".
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "hxtest-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            mRoot = pattern;
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(mRoot, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(mRoot, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return mRoot + "/"; }
    std::string operator/(const std::string& name) const { return mRoot + "/" + name; }

private:
    std::string mRoot;
};

inline void WriteFile(const std::string& name, const std::string& bytes)
{
    std::ofstream out(name, std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when something, a dangling link included, has that name.
inline bool Exists(const std::string& name)
{
    struct stat st {};
    return lstat(name.c_str(), &st) == 0;
}

inline std::string Contents(const mem::MemoryAtomList& list)
{
    std::string bytes(list.size(), '\0');
    list.copy(bytes.data());
    return bytes;
}

inline mem::MemoryAtomList ListOf(const std::string& bytes)
{
    mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return list;
}

inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Standard output of a shell command, without the final line end; the exit
// status through status when given.
inline std::string RunCommand(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    std::array<char, 4096> buffer;
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), got);
    }
    int result = pclose(pipe);
    if (status) {
        *status = result;
    }
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// Collects the log statements made while it lives.
class LogCapture {
public:
    LogCapture() { mPrevious = SetLogSink(&Collect); Lines().clear(); }
    ~LogCapture() { SetLogSink(mPrevious); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    // Lines that contain the text.
    static int Count(const std::string& text)
    {
        int n = 0;
        for (const auto& line : Lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    static void Collect(int, const std::string& message) { Lines().push_back(message); }
    LogSink mPrevious = nullptr;
};

}  // namespace hx::test
