#include "presentation/SerializableObjectInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "reflection/SerializationContext.h"
#include "support/TestSinks.h"
#include "reflection/XmlMessage.h"
#include "presentation/IntrospectorServer.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerializableObjectInfo;
using sl::test::GadgetServer;

Ptr<SerializableObjectInfo> Record()
{
    return Ptr<SerializableObjectInfo>(new SerializableObjectInfo());
}

// Makes child an object below parent.
void Adopt(GadgetServer& parent, GadgetServer& child)
{
    child.mParent = &parent;
    parent.RegisterChild(&child);
}

TEST(SerializableObjectInfoFind, SearchesOwnChildrenFirstThenSubtreesInKeyOrder)
{
    const Ptr<SerializableObjectInfo> root = Record();
    const Ptr<SerializableObjectInfo> a = Record();
    const Ptr<SerializableObjectInfo> b = Record();
    const Ptr<SerializableObjectInfo> x = Record();
    const Ptr<SerializableObjectInfo> deepX = Record();
    const Ptr<SerializableObjectInfo> y = Record();
    const Ptr<SerializableObjectInfo> deepY = Record();
    root->mChilds = {{"a", a}, {"b", b}, {"x", x}, {"empty", nullptr}};
    a->mChilds = {{"m", Record()}};
    a->mChilds["m"]->mChilds = {{"x", deepX}, {"y", deepY}};
    b->mChilds = {{"y", y}, {"empty", nullptr}};

    EXPECT_EQ(Record()->Find("x"), nullptr);
    EXPECT_EQ(root->Find("x"), x) << "a name one level down beats a deeper one";
    EXPECT_EQ(root->Find("y"), deepY) << "the subtree under the smaller key wins, however deep";
    EXPECT_EQ(root->Find("empty"), nullptr) << "null entries are not followed";
    EXPECT_EQ(root->Find("nothing"), nullptr);
    root->SendUpdate();
}

TEST(SerializableObjectInfoTree, LocalChangesOfTheTree)
{
    const Ptr<SerializableObjectInfo> root = Record();
    const Ptr<SerializableObjectInfo> first = Record();
    const Ptr<SerializableObjectInfo> second = Record();

    root->AddInstance("a", first);
    root->AddInstance("a", second);
    EXPECT_EQ(root->mChilds.at("a"), first) << "an existing name keeps its record";

    root->RemoveInstance("none");
    EXPECT_EQ(root->mChilds.size(), 1u);

    root->AddInstance("b", second);
    root->RenameInstance("a", "b");
    EXPECT_EQ(root->mChilds, (SerializableObjectInfo::Children{{"b", first}}));
    EXPECT_EQ(second->GetRefCount(), 1) << "the replaced record lost the tree's reference";

    root->RenameInstance("b", "b");
    EXPECT_EQ(root->mChilds, (SerializableObjectInfo::Children{{"b", first}})) << "renaming onto itself keeps it";
    root->RenameInstance("none", "c");
    EXPECT_EQ(root->mChilds, (SerializableObjectInfo::Children{{"b", first}}));

    root->mFooStatistic["Ping"] = {1, 2, 3, 4, 5, 6};
    root->UpdateFooStatistik({{"Other", {1}}});
    root->UpdateXmlContent("<x/>");
    EXPECT_EQ(root->mFooStatistic.size(), 1u);
    root->Clear();
    EXPECT_TRUE(root->mChilds.empty());
    EXPECT_TRUE(root->mFooStatistic.empty());
    EXPECT_EQ(root->mTypeDescr, nullptr);
}

