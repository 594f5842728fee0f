#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rpc/IExternizable.h"
#include "support/MessageTestSupport.h"
#include "reflection/RpcProperty.h"
#include "reflection/TypeInfo.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;

// A class with a property shared by the whole process beside one of its own.
class SharedCounter : public sl::IExternizable {
public:
    SharedCounter() : IExternizable(hx::Empty{}) {}
    static sl::TypeInfo* GetTypeInfoLocation()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.SetBaseClass(IExternizable::GetStaticTypeInfo());
            type.AddPropertyRecord(sl::RpcProperty<int, sl::TypeInfo::IS_STATIC>::GetStaticTypeInfo(), "sShared",
                                   reinterpret_cast<uintptr_t>(&sShared));
            type.AddProperty(&SharedCounter::mValue, "mValue");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    static inline int sShared = 0;
    int mValue = 0;
};

TEST(StaticPropertyTest, ACopyFromAPeerNeverWritesAStaticProperty)
{
    SharedCounter::sShared = 5;
    Ptr<SharedCounter> sent(new SharedCounter());
    sent->mInstanceName = "counter";
    sent->mValue = 7;
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    sent->Serialize(*writer);
    const std::string text = sl::test::PacketText(*writer->GetBinaryPackage());

    SharedCounter::sShared = 9;
    Ptr<SharedCounter> received(new SharedCounter());
    received->mInstanceName = "counter";
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(text)));
    received->Deserialize(*reader);
    EXPECT_EQ(reader->GetReadError(), hx::NoError);
    EXPECT_EQ(received->mValue, 7);
    EXPECT_EQ(SharedCounter::sShared, 9);

    // A message that carries a value for it anyway is read as the member's.
    Ptr<sl::XmlMessage> forged(new sl::XmlMessage(*sl::test::PacketFromText(
        "<Msg><Val type=\"SharedCounter\" isComplex=\"true\"><Val type=\"xs:string\" val=\"counter\"/>"
        "<Val val=\"1\"/><Val val=\"2\"/></Val></Msg>")));
    received->Deserialize(*forged);
    EXPECT_EQ(SharedCounter::sShared, 9);
    EXPECT_EQ(received->mValue, 1);
    SharedCounter::sShared = 0;
}

enum class Mode : int32_t { Off = 0, On = 1 };

// Constant and static properties of composed kinds beside one of its own:
// the constant ones take their values from the constructor.
class FixedTables : public sl::IExternizable {
public:
    explicit FixedTables(int seed = 0)
        : IExternizable(hx::Empty{}),
          mLimits{seed, seed + 1},
          mRange(seed, seed),
          mTags{seed},
          mAliases{{"a", seed}},
          mMode(seed != 0 ? Mode::On : Mode::Off)
    {
    }
    static sl::TypeInfo* GetTypeInfoLocation()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.SetBaseClass(IExternizable::GetStaticTypeInfo());
            type.AddProperty(&sNames, "sNames");
            type.AddPropertyRecord(sl::RpcProperty<Mode, sl::TypeInfo::IS_STATIC>::GetStaticTypeInfo(), "sMode",
                                   reinterpret_cast<uintptr_t>(&sMode));
            type.AddPropertyRecord(
                sl::RpcProperty<Ptr<SharedCounter>, sl::TypeInfo::IS_STATIC>::GetStaticTypeInfo(), "sCounter",
                reinterpret_cast<uintptr_t>(&sCounter));
            type.AddProperty(&FixedTables::mLimits, "mLimits");
            type.AddProperty(&FixedTables::mRange, "mRange");
            type.AddProperty(&FixedTables::mTags, "mTags");
            type.AddProperty(&FixedTables::mAliases, "mAliases");
            type.AddProperty(&FixedTables::mMode, "mMode");
            type.AddProperty(&FixedTables::mValue, "mValue");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    static inline const std::vector<std::string> sNames{"first", "second"};
    static inline Mode sMode = Mode::Off;
    static inline Ptr<SharedCounter> sCounter;
    const std::vector<int> mLimits;
    const std::pair<int, int> mRange;
    const std::set<int> mTags;
    const std::multimap<std::string, int> mAliases;
    const Mode mMode;
    int mValue = 0;
};

// Every kind of value keeps the constant and static bits of its declaration:
// a static one is found at its own address, and neither is taken from a peer.
TEST(StaticPropertyTest, ConstantAndStaticPropertiesOfEveryKindStayOutOfAPeersCopy)
{
    const sl::TypeInfo* type = FixedTables::GetStaticTypeInfo();
    struct Case {
        const char* name;
        uint32_t bits;
    };
    const Case cases[] = {
        {"sNames", sl::TypeInfo::IS_CONST | sl::TypeInfo::IS_STATIC},
        {"sMode", sl::TypeInfo::IS_STATIC},
        {"sCounter", sl::TypeInfo::IS_STATIC},
        {"mLimits", sl::TypeInfo::IS_CONST},
        {"mRange", sl::TypeInfo::IS_CONST},
        {"mTags", sl::TypeInfo::IS_CONST},
        {"mAliases", sl::TypeInfo::IS_CONST},
        {"mMode", sl::TypeInfo::IS_CONST},
    };
    for (const Case& c : cases) {
        const auto property = type->mProperties.find(c.name);
        ASSERT_NE(property, type->mProperties.end()) << c.name;
        EXPECT_EQ(property->second->mType->mTraits & (sl::TypeInfo::IS_CONST | sl::TypeInfo::IS_STATIC), c.bits)
            << c.name;
    }

    FixedTables sent(1);
    sent.mInstanceName = "tables";
    sent.mValue = 7;
    FixedTables::sMode = Mode::On;
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    sent.Serialize(*writer);
    const std::string text = sl::test::PacketText(*writer->GetBinaryPackage());

    FixedTables::sMode = Mode::Off;
    FixedTables received(2);
    received.mInstanceName = "tables";
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(text)));
    received.Deserialize(*reader);
    EXPECT_EQ(reader->GetReadError(), hx::NoError) << text;
    EXPECT_EQ(received.mValue, 7) << text;
    EXPECT_EQ(FixedTables::sMode, Mode::Off);
    EXPECT_EQ(received.mLimits, (std::vector<int>{2, 3}));
    EXPECT_EQ(received.mRange, (std::pair<int, int>(2, 2)));
    EXPECT_EQ(received.mTags, std::set<int>{2});
    EXPECT_EQ(received.mAliases, (std::multimap<std::string, int>{{"a", 2}}));
    EXPECT_EQ(received.mMode, Mode::On);
}

}  // namespace
