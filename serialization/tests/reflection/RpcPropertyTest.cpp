#include "reflection/RpcProperty.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::RpcProperty;
using sl::TypeInfo;
using sl::XmlMessage;
using sl::test::GadgetProxy;
using sl::test::GadgetServer;
using sl::test::PacketFromText;
using sl::test::PacketText;
using sl::test::RoundTrip;

enum class Shade : int32_t { Dark = 1, Light = 2 };

TEST(RpcPropertyTest, DescriptionsOfEveryKind)
{
    struct Case {
        const TypeInfo* type;
        const char* scope;
        const char* xmlName;
        const char* cppName;
        uint32_t traits;
    };
    const Case cases[] = {
        {RpcProperty<void>::GetStaticTypeInfo(), "", "xs:void", "void", 512},
        {RpcProperty<bool>::GetStaticTypeInfo(), "", "xs:boolean", "bool", 1},
        {RpcProperty<short>::GetStaticTypeInfo(), "", "xs:int", "signed short", 1},
        {RpcProperty<unsigned short>::GetStaticTypeInfo(), "", "xs:int", "unsigned short", 1},
        {RpcProperty<int>::GetStaticTypeInfo(), "", "xs:int", "signed int", 1},
        {RpcProperty<unsigned int>::GetStaticTypeInfo(), "", "xs:int", "unsigned int", 1},
        {RpcProperty<long long>::GetStaticTypeInfo(), "", "xs:long", "ACE_INT64", 1},
        {RpcProperty<unsigned long long>::GetStaticTypeInfo(), "", "xs:long", "ACE_UINT64", 1},
        {RpcProperty<int64_t>::GetStaticTypeInfo(), "", "xs:long", "ACE_INT64", 1},
        {RpcProperty<std::tm>::GetStaticTypeInfo(), "", "xs:dateTime", "tm", 1},
        {RpcProperty<hx::mem::MemoryAtomList>::GetStaticTypeInfo(), "", "sl:byteArray", "hx::mem::MemoryAtomList", 1},
        {RpcProperty<hx::Point>::GetStaticTypeInfo(), "", "sl:Point", "hx::Point", 1},
        {RpcProperty<hx::Rect>::GetStaticTypeInfo(), "", "sl:Rect", "hx::Rect", 1},
        {RpcProperty<hx::Region>::GetStaticTypeInfo(), "", "sl:Region", "hx::Region", 1},
        {RpcProperty<int, 384>::GetStaticTypeInfo(), "", "xs:int", "signed int", 385},
        {RpcProperty<Shade>::GetStaticTypeInfo(), "", "xs:int", "enum", 1025},
        {RpcProperty<hx::ErrorID>::GetStaticTypeInfo(), "", "xs:int", "enum", 1025},
        {RpcProperty<hx::RGBQUAD>::GetStaticTypeInfo(), "", "unknown", "unknown", 0},
        {RpcProperty<std::vector<std::string>>::GetStaticTypeInfo(), "std", "sl:array[xs:string]",
         "vector<std::string>", 32},
        {RpcProperty<std::set<int>>::GetStaticTypeInfo(), "std", "sl:array[xs:int]", "set<signed int>", 32},
        {RpcProperty<std::map<std::string, int>>::GetStaticTypeInfo(), "std", "sl:dict[xs:string,xs:int]",
         "map<std::pair<const std::string,signed int>>", 64},
        {RpcProperty<std::map<int, std::string>, 128>::GetStaticTypeInfo(), "std", "sl:dict[xs:int,xs:string]",
         "map<std::pair<const signed int,std::string>>", 192},
        {RpcProperty<std::multimap<std::string, std::vector<std::string>>>::GetStaticTypeInfo(), "std",
         "sl:dict[xs:string,sl:array[xs:string]]", "multimap<std::pair<const std::string,std::vector<std::string>>>",
         64},
        {RpcProperty<std::pair<hx::Region, hx::Point>>::GetStaticTypeInfo(), "std", "sl:Region,sl:Point",
         "pair<hx::Region,hx::Point>", 2050},
        {RpcProperty<Ptr<GadgetServer>>::GetStaticTypeInfo(), "hx::smart_ptr", "Gadget",
         "Ptr<sl::test::GadgetServer>", 16},
        {RpcProperty<GadgetServer*>::GetStaticTypeInfo(), "", "Gadget", "sl::test::GadgetServer*", 8},
        {RpcProperty<GadgetServer>::GetStaticTypeInfo(), "sl::test", "Gadget", "GadgetServer", 2},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.type, nullptr) << c.xmlName;
        EXPECT_EQ(c.type->mScope, c.scope) << c.cppName;
        EXPECT_EQ(c.type->mXmlName, c.xmlName) << c.cppName;
        EXPECT_EQ(c.type->mCppName, c.cppName) << c.xmlName;
        EXPECT_EQ(c.type->mTraits, c.traits) << c.cppName;
        EXPECT_NE(c.type->mSerialize, nullptr) << c.cppName;
        EXPECT_NE(c.type->mDeserialize, nullptr) << c.cppName;
        EXPECT_EQ(c.type->mTransportClass, 9) << c.cppName;
    }
}

