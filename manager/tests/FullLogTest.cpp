#include "FullLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TextPattern.h"

namespace {

std::vector<std::pair<int, std::string>>& Captured()
{
    static std::vector<std::pair<int, std::string>> entries;
    return entries;
}
void Capture(int level, const std::string& message)
{
    Captured().emplace_back(level, message);
}

class FullLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Captured().clear();
        mPrevious = hx::SetLogSink(&Capture);
    }
    void TearDown() override { hx::SetLogSink(mPrevious); }
    hx::LogSink mPrevious = nullptr;
};

TEST_F(FullLogTest, StatementIsDeliveredOnceWhenItEnds)
{
    {
        hx::FullLog log(hx::LogError);
        log << "value " << 42 << " hex " << std::hex << 255 << std::dec << " " << -7;
        EXPECT_TRUE(Captured().empty());
    }
    ASSERT_EQ(Captured().size(), 1u);
    EXPECT_EQ(Captured()[0].first, hx::LogError);
    EXPECT_EQ(Captured()[0].second, "value 42 hex ff -7");
}

// Code compiled against a log type, as the option parser's help and echo are.
template <class Log>
void WriteStatements()
{
    Log(hx::LogError) << "statement " << 1 << std::endl;
    Log log(hx::LogException);
    log << "flushed";
    log.flush();
}

TEST_F(FullLogTest, EmptyLogDiscardsEverything)
{
    WriteStatements<hx::FullLog>();
    EXPECT_EQ(Captured(), (std::vector<std::pair<int, std::string>>{{hx::LogError, "statement 1\n"},
                                                                    {hx::LogException, "flushed"}}))
        << "the same statements of a real log reach the sink";
    Captured().clear();
    WriteStatements<hx::EmptyLog>();
    EXPECT_TRUE(Captured().empty());
    EXPECT_NE(&hx::EmptyLog::GetLogEvent(), &hx::FullLog::GetLogEvent());
}

TEST_F(FullLogTest, PositionPrefixNamesSourceLineProcessAndThread)
{
    std::ostringstream os;
    os << std::dec << hx::LogPosition{"manager/src/mem/MemoryAtomList.cpp", 123} << "msg " << 10;
    std::ostringstream pid;
    pid << std::hex << getpid();
    const hx::test::TextPattern expected("manager/src/mem/MemoryAtomList: 123: P-T: \\$" + pid.str() +
                                         "-\\$0x[0-9a-f]+ : msg 10");
    EXPECT_TRUE(expected.Matches(os.str())) << os.str();
}

TEST_F(FullLogTest, PositionOfAMemberFunctionNamesItsObject)
{
    std::ostringstream os;
    const int object = 0;
    os << hx::LogPosition{"serialization/src/BottomStack", 7, &object} << "msg";
    std::ostringstream address;
    address << static_cast<const void*>(&object);
    EXPECT_NE(os.str().find(", this: $" + address.str() + " : msg"), std::string::npos) << os.str();
}

TEST_F(FullLogTest, MacroPositionIsRelativeToTheSourceRoot)
{
    std::ostringstream os;
    os << HX_LOG_POS;
    EXPECT_EQ(os.str().rfind("manager/tests/FullLogTest: ", 0), 0u) << os.str();
}

TEST_F(FullLogTest, IndentationIsPerThread)
{
    auto indented = [] {
        std::ostringstream os;
        os << hx::tab << "x";
        return os.str();
    };
    std::string otherThread;
    std::thread([&] { otherThread = indented(); }).join();
    EXPECT_EQ(otherThread, "x");

    hx::FullLog::incTab(2.0f);
    EXPECT_EQ(indented(), "        x");
    std::thread([&] { otherThread = indented(); }).join();
    EXPECT_EQ(otherThread, "x");
    hx::FullLog::incTab(-2.0f);
    EXPECT_EQ(indented(), "x");
}

TEST(LogLevelTest, LevelNames)
{
    EXPECT_STREQ(hx::LogLevelName(0), "LogException");
    EXPECT_STREQ(hx::LogLevelName(1), "LogError");
    EXPECT_STREQ(hx::LogLevelName(2), "LogWarning");
    EXPECT_STREQ(hx::LogLevelName(4), "LogProfile");
    EXPECT_STREQ(hx::LogLevelName(8), "LogInfo");
    EXPECT_STREQ(hx::LogLevelName(16), "LogVerbose");
}

}  // namespace
