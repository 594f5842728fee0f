#include "applicationsharing/ApplicationWindowRMI.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "SharedObjectPeers.h"
#include "support/TestSinks.h"
#include "capture/mac_osx/SingleWindow.h"
#include "reflection/ClassVersion.h"

namespace {

using hx::smart_ptr::Ptr;
using service::applicationsharing::ApplicationWindowRMI;
using Window = hx::windows::TopLevelWindowInfo;
using service_layer::WindowNodeInterface;

// A shared window whose title, transparency and type flags a test sets.
class ShareableTestWindow : public hx::windows::SingleWindow {
public:
    ShareableTestWindow(uint32_t handle, const std::string& title, uint8_t transparency, uint32_t type)
        : SingleWindow(handle, static_cast<TopLevelWindowInfoType>(type)), mTitle(title)
    {
        SetTransparency(transparency);
    }
    const std::string& GetWindowName() const override { return mTitle; }
    void SetType(uint32_t type) { mType = type; }

    std::string mTitle;
};

Ptr<ShareableTestWindow> MakeWindow(uint32_t handle, const std::string& title = "Notes", uint8_t transparency = 0,
                                    uint32_t type = 0)
{
    return Ptr<ShareableTestWindow>(new ShareableTestWindow(handle, title, transparency, type));
}

// The local-invoke notifications of a window object.
struct InvokeListener : hx::delegate::comfort::CallBack {
    explicit InvokeListener(ApplicationWindowRMI& window)
    {
        window.mLocalInvokeEvent.connect(this, &InvokeListener::OnInvoked);
    }
    void OnInvoked(sl::IExternizable* object, std::string method)
    {
        objects.push_back(object);
        methods.push_back(method);
    }
    std::vector<sl::IExternizable*> objects;
    std::vector<std::string> methods;
};

TEST(ApplicationWindowRecordTest, NamesTheClassAsPeersSeeIt)
{
    const sl::TypeInfo* type = ApplicationWindowRMI::GetStaticTypeInfo();
    EXPECT_EQ(type->mXmlName, "ApplicationWindow");
    EXPECT_EQ(type->GetCppName(), "service::applicationsharing::ApplicationWindowRMI");
    EXPECT_EQ(type->mTraits, sl::TypeInfo::IS_CLASS);
    EXPECT_EQ(type->mTransportClass, 9);
    EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type->mCustomTraits, (std::map<std::string, uint32_t>{{"IEX_BEHAVIOUR_TRAIT", 4}}));
    ASSERT_NE(type->mClassVersion, nullptr);
    EXPECT_EQ(type->mClassVersion->mType, sl::ClassVersion::REFLECTED_CLASS);
    EXPECT_EQ(type->mClassVersion->mClassId, 0x2E68);
    EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(type->mClassVersion->GetCompatibleVersion(), "1.29");
    EXPECT_EQ(ApplicationWindowRMI().InitTypeInfo(), type);
    Ptr<sl::IExternizable> made(type->mCreateClass("w", false, 0, 0));
    EXPECT_EQ(made->GetTypeInfo(), type);
    EXPECT_EQ(made->GetInstanceName(), "w");

    struct Method {
        const char* name;
        int32_t kind;
        std::vector<std::string> arguments;
        std::vector<std::string> codeNames;
    };
    const Method methods[] = {
        {"SetWindowBehaviourRequest", 2, {"xs:int", "xs:int"}, {"enum", "unsigned int"}},
        {"OnWindowBehaviourChangedEvent", 1, {"xs:int", "xs:int"}, {"enum", "unsigned int"}},
        {"OnWindowPropertiesChangedEvent", 1, {"xs:int", "xs:string", "xs:int"}, {"unsigned int", "std::string", "enum"}},
    };
    ASSERT_EQ(type->mMethodList.size(), std::size(methods));
    for (size_t i = 0; i < std::size(methods); ++i) {
        SCOPED_TRACE(methods[i].name);
        const sl::MethodInfo* method = type->mMethodList[i];
        EXPECT_EQ(method->mName, methods[i].name);
        EXPECT_EQ(method->mAttributes, methods[i].kind);
        std::vector<std::string> arguments;
        std::vector<std::string> codeNames;
        for (const sl::TypeInfo* argument : method->mSignature->mArgumentTypes) {
            arguments.push_back(argument->mXmlName);
            codeNames.push_back(argument->GetCppName());
        }
        EXPECT_EQ(arguments, methods[i].arguments);
        EXPECT_EQ(codeNames, methods[i].codeNames);
    }
    // The request and its event share one call record.
    EXPECT_EQ(type->mMethodList[0]->mSignature, type->mMethodList[1]->mSignature);
}

