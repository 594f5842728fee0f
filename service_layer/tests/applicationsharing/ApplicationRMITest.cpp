#include "applicationsharing/ApplicationRMI.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "SharedObjectPeers.h"
#include "support/TestSinks.h"
#include "capture/mac_osx/SingleWindow.h"
#include "reflection/ClassVersion.h"
#include "reflection/RpcProperty.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;
using service::applicationsharing::ApplicationRMI;
using service::applicationsharing::ApplicationWindowRMI;
using Window = hx::windows::TopLevelWindowInfo;

// A window of a given process, desktop and type.
class ProcessTestWindow : public hx::windows::SingleWindow {
public:
    ProcessTestWindow(uint32_t handle, int64_t process, uint32_t type, const std::string& title)
        : SingleWindow(handle, static_cast<TopLevelWindowInfoType>(type)), mProcess(process), mTitle(title)
    {
        SetDesktopName("Workspace1");
    }
    int64_t GetOwningProcess() const override { return mProcess; }
    const std::string& GetWindowName() const override { return mTitle; }

    int64_t mProcess;
    std::string mTitle;
};

Ptr<Window> MakeProcessWindow(uint32_t handle, int64_t process = 5, uint32_t type = 0,
                              const std::string& title = "Editor")
{
    return Ptr<Window>(new ProcessTestWindow(handle, process, type, title));
}

std::vector<std::string> CodeNamesOf(const std::vector<const sl::TypeInfo*>& types)
{
    std::vector<std::string> names;
    for (const sl::TypeInfo* type : types) {
        names.push_back(type->mXmlName + " " + type->GetCppName());
    }
    return names;
}

TEST(ApplicationRecordTest, NamesTheClassAsPeersSeeIt)
{
    const sl::TypeInfo* type = ApplicationRMI::GetStaticTypeInfo();
    EXPECT_EQ(type->mXmlName, "Application");
    EXPECT_EQ(type->GetCppName(), "service::applicationsharing::ApplicationRMI");
    EXPECT_EQ(type->mTraits, sl::TypeInfo::IS_CLASS);
    EXPECT_EQ(type->mTransportClass, 9);
    EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type->mCustomTraits, (std::map<std::string, uint32_t>{{"IEX_BEHAVIOUR_TRAIT", 4}}));
    ASSERT_NE(type->mClassVersion, nullptr);
    EXPECT_EQ(type->mClassVersion->mType, sl::ClassVersion::REFLECTED_CLASS);
    EXPECT_EQ(type->mClassVersion->mClassId, 0x8E22);
    const std::string name = "ApplicationRMI";
    const auto crc = hx::test::Crcmod("crc-16-usb", std::vector<uint8_t>(name.begin(), name.end()), {0, name.size()});
    ASSERT_TRUE(crc && crc->size() == 1) << "python3-crcmod is needed (scripts/setup.sh installs it)";
    EXPECT_EQ((*crc)[0], 0x8E22);
    EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(type->mClassVersion->GetCompatibleVersion(), "1.29");
    EXPECT_EQ(ApplicationRMI().InitTypeInfo(), type);
    Ptr<sl::IExternizable> made(type->mCreateClass("app", false, 0, 0));
    EXPECT_EQ(made->GetTypeInfo(), type);
    EXPECT_EQ(made->GetInstanceName(), "app");

    struct Method {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Method methods[] = {
        {"OnWindowAddedEvent", {"ApplicationWindow hx::smart_ptr::Ptr<service::applicationsharing::ApplicationWindowRMI>"}},
        {"OnWindowRemovedEvent", {"xs:string std::string"}},
    };
    ASSERT_EQ(type->mMethodList.size(), std::size(methods));
    for (size_t i = 0; i < std::size(methods); ++i) {
        SCOPED_TRACE(methods[i].name);
        const sl::MethodInfo* method = type->mMethodList[i];
        EXPECT_EQ(method->mName, methods[i].name);
        EXPECT_EQ(method->mAttributes, sl::MethodInfo::IS_EVENT);
        EXPECT_EQ(CodeNamesOf(method->mSignature->mArgumentTypes), methods[i].arguments);
    }

    const std::vector<std::string> properties = {
        "mWindows sl:array[ApplicationWindow] "
        "std::set<hx::smart_ptr::Ptr<service::applicationsharing::ApplicationWindowRMI>>",
        "mProcess File hx::smart_ptr::Ptr<service::filesystem::FileRMI>",
        "mOwningDesktop xs:string std::string",
        "mProcessID xs:long ACE_INT64",
    };
    ASSERT_EQ(type->mPropertyList.size(), properties.size());
    for (size_t i = 0; i < properties.size(); ++i) {
        const sl::PropertyInfo* property = type->mPropertyList[i];
        EXPECT_EQ(property->mName + " " + property->mType->mXmlName + " " + property->mType->GetCppName(),
                  properties[i]);
        EXPECT_EQ(property->GetComment(), "");
    }
}

