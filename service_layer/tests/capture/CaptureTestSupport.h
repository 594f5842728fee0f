#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "appkit/AppKitImages.h"
#include "appkit/Application.h"
#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "runloop/EventQueue.h"
#include "opengl/OpenGL.h"
#include "capture/ScreenChangeEvents.h"
#include "coregraphics/ScreenUpdates.h"
#include "system/SystemSymbols.h"
#include "capture/TopLevelWindowInfoList.h"
#include "coregraphics/WindowServer.h"
#include "graphic/Region.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace capture_test {

// The displays of the examples: the main display and one to its left,
// 124 pixels lower.
inline const std::vector<platform::VirtualDisplay> kTwoDisplays = {
    {1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}},
    {2, CGRect{CGPoint{-1280, 124}, CGSize{1280, 1024}}},
};

// Every test starts and ends with fresh stand-ins and no process-wide
// capture objects.
class CaptureTest : public ::testing::Test {
public:
    // Also for fixtures of another base that use the stand-ins.
    static void ResetAll()
    {
        hx::windows::TopLevelWindowInfoList::Delete();
        hx::ScreenChangeEvents::ReleaseSingleton();
        service_layer::DisplayDescription::ReleaseSingleton();
        hx::MessageLoop::ReleaseSingleton();
        platform::EventQueue::Main().Reset();
        platform::ResetDisplays();
        platform::ResetScreenUpdates();
        platform::ResetWindowServer();
        platform::ResetApplication();
        platform::ResetAppKitImages();
        platform::ResetSystemSymbols();
        platform::ResetOpenGL();
    }

protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }

    static service_layer::DisplayDescription& Description()
    {
        return *service_layer::DisplayDescription::GetDynamicSingletonPtr();
    }
};

}  // namespace capture_test
