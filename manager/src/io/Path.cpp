#include "io/Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "FullLog.h"
#include "TextHelpers.h"
#include "io/Icon.h"
#include "mem/MemoryAtomList.h"

namespace hx::io {

namespace {

bool IsSeparator(char c)
{
    return Path::GetSeparatorChars().find(c) != std::string::npos;
}

bool EndsWithSeparator(const std::string& text)
{
    return !text.empty() && IsSeparator(text.back());
}

std::string WithSeparator(const std::string& text)
{
    return EndsWithSeparator(text) ? text : text + Path::GetSeparatorChars()[0];
}

std::string Join(const std::deque<std::string>& components)
{
    std::string text;
    for (const auto& c : components) {
        text += c;
    }
    return text;
}

// Folds "." and ".." out of the components of an absolute path; nothing
// climbs above the root.
void Fold(std::deque<std::string>& dirs)
{
    size_t j = 0;
    while (j < dirs.size()) {
        const std::string& c = dirs[j];
        bool dot = c.size() == 1 && (IsSeparator(c[0]) || c[0] == '.');
        bool dotSlash = c.size() >= 2 && c[0] == '.' && IsSeparator(c[1]);
        bool dotDot = c.size() >= 2 && c[0] == '.' && c[1] == '.' && (c.size() == 2 || IsSeparator(c[2]));
        if (dot || dotSlash || (dotDot && j == 0)) {
            dirs.erase(dirs.begin() + static_cast<std::ptrdiff_t>(j));
        } else if (dotDot) {
            dirs.erase(dirs.begin() + static_cast<std::ptrdiff_t>(j - 1), dirs.begin() + static_cast<std::ptrdiff_t>(j + 1));
            --j;
        } else {
            ++j;
        }
    }
}

std::tm UtcTime(time_t t)
{
    std::tm result{};
    gmtime_r(&t, &result);
    return result;
}

}  // namespace

const std::string& Path::GetSeparatorChars()
{
    static const std::string separators("/");
    return separators;
}

Path::Path() = default;

Path::Path(const std::string& text, bool isFile)
{
    Set(text, isFile);
}

Path::Path(const Path& other)
    : mPrefix(other.mPrefix),
      mDirs(other.mDirs),
      mIsAbsolute(other.mIsAbsolute),
      mIsFile(other.mIsFile),
      mFlagsValid(other.mFlagsValid),
      mLength(other.mLength),
      mFlags(other.mFlags),
      mModificationDate(other.mModificationDate),
      mCreationDate(other.mCreationDate)
{
}

Path& Path::operator=(const Path& other)
{
    if (this != &other) {
        mPrefix = other.mPrefix;
        mDirs = other.mDirs;
        mIsAbsolute = other.mIsAbsolute;
        mIsFile = other.mIsFile;
        mFlagsValid = other.mFlagsValid;
        mLength = other.mLength;
        mFlags = other.mFlags;
        mIcon = other.mIcon;
        mModificationDate = other.mModificationDate;
        mCreationDate = other.mCreationDate;
    }
    return *this;
}

Path::~Path() = default;

void Path::DropCache() const
{
    mFlagsValid = false;
    mIcon = nullptr;
    mLength = 0;
}

void Path::InvalidCache() const
{
    DropCache();
}

void Path::Set(const std::string& text, bool isFile)
{
    DropCache();
    mDirs.clear();
    mIsFile = !text.empty() && isFile;
    size_t pos = 0;
    if (!text.empty() && text[0] == '/') {
        mPrefix = "/";
        mIsAbsolute = true;
        pos = 1;
    } else {
        mPrefix.clear();
        mIsAbsolute = false;
    }
    while (pos < text.size()) {
        size_t separator = text.find_first_of(GetSeparatorChars(), pos);
        if (separator == std::string::npos) {
            mDirs.push_back(text.substr(pos));
            break;
        }
        mDirs.push_back(text.substr(pos, separator + 1 - pos));
        pos = separator + 1;
    }
    if (!mDirs.empty() && !mIsFile) {
        mDirs.back() = WithSeparator(mDirs.back());
    }
}

std::string Path::GetPath() const
{
    return mPrefix + Join(mDirs);
}

std::string Path::GetDirectory() const
{
    std::string text = mPrefix;
    size_t count = mDirs.size() - (mIsFile && !mDirs.empty() ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
        text += mDirs[i];
    }
    return text;
}

std::string Path::GetFile() const
{
    if (mDirs.empty()) {
        return {};
    }
    std::string name = mDirs.back();
    if (EndsWithSeparator(name)) {
        name.pop_back();
    }
    return name;
}

std::string Path::GetEnding() const
{
    std::string name = GetFile();
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::ostream& operator<<(std::ostream& os, const Path& path)
{
    return os << path.GetPath();
}

std::string Path::PopBack()
{
    if (mDirs.empty()) {
        return {};
    }
    DropCache();
    std::string last = mDirs.back();
    mDirs.pop_back();
    if (mIsFile) {
        mIsFile = false;
        if (EndsWithSeparator(last)) {
            last.pop_back();
        }
    }
    return last;
}

void Path::SetFile(const std::string& name)
{
    DropCache();
    if (mIsFile && !mDirs.empty()) {
        mDirs.back() = name;
    } else {
        mDirs.push_back(name);
        mIsFile = true;
    }
}

void Path::AppendDir(const std::string& name, bool isFile)
{
    DropCache();
    if (isFile) {
        mDirs.push_back(name);
        mIsFile = true;
    } else {
        mDirs.push_back(WithSeparator(name));
    }
}

void Path::AppendPath(const Path& other)
{
    DropCache();
    mDirs.insert(mDirs.end(), other.mDirs.begin(), other.mDirs.end());
    mIsFile = other.mIsFile;
}

Path Path::GetParent() const
{
    Path parent(*this);
    if (!parent.mDirs.empty()) {
        parent.mDirs.pop_back();
        parent.mIsFile = false;
    }
    return parent;
}

std::string Path::GetCanonicalPath() const
{
    std::string base = mIsAbsolute ? mPrefix : GetCurrentDirectory().GetPath();
    // The whole text is split again, so that a name given with separators in
    // it (through SetFile or AppendDir) cannot hide a ".." from the folding.
    Path whole(base + Join(mDirs), mIsFile);
    Fold(whole.mDirs);
    return whole.mPrefix + Join(whole.mDirs);
}

std::string Path::GetCanonicalPath_wo_Separator() const
{
    std::string text = GetCanonicalPath();
    if (!mDirs.empty() && text.size() > 1 && EndsWithSeparator(text)) {
        text.pop_back();
    }
    return text;
}

std::string Path::StripFinalSeparator(const std::string& text)
{
    return EndsWithSeparator(text) ? Path(text, false).GetCanonicalPath_wo_Separator() : text;
}

Path Path::GetCurrentDirectory()
{
    // Grown until the text fits, so that deep working directories still work.
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() >= (1u << 20)) {
            return Path();
        }
        buffer.resize(buffer.size() * 2);
    }
    return Path(WithSeparator(buffer.data()), false);
}