TEST(ApplicationRecordTest, PointersAndSetsOfApplicationsHaveTheirRecords)
{
    using Set = std::set<Ptr<ApplicationRMI>, ApplicationRMI::SortWindowForApplication>;
    const sl::TypeInfo* pointer = sl::RpcProperty<Ptr<ApplicationRMI>>::GetStaticTypeInfo();
    EXPECT_EQ(pointer->mXmlName, "Application");
    EXPECT_EQ(pointer->GetCppName(), "hx::smart_ptr::Ptr<service::applicationsharing::ApplicationRMI>");
    EXPECT_EQ(pointer->mTraits & sl::TypeInfo::IS_SMART_POINTER, sl::TypeInfo::IS_SMART_POINTER);
    EXPECT_EQ(pointer->mElementType, ApplicationRMI::GetStaticTypeInfo());
    const sl::TypeInfo* set = sl::RpcProperty<Set>::GetStaticTypeInfo();
    EXPECT_EQ(set->mXmlName, "sl:array[Application]");
    EXPECT_EQ(set->GetCppName(), "std::set<hx::smart_ptr::Ptr<service::applicationsharing::ApplicationRMI>>");
    EXPECT_EQ(set->mTraits & sl::TypeInfo::IS_ARRAY, sl::TypeInfo::IS_ARRAY);
    EXPECT_EQ(set->mElementType, pointer);
}

