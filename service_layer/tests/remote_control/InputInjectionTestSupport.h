#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "appkit/Application.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "runloop/EventQueue.h"
#include "coregraphics/InputSink.h"
#include "carbon/KeyboardLayouts.h"
#include "coregraphics/WindowServer.h"
#include "capture/mac_osx/CocoaWindowHelpers.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "remote_control/mac_osx/KeyboardMap_macosx.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace injection_test {

// The test's thread is the main thread: it adopts the message loop, so
// pointer events handed to the main thread from it are posted at once, and
// it runs the main event queue for the events of other threads. Every test
// starts and ends with fresh stand-ins, nothing held and nothing injected.
class InjectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAll();
        mLoop.emplace();
        mLoop->AssignCurrentThread2();
    }
    void TearDown() override
    {
        service_layer::InputEvents::ReleaseHeldInput();
        mLoop->EndForAssignedThread();
        mLoop.reset();
        ResetAll();
    }

    static void ResetAll()
    {
        service_layer::KeyboardMap_macosx::ReleaseSingleton();
        service_layer::DisplayDescription::ReleaseSingleton();
        hx::MessageLoop::ReleaseSingleton();
        platform::EventQueue::Main().Reset();
        platform::ResetInputSink();
        platform::ResetKeyboardLayouts();
        platform::ResetWindowServer();
        platform::ResetApplication();
        platform::ResetDisplays();
        service_layer::SetMouseEventClock(nullptr);
        service_layer::SetIgnoreMouseEvents(0);
        service_layer::GetIgnoreMouseEvents();
        service_layer::InputEvents::lastInjectedPosition.store(hx::Point());
    }

    // Only the key events of the record, as (key code, down) pairs.
    static std::vector<std::pair<CGKeyCode, bool>> TakeKeys()
    {
        std::vector<std::pair<CGKeyCode, bool>> keys;
        for (const platform::PostedInputEvent& e : platform::TakePostedInputEvents()) {
            EXPECT_EQ(e.kind, platform::PostedInputEvent::Key);
            EXPECT_EQ(e.charCode, 0) << "the character code given to the platform is always 0";
            keys.emplace_back(e.keyCode, e.down);
        }
        return keys;
    }

    std::optional<hx::MessageLoop> mLoop;
};

}  // namespace injection_test