ErrorID Path::GetRelativePathTo(const Path& target, std::string& out) const
{
    out.clear();
    Path a(target.GetCanonicalPath(), target.mIsFile);
    Path b(GetCanonicalPath(), mIsFile);
    if (a.mPrefix != b.mPrefix) {
        return hx_WrongParameter;
    }
    if (a.mIsFile) {
        a.PopBack();
    }
    if (b.mIsFile) {
        b.PopBack();
    }
    while (!a.mDirs.empty() && !b.mDirs.empty() && a.mDirs.front() == b.mDirs.front()) {
        a.mDirs.pop_front();
        b.mDirs.pop_front();
    }
    for (size_t i = 0; i < b.mDirs.size(); ++i) {
        a.mDirs.push_front("../");
    }
    a.mPrefix.clear();
    a.mIsAbsolute = false;
    if (target.mIsFile) {
        a.AppendDir(target.GetFile(), true);
    }
    out = a.GetPath();
    return NoError;
}

bool Path::CheckPathFormat() const
{
    for (size_t i = 0; i < mDirs.size(); ++i) {
        bool fileName = mIsFile && i + 1 == mDirs.size();
        if (EndsWithSeparator(mDirs[i]) == fileName) {
            return false;
        }
    }
    return true;
}

bool Path::CheckPathFormat(const std::string& text)
{
    return text.empty() || EndsWithSeparator(text);
}

