#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include "Lockable.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer {

// The windows of one desktop in z order, each with its position and region,
// and for every window the part of the screen that no window in front of it
// covers (its unoccluded region). Positions, the screen region and the
// unoccluded regions are screen coordinates; a window's region is in window
// coordinates and its area is that region moved by its position. A higher z
// value lies further in front; equal z values keep the order of addition.
// Unoccluded regions are cached and brought up to date by Check, from the
// first changed entry backwards.
// Threads: any; the recursive lock (the Lockable base) guards every member
// and is held by every operation.
class VisibilityStack : public hx::threading::Lockable {
public:
    struct Element {
        uint32_t mId = 0;
        int32_t mZ = 0;
        hx::Point mPos;
        hx::Region mRegion;
        // mRegion moved by mPos.
        hx::Region mArea;
        bool mValid = false;
        hx::Region mUnoccluded;
        // When it was added: of equal z values the earlier lies in front.
        uint64_t mAdded = 0;
    };
    // Front first: a before b when a lies further in front.
    struct OrderPred {
        bool operator()(const Element& a, const Element& b) const
        {
            return a.mZ != b.mZ ? a.mZ > b.mZ : a.mAdded < b.mAdded;
        }
    };
    using BehindList = std::list<std::pair<unsigned int, hx::Region>>;

    VisibilityStack() = default;
    explicit VisibilityStack(const hx::Region& screen);
    VisibilityStack(const VisibilityStack&) = delete;
    VisibilityStack& operator=(const VisibilityStack&) = delete;

    // An identifier already held has its entry replaced by the new one.
    void Add(unsigned int id, int z, const hx::Point& pos, const hx::Region& region);
    // False for an unknown identifier, which changes nothing.
    bool Del(unsigned int id);
    bool ChangeZ(unsigned int id, int z);
    bool ChangePos(unsigned int id, const hx::Point& pos);
    bool ChangeRegion(unsigned int id, const hx::Region& region);
    bool Has(unsigned int id) const;
    void SetScreen(const hx::Region& screen);
    // Drops every entry; the screen stays.
    void Clear();
    void Check();

    // out becomes the window's visible region (unoccluded region within its
    // area), in window coordinates when local; empty for an unknown id.
    void PutVisibility(hx::Region& out, unsigned int id, bool local);
    // Whether that region holds a pixel, without making it.
    bool IsVisible(unsigned int id);
    // visibleOnly: the visible part of global on the window, window
    // coordinates. Otherwise global within the screen and the window's area,
    // screen coordinates. An unknown id leaves out as it was.
    void ProjectGlobalToLocal(hx::Region& out, const hx::Region& global, unsigned int id, bool visibleOnly);
    // visibleOnly: the visible part of local (window coordinates) moved onto
    // the screen. Otherwise the window's area on the screen, whatever local
    // is. An unknown id leaves out as it was.
    void ProjectLocalToGlobal(hx::Region& out, const hx::Region& local, unsigned int id, bool visibleOnly);
    // Front to back, each window behind id with the part of it (its window
    // coordinates) that id covers and no window between them covers.
    BehindList Behind(unsigned int id);

private:
    using Entries = std::list<Element>;

    // False for an unknown id; otherwise change(entry) under the lock.
    template <class Change>
    bool Modify(unsigned int id, Change&& change);
    // False for an unknown id; otherwise answer(entry) after Check, under
    // the lock.
    template <class Answer>
    bool Ask(unsigned int id, Answer&& answer);
    void Place(Element& entry, const hx::Point& pos, const hx::Region& region);
    // Null for an unknown id.
    Element* Find(unsigned int id);
    const Element* Find(unsigned int id) const;
    void SortAndRecompute();

    // After Check: front to back.
    Entries mEntries;
    std::map<uint32_t, Entries::iterator> mIndex;
    hx::Region mScreen;
    // Additions so far, which number the entries.
    uint64_t mAdditions = 0;
    bool mOrderChanged = false;
    bool mFullRecompute = false;
    bool mPartialRecompute = false;
};

}  // namespace service_layer
