#include "x11/MonitorLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::DisplaysOfMonitors;
using platform::ScreenMonitor;

struct LayoutCase {
    std::string name;
    std::vector<ScreenMonitor> monitors;
    // id, global x, y, width, height, root x, y of each display
    std::vector<std::vector<int>> displays;
};

class MonitorLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MonitorLayoutTest, MonitorsBecomeDisplaysInGlobalCoordinates)
{
    const LayoutCase& c = GetParam();
    const auto displays = DisplaysOfMonitors(c.monitors, 3000, 1200);
    ASSERT_EQ(displays.size(), c.displays.size());
    for (size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        const std::vector<int> seen{static_cast<int>(d.display.id), static_cast<int>(d.display.bounds.origin.x),
                                    static_cast<int>(d.display.bounds.origin.y),
                                    static_cast<int>(d.display.bounds.size.width),
                                    static_cast<int>(d.display.bounds.size.height), d.rootX, d.rootY};
        EXPECT_EQ(seen, c.displays[i]) << "display " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MonitorLayoutTest,
    ::testing::Values(
        LayoutCase{"NoMonitorIsTheWholeScreen", {}, {{1, 0, 0, 3000, 1200, 0, 0}}},
        LayoutCase{"OneMonitor", {{0x120, false, 0, 0, 1920, 1080}}, {{0x120, 0, 0, 1920, 1080, 0, 0}}},
        LayoutCase{"ThePrimaryComesFirstAndIsTheOrigin",
                   {{0x120, false, 0, 0, 1280, 1024}, {0x121, true, 1280, 100, 1920, 1080}},
                   {{0x121, 0, 0, 1920, 1080, 1280, 100}, {0x120, -1280, -100, 1280, 1024, 0, 0}}},
        LayoutCase{"WithoutPrimaryTheFirstIsMain",
                   {{0x130, false, 800, 0, 800, 600}, {0x131, false, 0, 0, 800, 600}},
                   {{0x130, 0, 0, 800, 600, 800, 0}, {0x131, -800, 0, 800, 600, 0, 0}}},
        LayoutCase{"UnusableMonitorsAreLeftOut",
                   {{0, false, 0, 0, 800, 600},
                    {0x140, false, 0, 0, 0, 600},
                    {0x141, false, 0, 0, 16385, 600},
                    {0x142, false, 10, 20, 640, 480},
                    {0x142, true, 0, 0, 640, 480}},
                   {{0x142, 0, 0, 640, 480, 10, 20}}},
        LayoutCase{"OnlyUnusableOnesIsTheWholeScreen", {{0, true, 0, 0, 800, 600}}, {{1, 0, 0, 3000, 1200, 0, 0}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(MonitorLayoutScreenTest, AScreenAboveTheLargestSideIsCut)
{
    const auto displays = DisplaysOfMonitors({}, 20000, 100);
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].display.bounds.size.width, 16384);
    EXPECT_TRUE(platform::SetDisplays({displays[0].display}));
    platform::ResetDisplays();
}

// A root image's words: the top byte is cleared in every row whose words
// carry one, the colours stay, and the words past the width (the stride's
// padding) are not touched.
TEST(MonitorLayoutScreenTest, TopBytesAreClearedAndColoursKept)
{
    constexpr size_t kStride = 4;
    std::vector<uint32_t> words = {0xFF123456u, 0x00ABCDEFu, 0x01000001u, 0xEE000000u,  // top bytes set
                                   0x00102030u, 0x00405060u, 0x00708090u, 0x77000000u,  // clear: padding set
                                   0x00000000u, 0x80FFFFFFu, 0x00FFFFFFu, 0x99000000u};
    platform::ClearTopBytes(words.data(), kStride, 3, 3);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x00123456u, 0x00ABCDEFu, 0x00000001u, 0xEE000000u,  //
                                            0x00102030u, 0x00405060u, 0x00708090u, 0x77000000u,  //
                                            0x00000000u, 0x00FFFFFFu, 0x00FFFFFFu, 0x99000000u}));
}

}  // namespace
