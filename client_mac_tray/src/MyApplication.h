#pragma once

#include "appkit/Application.h"

// The application's class: its event dispatch notes mouse events that the
// program itself may have injected. Main thread.
class MyApplication : public platform::NSApplication {
public:
    // Mouse-button and drag events: left, right and other button down and
    // up, left and right drag.
    static bool IsButtonOrDragEvent(platform::NSInteger type);

    void sendEvent(const platform::NSEvent& event) override;
};