TEST(RpcPropertyTest, ComposedDescriptionsNameTheirParts)
{
    const TypeInfo* strings = RpcProperty<std::vector<std::string>>::GetStaticTypeInfo();
    EXPECT_EQ(strings->mElementType, RpcProperty<std::string>::GetStaticTypeInfo());

    const TypeInfo* dictionary = RpcProperty<std::map<std::string, std::string>>::GetStaticTypeInfo();
    EXPECT_EQ(dictionary->mXmlName, "sl:dict[xs:string,xs:string]");
    const TypeInfo* entry = dictionary->mElementType;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mTraits, 2050u);
    ASSERT_EQ(entry->mPropertyList.size(), 2u);
    EXPECT_EQ(entry->mPropertyList[0]->mName, "first");
    EXPECT_EQ(entry->mPropertyList[0]->mType->GetCppName(), "const std::string");
    EXPECT_EQ(entry->mPropertyList[1]->mName, "second");
    EXPECT_EQ(entry->mElementType, entry->mPropertyList[0]->mType);

    const TypeInfo* pointer = RpcProperty<Ptr<GadgetServer>>::GetStaticTypeInfo();
    EXPECT_EQ(pointer->mElementType, GadgetServer::GetStaticTypeInfo());
    for (const TypeInfo* graphic : {RpcProperty<hx::Point>::GetStaticTypeInfo(),
                                    RpcProperty<hx::Rect>::GetStaticTypeInfo(),
                                    RpcProperty<hx::Region>::GetStaticTypeInfo()}) {
        EXPECT_EQ(graphic->mBaseClass, nullptr);
        EXPECT_TRUE(graphic->mMethodList.empty());
        EXPECT_TRUE(graphic->mPropertyList.empty());
    }
}

