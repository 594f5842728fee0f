#pragma once

namespace service_layer {

// The process-wide window-event object that the session engine creates; on
// this platform it carries nothing but its lifetime. Any thread: creation
// and shut-down run under the global static-object lock.
class WindowEvents {
public:
    // Creates the object on the first call.
    static WindowEvents* Instance();
    // Deletes the object, if any; the next Instance creates a new one.
    static void ShutDown();

    virtual ~WindowEvents() = default;

    static WindowEvents* g_singleInstance;

private:
    WindowEvents() = default;
};

}  // namespace service_layer
