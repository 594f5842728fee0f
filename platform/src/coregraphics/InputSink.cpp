#include "InputSink.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "appkit/Application.h"
#include "corefoundation/CFRecord.h"
#include "x11/XInputInjection.h"

struct __CGEventSource : CFRecord {
    __CGEventSource() : CFRecord(EventSource) {}
    std::atomic<int64_t> userData{0};
};

struct __CGEvent : CFRecord {
    __CGEvent() : CFRecord(Event) {}
    CGEventType type = 0;
    CGPoint position;
    CGMouseButton button = 0;
    int64_t mark = 0;
};

namespace {

short PointerCoordinate(CGFloat value)
{
    const double bounded = std::clamp(static_cast<double>(value), double{std::numeric_limits<short>::min()},
                                      double{std::numeric_limits<short>::max()});
    return static_cast<short>(std::lround(bounded));
}

// lock guards record, pointer and log.
struct InputSinkData {
    std::mutex lock;
    std::vector<platform::PostedInputEvent> record;
    std::FILE* log = nullptr;
    std::function<void(const platform::PostedInputEvent&)> observer;
    CGPoint pointer{};
    // The pointer in whole pixels, h in the high and v in the low 16 bits:
    // the capture thread reads it on every cycle, without the lock.
    std::atomic<uint32_t> globalMouse{0};
    std::atomic<uint32_t> modifiers{0};

    // The caller holds the lock.
    void MovePointer(CGPoint position)
    {
        pointer = position;
        const auto h = static_cast<uint16_t>(PointerCoordinate(position.x));
        const auto v = static_cast<uint16_t>(PointerCoordinate(position.y));
        globalMouse.store(uint32_t(h) << 16 | v);
    }
};

InputSinkData& InputSinkState()
{
    static InputSinkData state;
    return state;
}

std::atomic<int64_t> gLiveInputRecords{0};

// Runs post(injector) when the shared display takes input; false when
// it does not.
template <class Post>
bool OnDisplay(Post post)
{
    return platform::x11::WithSharedInjector(post);
}

// The X button of a Mac mouse event's button and type: 1 left, 2 middle,
// 3 right; 0 for a move or a drag.
unsigned XButtonOf(CGEventType type, CGMouseButton button)
{
    switch (type) {
    case kCGEventLeftMouseDown:
    case kCGEventLeftMouseUp:
        return 1;
    case kCGEventRightMouseDown:
    case kCGEventRightMouseUp:
        return 3;
    case kCGEventOtherMouseDown:
    case kCGEventOtherMouseUp:
        return button == kCGMouseButtonCenter ? 2 : 0;
    default:
        return 0;
    }
}

// False when the display took no input after all (it went meanwhile).
bool PostToDisplay(const platform::PostedInputEvent& event)
{
    using platform::PostedInputEvent;
    return OnDisplay([&](platform::x11::InputInjector& injector) {
        if (event.kind == PostedInputEvent::Scroll) {
            injector.Scroll(event.wheel1, -event.wheel2);
            return;
        }
        injector.MovePointer(PointerCoordinate(event.position.x), PointerCoordinate(event.position.y));
        if (event.kind == PostedInputEvent::MouseState) {
            injector.SetButton(1, event.left);
            injector.SetButton(2, event.middle);
            injector.SetButton(3, event.right);
        } else if (const unsigned button = XButtonOf(event.eventType, event.button)) {
            const CGEventType type = event.eventType;
            injector.SetButton(button, type == kCGEventLeftMouseDown || type == kCGEventRightMouseDown ||
                                           type == kCGEventOtherMouseDown);
        }
    });
}

void RecordInputEvent(const platform::PostedInputEvent& event, bool movesPointer)
{
    const bool onDisplay = platform::InjectsIntoDisplay() && PostToDisplay(event);
    InputSinkData& sink = InputSinkState();
    std::function<void(const platform::PostedInputEvent&)> observer;
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        if (!onDisplay) {
            sink.record.push_back(event);
        }
        if (sink.log) {
            // flushed at once: a test reads the file while the process runs
            std::fputs((platform::InputEventLine(event) + "\n").c_str(), sink.log);
            std::fflush(sink.log);
        }
        if (movesPointer) {
            sink.MovePointer(event.position);
        }
        observer = sink.observer;
    }
    if (observer) {
        observer(event);
    }
}

}  // namespace

