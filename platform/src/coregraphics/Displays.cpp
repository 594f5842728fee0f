#include "Displays.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "runloop/CallbackList.h"
#include "runloop/MainQueueNotices.h"

namespace platform {

namespace {

constexpr int kMaxDisplaySide = 16384;

struct Display {
    CGDirectDisplayID id;
    CGRect bounds;
    int width;
    int height;
    // Made black on first use: most displays are never drawn into.
    std::shared_ptr<uint32_t[]> pixels;
    // Views were handed out: their pixels must stay as they are.
    bool viewed = false;

    const std::shared_ptr<uint32_t[]>& Pixels()
    {
        if (!pixels) {
            pixels = std::make_shared<uint32_t[]>(Size());
        }
        return pixels;
    }

    // The next write goes to a copy when views may still show the pixels.
    uint32_t* WritablePixels()
    {
        if (viewed) {
            auto copy = std::make_shared_for_overwrite<uint32_t[]>(Size());
            std::copy_n(Pixels().get(), Size(), copy.get());
            pixels = std::move(copy);
            viewed = false;
        }
        return Pixels().get();
    }

    size_t Size() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

const VirtualDisplay kDefaultDisplay{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}};

struct DisplayState {
    DisplayState();

    std::mutex lock;
    std::vector<Display> displays;
    CGError listError = kCGErrorSuccess;
    bool listEmpty = false;
    CGError registrationError = kCGErrorSuccess;
    uint32_t listQueries = 0;
    bool imagesFail = false;
};

DisplayState& TheDisplayState()
{
    static DisplayState state;
    return state;
}

CallbackList<CGDisplayReconfigurationCallBack>& ReconfigurationCallbackList()
{
    static CallbackList<CGDisplayReconfigurationCallBack> callbacks;
    return callbacks;
}

bool ValidDisplaySide(CGFloat side)
{
    return std::isfinite(side) && side >= 0 && side <= kMaxDisplaySide && side == std::floor(side);
}

bool ValidDisplays(const std::vector<VirtualDisplay>& displays)
{
    if (displays.empty()) {
        return false;
    }
    std::set<CGDirectDisplayID> ids;
    for (const VirtualDisplay& d : displays) {
        if (!ids.insert(d.id).second || !std::isfinite(d.bounds.origin.x) || !std::isfinite(d.bounds.origin.y) ||
            !ValidDisplaySide(d.bounds.size.width) || !ValidDisplaySide(d.bounds.size.height)) {
            return false;
        }
    }
    return true;
}

const Display* FindDisplay(const std::vector<Display>& displays, CGDirectDisplayID id)
{
    for (const Display& d : displays) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

Display* FindDisplay(std::vector<Display>& displays, CGDirectDisplayID id)
{
    return const_cast<Display*>(FindDisplay(std::as_const(displays), id));
}

// Called with the state's lock held.
void ApplyDisplays(DisplayState& state, const std::vector<VirtualDisplay>& displays)
{
    std::vector<Display> next;
    for (const VirtualDisplay& d : displays) {
        const int width = static_cast<int>(d.bounds.size.width);
        const int height = static_cast<int>(d.bounds.size.height);
        Display* old = FindDisplay(state.displays, d.id);
        if (old && old->width == width && old->height == height) {
            next.push_back(Display{d.id, d.bounds, width, height, std::move(old->pixels), old->viewed});
        } else {
            next.push_back(Display{d.id, d.bounds, width, height, nullptr, false});
        }
    }
    state.displays = std::move(next);
}

DisplayState::DisplayState()
{
    ApplyDisplays(*this, {kDefaultDisplay});
}

bool SameOrigin(const CGRect& a, const CGRect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y;
}

bool SameSize(const CGRect& a, const CGRect& b)
{
    return a.size.width == b.size.width && a.size.height == b.size.height;
}

// What changed for each display between two lists (0 for nothing), in the
// order of the new list followed by the displays removed.
std::vector<std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>> DisplayChanges(
    const std::vector<VirtualDisplay>& before, const std::vector<VirtualDisplay>& after)
{
    std::vector<std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>> changes;
    for (size_t i = 0; i < after.size(); ++i) {
        const VirtualDisplay& d = after[i];
        const auto old = std::find_if(before.begin(), before.end(), [&](const VirtualDisplay& o) { return o.id == d.id; });
        CGDisplayChangeSummaryFlags flags = 0;
        if (old == before.end()) {
            flags |= kCGDisplayAddFlag;
        } else {
            if (!SameOrigin(old->bounds, d.bounds)) {
                flags |= kCGDisplayMovedFlag;
            }
            if (!SameSize(old->bounds, d.bounds)) {
                flags |= kCGDisplaySetModeFlag;
            }
        }
        if (i == 0 && (before.empty() || before[0].id != d.id)) {
            flags |= kCGDisplaySetMainFlag;
        }
        changes.emplace_back(d.id, flags);
    }
    for (const VirtualDisplay& d : before) {
        if (std::none_of(after.begin(), after.end(), [&](const VirtualDisplay& n) { return n.id == d.id; })) {
            changes.emplace_back(d.id, kCGDisplayRemoveFlag);
        }
    }
    return changes;
}

void RunReconfiguration(const std::vector<VirtualDisplay>& displays)
{
    const std::vector<VirtualDisplay> before = Displays();
    ReconfigurationCallbackList().Deliver([&](CGDisplayReconfigurationCallBack callback, void* user) {
        for (const VirtualDisplay& d : before) {
            callback(d.id, kCGDisplayBeginConfigurationFlag, user);
        }
    });
    {
        DisplayState& state = TheDisplayState();
        std::lock_guard<std::mutex> guard(state.lock);
        ApplyDisplays(state, displays);
    }
    const auto changes = DisplayChanges(before, displays);
    ReconfigurationCallbackList().Deliver([&](CGDisplayReconfigurationCallBack callback, void* user) {
        for (const auto& [id, flags] : changes) {
            callback(id, flags, user);
        }
    });
}

// The part of the rectangle (x, y, width, height) inside a display of the
// given size, as offsets into the rectangle; false when nothing is inside.
struct Clip {
    int64_t first;  // first column (row) of the rectangle inside the display
    int64_t count;
};

bool ClipSpan(int64_t start, int64_t length, int64_t size, Clip& out)
{
    const int64_t from = std::max<int64_t>(start, 0);
    const int64_t to = std::min<int64_t>(start + length, size);
    if (from >= to) {
        return false;
    }
    out = Clip{from - start, to - from};
    return true;
}

enum class Access { Read, Write };

// Calls row(displayRow, arrayRow offset, first column, count) for every row
// of the rectangle inside the display; false for an unknown display.
template <class Row>
bool ForEachDisplayRow(CGDirectDisplayID id, int x, int y, int width, int height, Access access, Row&& row)
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    Display* display = FindDisplay(state.displays, id);
    if (!display) {
        return false;
    }
    Clip columns;
    Clip rows;
    if (!ClipSpan(x, width, display->width, columns) || !ClipSpan(y, height, display->height, rows)) {
        return true;
    }
    uint32_t* pixels = access == Access::Write ? display->WritablePixels() : display->Pixels().get();
    for (int64_t j = rows.first; j < rows.first + rows.count; ++j) {
        uint32_t* line = pixels + (y + j) * display->width + x + columns.first;
        row(line, j, columns.first, columns.count);
    }
    return true;
}

}  // namespace

bool SetDisplays(const std::vector<VirtualDisplay>& displays)
{
    if (!ValidDisplays(displays)) {
        return false;
    }
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    ApplyDisplays(state, displays);
    return true;
}

bool ReconfigureDisplays(const std::vector<VirtualDisplay>& displays)
{
    if (!ValidDisplays(displays)) {
        return false;
    }
    PostNotice(NoticeKind::DisplayReconfiguration, [displays] { RunReconfiguration(displays); });
    return true;
}

std::vector<VirtualDisplay> Displays()
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    std::vector<VirtualDisplay> out;
    for (const Display& d : state.displays) {
        out.push_back(VirtualDisplay{d.id, d.bounds});
    }
    return out;
}

