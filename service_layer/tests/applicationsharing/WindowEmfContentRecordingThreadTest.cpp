// The metafile recording layer between the threads that use it: a delivery
// thread hands the content tile calls, a frame thread moves and reshapes
// its recording geometry and records frames, both under the domain lock,
// while the recording manager's side takes the collector's counts without
// it and the recording refresh timer runs on the layer timer. Afterwards
// a key frame still records every tile and every command passes xmllint.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "../flash/FrameRecordingMovie.h"
#include "EmfContentTestSupport.h"
#include "support/MessageTestSupport.h"
#include "RecordingTestSupport.h"
#include "ThreadTestSupport.h"
#include "applicationsharing/EmfStripRenderer.h"
#include "applicationsharing/ExportInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "time/LayerTimer.h"

namespace window_emf_content_recording_thread_test {

using service_layer::EmfStripRenderer;
using service_layer::EmfTile;
using service_layer::ExportInterface;
using service_layer::test::FrameRecordingMovie;
using service_layer::test::MakeTile;
using service_layer::test::Placement;
using service_layer::test::RecordingEmfStore;
using Manager = RecordingEmfStore::ManagerType;
using Content = RecordingEmfStore::EmfContentType;
using Recording = service_layer::WindowEmfContentRecording<
    service_layer::WindowEmfContentPainting<service_layer::WindowEmfContentClient<RecordingEmfStore>>>;

TEST(EmfContentRecordingThreadTest, FramesCallsAndCountsOnThreeThreads)
{
    // Left behind should a thread hang: the threads still use them.
    auto* manager = new Manager();
    auto* collector = new ExportInterface::ChangeCollector();
    auto* owner = new ExportInterface(collector, nullptr, 0);
    hx::smart_ptr::Ptr<FrameRecordingMovie> movie(new FrameRecordingMovie);
    hx::smart_ptr::Ptr<Content> content(new Content(manager));
    const hx::threading::Lockable* lock = content->GetDomainLock();
    {
        hx::threading::BasicLock guard(lock);
        content->ConnectRecordingEvents(*owner, movie.get());
        hx::Region covered;
        content->UpdateRecordingRegion(hx::Point(0, 0), hx::Region(hx::Rect(0, 0, 64, 48)), covered,
                                       hx::Region(), 0, hx::ColorFilter(), true);
        // As a render does when a metafile asks to be drawn again.
        Recording& recording = *content;
        EmfStripRenderer::UpdateRefreshTimer(recording.mRecordRefreshTimer, true, &Recording::RefreshRecordEmf,
                                             &recording, lock, "EmfContentRecordingThreadTest");
    }
    std::atomic<bool> delivered{false};
    std::atomic<int> frames{0};
    const bool ended = hx::test::RunBounded({
        [&] {
            for (int i = 0; i < 24; ++i) {
                hx::threading::BasicLock guard(lock);
                unsigned short id = static_cast<unsigned short>(i % 4);
                EmfTile tile = MakeTile("emf", Placement(hx::Rect(i % 9, i % 5, 20 + i, 30)));
                content->HandleRpcAddEmf(id, tile);
                if (i % 3 == 0) {
                    hx::RelativeRectRegion placement = Placement(hx::Rect(4, 4, 40, 40));
                    unsigned char attribute = 0;
                    bool flag = true;
                    content->HandleRpcSetEmfProperties(id, placement, attribute, flag);
                }
                if (i % 5 == 0) {
                    content->HandleRpcEraseEmf(id);
                }
            }
            delivered = true;
        },
        [&] {
            for (int i = 0; i < 24 || !delivered; ++i) {
                hx::threading::BasicLock guard(lock);
                hx::Region covered;
                content->UpdateRecordingRegion(hx::Point(i, 0), hx::Region(hx::Rect(0, 0, 64 + 16 * (i % 2), 48)),
                                               covered, hx::Region(), 0, hx::ColorFilter(), true);
                content->RecordFrame(i % 8 == 0);
                ++frames;
            }
        },
        [&] {
            while (!delivered || frames.load() < 24) {
                collector->Clear();
            }
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";
    {
        hx::threading::BasicLock guard(lock);
        movie->DropPending();
        ASSERT_EQ(content->RecordFrame(true), hx::NoError);
        EXPECT_FALSE(content->mEmfTiles.empty());
        EXPECT_FALSE(movie->PendingPictures().empty());
        const std::string commands = movie->PendingCommands();
        EXPECT_TRUE(sl::test::XmlLintAccepts("<frame>" + commands + "</frame>")) << commands;
        ExportInterface none;
        content->ConnectRecordingEvents(none, nullptr);
    }
    content = hx::smart_ptr::Ptr<Content>();
    delete owner;
    delete collector;
    delete manager;
    hx::LayerTimer::ReleaseSingleton();
}

}  // namespace window_emf_content_recording_thread_test
