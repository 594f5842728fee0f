// The window-manager factories: each makes its store's manager; the
// capturing ones start their work threads.
#include <gtest/gtest.h>

#include <cstdint>

#include "../flash/FrameRecordingMovie.h"
#include "time/SteppedLayerTimer.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/MapPropertyStore.h"

namespace service_layer::test {
namespace {

TEST(WindowManagerFactoryTest, EachFactoryMakesItsStoresManager)
{
    struct Case {
        WindowManager::Result (*factory)(hx::configuration::PropertyStoreInterface&, uint32_t);
        uint64_t typeId;
        hx::ErrorID painting;
        bool capturing;
        bool recording;
    };
    // The capturing managers' timers run on the test's thread.
    hx::test::SteppedLayerTimer timer;
    timer.Step(1);
    const Case cases[] = {
        {&WindowManager::CreateClient_w_Painting, WindowTypeStore4Client_w_Paint::kManagerTypeId, hx::NoError, false,
         false},
        {&WindowManager::CreateClient_w_Capturing, WindowTypeStore4Client_w_Capturing::kManagerTypeId,
         hx::dl_ServiceNotSupported, true, false},
        {&WindowManager::CreateClient_w_Recording, WindowTypeStore4Client_w_Recording::kManagerTypeId,
         hx::dl_ServiceNotSupported, false, true},
        {&WindowManager::CreateClient_w_Painting_Capturing, WindowTypeStore4Client_w_Paint_Capturing::kManagerTypeId,
         hx::NoError, true, false},
        {&WindowManager::CreateClient_w_Painting_Recording, WindowTypeStore4Client_w_Paint_Recording::kManagerTypeId,
         hx::NoError, false, true},
        {&WindowManager::CreateClient_w_Painting_Capturing_Recording,
         WindowTypeStore4Client_w_Paint_Capturing_Recording::kManagerTypeId, hx::NoError, true, true},
    };
    for (const Case& c : cases) {
        hx::configuration::MapPropertyStore settings;
        for (const uint32_t rate : {sl::SerialDomain::kNoRateLimit, uint32_t{64000}}) {
            const WindowManager::Result made = c.factory(settings, rate);
            ASSERT_TRUE(made);
            EXPECT_EQ(made->GetTypeId(), c.typeId);
            EXPECT_EQ(made->HasPaintingAbilities(), c.painting);
            EXPECT_EQ(made->HasCapturingAbilities(), c.capturing);
            EXPECT_EQ(made->HasRecordingAbilities(), c.recording);
            EXPECT_FALSE(made->IsGrabbing());
            EXPECT_EQ(made->GetOutgoingBandwidth().first, rate == sl::SerialDomain::kNoRateLimit ? 1000000u : rate);
            if (c.recording) {
                EXPECT_TRUE(made->IsRecordingStopped());
                hx::smart_ptr::Ptr<FrameRecordingMovie> movie(new FrameRecordingMovie);
                EXPECT_EQ(made->StartRecording(movie, "sw0"), hx::NoError);
                EXPECT_EQ(made->StopRecording(), hx::NoError);
            }
        }
    }
}

}  // namespace
}  // namespace service_layer::test