TEST(SerializableObjectInfoTree, DescribesAnObjectAndItsSubtree)
{
    Ptr<GadgetServer> top(new GadgetServer("top"));
    Ptr<GadgetServer> child(new GadgetServer("top/child"));
    Ptr<GadgetServer> grandChild(new GadgetServer("top/child/grand"));
    Adopt(*top, *child);
    Adopt(*child, *grandChild);

    const Ptr<SerializableObjectInfo> record = SerializableObjectInfo::Create(top.get());
    ASSERT_NE(record->mTypeDescr, nullptr);
    EXPECT_EQ(record->mTypeDescr->mName, "top");
    ASSERT_EQ(record->mChilds.size(), 1u);
    const Ptr<SerializableObjectInfo> childRecord = record->mChilds.at("child");
    EXPECT_EQ(childRecord->mTypeDescr->mName, "child");
    EXPECT_EQ(childRecord->mParent, record.get()) << "each record is registered below its parent's";
    EXPECT_EQ(record->Find("grand")->mTypeDescr->mName, "grand");
    EXPECT_EQ(record->Find("grand")->mChilds.size(), 0u);

    const SerializableObjectInfo empty(nullptr);
    EXPECT_EQ(empty.mTypeDescr, nullptr);
    EXPECT_TRUE(empty.mChilds.empty());
    grandChild->mParent = nullptr;
    child->mParent = nullptr;
    child->DeregisterChild(grandChild.get());
    top->DeregisterChild(child.get());
}

TEST(SerializableObjectInfoTree, ClassDescription)
{
    const sl::TypeInfo* type = SerializableObjectInfo::GetStaticTypeInfo();
    EXPECT_EQ(type->mXmlName, "SerializableObjectInfo");
    EXPECT_EQ(type->GetCppName(), "sl::SerializableObjectInfo");
    EXPECT_EQ(type->mCustomTraits.at(sl::IExternizable::C_BEHAVIOUR_TRAIT), 2u);
    std::vector<std::string> methods;
    for (const sl::MethodInfo* method : type->mMethodList) {
        methods.push_back(method->mName);
        EXPECT_EQ(method->mAttributes, sl::MethodInfo::IS_EVENT) << method->mName;
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"AddInstance", "RenameInstance", "RemoveInstance",
                                                 "UpdateFooStatistik", "UpdateXmlContent"}));
    struct Row {
        const char* name;
        const char* xmlName;
        uint32_t traits;
    };
    const Row rows[] = {
        {"cInCalls", "xs:int", 385},
        {"cInXmlSize", "xs:int", 385},
        {"cInBinarySize", "xs:int", 385},
        {"cOutCalls", "xs:int", 385},
        {"cOutXmlSize", "xs:int", 385},
        {"cOutBinarySize", "xs:int", 385},
        {"mTypeDescr", "SerializablePropertyInfo", sl::TypeInfo::IS_SMART_POINTER},
        {"mChilds", "sl:dict[xs:string,SerializableObjectInfo]", sl::TypeInfo::IS_ASSOCIATED_ARRAY},
        {"mFooStatistic", "sl:dict[xs:string,sl:array[xs:int]]", sl::TypeInfo::IS_ASSOCIATED_ARRAY},
    };
    ASSERT_EQ(type->mPropertyList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(type->mPropertyList[i]->mName, rows[i].name);
        EXPECT_EQ(type->mPropertyList[i]->mType->mXmlName, rows[i].xmlName) << rows[i].name;
        EXPECT_EQ(type->mPropertyList[i]->mType->mTraits, rows[i].traits) << rows[i].name;
    }
    EXPECT_EQ(type->mPropertyList[7]->mType->mElementType->mTraits, sl::TypeInfo::IS_CLASS | 2048u);
}

// A record published on a server with one recording subscriber.
class PublishedRecordTest : public ::testing::Test {
protected:
    PublishedRecordTest() : mServer("node/"), mRecord(new SerializableObjectInfo())
    {
        mServer->ConnectSink(0, mSink);
        mServer.Publish(mRecord.get());
        sl::test::AddSubscriber(*mRecord, mSink.mSinkId);
    }
    ~PublishedRecordTest() override
    {
        mServer->RemoveObject(mRecord.get());
        mServer->DisconnectAll(0);
    }
    std::string Text(size_t i) const { return sl::test::PacketText(*mSink.Packages().at(i)); }

    sl::test::TestServer mServer;
    sl::test::RecordingSink mSink;
    Ptr<SerializableObjectInfo> mRecord;
};

