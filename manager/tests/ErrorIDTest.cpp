#include "ErrorID.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

std::string Print(hx::ErrorID id, std::ios_base& (*base)(std::ios_base&) = std::dec)
{
    std::ostringstream os;
    os << base << id;
    return os.str();
}

struct NameCase {
    int32_t value;
    const char* name;
};

TEST(ErrorIDTest, KnownCodesPrintTheirFirstName)
{
    const NameCase cases[] = {
        {0, "NoError"},
        {0x20000, "sl_GeneralException"},
        {0x2006A, "sl_DeleteObjectHome"},
        {0x20196, "dl_FileCanceled"},
        {0x201F8, "hx_CouldNotInitializeLib"},
        {0x20205, "hx_InvalidOffset"},
        {0x202BC, "app_AppServerLoginFailed"},
        {0x20328, "vemox_OperatingSystemTooOld"},
        {0x200E6, "sl_InvalidServerCertificate"},
        {0x200DC, "sl_TooManyHoldingConnections"},
        {0x200DE, "sl_FixedSessionIdAlreadyInUse"},
        {1, "vuror_InvalidHandle"},
        {72, "vuror_SessionTimeOut"},
        {73, "vuror_EnterNotAnswered"},
        {74, "vuror_SessionCreatorMissing"},
        {75, "vuror_SessionPasswordUnreadable"},
        {31, "rediz_OrivudavuzevAdodorezirirOr"},
        {0x20065, "sl_ApplicationIDMismatch"},
        {0x200D0, "sl_ToManyConcurrentConnections"},
        {0x200DD, "sl_TooManyConcurrentConnectionsClient"},
        {42, "zorir_IziZaziVodozarezuRuvurazidir"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Print(static_cast<hx::ErrorID>(c.value)), c.name) << std::hex << c.value;
    }
}

TEST(ErrorIDTest, SharedValuesKeepBothEnumerators)
{
    EXPECT_EQ(hx::NoError, hx::vuror_Success);
    EXPECT_EQ(hx::sl_DeleteObjectHome, hx::sl_UnknownType);
    EXPECT_EQ(hx::dl_FileCanceled, hx::dl_FileCanceledByHost);
    EXPECT_EQ(Print(hx::sl_UnknownType), "sl_DeleteObjectHome");
}

TEST(ErrorIDTest, TableHoldsOneNamePerValue)
{
    const auto& table = hx::ErrorID2String();
    // 152 enumerators, three values shared by two of them.
    EXPECT_EQ(table.size(), 149u);
    std::set<std::string> names;
    for (const auto& [value, name] : table) {
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

TEST(ErrorIDTest, UnknownCodesPrintTheirValueInTheStreamBase)
{
    const auto unassigned = static_cast<hx::ErrorID>(hx::sl_InsufficientRights + 1);
    EXPECT_EQ(Print(unassigned), "unknown ErrorID id (131078)");
    EXPECT_EQ(Print(unassigned, std::hex), "unknown ErrorID id (20006)");
    EXPECT_EQ(Print(static_cast<hx::ErrorID>(-1)), "unknown ErrorID id (-1)");
    EXPECT_EQ(Print(static_cast<hx::ErrorID>(-1), std::hex), "unknown ErrorID id (ffffffff)");
}

TEST(ErrorIDTest, PrintingLeavesStreamFlagsUnchanged)
{
    for (auto id : {hx::sl_TimeOut, static_cast<hx::ErrorID>(12345)}) {
        std::ostringstream os;
        os << std::hex << std::showbase;
        auto flags = os.flags();
        os << id;
        EXPECT_EQ(os.flags(), flags);
    }
}

}  // namespace
