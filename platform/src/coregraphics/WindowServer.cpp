#include "WindowServer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "runloop/CallbackList.h"
#include "CoreGraphics.h"
#include "runloop/MainQueueNotices.h"

namespace platform {

namespace {

constexpr CGSConnectionID kDefaultConnection = 0x5a03;
constexpr int kMaxWindowSide = 16384;

struct Window {
    CFStringRef title;  // null: a window without title
    CGRect bounds{};
    int32_t order = 0;
    CGSConnectionID owner = kDefaultConnection;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> picture;
    bool shown = true;
};

struct Server {
    std::mutex lock;
    std::map<CGSWindowID, Window> windows;
    std::map<CGSConnectionID, pid_t> connections;  // besides the default one
    std::atomic<uint32_t> propertyQueries{0};
    std::atomic<uint32_t> geometryQueries{0};
    std::atomic<uint32_t> captures{0};
    // An announcement is on the main queue.
    bool announced = false;
};

Server& TheServer()
{
    static Server server;
    return server;
}

// Called with the server's lock held.
bool KnownConnection(const Server& server, CGSConnectionID cid)
{
    return cid == kDefaultConnection || server.connections.count(cid) != 0;
}

// Looks up a window for a caller on connection cid; null with the error set.
const Window* Lookup(const Server& server, CGSConnectionID cid, CGSWindowID wid, CGError& error)
{
    if (!KnownConnection(server, cid)) {
        error = kCGErrorInvalidConnection;
        return nullptr;
    }
    auto it = server.windows.find(wid);
    if (it == server.windows.end()) {
        error = kCGErrorIllegalArgument;
        return nullptr;
    }
    return &it->second;
}

bool Holds(const CGRect& r, const CGPoint& p)
{
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
           p.y < r.origin.y + r.size.height;
}

int64_t WholePixels(CGFloat v)
{
    return std::isfinite(v) ? static_cast<int64_t>(std::clamp<double>(v, -2147483648.0, 2147483647.0)) : 0;
}

CallbackList<CGSWindowListCallback>& WindowListCallbacks()
{
    static CallbackList<CGSWindowListCallback> callbacks;
    return callbacks;
}

// Called with the server's lock held: the shown windows, frontmost first.
std::vector<CGSWindowID> OnScreen(const Server& server, CGSConnectionID target)
{
    std::vector<std::pair<CGSWindowID, int32_t>> shown;
    for (const auto& [wid, window] : server.windows) {
        if (window.shown && (target == 0 || window.owner == target)) {
            shown.emplace_back(wid, window.order);
        }
    }
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<CGSWindowID> ids;
    for (const auto& entry : shown) {
        ids.push_back(entry.first);
    }
    return ids;
}

template <class Change>
void ChangeWindow(CGSWindowID wid, Change&& change)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    change(server.windows[wid]);
}

}  // namespace

CGSConnectionID CGSDefaultConnection()
{
    return kDefaultConnection;
}

CGError CGSGetWindowProperty(CGSConnectionID cid, CGSWindowID wid, const std::string& key, CFStringRef& value)
{
    Server& server = TheServer();
    ++server.propertyQueries;
    std::lock_guard<std::mutex> guard(server.lock);
    CGError error = kCGErrorSuccess;
    const Window* window = Lookup(server, cid, wid, error);
    if (!window) {
        return error;
    }
    if (key != kCGSWindowTitle) {
        return kCGErrorIllegalArgument;
    }
    value = window->title;
    return kCGErrorSuccess;
}

bool CFStringGetCString(const CFStringRef& string, char* buffer, size_t size, CFStringEncoding encoding)
{
    if (!string || !buffer || encoding != kCFStringEncodingASCII || string->size() >= size) {
        return false;
    }
    for (size_t i = 0; i < string->size(); ++i) {
        const char16_t c = (*string)[i];
        if (c >= 0x80) {
            return false;
        }
        buffer[i] = static_cast<char>(c);
    }
    buffer[string->size()] = '\0';
    return true;
}

