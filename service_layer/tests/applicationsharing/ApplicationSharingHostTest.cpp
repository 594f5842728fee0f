#include "applicationsharing/ApplicationSharingHostRMI.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ExternalTool.h"
#include "support/HandTicks.h"
#include "HostTestSupport.h"
#include "LogCapture.h"
#include "filesystem/SharedFileDirectory.h"
#include "TestSupport.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"
#include "reflection/ClassVersion.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/LayerTimer.h"
#include "unix/Process.h"

namespace {

using hx::smart_ptr::Ptr;
using host_test::CountingWindowManager;
using host_test::HostWindowList;
using service::applicationsharing::ApplicationRMI;
using service::applicationsharing::ApplicationSharingHostRMI;
using service::applicationsharing::ApplicationWindowRMI;
using Host = ApplicationSharingHostRMI;
using Info = hx::windows::TopLevelWindowInfo;

std::vector<std::string> TypeNamesOf(const std::vector<const sl::TypeInfo*>& types)
{
    std::vector<std::string> names;
    for (const sl::TypeInfo* type : types) {
        names.push_back(type->mXmlName + " " + type->GetCppName());
    }
    return names;
}

TEST(ApplicationSharingHostRecordTest, ListsTheVocabularyInOrder)
{
    const sl::TypeInfo* type = Host::GetStaticTypeInfo();
    EXPECT_EQ(type->mXmlName, "ApplicationSharingHost");
    EXPECT_EQ(type->GetCppName(), "service::applicationsharing::ApplicationSharingHostRMI");
    EXPECT_EQ(type->mTraits, sl::TypeInfo::IS_CLASS);
    EXPECT_EQ(type->mTransportClass, 9);
    EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type->mCustomTraits, (std::map<std::string, uint32_t>{{"IEX_BEHAVIOUR_TRAIT", 4}}));
    ASSERT_NE(type->mClassVersion, nullptr);
    EXPECT_EQ(type->mClassVersion->mType, sl::ClassVersion::REFLECTED_CLASS);
    EXPECT_EQ(type->mClassVersion->mClassId, 0xE977);
    for (const std::string name : {"ApplicationSharingHostRMI", "ApplicationRMI"}) {
        const auto crc =
            hx::test::Crcmod("crc-16-usb", std::vector<uint8_t>(name.begin(), name.end()), {0, name.size()});
        ASSERT_TRUE(crc && crc->size() == 1) << "python3-crcmod is needed (scripts/setup.sh installs it)";
        EXPECT_EQ((*crc)[0], name == "ApplicationRMI" ? 0x8E22 : 0xE977) << name;
    }
    EXPECT_EQ(ApplicationRMI::GetStaticTypeInfo()->mClassVersion->mClassId, 0x8E22);
    EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(type->mClassVersion->GetCompatibleVersion(), "1.29");

    struct Method {
        const char* name;
        int32_t attribute;
        std::vector<std::string> arguments;
    };
    const Method methods[] = {
        {"OnApplicationAddedEvent", sl::MethodInfo::IS_EVENT,
         {"Application hx::smart_ptr::Ptr<service::applicationsharing::ApplicationRMI>"}},
        {"OnApplicationRemovedEvent", sl::MethodInfo::IS_EVENT, {"xs:string std::string"}},
        {"OnVisibleAreaChangedEvent", sl::MethodInfo::IS_EVENT, {"sl:Region hx::Region"}},
        {"OnCapturingStateChangedEvent", sl::MethodInfo::IS_EVENT, {"xs:boolean bool", "xs:boolean bool"}},
        {"OnUAC_AccessStateChangedEvent", sl::MethodInfo::IS_EVENT, {"xs:boolean bool"}},
        {"AllowCapturingRequest", sl::MethodInfo::IS_REQUEST, {}},
        {"SetVisibleAreaRequest", sl::MethodInfo::IS_REQUEST, {"sl:Region hx::Region"}},
        {"PauseCapturingRequest", sl::MethodInfo::IS_REQUEST, {"xs:boolean bool"}},
        {"DenyCapturingRequest", sl::MethodInfo::IS_REQUEST, {}},
        {"AskUserForUAC_AccessRequest", sl::MethodInfo::IS_REQUEST, {}},
    };
    ASSERT_EQ(type->mMethodList.size(), std::size(methods));
    for (size_t i = 0; i < std::size(methods); ++i) {
        SCOPED_TRACE(methods[i].name);
        const sl::MethodInfo* method = type->mMethodList[i];
        EXPECT_EQ(method->mName, methods[i].name);
        EXPECT_EQ(method->mAttributes, methods[i].attribute);
        EXPECT_EQ(TypeNamesOf(method->mSignature->mArgumentTypes), methods[i].arguments);
        EXPECT_EQ(method->mSignature->mResultType->GetCppName(), "void");
        EXPECT_EQ(method->GetComment(), "");
    }
    const std::vector<std::string> properties = {
        "mApplicationList sl:array[Application] "
        "std::set<hx::smart_ptr::Ptr<service::applicationsharing::ApplicationRMI>>",
        "mCurrentInputDesktop xs:string std::string",
        "mVisibleArea sl:Region hx::Region",
        "mCapturingOnOff xs:boolean bool",
        "mPauseCapturingOnOff xs:boolean bool",
        "mDesktopSwitchingEnabled xs:boolean bool",
    };
    ASSERT_EQ(type->mPropertyList.size(), properties.size());
    for (size_t i = 0; i < properties.size(); ++i) {
        const sl::PropertyInfo* property = type->mPropertyList[i];
        EXPECT_EQ(property->mName + " " + property->mType->mXmlName + " " + property->mType->GetCppName(),
                  properties[i]);
        EXPECT_EQ(property->GetComment(), "");
    }
}

