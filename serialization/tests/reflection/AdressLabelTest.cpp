#include "reflection/AdressLabel.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "LogCapture.h"
#include "support/ReflectedObjects.h"
#include "reflection/SerializationContext.h"
#include "mem/BitArray.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::MethodInfo;
using sl::test::Channels;
using sl::test::GadgetProxy;
using sl::test::GadgetServer;

TEST(AdressLabelTest, PathFunctions)
{
    EXPECT_FALSE(AdressLabel::IsValidName(""));
    EXPECT_TRUE(AdressLabel::IsValidName("name"));
    for (const char* bad : {"a/b", "a|b", "a<b", "a>b"}) {
        EXPECT_FALSE(AdressLabel::IsValidName(bad)) << bad;
    }
    EXPECT_TRUE(AdressLabel::IsValidLocation(""));
    EXPECT_FALSE(AdressLabel::IsValidLocation("a"));
    EXPECT_TRUE(AdressLabel::IsValidLocation("a/"));
    EXPECT_FALSE(AdressLabel::IsValidLocation("a>/"));
    EXPECT_TRUE(AdressLabel::IsValidPath("a/b/c"));
    EXPECT_FALSE(AdressLabel::IsValidPath("a|b"));

    struct Split {
        const char* path;
        const char* location;
        const char* name;
    };
    for (const Split& s : {Split{"a/b/c", "a/b/", "c"}, Split{"x", "", "x"}, Split{"a/", "a/", ""}, Split{"", "", ""}}) {
        std::string location = "junk";
        std::string name = "junk";
        AdressLabel::SplitPath(location, name, s.path);
        EXPECT_EQ(location, s.location) << s.path;
        EXPECT_EQ(name, s.name) << s.path;
        EXPECT_EQ(AdressLabel::MergePath(location, name), s.path);
    }
    EXPECT_EQ(AdressLabel::CutPrefixPathSegment("a/", "a/b"), "b");
    EXPECT_EQ(AdressLabel::CutPrefixPathSegment("a", "ab"), "ab");
    EXPECT_EQ(AdressLabel::CutPrefixPathSegment("x/", "a/b"), "a/b");
    EXPECT_EQ(AdressLabel::GetFirstPathSegment("a/b/c"), "a/");
    EXPECT_EQ(AdressLabel::GetFirstPathSegment("abc"), "");
}

TEST(AdressLabelTest, ValidDestinations)
{
    const hx::StatBitArray none = Channels({});
    const hx::StatBitArray five = Channels({5});
    const hx::StatBitArray fiveAndSix = Channels({5, 6});
    struct Case {
        const char* what;
        AdressLabel label;
        int32_t excluded;
        bool valid;
    };
    Case cases[] = {
        {"channel 5", AdressLabel(5), -2, true},
        {"channel 5 excluded", AdressLabel(5), 5, false},
        {"all channels", AdressLabel(-1), 5, true},
        {"no destination", AdressLabel(), -2, false},
        {"empty mask", AdressLabel(&none), -2, false},
        {"one channel", AdressLabel(&five), -2, true},
        {"its one channel excluded", AdressLabel(&five), 5, false},
        {"two channels, one excluded", AdressLabel(&fiveAndSix), 5, true},
    };
    for (Case& c : cases) {
        c.label.mExcludedChannel = c.excluded;
        EXPECT_EQ(c.label.HasValidDestination(), c.valid) << c.what;
    }
}

// An object of a server with the address "node/", on a thread that handles
// no received message.
class FinishTest : public ::testing::Test {
protected:
    FinishTest() : mServer("node/"), mGadget(new GadgetServer("dir/g"))
    {
        mGadget->mRpcServer = mServer.Get();
    }

    bool Finish(AdressLabel& label, const char* method)
    {
        label.mMethodName = method;
        if (label.mObjectPath.empty()) {
            label.mObjectPath = mGadget->mPath;
        }
        return label.FinishAdressLabel(mGadget.get(), nullptr);
    }

    sl::test::TestServer mServer;
    Ptr<GadgetServer> mGadget;
};

TEST_F(FinishTest, EventsGoToTheSubscribers)
{
    AdressLabel lonely;
    EXPECT_FALSE(Finish(lonely, "OnChangedEvent"));
    EXPECT_EQ(lonely.mMethodKind, MethodInfo::IS_EVENT);
    EXPECT_EQ(lonely.mDestinationMask, nullptr);
    EXPECT_EQ(lonely.mObjectPath, "dir/g");

    mGadget->mSubscribers.Resize(hx::Point(64, 1));
    mGadget->mSubscribers.Set(2, 0);
    AdressLabel excluded;
    excluded.mExcludedChannel = 2;
    EXPECT_FALSE(Finish(excluded, "OnChangedEvent"));
    EXPECT_EQ(excluded.mObjectPath, "dir/g");

    mGadget->mSubscribers.Set(3, 0);
    AdressLabel event;
    EXPECT_TRUE(Finish(event, "OnChangedEvent"));
    // A copy of the subscribers at finishing time: the object's own set may
    // change (or grow) before the call is sent.
    ASSERT_NE(event.mDestinationMask, nullptr);
    EXPECT_NE(event.mDestinationMask, &mGadget->mSubscribers);
    EXPECT_TRUE(event.mDestinationMask->Equals(mGadget->mSubscribers));
    mGadget->mSubscribers.Reset(3, 0);
    mGadget->mSubscribers.Resize(hx::Point(128, 1));
    EXPECT_EQ(event.mDestinationMask->SumSetPositions(), 2);
    EXPECT_TRUE(event.mDestinationMask->Test(3, 0));
    EXPECT_EQ(event.mDestination, AdressLabel::kNoChannel);
    EXPECT_EQ(event.mObjectPath, "node/dir/g");
}

