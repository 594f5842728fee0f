// The input-control object: its description as peers read it, the shared
// instance, recording and publishing the pointer, and the gated requests as
// XML call messages through an RPC server.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "InputInjectionTestSupport.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"
#include "reflection/ClassVersion.h"
#include "reflection/PropertyInfo.h"
#include "reflection/RpcProperty.h"
#include "reflection/XmlMessage.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputControlServer_unix.h"

namespace {

namespace ie = service_layer::InputEvents;
using hx::smart_ptr::Ptr;
using platform::PostedInputEvent;
using service::remote_control::InputControlRMI;
using service::remote_control::InputControlServer;
using service::remote_control::InputControlServer_unix;

constexpr const char* kDocumentation =
    "InputControl implements for remote-controlling other machines and show the input state of the "
    "remote-controlled\nmachine. The remote-machine has to configure access rights on the InputControlServer, any "
    "peer can \nconnect to this server using an InputControlClient. Here, it can remote-control the other "
    "machine\nand showing the input state of the other machine.";

TEST(InputControlDescription, BothClassesArePublishedAsInputControl)
{
    struct Row {
        const sl::TypeInfo* type;
        const char* cppName;
        const char* versionName;
        uint32_t role;
        const sl::TypeInfo* base;
        bool creator;
        bool documented;
    };
    const Row rows[] = {
        {InputControlRMI::GetStaticTypeInfo(), "service::remote_control::InputControlRMI", "InputControlRMI", 4,
         sl::IExternizable::GetStaticTypeInfo(), true, true},
        {InputControlServer::GetStaticTypeInfo(), "service::remote_control::InputControlServer",
         "InputControlServer", 8, InputControlRMI::GetStaticTypeInfo(), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cppName);
        EXPECT_EQ(row.type->mXmlName, "InputControl");
        EXPECT_EQ(row.type->GetCppName(), row.cppName);
        EXPECT_EQ(row.type->mCustomTraits, (std::map<std::string, uint32_t>{{"IEX_BEHAVIOUR_TRAIT", row.role}}));
        EXPECT_EQ(row.type->mBaseClass, row.base);
        ASSERT_NE(row.type->mClassVersion, nullptr);
        EXPECT_EQ(row.type->mClassVersion->mType, sl::ClassVersion::REFLECTED_CLASS);
        EXPECT_EQ(row.type->mClassVersion->mClassId, sl::ClassVersion::ClassIdOf(row.versionName));
        EXPECT_EQ(row.type->mClassVersion->GetVersion(), "1.29");
        EXPECT_EQ(row.type->mClassVersion->GetCompatibleVersion(), "1.29");
        EXPECT_EQ(row.type->mCreateClass != nullptr, row.creator);
        EXPECT_EQ(row.type->mAnnotations.count(sl::TypeInfo::ClassDocAnnotation), row.documented ? 1u : 0u);
    }
    EXPECT_EQ(InputControlRMI::GetStaticTypeInfo()->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation),
              kDocumentation);
    Ptr<sl::IExternizable> made(InputControlRMI::GetStaticTypeInfo()->mCreateClass("made", false, 0, 0));
    EXPECT_EQ(made->mPath, "made");
    EXPECT_EQ(made->InitTypeInfo(), InputControlRMI::GetStaticTypeInfo());
    Ptr<InputControlServer> server(new InputControlServer_unix());
    EXPECT_EQ(server->InitTypeInfo(), InputControlServer::GetStaticTypeInfo());
}

