// Window grabs while the window server changes its windows on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capture/CaptureTestSupport.h"
#include "capture/mac_osx/CocoaWindowHelpers.h"

namespace {

using service_layer::GrabWindowContentTo;
using service_layer::GrabWindowContentToEx;
using service_layer::GrabWindowContentUnfiltered;

class CocoaWindowHelpersThreadTest : public capture_test::CaptureTest {
protected:
    static constexpr uint32_t kWindow = 21;
    static constexpr int kWidth = 4;
    static constexpr int kHeight = 3;

    // The picture first: a window without bounds gives no picture either.
    static void ShowWindow(const std::vector<uint32_t>& picture)
    {
        platform::SetWindowPicture(kWindow, kWidth, kHeight, picture);
        platform::SetWindowBounds(kWindow, CGRectMake(0, 0, kWidth, kHeight));
    }
};

// A window that goes between the look-up of its bounds and the copy of its
// picture leaves no picture to copy: the grab fails instead of handing out
// blank pixels as the window's.
TEST_F(CocoaWindowHelpersThreadTest, AWindowThatGoesDuringTheGrabIsNoPicture)
{
    struct Grab {
        const char* name;
        int (*run)(std::vector<uint32_t>& out);
    };
    const Grab grabs[] = {
        {"unfiltered",
         [](std::vector<uint32_t>& out) {
             int width = 0;
             int height = 0;
             return GrabWindowContentUnfiltered(kWindow, out.data(), kWidth * kHeight * 4, &width, &height);
         }},
        {"to",
         [](std::vector<uint32_t>& out) {
             return GrabWindowContentTo(kWindow, reinterpret_cast<int*>(out.data()), 0, 0, kWidth, kHeight);
         }},
        {"to ex",
         [](std::vector<uint32_t>& out) {
             return GrabWindowContentToEx(kWindow, reinterpret_cast<int*>(out.data()), kWidth, kHeight, 0, 0, 0, 0,
                                          -1, -1);
         }},
    };
    const std::vector<uint32_t> picture(kWidth * kHeight, 0x80C0FFEEu);
    ShowWindow(picture);
    std::vector<std::vector<uint32_t>> whole;
    for (const Grab& grab : grabs) {
        whole.emplace_back(kWidth * kHeight, 0);
        ASSERT_EQ(grab.run(whole.back()), 0) << grab.name;
    }
    platform::RemoveWindow(kWindow);

    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            ShowWindow(picture);
            platform::RemoveWindow(kWindow);
        }
    });
    int blank = 0;
    for (int round = 0; round < 3000 && blank < 3; ++round) {
        for (size_t i = 0; i < std::size(grabs); ++i) {
            std::vector<uint32_t> out(kWidth * kHeight, 0);
            if (grabs[i].run(out) == 0 && out != whole[i]) {
                ADD_FAILURE() << grabs[i].name << ": blank pixels handed out as the picture in round " << round;
                ++blank;
            }
        }
    }
    done = true;
    churn.join();
}

}  // namespace
