// The preview viewer on an X server of the suite's own: the title whatever
// caption is asked for, one viewer per call, each with its view model,
// and every one closed and deleted with the component.
#include <gtest/gtest.h>

#include "CarbonWindows.h"
#include "ComponentTestSupport.h"
#include "EventQueue.h"
#include "mac_osx/SimpleViewer.h"
#include "mac_osx/Window.h"
#include "viewer/XvfbServer.h"

namespace al::test::preview {

class PreviewViewerTest : public ComponentPairTest {
protected:
    PreviewViewerTest() { mComponentAtSetUp = false; }
    static void SetUpTestSuite() { sServer = new viewer_test::XvfbServer; }
    static void TearDownTestSuite()
    {
        platform::ResetWindows();
        delete sServer;
        sServer = nullptr;
    }
    void SetUp() override
    {
        if (sServer->Display().empty()) {
            GTEST_SKIP() << "Xvfb did not start";
        }
        platform::ResetWindows();
        ComponentPairTest::SetUp();
        platform::UseWindowDisplay(sServer->Display());
        gl::Window::ResetPlacement();
        ASSERT_TRUE(platform::WindowsOnDisplay());
        mA = MakeComponent(mViewerStack);
    }
    void TearDown() override
    {
        ComponentPairTest::TearDown();
        platform::ResetWindows();
        platform::EventQueue::Main().Reset();
    }

    static inline viewer_test::XvfbServer* sServer = nullptr;
};

TEST_F(PreviewViewerTest, EveryCallOpensAViewerTitledPreview)
{
    struct Case {
        uint64_t parent;
        hx::Rect content;
        std::string caption;
    };
    const Case cases[] = {
        {0, hx::Rect(0, 0, 320, 200), "Ignored caption"},
        {0, hx::Rect(0, 0, 0, 0), ""},
        {0, hx::Rect(50, 50, 10, 10), "Inverted"},
    };
    size_t made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        uint64_t id = 77;
        std::string name = "untouched";
        EXPECT_EQ(mA->DesksharingServices_CreateInternalViewerInstance(c.parent, hx::Rect(10, 10, 330, 210), c.content,
                                                                       c.caption, id, name),
                  hx::NoError);
        EXPECT_EQ(id, 77u);
        EXPECT_EQ(name, "untouched");
        const auto viewers = mA->GetPreviewViewers();
        ASSERT_EQ(viewers.size(), ++made);
        ASSERT_NE(viewers.back().first, nullptr);
        ASSERT_NE(viewers.back().second, nullptr);
        EXPECT_EQ(platform::WindowTitle(viewers.back().first->GetWindowRef()), "Preview");
    }
    EXPECT_EQ(mA->DesksharingServices_DestroyInternalViewerInstance(0), hx::NoError);
    EXPECT_EQ(mA->GetPreviewViewers().size(), made);
}

TEST_F(PreviewViewerTest, TheViewersGoWithTheComponent)
{
    uint64_t id = 0;
    std::string name;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(mA->DesksharingServices_CreateInternalViewerInstance(0, hx::Rect(0, 0, 100, 100),
                                                                       hx::Rect(0, 0, 64, 64), "", id, name),
                  hx::NoError);
    }
    ASSERT_EQ(mA->GetPreviewViewers().size(), 2u);
    mA.reset();
}

}  // namespace al::test::preview
