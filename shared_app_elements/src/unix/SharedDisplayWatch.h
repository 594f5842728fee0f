#pragma once

#include <functional>
#include <string>

#include "x11/SharedDisplay.h"

// Follows the display the process shares (platform/SharedDisplay.h): the
// handler hears, on the thread that dispatches the main event queue, each
// change (it went away, answers again, does not answer, answers once more),
// with its name. Nothing is heard while no display is shared. Made and
// destroyed on any thread; once destroyed the handler runs no more.
class SharedDisplayWatch {
public:
    using Handler = std::function<void(platform::SharedDisplayChange change, const std::string& display)>;

    explicit SharedDisplayWatch(Handler handler);
    ~SharedDisplayWatch();
    SharedDisplayWatch(const SharedDisplayWatch&) = delete;
    SharedDisplayWatch& operator=(const SharedDisplayWatch&) = delete;

    // The log line of each change.
    static std::string Line(platform::SharedDisplayChange change, const std::string& display);

private:
    static void OnChange(platform::SharedDisplayChange change, void* watch);

    Handler mHandler;
};