TEST_F(PublishedRecordTest, EveryTreeOperationIsSentAfterTheLocalChange)
{
    mRecord->AddInstance("a", Record());
    mRecord->AddInstance("a", Record());
    mRecord->RemoveInstance("none");
    mRecord->RenameInstance("a", "b");
    mRecord->RenameInstance("b", "b");
    ASSERT_EQ(mSink.Count(), 4u);
    EXPECT_NE(Text(0).find("AddInstance"), std::string::npos) << Text(0);
    EXPECT_NE(Text(1).find("AddInstance"), std::string::npos);
    EXPECT_NE(Text(2).find("RemoveInstance"), std::string::npos);
    EXPECT_NE(Text(3).find("RenameInstance"), std::string::npos);
    EXPECT_TRUE(sl::test::XmlLintAccepts({Text(0), Text(2), Text(3)}));
    mRecord->Clear();
    EXPECT_EQ(mSink.Count(), 4u) << "clearing sends nothing";
}

TEST_F(PublishedRecordTest, AMirrorAppliesTheSameCalls)
{
    sl::test::TestServer peer("peer/");
    mServer->Connect(*peer.mServer, *peer.mServer);
    Ptr<SerializableObjectInfo> mirror(new SerializableObjectInfo());
    mirror->SetPath("node/" + mRecord->mPath);
    mirror->mBoundChannel = mServer->mSinkId;
    mirror->mSubscribtionState = sl::IExternizable::STATE_SUBSCRIBED | sl::IExternizable::STATE_OWN;
    peer.Publish(mirror.get());
    sl::test::AddSubscriber(*mRecord, peer->mSinkId);

    Ptr<GadgetServer> object(new GadgetServer("thing"));
    mRecord->AddInstance("thing", SerializableObjectInfo::Create(object.get()));
    ASSERT_EQ(mirror->mChilds.size(), 1u);
    ASSERT_NE(mirror->mChilds.at("thing"), nullptr);
    EXPECT_EQ(mirror->mChilds.at("thing")->mTypeDescr->mName, "thing");
    mRecord->RenameInstance("thing", "other");
    EXPECT_EQ(mirror->mChilds.count("other"), 1u);
    mRecord->RemoveInstance("other");
    EXPECT_TRUE(mirror->mChilds.empty());

    peer->RemoveObject(mirror.get());
    mServer->Disconnect(*peer.mServer, *peer.mServer);
}

// Tree events travel from the publisher to its mirrors. A subscriber that
// sends one to the published record must not change the tree that all
// subscribers see.
TEST_F(PublishedRecordTest, ThePublishedRecordTakesNoTreeEventsFromAPeer)
{
    mRecord->AddInstance("a", Record());
    const SerializableObjectInfo::Children before = mRecord->mChilds;
    const size_t sent = mSink.Count();
    const std::string target = "<Cmd ref=\"" + mRecord->mPath + "\" foo=";
    const std::string calls[] = {
        target + "\"RemoveInstance\"><Val type=\"xs:string\" val=\"a\"/></Cmd>",
        target + "\"RenameInstance\"><Val type=\"xs:string\" val=\"a\"/><Val type=\"xs:string\" val=\"b\"/></Cmd>",
        target + "\"AddInstance\"><Val type=\"xs:string\" val=\"c\"/>"
                 "<Val type=\"SerializableObjectInfo\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/></Cmd>",
    };
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg>" + call + "</Msg>");
        package->mSenderId = mSink.mSinkId;
        mServer->WriteEvent(package);
        EXPECT_EQ(mRecord->mChilds, before);
        EXPECT_EQ(mSink.Count(), sent) << "nothing goes out";
    }
}