TEST(InputControlDescription, MethodsInRegistrationOrderWithKindsAndTypes)
{
    struct Row {
        const char* name;
        int32_t kind;
        bool isStatic;
        std::vector<std::string> arguments;
    };
    const Row rows[] = {
        {"Create", 2, true, {"xs:string", "xs:boolean"}},
        {"Destroy", 2, false, {}},
        {"ControlKeyboardRequest", 2, false, {"xs:long", "xs:int", "xs:boolean", "xs:int", "xs:int"}},
        {"ControlMouseRequest", 2, false, {"xs:long", "xs:int", "sl:Point", "xs:int"}},
        {"MouseEvent", 1, false, {"xs:long", "xs:long", "xs:int", "sl:Point", "xs:int"}},
        {"KeyboardEvent", 1, false, {}},
    };
    const sl::TypeInfo* type = InputControlRMI::GetStaticTypeInfo();
    ASSERT_EQ(type->mMethodList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const sl::MethodInfo* method = type->mMethodList[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(method->mName, rows[i].name);
        EXPECT_EQ(method->mAttributes, rows[i].kind);
        EXPECT_EQ(method->mSignature->mIsStatic, rows[i].isStatic);
        std::vector<std::string> arguments;
        for (const sl::TypeInfo* argument : method->mSignature->mArgumentTypes) {
            arguments.push_back(argument->mXmlName);
        }
        EXPECT_EQ(arguments, rows[i].arguments);
    }
    EXPECT_EQ(type->mMethodList[0]->mSignature->mResultType->mXmlName, "InputControl");
    const sl::TypeInfo* server = InputControlServer::GetStaticTypeInfo();
    ASSERT_EQ(server->mMethodList.size(), 2u);
    EXPECT_EQ(server->mMethodList[0]->mName, "Create");
    EXPECT_TRUE(server->mMethodList[0]->mSignature->mIsStatic);
    EXPECT_EQ(server->mMethodList[1]->mName, "Destroy");
    EXPECT_TRUE(server->mPropertyList.empty());
}

TEST(InputControlDescription, PropertiesInRegistrationOrderWithTypes)
{
    struct Row {
        const char* name;
        const char* xmlName;
    };
    const Row rows[] = {
        {"mMousePos", "sl:Point"},
        {"mMouseShape", "xs:int"},
        {"mModifiers", "xs:int"},
        {"cMouseShapeNames", "sl:dict[xs:int,xs:string]"},
        {"cModifiers", "sl:dict[xs:int,xs:string]"},
        {"cMouseNormalization", "xs:int"},
    };
    const sl::TypeInfo* type = InputControlRMI::GetStaticTypeInfo();
    ASSERT_EQ(type->mPropertyList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(type->mPropertyList[i]->mName, rows[i].name);
        EXPECT_EQ(type->mPropertyList[i]->mType->mXmlName, rows[i].xmlName);
    }
    EXPECT_TRUE(type->mPropertyList[2]->mType->mTraits & sl::TypeInfo::IS_ENUM);
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_TRUE(type->mPropertyList[i]->mType->mTraits & sl::TypeInfo::IS_STATIC) << rows[i].name;
    }
}

// The constants as a peer reads them: written by their descriptions, read
// back as plain values.
TEST(InputControlDescription, APeerReadsTheConstants)
{
    using Table = std::map<int, std::string>;
    const sl::TypeInfo* type = InputControlRMI::GetStaticTypeInfo();
    Ptr<InputControlRMI> object(new InputControlRMI());
    const auto written = [&](size_t index) {
        const sl::PropertyInfo* property = type->mPropertyList[index];
        Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
        property->mType->mSerialize(*writer, property->GetValueAddress(object.get()));
        return writer;
    };
    struct Row {
        size_t index;
        const Table& table;
    };
    const Row tables[] = {{3, ie::MOUSE_SHAPE_NAME2String}, {4, ie::MODIFIERS2String}};
    for (const Row& row : tables) {
        SCOPED_TRACE(type->mPropertyList[row.index]->mName);
        Ptr<sl::XmlMessage> writer = written(row.index);
        const std::string text = sl::test::PacketText(*writer->GetBinaryPackage());
        EXPECT_TRUE(sl::test::XmlLintAccepts(text)) << text;
        Table read;
        Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*writer->GetBinaryPackage()));
        sl::RpcProperty<Table>::Deserialize(&read, *reader);
        EXPECT_EQ(reader->GetReadError(), hx::NoError);
        EXPECT_EQ(read, row.table);
    }
    EXPECT_EQ(ie::MOUSE_SHAPE_NAME2String.at(15), "QL_NONE");
    Ptr<sl::XmlMessage> writer = written(5);
    uint32_t normalization = 0;
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*writer->GetBinaryPackage()));
    sl::RpcProperty<uint32_t>::Deserialize(&normalization, *reader);
    EXPECT_EQ(normalization, 32767u);
    EXPECT_EQ(InputControlRMI::cMouseNormalization, 32767u);
}

