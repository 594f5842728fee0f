#include "replication/SerialRemoteCall.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "reflection/Handle.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "replication/SerialArgument.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Region.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::Serial;
using sl::SerialRemoteCallBase;
using sl::SerialScatterGather;
using sl::test::Bytes;
using sl::test::LoopbackDomain;
using sl::test::Probe;

// A service domain that owns its calls, as the session services do.
class Service : public LoopbackDomain {
public:
    struct Keys {
        varno::Handle user;
        unsigned key = 0;
        bool down = false;
        unsigned flags = 0;
        unsigned time = 0;
    };

    explicit Service(int32_t priority = 0)
        : LoopbackDomain(0x4321, priority),
          mKeyboard(this, &Service::HandleKeyboard),
          mPing(this, &Service::HandlePing),
          mFlagged(this, &Service::HandleText),
          mShapes(this, &Service::HandleShapes),
          mProbe(this, &Service::HandleProbe)
    {
        mClassCreators[Probe::ClassIdValue()] = &Probe::Create;
    }

    // Numbers the calls as sending the domain's state would.
    void NumberCalls()
    {
        for (Serial* call : std::vector<Serial*>{&mKeyboard, &mPing, &mFlagged, &mShapes, &mProbe}) {
            Number(*call);
        }
    }

    void HandleKeyboard(varno::Handle& user, unsigned& key, bool& down, unsigned& flags, unsigned& time)
    {
        mKeys.push_back({user, key, down, flags, time});
    }
    void HandlePing() { ++mPings; }
    void HandleText(std::string& text) { mTexts.push_back(text); }
    void HandleShapes(hx::Point& point, hx::Region& region, hx::RGBQUAD& color, short& level,
                      hx::mem::MemoryAtomList& data, unsigned long long& stamp, hx::ErrorID& error)
    {
        mPoint = point;
        mRegion = region;
        mColor = color;
        mLevel = level;
        mData = Bytes(data);
        mStamp = stamp;
        mError = error;
        ++mShapeCalls;
    }
    void HandleProbe(Ptr<Probe>& probe, unsigned& tag)
    {
        mProbes.push_back(probe);
        mTags.push_back(tag);
    }

    SerialRemoteCall_5<Service, varno::Handle, unsigned, bool, unsigned, unsigned> mKeyboard;
    SerialRemoteCall_0<Service> mPing;
    SerialRemoteCall_1<Service, std::string, SerialRemoteCallBase::FLAGGED> mFlagged;
    SerialRemoteCall_7<Service, hx::Point, hx::Region, hx::RGBQUAD, short, hx::mem::MemoryAtomList,
                       unsigned long long, hx::ErrorID>
        mShapes;
    SerialRemoteCall_2<Service, Ptr<Probe>, unsigned> mProbe;

    std::vector<Keys> mKeys;
    int mPings = 0;
    std::vector<std::string> mTexts;
    hx::Point mPoint;
    hx::Region mRegion;
    hx::RGBQUAD mColor;
    short mLevel = 0;
    std::vector<uint8_t> mData;
    unsigned long long mStamp = 0;
    hx::ErrorID mError = hx::NoError;
    int mShapeCalls = 0;
    std::vector<Ptr<Probe>> mProbes;
    std::vector<unsigned> mTags;
};

// The package of the sender's last send, as the receiver gets it.
Ptr<SerialScatterGather> LastSent(const Service& sender)
{
    return Ptr<SerialScatterGather>(new SerialScatterGather(*sender.mSent.back().second));
}

TEST(SerialRemoteCallTest, KeyboardCallWritesTwentyOneBytesInArgumentOrder)
{
    Service sender;
    sender.NumberCalls();
    ASSERT_EQ(sender.mKeyboard.Update(-1, varno::Handle(0x01020304, 0x05060708), 0x41u, true, 0x100u, 0xA0B0C0D0u),
              hx::NoError);
    ASSERT_EQ(sender.mSent.size(), 1u);
    const SerialScatterGather& package = *sender.mSent[0].second;
    EXPECT_EQ(sender.mSent[0].first, -1);
    EXPECT_EQ(Bytes(package), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 0x41, 0, 0, 0, 1, 0, 1, 0, 0, 0xD0, 0xC0,
                                                    0xB0, 0xA0}));
    EXPECT_EQ(package.mClassId, 0x4321 & 0x3FFF);
    EXPECT_FALSE(package.mFirstFlag);
    EXPECT_FALSE(package.mSecondFlag);
    EXPECT_FALSE(sender.mSendCallArguments) << "the call lowers the write flag";
    EXPECT_EQ(std::get<0>(sender.mKeyboard.mArgs), nullptr) << "argument slots do not outlive the send";
}

