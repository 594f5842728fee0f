#include "WindowServer.h"

#include <atomic>
#include <map>
#include <mutex>

namespace platform {

namespace {

constexpr CGSConnectionID kDefaultConnection = 0x5a03;

struct Server {
    std::mutex lock;
    std::map<CGSWindowID, CFStringRef> windows;  // null: a window without title
    std::atomic<uint32_t> queries{0};
};

Server& TheServer()
{
    static Server server;
    return server;
}

}  // namespace

CGSConnectionID CGSDefaultConnection()
{
    return kDefaultConnection;
}

CGError CGSGetWindowProperty(CGSConnectionID cid, CGSWindowID wid, const std::string& key, CFStringRef& value)
{
    Server& server = TheServer();
    ++server.queries;
    if (cid != kDefaultConnection) {
        return kCGErrorInvalidConnection;
    }
    std::lock_guard<std::mutex> guard(server.lock);
    auto it = server.windows.find(wid);
    if (it == server.windows.end() || key != kCGSWindowTitle) {
        return kCGErrorIllegalArgument;
    }
    value = it->second;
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

void SetWindow(CGSWindowID wid, std::optional<std::u16string> title)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    server.windows[wid] = title ? std::make_shared<const std::u16string>(std::move(*title)) : CFStringRef();
}

void RemoveWindow(CGSWindowID wid)
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    server.windows.erase(wid);
}

void ResetWindowServer()
{
    Server& server = TheServer();
    std::lock_guard<std::mutex> guard(server.lock);
    server.windows.clear();
    server.queries = 0;
}

uint32_t WindowPropertyQueries()
{
    return TheServer().queries.load();
}

}  // namespace platform
