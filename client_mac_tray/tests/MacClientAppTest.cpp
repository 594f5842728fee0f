// The Mac client application over the frame: its settings and its
// interface.
#include "MacClientApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "system/Keychain.h"
#include "front/MacUiAdapter.h"
#include "corefoundation/Preferences.h"
#include "settings/Settings.h"
#include "TestSupport.h"
#include "configuration/ConfigurationManager.h"

namespace {

// The application reading the test's settings file.
class TestMacClientApp : public MacClientApp {
public:
    explicit TestMacClientApp(const std::string& configFile) : MacClientApp(nullptr) { mConfigFileName = configFile; }
    AbstractUi* FrameUi() const { return AbstractClientApp::GetUi(); }
};

class MacClientAppTest : public ::testing::Test {
protected:
    MacClientAppTest() : mPreviousKeychain(platform::SetKeychain(std::make_shared<platform::MemoryKeychain>())) {}
    ~MacClientAppTest() override
    {
        mApp.reset();
        platform::SetKeychain(mPreviousKeychain);
    }

    std::string Setting(const std::string& key) { return mApp->GetSettings()->Get<std::string>(key); }
    void WriteSettings(const std::string& body)
    {
        std::ofstream(mDir.File("settings.xml")) << "<?xml version=\"1.0\"?>\n<settings>" << body << "</settings>\n";
    }

    std::shared_ptr<platform::Keychain> mPreviousKeychain;
    hx::ConfigurationManager mConfiguration{std::make_shared<platform::MemoryPreferences>()};
    hx::test::TempDir mDir;
    std::unique_ptr<TestMacClientApp> mApp{new TestMacClientApp(mDir.File("settings.xml"))};
    std::string mProgram = "client";
    std::vector<char*> mArgv{mProgram.data(), nullptr};
};

TEST_F(MacClientAppTest, UserIsAlwaysMacClientAndOtherValuesStay)
{
    WriteSettings("<Username>Somebody</Username><AutoShowWindows>0</AutoShowWindows>");
    ASSERT_TRUE(mApp->Init(1, mArgv.data()));
    EXPECT_EQ(Setting("Username"), "MacClient");
    EXPECT_EQ(Setting("AutoShowWindows"), "0");
    EXPECT_EQ(Setting("AutoAllowControl"), "0");
    EXPECT_EQ(Setting("AutoSelfShow"), "0");
    EXPECT_EQ(Setting("WindowContextMode"), "OpenGLMode");
}

TEST_F(MacClientAppTest, InterfaceIsTheFramesOwn)
{
    ASSERT_TRUE(mApp->Init(1, mArgv.data()));
    ASSERT_TRUE(mApp->GetUi());
    EXPECT_EQ(static_cast<AbstractUi*>(mApp->GetUi()), mApp->FrameUi());
    EXPECT_EQ(Setting("Username"), "MacClient");
}

}  // namespace
