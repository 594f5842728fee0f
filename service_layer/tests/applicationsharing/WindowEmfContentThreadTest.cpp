// The painting layer's refresh timer on the running layer timer while a
// delivery thread hands the content AddEmf and EraseEmf calls under the
// domain lock: first while the content is hidden, so that the timer keeps
// running and its callback meets the calls, then shown, so that a render
// stops the timer from the delivery thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "EmfContentTestSupport.h"
#include "ThreadTestSupport.h"
#include "applicationsharing/EmfStripRenderer.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "time/LayerTimer.h"

namespace window_emf_content_thread_test {

using service_layer::EmfStripRenderer;
using service_layer::EmfTile;
using service_layer::test::EmfSender;
using service_layer::test::MakeTile;
using service_layer::test::PaintingEmfStore;
using service_layer::test::Placement;
using service_layer::test::ShowContent;
using Sender = EmfSender<PaintingEmfStore>;
using Content = Sender::Content;
using Painting = service_layer::WindowEmfContentPainting<service_layer::WindowEmfContentClient<PaintingEmfStore>>;

TEST(EmfContentThreadTest, RefreshTimerRunsWhileCallsArriveAndARenderStopsIt)
{
    // Left behind should a thread hang: the threads still use it.
    auto* sender = new Sender();
    Content& content = *sender->mContent;
    const hx::threading::Lockable* lock = content.GetDomainLock();
    {
        hx::threading::BasicLock guard(lock);
        ShowContent(content, hx::Region(hx::Rect(0, 0, 64, 64)), hx::Point(0, 0), 0, false);
        // As a render does when a metafile asks to be drawn again.
        Painting& painting = content;
        EmfStripRenderer::UpdateRefreshTimer(painting.mRefreshTimer, true, &Painting::RefreshRepaintEmf, &painting,
                                             lock, "EmfContentThreadTest");
        ASSERT_NE(content.mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
    }
    auto stamped = [&content, lock] {
        hx::threading::BasicLock guard(lock);
        return content.mRefreshStamp != 0;
    };
    std::atomic<int> calls{0};
    const bool ended = hx::test::RunBounded({
        [&content, &calls, lock, stamped] {
            // Hidden: the calls render nothing and the timer keeps running
            // until its callback has run beside them.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(hx::test::kBoundMs / 2);
            for (int i = 0; (i < 64 || !stamped()) && std::chrono::steady_clock::now() < giveUp; ++i) {
                hx::threading::BasicLock guard(lock);
                unsigned short id = static_cast<unsigned short>(i % 5);
                EmfTile tile = MakeTile("emf", Placement(hx::Rect(i % 7, 0, 20, 20)));
                content.HandleRpcAddEmf(id, tile);
                if (i % 3 == 0) {
                    content.HandleRpcEraseEmf(id);
                }
                ++calls;
            }
            hx::threading::BasicLock guard(lock);
            ShowContent(content, hx::Region(hx::Rect(0, 0, 64, 64)));
            unsigned short id = 9;
            EmfTile tile = MakeTile();
            content.HandleRpcAddEmf(id, tile);
        },
    });
    ASSERT_TRUE(ended) << "the delivery thread did not return within the bound";
    EXPECT_TRUE(stamped());
    EXPECT_GE(calls.load(), 64);
    {
        hx::threading::BasicLock guard(lock);
        EXPECT_EQ(content.mRefreshTimer, hx::LayerTimer::INVALID_HANDLE);
        EXPECT_TRUE(content.mStripBitmap);
    }
    delete sender;
    hx::LayerTimer::ReleaseSingleton();
}

}  // namespace window_emf_content_thread_test