TEST(SerialRemoteCallTest, ReceiverCallsTheHandlerOnceWithTheValuesInOrder)
{
    Service sender;
    Service receiver;
    sender.NumberCalls();
    ASSERT_EQ(sender.mKeyboard.Update(2, varno::Handle(7, 8), 65u, true, 3u, 1000u), hx::NoError);
    EXPECT_EQ(sender.mSent.back().first, 2);

    Ptr<SerialScatterGather> package = LastSent(sender);
    receiver.Receive(receiver.mKeyboard, *package);
    ASSERT_EQ(receiver.mKeys.size(), 1u);
    const Service::Keys& keys = receiver.mKeys[0];
    EXPECT_EQ(keys.user, varno::Handle(7, 8));
    EXPECT_EQ(keys.key, 65u);
    EXPECT_TRUE(keys.down);
    EXPECT_EQ(keys.flags, 3u);
    EXPECT_EQ(keys.time, 1000u);
    EXPECT_EQ(package->size(), 0u);
    EXPECT_FALSE(receiver.mReceiveCallArguments);

    // Handed to the call outside a call package (the domain's state), it reads nothing.
    Ptr<SerialScatterGather> again = LastSent(sender);
    again->mDomain = &receiver;
    receiver.mKeyboard.Deserialize(*again);
    EXPECT_EQ(receiver.mKeys.size(), 1u);
    EXPECT_EQ(again->size(), 21u);
}

TEST(SerialRemoteCallTest, CallWithoutArgumentsWritesNothingAndStillCalls)
{
    Service sender;
    Service receiver;
    sender.NumberCalls();
    ASSERT_EQ(sender.mPing.Update(-1), hx::NoError);
    ASSERT_EQ(sender.mSent.size(), 1u);
    EXPECT_EQ(sender.mSent[0].second->size(), 0u);
    receiver.Receive(receiver.mPing, *LastSent(sender));
    EXPECT_EQ(receiver.mPings, 1);
}

TEST(SerialRemoteCallTest, UnnumberedOrDomainlessCallIsConnectionClosed)
{
    Service sender;
    EXPECT_EQ(sender.mKeyboard.Update(-1, varno::Handle(), 1u, false, 2u, 3u), hx::sl_ConnectionClosed);
    EXPECT_EQ(sender.mPing.Update(4), hx::sl_ConnectionClosed);
    EXPECT_TRUE(sender.mSent.empty());

    SerialRemoteCall_0<Service> orphan(nullptr, &Service::HandlePing);
    orphan.mSendId = 1;
    EXPECT_EQ(orphan.mDomain, nullptr);
    EXPECT_EQ(orphan.Update(-1), hx::sl_ConnectionClosed);
    EXPECT_EQ(hx::sl_ConnectionClosed, 0x200C8);
}

TEST(SerialRemoteCallTest, WritingOutsideItsOwnSendAddsNoBytes)
{
    Service sender;
    const varno::Handle user;
    const unsigned key = 1, flags = 2, time = 3;
    const bool down = true;
    sender.mKeyboard.mArgs = {&user, &key, &down, &flags, &time};
    SerialScatterGather package(&sender, true, false);
    sender.mKeyboard.Serialize(package);
    EXPECT_EQ(package.size(), 0u);

    // The owner's own way: argument slots set, then the plain send.
    sender.NumberCalls();
    ASSERT_EQ(sender.mKeyboard.Update(-1), hx::NoError);
    EXPECT_EQ(sender.mSent.back().second->size(), 21u);
}

TEST(SerialRemoteCallTest, SendingWithoutArgumentValuesIsAnErrorAndSendsNothing)
{
    Service sender;
    sender.NumberCalls();
    hx::test::LogCapture log;
    EXPECT_EQ(sender.mKeyboard.Update(-1), hx::hx_WrongParameter);
    EXPECT_TRUE(sender.mSent.empty());
    EXPECT_EQ(log.count(), 1);
}

