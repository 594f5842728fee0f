#include "replication/Serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "reflection/ClassVersion.h"
#include "support/LoopbackDomain.h"
#include "SmartPtr.h"

namespace {

using sl::Serial;
using sl::test::LoopbackDomain;
using sl::test::Probe;

Serial* MakeProbe(sl::SerialDomain* domain)
{
    return new Probe(domain, 1);
}
Serial* MakeOtherProbe(sl::SerialDomain* domain)
{
    return new Probe(domain, 2);
}

TEST(SerialTest, RegistrationGivesTheCrcIdAndKeepsTheFirstFactory)
{
    const Serial::FullId first = Serial::ReportClass("class RegistryProbe", &MakeProbe, true);
    EXPECT_EQ(first.mClassId, sl::ClassVersion::ClassIdOf("class RegistryProbe"));
    EXPECT_EQ(first.mName, "class RegistryProbe");
    const Serial::FullId again = Serial::ReportClass("class RegistryProbe", &MakeOtherProbe, true);
    EXPECT_EQ(again.mClassId, first.mClassId);
    EXPECT_EQ(Serial::GetClassIdList().at("class RegistryProbe"), &MakeProbe);
    EXPECT_EQ(Serial::GetClassId2Object().at(first.mClassId), &MakeProbe);
}

TEST(SerialTest, ClassNotCreatableGetsAnIdButNoCreator)
{
    const Serial::FullId id = Serial::ReportClass("class RegistryHidden", &MakeProbe, false);
    EXPECT_EQ(id.mClassId, sl::ClassVersion::ClassIdOf("class RegistryHidden"));
    EXPECT_EQ(Serial::GetClassIdList().count("class RegistryHidden"), 1u);
    EXPECT_EQ(Serial::GetClassId2Object().count(id.mClassId), 0u);
}

TEST(SerialTest, CollidingIdKeepsTheCreatorRegisteredFirst)
{
    // Two names with one CRC-16/USB.
    const Serial::FullId a = Serial::ReportClass("class Collider405", &MakeProbe, true);
    const Serial::FullId b = Serial::ReportClass("class Collider800", &MakeOtherProbe, true);
    EXPECT_EQ(a.mClassId, 0x6433);
    EXPECT_EQ(b.mClassId, 0x6433);
    EXPECT_EQ(b.mName, "class Collider800");
    EXPECT_EQ(Serial::GetClassId2Object().at(0x6433), &MakeProbe);
}

TEST(SerialTest, ObjectsStartWithoutIdsAndShareTheirDomainsTransportProperties)
{
    LoopbackDomain domain(0x1234, 3);
    EXPECT_EQ(domain.mKind, Serial::kDomain);
    EXPECT_EQ(domain.mDomain, &domain);
    ASSERT_TRUE(domain.mTransportProperties);
    EXPECT_EQ(domain.mTransportProperties->GetPriority(), 3);

    const Probe member(&domain);
    EXPECT_EQ(member.mKind, Serial::kPlainObject);
    EXPECT_EQ(member.mSendId, Serial::kNoId);
    EXPECT_EQ(member.mReceiveId, Serial::kNoId);
    EXPECT_FALSE(member.mIsCall);
    EXPECT_EQ(member.mDomain, &domain);
    EXPECT_EQ(member.mTransportProperties, domain.mTransportProperties);

    const Probe loose(nullptr);
    EXPECT_FALSE(loose.mTransportProperties);

    const sl::ClassVersion& version = member.GetClassVersion();
    EXPECT_EQ(version.mClassId, sl::ClassVersion::ClassIdOf("class sl::Serial"));
    EXPECT_EQ(version.GetVersion(), "1.33");
    EXPECT_EQ(version.GetCompatibleVersion(), "1.0");
}

class CountingDomain : public LoopbackDomain {
public:
    CountingDomain() : LoopbackDomain(0xFFFF) {}
    uint16_t GetClassId() const override
    {
        ++mQueries;
        return LoopbackDomain::GetClassId();
    }
    mutable std::atomic<int> mQueries{0};
};

TEST(SerialTest, DomainPortIsComputedOnce)
{
    CountingDomain domain;
    EXPECT_EQ(domain.GetPort(), 0x3FFF);
    EXPECT_EQ(domain.GetPort(), 0x3FFF);
    EXPECT_EQ(sl::SerialScatterGather(&domain, false, false).mClassId, 0x3FFF);
    EXPECT_EQ(domain.mQueries.load(), 1);
}

}  // namespace
