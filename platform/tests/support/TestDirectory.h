#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace platform::test {

// A fresh directory under the system's temporary one, removed with all it
// holds.
class TestDirectory {
public:
    TestDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "platform.XXXXXX").string();
        mPath = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TestDirectory() { std::filesystem::remove_all(mPath); }
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    const std::string& path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

}  // namespace platform::test
