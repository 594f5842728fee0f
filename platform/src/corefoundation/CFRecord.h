#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "coregraphics/CoreGraphics.h"

// Every record that CFRelease takes starts with its kind and reference
// count, so that CFRelease can take any of them.
struct CFRecord {
    enum Kind : uint32_t {
        ColorSpace = 0x43535043,
        BitmapContext = 0x42435458,
        Image = 0x494D4147,
        Data = 0x44415441,
        EventSource = 0x45565352,
        Event = 0x45564E54,
        Array = 0x41525259,
        Pasteboard = 0x50415342,
        RunLoopTimer = 0x544D5252,
        String = 0x53545247,
    };

    explicit CFRecord(Kind k) : kind(k) {}
    Kind kind;
    mutable std::atomic<CFIndex> retainCount{1};
};

// A string: the stand-ins' constant strings live as long as the program and
// are not counted; those that CFStringCreateWithCString makes own their
// UTF-8 text and go with their last release.
struct __CFString : CFRecord {
    explicit __CFString(const char* constant) : CFRecord(String), text(constant) {}
    explicit __CFString(std::string owned)
        : CFRecord(String), storage(std::move(owned)), text(storage.c_str()), counted(true)
    {
    }
    const std::string storage;
    const char* const text;
    const bool counted = false;
};

namespace platform {

// Frees an event source or an event of the input sink (InputSink.cpp).
void DestroyInputRecord(CFRecord* record);
// Frees an array or a pasteboard reference (Pasteboard.cpp).
void DestroyPasteboardRecord(CFRecord* record);
// Frees a run-loop timer (RunLoopTimer.cpp).
void DestroyRunLoopTimer(CFRecord* record);

}  // namespace platform
