// The application frame: the libraries, the settings file, the session
// component from the process-wide factory, the interface and the mediator
// brought up in order, the client loop and the teardown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/AbstractClientApp.h"
#include "control/ControlMediator.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "Manager.h"
#include "corefoundation/Preferences.h"
#include "settings/Settings.h"
#include "TestSupport.h"
#include "engine/VarnoFactory.h"
#include "configuration/ConfigurationManager.h"
#include "support/MediatorTestSupport.h"

namespace mediator_test {
namespace {

// A scripted interface whose Show answers as the test says and may ask to
// quit at once, so that the client loop ends after its start.
class FrameUi : public shared_test::ScriptedUi {
public:
    using ScriptedUi::ScriptedUi;
    bool Show() override
    {
        const bool shown = ScriptedUi::Show();
        if (mQuitOnShow) {
            SigQuit();
        }
        return shown;
    }
    bool mQuitOnShow = true;
};

class TestApp : public AbstractClientApp {
public:
    explicit TestApp(const std::string& configFile) { mConfigFileName = configFile; }

    AbstractUi* CreateUi(Settings* settings) override
    {
        ++mCreatedUis;
        if (!mMakeUi) {
            return nullptr;
        }
        auto* ui = new FrameUi(settings);
        ui->mInitAnswer = mUiInit;
        ui->mShowAnswer = mUiShow;
        mLastUi = ui;
        return ui;
    }
    void SaveOnExit() { mSaveConfigOnExit = true; }
    std::string ConfigFileName() const { return mConfigFileName; }