TEST(SerialRemoteCallTest, EveryCallIsTheOneRegisteredSerialClass)
{
    Service service;
    for (const Serial* call : std::vector<const Serial*>{&service.mKeyboard, &service.mPing, &service.mFlagged}) {
        EXPECT_EQ(call->GetClassId(), 0x41B6);
        EXPECT_EQ(call->GetName(), "class SerialRemoteCallBase");
        EXPECT_EQ(call->mKind, Serial::kRemoteCall);
    }
    const auto& creators = Serial::GetClassId2Object();
    ASSERT_EQ(creators.count(0x41B6), 1u);
    EXPECT_EQ(creators.at(0x41B6), &SerialRemoteCallBase::CreateObject);

    Ptr<Serial> plain(creators.at(0x41B6)(&service));
    EXPECT_EQ(plain->mKind, Serial::kRemoteCall);
    EXPECT_EQ(plain->mDomain, &service);

    // A second registration of the name changes nothing.
    const Serial::FullId again = Serial::ReportClass("class SerialRemoteCallBase", &Probe::Create, true);
    EXPECT_EQ(again.mClassId, 0x41B6);
    EXPECT_EQ(creators.at(0x41B6), &SerialRemoteCallBase::CreateObject);
    EXPECT_EQ(Serial::GetClassIdList().at("class SerialRemoteCallBase"), &SerialRemoteCallBase::CreateObject);
}

TEST(SerialRemoteCallTest, FlaggedCallsMarkTheirPackages)
{
    Service sender;
    Service receiver;
    sender.NumberCalls();
    EXPECT_TRUE(sender.mFlagged.mIsCall);
    EXPECT_FALSE(sender.mKeyboard.mIsCall);
    ASSERT_EQ(sender.mFlagged.Update(-1, std::string("hello")), hx::NoError);
    EXPECT_TRUE(sender.mSent.back().second->mSecondFlag);
    receiver.Receive(receiver.mFlagged, *LastSent(sender));
    EXPECT_EQ(receiver.mTexts, std::vector<std::string>{"hello"});
}

TEST(SerialRemoteCallTest, CallsHaveTransportPropertiesOfTheirOwnAtTheDomainLevel)
{
    Service sender(5);
    sender.NumberCalls();
    ASSERT_TRUE(sender.mPing.mTransportProperties);
    EXPECT_NE(sender.mPing.mTransportProperties, sender.mTransportProperties);
    EXPECT_EQ(sender.mPing.mTransportProperties->GetPriority(), 5);

    sender.mPing.mTransportProperties->SetPriority(7);
    EXPECT_EQ(sender.mTransportProperties->GetPriority(), 5);
    ASSERT_EQ(sender.mPing.Update(-1), hx::NoError);
    EXPECT_EQ(sender.mSent.back().second->GetPriority(), 7);

    const SerialRemoteCallBase detached(nullptr);
    EXPECT_FALSE(detached.mTransportProperties);
}

TEST(SerialRemoteCallTest, GraphicsAndWideArgumentsRoundTrip)
{
    Service sender;
    Service receiver;
    sender.NumberCalls();
    hx::Region region(hx::Rect(0, 0, 10, 10));
    region.AddRect(hx::Rect(20, 5, 30, 40));
    hx::mem::MemoryAtomList data;
    data.push_back("tile", 4);
    ASSERT_EQ(sender.mShapes.Update(-1, hx::Point(-2, 70000), region, hx::RGBQUAD::Make(1, 2, 3, 4), short{-300},
                                    data, 0x1122334455667788ull, hx::dl_JPEG_Error),
              hx::NoError);
    EXPECT_EQ(data.size(), 4u);

    receiver.Receive(receiver.mShapes, *LastSent(sender));
    ASSERT_EQ(receiver.mShapeCalls, 1);
    EXPECT_EQ(receiver.mPoint, hx::Point(-2, 70000 - 65536)) << "16 bits each, sign-extended";
    EXPECT_TRUE(receiver.mRegion.Equals(region));
    EXPECT_EQ(receiver.mColor, hx::RGBQUAD::Make(1, 2, 3, 4));
    EXPECT_EQ(receiver.mLevel, -300);
    EXPECT_EQ(receiver.mData, (std::vector<uint8_t>{'t', 'i', 'l', 'e'}));
    EXPECT_EQ(receiver.mStamp, 0x1122334455667788ull);
    EXPECT_EQ(receiver.mError, hx::dl_JPEG_Error);
}

TEST(SerialRemoteCallTest, ShortPackageIsDroppedWhole)
{
    Service sender;
    sender.NumberCalls();
    ASSERT_EQ(sender.mKeyboard.Update(-1, varno::Handle(1, 2), 3u, true, 4u, 5u), hx::NoError);
    const std::vector<uint8_t> whole = Bytes(*sender.mSent[0].second);
    for (size_t length = 0; length < whole.size(); ++length) {
        Service receiver;
        SerialScatterGather package;
        package.WriteBytes(whole.data(), static_cast<uint32_t>(length));
        hx::test::LogCapture log;
        receiver.Receive(receiver.mKeyboard, package);
        EXPECT_TRUE(receiver.mKeys.empty()) << length;
        EXPECT_EQ(package.mError, hx::sl_DataContentError) << length;
        EXPECT_EQ(log.count(), 1) << length;
    }
}

