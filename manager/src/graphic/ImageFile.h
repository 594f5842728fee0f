#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ErrorID.h"

namespace hx {

// The file calls of the image readers and writers, in the shape of the
// system's file object: a disk file through the C library. One thread at a
// time.
class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile() { Close(); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool Open(const std::string& name, const char* mode);
    unsigned long Read(void* buffer, unsigned long size);
    unsigned long Write(const void* data, unsigned long size);
    // Moves the read position by offset from the current one.
    ErrorID SeekCurrent(long offset);
    int32_t Length() const;
    bool Error() const;
    bool Close();

private:
    std::FILE* mFile = nullptr;
    std::string mName;
};

}  // namespace hx
