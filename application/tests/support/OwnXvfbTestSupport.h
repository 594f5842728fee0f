#pragma once

// A pair fixture whose viewers draw on an X server of the suite's own, so
// suites with windows run side by side and never on the user's display.

#include <gtest/gtest.h>

#include "carbon/CarbonWindows.h"
#include "runloop/EventQueue.h"
#include "viewer/mac_osx/Window.h"
#include "viewer/XvfbServer.h"

namespace al::test {

template <class Pair>
class OnOwnXvfb : public Pair {
protected:
    static void SetUpTestSuite() { sServer = new viewer_test::XvfbServer; }
    static void TearDownTestSuite()
    {
        platform::ResetWindows();
        delete sServer;
        sServer = nullptr;
    }
    void SetUp() override
    {
        if (sServer->Display().empty()) {
            GTEST_SKIP() << "Xvfb did not start";
        }
        platform::ResetWindows();
        Pair::SetUp();
        platform::UseWindowDisplay(sServer->Display());
        gl::Window::ResetPlacement();
        ASSERT_TRUE(platform::WindowsOnDisplay());
    }
    void TearDown() override
    {
        Pair::TearDown();
        platform::ResetWindows();
        platform::EventQueue::Main().Reset();
    }
    // Whether SetUp went through: a derived SetUp goes on only then.
    static bool SetUpDone() { return !::testing::Test::IsSkipped() && !::testing::Test::HasFatalFailure(); }

    static inline viewer_test::XvfbServer* sServer = nullptr;
};

}  // namespace al::test