TEST(InputControlRMI, TheInterfaceMakesAndDoesNothing)
{
    EXPECT_EQ(InputControlRMI::Create("x", true), nullptr);
    Ptr<InputControlRMI> object(new InputControlRMI());
    EXPECT_EQ(object->mMousePos, hx::Point(0, 0));
    EXPECT_EQ(object->mMouseShape, ie::NONE);
    EXPECT_EQ(object->mModifiers, ie::rfbNone);
    EXPECT_EQ(object->mLocalSource, ~0ull);
    EXPECT_EQ(object->mLastEventSource, ~0ull);
    object->KeyboardEvent();
    object->Destroy();
    object->ControlMouseRequest(1, ie::rfbButton1MaskDown, {1, 2}, 0);
    object->ControlKeyboardRequest(1, 2, true, 3, 4);
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->mMousePos, hx::Point(0, 0));
}

class InputControlSharedTest : public ::testing::Test {
protected:
    void TearDown() override { InputControlServer::LocalDestroy(); }
};

TEST_F(InputControlSharedTest, LocalCreateSharesOneObjectUntilLocalDestroy)
{
    Ptr<InputControlServer> first = InputControlServer::LocalCreate(nullptr);
    ASSERT_TRUE(first);
    EXPECT_NE(dynamic_cast<InputControlServer_unix*>(first.get()), nullptr);
    EXPECT_EQ(InputControlServer::LocalCreate(nullptr), first);
    EXPECT_FALSE(first->mSelf);
    EXPECT_FALSE(first->IsRemoteControlAllowed());
    EXPECT_FALSE(first->mShowOwnMouse);
    EXPECT_EQ(first->GetRpcServer(), nullptr);

    first->Destroy();
    EXPECT_EQ(InputControlServer::gSharedInputControlServer, first) << "without a self-reference nothing goes";

    InputControlServer::LocalDestroy();
    EXPECT_FALSE(InputControlServer::gSharedInputControlServer);
    Ptr<InputControlServer> second = InputControlServer::LocalCreate(nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->GetRefCount(), 1) << "the holder keeps its object";
}

TEST(InputControlServer, CreateWithoutServerMakesASelfHeldUnregisteredObject)
{
    InputControlRMI* made = InputControlServer::Create("solo", false);
    ASSERT_NE(made, nullptr);
    auto* server = dynamic_cast<InputControlServer_unix*>(made);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->mPath, "solo");
    EXPECT_EQ(server->mSelf.get(), server);
    Ptr<InputControlServer> held(server);
    EXPECT_EQ(held->GetRefCount(), 2);
    held->Destroy();
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_FALSE(held->mSelf);
}

