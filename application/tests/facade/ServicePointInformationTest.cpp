#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ErrorID.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "facade/ServicePointInformation.h"
#include "replication/SerialScatterGather.h"

namespace {

using PointBytes = std::vector<uint8_t>;
using varno::Handle;
using varno::ServicePointInformation;

PointBytes SerializedPoint(const ServicePointInformation& info)
{
    sl::SerialScatterGather package;
    info.Serialize(package);
    return sl::test::Bytes(package);
}

hx::ErrorID DeserializedPoint(const PointBytes& bytes, ServicePointInformation& info)
{
    sl::SerialScatterGather package;
    package.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return info.Deserialize(package).mError;
}

ServicePointInformation Sample()
{
    ServicePointInformation info;
    info.mReceivingUsers = {Handle(1, 1), Handle(2, 2)};
    info.mReceivingTransfers = {Handle(0x05000001, 3), Handle(0x05000001, 4)};
    info.mSendingUsers = {Handle(5, 5)};
    info.mSendingTransfers = {Handle(0x05000001, 6)};
    info.mValueA = 10;
    info.mValueB = 20;
    info.mFirstHandle = Handle(7, 7);
    info.mServicePoint = Handle(0x04000001, 0x01000002);
    info.mServiceType = 1;
    info.mFlagA = true;
    info.mName = "desktop";
    info.mText = "t";
    return info;
}

TEST(ServicePointInformationTest, EmptyRecordIsFortyTwoBytes)
{
    const PointBytes bytes = SerializedPoint(ServicePointInformation());
    ASSERT_EQ(bytes.size(), 42u);
    EXPECT_EQ(PointBytes(bytes.begin(), bytes.begin() + 2), (PointBytes{0, 0}));
    // first handle and service point unset
    EXPECT_EQ(PointBytes(bytes.begin() + 2, bytes.begin() + 18), PointBytes(16, 0xFF));
    EXPECT_EQ(PointBytes(bytes.begin() + 18, bytes.end()), PointBytes(24, 0));
}

TEST(ServicePointInformationTest, OneCountCoversUsersAndTransfers)
{
    const PointBytes bytes = SerializedPoint(Sample());
    // count, 2 users, 2 transfers, 2 handles, count, 1 user, 1 transfer,
    // three numbers, two flags, "desktop", "t"
    EXPECT_EQ(bytes.size(), 2u + 32 + 16 + 2 + 16 + 12 + 2 + 11 + 5);
    EXPECT_EQ(PointBytes(bytes.begin(), bytes.begin() + 10), (PointBytes{2, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(PointBytes(bytes.begin() + 18, bytes.begin() + 26), (PointBytes{1, 0, 0, 5, 3, 0, 0, 0}));

    ServicePointInformation read;
    ASSERT_EQ(DeserializedPoint(bytes, read), hx::NoError);
    EXPECT_EQ(read, Sample());
}

TEST(ServicePointInformationTest, ReadingFewerUsersShrinksBothLists)
{
    ServicePointInformation read;
    read.mReceivingUsers.assign(5, Handle(9, 9));
    read.mReceivingTransfers.assign(5, Handle(9, 9));
    ASSERT_EQ(DeserializedPoint(SerializedPoint(Sample()), read), hx::NoError);
    EXPECT_EQ(read.mReceivingUsers.size(), 2u);
    EXPECT_EQ(read.mReceivingTransfers.size(), 2u);
    EXPECT_EQ(read.mReceivingUsers[1], Handle(2, 2));
}

TEST(ServicePointInformationTest, AnyNonZeroFlagByteIsTrue)
{
    PointBytes bytes = SerializedPoint(ServicePointInformation());
    bytes[32] = 0x7F;  // flag A
    ServicePointInformation read;
    ASSERT_EQ(DeserializedPoint(bytes, read), hx::NoError);
    EXPECT_TRUE(read.mFlagA);
    EXPECT_FALSE(read.mFlagB);
}

TEST(ServicePointInformationTest, ACopysReferencesAliasTheCopy)
{
    const ServicePointInformation original = Sample();
    ServicePointInformation copy(original);
    copy.rReceivingUsers[0] = Handle(42, 42);
    copy.rValueB = 99;
    copy.rSendingTransfers.clear();
    EXPECT_EQ(copy.mReceivingUsers[0], Handle(42, 42));
    EXPECT_EQ(copy.mValueB, 99u);
    EXPECT_TRUE(copy.mSendingTransfers.empty());
    EXPECT_EQ(original.mReceivingUsers[0], Handle(1, 1));
    EXPECT_EQ(&copy.rReceivingTransfers, &copy.mReceivingTransfers);

    ServicePointInformation assigned;
    assigned = original;
    assigned.rReceivingUsers.clear();
    EXPECT_TRUE(assigned.mReceivingUsers.empty());
    EXPECT_EQ(original.mReceivingUsers.size(), 2u);
}

TEST(ServicePointInformationTest, BadCountsStopTheReadWithOneLogLine)
{
    struct Case {
        const char* what;
        PointBytes bytes;
    };
    const Case cases[] = {
        {"negative count", {0xFE, 0xFF}},
        {"transfers missing", {1, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"huge count", {0xFF, 0x7F, 0, 0}},
        {"cut inside the name", [] {
             PointBytes b = SerializedPoint(ServicePointInformation());
             b[34] = 5;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hx::test::LogCapture log;
        ServicePointInformation read;
        EXPECT_EQ(DeserializedPoint(c.bytes, read), hx::sl_DataContentError);
        EXPECT_EQ(log.count(), 1);
        EXPECT_TRUE(read.mReceivingUsers.empty());
    }
}

TEST(ServicePointInformationTest, WritingUnevenOrOverlongPairsFails)
{
    hx::test::LogCapture log;
    ServicePointInformation uneven = Sample();
    uneven.mSendingTransfers.clear();
    sl::SerialScatterGather package;
    uneven.Serialize(package);
    EXPECT_EQ(package.mError, hx::hx_WrongParameter);

    ServicePointInformation overlong;
    overlong.mReceivingUsers.resize(32768);
    overlong.mReceivingTransfers.resize(32768);
    sl::SerialScatterGather second;
    overlong.Serialize(second);
    EXPECT_EQ(second.mError, hx::hx_WrongParameter);
    EXPECT_EQ(second.size(), 0u);
    EXPECT_EQ(log.count(), 2);
}

}  // namespace
