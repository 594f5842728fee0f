#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/OwnXvfb.h"
#include "support/TestProcesses.h"

namespace own_xvfb_test {

using platform::test::OwnXvfb;

// An Xvfb started the way scripts and desktops start theirs: on the lowest
// free number, which it reports. Ended by its process id.
class DisplayfdXvfb {
public:
    DisplayfdXvfb()
    {
        const std::string digits = OwnXvfb::StartReporting(
            {"-displayfd", "3", "-screen", "0", "320x240x24", "-nolisten", "tcp"}, mPid);
        mDisplay = digits.empty() ? "" : ":" + digits;
    }
    ~DisplayfdXvfb() { platform::test::EndProcess(mPid); }
    DisplayfdXvfb(const DisplayfdXvfb&) = delete;
    DisplayfdXvfb& operator=(const DisplayfdXvfb&) = delete;

    const std::string& Display() const { return mDisplay; }

private:
    pid_t mPid = -1;
    std::string mDisplay;
};

// Between a server's end and its restart, other suites start theirs, and
// programs elsewhere start Xvfb with -displayfd: none takes its number.
TEST(OwnXvfbTest, ARestartedServerGetsItsNumberBackWhileOthersStart)
{
    OwnXvfb server("320x240x24");
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    const std::string display = server.Display();
    server.Stop();
    EXPECT_TRUE(server.Display().empty());
    EXPECT_NE(server.Run("xwininfo -root"), 0) << "the display is gone meanwhile";

    const OwnXvfb suites("320x240x24");
    const DisplayfdXvfb elsewhere;
    ASSERT_FALSE(suites.Display().empty());
    ASSERT_FALSE(elsewhere.Display().empty());
    EXPECT_NE(suites.Display(), display);
    EXPECT_NE(elsewhere.Display(), display);

    ASSERT_TRUE(server.Restart());
    EXPECT_EQ(server.Display(), display);
    EXPECT_EQ(server.Run("xwininfo -root"), 0);
    EXPECT_EQ(suites.Run("xwininfo -root"), 0);
}

}  // namespace own_xvfb_test
