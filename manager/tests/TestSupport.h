#pragma once

// Helpers shared by tests: capturing log lines, a private temporary
// directory, and xmllint as the oracle of written documents.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "FullLog.h"
#include "LogCapture.h"

namespace hx::test {

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "hxtest.XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            mPath = pattern;
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return mPath; }
    std::string File(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Quotes a word for the shell.
inline std::string ShellQuote(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// xmllint's verdict on a file; its messages in errors when it refuses.
inline bool XmllintAccepts(const std::string& file, std::string* errors = nullptr)
{
    if (RunCommand("xmllint --noout " + ShellQuote(file))) {
        return true;
    }
    if (errors) {
        *errors = RunCommand("xmllint --noout " + ShellQuote(file) + " 2>&1 || true").value_or("");
    }
    return false;
}

}  // namespace hx::test