// An input-control object "ic" at the server of node "node/", a peer on
// channel mSink whose calls arrive as XML call messages, and a proxy of
// the peer's own server that writes them.
class InputControlServerTest : public injection_test::InjectionTest {
protected:
    InputControlServerTest() : mServer("node/"), mPeerServer("peer/")
    {
        mServer->ConnectSink(0, mSink);
        mPeerServer->ConnectSink(0, mPeerWire);
        mServer->GetTypeRepository()->AddType(InputControlRMI::GetStaticTypeInfo());
        mServer->GetTypeRepository()->OverwriteType("InputControlServer", InputControlServer::GetStaticTypeInfo());
        mPeerServer->GetTypeRepository()->OverwriteType("InputControlServer",
                                                        InputControlServer::GetStaticTypeInfo());
        mObject = new InputControlServer_unix(mServer.Get(), "ic");
        mProxy = new InputControlRMI(mPeerServer.Get(), "ic");
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(mProxy.get());
        mProxy->mBoundChannel = mPeerWire.mSinkId;
    }
    ~InputControlServerTest() override
    {
        mServer->RemoveObject(mObject.get());
        mPeerServer->RemoveObject(mProxy.get());
        mServer->DisconnectAll(0);
        mPeerServer->DisconnectAll(0);
    }
    // Hands what the peer's server wrote to the server, as from mSink's channel.
    void Deliver()
    {
        for (const sl::SinkConnector::Package& written : mPeerWire.Packages()) {
            const std::string text = sl::test::PacketText(*written);
            mTexts.push_back(text);
            Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(text);
            package->mSenderId = mSink.mSinkId;
            mServer->WriteEvent(package);
        }
        mPeerWire.Clear();
    }
    void Receive(const std::string& commands)
    {
        const std::string text = "<Msg>" + commands + "</Msg>";
        mTexts.push_back(text);
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(text);
        package->mSenderId = mSink.mSinkId;
        mServer->WriteEvent(package);
    }
    // The peer's Create of name at the server.
    InputControlServer* PeerCreate(const std::string& name)
    {
        sl::AdressLabel label(mPeerWire.mSinkId);
        label.mObjectPath = "InputControlServer";
        label.mMethodName = "Create";
        mPeerServer->RemoteInvoke(label, &InputControlServer::Create, name, true);
        Deliver();
        return dynamic_cast<InputControlServer*>(mServer->GetIExternizableInstance(name));
    }

    sl::test::TestServer mServer;
    sl::test::TestServer mPeerServer;
    sl::test::RecordingSink mSink;
    sl::test::RecordingSink mPeerWire;
    Ptr<InputControlServer> mObject;
    Ptr<InputControlRMI> mProxy;
    std::vector<std::string> mTexts;
};

TEST_F(InputControlServerTest, TheProxyWritesTheRequestsWithAllArguments)
{
    mProxy->ControlMouseRequest(0x0102030405060708ull, ie::rfbButton1MaskDown, {40, -5}, short{-120});
    mProxy->ControlKeyboardRequest(9, 0x61, true, 0x41, 0xFF0D);
    const std::vector<sl::test::SentCall> calls = sl::test::CallsTo(mPeerWire, &mTexts);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].mMethod, "ControlMouseRequest");
    EXPECT_EQ(calls[1].mMethod, "ControlKeyboardRequest");
    EXPECT_EQ(calls[1].mValues, (std::vector<std::string>{"9", "97", "true", "65", "65293"}));
    EXPECT_TRUE(sl::test::XmlLintAccepts(mTexts));
}

TEST_F(InputControlServerTest, MouseRequestsAreInjectedOnlyWhileTheGateIsOpen)
{
    hx::test::LogCapture log;
    const auto request = [this] {
        mProxy->ControlMouseRequest(7, ie::rfbButton1MaskDown, {40, 50}, short{0});
        Deliver();
        mProxy->ControlMouseRequest(7, ie::rfbButton1MaskUp, {41, 50}, short{0});
        Deliver();
        return platform::TakePostedInputEvents();
    };
    EXPECT_TRUE(request().empty()) << "before AllowRemoteControl";
    EXPECT_EQ(log.count(), 2);
    EXPECT_NE(log.last().find("sl_InsufficientRights"), std::string::npos) << log.last();

    EXPECT_EQ(mObject->AllowRemoteControl(), 0);
    const std::vector<PostedInputEvent> allowed = request();
    ASSERT_EQ(allowed.size(), 2u);
    EXPECT_TRUE(allowed[0].left);
    EXPECT_EQ(allowed[0].position.x, 40);
    EXPECT_EQ(allowed[0].position.y, 50);
    EXPECT_FALSE(allowed[1].left);
    EXPECT_EQ(ie::lastInjectedPosition.load(), hx::Point(41, 50));

    EXPECT_EQ(mObject->DenyRemoteControl(), 0);
    EXPECT_TRUE(request().empty()) << "after DenyRemoteControl";
    EXPECT_EQ(mServer->mFailedCalls, 0u);
    EXPECT_TRUE(sl::test::XmlLintAccepts(mTexts));
}