CGError CGPostMouseEvent(CGPoint position, bool updateCursor, CGButtonCount buttonCount, bool left, bool right,
                         bool middle)
{
    if (buttonCount > 3) {
        return kCGErrorIllegalArgument;
    }
    platform::PostedInputEvent event;
    event.kind = platform::PostedInputEvent::MouseState;
    event.position = position;
    event.updateCursor = updateCursor;
    event.left = buttonCount >= 1 && left;
    event.right = buttonCount >= 2 && right;
    event.middle = buttonCount >= 3 && middle;
    RecordInputEvent(event, true);
    return kCGErrorSuccess;
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state)
{
    if (state != kCGEventSourceStateHIDSystemState) {
        return nullptr;
    }
    ++gLiveInputRecords;
    return new __CGEventSource();
}

void CGEventSourceSetUserData(CGEventSourceRef source, int64_t userData)
{
    if (source) {
        source->userData = userData;
    }
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint position, CGMouseButton button)
{
    auto* event = new __CGEvent();
    ++gLiveInputRecords;
    event->type = type;
    event->position = position;
    event->button = button;
    event->mark = source ? source->userData.load() : 0;
    return event;
}

void CGEventSetType(CGEventRef event, CGEventType type)
{
    if (event) {
        event->type = type;
    }
}

void CGEventPost(CGEventTapLocation, CGEventRef event)
{
    if (!event) {
        return;
    }
    platform::PostedInputEvent posted;
    posted.kind = platform::PostedInputEvent::MouseEvent;
    posted.position = event->position;
    posted.eventType = event->type;
    posted.button = event->button;
    posted.mark = event->mark;
    RecordInputEvent(posted, true);
}

CGError CGPostKeyboardEvent(CGCharCode charCode, CGKeyCode keyCode, bool down)
{
    if (platform::InjectsIntoDisplay()) {
        platform::NSLog("CGPostKeyboardEvent: key code %@ does not reach an X display, whose keys go by keysym",
                        {std::to_string(keyCode)});
        return kCGErrorCannotComplete;
    }
    platform::PostedInputEvent event;
    event.kind = platform::PostedInputEvent::Key;
    event.keyCode = keyCode;
    event.charCode = charCode;
    event.down = down;
    RecordInputEvent(event, false);
    return kCGErrorSuccess;
}

CGError CGPostScrollWheelEvent(CGWheelCount wheelCount, int32_t wheel1, int32_t wheel2)
{
    if (wheelCount < 1 || wheelCount > 2) {
        return kCGErrorIllegalArgument;
    }
    platform::PostedInputEvent event;
    event.kind = platform::PostedInputEvent::Scroll;
    event.wheel1 = wheel1;
    event.wheel2 = wheelCount >= 2 ? wheel2 : 0;
    RecordInputEvent(event, false);
    return kCGErrorSuccess;
}