TEST(ApplicationSharingHostRecordTest, TheFactoryMakesABareHost)
{
    const sl::TypeInfo* type = Host::GetStaticTypeInfo();
    Ptr<sl::IExternizable> named(type->mCreateClass("peer_host", false, 0, 0));
    EXPECT_EQ(named->GetTypeInfo(), type);
    EXPECT_EQ(named->GetInstanceName(), "peer_host");
    Ptr<sl::IExternizable> unnamed(type->mCreateClass("", false, 0, 0));
    EXPECT_FALSE(unnamed->GetInstanceName().empty()) << "it keeps its own generated name";
    auto* host = static_cast<Host*>(unnamed.get());
    EXPECT_TRUE(host->mApplicationList.empty());
    EXPECT_FALSE(host->mCapturingOnOff);
    EXPECT_FALSE(host->mPauseCapturingOnOff);
    EXPECT_FALSE(host->mDesktopSwitchingEnabled);
    EXPECT_FALSE(host->GetWindowManager());
}

// A host on a server whose one peer records what it is sent, over the
// test's window list; the layer timer is ticked by hand.
class HostTest : public ::testing::Test {
protected:
    HostTest() : mServer("host/") { mServer->ConnectSink(0, mSink); }
    ~HostTest() override
    {
        mHost = nullptr;
        mServer->DisconnectAll(0);
        mList.reset();
        hx::MessageLoop::ReleaseSingleton();
    }