    bool mMakeUi = true;
    bool mUiInit = true;
    bool mUiShow = true;
    int mCreatedUis = 0;
    FrameUi* mLastUi = nullptr;
};

// The tags and texts of the settings file's elements, in file order.
std::vector<std::string> FileEntries(const std::string& file)
{
    const std::string script =
        "import sys,xml.etree.ElementTree as E\n"
        "for e in E.parse(sys.argv[1]).getroot(): print(e.tag + '=' + (e.text or ''))";
    const auto out = hx::test::RunCommand("/usr/bin/python3 -c " + hx::test::ShellQuote(script) + " " +
                                          hx::test::ShellQuote(file));
    std::vector<std::string> entries;
    std::string line;
    for (char c : out.value_or("")) {
        if (c == '\n') {
            entries.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return entries;
}

const std::vector<std::string> kFrameDefaults = {"Username=LinuxClient", "AutoAllowControl=0", "AutoShowWindows=1",
                                                 "AutoSelfShow=0", "WindowContextMode=OpenGLMode"};

class AbstractClientAppTest : public ::testing::Test {
protected:
    AbstractClientAppTest()
    {
        mPreviousFactory = varno::spVarnoFactory;
        varno::spVarnoFactory = &mFactory;
        mManagerUsers = hx::g_managerInitialized.load();
    }
    ~AbstractClientAppTest() override
    {
        mApp.reset();
        varno::spVarnoFactory = mPreviousFactory;
    }

    std::string ConfigFile() const { return mDir.File("settings.xml"); }
    char** Argv() { return mArgv.data(); }

    OwnKeychain mKeychain;
    hx::ConfigurationManager mConfiguration{std::make_shared<platform::MemoryPreferences>()};
    hx::test::TempDir mDir;
    varno::VarnoComponentFactory mFactory;
    varno::VarnoComponentFactory* mPreviousFactory = nullptr;
    int32_t mManagerUsers = 0;
    std::string mProgram = "client";
    std::vector<char*> mArgv{mProgram.data(), nullptr};
    std::unique_ptr<TestApp> mApp{new TestApp(ConfigFile())};
};

TEST_F(AbstractClientAppTest, WithoutASettingsFileTheFiveDefaultsApply)
{
    ASSERT_TRUE(mApp->Init(1, Argv()));
    EXPECT_TRUE(mApp->IsInitialized());
    ASSERT_TRUE(mApp->GetSettingsBackend().SaveAs(mDir.File("copy.xml")));
    EXPECT_EQ(FileEntries(mDir.File("copy.xml")), kFrameDefaults);
    // Nothing was written under the file's own name.
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
}

TEST_F(AbstractClientAppTest, AStoredValueStaysAndMissingKeysGetTheirDefaults)
{
    hx::test::WriteFile(ConfigFile(), "<settings><AutoShowWindows>0</AutoShowWindows></settings>");
    ASSERT_TRUE(mApp->Init(1, Argv()));
    EXPECT_EQ(mApp->GetSettings()->Get<std::string>("AutoShowWindows"), "0");
    EXPECT_EQ(mApp->GetSettings()->Get<std::string>("Username"), "LinuxClient");
    EXPECT_EQ(mApp->GetSettings()->Get<std::string>("AutoSelfShow"), "0");
}

TEST_F(AbstractClientAppTest, AFileWithEveryKeyIsLeftAsItIs)
{
    const std::string text = "<settings><Username>Dora</Username><AutoAllowControl>1</AutoAllowControl>"
                             "<AutoShowWindows>0</AutoShowWindows><AutoSelfShow>1</AutoSelfShow>"
                             "<WindowContextMode>Other</WindowContextMode></settings>";
    hx::test::WriteFile(ConfigFile(), text);
    ASSERT_TRUE(mApp->Init(1, Argv()));
    ASSERT_TRUE(mApp->GetSettingsBackend().SaveAs(mDir.File("copy.xml")));
    EXPECT_EQ(FileEntries(mDir.File("copy.xml")),
              (std::vector<std::string>{"Username=Dora", "AutoAllowControl=1", "AutoShowWindows=0", "AutoSelfShow=1",
                                        "WindowContextMode=Other"}));
    EXPECT_EQ(mApp->Run(true), 0);
    EXPECT_EQ(hx::test::ReadFile(ConfigFile()), text);
}

TEST_F(AbstractClientAppTest, RunBeforeInitAnswersOne)
{
    hx::test::LogCapture log;
    EXPECT_EQ(mApp->Run(false), 1);
    EXPECT_TRUE(log.Contains("Won't run as not successfull initialized"));
}

TEST_F(AbstractClientAppTest, AnInterfaceThatWillNotShowStopsTheRun)
{
    mApp->mUiShow = false;
    ASSERT_TRUE(mApp->Init(1, Argv()));
    hx::test::LogCapture log;
    EXPECT_EQ(mApp->Run(false), 2);
    EXPECT_TRUE(log.Contains("GUI doesn't want to show up"));
    for (const std::string& call : mApp->mLastUi->Calls()) {
        EXPECT_NE(call, "AddLog(Running ControlMediator)");
    }
    EXPECT_TRUE(mApp->IsInitialized());
}

TEST_F(AbstractClientAppTest, RunWithTeardownEndsEverythingOnce)
{
    hx::test::LogCapture log;
    ASSERT_TRUE(mApp->Init(1, Argv()));
    EXPECT_TRUE(log.Contains("Init of AbstractClientApp successfull"));
    EXPECT_TRUE(log.Contains(std::string("BuildNum: 2438 (This file built @") + __DATE__ + ")"));
    EXPECT_EQ(hx::g_managerInitialized.load(), mManagerUsers + 1);
    EXPECT_EQ(mFactory.GetInstanceCount(), 1);
    EXPECT_EQ(mApp->Run(true), 0);
    EXPECT_FALSE(mApp->IsInitialized());
    EXPECT_EQ(mApp->GetMediator(), nullptr);
    EXPECT_EQ(mApp->GetUi(), nullptr);
    EXPECT_EQ(mApp->GetFacade(), nullptr);
    EXPECT_EQ(mFactory.GetInstanceCount(), 0);
    EXPECT_EQ(hx::g_managerInitialized.load(), mManagerUsers);
    mApp.reset();
    EXPECT_EQ(hx::g_managerInitialized.load(), mManagerUsers);
}

TEST_F(AbstractClientAppTest, TheSettingsAreSavedAfterTheLoopWhenAskedFor)
{
    mApp->SaveOnExit();
    ASSERT_TRUE(mApp->Init(1, Argv()));
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
    EXPECT_EQ(mApp->Run(false), 0);
    std::string errors;
    EXPECT_TRUE(hx::test::XmllintAccepts(ConfigFile(), &errors)) << errors;
    EXPECT_EQ(FileEntries(ConfigFile()), kFrameDefaults);
}

// A settings file that is there but cannot be read: the defaults serve, and
// even a save at the end leaves the file as the user wrote it.
TEST_F(AbstractClientAppTest, AMalformedSettingsFileIsLeftAsItIs)
{
    const std::string text = "<settings><Username>Dora</Username>";
    hx::test::WriteFile(ConfigFile(), text);
    mApp->SaveOnExit();
    hx::test::LogCapture log;
    ASSERT_TRUE(mApp->Init(1, Argv()));
    EXPECT_TRUE(log.Contains("settings.xml cannot be read (it is no well-formed XML: ")) << log.last();
    EXPECT_EQ(mApp->GetSettings()->Get<std::string>("Username"), "LinuxClient");
    EXPECT_EQ(mApp->Run(false), 0);
    EXPECT_EQ(hx::test::ReadFile(ConfigFile()), text);
    EXPECT_TRUE(log.Contains("settings.xml is not written: it could not be read")) << log.last();
}

TEST_F(AbstractClientAppTest, AFactoryWithoutAComponentFailsTheInit)
{
    varno::VarnoComponentFactory failing([](sl::RPC_Server*, service::applicationsharing::IDesktopSwitching*,
                                            bool) -> varno::VarnoComponent* { return nullptr; });
    varno::spVarnoFactory = &failing;
    hx::test::LogCapture log;
    EXPECT_FALSE(mApp->Init(1, Argv()));
    EXPECT_TRUE(log.Contains("Got no instance of Varno"));
    EXPECT_EQ(mApp->mCreatedUis, 0);
    EXPECT_FALSE(mApp->IsInitialized());
    // The failed start undid itself: nothing is left to tear down.
    EXPECT_EQ(hx::g_managerInitialized.load(), mManagerUsers);
    mApp.reset();
    EXPECT_EQ(hx::g_managerInitialized.load(), mManagerUsers);
    varno::spVarnoFactory = &mFactory;
}

TEST_F(AbstractClientAppTest, AnInterfaceThatFailsItsInitFailsTheFrame)
{
    struct Case {
        bool makeUi;
        bool uiInit;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        TestApp app(ConfigFile());
        app.mMakeUi = c.makeUi;
        app.mUiInit = c.uiInit;
        hx::test::LogCapture log;
        EXPECT_FALSE(app.Init(1, Argv()));
        EXPECT_TRUE(log.Contains("Could not init UI"));
        EXPECT_FALSE(app.IsInitialized());
        EXPECT_EQ(mFactory.GetInstanceCount(), 0);
        EXPECT_EQ(hx::g_managerInitialized.load(), mManagerUsers);
    }
}

void FrameForeignProxyLogin(varno::FlatInterfaceFacade*, const varno::ProxyLoginSettings&, void*) {}

TEST_F(AbstractClientAppTest, AMediatorThatCannotStartFailsTheFrame)
{
    // A component that has another handler for proxy login requests already.
    varno::VarnoComponentFactory taken(
        [](sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching, bool ownThread) {
            auto* component = new varno::VarnoComponent(server, switching, ownThread);
            component->SessionManagement_RegisterProxyLoginRequestEventHandler(&FrameForeignProxyLogin, nullptr);
            return component;
        });
    varno::spVarnoFactory = &taken;
    hx::test::LogCapture log;
    EXPECT_FALSE(mApp->Init(1, Argv()));
    EXPECT_TRUE(log.Contains("Control Mediator->Init() caused an error"));
    EXPECT_FALSE(mApp->IsInitialized());
    EXPECT_EQ(taken.GetInstanceCount(), 0);
    EXPECT_EQ(hx::g_managerInitialized.load(), mManagerUsers);
    varno::spVarnoFactory = &mFactory;
}

}  // namespace
}  // namespace mediator_test