void SetActiveDisplayListError(CGError error)
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.listError = error;
}

void SetActiveDisplayListEmpty(bool empty)
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.listEmpty = empty;
}

void SetDisplayImagesFail(bool fail)
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.imagesFail = fail;
}

bool DisplayImagesFail()
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.imagesFail;
}

void SetReconfigurationRegistrationError(CGError error)
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.registrationError = error;
}

size_t ReconfigurationCallbacks()
{
    return ReconfigurationCallbackList().Size();
}

uint32_t ReconfigurationRegistrations()
{
    return ReconfigurationCallbackList().Registrations();
}

uint32_t ActiveDisplayListQueries()
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.listQueries;
}

bool FillDisplayRect(CGDirectDisplayID display, int x, int y, int width, int height, uint32_t pixel)
{
    return ForEachDisplayRow(display, x, y, width, height, Access::Write,
                      [pixel](uint32_t* line, int64_t, int64_t, int64_t count) { std::fill_n(line, count, pixel); });
}

bool WriteDisplayPixels(CGDirectDisplayID display, int x, int y, int width, int height, const uint32_t* pixels,
                        size_t stride)
{
    return ForEachDisplayRow(display, x, y, width, height, Access::Write,
                      [pixels, stride](uint32_t* line, int64_t row, int64_t column, int64_t count) {
                          std::copy_n(pixels + row * stride + column, count, line);
                      });
}