TEST(ApplicationTest, TheFirstWindowGivesProcessDesktopAndKind)
{
    struct Case {
        uint32_t type;
        uint32_t kind;
    };
    const Case cases[] = {
        {0, 0},
        {ApplicationWindowRMI::IS_DESKTOP, 4},
        {ApplicationWindowRMI::IS_TASKBAR, 8},
        {ApplicationWindowRMI::IS_DESKTOP | ApplicationWindowRMI::IS_TASKBAR, 4},
        {ApplicationWindowRMI::IS_DIALOG | ApplicationWindowRMI::IS_TOP_MOST | 0x80000000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ApplicationRMI application;
        application.InitFromWindow(MakeProcessWindow(3, -42, c.type));
        EXPECT_EQ(application.mApplicationType, c.kind);
        EXPECT_EQ(application.mProcessID, -42);
        EXPECT_EQ(application.mOwningDesktop, "Workspace1");
        EXPECT_FALSE(application.mProcess) << "no host, no process file";
        EXPECT_TRUE(application.mWindows.empty()) << "the first window is added apart";
    }
}

TEST(ApplicationTest, ApplicationsSortByProcessThenDesktopThenTaskbar)
{
    auto make = [](int64_t process, uint32_t kind) {
        Ptr<ApplicationRMI> application(new ApplicationRMI());
        application->mProcessID = process;
        application->mApplicationType = kind;
        return application;
    };
    const Ptr<ApplicationRMI> taskbar = make(1, 8);
    const Ptr<ApplicationRMI> desktop = make(9, 4);
    const Ptr<ApplicationRMI> seven = make(7, 0);
    const Ptr<ApplicationRMI> five = make(5, 0);
    const Ptr<ApplicationRMI> negative = make(-1, 0);
    const Ptr<ApplicationRMI> zero = make(0, 0);
    std::set<Ptr<ApplicationRMI>, ApplicationRMI::SortWindowForApplication> set = {
        taskbar, desktop, seven, five, zero, negative, make(3, 4), make(5, 0), make(2, 8)};
    EXPECT_EQ(std::vector<Ptr<ApplicationRMI>>(set.begin(), set.end()),
              (std::vector<Ptr<ApplicationRMI>>{negative, zero, five, seven, desktop, taskbar}));
    ApplicationRMI::SortWindowForApplication less;
    EXPECT_FALSE(less(desktop, make(3, 4)));
    EXPECT_FALSE(less(make(3, 4), desktop)) << "all desktops are one element";
    EXPECT_TRUE(less(Ptr<ApplicationRMI>(), negative));
}

TEST(ApplicationTest, ASearchByKeyMatchesTheApplicationOrder)
{
    using Key = ApplicationRMI::SortWindowForApplication::Key;
    std::set<Ptr<ApplicationRMI>, ApplicationRMI::SortWindowForApplication> set = {Ptr<ApplicationRMI>()};
    for (const Key& key : {Key{-1, 0}, Key{5, 0}, Key{9, 4}, Key{1, 8}}) {
        Ptr<ApplicationRMI> application(new ApplicationRMI());
        application->mProcessID = key.mProcessID;
        application->mApplicationType = key.mApplicationType;
        set.insert(application);
    }
    struct Case {
        Key key;
        bool found;
        int64_t process;
    };
    const Case cases[] = {
        {{-1, 0}, true, -1}, {{5, 0}, true, 5},  {{9, 4}, true, 9},  {{3, 4}, true, 9},
        {{2, 8}, true, 1},   {{6, 0}, false, 0}, {{0, 0}, false, 0}, {{-2, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key.mProcessID << "/" << c.key.mApplicationType);
        const auto found = set.find(c.key);
        ASSERT_EQ(found != set.end(), c.found);
        if (c.found) {
            EXPECT_EQ((*found)->mProcessID, c.process);
        }
    }
}

TEST(ApplicationTest, WindowsSortByUnsignedHandle)
{
    ApplicationRMI application;
    application.AddWindow(MakeProcessWindow(0xFFFFFFFF));
    application.AddWindow(MakeProcessWindow(1));
    ASSERT_EQ(application.mWindows.size(), 2u);
    EXPECT_EQ((*application.mWindows.begin())->mWindow->GetSystemWindowHandle(), 1u);
    EXPECT_EQ((*application.mWindows.rbegin())->mWindow->GetSystemWindowHandle(), 0xFFFFFFFFu);
}

TEST(ApplicationTest, TheDebugPrintNamesTheApplicationAndIndentsItsWindows)
{
    struct Case {
        uint32_t kind;
        const char* nativePath;  // null: no process file
        std::string expected;
    };
    const Case cases[] = {
        {4, nullptr,
         "ApplicationRMI: Desktop\n    ApplicationWindowRMI: \"Editor\" (0x2)\n"
         "    ApplicationWindowRMI: \"Editor\" (0x10)\n"},
        {12, nullptr, "ApplicationRMI: Desktop\n    ApplicationWindowRMI: \"Editor\" (0x2)\n"
                      "    ApplicationWindowRMI: \"Editor\" (0x10)\n"},
        {8, nullptr, "ApplicationRMI: Taskbar\n    ApplicationWindowRMI: \"Editor\" (0x2)\n"
                     "    ApplicationWindowRMI: \"Editor\" (0x10)\n"},
        {0, nullptr, "ApplicationRMI: \n    ApplicationWindowRMI: \"Editor\" (0x2)\n"
                     "    ApplicationWindowRMI: \"Editor\" (0x10)\n"},
        {4, "/usr/bin/editor", "ApplicationRMI: /usr/bin/editor\n    ApplicationWindowRMI: \"Editor\" (0x2)\n"
                               "    ApplicationWindowRMI: \"Editor\" (0x10)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ApplicationRMI application;
        application.mApplicationType = c.kind;
        if (c.nativePath) {
            application.mProcess = new service::filesystem::FileRMI();
            application.mProcess->mNativePath = c.nativePath;
        }
        application.AddWindow(MakeProcessWindow(16));
        application.AddWindow(MakeProcessWindow(2));
        application.mWindows.insert(Ptr<ApplicationWindowRMI>());  // as a message naming no known window leaves it
        std::ostringstream os;
        os << application;
        EXPECT_EQ(os.str(), c.expected);
        std::ostringstream after;
        after << hx::tab << "x";
        EXPECT_EQ(after.str(), "x") << "the indentation is back";
    }
}

TEST(ApplicationTest, AnApplicationRoundTripsThroughXmlWithItsWindows)
{
    Ptr<ApplicationRMI> written(new ApplicationRMI());
    written->InitFromWindow(MakeProcessWindow(4, -5000000000, 0, "A & B"));
    written->AddWindow(MakeProcessWindow(4, -5000000000, 0, "A & B"));
    written->AddWindow(MakeProcessWindow(9, -5000000000, 0, "C"));
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    sl::RpcProperty<ApplicationRMI>::Serialize(*writer, written.get());
    const Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
    const std::string text = sl::test::PacketText(*packet);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text)) << text;
    EXPECT_NE(text.find("-5000000000"), std::string::npos) << text;

    Ptr<ApplicationRMI> read(new ApplicationRMI());
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*packet));
    sl::RpcProperty<ApplicationRMI>::Deserialize(read.get(), *reader);
    ASSERT_EQ(reader->GetReadError(), hx::NoError) << text;
    EXPECT_EQ(read->mProcessID, -5000000000);
    EXPECT_EQ(read->mOwningDesktop, "Workspace1");
    EXPECT_EQ(read->mApplicationType, 0u) << "the kind stays home";
    EXPECT_FALSE(read->mProcess);
    ASSERT_EQ(read->mWindows.size(), 2u);
    std::set<std::string> titles;
    for (const Ptr<ApplicationWindowRMI>& window : read->mWindows) {
        titles.insert(window->mWindowTitle);
    }
    EXPECT_EQ(titles, (std::set<std::string>{"A & B", "C"}));
    EXPECT_EQ(sl::test::TextOfValue(static_cast<ApplicationRMI*>(nullptr)),
              sl::test::MessageAround("\t<Val type=\"Application\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/>\n"));
}