CGError CGSGetScreenRectForWindow(CGSConnectionID cid, CGSWindowID wid, CGRect* rect)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    CGError error = kCGErrorSuccess;
    const Window* window = Lookup(server, cid, wid, error);
    if (!window || !rect) {
        return window ? kCGErrorIllegalArgument : error;
    }
    *rect = window->bounds;
    return kCGErrorSuccess;
}

CGError CGSGetWindowBounds(CGSConnectionID cid, CGSWindowID wid, CGRect* rect)
{
    return CGSGetScreenRectForWindow(cid, wid, rect);
}

CGError CGSFindWindowByGeometry(CGSConnectionID cid, int32_t, int32_t, int32_t, const CGPoint* point,
                                CGPoint* windowPoint, CGSWindowID* wid, CGSConnectionID* windowConnection)
{
    Server& server = TheServer();
    ++server.geometryQueries;
    std::lock_guard<std::mutex> guard(server.lock);
    const std::pair<const CGSWindowID, Window>* found = nullptr;
    if (KnownConnection(server, cid) && point) {
        for (const auto& entry : server.windows) {
            if (entry.second.shown && Holds(entry.second.bounds, *point) &&
                (!found || entry.second.order > found->second.order)) {
                found = &entry;
            }
        }
    }
    if (wid) {
        *wid = found ? found->first : 0;
    }
    if (windowConnection) {
        *windowConnection = found ? found->second.owner : 0;
    }
    if (windowPoint && found) {
        *windowPoint = CGPoint{point->x - found->second.bounds.origin.x, point->y - found->second.bounds.origin.y};
    }
    if (!KnownConnection(server, cid)) {
        return kCGErrorInvalidConnection;
    }
    return found ? kCGErrorSuccess : kCGErrorIllegalArgument;
}

CGError CGSConnectionGetPID(CGSConnectionID cid, pid_t* pid, CGSConnectionID)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    if (!pid) {
        return kCGErrorIllegalArgument;
    }
    if (cid == kDefaultConnection) {
        *pid = getpid();
        return kCGErrorSuccess;
    }
    auto it = server.connections.find(cid);
    if (it == server.connections.end()) {
        return kCGErrorInvalidConnection;
    }
    *pid = it->second;
    return kCGErrorSuccess;
}

CGError CGSGetWindowOwner(CGSConnectionID cid, CGSWindowID wid, CGSConnectionID* owner)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    CGError error = kCGErrorSuccess;
    const Window* window = Lookup(server, cid, wid, error);
    if (!window || !owner) {
        return window ? kCGErrorIllegalArgument : error;
    }
    *owner = window->owner;
    return kCGErrorSuccess;
}

CGError CGSGetOnScreenWindowCount(CGSConnectionID cid, CGSConnectionID target, int32_t* count)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    if (!KnownConnection(server, cid)) {
        return kCGErrorInvalidConnection;
    }
    if (!count) {
        return kCGErrorIllegalArgument;
    }
    *count = static_cast<int32_t>(OnScreen(server, target).size());
    return kCGErrorSuccess;
}

CGError CGSGetOnScreenWindowList(CGSConnectionID cid, CGSConnectionID target, int32_t count, CGSWindowID* list,
                                 int32_t* outCount)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    if (!KnownConnection(server, cid)) {
        return kCGErrorInvalidConnection;
    }
    if (!outCount || count < 0 || (count > 0 && !list)) {
        return kCGErrorIllegalArgument;
    }
    const std::vector<CGSWindowID> ids = OnScreen(server, target);
    const size_t written = std::min(ids.size(), static_cast<size_t>(count));
    std::copy_n(ids.begin(), written, list);
    *outCount = static_cast<int32_t>(written);
    return kCGErrorSuccess;
}

CGError CGSRegisterWindowListCallback(CGSWindowListCallback callback, void* user)
{
    if (!callback) {
        return kCGErrorIllegalArgument;
    }
    WindowListCallbacks().Add(callback, user);
    return kCGErrorSuccess;
}

void CGSUnregisterWindowListCallback(CGSWindowListCallback callback, void* user)
{
    WindowListCallbacks().Remove(callback, user);
}