bool Path::FileEqualsWildcard(const std::string& name, const std::string& pattern)
{
    return basic_service::EqualsWildcard(name, pattern);
}

bool Path::IsUNC() const
{
    return mPrefix.size() > 1 && mPrefix[0] == '\\' && mPrefix[1] == '\\';
}

void Path::RefreshIfStale() const
{
    if (!mFlagsValid) {
        RefreshFlags();
    }
}

uint32_t Path::GetFileAttributeFlags() const
{
    RefreshIfStale();
    return mFlags;
}

int64_t Path::Length() const
{
    RefreshIfStale();
    return mLength;
}

const std::tm& Path::GetModificationDate() const
{
    RefreshIfStale();
    return mModificationDate;
}

const std::tm& Path::GetCreationDate() const
{
    RefreshIfStale();
    return mCreationDate;
}

void Path::RefreshFlags() const
{
    mFlags = 0;
    mLength = -1;
    struct stat st {};
    // A text with a NUL names nothing: the system would see a shorter one.
    const std::string text = GetCanonicalPath();
    if (text.find('\0') == std::string::npos && ::stat(text.c_str(), &st) == 0) {
        mFlags = PATH_EXISTS;
        if (S_ISDIR(st.st_mode)) {
            mFlags = PATH_EXISTS | PATH_IS_DIRECTORY;
            mLength = 0;
            mIsFile = false;
            if (!mDirs.empty()) {
                mDirs.back() = WithSeparator(mDirs.back());
            }
        }
        if (S_ISREG(st.st_mode)) {
            mFlags |= PATH_IS_FILE;
            mIsFile = true;
            mLength = st.st_size;
        }
        if (!(st.st_mode & S_IWUSR)) {
            mFlags |= PATH_READ_ONLY;
        }
        if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) {
            mFlags |= PATH_EXECUTABLE;
        }
        mCreationDate = UtcTime(st.st_ctime);
        mModificationDate = UtcTime(st.st_mtime);
    }
    mFlagsValid = true;
}

smart_ptr::Ptr<Icon> Path::GetIcon() const
{
    if (!mIcon) {
        mIcon = Icon::Create(*this);
    }
    return mIcon;
}

void Path::Serialize(mem::MemoryAtomList& list) const
{
    uint8_t isFile = mIsFile ? 1 : 0;
    list.push_back(&isFile, 1);
    list << GetPath();
}

ErrorID Path::Deserialize(mem::MemoryAtomList& list)
{
    constexpr uint32_t cHeader = 5;
    uint8_t header[cHeader];
    uint32_t length = 0;
    if (list.copy_front(header, cHeader)) {
        std::memcpy(&length, header + 1, sizeof length);
    }
    // Checked before anything is taken, so that a bad form leaves the list whole.
    if (list.size() < cHeader || length > cMaxWirePathLength || length > list.size() - cHeader) {
        FullLog(LogError) << HX_LOG_POS << "malformed path of " << list.size() << " bytes (text length " << length
                          << ")";
        return sl_DataContentError;
    }
    std::string text(cHeader + length, '\0');
    list.copy_front(text.data(), cHeader + length);
    text.erase(0, cHeader);
    if (text.find('\0') != std::string::npos) {
        FullLog(LogError) << HX_LOG_POS << "path text with a NUL character refused";
        return sl_DataContentError;
    }
    list.pop_front(cHeader + length);
    Set(text, header[0] != 0);
    return NoError;
}

void Path::Exit() {}

}  // namespace hx::io
