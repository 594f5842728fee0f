#include "ErrorCause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Each test starts and ends with no cause noted: the register is process-wide.
class ErrorCauseTest : public ::testing::Test {
protected:
    void SetUp() override { hx::ErrorCause::Clear(); }
    void TearDown() override { hx::ErrorCause::Clear(); }
};

TEST_F(ErrorCauseTest, TheFirstCauseOfAnAttemptHoldsUntilTaken)
{
    hx::ErrorCause::Note("127.0.0.1:40999 refused the connection");
    hx::ErrorCause::Note("127.0.0.1:80 refused the connection");
    EXPECT_EQ(hx::ErrorCause::Peek(), "127.0.0.1:40999 refused the connection");
    EXPECT_EQ(hx::ErrorCause::Take(), "127.0.0.1:40999 refused the connection");
    EXPECT_EQ(hx::ErrorCause::Take(), "") << "taken once";
    hx::ErrorCause::Note("the definitions name no server 9999");
    hx::ErrorCause::Clear();
    EXPECT_EQ(hx::ErrorCause::Take(), "") << "a new attempt forgets the old cause";
}

TEST_F(ErrorCauseTest, ACauseStaysOneLineOfBoundedLength)
{
    struct Case {
        std::string given;
        std::string kept;
    };
    const std::string longest(hx::ErrorCause::kMaxBytes, 'x');
    // "é" is two bytes: cut after its first one, it goes whole
    const std::string split = std::string(hx::ErrorCause::kMaxBytes - 1, 'y') + "\xC3\xA9";
    const std::string fits = std::string(hx::ErrorCause::kMaxBytes - 2, 'z') + "\xC3\xA9" + "tail";
    const Case cases[] = {
        {"a\nb\rc\td", "a b c d"},
        {std::string("nul\0inside", 10), "nul inside"},
        {"\x1B]0;title\x07", " ]0;title "},
        {"del\x7F", "del "},
        {longest + "more", longest},
        {split, std::string(hx::ErrorCause::kMaxBytes - 1, 'y')},
        {fits, std::string(hx::ErrorCause::kMaxBytes - 2, 'z') + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        hx::ErrorCause::Note(c.given);
        EXPECT_EQ(hx::ErrorCause::Take(), c.kept) << c.given;
    }
}

TEST_F(ErrorCauseTest, AFailedConnectNamesTheAddressAndWhatHappened)
{
    struct Case {
        int error;
        const char* text;
    };
    const Case cases[] = {
        {ECONNREFUSED, "127.0.0.1:40999 refused the connection"},
        {ECONNRESET, "127.0.0.1:40999 reset the connection"},
        {ETIMEDOUT, "127.0.0.1:40999 did not answer in time"},
        {ENETUNREACH, "127.0.0.1:40999 cannot be reached"},
        {EHOSTUNREACH, "127.0.0.1:40999 cannot be reached"},
        {0, "127.0.0.1:40999 closed the connection"},
        {EACCES, "127.0.0.1:40999 cannot be connected (Permission denied)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hx::ErrorCause::ConnectFailure("127.0.0.1", 40999, c.error), c.text) << c.error;
    }
}

}  // namespace
