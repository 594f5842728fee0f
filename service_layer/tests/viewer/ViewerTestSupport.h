#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "carbon/CarbonWindows.h"
#include "runloop/EventQueue.h"
#include "coregraphics/InputSink.h"
#include "viewer/BitmapViewProperties.h"
#include "ViewerPictures.h"
#include "viewer/mac_osx/GLWindow.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "viewer/mac_osx/WindowEventsDispatcher.h"
#include "threading/ThreadPool.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace viewer_test {

// A GL window that notes every handler call and answers with a set result.
class RecordingWindow : public gl::GLWindow {
public:
    struct Call {
        std::string handler;
        hx::Point point;
        int value = 0;  // buttons, wheel delta or key code
        uint32_t extra = 0;  // wheel axis or modifiers
    };

    bool OnClose() override
    {
        Note({"close", {}, 0, 0});
        return mCloseConsumes ? true : gl::GLWindow::OnClose();
    }
    bool OnResize() override
    {
        Note({"resize", {}, 0, 0});
        return gl::GLWindow::OnResize();
    }
    bool OnDrawContent() override { return Note({"draw", {}, 0, 0}); }
    bool OnMouseButtonChange(const hx::Point& point, int buttons) override
    {
        return Note({"button", point, buttons, 0});
    }
    bool OnMouseDrag(const hx::Point& point) override { return Note({"drag", point, 0, 0}); }
    bool OnMouseWheel(int axis, int32_t delta, const hx::Point& point) override
    {
        return Note({"wheel", point, delta, static_cast<uint32_t>(axis)});
    }
    bool OnMouseMoved(const hx::Point& point) override { return Note({"moved", point, 0, 0}); }
    bool OnKeyDown(uint32_t key, uint32_t modifiers) override
    {
        return Note({"keydown", {}, static_cast<int>(key), modifiers});
    }
    bool OnKeyUp(uint32_t key, uint32_t modifiers) override
    {
        return Note({"keyup", {}, static_cast<int>(key), modifiers});
    }
    bool OnKeyRepeat(uint32_t key, uint32_t modifiers) override
    {
        return Note({"keyrepeat", {}, static_cast<int>(key), modifiers});
    }

    std::vector<Call> mCalls;
    bool mResult = true;
    bool mCloseConsumes = false;

private:
    bool Note(const Call& call)
    {
        mCalls.push_back(call);
        return mResult;
    }
};

// The test's thread is the main thread; the stand-ins start and end fresh,
// with the display that SetUp chooses.
class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAll();
        platform::UseWindowDisplay(DisplayName());
        gl::Window::ResetPlacement();
    }
    void TearDown() override { ResetAll(); }

    virtual std::string DisplayName() const { return std::string(); }

    static void ResetAll()
    {
        platform::ResetWindows();
        hx::MessageLoop::ReleaseSingleton();
        platform::EventQueue::Main().Reset();
        platform::ResetInputSink();
    }

    static size_t RunEvents() { return platform::EventQueue::Main().RunUntilIdle(); }

    // Runs the main event queue until done() or the bound passes.
    template <class Done>
    static bool RunUntil(Done done, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            platform::EventQueue::Main().RunEvents(1, std::chrono::milliseconds(50));
        }
        return true;
    }
};

// A simple viewer, not created yet, over a view model of the 1280 x 800
// block pattern; the test's thread is the main thread while it lives, and
// the thread pool goes with it.
struct ModelViewer {
    ModelViewer()
    {
        mLoop.AssignCurrentThread2();
        mModel = new service_layer::BitmapViewProperties(mBitmap);
        mViewer = std::make_unique<gl::SimpleViewer>(mModel.get());
    }
    ~ModelViewer()
    {
        mViewer->CloseAndDelete();
        mViewer.reset();
        mModel = nullptr;
        hx::threading::ThreadPool::ReleaseSingleton();
        mLoop.EndForAssignedThread();
    }
    ModelViewer(const ModelViewer&) = delete;
    ModelViewer& operator=(const ModelViewer&) = delete;

    hx::ErrorID Create(bool isChild = false)
    {
        return mViewer->Create("Partner", 0, 0, 0, false, 0, isChild, hx::Rect());
    }
    service_layer::WindowContext_macosx& Context()
    {
        return *static_cast<service_layer::WindowContext_macosx*>(mModel->mWindowContext);
    }

    hx::MessageLoop mLoop;
    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap = BlockPattern(1280, 800);
    hx::smart_ptr::Ptr<service_layer::BitmapViewProperties> mModel;
    std::unique_ptr<gl::SimpleViewer> mViewer;
};

}  // namespace viewer_test