TEST_F(InputControlServerTest, APositionOutsideWhatInjectionTakesIsDroppedWithALogLine)
{
    mObject->AllowRemoteControl();
    hx::test::LogCapture log;
    for (const hx::Point& point : {hx::Point(40000, 0), hx::Point(0, -40000)}) {
        mProxy->ControlMouseRequest(7, ie::rfbNone, point, short{0});
        Deliver();
    }
    EXPECT_TRUE(platform::TakePostedInputEvents().empty());
    ASSERT_EQ(log.count(), 2);
    EXPECT_NE(log.last().find("hx_WrongParameter"), std::string::npos) << log.last();
}

TEST_F(InputControlServerTest, AKeyRequestPressesTheFifthArgumentWithTheFourth)
{
    struct Case {
        const char* name;
        unsigned int key;
        unsigned int character;
        unsigned int keysym;
        std::vector<std::pair<CGKeyCode, bool>> keys;
    };
    const Case cases[] = {
        {"Return by its keysym, whatever the key", 0x61, 0, 0xFF0D, {{0x24, true}}},
        {"capital A by its character", 0, 0x41, 0, {{0x38, true}, {0x00, true}}},
    };
    mObject->AllowRemoteControl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mProxy->ControlKeyboardRequest(0xFFFFFFFFFFFFFFFFull, c.key, true, c.character, c.keysym);
        Deliver();
        EXPECT_EQ(TakeKeys(), c.keys);
        service_layer::InputEvents::ReleaseHeldInput();
        platform::ClearPostedInputEvents();
    }
    mObject->DenyRemoteControl();
    mProxy->ControlKeyboardRequest(1, 0, true, 0x41, 0);
    Deliver();
    EXPECT_TRUE(platform::TakePostedInputEvents().empty());
}

TEST_F(InputControlServerTest, MouseEventRecordsAndPublishesOnlyChanges)
{
    sl::test::AddSubscriber(*mObject, mSink.mSinkId);
    mObject->MouseEvent(5, 6, ie::ARROW, {10, 20}, ie::rfbNone);
    ASSERT_EQ(mSink.Count(), 1u);
    EXPECT_EQ(mObject->mLastEventSource, 5u);

    mObject->MouseEvent(99, 6, ie::ARROW, {10, 20}, ie::rfbNone);
    EXPECT_EQ(mSink.Count(), 1u) << "the recorded values send nothing";
    EXPECT_EQ(mObject->mLastEventSource, 5u);

    mObject->MouseEvent(8, 77, ie::ARROW, {10, 20}, ie::rfbButton1MaskDown);
    ASSERT_EQ(mSink.Count(), 2u);
    EXPECT_EQ(mObject->mModifiers, ie::rfbButton1MaskDown);
    EXPECT_EQ(mObject->mMousePos, hx::Point(10, 20));
    EXPECT_EQ(mObject->mMouseShape, ie::ARROW);
    EXPECT_EQ(mObject->mLastEventSource, 8u);
    std::vector<std::string> texts;
    const std::vector<sl::test::SentCall> calls = sl::test::CallsTo(mSink, &texts);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].mMethod, "MouseEvent");
    ASSERT_EQ(calls[1].mValues.size(), 6u) << "five arguments, the point as two values";
    EXPECT_EQ(calls[1].mValues[0], "8");
    EXPECT_EQ(calls[1].mValues[1], "77");
    EXPECT_EQ(calls[1].mValues[2], "0");
    EXPECT_EQ(calls[1].mValues.back(), "16");
    EXPECT_TRUE(sl::test::XmlLintAccepts(texts));
    sl::test::RemoveSubscriber(*mObject, mSink.mSinkId);

    Ptr<InputControlRMI> unattached(new InputControlRMI());
    unattached->MouseEvent(1, 2, ie::HAND, {3, 4}, ie::rfbNone);
    EXPECT_EQ(unattached->mMousePos, hx::Point(3, 4)) << "without a server the state is recorded all the same";
    EXPECT_EQ(unattached->mMouseShape, ie::HAND);
}