    // The host made as the provider makes it; the sink subscribes to it at
    // once, before anything is announced.
    void Make(Ptr<CountingWindowManager> manager = {}, bool switching = false)
    {
        mManager = manager;
        mFirstRead = true;
        mSwitching.mOnState = [this] {
            if (std::exchange(mFirstRead, false)) {
                sl::IExternizable* made = mServer->GetIExternizableInstance(Host::mDefaultName);
                ASSERT_NE(made, nullptr) << "registered before the first poll";
                sl::test::AddSubscriber(*made, mSink.mSinkId);
            }
        };
        mHost = new Host(*mServer.mServer, &mFiles, Ptr<service_layer::WindowManagerInterface>(manager.get()),
                         nullptr, nullptr, switching ? &mSwitching : nullptr);
        sl::test::AddSubscriber(*mHost, mSink.mSinkId);
    }
    // The methods sent since the last look, with their values.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> texts;
        std::vector<std::string> calls;
        for (const sl::test::SentCall& call : sl::test::CallsTo(mSink, &texts)) {
            std::string line = call.mMethod;
            if (call.mMethod.find("Window") == std::string::npos && call.mMethod != "OnApplicationAddedEvent" &&
                call.mMethod != "OnApplicationRemovedEvent") {
                for (const std::string& value : call.mValues) {
                    line += " " + value;
                }
            }
            calls.push_back(line);
        }
        EXPECT_TRUE(texts.empty() || sl::test::XmlLintAccepts(texts));
        mSink.Clear();
        return calls;
    }
    std::vector<int64_t> Processes() const
    {
        std::vector<int64_t> ids;
        for (const Ptr<ApplicationRMI>& application : mHost->mApplicationList) {
            ids.push_back(application->mApplicationType != 0 ? -100 - static_cast<int64_t>(application->mApplicationType)
                                                              : application->mProcessID);
        }
        return ids;
    }

    void Tick(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            mTicks.mNow += 16000;
            mTimer.Tick();
        }
    }
    // Each application's windows by handle.
    std::vector<std::vector<uint32_t>> Windows() const
    {
        std::vector<std::vector<uint32_t>> all;
        for (const Ptr<ApplicationRMI>& application : mHost->mApplicationList) {
            all.emplace_back();
            for (const Ptr<ApplicationWindowRMI>& window : application->mWindows) {
                all.back().push_back(window->mWindow->GetSystemWindowHandle());
            }
        }
        return all;
    }

    sl::test::HandTicks mTicks;
    hx::LayerTimer mTimer{16, mTicks};
    sl::test::TestServer mServer;
    sl::test::RecordingSink mSink;
    std::unique_ptr<HostWindowList> mList = std::make_unique<HostWindowList>();
    host_test::CountingFileSystem mFiles;
    host_test::PolledSwitching mSwitching;
    bool mFirstRead = true;
    Ptr<CountingWindowManager> mManager;
    Ptr<Host> mHost;
};

TEST_F(HostTest, RegistersUnderItsNameAndPublishesTheListedWindows)
{
    mList->Put(3, 7);
    mList->Put(4, 7);
    mList->Put(9, 2);
    Make();
    EXPECT_EQ(mServer->GetIExternizableInstance("DefaultAppCfg"), mHost.get());
    EXPECT_EQ(mHost->GetInstanceName(), "DefaultAppCfg");
    EXPECT_EQ(Processes(), (std::vector<int64_t>{2, 7}));
    EXPECT_EQ((*mHost->mApplicationList.rbegin())->mWindows.size(), 2u);
}

// What the host's application signal told: change, then the process id.
// Like a partner that follows what it learns of, it makes the sink a
// subscriber of each announced application and its windows.
class ApplicationSignalListener : public hx::delegate::comfort::CallBack {
public:
    explicit ApplicationSignalListener(int32_t sink) : mSink(sink) {}
    ~ApplicationSignalListener() { disconnect_all(); }
    void On(Info::WindowChange change, Ptr<ApplicationRMI> application)
    {
        mSeen.push_back(std::to_string(change) + " " + std::to_string(application->mProcessID));
        if (change == Host::APPLICATION_ADDED) {
            sl::test::AddSubscriber(*application, mSink);
            for (const Ptr<ApplicationWindowRMI>& window : application->mWindows) {
                sl::test::AddSubscriber(*window, mSink);
            }
        }
    }
    int32_t mSink;
    std::vector<std::string> mSeen;
};

struct WindowEventCase {
    const char* what;
    std::function<void(HostWindowList&)> act;
    std::vector<std::string> sent;
    std::vector<int64_t> applications;  // process ids; desktop -104, taskbar -108
    std::vector<std::vector<uint32_t>> windows;
    std::vector<std::string> signals;
};