TEST(ApplicationWindowRecordTest, PublishesTheConstantsThenTheProperties)
{
    struct Row {
        const char* name;
        int64_t value;  // < 0: a member, no constant
        const char* codeName;
        uint32_t traits;
    };
    constexpr uint32_t kConstant = 1 | 128 | 256;
    const Row rows[] = {
        {"SHOW_CONTENT", 0, "static const signed int", kConstant},
        {"SHOW_SHAPE", 1, "static const signed int", kConstant},
        {"HIDDEN", 2, "static const signed int", kConstant},
        {"DEFAULT", 0, "static const unsigned int", kConstant},
        {"IS_DESKTOP", 0x4, "static const unsigned int", kConstant},
        {"IS_TASKBAR", 0x8, "static const unsigned int", kConstant},
        {"IS_DIALOG", 0x10, "static const unsigned int", kConstant},
        {"IS_TRANSPARENT", 0x20, "static const unsigned int", kConstant},
        {"IS_APPLICATION_WINDOW", 0x40, "static const unsigned int", kConstant},
        {"IS_OWN_PROCESS_WINDOW", 0x80, "static const unsigned int", kConstant},
        {"IS_TOP_MOST", 0x100, "static const unsigned int", kConstant},
        {"IS_MINIMZED", 0x200, "static const unsigned int", kConstant},
        {"IS_MAXIMIZED", 0x400, "static const unsigned int", kConstant},
        {"IS_ENTER_MOVING", 0x800, "static const unsigned int", kConstant},
        {"IS_LEAVE_MOVING", 0x1000, "static const unsigned int", kConstant},
        {"IS_ENTER_SIZING", 0x2000, "static const unsigned int", kConstant},
        {"IS_LEAVE_SIZING", 0x4000, "static const unsigned int", kConstant},
        {"IS_SHADOWED", 0x8000, "static const unsigned int", kConstant},
        {"mPhysicalTransparency", -1, "unsigned int", 1},
        {"mWindowTitle", -1, "std::string", 1},
        {"mType", -1, "enum", 1025},
        {"mShowState", -1, "enum", 1025},
        {"mVirtualTransparency", -1, "unsigned int", 1},
    };
    const sl::TypeInfo* type = ApplicationWindowRMI::GetStaticTypeInfo();
    ApplicationWindowRMI window;
    ASSERT_EQ(type->mPropertyList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const sl::PropertyInfo* property = type->mPropertyList[i];
        EXPECT_EQ(property->mName, rows[i].name);
        EXPECT_EQ(property->mType->GetCppName(), rows[i].codeName);
        EXPECT_EQ(property->mType->mTraits, rows[i].traits);
        EXPECT_EQ(property->GetComment(), "");
        if (rows[i].value >= 0) {
            EXPECT_EQ(*static_cast<const uint32_t*>(property->GetValueAddress(&window)),
                      static_cast<uint32_t>(rows[i].value));
        }
    }
    // The flags the window list reports carry the same numbers.
    EXPECT_EQ(Window::IS_MINIMZED, ApplicationWindowRMI::IS_MINIMZED);
    EXPECT_EQ(Window::IS_SHADOWED, 0x8000u);
}