// One value of every kind, written, packeted and read back.
TEST(RpcPropertyTest, EveryKindRoundTrips)
{
    std::vector<std::string> texts;
    const auto check = [&texts](auto value, const char* what) {
        std::string text;
        EXPECT_EQ(RoundTrip(value, &text), value) << what << "\n" << text;
        texts.push_back(text);
    };
    check(true, "bool");
    check(short{-32768}, "short");
    check(uint16_t{65535}, "unsigned short");
    check(int32_t{-2147483647 - 1}, "int");
    check(4294967295u, "unsigned int");
    check(-9223372036854775807ll - 1, "long long");
    check(18446744073709551615ull, "unsigned long long");
    check(3.25e-7f, "float");
    check(0.1, "double");
    check(std::string("text & <markup> \"quoted\"\n"), "string");
    check(hx::Point(-1, 2), "point");
    check(hx::Rect(-5, -6, 7, 8), "rectangle");
    check(hx::sl_ConnectionClosed, "enum");
    check(Shade::Light, "enum class");
    check(std::pair<std::string, int>("key", -4), "pair");
    check(std::vector<unsigned int>{0, 1, 4294967295u}, "vector");
    check(std::vector<hx::Rect>{{0, 0, 1, 1}, {1, 2, 3, 4}}, "vector of rectangles");
    check(std::vector<std::pair<std::string, hx::Point>>{{"a", {1, 2}}}, "vector of pairs");
    check(std::set<int>{3, 1, 2}, "set");
    check(std::map<std::string, int>{{"b", 2}, {"a", 1}}, "map");
    check(std::map<int, std::string>(), "empty map");
    check(std::multimap<std::string, std::vector<std::string>>{{"k", {"x", "y"}}, {"k", {}}, {"j", {""}}},
          "multimap");
    check(std::map<int, std::string>{{1, "#quot;"}, {2, "&amp;"}}, "map of awkward strings");
    check(std::vector<bool>{true, false, true}, "vector of bools");

    std::tm time{};
    time.tm_year = 120;
    time.tm_mon = 1;
    time.tm_mday = 29;
    time.tm_hour = 12;
    const std::tm readTime = RoundTrip(time);
    EXPECT_EQ(std::mktime(const_cast<std::tm*>(&readTime)), std::mktime(&time));

    hx::mem::MemoryAtomList bytes;
    bytes.push_back("\0\1\2binary", 9);
    std::string text;
    EXPECT_EQ(hx::mem::MemoryAtomList::compare(RoundTrip(bytes, &text), bytes, nullptr), 0);
    texts.push_back(text);

    hx::Region region(hx::Rect(0, 0, 4, 4));
    region.AddRect(hx::Rect(2, 2, 9, 5));
    EXPECT_TRUE(RoundTrip(region, &text).Equals(region));
    texts.push_back(text);

    GadgetServer gadget("node/gadget");
    gadget.mLevel = 3;
    gadget.mLabel = "label";
    gadget.mChild = new GadgetServer("node/child");
    gadget.mChild->mLevel = 4;
    const Ptr<GadgetServer> readGadget = RoundTrip(Ptr<GadgetServer>(&gadget, hx::smart_ptr::SmartPtrBase::fixed), &text);
    texts.push_back(text);
    ASSERT_TRUE(readGadget);
    EXPECT_EQ(readGadget->mInstanceName, "gadget");
    EXPECT_EQ(readGadget->mLevel, 3);
    EXPECT_EQ(readGadget->mLabel, "label");
    ASSERT_TRUE(readGadget->mChild);
    EXPECT_EQ(readGadget->mChild->mLevel, 4);
    EXPECT_FALSE(readGadget->mChild->mChild);

    GadgetServer byValue;
    {
        Ptr<XmlMessage> writer(new XmlMessage());
        RpcProperty<GadgetServer>::Serialize(*writer, &gadget);
        Ptr<XmlMessage> reader(new XmlMessage(*writer->GetBinaryPackage()));
        RpcProperty<GadgetServer>::Deserialize(&byValue, *reader);
    }
    EXPECT_EQ(byValue.mLevel, 3);
    EXPECT_EQ(byValue.mChild->mLevel, 4);

    EXPECT_TRUE(sl::test::XmlLintAccepts(texts));
}

TEST(RpcPropertyTest, NullObjectsAreTheNullReferenceOfTheirType)
{
    EXPECT_EQ(sl::test::TextOfValue(Ptr<GadgetServer>()),
              sl::test::MessageAround("\t<Val type=\"Gadget\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/>\n"));
    EXPECT_EQ(sl::test::TextOfValue(static_cast<GadgetServer*>(nullptr)),
              sl::test::MessageAround("\t<Val type=\"Gadget\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/>\n"));
    EXPECT_FALSE(RoundTrip(Ptr<GadgetServer>()));
    EXPECT_EQ(RoundTrip(static_cast<GadgetServer*>(nullptr)), nullptr);
}

TEST(RpcPropertyTest, ContainersAreEmptiedBeforeTheyAreRead)
{
    Ptr<XmlMessage> message(new XmlMessage(*PacketFromText(
        "<Msg><Val type=\"sl:array[xs:int]\" arraySize=\"0\"></Val><Val type=\"sl:array[xs:int]\">5</Val>"
        "<Val type=\"sl:dict[xs:string,xs:int]\" arraySize=\"3\" isComplex=\"true\">"
        "<Val type=\"xs:string\" val=\"k\"/><Val val=\"1\"/><Val type=\"xs:string\" val=\"k\"/><Val val=\"2\"/>"
        "<Val type=\"xs:string\" val=\"j\"/><Val val=\"3\"/></Val></Msg>")));
    std::vector<int> none = {1, 2};
    std::vector<int> one = {1, 2};
    std::map<std::string, int> map = {{"old", 0}};
    RpcProperty<std::vector<int>>::Deserialize(&none, *message);
    RpcProperty<std::vector<int>>::Deserialize(&one, *message);
    RpcProperty<std::map<std::string, int>>::Deserialize(&map, *message);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(one, std::vector<int>{5});
    EXPECT_EQ(map, (std::map<std::string, int>{{"k", 1}, {"j", 3}}));

    std::multimap<std::string, int> all;
    Ptr<XmlMessage> again(new XmlMessage(*PacketFromText(
        "<Msg><Val type=\"sl:dict[xs:string,xs:int]\" arraySize=\"2\" isComplex=\"true\">"
        "<Val type=\"xs:string\" val=\"k\"/><Val val=\"1\"/><Val type=\"xs:string\" val=\"k\"/><Val val=\"2\"/>"
        "</Val></Msg>")));
    RpcProperty<std::multimap<std::string, int>>::Deserialize(&all, *again);
    EXPECT_EQ(all.count("k"), 2u);
}