// Events travel from an original to its images: a peer's pointer event
// does not change what this side records and publishes.
TEST_F(InputControlServerTest, APeersEventChangesNothingHere)
{
    sl::test::AddSubscriber(*mProxy, mPeerWire.mSinkId);
    mProxy->MouseEvent(5, 6, ie::HAND, {10, 20}, ie::rfbButton1MaskDown);
    sl::test::RemoveSubscriber(*mProxy, mPeerWire.mSinkId);
    ASSERT_EQ(mPeerWire.Count(), 1u);
    hx::test::LogCapture log;
    Deliver();
    EXPECT_EQ(mObject->mMousePos, hx::Point(0, 0));
    EXPECT_EQ(mObject->mMouseShape, ie::NONE);
    EXPECT_EQ(mObject->mLastEventSource, InputControlRMI::kNoSource);
    EXPECT_EQ(mSink.Count(), 0u);
    ASSERT_GE(log.count(), 1);
    EXPECT_NE(log.last().find("may not call"), std::string::npos) << log.last();
    EXPECT_TRUE(sl::test::XmlLintAccepts(mTexts));
}

TEST_F(InputControlServerTest, APeerMakesOneObjectPerNameAndDestroysIt)
{
    InputControlServer* made = PeerCreate("made");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<InputControlServer_unix*>(made), nullptr);
    EXPECT_EQ(made->mSelf.get(), made);
    EXPECT_EQ(PeerCreate("made"), made) << "the second Create makes nothing";
    EXPECT_EQ(PeerCreate("ic"), mObject.get());

    Ptr<InputControlServer> held(made);
    Receive("<Cmd ref=\"made\" foo=\"Destroy\"/>");
    EXPECT_FALSE(held->mSelf);
    EXPECT_EQ(held->GetRefCount(), 1);
    mServer->RemoveObject(held.get());
    EXPECT_TRUE(sl::test::XmlLintAccepts(mTexts));
}

TEST_F(InputControlServerTest, CreateGivesNoObjectOfAnotherClassOfTheName)
{
    Ptr<sl::IExternizable> other = sl::test::MakePlainObject("other");
    mServer.Publish(other.get());
    hx::test::LogCapture log;
    sl::test::HandlingMessage handling(mSink.mSinkId, mServer.mServer);
    EXPECT_EQ(InputControlServer::Create("other", false), nullptr);
    EXPECT_EQ(log.count(), 1);
    mServer->RemoveObject(other.get());
}

TEST_F(InputControlServerTest, PeersMakeAtMostSixteenObjectsPerServer)
{
    std::vector<Ptr<InputControlServer>> made;
    for (int i = 0; i < InputControlServer::kMaxObjectsPerServer - 1; ++i) {
        InputControlServer* object = PeerCreate("made" + std::to_string(i));
        ASSERT_NE(object, nullptr) << i;
        made.emplace_back(object);
    }
    hx::test::LogCapture log;
    EXPECT_EQ(PeerCreate("one-too-many"), nullptr) << "the fixture's object is the sixteenth";
    EXPECT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("sl_InsufficientRights"), std::string::npos) << log.last();
    {
        sl::test::HandlingMessage local(sl::SerializationContext::kNoSender, mServer.mServer);
        InputControlRMI* mine = InputControlServer::Create("local", false);
        ASSERT_NE(mine, nullptr) << "the process itself is not limited";
        made.emplace_back(static_cast<InputControlServer*>(mine));
    }
    for (const Ptr<InputControlServer>& object : made) {
        object->Destroy();
        mServer->RemoveObject(object.get());
    }
}

}  // namespace