TEST_F(FinishTest, RequestsGoToTheBoundChannel)
{
    AdressLabel unbound;
    EXPECT_FALSE(Finish(unbound, "ResetRequest"));
    mGadget->mBoundChannel = 4;
    AdressLabel request;
    EXPECT_TRUE(Finish(request, "ResetRequest"));
    EXPECT_EQ(request.mDestination, 4);
    EXPECT_EQ(request.mObjectPath, "dir/g");
}

TEST_F(FinishTest, ResponsesGoToTheDefaultDestinationOrTheSender)
{
    AdressLabel nobody;
    EXPECT_FALSE(Finish(nobody, "OnResetResponse"));
    EXPECT_EQ(nobody.mObjectPath, "dir/g");

    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    context->mSenders.push_back(7);
    AdressLabel toSender;
    EXPECT_TRUE(Finish(toSender, "OnResetResponse"));
    EXPECT_EQ(toSender.mDestination, 7);
    EXPECT_EQ(toSender.mObjectPath, "node/dir/g");
    mGadget->mDefaultDestination = 6;
    AdressLabel toDefault;
    EXPECT_TRUE(Finish(toDefault, "OnResetResponse"));
    EXPECT_EQ(toDefault.mDestination, 6);
    context->mSenders.pop_back();
}

TEST_F(FinishTest, OtherCallsGoToAllChannels)
{
    for (const char* method : {"Ping", "NotAMethod"}) {
        AdressLabel label;
        EXPECT_TRUE(Finish(label, method)) << method;
        EXPECT_EQ(label.mMethodKind, MethodInfo::IS_OTHER);
        EXPECT_EQ(label.mDestination, AdressLabel::kAllChannels);
        EXPECT_EQ(label.mObjectPath, "dir/g");
    }
}

TEST_F(FinishTest, AGivenChannelStaysAndAnEventIsStillAddressedFromTheServer)
{
    AdressLabel label(5);
    EXPECT_TRUE(Finish(label, "OnChangedEvent"));
    EXPECT_EQ(label.mDestination, 5);
    EXPECT_EQ(label.mDestinationMask, nullptr);
    EXPECT_EQ(label.mObjectPath, "node/dir/g");
    // Finishing again applies the rule again.
    EXPECT_TRUE(label.FinishAdressLabel(mGadget.get(), nullptr));
    EXPECT_EQ(label.mObjectPath, "node/node/dir/g");

    AdressLabel excluded(5);
    excluded.mExcludedChannel = 5;
    EXPECT_FALSE(Finish(excluded, "Ping"));
}

TEST_F(FinishTest, AGivenMethodDecidesTheKind)
{
    AdressLabel label;
    label.mObjectPath = mGadget->mPath;
    mGadget->mBoundChannel = 1;
    EXPECT_TRUE(label.FinishAdressLabel(mGadget.get(), GadgetServer::GetStaticTypeInfo()->GetMethod("ResetRequest")));
    EXPECT_EQ(label.mMethodKind, MethodInfo::IS_REQUEST);
    EXPECT_EQ(label.mDestination, 1);
}

TEST_F(FinishTest, MethodsAreNamedFromTheirPointers)
{
    AdressLabel label;
    const MethodInfo* method = label.AddMethod(&GadgetServer::ResetRequest, mGadget.get());
    EXPECT_EQ(label.mMethodName, "ResetRequest");
    EXPECT_EQ(method, GadgetServer::GetStaticTypeInfo()->GetMethod("ResetRequest"));
    EXPECT_EQ(label.mObjectPath, "dir/g");

    // A method of a base names itself through the base's description.
    Ptr<GadgetProxy> proxy(new GadgetProxy());
    AdressLabel base;
    base.mObjectPath = "kept";
    EXPECT_NE(base.AddMethod(&GadgetServer::Ping, proxy.get()), nullptr);
    EXPECT_EQ(base.mMethodName, "Ping");
    EXPECT_EQ(base.mObjectPath, "kept");

    hx::test::LogCapture log;
    AdressLabel unknown;
    unknown.mIsStatic = true;
    EXPECT_EQ(unknown.AddMethod(&GadgetServer::SetPathForTest, nullptr), nullptr);
    EXPECT_EQ(unknown.mMethodName, "");
    EXPECT_FALSE(unknown.mIsStatic);
    EXPECT_NE(log.last().find("could not identify requested method signature!"), std::string::npos);
}

}  // namespace
