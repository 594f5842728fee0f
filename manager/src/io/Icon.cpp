#include "io/Icon.h"

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/Path.h"

namespace hx::io {

Icon::~Icon()
{
    threading::BasicLock<> types(mCachedIconTypes);
    threading::BasicLock<> hashes(mCachedIconCrc);
    // Only entries that name this icon go: another icon of the same key or
    // hash may still be alive.
    auto type = mCachedIconTypes.items.find(TypeKey(mType, mTypeId));
    if (type != mCachedIconTypes.items.end() && type->second == this) {
        mCachedIconTypes.items.erase(type);
    }
    auto hash = mCachedIconCrc.items.find(this);
    if (hash != mCachedIconCrc.items.end() && *hash == this) {
        mCachedIconCrc.items.erase(hash);
    }
}

Icon::Images::const_iterator Icon::Entry(int i) const
{
    int count = GetIconCount();
    int index = i < 0 ? count + i : i;
    if (index < 0 || index >= count) {
        return mImages.end();
    }
    return std::next(mImages.begin(), index);
}

Point Icon::GetIconSize(int i) const
{
    auto entry = Entry(i);
    return entry == mImages.end() ? Point() : entry->first;
}

mem::MemoryAtomList Icon::GetIconBmp(int i) const
{
    auto entry = Entry(i);
    return entry == mImages.end() ? mem::MemoryAtomList() : entry->second;
}

smart_ptr::Ptr<Icon> Icon::Create(const std::string& name)
{
    return Create(Path(name, true));
}

smart_ptr::Ptr<Icon> Icon::Create(long long processId)
{
    if (processId <= 0) {
        return smart_ptr::Ptr<Icon>();
    }
    std::string link = "/proc/" + std::to_string(processId) + "/exe";
    std::vector<char> target(PATH_MAX + 1);
    ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
        return smart_ptr::Ptr<Icon>();
    }
    return Create(std::string(target.data(), static_cast<size_t>(length)));
}

}  // namespace hx::io
