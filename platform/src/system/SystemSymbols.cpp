#include "SystemSymbols.h"

#include <cstring>
#include <mutex>
#include <set>

#include "coregraphics/CoreGraphics.h"
#include "coregraphics/DisplayImages.h"

namespace platform {

namespace {

struct Symbol {
    const char* name;
    void* address;
};

const Symbol kSymbols[] = {
    {"CGDisplayCreateImage", reinterpret_cast<void*>(&::CGDisplayCreateImage)},
    {"CGDisplayCreateImageForRect", reinterpret_cast<void*>(&::CGDisplayCreateImageForRect)},
    {"CGBitmapContextCreateWithData", reinterpret_cast<void*>(&::CGBitmapContextCreateWithData)},
};

struct SymbolState {
    std::mutex lock;
    std::set<std::string> missing;
};

SymbolState& TheSymbolState()
{
    static SymbolState state;
    return state;
}

}  // namespace

void* FindSystemSymbol(const char* name)
{
    if (!name) {
        return nullptr;
    }
    SymbolState& state = TheSymbolState();
    std::lock_guard<std::mutex> guard(state.lock);
    for (const Symbol& symbol : kSymbols) {
        if (std::strcmp(symbol.name, name) == 0) {
            return state.missing.count(symbol.name) ? nullptr : symbol.address;
        }
    }
    return nullptr;
}

void SetSystemSymbolMissing(const std::string& name, bool missing)
{
    SymbolState& state = TheSymbolState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (missing) {
        state.missing.insert(name);
    } else {
        state.missing.erase(name);
    }
}

void ResetSystemSymbols()
{
    SymbolState& state = TheSymbolState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.missing.clear();
}

}  // namespace platform
