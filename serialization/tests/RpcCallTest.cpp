#include "RpcCall.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AdressLabel.h"
#include "LogCapture.h"
#include "MessageTestSupport.h"
#include "ReflectedObjects.h"
#include "SignatureInfo.h"
#include "XmlMessage.h"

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

}  // namespace
