// The preview viewer on an X server of the suite's own: the title whatever
// caption is asked for, the picture's size from the content rectangle, the
// child flag from the parent, one viewer per call, each with its view
// model, which takes the desktop provider's pointer updates and the window
// manager's repaints and pictures, and every one closed and deleted with
// the component.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "viewer/BitmapViewProperties.h"
#include "carbon/CarbonWindows.h"
#include "ComponentTestSupport.h"
#include "runloop/EventQueue.h"
#include "LogCapture.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "viewer/WindowContext.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "viewer/mac_osx/Window.h"
#include "support/OwnXvfbTestSupport.h"
#include "viewer/XvfbServer.h"

namespace al::test::preview {

class PreviewViewerTest : public OnOwnXvfb<ComponentPairTest> {
protected:
    PreviewViewerTest() { mComponentAtSetUp = false; }
    void SetUp() override
    {
        OnOwnXvfb::SetUp();
        if (SetUpDone()) {
            mA = MakeComponent(mViewerStack);
        }
    }

    // The view model of the newest preview.
    service_layer::BitmapViewProperties* NewestModel()
    {
        const auto viewers = mA->GetPreviewViewers();
        return viewers.empty() ? nullptr : viewers.back().second;
    }
    hx::ErrorID Open(uint64_t parent, hx::Rect content)
    {
        uint64_t id = 0;
        std::string name;
        const hx::ErrorID opened = mA->DesksharingServices_CreateInternalViewerInstance(
            parent, hx::Rect(0, 0, 200, 200), content, "", id, name);
        AwaitFrames();
        return opened;
    }
    // The viewers' frames drawn: the GL driver's own set-up, which the
    // first frame of a thread runs, is not watched by the race checker, so
    // frames of two viewers are kept apart.
    void AwaitFrames()
    {
        for (const auto& viewer : mA->GetPreviewViewers()) {
            EXPECT_TRUE(viewer.first->WaitForFrames(10000));
        }
    }

};

// The repaints a view model passes on to its viewers.
struct RepaintProbe : hx::delegate::comfort::CallBack {
    std::mutex mutex;
    std::vector<hx::smart_ptr::Ptr<hx::Region>> regions;

    ~RepaintProbe() { disconnect_all(); }
    void OnRegion(hx::smart_ptr::Ptr<hx::Region> region)
    {
        std::lock_guard<std::mutex> guard(mutex);
        regions.push_back(region);
    }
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
        AwaitFrames();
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
        AwaitFrames();
    }
    ASSERT_EQ(mA->GetPreviewViewers().size(), 2u);
    mA.reset();
}

TEST_F(PreviewViewerTest, TheViewModelIsMadeOfTheContentsSizeOrNoneThenShowsTheManagersPicture)
{
    struct Case {
        hx::Rect content;
        int width;
        int height;
    };
    const Case cases[] = {
        {hx::Rect(10, 20, 330, 220), 320, 200},
        {hx::Rect(0, 0, 0, 0), 0, 0},
        {hx::Rect(50, 50, 10, 10), 0, 0},
        {hx::Rect(0, 0, 64, 0), 0, 0},
        {hx::Rect(0, 0, 0, 48), 0, 0},
    };
    const hx::smart_ptr::Ptr<hx::Bitmap> picture =
        mA->GetServiceProviderForDesktopTransfer()->GetWindowManager().GetBitmap();
    ASSERT_TRUE(picture);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content.left << "," << c.content.top << "," << c.content.right << ","
                                        << c.content.bottom);
        ASSERT_EQ(Open(0, c.content), hx::NoError);
        EXPECT_EQ(mA->GetPreviewModelSizes().back(), std::make_pair(c.width, c.height));
        service_layer::BitmapViewProperties* model = NewestModel();
        ASSERT_NE(model, nullptr);
        hx::threading::BasicLock<> guard(*model);
        EXPECT_EQ(model->mWindowContext->mBitmap, picture);
    }
}

TEST_F(PreviewViewerTest, ANonZeroParentAsksForAChildWindow)
{
    // The viewer says that it cannot make a child window yet.
    for (uint64_t parent : {uint64_t{0}, uint64_t{0x1234}, uint64_t{0x500000000}}) {
        SCOPED_TRACE(parent);
        hx::test::LogCapture log;
        ASSERT_EQ(Open(parent, hx::Rect(0, 0, 32, 32)), hx::NoError);
        EXPECT_EQ(log.Contains("isChild gets ignored"), parent != 0);
    }
}

TEST_F(PreviewViewerTest, TheViewModelFollowsTheProvidersPointerAndTheManagersRepaintsAndPictures)
{
    ASSERT_EQ(Open(0, hx::Rect(0, 0, 64, 64)), hx::NoError);
    service_layer::BitmapViewProperties* model = NewestModel();
    ASSERT_NE(model, nullptr);
    RepaintProbe probe;
    model->SigInvalidRegion.connect(&probe, &RepaintProbe::OnRegion);
    al::ServiceProviderForDesktopTransfer* desktop = mA->GetServiceProviderForDesktopTransfer();
    service_layer::WindowManagerInterface& manager = desktop->GetWindowManager();

    hx::smart_ptr::Ptr<hx::Region> region(new hx::Region(hx::Rect(1, 2, 30, 40)));
    manager.GetInvalidRegionEvent()(region);
    {
        std::lock_guard<std::mutex> guard(probe.mutex);
        ASSERT_EQ(probe.regions.size(), 1u);
        EXPECT_EQ(probe.regions[0], region);
    }

    hx::smart_ptr::Ptr<hx::Bitmap> picture(new hx::Bitmap(96, 80, false));
    manager.GetReplaceBitmapEvent()(picture);
    {
        hx::threading::BasicLock<> guard(*model);
        EXPECT_EQ(model->mWindowContext->mBitmap, picture);
    }

    // This platform's view context does not draw partner pointers; it says
    // so for each update it gets.
    hx::test::LogCapture log;
    desktop->GetPointerPaintEvent()(varno::Handle(0x01000001, 2), service_layer::InputEvents::MODIFIERS{},
                                    hx::Point(5, 6), 1, true);
    EXPECT_TRUE(log.Contains("PaintMouse () not implemented"));
    probe.disconnect_all();
}

}  // namespace al::test::preview
