#include "system/FileRead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/TestDirectory.h"

namespace {

// Sizes around the first read's buffer and its growth, with limits below, at
// and above them.
TEST(FileRead, ReadsUpToTheEndOrTheLimit)
{
    platform::test::TestDirectory directory;
    const std::string path = directory.File("data");
    const size_t kBuffer = 64 * 1024;
    struct Case {
        size_t size;
        size_t limit;
    };
    const Case cases[] = {
        {0, 0},
        {0, 10},
        {1, 0},
        {1, 1},
        {5, 3},
        {kBuffer - 1, 4 << 20},
        {kBuffer, kBuffer},
        {kBuffer + 1, kBuffer},
        {kBuffer + 1, 4 << 20},
        {300000, 200000},
        {300000, 300001},
        {5 << 20, (4 << 20) + 1},
    };
    for (const Case& c : cases) {
        std::string content(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) {
            content[i] = static_cast<char>('a' + i % 23);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string text = "left over";
        EXPECT_TRUE(platform::ReadUpTo(fd, c.limit, text));
        ::close(fd);
        EXPECT_EQ(text, content.substr(0, c.limit)) << c.size << " bytes, limit " << c.limit;
    }
}

TEST(FileRead, AFailedReadReportsItself)
{
    std::string text;
    errno = 0;
    EXPECT_FALSE(platform::ReadUpTo(-1, 100, text));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(text.empty());
}

}  // namespace