TEST(RpcPropertyTest, UnmappedTypesWriteAndReadNothingAndSaySo)
{
    hx::test::LogCapture log;
    hx::RGBQUAD colour(0x123456);
    EXPECT_EQ(sl::test::TextOfValue(colour), "<Msg/>\n");
    EXPECT_NE(log.last().find("deserialize unknown data type!"), std::string::npos);
    Ptr<XmlMessage> message(new XmlMessage(*PacketFromText("<Msg><Val val=\"1\"/></Msg>")));
    RpcProperty<hx::RGBQUAD>::Deserialize(&colour, *message);
    EXPECT_EQ(colour.value, 0x123456u);
    EXPECT_NE(log.last().find("serialize unknown data type!"), std::string::npos);
}

// A server with published objects, and a thread that handles a message
// from a sender while it reads an object of the location node/.
class ReferenceTest : public ::testing::Test {
protected:
    ReferenceTest()
        : mServer("node/"), mHeld(new GadgetServer("node/target")), mTarget(*mHeld),
          mReader("node/reader")
    {
        mServer.Publish(&mTarget);
        mContext->PushCurrentRPC_Server(mServer.Get(), false);
        mContext->PushCurrentObject(&mReader);
    }
    ~ReferenceTest() override
    {
        mContext->mCurrentObjects.pop_back();
        mContext->PopCurrentRPC_Server();
    }

    Ptr<GadgetServer> ReadReference(int32_t sender, hx::ErrorID* error = nullptr)
    {
        Ptr<XmlMessage> message(new XmlMessage(*PacketFromText(
            "<Msg><Val type=\"Gadget\" isComplex=\"true\" isRef=\"true\" val=\"target\"/><Val val=\"7\"/></Msg>")));
        if (sender != sl::SerializationContext::kNoSender) {
            mContext->mSenders.push_back(sender);
        }
        Ptr<GadgetServer> read;
        RpcProperty<Ptr<GadgetServer>>::Deserialize(&read, *message);
        int32_t next = 0;
        message->ReadSignedInt(next);
        EXPECT_EQ(next, 7);
        if (sender != sl::SerializationContext::kNoSender) {
            mContext->mSenders.pop_back();
        }
        if (error) {
            *error = message->GetReadError();
        }
        return read;
    }

    sl::SerializationContext* mContext = sl::SerializationContext::GetSerializationContext();
    sl::test::TestServer mServer;
    Ptr<GadgetServer> mHeld;
    GadgetServer& mTarget;
    GadgetServer mReader;
};

TEST_F(ReferenceTest, ReferencesResolveRelativeToTheObjectBeingRead)
{
    EXPECT_EQ(ReadReference(sl::SerializationContext::kNoSender).get(), &mTarget);
}

TEST_F(ReferenceTest, APeerNamesOnlyObjectsPublishedToIt)
{
    hx::test::LogCapture log;
    hx::ErrorID error = hx::NoError;
    EXPECT_FALSE(ReadReference(3, &error));
    EXPECT_EQ(error, hx::sl_InsufficientRights);
    EXPECT_EQ(log.count(), 1);

    mTarget.mSubscribers.Resize(hx::Point(64, 1));
    mTarget.mSubscribers.Set(3, 0);
    EXPECT_EQ(ReadReference(3, &error).get(), &mTarget);
    EXPECT_EQ(error, hx::NoError);
    EXPECT_FALSE(ReadReference(4));

    mTarget.mWeakSubscribers.Resize(hx::Point(64, 1));
    mTarget.mWeakSubscribers.Set(4, 0);
    EXPECT_EQ(ReadReference(4).get(), &mTarget);
    mTarget.mBoundChannel = 5;
    EXPECT_EQ(ReadReference(5).get(), &mTarget);
}