TEST(ApplicationWindowTest, SortsByHandleAndKeepsWindowlessObjectsApart)
{
    using Set = std::set<Ptr<ApplicationWindowRMI>, ApplicationWindowRMI::SortWindowForHandle>;
    auto withWindow = [](uint32_t handle) {
        Ptr<ApplicationWindowRMI> object(new ApplicationWindowRMI());
        object->InitFromWindow(MakeWindow(handle));
        return object;
    };
    auto withoutWindow = [](const std::string& name) {
        Ptr<ApplicationWindowRMI> object(new ApplicationWindowRMI());
        object->SetPath(name);
        return object;
    };
    const Ptr<ApplicationWindowRMI> high = withWindow(0xFFFFFFF0);
    const Ptr<ApplicationWindowRMI> low = withWindow(7);
    const Ptr<ApplicationWindowRMI> b = withoutWindow("b");
    const Ptr<ApplicationWindowRMI> a = withoutWindow("a");
    Set set = {b, high, Ptr<ApplicationWindowRMI>(), a, low, withWindow(7), withoutWindow("a")};
    const std::vector<Ptr<ApplicationWindowRMI>> expected = {Ptr<ApplicationWindowRMI>(), low, high, a, b};
    EXPECT_EQ(std::vector<Ptr<ApplicationWindowRMI>>(set.begin(), set.end()), expected)
        << "handles unsigned, one element per handle and per name";
    ApplicationWindowRMI::SortWindowForHandle less;
    EXPECT_FALSE(less(low, low));
    EXPECT_FALSE(less(a, a));
}

TEST(ApplicationWindowTest, ASearchByHandleFindsTheObjectOfThatHandleOnly)
{
    using Set = std::set<Ptr<ApplicationWindowRMI>, ApplicationWindowRMI::SortWindowForHandle>;
    using Handle = ApplicationWindowRMI::SortWindowForHandle::Handle;
    Set set = {Ptr<ApplicationWindowRMI>()};
    for (uint32_t handle : {7u, 0xFFFFFFF0u, 0u}) {
        Ptr<ApplicationWindowRMI> object(new ApplicationWindowRMI());
        object->InitFromWindow(MakeWindow(handle));
        set.insert(object);
    }
    Ptr<ApplicationWindowRMI> windowless(new ApplicationWindowRMI());
    windowless->SetPath("a");
    set.insert(windowless);
    for (uint32_t handle : {7u, 0xFFFFFFF0u, 0u}) {
        const auto found = set.find(Handle{handle});
        ASSERT_NE(found, set.end()) << handle;
        EXPECT_EQ((*found)->mWindow->GetSystemWindowHandle(), handle);
    }
    for (uint32_t handle : {1u, 8u, 0xFFFFFFFFu}) {
        EXPECT_EQ(set.find(Handle{handle}), set.end()) << handle << ": neither a null nor a windowless object";
    }
}

TEST(ApplicationWindowTest, TheDebugLineShowsTitleAndHandle)
{
    ApplicationWindowRMI window;
    window.InitFromWindow(MakeWindow(255, "Big \"Report\""));
    std::ostringstream os;
    os << window << ' ' << 255;
    EXPECT_EQ(os.str(), "ApplicationWindowRMI: \"Big \"Report\"\" (0xff) 255");
    std::ostringstream none;
    none << ApplicationWindowRMI();
    EXPECT_EQ(none.str(), "ApplicationWindowRMI: \"\" (0xffffffff)");
}

// A server whose one peer records what it is sent.
class ApplicationWindowSendTest : public ::testing::Test {
protected:
    ApplicationWindowSendTest() : mServer("node/") { mServer->ConnectSink(0, mSink); }
    ~ApplicationWindowSendTest() override { mServer->DisconnectAll(0); }

    sl::test::TestServer mServer;
    sl::test::RecordingSink mSink;
};

