#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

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
        int report[2] = {-1, -1};
        if (::pipe2(report, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> words{OwnXvfb::kProgram, "-displayfd", "3", "-screen", "0", "320x240x24",
                                       "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, report[1], 3);
        if (::posix_spawn(&mPid, OwnXvfb::kProgram, &actions, nullptr, argv.data(), environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(report[1]);
        pollfd wait{report[0], POLLIN, 0};
        char c = 0;
        while (mPid > 0 && ::poll(&wait, 1, 15000) == 1 && ::read(report[0], &c, 1) == 1 && c != '\n') {
            mDisplay += c;
        }
        ::close(report[0]);
        mDisplay = mDisplay.empty() ? "" : ":" + mDisplay;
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
