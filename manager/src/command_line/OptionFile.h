#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ErrorID.h"

namespace hx {

// Attribute bits of a named file, as the path class reports them.
enum OPTION_FILE_ATTRIBUTE : uint32_t {
    OptionFileExists = 0x01,
    OptionFileRegular = 0x02,
    OptionFileDirectory = 0x04,
    OptionFileReadOnly = 0x10,
    OptionFileExecutable = 0x20,
};

// Reads option files through the C library; the project's file class takes
// its place once it exists. One thread uses an object at a time.
class OptionFile {
public:
    // Option files are short; anything larger is refused unread.
    static constexpr size_t kMaxBytes = 1 << 20;

    OptionFile() = default;
    ~OptionFile() { Close(); }
    OptionFile(const OptionFile&) = delete;
    OptionFile& operator=(const OptionFile&) = delete;

    static uint32_t GetFileAttributeFlags(const std::string& name);

    // Opens with mode "rb"; false when the file cannot be opened.
    bool Open(const std::string& name);
    // Reads the whole open file: hx_WrongParameter for a file that is no
    // regular file or larger than kMaxBytes, hx_CouldNotReadFile on a read
    // error; each with one log line.
    ErrorID ReadAll(std::string& text);
    void Close();

private:
    FILE* mFile = nullptr;
    std::string mName;
};

}  // namespace hx