TEST_F(HostTest, WindowEventsChangeTheApplicationsAsTheTableSays)
{
    const WindowEventCase cases[] = {
        {"a window of a process with an application joins it, no application is announced",
         [](HostWindowList& l) {
             l.Put(3, 7);
             l.Raise(Info::WindowCreated, 3);
             l.Put(4, 7);
             l.Raise(Info::WindowCreated, 4);
         },
         {"OnApplicationAddedEvent", "OnWindowAddedEvent"}, {7}, {{3, 4}}, {"4 7"}},
        {"the same window twice: one window object",
         [](HostWindowList& l) {
             l.Put(3, 7);
             l.Raise(Info::WindowCreated, 3);
             l.Raise(Info::WindowCreated, 3);
             l.Raise(Info::WindowCreated | 0x4u, 3);
         },
         {"OnApplicationAddedEvent"}, {7}, {{3}}, {"4 7"}},
        {"desktop over taskbar, grouping and order: processes by signed id, then desktop, then taskbar",
         [](HostWindowList& l) {
             for (const auto& [handle, process, type] : std::vector<std::tuple<uint32_t, int64_t, uint32_t>>{
                      {12, 5, Info::IS_TASKBAR}, {10, 3, Info::IS_DESKTOP},
                      {11, 4, Info::IS_DESKTOP | Info::IS_TASKBAR}, {0xFFFFFFFF, -1, 0}, {14, 0, 0},
                      {15, 5, 0}, {1, -1, 0}}) {
                 l.Put(handle, process, type);
                 l.Raise(Info::WindowCreated, handle);
             }
         },
         {"OnApplicationAddedEvent", "OnApplicationAddedEvent", "OnWindowAddedEvent", "OnApplicationAddedEvent",
          "OnApplicationAddedEvent", "OnApplicationAddedEvent", "OnWindowAddedEvent"},
         {-1, 0, 5, -104, -108}, {{1, 0xFFFFFFFF}, {14}, {15}, {10, 11}, {12}},
         {"4 5", "4 3", "4 -1", "4 0", "4 5"}},
        {"a window gone before it is added publishes nothing",
         [](HostWindowList& l) { l.Raise(Info::WindowCreated, host_test::MakeWindow(8, 7)); }, {}, {}, {}, {}},
        {"the last window goes: its removal, then the application's",
         [](HostWindowList& l) {
             l.Put(3, 7);
             l.Raise(Info::WindowCreated, 3);
             l.Raise(Info::WindowDestroyed, 3);
         },
         {"OnApplicationAddedEvent", "OnWindowRemovedEvent", "OnApplicationRemovedEvent"}, {}, {},
         {"4 7", "8 7"}},
        {"created and destroyed together is a removal",
         [](HostWindowList& l) {
             l.Put(3, 7);
             l.Put(4, 7);
             l.Raise(Info::WindowCreated, 3);
             l.Raise(Info::WindowCreated, 4);
             l.Raise(Info::WindowCreated | Info::WindowDestroyed, 3);
         },
         {"OnApplicationAddedEvent", "OnWindowAddedEvent", "OnWindowRemovedEvent"}, {7}, {{4}}, {"4 7"}},
        {"removing an unknown window sends nothing",
         [](HostWindowList& l) {
             l.Put(3, 7);
             l.Raise(Info::WindowCreated, 3);
             l.Raise(Info::WindowDestroyed, host_test::MakeWindow(9, 7));
             l.Raise(Info::WindowDestroyed, host_test::MakeWindow(9, 8));
         },
         {"OnApplicationAddedEvent"}, {7}, {{3}}, {"4 7"}},
        {"a replay of a known window refreshes it; the brackets with no window do nothing",
         [](HostWindowList& l) {
             l.Put(3, 7);
             l.Raise(Info::WindowCreated, 3);
             l.Raise(0x8000, Ptr<Info>());
             l.Raise(0x13F0, 3);
             l.Raise(0x10000, Ptr<Info>());
             l.Raise(0x10, 3);
         },
         {"OnApplicationAddedEvent", "OnWindowPropertiesChangedEvent"}, {7}, {{3}}, {"4 7"}},
    };
    for (const WindowEventCase& c : cases) {
        SCOPED_TRACE(c.what);
        mList.reset();
        mList = std::make_unique<HostWindowList>();
        Make();
        ApplicationSignalListener listener(mSink.mSinkId);
        mHost->mApplicationSignal.connect(&listener, &ApplicationSignalListener::On);
        c.act(*mList);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(Processes(), c.applications);
        EXPECT_EQ(Windows(), c.windows);
        EXPECT_EQ(listener.mSeen, c.signals);
        mHost = nullptr;
    }
}

TEST_F(HostTest, AnApplicationIsAnnouncedWholeAndRemovedByName)
{
    Make();
    ApplicationSignalListener listener(mSink.mSinkId);
    mHost->mApplicationSignal.connect(&listener, &ApplicationSignalListener::On);
    mList->Put(3, 7, 0, "Notes <draft>");
    mList->Raise(Info::WindowCreated, 3);
    ASSERT_EQ(mHost->mApplicationList.size(), 1u);
    const std::string name = (*mHost->mApplicationList.begin())->GetInstanceName();
    std::vector<std::string> texts;
    sl::test::CallsTo(mSink, &texts);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Notes &lt;draft&gt;"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("ApplicationWindow"), std::string::npos) << "the window travels with it";
    mSink.Clear();
    mList->Raise(Info::WindowDestroyed, 3);
    const std::vector<sl::test::SentCall> sent = sl::test::CallsTo(mSink);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].mMethod, "OnApplicationRemovedEvent");
    EXPECT_EQ(sent[1].mValues, std::vector<std::string>{name});
}

