#include "io/LocalFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "FullLog.h"
#include "TextHelpers.h"
#include "io/EmbeddedAssets.h"

namespace hx::io {

namespace {

std::string UpperCase(std::string text)
{
    strupr(text.data());
    return text;
}

}  // namespace

void LocalFile::Init()
{
    if (isInitialized.load(std::memory_order_acquire)) {
        return;
    }
    threading::BasicLock<> guard(g_ressourceAccess);
    if (isInitialized.load(std::memory_order_relaxed)) {
        return;
    }
    int count = 0;
    char** names = nullptr;
    list_embedded(&count, &names);
    for (int i = 0; i < count; ++i) {
        void* start = nullptr;
        unsigned long size = 0;
        if (get_embedded(i, &start, &size) != 0) {
            FullLog(LogError) << LogPosition{"manager/src/io/unix/LocalFile_unix", 58}
                              << "Error getting embedded file adress";
            continue;
        }
        g_fileNames[UpperCase(names[i])] = Entry{static_cast<const unsigned char*>(start), size};
    }
    isInitialized.store(true, std::memory_order_release);
}

const LocalFile::Entry* LocalFile::Find(const std::string& name)
{
    Init();
    auto it = g_fileNames.find(UpperCase(name));
    return it == g_fileNames.end() ? nullptr : &it->second;
}

uint64_t LocalFile::Exists(const std::string& name)
{
    const Entry* entry = Find(name);
    return entry ? entry->size : 0;
}

std::FILE* LocalFile::Cache(const std::string&, bool, std::string& cachedName)
{
    cachedName.clear();
    return nullptr;
}

ErrorID LocalFile::Open(const std::string& name)
{
    const Entry* entry = Find(name);
    if (!entry || entry->size > std::numeric_limits<int32_t>::max()) {
        return hx_CouldNotOpenFile;
    }
    mPosition = 0;
    mData = entry->data;
    mSize = static_cast<uint32_t>(entry->size);
    mKey = UpperCase(name);
    mOpen = true;
    return NoError;
}

void LocalFile::Close()
{
    mOpen = false;
    mPosition = -1;
}

unsigned long LocalFile::Remaining() const
{
    if (!mOpen || mPosition < 0 || static_cast<uint32_t>(mPosition) >= mSize) {
        return 0;
    }
    return mSize - static_cast<uint32_t>(mPosition);
}

unsigned long LocalFile::Read(void* buffer, unsigned long size)
{
    unsigned long count = std::min(size, Remaining());
    if (count > 0) {
        std::memcpy(buffer, Current(), count);
        Skip(count);
    }
    return count;
}

ErrorID LocalFile::Seek(long offset, SEEK_MODE mode)
{
    int64_t base = 0;
    switch (mode) {
    case SEEK_MODE_BEGIN: base = 0; break;
    case SEEK_MODE_CURRENT: base = mPosition; break;
    case SEEK_MODE_END: base = mSize; break;
    default: return NoError;
    }
    // Both terms are far from the 64-bit limits: offset is clamped first.
    int64_t limit = std::numeric_limits<int32_t>::max();
    int64_t position = base + std::clamp<int64_t>(offset, -limit - 1, limit + 1);
    if (position < 0 || position > limit) {
        return hx_InvalidOffset;
    }
    mPosition = static_cast<int32_t>(position);
    return NoError;
}

}  // namespace hx::io