bool ReadDisplayPixels(CGDirectDisplayID display, int x, int y, int width, int height, uint32_t* pixels,
                       size_t stride)
{
    return ForEachDisplayRow(display, x, y, width, height, Access::Read,
                      [pixels, stride](const uint32_t* line, int64_t row, int64_t column, int64_t count) {
                          std::copy_n(line, count, pixels + row * stride + column);
                      });
}

bool ReadDisplayPixelsOrBlack(CGDirectDisplayID display, int x, int y, int width, int height, uint32_t* pixels,
                              size_t stride)
{
    if (width <= 0 || height <= 0) {
        return ReadDisplayPixels(display, x, y, width, height, pixels, stride);
    }
    // The display covers one block of rows and columns; the rest is black.
    int64_t firstRow = height;
    int64_t endRow = height;
    int64_t firstColumn = 0;
    int64_t endColumn = 0;
    const bool known = ForEachDisplayRow(display, x, y, width, height, Access::Read,
                                         [&](const uint32_t* line, int64_t row, int64_t column, int64_t count) {
                                             std::copy_n(line, count, pixels + row * stride + column);
                                             firstRow = std::min(firstRow, row);
                                             endRow = row + 1;
                                             firstColumn = column;
                                             endColumn = column + count;
                                         });
    for (int64_t j = 0; j < height; ++j) {
        uint32_t* row = pixels + static_cast<size_t>(j) * stride;
        if (j < firstRow || j >= endRow) {
            std::fill_n(row, width, 0u);
            continue;
        }
        std::fill(row, row + firstColumn, 0u);
        std::fill(row + endColumn, row + width, 0u);
    }
    return known;
}

DisplayPixelsView ViewDisplayPixels(CGDirectDisplayID id, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    Display* display = FindDisplay(state.displays, id);
    if (!display) {
        return DisplayPixelsView{};
    }
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, display->width);
    bottom = std::min<int64_t>(bottom, display->height);
    if (left >= right || top >= bottom) {
        return DisplayPixelsView{};
    }
    display->viewed = true;
    const std::shared_ptr<uint32_t[]>& pixels = display->Pixels();
    const auto stride = static_cast<size_t>(display->width);
    return DisplayPixelsView{pixels, pixels.get() + static_cast<size_t>(top) * stride + static_cast<size_t>(left),
                             stride, left, top, right - left, bottom - top};
}

void ResetDisplays()
{
    DropNotices(NoticeKind::DisplayReconfiguration);
    ReconfigurationCallbackList().Clear();
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.displays.clear();
    ApplyDisplays(state, {kDefaultDisplay});
    state.listError = kCGErrorSuccess;
    state.listEmpty = false;
    state.registrationError = kCGErrorSuccess;
    state.listQueries = 0;
    state.imagesFail = false;
}

}  // namespace platform

CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays, CGDisplayCount* displayCount)
{
    platform::DisplayState& state = platform::TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.listQueries;
    if (!displayCount) {
        return kCGErrorIllegalArgument;
    }
    if (state.listError != kCGErrorSuccess) {
        return state.listError;
    }
    const size_t all = state.listEmpty ? 0 : state.displays.size();
    const size_t count = activeDisplays ? std::min<size_t>(all, maxDisplays) : all;
    for (size_t i = 0; activeDisplays && i < count; ++i) {
        activeDisplays[i] = state.displays[i].id;
    }
    *displayCount = static_cast<CGDisplayCount>(count);
    return kCGErrorSuccess;
}

CGDirectDisplayID CGMainDisplayID()
{
    platform::DisplayState& state = platform::TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.displays.empty() ? 0 : state.displays.front().id;
}

CGRect CGDisplayBounds(CGDirectDisplayID display)
{
    platform::DisplayState& state = platform::TheDisplayState();
    std::lock_guard<std::mutex> guard(state.lock);
    const platform::Display* d = platform::FindDisplay(state.displays, display);
    return d ? d->bounds : CGRect{};
}

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo)
{
    {
        platform::DisplayState& state = platform::TheDisplayState();
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.registrationError != kCGErrorSuccess) {
            return state.registrationError;
        }
    }
    if (!callback) {
        return kCGErrorIllegalArgument;
    }
    platform::ReconfigurationCallbackList().Add(callback, userInfo);
    return kCGErrorSuccess;
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo)
{
    return platform::ReconfigurationCallbackList().Remove(callback, userInfo) ? kCGErrorSuccess : kCGErrorIllegalArgument;
}
