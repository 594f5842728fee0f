// The capture profile's rows on a stepped clock: the figures of a period,
// the 1500 ms grid, a late tick and the 750 ms that follow it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureLoopTestSupport.h"
#include "CapturingTestSupport.h"
#include "LogCapture.h"
#include "time/SteppedLayerTimer.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"

namespace service_layer::test {
namespace {

// The words of the manager's profile rows among lines, after the quoted
// session name.
std::vector<std::vector<std::string>> ProfileRows(const std::vector<std::string>& lines, const std::string& name)
{
    std::vector<std::vector<std::string>> rows;
    const std::string quoted = '"' + name + '"';
    for (const std::string& line : lines) {
        const size_t at = line.find(quoted);
        if (at == std::string::npos || line.find("xs:element") != std::string::npos) {
            continue;
        }
        std::istringstream words(line.substr(at + quoted.size()));
        std::vector<std::string> row;
        for (std::string word; words >> word;) {
            row.push_back(word);
        }
        rows.push_back(row);
    }
    return rows;
}

class CaptureProfileTest : public LoopManagerTest {
protected:
    // Ticks every 48 ms for ms milliseconds; the rows written meanwhile.
    std::vector<std::vector<std::string>> TickFor(uint64_t ms)
    {
        hx::test::LogCapture log;
        for (uint64_t t = 0; t + 48 <= ms; t += 48) {
            mClock.AdvanceMs(48);
            mManager->ProfileLog();
        }
        mClock.AdvanceMs(ms % 48);
        mManager->ProfileLog();
        return ProfileRows(log.lines(), mManager->mProfileLogName);
    }

};

TEST_F(CaptureProfileTest, ARowGivesThePeriodsFiguresAndStartsAfresh)
{
    mManager->mGrabPassCount = 30;
    mManager->mMetaPassCount = 31;
    mManager->mCpuCapturingWindows.Add(300000);
    mManager->mCpuCapturingScreen.Add(150000);
    mManager->mCpuAnalyzeAndSegmentation.Add(15000);
    mManager->mCpuCompressionAndSerializing.Add(30000);
    mManager->mCpuSearchForDifferences.Add(4500);
    mManager->mBytesSent = 153600;
    mManager->mPendingBytesSum = 3000;
    mManager->mBudgetRefillCount = 4;
    hx::test::LogCapture log;
    mClock.AdvanceMs(1499);
    mManager->ProfileLog();
    EXPECT_EQ(log.count(), 0);
    mClock.AdvanceMs(1);
    mManager->ProfileLog();
    const std::vector<std::string> lines = log.lines();
    const auto rows = ProfileRows(lines, mManager->mProfileLogName);
    ASSERT_EQ(rows.size(), 1u);
    // 300 ms of 1500 are 20 percent; the management figure sums the five.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "20", "20.6667", "20", "10", "1", "2", "0", "33", "102400",
                                                 "750"}));
    // The classifier's row follows.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find('"' + mManager->mClassifyTile.GetProfileName() + '"'), std::string::npos) << lines[1];

    const auto next = TickFor(1500);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(mManager->mCpuCapturingWindows.Runs(), 0u);
    EXPECT_EQ(mManager->mBudgetRefillCount, 0);
}

TEST_F(CaptureProfileTest, RowsFollowTheGridAndALateOneIsFollowedNoSoonerThan750Ms)
{
    const uint64_t anchor = mClock.NowMs();
    EXPECT_EQ(TickFor(4600).size(), 3u);
    EXPECT_EQ(mManager->mNextProfileLogTime, anchor + 6000);

    // Ten seconds without a tick: one row over the whole gap.
    const uint64_t last = mManager->mProfileIntervalStart;
    mManager->mGrabPassCount = 100;
    hx::test::LogCapture log;
    mClock.AdvanceMs(10000);
    mManager->ProfileLog();
    auto rows = ProfileRows(log.lines(), mManager->mProfileLogName);
    ASSERT_EQ(rows.size(), 1u);
    const uint64_t elapsed = mClock.NowMs() - last;
    EXPECT_GT(elapsed, 10000u);
    std::ostringstream frequency;
    frequency << 100.0f * 1000.0f / static_cast<float>(elapsed);
    EXPECT_EQ(rows[0][1], frequency.str());
    EXPECT_EQ(mManager->mNextProfileLogTime, mClock.NowMs() + 750);
    EXPECT_EQ(TickFor(749).size(), 0u);
    mClock.AdvanceMs(1);
    log.clear();
    mManager->ProfileLog();
    EXPECT_EQ(ProfileRows(log.lines(), mManager->mProfileLogName).size(), 1u);
}

TEST_F(CaptureProfileTest, NumberWindowsCountsThePublishedActiveDesktopsWindows)
{
    LoopNodePtr root(new LoopNode(mManager.get()));
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->AddDesktop("Workspace1", root, 0, hx::RGBQUAD());
        mManager->SelectDesktop("Workspace1");
        for (uint32_t handle : {1u, 2u}) {
            LoopNodePtr window = MakeCaptureWindow<LoopNode>(mManager.get(), handle, hx::Rect(0, 0, 10, 10),
                                                             static_cast<int>(handle));
            root->AddChild(window);
        }
    }
    auto parked = TickFor(1500);
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0][0], "0");
    ASSERT_EQ(mManager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    {
        hx::threading::BasicLock guard(mManager->GetDomainLock());
        mManager->SelectDesktop("Workspace1");
    }
    auto published = TickFor(1500);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0][0], "2");
    hx::threading::BasicLock guard(mManager->GetDomainLock());
    root->mChildren.clear();
}

}  // namespace
}  // namespace service_layer::test