TEST_F(HostTest, ShowStatesReachTheNodesOfTheAttachedManager)
{
    Ptr<CountingWindowManager> manager(new CountingWindowManager());
    host_test::NotingNode& node = manager->AddNode(5);
    Make(manager);
    mList->Put(5, 7);
    mList->Put(6, 7);
    mList->Raise(Info::WindowCreated, 5);
    mList->Raise(Info::WindowCreated, 6);
    EXPECT_EQ(node.mShown, std::vector<std::string>{"hide"}) << "window objects start hidden";
    const Ptr<ApplicationWindowRMI> window = (*mHost->mApplicationList.begin())->FindWindow(mList->GetWindow(5));
    ASSERT_TRUE(window);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> shown;
    };
    const Step steps[] = {
        {"content", [&] { window->SetWindowBehaviourRequest(service_layer::WindowNodeInterface::SHOW_CONTENT, 0); },
         {"hide", "content 1"}},
        {"shape", [&] { window->SetWindowBehaviourRequest(service_layer::WindowNodeInterface::SHOW_SHAPE, 0); },
         {"hide", "content 1", "shape"}},
        {"state 3 leaves the node", [&] { window->SetWindowBehaviourRequest(ApplicationWindowRMI::SHOW_STATE{3}, 0); },
         {"hide", "content 1", "shape"}},
        {"a refresh applies nothing", [&] { mList->Raise(0x13F0, 5); }, {"hide", "content 1", "shape"}},
        {"hidden", [&] { window->SetWindowBehaviourRequest(service_layer::WindowNodeInterface::HIDDEN, 0); },
         {"hide", "content 1", "shape", "hide"}},
        {"0x4 applies it again, without a second connection",
         [&] {
             mList->Raise(0x4, 5);
             window->SetWindowBehaviourRequest(service_layer::WindowNodeInterface::SHOW_SHAPE, 0);
         },
         {"hide", "content 1", "shape", "hide", "hide", "shape"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(node.mShown, step.shown);
    }
    mHost->SetWindowManager(Ptr<service_layer::WindowManagerInterface>());
    window->SetWindowBehaviourRequest(service_layer::WindowNodeInterface::SHOW_CONTENT, 0);
    EXPECT_EQ(node.mShown.size(), 6u) << "no manager, no node";
}

// The capture requests go through the manager's peer path and announce
// what it reports afterwards.
TEST_F(HostTest, CaptureRequestsAnnounceTheStateTheManagerReports)
{
    struct Case {
        const char* what;
        bool grabbing, paused, refuse;
        std::function<void(Host&)> request;
        std::vector<std::string> calls;
        std::string sent;
        bool grabbingAfter, pausedAfter;
    };
    const Case cases[] = {
        {"deny", true, false, false, [](Host& h) { h.DenyCapturingRequest(); }, {"peer stop"},
         "OnCapturingStateChangedEvent false false", false, false},
        {"pause while grabbing", true, false, false, [](Host& h) { h.PauseCapturingRequest(true); }, {"peer pause"},
         "OnCapturingStateChangedEvent true true", true, true},
        {"resume", true, true, false, [](Host& h) { h.PauseCapturingRequest(false); }, {"peer resume"},
         "OnCapturingStateChangedEvent true false", true, false},
        {"allow", false, false, false, [](Host& h) { h.AllowCapturingRequest(); }, {"peer start"},
         "OnCapturingStateChangedEvent true false", true, false},
        {"allow refused without the local side's consent", false, false, true,
         [](Host& h) { h.AllowCapturingRequest(); }, {"peer start"}, "OnCapturingStateChangedEvent false false",
         false, false},
        {"resume refused over a local pause", true, true, true, [](Host& h) { h.PauseCapturingRequest(false); },
         {"peer resume"}, "OnCapturingStateChangedEvent true true", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<CountingWindowManager> manager(new CountingWindowManager());
        manager->mGrabbing = c.grabbing;
        manager->mPaused = c.paused;
        manager->mRefusePeer = c.refuse;
        Make(manager, true);
        mSink.Clear();
        const size_t before = manager->Calls().size();
        c.request(*mHost);
        const std::vector<std::string> calls = manager->Calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
                  c.calls);
        if (c.calls[0] == "peer start" || c.calls[0] == "peer stop") {
            EXPECT_EQ(manager->mSwitchingSeen, &mSwitching) << "the host's switching service goes with it";
        }
        EXPECT_EQ(Sent(), std::vector<std::string>{c.sent});
        EXPECT_EQ(mHost->mCapturingOnOff, c.grabbingAfter);
        EXPECT_EQ(mHost->mPauseCapturingOnOff, c.pausedAfter);
        mHost = nullptr;
    }
}

TEST_F(HostTest, WithoutAManagerTheRequestsDoNothingAndTheAreaIsStoredAsAsked)
{
    Make();
    mSink.Clear();
    mHost->AllowCapturingRequest();
    mHost->DenyCapturingRequest();
    mHost->PauseCapturingRequest(true);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(mHost->mCapturingOnOff);
    const hx::Region asked(hx::Rect(-100, -50, 3000, 2000));
    mHost->SetVisibleAreaRequest(asked);
    EXPECT_TRUE(mHost->mVisibleArea.Equals(asked)) << mHost->mVisibleArea;
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("OnVisibleAreaChangedEvent", 0), 0u) << sent[0];
}