// A publisher may name a record that is already known instead of sending
// one, in an AddInstance or in a record's whole state. Naming the record it
// goes into, or one above it, or a record naming itself, would make the tree
// a loop: every walk of it would never end, and it would never be freed.
TEST(SerializableObjectInfoRead, ARecordThatMakesTheTreeALoopIsRefused)
{
    constexpr int32_t kPublisher = 3;
    sl::test::TestServer server("peer/");
    const Ptr<SerializableObjectInfo> tree = Record();
    const Ptr<SerializableObjectInfo> branch = Record();
    tree->SetPath("node/tree");
    branch->SetPath("node/branch");
    for (SerializableObjectInfo* record : {tree.get(), branch.get()}) {
        record->mBoundChannel = kPublisher;
        record->mSubscribtionState = sl::IExternizable::STATE_SUBSCRIBED | sl::IExternizable::STATE_OWN;
        server.Publish(record);
    }
    tree->mChilds = {{"branch", branch}};

    const std::string named = "<Val type=\"SerializableObjectInfo\" isComplex=\"true\" isRef=\"true\" val=";
    const std::string noType = "<Val type=\"SerializablePropertyInfo\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/>";
    const std::string noCounters = "<Val type=\"sl:dict[xs:string,sl:array[xs:int]]\" arraySize=\"0\"></Val>";
    const auto children = [](const std::string& entries) {
        return "<Val type=\"sl:dict[xs:string,SerializableObjectInfo]\" isComplex=\"true\">" + entries + "</Val>";
    };
    const auto loopNaming = [&](const std::string& name) {
        return "<Val type=\"xs:string\" val=\"loop\"/>" + named + "\"" + name + "\"/>";
    };
    const auto add = [](const std::string& target, const std::string& record) {
        return "<Cmd ref=\"node/" + target + "\" foo=\"AddInstance\"><Val type=\"xs:string\" val=\"loop\"/>" +
               record + "</Cmd>";
    };
    struct Case {
        std::string call;
        SerializableObjectInfo* into;
    };
    const Case cases[] = {
        {add("tree", named + "\"tree\"/>"), tree.get()},
        {add("branch", named + "\"branch\"/>"), branch.get()},
        {add("branch", named + "\"tree\"/>"), branch.get()},
        {add("tree", "<Val type=\"SerializableObjectInfo\" isComplex=\"true\"><Val type=\"xs:string\" val=\"self\"/>" +
                         noType + children(loopNaming("self")) + noCounters + "</Val>"),
         tree.get()},
        {"<Cmd ref=\"node/tree\" foo=\"Copy\"><Val type=\"SerializableObjectInfo\" isComplex=\"true\">"
         "<Val type=\"xs:string\" val=\"tree\"/>" +
             noType + children("<Val type=\"xs:string\" val=\"branch\"/>" + named + "\"branch\"/>" + loopNaming("tree")) +
             noCounters + "</Val></Cmd>",
         tree.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg>" + c.call + "</Msg>");
        package->mSenderId = kPublisher;
        server->WriteEvent(package);
        EXPECT_EQ(c.into->mChilds.count("loop"), 0u);
        // Broken by hand when it was taken, so that the walk below ends.
        c.into->mChilds.erase("loop");
        EXPECT_EQ(tree->Find("nothing"), nullptr);
    }
    EXPECT_EQ(tree->mChilds, (SerializableObjectInfo::Children{{"branch", branch}}));
    // The refused record that names itself still holds itself: let go here.
    auto* self = dynamic_cast<SerializableObjectInfo*>(server->GetIntrospector()->GetIExternizableInstance("node/self"));
    ASSERT_NE(self, nullptr);
    SerializableObjectInfo::Children().swap(self->mChilds);
    tree->mChilds.clear();
    server->RemoveObject(branch.get());
    server->RemoveObject(tree.get());
}

TEST(SerializableObjectInfoRead, AChildMapKeepsTheFirstOfTwoEqualKeys)
{
    const SerializableObjectInfo::Children written = {{"k", nullptr}, {"z", Record()}};
    std::string text;
    const SerializableObjectInfo::Children read = sl::test::RoundTrip(written, &text);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at("k"), nullptr) << "an empty description stays, and searches skip it";
    ASSERT_NE(read.at("z"), nullptr);

    const size_t key = text.find("val=\"z\"");
    ASSERT_NE(key, std::string::npos) << text;
    text.replace(key, 7, "val=\"k\"");
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(text)));
    SerializableObjectInfo::Children twice;
    sl::RpcProperty<SerializableObjectInfo::Children>::Deserialize(&twice, *reader);
    EXPECT_EQ(reader->GetReadError(), hx::NoError);
    EXPECT_EQ(twice, (SerializableObjectInfo::Children{{"k", nullptr}}));
}

}  // namespace
