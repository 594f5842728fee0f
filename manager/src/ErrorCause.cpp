#include "ErrorCause.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace hx {

namespace {

std::mutex gCauseLock;
std::string gCause;  // guarded by gCauseLock

}  // namespace

void ErrorCause::Note(std::string_view text)
{
    std::string shown(text.substr(0, kMaxBytes));
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    // a cut inside a UTF-8 sequence leaves no half character behind
    if (text.size() > kMaxBytes) {
        size_t start = shown.size();
        while (start > 0 && (static_cast<unsigned char>(shown[start - 1]) & 0xC0) == 0x80) {
            --start;
        }
        if (start > 0) {
            const auto lead = static_cast<unsigned char>(shown[start - 1]);
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (shown.size() - (start - 1) < length) {
                shown.resize(start - 1);
            }
        }
    }
    std::lock_guard<std::mutex> guard(gCauseLock);
    if (gCause.empty()) {
        gCause = std::move(shown);
    }
}

void ErrorCause::Clear()
{
    std::lock_guard<std::mutex> guard(gCauseLock);
    gCause.clear();
}

std::string ErrorCause::Take()
{
    std::lock_guard<std::mutex> guard(gCauseLock);
    std::string cause;
    cause.swap(gCause);
    return cause;
}

std::string ErrorCause::Peek()
{
    std::lock_guard<std::mutex> guard(gCauseLock);
    return gCause;
}

std::string ErrorCause::ConnectFailure(std::string_view address, long port, int error)
{
    std::string text(address);
    text += ':' + std::to_string(port) + ' ';
    switch (error) {
    case ECONNREFUSED:
        return text + "refused the connection";
    case ECONNRESET:
        return text + "reset the connection";
    case ETIMEDOUT:
        return text + "did not answer in time";
    case ENETUNREACH:
    case EHOSTUNREACH:
        return text + "cannot be reached";
    case 0:
        return text + "closed the connection";
    default:
        return text + "cannot be connected (" + std::strerror(error) + ")";
    }
}

}  // namespace hx
