#pragma once

#include <string>

class MainController;

// Follows the display the client shares (--share-display). When it goes
// away, the client stops showing the screen, as the user's menu does, and
// says so in one log line and an alert; it keeps running, and once the
// display answers again (one more line) the screen can be shown again.
// Made and destroyed on the main thread, where the notices arrive; does
// nothing while no display is shared.
class SharedDisplayWatch {
public:
    explicit SharedDisplayWatch(MainController* controller);
    ~SharedDisplayWatch();
    SharedDisplayWatch(const SharedDisplayWatch&) = delete;
    SharedDisplayWatch& operator=(const SharedDisplayWatch&) = delete;

    // The texts the client writes.
    static std::string GoneLine(const std::string& display);
    static std::string AnswersLine(const std::string& display);

private:
    static void OnChange(bool attached, void* watch);
    void Changed(bool attached);

    MainController* mController;
};
