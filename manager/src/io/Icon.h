#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "Lockable.h"
#include "SmartPtr.h"
#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"

namespace hx::io {

class Path;

// The icon of a file: its images by size, a type and a hash of its large
// image. Icons are shared through Ptr; the process-wide caches find an
// icon again by type or by hash while someone still holds it.
class Icon : public smart_ptr::Obj {
public:
    // Sizes ordered by width, then height: the 16x16 entry before the 32x32.
    struct SizeOrder {
        bool operator()(const Point& a, const Point& b) const { return a.x != b.x ? a.x < b.x : a.y < b.y; }
    };
    using Images = std::map<Point, mem::MemoryAtomList, SizeOrder>;
    using TypeKey = std::pair<std::string, int32_t>;

    struct Compare4Hash {
        bool operator()(const Icon* a, const Icon* b) const { return a->mHash < b->mHash; }
    };
    // A cache and the recursive lock that guards it.
    template <class Container>
    struct LockedCache : threading::Lockable {
        Container items;
    };

    // The caches hold icons without a count.
    Icon() { AllowIfAlive(); }
    Icon(std::string type, int32_t typeId) : mType(std::move(type)), mTypeId(typeId) { AllowIfAlive(); }
    // Takes this icon out of the caches: the type map's lock first, then the
    // hash set's.
    ~Icon() override;

    // Entry i in size order; a negative i counts back from the end. An index
    // outside the entries gives size 0 x 0 and an empty buffer.
    Point GetIconSize(int i) const;
    mem::MemoryAtomList GetIconBmp(int i) const;
    int GetIconCount() const { return static_cast<int>(mImages.size()); }

    // The icon of a path: on this platform every path gets the standard
    // file icon, shared while someone holds it. Any thread.
    static smart_ptr::Ptr<Icon> Create(const Path& path);
    static smart_ptr::Ptr<Icon> Create(const std::string& name);
    // The icon of a running process's program; null when no process has that id.
    static smart_ptr::Ptr<Icon> Create(long long processId);

    Images mImages;
    std::string mType;
    int32_t mTypeId = 0;
    int32_t mHash = 0;

    // Neither cache holds a count of its icons.
    static inline LockedCache<std::map<TypeKey, Icon*>> mCachedIconTypes;
    static inline LockedCache<std::set<Icon*, Compare4Hash>> mCachedIconCrc;

private:
    Images::const_iterator Entry(int i) const;
};

}  // namespace hx::io