TEST_F(ApplicationWindowSendTest, EdgeCasesOfTheWindowObject)
{
    struct Case {
        const char* what;
        std::function<void(ApplicationWindowRMI&, ShareableTestWindow&)> act;
        std::vector<sl::test::SentCall> sent;
        int32_t showState;
        uint32_t type;
        uint32_t transparency;
        std::string title;
    };
    const std::string path = "node/window_1";
    const Case cases[] = {
        {"a new object is hidden and takes every type bit", [](auto&, auto&) {}, {}, 2, 0x10083, 200, "Notes"},
        {"an unchanged window is still announced", [](auto& o, auto& w) { o.UpdateFromWindow(Ptr<Window>(&w)); },
         {{path, "OnWindowPropertiesChangedEvent", {"200", "Notes", "65667"}}}, 2, 0x10083, 200, "Notes"},
        {"changed title and transparency go out with the old type",
         [](auto& o, auto& w) {
             w.mTitle = "Notes <draft>";
             w.SetTransparency(17);
             w.SetType(0x4);
             o.UpdateFromWindow(Ptr<Window>(&w));
         },
         {{path, "OnWindowPropertiesChangedEvent", {"17", "Notes &lt;draft&gt;", "65667"}}}, 2, 0x10083, 17,
         "Notes <draft>"},
        {"a requested shape is announced and stored, the transparency only passed on",
         [](auto& o, auto&) { o.SetWindowBehaviourRequest(WindowNodeInterface::SHOW_SHAPE, 128); },
         {{path, "OnWindowBehaviourChangedEvent", {"1", "128"}}}, 1, 0x10083, 200, "Notes"},
        {"a show state without a name is kept",
         [](auto& o, auto&) { o.SetWindowBehaviourRequest(static_cast<WindowNodeInterface::SHOW_STATE>(3), 0); },
         {{path, "OnWindowBehaviourChangedEvent", {"3", "0"}}}, 3, 0x10083, 200, "Notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<ShareableTestWindow> window = MakeWindow(42, "Notes", 200, 0x10083);
        Ptr<ApplicationWindowRMI> object(new ApplicationWindowRMI(nullptr));
        object->SetPath("window_1");
        mServer.Publish(object.get());
        sl::test::AddSubscriber(*object, mSink.mSinkId);
        object->InitFromWindow(Ptr<Window>(window.get()));
        mSink.Clear();
        InvokeListener listener(*object);

        c.act(*object, *window);
        std::vector<std::string> texts;
        const std::vector<sl::test::SentCall> sent = sl::test::CallsTo(mSink, &texts);
        ASSERT_EQ(sent.size(), c.sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].mReference, c.sent[i].mReference);
            EXPECT_EQ(sent[i].mMethod, c.sent[i].mMethod);
            EXPECT_EQ(sent[i].mValues, c.sent[i].mValues);
        }
        EXPECT_TRUE(texts.empty() || sl::test::XmlLintAccepts(texts));
        EXPECT_EQ(object->mShowState, c.showState);
        EXPECT_EQ(static_cast<uint32_t>(object->mType), c.type);
        EXPECT_EQ(object->mPhysicalTransparency, c.transparency);
        EXPECT_EQ(object->mWindowTitle, c.title);
        EXPECT_EQ(object->mVirtualTransparency, 0u);
        EXPECT_EQ(object->mWindow.get(), window.get());
        const bool requested = !c.sent.empty() && c.sent[0].mMethod == "OnWindowBehaviourChangedEvent";
        EXPECT_EQ(listener.objects, requested ? std::vector<sl::IExternizable*>{object.get()}
                                               : std::vector<sl::IExternizable*>{});
        mServer->RemoveObject(object.get());
    }
}

TEST(ApplicationWindowTest, WithoutAServerARequestIsStoredAndNotifiedOnly)
{
    ApplicationWindowRMI window;
    InvokeListener listener(window);
    window.SetWindowBehaviourRequest(WindowNodeInterface::SHOW_CONTENT, 9);
    EXPECT_EQ(window.mShowState, WindowNodeInterface::SHOW_CONTENT);
    EXPECT_EQ(listener.objects, std::vector<sl::IExternizable*>{&window});
    window.UpdateFromWindow(MakeWindow(3, "quiet"));
    EXPECT_EQ(window.mWindowTitle, "quiet");
    EXPECT_EQ(listener.objects.size(), 1u) << "an announcement is no local call";
}

