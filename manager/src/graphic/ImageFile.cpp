#include "graphic/ImageFile.h"

#include <sys/stat.h>

#include <climits>

#include "FullLog.h"

namespace hx {

bool ImageFile::Open(const std::string& name, const char* mode)
{
    Close();
    mFile = std::fopen(name.c_str(), mode);
    mName = name;
    return mFile != nullptr;
}

unsigned long ImageFile::Read(void* buffer, unsigned long size)
{
    if (!mFile || size == 0) {
        return 0;
    }
    const size_t n = std::fread(buffer, 1, size, mFile);
    if (n < size && std::ferror(mFile)) {
        FullLog(LogError) << HX_LOG_POS << "Read error on file '" << mName << "'";
    }
    return n;
}

unsigned long ImageFile::Write(const void* data, unsigned long size)
{
    if (!mFile || size == 0) {
        return 0;
    }
    const size_t n = std::fwrite(data, 1, size, mFile);
    if (n < size) {
        FullLog(LogError) << HX_LOG_POS << "Write error on file '" << mName << "'";
    }
    return n;
}

ErrorID ImageFile::SeekCurrent(long offset)
{
    return mFile && std::fseek(mFile, offset, SEEK_CUR) == 0 ? NoError : hx_InvalidOffset;
}

int32_t ImageFile::Length() const
{
    struct stat st;
    if (!mFile || ::fstat(::fileno(mFile), &st) != 0 || st.st_size > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(st.st_size);
}

bool ImageFile::Error() const
{
    return mFile && std::ferror(mFile);
}

bool ImageFile::Close()
{
    if (!mFile) {
        return true;
    }
    const bool ok = std::fclose(mFile) == 0;
    mFile = nullptr;
    if (!ok) {
        FullLog(LogError) << HX_LOG_POS << "can't close file '" << mName << "'";
    }
    return ok;
}

}  // namespace hx