namespace platform {

bool InjectsIntoDisplay()
{
    return x11::SharedInjectorAttached();
}

bool PostKeysymEvent(uint32_t keysym, bool down, KeysymUse use)
{
    bool typed = false;
    const bool asKey = use == KeysymUse::KeyOfSequence;
    return OnDisplay([&](x11::InputInjector& injector) { typed = injector.PressKeysym(keysym, down, asKey); }) &&
           typed;
}

void ReleaseDisplayInput()
{
    OnDisplay([](x11::InputInjector& injector) { injector.ReleaseAll(); });
}

namespace {

std::atomic<PointerSource> gPointerSource{nullptr};

short Whole16(CGFloat v)
{
    return static_cast<short>(std::isfinite(v) ? std::clamp<double>(std::round(v), -32768, 32767) : 0);
}

}  // namespace

void SetPointerSource(PointerSource source)
{
    gPointerSource = source;
}

void GetGlobalMouse(Point* globalMouse)
{
    if (!globalMouse) {
        return;
    }
    CGPoint shown{};
    if (const PointerSource source = gPointerSource.load(); source && source(&shown)) {
        globalMouse->v = Whole16(shown.y);
        globalMouse->h = Whole16(shown.x);
        return;
    }
    const uint32_t pointer = InputSinkState().globalMouse.load();
    globalMouse->v = static_cast<short>(pointer & 0xFFFF);
    globalMouse->h = static_cast<short>(pointer >> 16);
}

uint32_t GetCurrentKeyModifiers()
{
    return InputSinkState().modifiers.load();
}

void DestroyInputRecord(CFRecord* record)
{
    --gLiveInputRecords;
    if (record->kind == CFRecord::EventSource) {
        delete static_cast<__CGEventSource*>(record);
    } else {
        delete static_cast<__CGEvent*>(record);
    }
}

std::vector<PostedInputEvent> PostedInputEvents()
{
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    return sink.record;
}

std::vector<PostedInputEvent> TakePostedInputEvents()
{
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    return std::exchange(sink.record, {});
}

void SetPostedInputObserver(std::function<void(const PostedInputEvent&)> observer)
{
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.observer = std::move(observer);
}

void ClearPostedInputEvents()
{
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.record.clear();
}

void MoveLocalPointer(CGPoint position)
{
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.MovePointer(position);
}

CGPoint PointerPosition()
{
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    return sink.pointer;
}

void HoldKeyModifiers(uint32_t modifiers)
{
    InputSinkState().modifiers.store(modifiers);
}

int64_t LiveInputRecords()
{
    return gLiveInputRecords.load();
}

std::string InputEventLine(const PostedInputEvent& event)
{
    const char* kind = "key";
    bool left = event.left;
    bool right = event.right;
    bool middle = event.middle;
    const char* direction = event.down ? "down" : "up";
    if (event.kind == PostedInputEvent::MouseState) {
        kind = "mouse-state";
        direction = "-";
    } else if (event.kind == PostedInputEvent::MouseEvent) {
        kind = "mouse-event";
        const CGEventType type = event.eventType;
        const bool down = type == kCGEventLeftMouseDown || type == kCGEventRightMouseDown ||
                          type == kCGEventOtherMouseDown;
        const bool up = type == kCGEventLeftMouseUp || type == kCGEventRightMouseUp || type == kCGEventOtherMouseUp;
        const bool dragged = type == kCGEventLeftMouseDragged || type == kCGEventRightMouseDragged;
        direction = down ? "down" : up ? "up" : "-";
        const bool pressed = down || up || dragged;
        left = pressed && event.button == kCGMouseButtonLeft;
        right = pressed && event.button == kCGMouseButtonRight;
        middle = pressed && event.button == kCGMouseButtonCenter;
    }
    const bool isKey = event.kind == PostedInputEvent::Key;
    char line[128];
    if (event.kind == PostedInputEvent::Scroll) {
        std::snprintf(line, sizeof line, "scroll 0 0 buttons=--- wheel=%" PRId32 ",%" PRId32 " -", event.wheel1,
                      event.wheel2);
        return line;
    }
    std::snprintf(line, sizeof line, "%s %ld %ld buttons=%c%c%c key=0x%02" PRIX16 " %s", kind,
                  isKey ? 0L : std::lround(static_cast<double>(event.position.x)),
                  isKey ? 0L : std::lround(static_cast<double>(event.position.y)), left ? 'L' : '-',
                  right ? 'R' : '-', middle ? 'M' : '-', isKey ? event.keyCode : CGKeyCode{0}, direction);
    return line;
}

bool StartInputSinkLog(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file) {
        std::fprintf(stderr, "The input log %s cannot be written\n", path.c_str());
        return false;
    }
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    if (sink.log) {
        std::fclose(sink.log);
    }
    sink.log = file;
    return true;
}

void StopInputSinkLog()
{
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    if (sink.log) {
        std::fclose(sink.log);
        sink.log = nullptr;
    }
}

void ResetInputSink()
{
    InputSinkData& sink = InputSinkState();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.record.clear();
    sink.observer = nullptr;
    sink.MovePointer(CGPoint{});
    sink.modifiers.store(0);
}

}  // namespace platform