TEST_F(HostTest, ANarrowedAreaIsAnnouncedAndKept)
{
    Ptr<CountingWindowManager> manager(new CountingWindowManager());
    Make(manager);
    mSink.Clear();
    mHost->SetVisibleAreaRequest(hx::Region(hx::Rect(-100, -100, 500, 500)));
    const hx::Region narrowed(hx::Rect(0, 0, 500, 500));
    EXPECT_TRUE(mHost->mVisibleArea.Equals(narrowed)) << mHost->mVisibleArea;
    EXPECT_TRUE(manager->GetVisibleMonitorRegion().Equals(narrowed));
    std::vector<std::string> texts;
    const std::vector<sl::test::SentCall> sent = sl::test::CallsTo(mSink, &texts);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mMethod, "OnVisibleAreaChangedEvent");
    Ptr<sl::XmlMessage> expected(new sl::XmlMessage());
    hx::Region copy = narrowed;
    sl::RpcProperty<hx::Region>::Serialize(*expected, &copy);
    const std::string region = sl::test::PacketText(*expected->GetBinaryPackage());
    const size_t at = region.find("<Val");
    ASSERT_NE(at, std::string::npos) << region;
    EXPECT_NE(texts[0].find(region.substr(at, region.find('\n', at) - at)), std::string::npos) << texts[0];
}

TEST_F(HostTest, TheConstructorTakesTheManagersStateAndArea)
{
    Ptr<CountingWindowManager> manager(new CountingWindowManager());
    manager->mScreen = hx::Rect(0, 0, 800, 600);
    manager->SetVisibleMonitorRegion(hx::Region(hx::Rect(0, 0, 1440, 900)));
    manager->mGrabbing = true;
    manager->mPaused = true;
    Make(manager, true);
    EXPECT_TRUE(mHost->mCapturingOnOff);
    EXPECT_TRUE(mHost->mPauseCapturingOnOff);
    EXPECT_TRUE(mHost->mVisibleArea.Equals(hx::Region(hx::Rect(0, 0, 800, 600)))) << mHost->mVisibleArea;
    EXPECT_EQ(manager->Listeners(), 1u);
    const std::vector<std::string> calls = manager->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "set region"), 2) << "the test's, then the host's";
}