// A server whose one peer records what it is sent.
class ApplicationSendTest : public ::testing::Test {
protected:
    ApplicationSendTest() : mServer("host/") { mServer->ConnectSink(0, mSink); }
    ~ApplicationSendTest() override { mServer->DisconnectAll(0); }

    sl::test::TestServer mServer;
    sl::test::RecordingSink mSink;
};

TEST_F(ApplicationSendTest, WindowsComeAndGoOncePerHandle)
{
    struct Case {
        const char* what;
        std::function<void(ApplicationRMI&)> act;
        std::vector<std::string> methods;
        std::vector<uint32_t> handles;
    };
    const Case cases[] = {
        {"one window object per handle, one announcement",
         [](ApplicationRMI& a) {
             a.AddWindow(MakeProcessWindow(7));
             a.AddWindow(MakeProcessWindow(7, 5, 0, "Other"));
         },
         {"OnWindowAddedEvent"}, {7}},
        {"removing an unknown window sends nothing", [](ApplicationRMI& a) { a.RemoveWindow(MakeProcessWindow(8)); },
         {}, {}},
        {"a removal is announced, then the object is gone",
         [](ApplicationRMI& a) {
             a.AddWindow(MakeProcessWindow(7));
             a.AddWindow(MakeProcessWindow(3));
             a.RemoveWindow(MakeProcessWindow(7));
         },
         {"OnWindowAddedEvent", "OnWindowAddedEvent", "OnWindowRemovedEvent"}, {3}},
        {"a null window changes nothing",
         [](ApplicationRMI& a) {
             a.AddWindow(Ptr<Window>());
             a.RemoveWindow(Ptr<Window>());
         },
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<ApplicationRMI> application(new ApplicationRMI(nullptr));
        application->SetPath("app_5");
        mServer.Publish(application.get());
        sl::test::AddSubscriber(*application, mSink.mSinkId);
        mSink.Clear();

        c.act(*application);
        std::vector<std::string> texts;
        const std::vector<sl::test::SentCall> sent = sl::test::CallsTo(mSink, &texts);
        std::vector<std::string> methods;
        for (const sl::test::SentCall& call : sent) {
            EXPECT_EQ(call.mReference, "host/app_5");
            methods.push_back(call.mMethod);
        }
        EXPECT_EQ(methods, c.methods);
        EXPECT_TRUE(texts.empty() || sl::test::XmlLintAccepts(texts));
        std::vector<uint32_t> handles;
        for (const Ptr<ApplicationWindowRMI>& window : application->mWindows) {
            handles.push_back(window->mWindow->GetSystemWindowHandle());
        }
        EXPECT_EQ(handles, c.handles);
        mServer->RemoveObject(application.get());
    }
}

TEST_F(ApplicationSendTest, TheAddedWindowTravelsWholeAndTheRemovedOneByName)
{
    Ptr<ApplicationRMI> application(new ApplicationRMI(nullptr));
    application->SetPath("app_5");
    mServer.Publish(application.get());
    sl::test::AddSubscriber(*application, mSink.mSinkId);
    application->AddWindow(MakeProcessWindow(7, 5, 0, "Notes <draft>"));
    ASSERT_EQ(application->mWindows.size(), 1u);
    const std::string name = (*application->mWindows.begin())->GetInstanceName();
    EXPECT_FALSE(name.empty());
    application->RemoveWindow(MakeProcessWindow(7));
    std::vector<std::string> texts;
    const std::vector<sl::test::SentCall> sent = sl::test::CallsTo(mSink, &texts);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("Notes &lt;draft&gt;"), std::string::npos) << texts[0];
    EXPECT_EQ(sent[1].mMethod, "OnWindowRemovedEvent");
    EXPECT_EQ(sent[1].mValues, std::vector<std::string>{name});
    EXPECT_TRUE(application->mWindows.empty());
    mServer->RemoveObject(application.get());
}

