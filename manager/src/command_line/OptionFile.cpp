#include "command_line/OptionFile.h"

#include <sys/stat.h>

#include "FullLog.h"

namespace hx {

uint32_t OptionFile::GetFileAttributeFlags(const std::string& name)
{
    struct stat info {};
    if (name.empty() || ::stat(name.c_str(), &info) != 0) {
        return 0;
    }
    uint32_t flags = OptionFileExists;
    if (S_ISREG(info.st_mode)) {
        flags |= OptionFileRegular;
    }
    if (S_ISDIR(info.st_mode)) {
        flags |= OptionFileDirectory;
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        flags |= OptionFileReadOnly;
    }
    if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) {
        flags |= OptionFileExecutable;
    }
    return flags;
}

bool OptionFile::Open(const std::string& name)
{
    Close();
    mFile = std::fopen(name.c_str(), "rb");
    mName = name;
    return mFile != nullptr;
}

ErrorID OptionFile::ReadAll(std::string& text)
{
    text.clear();
    if (!mFile) {
        return hx_FileNotOpen;
    }
    // Checked on the open stream, so a file swapped after the caller looked
    // at its name is still no device and no giant.
    struct stat info {};
    if (::fstat(fileno(mFile), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > kMaxBytes) {
        FullLog(LogError) << HX_LOG_POS << "Option file '" << mName << "' is no regular file of at most "
                          << kMaxBytes << " bytes" << std::endl;
        return hx_WrongParameter;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), mFile)) > 0) {
        if (text.size() + n > kMaxBytes) {
            FullLog(LogError) << HX_LOG_POS << "Option file '" << mName << "' grew beyond " << kMaxBytes
                              << " bytes while it was read" << std::endl;
            text.clear();
            return hx_WrongParameter;
        }
        text.append(buffer, n);
    }
    if (std::ferror(mFile)) {
        FullLog(LogError) << HX_LOG_POS << "Read error on file '" << mName << "'" << std::endl;
        text.clear();
        return hx_CouldNotReadFile;
    }
    return NoError;
}

void OptionFile::Close()
{
    if (mFile) {
        std::fclose(mFile);
        mFile = nullptr;
    }
}

}  // namespace hx