TEST(ApplicationWindowTest, WindowObjectsRoundTripThroughXml)
{
    Ptr<ApplicationWindowRMI> written(new ApplicationWindowRMI());
    written->InitFromWindow(MakeWindow(5, "A & B", 99, 0x80000044));
    written->mShowState = WindowNodeInterface::SHOW_SHAPE;
    written->mVirtualTransparency = 7;
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    sl::RpcProperty<ApplicationWindowRMI>::Serialize(*writer, written.get());
    const Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
    const std::string text = sl::test::PacketText(*packet);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text)) << text;
    EXPECT_EQ(text.find("IS_SHADOWED"), std::string::npos) << "constants stay home";

    Ptr<ApplicationWindowRMI> read(new ApplicationWindowRMI());
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*packet));
    sl::RpcProperty<ApplicationWindowRMI>::Deserialize(read.get(), *reader);
    ASSERT_EQ(reader->GetReadError(), hx::NoError) << text;
    EXPECT_EQ(read->mWindowTitle, "A & B");
    EXPECT_EQ(read->mPhysicalTransparency, 99u);
    EXPECT_EQ(static_cast<uint32_t>(read->mType), 0x80000044u);
    EXPECT_EQ(read->mShowState, WindowNodeInterface::SHOW_SHAPE);
    EXPECT_EQ(read->mVirtualTransparency, 7u);
    EXPECT_FALSE(read->mWindow);
    EXPECT_EQ(sl::test::TextOfValue(static_cast<ApplicationWindowRMI*>(nullptr)),
              sl::test::MessageAround(
                  "\t<Val type=\"ApplicationWindow\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/>\n"));
}

// "beta" shares the window, "alpha" is the partner that holds its image.
class ApplicationWindowPeerTest : public service_layer::test::SharedObjectPeers<ApplicationWindowRMI> {
protected:
    ApplicationWindowPeerTest()
    {
        Ptr<ApplicationWindowRMI> original(new ApplicationWindowRMI(nullptr));
        original->InitFromWindow(MakeWindow(12, "Shared"));
        Share(original, "window");
    }
};

TEST_F(ApplicationWindowPeerTest, APeersRequestComesBackAsTheEventAndAPeersEventChangesNothing)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    EXPECT_EQ(mImage->mWindowTitle, "Shared");
    EXPECT_EQ(mImage->mShowState, WindowNodeInterface::HIDDEN);
    sl::test::RecordingSink watcher;
    (*mBeta)->ConnectSink(0, watcher);
    sl::test::AddSubscriber(*mOriginal, watcher.mSinkId);
    InvokeListener notified(*mOriginal);

    sl::AdressLabel request(BetaChannel());
    request.mObjectPath = "window";
    mImage->RemoteInvoke(request, &ApplicationWindowRMI::SetWindowBehaviourRequest, WindowNodeInterface::SHOW_SHAPE,
                         128u);
    EXPECT_EQ(mOriginal->mShowState, WindowNodeInterface::SHOW_SHAPE);
    EXPECT_EQ(mImage->mShowState, WindowNodeInterface::SHOW_SHAPE) << "the image got the event";
    EXPECT_EQ(mImage->mVirtualTransparency, 0u);
    const std::vector<sl::test::SentCall> sent = sl::test::CallsTo(watcher);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mMethod, "OnWindowBehaviourChangedEvent");
    EXPECT_EQ(sent[0].mValues, (std::vector<std::string>{"1", "128"}));
    EXPECT_FALSE(notified.objects.empty()) << "the host hears of the request";

    // The partner sends the event itself: only an original's images take it.
    hx::test::LogCapture log;
    watcher.Clear();
    Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(
        "<Msg><Cmd ref=\"window\" foo=\"OnWindowBehaviourChangedEvent\"><Val val=\"0\"/><Val val=\"5\"/></Cmd></Msg>");
    package->mSenderId = AlphaChannel();
    (*mBeta)->WriteEvent(package);
    EXPECT_EQ(mOriginal->mShowState, WindowNodeInterface::SHOW_SHAPE);
    EXPECT_EQ(mImage->mShowState, WindowNodeInterface::SHOW_SHAPE);
    EXPECT_EQ(watcher.Count(), 0u);
    EXPECT_NE(log.last().find("OnWindowBehaviourChangedEvent"), std::string::npos) << log.last();
    (*mBeta)->DisconnectAll(0);
}

}  // namespace
