#pragma once

#include <functional>
#include <string>

// Follows the display the process shares (platform/SharedDisplay.h): the
// handler hears, on the thread that dispatches the main event queue, that
// it went away (false) or answers again (true), with its name. Nothing is
// heard while no display is shared. Made and destroyed on any thread; once
// destroyed the handler runs no more.
class SharedDisplayWatch {
public:
    using Handler = std::function<void(bool attached, const std::string& display)>;

    explicit SharedDisplayWatch(Handler handler);
    ~SharedDisplayWatch();
    SharedDisplayWatch(const SharedDisplayWatch&) = delete;
    SharedDisplayWatch& operator=(const SharedDisplayWatch&) = delete;

    // The log lines of the two changes.
    static std::string GoneLine(const std::string& display);
    static std::string AnswersLine(const std::string& display);

private:
    static void OnChange(bool attached, void* watch);

    Handler mHandler;
};