CGError CGContextCopyWindowCaptureContentsToRect(::CGContext* port, CGRect rect, CGSConnectionID cid, CGSWindowID wid,
                                                 int32_t)
{
    Server& server = TheServer();
    ++server.captures;
    std::lock_guard<std::mutex> guard(server.lock);
    CGError error = kCGErrorSuccess;
    const Window* window = Lookup(server, cid, wid, error);
    if (!window) {
        return error;
    }
    auto* data = static_cast<uint8_t*>(CGBitmapContextGetData(port));
    if (!data) {
        return kCGErrorIllegalArgument;
    }
    const int64_t contextWidth = static_cast<int64_t>(CGBitmapContextGetWidth(port));
    const int64_t contextHeight = static_cast<int64_t>(CGBitmapContextGetHeight(port));
    const size_t bytesPerRow = CGBitmapContextGetBytesPerRow(port);
    const int64_t width = std::min<int64_t>(WholePixels(rect.size.width), window->width);
    const int64_t height = std::min<int64_t>(WholePixels(rect.size.height), window->height);
    const int64_t left = WholePixels(rect.origin.x);
    // The top row of the rectangle, counted from the top of the context.
    const int64_t top = contextHeight - WholePixels(rect.origin.y) - WholePixels(rect.size.height);
    for (int64_t row = std::max<int64_t>(0, -top); row < height && top + row < contextHeight; ++row) {
        const int64_t from = std::max<int64_t>(0, -left);
        const int64_t to = std::min<int64_t>(width, contextWidth - left);
        if (from >= to) {
            break;
        }
        std::memcpy(data + static_cast<size_t>(top + row) * bytesPerRow + static_cast<size_t>(left + from) * 4,
                    window->picture.data() + row * window->width + from, static_cast<size_t>(to - from) * 4);
    }
    return kCGErrorSuccess;
}

void SetWindow(CGSWindowID wid, std::optional<std::u16string> title)
{
    ChangeWindow(wid, [&](Window& window) {
        window.title = title ? std::make_shared<const std::u16string>(std::move(*title)) : CFStringRef();
    });
}

void SetWindowBounds(CGSWindowID wid, const CGRect& bounds)
{
    ChangeWindow(wid, [&](Window& window) { window.bounds = bounds; });
}

void SetWindowOrder(CGSWindowID wid, int32_t order)
{
    ChangeWindow(wid, [&](Window& window) { window.order = order; });
}

void SetWindowOwner(CGSWindowID wid, CGSConnectionID owner)
{
    ChangeWindow(wid, [&](Window& window) { window.owner = owner; });
}

bool SetWindowPicture(CGSWindowID wid, int width, int height, std::vector<uint32_t> pixels)
{
    if (width < 0 || height < 0 || width > kMaxWindowSide || height > kMaxWindowSide ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return false;
    }
    ChangeWindow(wid, [&](Window& window) {
        window.width = width;
        window.height = height;
        window.picture = std::move(pixels);
    });
    return true;
}

void SetConnectionProcess(CGSConnectionID cid, pid_t pid)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    server.connections[cid] = pid;
}

void SetWindowShown(CGSWindowID wid, bool shown)
{
    ChangeWindow(wid, [&](Window& window) { window.shown = shown; });
}

void AnnounceWindowChanges()
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    if (server.announced) {
        return;
    }
    server.announced = true;
    PostNotice(NoticeKind::WindowList, [] {
        {
            Server& posted = TheServer();
            std::lock_guard<std::mutex> done(posted.lock);
            posted.announced = false;
        }
        WindowListCallbacks().Deliver([](CGSWindowListCallback callback, void* user) { callback(user); });
    });
}

void RemoveWindow(CGSWindowID wid)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    server.windows.erase(wid);
}

void ResetWindowServer()
{
    WindowListCallbacks().Clear();
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    DropNotices(NoticeKind::WindowList);
    server.announced = false;
    server.windows.clear();
    server.connections.clear();
    server.propertyQueries = 0;
    server.geometryQueries = 0;
    server.captures = 0;
}

uint32_t WindowPropertyQueries()
{
    return TheServer().propertyQueries.load();
}

uint32_t WindowGeometryQueries()
{
    return TheServer().geometryQueries.load();
}

uint32_t WindowCaptures()
{
    return TheServer().captures.load();
}

}  // namespace platform