TEST(SerialRemoteCallTest, MalformedRegionIsDroppedWhole)
{
    Service receiver;
    SerialScatterGather package;
    package << hx::Point(1, 2);
    const uint16_t badGroup = 0xC000;  // a group of 12 rectangles that are not there
    package.WriteBytes(&badGroup, sizeof(badGroup));
    hx::test::LogCapture log;
    receiver.Receive(receiver.mShapes, package);
    EXPECT_EQ(receiver.mShapeCalls, 0);
    EXPECT_EQ(package.mError, hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
}

TEST(SerialRemoteCallTest, RegionOfTooManyOverlappingRectanglesIsDroppedWhole)
{
    // Rectangles whose union would be quadratic in their number.
    hx::Rectlist staircase;
    const int n = static_cast<int>(hx::Region::kMaxOutsideSweepRects) + 1;
    for (int i = 0; i < n; ++i) {
        staircase.push_back(hx::Rect(2 * i, i, 2 * i + 1, n + i));
    }
    Service receiver;
    SerialScatterGather package;
    package << hx::Point(1, 2);
    staircase.Serialize(package);
    hx::test::LogCapture log;
    receiver.Receive(receiver.mShapes, package);
    EXPECT_EQ(receiver.mShapeCalls, 0);
    EXPECT_EQ(package.mError, hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
}

TEST(SerialRemoteCallTest, DynamicObjectsTravelWithHeaderFirstAndShortFormAfter)
{
    Service sender;
    Service receiver;
    sender.NumberCalls();
    Ptr<Probe> probe(new Probe(&sender, 99));

    ASSERT_EQ(sender.mProbe.Update(-1, probe, 1u), hx::NoError);
    const std::vector<uint8_t> first = Bytes(*sender.mSent.back().second);
    const uint16_t id = Probe::ClassIdValue();
    EXPECT_EQ(first, (std::vector<uint8_t>{0x80, 0, 0, 0, 1, static_cast<uint8_t>(id >> 8),
                                           static_cast<uint8_t>(id), 99, 0, 0, 0, 1, 0, 0, 0}));
    receiver.Receive(receiver.mProbe, *LastSent(sender));
    ASSERT_EQ(receiver.mProbes.size(), 1u);
    ASSERT_TRUE(receiver.mProbes[0]);
    EXPECT_EQ(receiver.mProbes[0]->mValue, 99u);
    EXPECT_EQ(receiver.mProbes[0]->mDomain, &receiver);

    // Known to the peer now: the short form, which names no object, and a
    // call's fresh pointer has none to read into.
    probe->mValue = 100;
    ASSERT_EQ(sender.mProbe.Update(-1, probe, 2u), hx::NoError);
    EXPECT_EQ(Bytes(*sender.mSent.back().second), (std::vector<uint8_t>{0, 100, 0, 0, 0, 2, 0, 0, 0}));
    hx::test::LogCapture log;
    Ptr<SerialScatterGather> package = LastSent(sender);
    receiver.Receive(receiver.mProbe, *package);
    EXPECT_EQ(receiver.mProbes.size(), 1u);
    EXPECT_EQ(package->mError, hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
}

TEST(SerialRemoteCallTest, DynamicObjectOfAnotherClassIsRefused)
{
    Service receiver;
    // A header naming a class the domain creates, but not the argument's.
    receiver.mClassCreators[0x0042] = &SerialRemoteCallBase::CreateObject;
    SerialScatterGather package;
    const uint8_t header[] = {0x80, 0, 0, 0, 1, 0x00, 0x42, 5, 0, 0, 0};
    package.WriteBytes(header, sizeof(header));
    hx::test::LogCapture log;
    receiver.Receive(receiver.mProbe, package);
    EXPECT_TRUE(receiver.mProbes.empty());
    EXPECT_EQ(package.mError, hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
}

TEST(SerialRemoteCallTest, SendingAnEmptyObjectPointerIsAnError)
{
    Service sender;
    sender.NumberCalls();
    hx::test::LogCapture log;
    EXPECT_EQ(sender.mProbe.Update(-1, Ptr<Probe>(), 1u), hx::hx_WrongParameter);
    EXPECT_TRUE(sender.mSent.empty());
    EXPECT_EQ(log.count(), 1);
}

}  // namespace
