#include "reflection/RpcCall.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reflection/AdressLabel.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "reflection/SignatureInfo.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::Message;
using sl::MethodInfo;
using sl::XmlMessage;
using sl::test::GadgetServer;
using sl::test::PacketFromText;

const MethodInfo* MethodOf(const char* name)
{
    return GadgetServer::GetStaticTypeInfo()->GetMethod(name);
}

TEST(RpcCallTest, MethodsOfOneTypeShareOneSignature)
{
    const MethodInfo* ping = MethodOf("Ping");
    const MethodInfo* reset = MethodOf("ResetRequest");
    ASSERT_TRUE(ping && reset);
    EXPECT_EQ(ping->mSignature, reset->mSignature);
    EXPECT_TRUE(ping->mSignature->mArgumentTypes.empty());
    EXPECT_EQ(ping->mSignature->mResultType->mXmlName, "xs:void");
    EXPECT_EQ(ping->mAttributes, MethodInfo::IS_OTHER);
    EXPECT_EQ(reset->mAttributes, MethodInfo::IS_REQUEST);
}

TEST(RpcCallTest, SignaturesHoldTheParametersValueTypes)
{
    std::ostringstream configure;
    configure << *MethodOf("Configure");
    EXPECT_EQ(configure.str(), "void Configure( signed int, std::string, std::vector<std::string>);");
    std::ostringstream make;
    make << *MethodOf("Make");
    EXPECT_EQ(make.str(), "static sl::test::GadgetServer* Make( std::string);");
    EXPECT_TRUE(MethodOf("Make")->mSignature->mIsStatic);
}

TEST(RpcCallTest, ArgumentsWrittenBySignatureAreReadByInvoke)
{
    const MethodInfo* configure = MethodOf("Configure");
    Ptr<XmlMessage> writer(new XmlMessage());
    sl::AdressLabel label;
    label.mObjectPath = "node/g";
    label.mMethodName = "Configure";
    const int level = 12;
    const std::string text = "twelve";
    const std::vector<std::string> tags = {"a", "b"};
    {
        Message::WriteCommand command(*writer, label);
        configure->mSignature->SerializeArgs(*writer, &level, &text, &tags);
    }
    const Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
    EXPECT_TRUE(sl::test::XmlLintAccepts(sl::test::PacketText(*packet)));

    Ptr<XmlMessage> reader(new XmlMessage(*packet));
    GadgetServer gadget;
    Message::ReadCommand command(*reader);
    ASSERT_TRUE(command.mCommandValid);
    EXPECT_EQ(command.mCommandMethod, "Configure");
    EXPECT_EQ(MethodOf(command.mCommandMethod.c_str())->Invoke(&gadget, *reader), hx::NoError);
    EXPECT_EQ(gadget.mLevel, 12);
    EXPECT_EQ(gadget.mLabel, "twelve");
    EXPECT_EQ(gadget.mTags, tags);
}

TEST(RpcCallTest, MethodsWithoutParametersReadNothing)
{
    Ptr<XmlMessage> reader(new XmlMessage(*PacketFromText("<Msg><Val val=\"5\"/></Msg>")));
    GadgetServer gadget;
    EXPECT_EQ(MethodOf("Ping")->Invoke(&gadget, *reader), hx::NoError);
    EXPECT_EQ(gadget.mPings, 1);
    int32_t untouched = 0;
    reader->ReadSignedInt(untouched);
    EXPECT_EQ(untouched, 5);
    // Missing arguments read as their defaults.
    EXPECT_EQ(MethodOf("OnChangedEvent")->Invoke(&gadget, *reader), hx::NoError);
    EXPECT_EQ(gadget.mLevel, 0);
    EXPECT_EQ(MethodOf("Make")->Invoke(nullptr, *reader), hx::NoError);
}

TEST(RpcCallTest, ArgumentsWithAFaultCallNothing)
{
    hx::test::LogCapture log;
    Ptr<XmlMessage> reader(new XmlMessage(*PacketFromText(
        "<Msg><Val val=\"4\"/><Val type=\"xs:string\" val=\"x\"/>"
        "<Val type=\"sl:array[xs:string]\" arraySize=\"1000000\">a</Val></Msg>")));
    GadgetServer gadget;
    gadget.mLevel = 1;
    EXPECT_EQ(MethodOf("Configure")->Invoke(&gadget, *reader), hx::sl_DataContentError);
    EXPECT_EQ(gadget.mLevel, 1);
    EXPECT_EQ(MethodOf("Ping")->Invoke(nullptr, *reader), hx::sl_WrongState);
    EXPECT_EQ(gadget.mPings, 0);
}

TEST(RpcCallTest, ArgumentCountsOtherThanTheSignaturesAreRefused)
{
    hx::test::LogCapture log;
    Ptr<XmlMessage> writer(new XmlMessage());
    const int level = 1;
    MethodOf("Configure")->mSignature->SerializeArgs(*writer, &level);
    EXPECT_EQ(sl::test::PacketText(*writer->GetBinaryPackage()), "<Msg/>\n");
    EXPECT_EQ(log.count(), 1);
}

// Counts the bytes its vectors hold, so that a test sees what they leave.
template <class T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    template <class U>
    CountingAllocator(const CountingAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count)
    {
        sLive += count * sizeof(T);
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* p, size_t count) noexcept
    {
        sLive -= count * sizeof(T);
        std::allocator<T>().deallocate(p, count);
    }
    friend bool operator==(const CountingAllocator&, const CountingAllocator&) { return true; }
    static inline size_t sLive = 0;
};

using CountedInts = std::vector<int, CountingAllocator<int>>;

size_t sTaken = 0;
bool sReferenceTaken = false;

void TakeValues(const CountedInts* values, const CountedInts* reference)
{
    sTaken = values ? values->size() : 0;
    sReferenceTaken = reference != nullptr;
}

TEST(RpcCallTest, ValuesReadForPointerArgumentsLastOnlyForTheCall)
{
    const sl::RpcCall<void (*)(const CountedInts*, const CountedInts*)> take("TakeValues", MethodInfo::IS_OTHER,
                                                                             &TakeValues);
    const CountedInts values = {1, 2, 3};
    const CountedInts* given = &values;
    const CountedInts* none = nullptr;
    Ptr<XmlMessage> writer(new XmlMessage());
    take.mSignature->SerializeArgs(*writer, &given, &none);
    const Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
    const size_t held = CountingAllocator<int>::sLive;
    for (int round = 0; round < 2; ++round) {
        Ptr<XmlMessage> reader(new XmlMessage(*packet));
        EXPECT_EQ(take.Invoke(nullptr, *reader), hx::NoError);
        EXPECT_EQ(sTaken, 3u);
        EXPECT_FALSE(sReferenceTaken);
        EXPECT_EQ(CountingAllocator<int>::sLive, held) << "round " << round;
    }
}

}  // namespace
