#include "applicationsharing/ApplicationSharingHostRMI.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "HandTicks.h"
#include "HostTestSupport.h"
#include "LogCapture.h"
#include "MessageTestSupport.h"
#include "ReflectedObjects.h"
#include "ServerPeers.h"
#include "TestSinks.h"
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
            ids.push_back(application->mApplicationType != 0 ? -100 - application->mApplicationType
                                                              : application->mProcessID);
        }
        return ids;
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

}  // namespace
