// The standard pointer picture: one bitmap from the asset for every shape,
// with the asset's colours and transparency, and a blank square with one
// log line when the picture cannot be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ErrorID.h"
#include "LogCapture.h"
#include "mem/TestFiles.h"
#include "graphic/Bitmap.h"
#include "io/EmbeddedAssets.h"
#include "pointer/unix/MouseCursorBitmap.h"

namespace {

using service_layer::MouseCursorBitmap;
namespace ie = service_layer::InputEvents;

const hx::io::EmbeddedAsset& CursorAsset()
{
    for (int i = 0; i < hx::io::gEmbeddedAssetCount; ++i) {
        if (std::string(hx::io::gEmbeddedAssets[i].name) == MouseCursorBitmap::kCursorAsset) {
            return hx::io::gEmbeddedAssets[i];
        }
    }
    ADD_FAILURE() << "no cursor asset";
    return hx::io::gEmbeddedAssets[0];
}

// Width and height from the asset's BMP header; rows may run either way.
hx::Point AssetSize()
{
    const hx::io::EmbeddedAsset& asset = CursorAsset();
    int32_t width = 0;
    int32_t height = 0;
    std::memcpy(&width, asset.data + 18, 4);
    std::memcpy(&height, asset.data + 22, 4);
    return hx::Point(width, height < 0 ? -height : height);
}

const MouseCursorBitmap& Standard() { return *MouseCursorBitmap::GetDynamicSingletonPtr(); }

TEST(MouseCursorBitmapTest, EveryShapeGetsTheOnePictureOfTheAssetsSize)
{
    const hx::Point size = AssetSize();
    EXPECT_EQ(Standard().GetCursor(ie::ARROW), Standard().GetCursor(ie::IBEAM));
    EXPECT_EQ(Standard().GetCursor(ie::ARROW), Standard().GetCursor(ie::NONE));
    EXPECT_EQ(Standard().GetSize(ie::HAND), size);
    EXPECT_EQ(Standard().GetOffset(ie::WAIT), hx::Point(0, 0));
    EXPECT_EQ(Standard().CalcMouseRect(hx::Point(100, 50), ie::ARROW),
              hx::Rect(100, 50, 100 + size.x, 50 + size.y));
    EXPECT_EQ(size, hx::Point(32, 32));
}

TEST(MouseCursorBitmapTest, AMissingPictureIsLoggedAndBecomesABlankSquare)
{
    Standard();
    hx::test::LogCapture log;
    const MouseCursorBitmap missing("assets/NoMouseCursor.bmp");
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find(" Loading assets/NoMouseCursor.bmp failed; using empty Bitmap"), std::string::npos)
        << log.last();
    EXPECT_EQ(MouseCursorBitmap::GetSingletonPtr(), &Standard()) << "the standard one stays the process's";
    const hx::smart_ptr::Ptr<hx::Bitmap> blank = missing.GetCursor(ie::ARROW);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->Width(), 32);
    EXPECT_EQ(blank->Height(), 32);
    EXPECT_EQ(missing.CalcMouseRect(hx::Point(0, 0), ie::NONE), hx::Rect(0, 0, 32, 32));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(blank->GetPixel(hx::Point(x, y)).value >> 24, 0xFFu) << "transparent: draws nothing";
        }
    }
}

// ImageMagick reads both files: the asset as the program carries it, and
// the picture written out by our BMP writer after its transparency byte is
// turned back into the file's opacity.
TEST(MouseCursorBitmapTest, ThePictureHasTheAssetsColoursAndTransparencyInEveryPixel)
{
    hx::test::TempDir dir;
    const hx::io::EmbeddedAsset& asset = CursorAsset();
    const std::string original = dir.File("asset.bmp");
    hx::test::WriteFile(original, std::string(reinterpret_cast<const char*>(asset.data), asset.size));

    const hx::smart_ptr::Ptr<hx::Bitmap> cursor = Standard().GetCursor(ie::ARROW);
    EXPECT_EQ(cursor->GetPixel(hx::Point(0, 0)).value >> 24, 0u) << "the tip is opaque";
    hx::Bitmap copy(cursor->Width(), cursor->Height(), true);
    copy.BitBltCopy(hx::Point(0, 0), *cursor, cursor->Bounds());
    copy.Invert(copy.Bounds(), true, false);
    const std::string written = dir.File("written.bmp");
    ASSERT_EQ(copy.SaveBMPFile(written), hx::NoError);

    EXPECT_EQ(hx::test::ToolOutput("identify -format '%[channels]' " + written + " 2>&1"), "srgba");
    EXPECT_EQ(hx::test::ToolOutput("compare -metric AE " + original + " " + written + " null: 2>&1"), "0");
    // The check sees transparency: a picture with the byte left as it is
    // differs.
    ASSERT_EQ(cursor->SaveBMPFile(written), hx::NoError);
    EXPECT_NE(hx::test::ToolOutput("compare -metric AE " + original + " " + written + " null: 2>&1"), "0");
}

}  // namespace
