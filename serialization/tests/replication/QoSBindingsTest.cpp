#include "replication/QoSBindings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "replication/Serial.h"

namespace {

using sl::PriorityLevel;
using sl::Serial;

template <class T>
std::string Printed(T value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(QoSBindingsTest, LevelsHaveTheirGroupShareAndFlag)
{
    const sl::QoSBinding* bindings = Serial::GetQoSBindings();
    const int groups[] = {0, 1, 2, 2, 2, 1, 1, 3, 3};
    const int shares[] = {13, 13, 13, 128, 26, 64, 64, 64, 128};
    for (int level = 0; level < sl::kPriorityLevels; ++level) {
        EXPECT_EQ(bindings[level].mGroup, groups[level]) << level;
        EXPECT_EQ(bindings[level].mShare, shares[level]) << level;
        EXPECT_TRUE(bindings[level].mFlag) << level;
    }
}

TEST(QoSBindingsTest, ShiftMatrixMovesLevelsWithinTheirGroups)
{
    const int32_t expected[9][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 5, 6, 6, 6, 6, 6, 6}, {2, 2, 2, 3, 4, 4, 4, 4, 4},
        {2, 2, 2, 3, 4, 4, 4, 4, 4}, {2, 2, 2, 3, 4, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 5, 6, 6, 6},
        {1, 1, 1, 1, 1, 5, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7, 8}, {7, 7, 7, 7, 7, 7, 7, 7, 8},
    };
    int32_t filled[9][9];
    sl::FillPriorityMatrix(filled);
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 9; ++column) {
            EXPECT_EQ(filled[row][column], expected[row][column]) << row << "," << column;
        }
    }

    Serial::InitPriorityMatrix();
    Serial::InitPriorityMatrix();
    EXPECT_TRUE(Serial::shiftPriorityLevelMatrixInitialized.load());
    struct Case {
        int level;
        int shift;
        int result;
    };
    const Case cases[] = {
        {1, 1, 5}, {1, 2, 6},  {1, 10, 6}, {4, -1, 3}, {4, -9, 2},   {3, 0, 3},
        {0, 5, 0}, {0, -5, 0}, {8, -3, 7}, {6, -2, 1}, {9, 1, 9},    {-1, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Serial::ShiftPriorityLevel(PriorityLevel{c.level}, c.shift), c.result)
            << c.level << " shifted by " << c.shift;
    }
}

TEST(QoSBindingsTest, StatesAndRolesPrintTheirNames)
{
    EXPECT_EQ(Printed(sl::State{4}), "CONNECTED");
    EXPECT_EQ(Printed(sl::CLOSED), "CLOSED");
    EXPECT_EQ(Printed(sl::State{9}), "unknown State id (9)");
    EXPECT_EQ(Printed(sl::IS_CLIENT), "IS_CLIENT");
    EXPECT_EQ(Printed(sl::BehaviourTraitsConstants{0}), "IS_UNINITIALIZED");
    EXPECT_EQ(Printed(sl::BehaviourTraitsConstants{3}), "unknown BehaviourTraitsConstants id (3)");
}

TEST(QoSBindingsTest, NamingAffixes)
{
    EXPECT_EQ(std::string(sl::cInterfaceAppendix) + sl::cServerAppendix + sl::cProxyAppendix + sl::cClientAppendix,
              "RMIServerProxyClient");
    EXPECT_EQ(std::string(sl::cEventPrefix) + sl::cEventAppendix + sl::cRequestAppendix + sl::cResponseAppendix,
              "OnEventRequestResponse");
}

}  // namespace
