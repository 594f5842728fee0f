#pragma once
// Helpers of the file and path tests, beside the shared test support.

#include <sys/stat.h>

#include <string>

#include "ExternalTool.h"
#include "TestSupport.h"
#include "mem/MemoryAtomList.h"

namespace hx::test {

// The directory's text with a final separator.
inline std::string DirText(const TempDir& dir)
{
    return dir.path().string() + "/";
}

// True when something, a dangling link included, has that name.
inline bool Exists(const std::string& name)
{
    struct stat st {};
    return lstat(name.c_str(), &st) == 0;
}

// Captured log lines that contain the text.
inline int LinesWith(const std::string& text)
{
    int n = 0;
    for (const auto& line : LogCapture::Lines()) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// A tool's standard output without its final line ends; empty when it fails.
inline std::string ToolOutput(const std::string& command)
{
    std::string out = RunCommand(command).value_or("");
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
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

}  // namespace hx::test