TEST_F(HostTest, SetWindowManagerAttachesReplacesAndDetaches)
{
    Ptr<CountingWindowManager> first(new CountingWindowManager());
    Ptr<CountingWindowManager> second(new CountingWindowManager());
    second->mGrabbing = true;
    Make(first);
    EXPECT_EQ(first->Listeners(), 1u);
    mSink.Clear();
    const size_t calls = first->Calls().size();

    mHost->SetWindowManager(Ptr<service_layer::WindowManagerInterface>(first.get()));
    EXPECT_TRUE(Sent().empty()) << "the same manager again announces nothing";
    EXPECT_EQ(first->Calls().size(), calls);

    mHost->SetWindowManager(Ptr<service_layer::WindowManagerInterface>(second.get()));
    EXPECT_EQ(first->Listeners(), 0u);
    EXPECT_EQ(second->Listeners(), 1u);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "OnCapturingStateChangedEvent true false");
    EXPECT_EQ(mHost->GetWindowManager().get(), second.get());

    mHost->SetWindowManager(Ptr<service_layer::WindowManagerInterface>());
    EXPECT_EQ(second->Listeners(), 0u);
    EXPECT_TRUE(Sent().empty()) << "a detach only disconnects";
    EXPECT_FALSE(mHost->GetWindowManager());
    EXPECT_TRUE(mHost->mCapturingOnOff) << "the last announced state stays";

    // A manager without re-broadcasts is attached all the same.
    Ptr<CountingWindowManager> quiet(new CountingWindowManager());
    quiet->mOffersEvent = false;
    mHost->SetWindowManager(Ptr<service_layer::WindowManagerInterface>(quiet.get()));
    EXPECT_EQ(mHost->GetWindowManager().get(), quiet.get());
    EXPECT_EQ(quiet->Listeners(), 0u);
}

TEST_F(HostTest, ReBroadcastsOfTheManagerReachTheHost)
{
    Ptr<CountingWindowManager> manager(new CountingWindowManager());
    Make(manager);
    mList->Put(5, 7);
    manager->mEvent(Info::WindowCreated, mList->GetWindow(5));
    EXPECT_EQ(Processes(), std::vector<int64_t>{7});
    mHost = nullptr;
    EXPECT_EQ(manager->Listeners(), 0u) << "the host's end disconnects it";
    EXPECT_EQ(mList->GetWindowEvent().observer().GetConnectionCount(), 0u);
}

TEST_F(HostTest, ThePollRunsEvery18TicksAndAnnouncesChangesOnly)
{
    EXPECT_EQ(hx::LayerTimer::IntervalTicks(Host::kPollIntervalUs, 16000), 18);
    Make(Ptr<CountingWindowManager>(), true);
    // The timer keeps its callbacks in phase with its own count: up to one
    // interval to the first run.
    const int made = mSwitching.mStateReads.load();
    int ticks = 0;
    while (mSwitching.mStateReads.load() == made && ticks < 18) {
        Tick(1);
        ++ticks;
    }
    ASSERT_EQ(mSwitching.mStateReads.load(), made + 1) << "within " << ticks << " ticks";
    mSink.Clear();
    const int reads = mSwitching.mStateReads.load();
    mSwitching.mState = 16;
    Tick(17);
    EXPECT_EQ(mSwitching.mStateReads.load(), reads);
    Tick(1);
    EXPECT_EQ(mSwitching.mStateReads.load(), reads + 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{"OnUAC_AccessStateChangedEvent true"});
    EXPECT_TRUE(mHost->mDesktopSwitchingEnabled);
    mSwitching.mState = 0;
    Tick(9);
    mSwitching.mState = 16;
    Tick(9);
    EXPECT_EQ(mSwitching.mStateReads.load(), reads + 2);
    EXPECT_TRUE(Sent().empty()) << "a change and back within one interval is not seen";
    mSwitching.mState = 3;
    Tick(18);
    EXPECT_EQ(Sent(), std::vector<std::string>{"OnUAC_AccessStateChangedEvent false"});

    mHost->AskUserForUAC_AccessRequest();
    EXPECT_EQ(mSwitching.mAsks.load(), 1);
    EXPECT_EQ(mSwitching.mStateReads.load(), reads + 4) << "asking polls at once";
}

