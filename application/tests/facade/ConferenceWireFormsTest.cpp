// The byte forms of the session component's records inside conference
// calls, written and read through a bare package.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "facade/ConferenceWireForms.h"
#include "ErrorID.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "facade/ServicePointInformation.h"
#include "facade/SessionRecords.h"
#include "facade/UserInformation.h"
#include "replication/SerialScatterGather.h"

namespace {

using WireBytes = std::vector<uint8_t>;
using sl::SerialScatterGather;

template <class T>
WireBytes Written(const T& value, hx::ErrorID* error = nullptr)
{
    SerialScatterGather package;
    package << value;
    if (error) {
        *error = package.mError;
    }
    return sl::test::Bytes(package);
}

SerialScatterGather PackageWith(const WireBytes& bytes)
{
    SerialScatterGather package;
    package.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return package;
}

template <class T>
hx::ErrorID ReadBack(const WireBytes& bytes, T& value)
{
    SerialScatterGather package = PackageWith(bytes);
    sl::SerialArgument<T>::Read(package, value);
    return package.mError;
}

WireBytes Concat(std::initializer_list<WireBytes> parts)
{
    WireBytes out;
    for (const WireBytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const WireBytes kEmptyText{0, 0, 0, 0};
const WireBytes kUnset{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

WireBytes Text(const std::string& s)
{
    WireBytes out{static_cast<uint8_t>(s.size()), 0, 0, 0};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

WireBytes U32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

TEST(ConferenceWireFormsTest, HandleListsAreASignedCountAndTheWords)
{
    EXPECT_EQ(Written(varno::HandleListWrapper()), (WireBytes{0, 0}));
    const varno::HandleListWrapper two{varno::Handle(1, 2), varno::Handle(3, 4)};
    EXPECT_EQ(Written(two), (WireBytes{2, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));

    varno::HandleListWrapper read{varno::Handle(9, 9)};
    EXPECT_EQ(ReadBack(WireBytes{0, 0}, read), hx::NoError);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(ReadBack(Written(two), read), hx::NoError);
    EXPECT_EQ(read, two);
}

TEST(ConferenceWireFormsTest, MemoryBlocksCarryLengthBytesAndText)
{
    EXPECT_EQ(Written(varno::MemoryBlock(nullptr, 0, "ab")), (WireBytes{0, 0, 2, 0, 0, 0, 0x61, 0x62}));
    const uint8_t data[] = {0x41, 0x42, 0x43};
    EXPECT_EQ(Written(varno::MemoryBlock(data, 3, "")), (WireBytes{3, 0, 0x41, 0x42, 0x43, 0, 0, 0, 0}));

    varno::MemoryBlock empty;
    EXPECT_EQ(ReadBack(WireBytes{0, 0, 2, 0, 0, 0, 0x61, 0x62}, empty), hx::NoError);
    EXPECT_EQ(empty.mData, nullptr);
    EXPECT_EQ(empty.mSize, 0u);
    EXPECT_EQ(empty.mText, "ab");

    varno::MemoryBlock three;
    EXPECT_EQ(ReadBack(WireBytes{3, 0, 0x41, 0x42, 0x43, 0, 0, 0, 0}, three), hx::NoError);
    ASSERT_EQ(three.mSize, 3u);
    EXPECT_EQ(WireBytes(static_cast<const uint8_t*>(three.mData), static_cast<const uint8_t*>(three.mData) + 3),
              (WireBytes{0x41, 0x42, 0x43}));
    EXPECT_TRUE(three.mText.empty());
}

TEST(ConferenceWireFormsTest, AReceivedBlockOwnsItsBytesAndItsCopiesShareThem)
{
    varno::MemoryBlock copy;
    {
        varno::MemoryBlock received;
        ASSERT_EQ(ReadBack(WireBytes{2, 0, 7, 8, 0, 0, 0, 0}, received), hx::NoError);
        copy = received;
        EXPECT_EQ(copy.mData, received.mData);
    }
    // The first holder is gone; the copy's bytes are still there.
    ASSERT_EQ(copy.mSize, 2u);
    EXPECT_EQ(static_cast<const uint8_t*>(copy.mData)[0], 7);
    EXPECT_EQ(static_cast<const uint8_t*>(copy.mData)[1], 8);
}

TEST(ConferenceWireFormsTest, WritersRefuseMoreThanTheSignedCountHolds)
{
    hx::test::LogCapture log;
    hx::ErrorID error = hx::NoError;
    const std::vector<uint8_t> bytes(32768, 1);
    Written(varno::MemoryBlock(bytes.data(), 32768, ""), &error);
    EXPECT_EQ(error, hx::hx_WrongParameter);
    Written(varno::HandleListWrapper(32768), &error);
    EXPECT_EQ(error, hx::hx_WrongParameter);
    EXPECT_EQ(log.count(), 2);

    const WireBytes most = Written(varno::HandleListWrapper(32767), &error);
    EXPECT_EQ(error, hx::NoError);
    EXPECT_EQ(most.size(), 2u + 32767u * 8u);
}

TEST(ConferenceWireFormsTest, BadCountsAreRefusedWithOneLogLine)
{
    struct Case {
        const char* what;
        WireBytes bytes;
    };
    const Case cases[] = {
        {"negative list count", {0xFF, 0xFF}},
        {"list count past the end", {2, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
        {"count cut short", {1}},
        {"block length past the end", {0xFF, 0x7F, 1, 2, 3}},
        {"negative block length", {0x00, 0x80, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hx::test::LogCapture log;
        varno::HandleListWrapper list{varno::Handle(5, 5)};
        varno::MemoryBlock block;
        const bool isBlock = std::string(c.what).find("block") != std::string::npos;
        const hx::ErrorID error = isBlock ? ReadBack(c.bytes, block) : ReadBack(c.bytes, list);
        EXPECT_EQ(error, hx::sl_DataContentError);
        EXPECT_EQ(log.count(), 1);
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(block.mSize, 0u);
    }
}

TEST(ConferenceWireFormsTest, SessionSettingsLeaveTheLocalPasswordAndConnectionKindHome)
{
    varno::SessionSettings settings;
    settings.mSessionId = "12";
    settings.mSessionPassword = "pw";
    settings.mLocalPassword = "pw";
    settings.mCreateParameter = 4;
    settings.mApplicationIdMarker = 0x082416F3;
    settings.mApplicationId = 7;
    settings.mConnectionKind = 3;
    settings.mSpareText2 = "z";
    const WireBytes expected = Concat({Text("12"), kEmptyText, Text("pw"), kEmptyText, U32(4), U32(0x082416F3),
                                       U32(7), U32(0), U32(0), kEmptyText, Text("z")});
    EXPECT_EQ(Written(settings), expected);

    varno::SessionSettings read;
    ASSERT_EQ(ReadBack(expected, read), hx::NoError);
    EXPECT_TRUE(read.mLocalPassword.empty());
    EXPECT_EQ(read.mConnectionKind, 0u);
    settings.mLocalPassword.clear();
    settings.mConnectionKind = 0;
    EXPECT_EQ(read, settings);
}

TEST(ConferenceWireFormsTest, UserInformationSendsCustomXmlDataBeforeTheSecondHandle)
{
    varno::UserInformation user;
    user.mUserHandle = varno::Handle(0x05000001, 2);
    user.mUserName = "Ann";
    user.mExtraText1 = "e";
    user.mUserNumber = 1;
    user.mUserSessionIndex = 2;
    user.mPrimaryUserColor = 3;
    user.mSecondaryUserColor = 4;
    user.mExtraNumber1 = 5;
    user.mExtraNumber2 = 6;
    user.mExtraHandle = varno::Handle(7, 8);
    user.mExtraText2 = "t";
    user.mCustomXmlData = "<x/>";
    const WireBytes expected =
        Concat({WireBytes{1, 0, 0, 5, 2, 0, 0, 0}, Text("Ann"), Text("e"), U32(1), U32(2), U32(3), U32(4), U32(5),
                U32(6), Text("<x/>"), WireBytes{7, 0, 0, 0, 8, 0, 0, 0}, Text("t")});
    EXPECT_EQ(Written(user), expected);

    varno::UserInformation read;
    ASSERT_EQ(ReadBack(expected, read), hx::NoError);
    EXPECT_TRUE(read.SameMembers(user));

    EXPECT_EQ(Written(varno::UserInformation()),
              Concat({kUnset, kEmptyText, kEmptyText, U32(0), U32(0), U32(0), U32(0), U32(0), U32(0), kEmptyText,
                      kUnset, kEmptyText}));
}

TEST(ConferenceWireFormsTest, SessionAndRoomInformationFollowTheirMembers)
{
    varno::SessionInformation session{"S", {varno::Handle(1, 2)}, {}, 9, "t"};
    const WireBytes sessionBytes =
        Concat({Text("S"), WireBytes{1, 0, 1, 0, 0, 0, 2, 0, 0, 0}, WireBytes{0, 0}, U32(9), Text("t")});
    EXPECT_EQ(Written(session), sessionBytes);
    varno::SessionInformation sessionRead;
    ASSERT_EQ(ReadBack(sessionBytes, sessionRead), hx::NoError);
    EXPECT_EQ(sessionRead, session);

    varno::RoomInformation room{{}, {varno::Handle(3, 4)}, varno::Handle(0x03000001, 5), "r", true, ""};
    const WireBytes roomBytes = Concat({WireBytes{0, 0}, WireBytes{1, 0, 3, 0, 0, 0, 4, 0, 0, 0},
                                        WireBytes{1, 0, 0, 3, 5, 0, 0, 0}, Text("r"), WireBytes{1}, kEmptyText});
    EXPECT_EQ(Written(room), roomBytes);
    varno::RoomInformation roomRead;
    ASSERT_EQ(ReadBack(roomBytes, roomRead), hx::NoError);
    EXPECT_EQ(roomRead, room);
}

TEST(ConferenceWireFormsTest, BlockInformationLeavesItsFirstThreeMembersOut)
{
    varno::BlockInformation block;
    block.mServiceType = 4;
    block.mKind = 1;
    block.mCreationTime = 77;
    block.mSize = 10;
    block.mTransferred = 5;
    block.mName = "f";
    block.mFirstHandle = varno::Handle(1, 1);
    block.mOwnerHandle = varno::Handle(2, 2);
    block.mBlockHandle = varno::Handle(0x07000001, 3);
    block.mParentHandle = varno::Handle(4, 4);
    block.mTrailingNumber = 6;
    block.mDescription = "d";
    const WireBytes expected =
        Concat({U32(10), U32(5), Text("f"), WireBytes{1, 0, 0, 0, 1, 0, 0, 0}, WireBytes{2, 0, 0, 0, 2, 0, 0, 0},
                WireBytes{1, 0, 0, 7, 3, 0, 0, 0}, WireBytes{4, 0, 0, 0, 4, 0, 0, 0}, U32(6), Text("d")});
    EXPECT_EQ(Written(block), expected);

    varno::BlockInformation read;
    read.mServiceType = 99;
    ASSERT_EQ(ReadBack(expected, read), hx::NoError);
    EXPECT_EQ(read.mServiceType, 99u);
    EXPECT_EQ(read.mKind, 0u);
    EXPECT_EQ(read.mCreationTime, 0u);
    read.mServiceType = 4;
    read.mKind = 1;
    read.mCreationTime = 77;
    EXPECT_EQ(read, block);
}

}  // namespace
