#include "viewer/BitmapViewProperties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "viewer/WindowContext.h"

namespace service_layer {
namespace {

// Notes the view model's signals in the order they come.
struct SignalLog : hx::delegate::comfort::CallBack {
    explicit SignalLog(BitmapViewProperties& model) : mModel(model)
    {
        model.SigInvalidRegion.connect(this, &SignalLog::OnInvalid);
        model.SigBitmapChanged.connect(this, &SignalLog::OnBitmap);
        model.SigDimensionChanged.connect(this, &SignalLog::OnDimension);
        model.SigMouseShape.connect(this, &SignalLog::OnShape);
    }
    ~SignalLog() { disconnect_all(); }

    void OnInvalid(hx::smart_ptr::Ptr<hx::Region> region)
    {
        names.push_back("invalid");
        regions.push_back(*region);
    }
    void OnBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap)
    {
        names.push_back("bitmap");
        bitmaps.push_back(bitmap);
        if (invalidateOnBitmap) {
            mModel.InvalidBitmap();
        }
    }
    void OnDimension() { names.push_back("dimension"); }
    void OnShape(InputEvents::MOUSE_SHAPE_NAME) { names.push_back("shape"); }

    BitmapViewProperties& mModel;
    std::vector<std::string> names;
    std::vector<hx::Region> regions;
    std::vector<hx::smart_ptr::Ptr<hx::Bitmap>> bitmaps;
    bool invalidateOnBitmap = false;
};

const std::vector<std::string> kBothSignals = {"bitmap", "dimension"};

hx::smart_ptr::Ptr<hx::Bitmap> Blank(int width, int height)
{
    return hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false, 0));
}

TEST(BitmapViewPropertiesTest, FirstBitmapOverNoneEmitsBothSignals)
{
    hx::smart_ptr::Ptr<hx::Bitmap> none;
    hx::smart_ptr::Ptr<BitmapViewProperties> model(new BitmapViewProperties(none));
    SignalLog log(*model);
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = Blank(640, 480);
    model->SetBitmap(bitmap);
    EXPECT_EQ(log.names, kBothSignals);
    ASSERT_EQ(log.bitmaps.size(), 1u);
    EXPECT_EQ(log.bitmaps[0].get(), bitmap.get());
    EXPECT_EQ(model->mWindowContext->mBitmap.get(), bitmap.get());
}

TEST(BitmapViewPropertiesTest, DimensionSignalsFollowTheSize)
{
    struct Case {
        int fromWidth;
        int fromHeight;
        int toWidth;
        int toHeight;
        bool signals;
    };
    for (const Case& c : {Case{640, 480, 640, 480, false}, Case{0, 0, 0, 0, false}, Case{0, 0, 640, 480, true},
                          Case{640, 480, 640, 481, true}, Case{0, 5, 7, 0, false}}) {
        hx::smart_ptr::Ptr<hx::Bitmap> first = Blank(c.fromWidth, c.fromHeight);
        hx::smart_ptr::Ptr<BitmapViewProperties> model(new BitmapViewProperties(first));
        SignalLog log(*model);
        hx::smart_ptr::Ptr<hx::Bitmap> next = Blank(c.toWidth, c.toHeight);
        model->SetBitmap(next);
        EXPECT_EQ(log.names, c.signals ? kBothSignals : std::vector<std::string>()) << c.toWidth << "x" << c.toHeight;
        EXPECT_EQ(model->mWindowContext->mBitmap.get(), next.get());
    }
}

TEST(BitmapViewPropertiesTest, InvalidBitmapEmitsTheWholeRectangle)
{
    hx::smart_ptr::Ptr<BitmapViewProperties> model(new BitmapViewProperties(1024, 768));
    SignalLog log(*model);
    model->InvalidBitmap();
    ASSERT_EQ(log.regions.size(), 1u);
    EXPECT_TRUE(log.regions[0].Equals(hx::Region(hx::Rect(0, 0, 1024, 768))));
    hx::smart_ptr::Ptr<hx::Region> part(new hx::Region(hx::Rect(3, 4, 5, 6)));
    model->InvalidBitmapRegion(part);
    ASSERT_EQ(log.regions.size(), 2u);
    EXPECT_TRUE(log.regions[1].Equals(*part));
}

TEST(BitmapViewPropertiesTest, SlotThatInvalidatesOnANewBitmapDoesNotBlock)
{
    hx::smart_ptr::Ptr<hx::Bitmap> none;
    hx::smart_ptr::Ptr<BitmapViewProperties> model(new BitmapViewProperties(none));
    SignalLog log(*model);
    log.invalidateOnBitmap = true;
    model->SetBitmap(Blank(32, 16));
    EXPECT_EQ(log.names, (std::vector<std::string>{"bitmap", "invalid", "dimension"}));
}

TEST(BitmapViewPropertiesTest, MacContextPaintsNoPointer)
{
    hx::test::LogCapture capture;
    hx::smart_ptr::Ptr<BitmapViewProperties> model(new BitmapViewProperties(64, 64));
    SignalLog log(*model);
    EXPECT_FALSE(model->PaintMouse(varno::Handle(), InputEvents::rfbNone, hx::Point(1, 2), 1, true));
    EXPECT_TRUE(log.names.empty());
    EXPECT_TRUE(capture.Contains("WindowContext_macosx::PaintMouse () not implemented yet"));
}

TEST(BitmapViewPropertiesTest, NullBitmapIsRefused)
{
    hx::test::LogCapture capture;
    hx::smart_ptr::Ptr<BitmapViewProperties> model(new BitmapViewProperties(64, 64));
    hx::smart_ptr::Ptr<hx::Bitmap> shown = model->mWindowContext->mBitmap;
    SignalLog log(*model);
    model->SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap>());
    EXPECT_TRUE(log.names.empty());
    EXPECT_EQ(model->mWindowContext->mBitmap.get(), shown.get());
    EXPECT_EQ(capture.count(), 1);
}

TEST(BitmapViewPropertiesTest, FocusEventIsOneProcessWideSignal)
{
    EXPECT_EQ(&BitmapViewProperties::GetFocusEvent(), &BitmapViewProperties::GetFocusEvent());
}

}  // namespace
}  // namespace service_layer