TEST_F(ReferenceTest, ObjectsInFullAreCreatedWithTheReadersRole)
{
    Ptr<sl::TypeRepository> repository(new sl::TypeRepository());
    repository->AddType(GadgetServer::GetStaticTypeInfo());
    repository->AddType(GadgetProxy::GetStaticTypeInfo());
    GadgetProxy proxy;
    Ptr<XmlMessage> message(new XmlMessage(*PacketFromText(
        "<Msg><Val type=\"Gadget\" isComplex=\"true\">"
        "<Val type=\"xs:string\" val=\"\"/><Val val=\"0\"/><Val type=\"xs:string\" val=\"\"/>"
        "<Val type=\"Gadget\" isComplex=\"true\"><Val type=\"xs:string\" val=\"kid\"/><Val val=\"6\"/></Val>"
        "</Val></Msg>")));
    message->mTypeRepository = repository;
    RpcProperty<GadgetProxy>::Deserialize(&proxy, *message);
    ASSERT_TRUE(proxy.mChild);
    EXPECT_NE(dynamic_cast<GadgetProxy*>(proxy.mChild.get()), nullptr);
    EXPECT_EQ(proxy.mChild->mLevel, 6);
    EXPECT_EQ(proxy.mChild->mInstanceName, "kid");
}

TEST_F(ReferenceTest, UncreatableObjectsArePassedOver)
{
    Ptr<sl::TypeRepository> repository(new sl::TypeRepository());
    repository->AddType(GadgetServer::GetStaticTypeInfo());
    Ptr<XmlMessage> message(new XmlMessage(*PacketFromText(
        "<Msg><Val type=\"Unknown\" isComplex=\"true\"><Val val=\"1\"/><Val val=\"2\"/></Val><Val val=\"3\"/>"
        "<Val type=\"Unknown\" isComplex=\"true\"><Val type=\"xs:string\" val=\"n\"/><Val val=\"4\"/></Val></Msg>")));
    message->mTypeRepository = repository;
    GadgetServer* raw = &mTarget;
    RpcProperty<GadgetServer*>::Deserialize(&raw, *message);
    EXPECT_EQ(raw, nullptr);
    int32_t next = 0;
    message->ReadSignedInt(next);
    EXPECT_EQ(next, 3);
    // A counted pointer takes a default object and reads it.
    Ptr<GadgetServer> counted;
    RpcProperty<Ptr<GadgetServer>>::Deserialize(&counted, *message);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->mLevel, 4);
}

// Children nested past the read bound end the recursion.
TEST_F(ReferenceTest, DeeplyNestedObjectsEndTheRecursion)
{
    hx::test::LogCapture log;
    std::string text = "<Msg>";
    for (int i = 0; i < 2000; ++i) {
        text += "<Val type=\"Gadget\" isComplex=\"true\"><Val type=\"xs:string\" val=\"\"/><Val val=\"1\"/>"
                "<Val type=\"xs:string\" val=\"\"/>";
    }
    for (int i = 0; i < 2000; ++i) {
        text += "</Val>";
    }
    text += "</Msg>";
    Ptr<XmlMessage> message(new XmlMessage(*PacketFromText(text)));
    Ptr<GadgetServer> root;
    RpcProperty<Ptr<GadgetServer>>::Deserialize(&root, *message);
    int depth = 0;
    for (GadgetServer* at = root.get(); at; at = at->mChild.get()) {
        ++depth;
    }
    EXPECT_GT(depth, 100);
    EXPECT_LT(depth, 300);
    EXPECT_EQ(message->GetReadError(), hx::sl_DataContentError);
}

// A value whose message holds a text and a binary appendix.
class Record : public sl::ISerializable {
public:
    Record(std::string text, std::string bytes) : mText(std::move(text))
    {
        mBytes.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    sl::Message& Serialize(sl::Message& message) const override
    {
        message.WriteString(mText);
        message.WriteBinary(mBytes);
        return message;
    }
    sl::Message& Deserialize(sl::Message& message) override
    {
        message.ReadString(mText);
        message.ReadBinary(mBytes);
        return message;
    }

    std::string mText;
    hx::mem::MemoryAtomList mBytes;
};

TEST(ISerializableTest, ValuesAreEqualWhenTheirMessagesAre)
{
    const Record a("x", "12");
    EXPECT_TRUE(a.Equals(Record("x", "12")));
    EXPECT_FALSE(a.Equals(Record("x", "13")));
    EXPECT_FALSE(a.Equals(Record("y", "12")));
    EXPECT_FALSE(a.Equals(Record("x", "123")));
    std::ostringstream out;
    out << a;
    EXPECT_EQ(out.str().rfind("<Msg>\n\t<Val type=\"xs:string\" val=\"x\"/>\n\t<Val type=\"sl:byteArray\" val=\"2\"/>\n"
                              "</Msg>\n\nbinary appendix size: 0\n",
                              0),
              0u);
}

}  // namespace
