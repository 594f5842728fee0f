#include <gtest/gtest.h>

#include <string>

#include "IExternizable.h"
#include "MessageTestSupport.h"
#include "RpcProperty.h"
#include "TypeInfo.h"
#include "XmlMessage.h"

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

}  // namespace