TEST_F(HostTest, TheConstructionAnnouncesTheSwitchingStateTwiceOrOnce)
{
    struct Case {
        int state;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {16, {"OnUAC_AccessStateChangedEvent true", "OnUAC_AccessStateChangedEvent true"}},
        {0, {"OnUAC_AccessStateChangedEvent false"}},
        {17, {"OnUAC_AccessStateChangedEvent false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        mSwitching.mState = c.state;
        Make(Ptr<CountingWindowManager>(), true);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(mHost->mDesktopSwitchingEnabled, c.state == 16);
        mHost = nullptr;
    }
    Make();
    mHost->AskUserForUAC_AccessRequest();
    Tick(40);
    EXPECT_TRUE(Sent().empty()) << "without a service nothing is polled";
    EXPECT_FALSE(mHost->mDesktopSwitchingEnabled);
}

TEST_F(HostTest, TheProcessFileComesFromTheRunningProcess)
{
    const int64_t self = ::getpid();
    std::string command;
    ASSERT_EQ(hx::threading::GetProcessCommand(static_cast<int>(self), command), hx::NoError);
    Make();
    EXPECT_FALSE(mHost->GetProcessFile(0x7FFFFFF0)) << "no such process";
    mList->Put(3, self);
    mList->Put(4, self, Info::IS_DESKTOP);
    mList->Raise(Info::WindowCreated, 3);
    mList->Raise(Info::WindowCreated, 4);
    ASSERT_EQ(mHost->mApplicationList.size(), 2u);
    const Ptr<ApplicationRMI> application = *mHost->mApplicationList.begin();
    ASSERT_TRUE(application->mProcess);
    EXPECT_EQ(application->mProcess->mNativePath, command);
    EXPECT_EQ(mFiles.Asked(), std::vector<std::string>{command}) << "the desktop has no process file";
    EXPECT_EQ(mFiles.File(command)->mRefreshes.load(), 1);
    EXPECT_FALSE((*mHost->mApplicationList.rbegin())->mProcess);

    Ptr<Host> bare(new Host());
    EXPECT_FALSE(bare->GetProcessFile(self)) << "no file system";
}

// The process image lies outside the directory the user shared: a partner
// reads its file object, and its file operations on it are refused.
TEST_F(HostTest, APartnerCannotChangeTheProcessImage)
{
    hx::test::TempDir image;
    hx::test::TempDir shared;
    const std::string executable = image.File("editor");
    hx::test::WriteFile(executable, "program");
    ASSERT_EQ(service::filesystem::SharedFileDirectory::Set(shared.path().string()), hx::NoError);
    mFiles.mImageAt = executable;
    Make();
    ApplicationSignalListener listener(mSink.mSinkId);
    mHost->mApplicationSignal.connect(&listener, &ApplicationSignalListener::On);
    mList->Put(3, ::getpid());
    mList->Raise(Info::WindowCreated, 3);
    ASSERT_EQ(mHost->mApplicationList.size(), 1u);
    const Ptr<service::filesystem::FileRMI> file = (*mHost->mApplicationList.begin())->mProcess;
    ASSERT_TRUE(file);
    ASSERT_EQ(mServer->GetIExternizableInstance(file->GetPath()), file.get()) << "published with its application";
    mSink.Clear();
    hx::test::LogCapture log;
    for (const char* call : {"deleteFileAsync", "moveToTrashAsync"}) {
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(
            "<Msg><Cmd ref=\"" + file->GetPath() + "\" foo=\"" + call + "\"></Cmd></Msg>");
        package->mSenderId = mSink.mSinkId;
        mServer->WriteEvent(package);
    }
    service::filesystem::SharedFileDirectory::Clear();
    EXPECT_EQ(hx::test::ReadFile(executable), "program");
    EXPECT_NE(log.last().find("not inside the directory shared"), std::string::npos) << log.last();
}

TEST_F(HostTest, TheDebugPrintListsTheApplicationsIndented)
{
    Make();
    mList->Put(2, 5, Info::IS_DESKTOP, "Desk");
    mList->Put(3, 5, Info::IS_TASKBAR, "Bar");
    mList->Raise(Info::WindowCreated, 2);
    mList->Raise(Info::WindowCreated, 3);
    std::ostringstream os;
    os << *mHost;
    EXPECT_EQ(os.str(), "ApplicationSharingHostRMI \n"
                        "    ApplicationRMI: Desktop\n"
                        "        ApplicationWindowRMI: \"Desk\" (0x2)\n"
                        "\n"
                        "    ApplicationRMI: Taskbar\n"
                        "        ApplicationWindowRMI: \"Bar\" (0x3)\n"
                        "\n");
    std::ostringstream after;
    after << hx::tab << "x";
    EXPECT_EQ(after.str(), "x") << "the indentation is back";
}

}  // namespace
