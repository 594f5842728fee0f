#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

#include "graphic/BitmapTestUtil.h"
#include "Crc16.h"
#include "graphic/Bitmap.h"
#include "io/Icon.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::Bitmap;
using hx::Point;
using hx::io::Icon;

std::vector<uint8_t> BytesOf(const hx::mem::MemoryAtomList& buf)
{
    std::vector<uint8_t> out(buf.size());
    buf.copy(out.data());
    return out;
}

std::vector<uint8_t> AssetPixels(const std::string& name)
{
    Bitmap image(name, 1, 1, false);
    const auto pixels = hx::test::PixelsOf(image);
    std::vector<uint8_t> out(pixels.size() * 4);
    std::memcpy(out.data(), pixels.data(), out.size());
    return out;
}

TEST(IconCreateTest, StandardIconHoldsBothAssetImagesSmallFirst)
{
    auto icon = Icon::Create("/any/file.txt");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->mType, "standard");
    EXPECT_EQ(icon->mTypeId, 0);
    ASSERT_EQ(icon->GetIconCount(), 2);
    EXPECT_EQ(icon->GetIconSize(0), Point(16, 16));
    EXPECT_EQ(icon->GetIconSize(1), Point(32, 32));
    EXPECT_EQ(BytesOf(icon->GetIconBmp(0)), AssetPixels("assets/StandardFileIcon16x16.bmp"));
    const auto large = BytesOf(icon->GetIconBmp(-1));
    EXPECT_EQ(large, AssetPixels("assets/StandardFileIcon32x32.bmp"));

    hx::Crc16 crc{0xFFFF};
    crc.crc16_update(large.data(), large.size());
    EXPECT_EQ(icon->mHash, static_cast<uint16_t>(~crc.value));
}

TEST(IconCreateTest, CacheSharesLivingIconAndForgetsItWithLastReference)
{
    auto first = Icon::Create(hx::io::Path("/a/b.txt", true));
    auto second = Icon::Create("/c/d.bmp");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetRefCount(), 2);
    const int32_t hash = first->mHash;
    first = nullptr;
    second = nullptr;
    EXPECT_TRUE(Icon::mCachedIconTypes.items.empty());
    EXPECT_TRUE(Icon::mCachedIconCrc.items.empty());

    auto fresh = Icon::Create("/e");
    EXPECT_EQ(fresh->mHash, hash);
    EXPECT_EQ(fresh->GetRefCount(), 1);
    EXPECT_EQ(Icon::mCachedIconTypes.items.size(), 1u);
}

// Icons are created and dropped from several threads at once: a cached icon
// whose last reference is going is never handed out.
TEST(IconCreateTest, ConcurrentCreateAndReleaseNeverHandsOutDyingIcon)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 300; ++i) {
                auto icon = Icon::Create("/x");
                if (!icon || icon->GetIconCount() != 2 || icon->mType != "standard") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(Icon::mCachedIconTypes.items.empty());
}

}  // namespace

namespace {

TEST(IconCreateTest, ProcessIconIsThePathIconOfItsProgramAndNullForNoProcess)
{
    auto own = Icon::Create(static_cast<long long>(getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(own, Icon::Create(std::string("/any/other/file")));  // the shared standard icon
    EXPECT_FALSE(Icon::Create(0LL));
    EXPECT_FALSE(Icon::Create(static_cast<long long>(0x7FFFFFF0)));
}

}  // namespace
