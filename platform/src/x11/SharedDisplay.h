#pragma once

#include <string>

// The X display a process shares (the client's --share-display): while it
// is attached, the stand-ins' displays, screen images, refresh notices,
// windows, pointer, posted input and pasteboard are that display's. Without
// one, the virtual display serves, as it does by default. Only the display
// named here is ever opened (with the usual XAUTHORITY).
// A display that goes away is detached and tried again every
// kSharedDisplayRetryMs. One whose answer a request waits for beyond the
// answer bound (another client holds the server grabbed, the server is
// stopped) does not answer: until it answers that request, no other thread
// waits for it (the back ends find no display) and sharing waits; then it
// goes on where it was. The callbacks hear of each change on the thread
// that dispatches the main event queue.
// Any thread.

namespace platform {

enum class SharedDisplayStatus {
    NotShared,     // no display is shared
    Attached,      // the display answers and the back ends use it
    Gone,          // it went away; it is tried again
    NotAnswering,  // a request waits for it beyond the answer bound
};

// What the callbacks hear.
enum class SharedDisplayChange {
    WentAway,      // Attached or NotAnswering to Gone
    Reattached,    // Gone to Attached: the back ends were attached anew
    NotAnswering,  // Attached to NotAnswering
    AnswersAgain,  // NotAnswering to Attached: nothing was detached
};

inline constexpr int kSharedDisplayRetryMs = 1000;
inline constexpr int kSharedDisplayAnswerMs = 2000;

// Opens the named display and attaches the back ends to it. False, nothing
// changed, with why in *reason, when it cannot be opened or another display
// is shared already.
bool ShareDisplay(const std::string& name, std::string* reason = nullptr);
// Detaches the back ends and closes the connection; the stand-ins serve
// the virtual display again. No back end runs once it returns. A display
// that does not answer is broken off, so that the request waiting for it
// returns.
void StopSharingDisplay();
// Stops the sharing when it goes, so that a process's pump ends before its
// static objects, among them the window list the pump feeds.
struct SharedDisplayScope {
    SharedDisplayScope() = default;
    SharedDisplayScope(const SharedDisplayScope&) = delete;
    SharedDisplayScope& operator=(const SharedDisplayScope&) = delete;
    ~SharedDisplayScope() { StopSharingDisplay(); }
};
SharedDisplayStatus SharedDisplay();
// The name given to ShareDisplay; "" when none is shared.
std::string SharedDisplayName();

using SharedDisplayCallback = void (*)(SharedDisplayChange change, void* user);
void AddSharedDisplayCallback(SharedDisplayCallback callback, void* user);
// Once this returns the callback is not running on another thread.
void RemoveSharedDisplayCallback(SharedDisplayCallback callback, void* user);

// Test hook: how long a request may wait for the display's answer before
// the display counts as not answering (kSharedDisplayAnswerMs unless set).
void SetSharedDisplayAnswerBound(int ms);

}  // namespace platform