TEST(ApplicationTest, WithoutAServerWindowsComeAndGoSilently)
{
    ApplicationRMI application;
    application.AddWindow(MakeProcessWindow(1));
    application.AddWindow(MakeProcessWindow(2));
    application.RemoveWindow(MakeProcessWindow(1));
    ASSERT_EQ(application.mWindows.size(), 1u);
    EXPECT_EQ(application.FindWindow(MakeProcessWindow(2)), *application.mWindows.begin());
    EXPECT_FALSE(application.FindWindow(MakeProcessWindow(1)));
}

// "beta" shares the application with one window, "alpha" holds its image.
class ApplicationPeerTest : public service_layer::test::SharedObjectPeers<ApplicationRMI> {
protected:
    ApplicationPeerTest()
    {
        Ptr<ApplicationRMI> original(new ApplicationRMI(nullptr));
        original->InitFromWindow(MakeProcessWindow(12, 77, 0, "Shared"));
        original->AddWindow(MakeProcessWindow(12, 77, 0, "Shared"));
        Share(original, "app");
    }
};

TEST_F(ApplicationPeerTest, TheImageSeesTheWindowsAndAPeersEventsChangeNothing)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    EXPECT_EQ(mImage->mProcessID, 77);
    EXPECT_EQ(mImage->mOwningDesktop, "Workspace1");
    ASSERT_EQ(mImage->mWindows.size(), 1u);
    EXPECT_EQ((*mImage->mWindows.begin())->mWindowTitle, "Shared");

    const std::string windowName = (*mOriginal->mWindows.begin())->GetInstanceName();
    struct Call {
        const char* method;
        std::string values;
    };
    const Call calls[] = {
        {"OnWindowRemovedEvent", "<Val type=\"xs:string\" val=\"" + windowName + "\"/>"},
        {"OnWindowAddedEvent", "<Val type=\"ApplicationWindow\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/>"},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.method);
        hx::test::LogCapture log;
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(
            std::string("<Msg><Cmd ref=\"app\" foo=\"") + call.method + "\">" + call.values + "</Cmd></Msg>");
        package->mSenderId = AlphaChannel();
        (*mBeta)->WriteEvent(package);
        EXPECT_EQ(mOriginal->mWindows.size(), 1u);
        EXPECT_NE(log.last().find(std::string("may not call app::") + call.method), std::string::npos)
            << log.last();
    }
    (*mBeta)->DisconnectAll(0);
}

}  // namespace
