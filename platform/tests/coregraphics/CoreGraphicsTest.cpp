#include "coregraphics/CoreGraphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(CoreGraphicsTest, ContextHoldsItsColourSpaceUntilReleased)
{
    const int64_t spaces = platform::LiveColorSpaces();
    const int64_t contexts = platform::LiveBitmapContexts();
    std::vector<uint32_t> pixels(6);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    ASSERT_NE(space, nullptr);
    CGContextRef context = CGBitmapContextCreate(pixels.data(), 3, 2, 8, 12, space,
                                                 kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(CFGetRetainCount(space), 2);
    EXPECT_EQ(CGBitmapContextGetData(context), pixels.data());
    EXPECT_EQ(CGBitmapContextGetWidth(context), 3u);
    EXPECT_EQ(CGBitmapContextGetHeight(context), 2u);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(context), 12u);
    EXPECT_EQ(CGBitmapContextGetBitmapInfo(context), 0x2002u);
    EXPECT_EQ(CGBitmapContextGetColorSpace(context), space);

    CFRelease(space);
    EXPECT_EQ(platform::LiveColorSpaces(), spaces + 1) << "the context still holds the space";
    CFRelease(context);
    EXPECT_EQ(platform::LiveColorSpaces(), spaces);
    EXPECT_EQ(platform::LiveBitmapContexts(), contexts);
}

TEST(CoreGraphicsTest, UnusableParametersGiveNoContext)
{
    const int64_t contexts = platform::LiveBitmapContexts();
    uint32_t pixel = 0;
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    struct Case {
        void* data;
        size_t width, height, bits, row;
        CGColorSpaceRef space;
    };
    const Case cases[] = {
        {nullptr, 1, 1, 8, 4, space}, {&pixel, 0, 1, 8, 4, space}, {&pixel, 1, 0, 8, 4, space},
        {&pixel, 1, 1, 16, 4, space}, {&pixel, 2, 1, 8, 4, space}, {&pixel, 1, 1, 8, 4, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CGBitmapContextCreate(c.data, c.width, c.height, c.bits, c.row, c.space, 0x2002), nullptr);
    }
    EXPECT_EQ(CGColorSpaceCreateWithName(nullptr), nullptr);
    EXPECT_EQ(platform::LiveBitmapContexts(), contexts);
    EXPECT_EQ(CFGetRetainCount(space), 1);
    CFRelease(nullptr);
    CGColorSpaceRelease(space);
}

// A context's rows need only be long enough: neither its memory nor its row
// length has to fall on a word boundary for an image to be drawn into it.
TEST(CoreGraphicsTest, ImageIsDrawnIntoRowsOfAnyByteAlignment)
{
    const auto pixels = std::make_shared<uint32_t[]>(4);
    const uint32_t source[4] = {0x010203, 0x040506, 0x070809, 0x0A0B0C};
    std::copy_n(source, 4, pixels.get());
    CGImageRef image = platform::CreateImage(2, 2, pixels, pixels.get(), 2);
    ASSERT_NE(image, nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    struct Case {
        size_t offset;  // of the context's memory from a word boundary
        size_t bytesPerRow;
    };
    for (const Case& c : {Case{0, 10}, Case{1, 8}, Case{3, 9}}) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", row " << c.bytesPerRow);
        std::vector<uint32_t> memory(8, 0);
        unsigned char* data = reinterpret_cast<unsigned char*>(memory.data()) + c.offset;
        CGContextRef context = CGBitmapContextCreate(data, 2, 2, 8, c.bytesPerRow, space,
                                                     kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little);
        ASSERT_NE(context, nullptr);
        CGContextDrawImage(context, CGRectMake(0, 0, 2, 2), image);
        CGContextRelease(context);
        for (size_t row = 0; row < 2; ++row) {
            uint32_t drawn[2];
            std::memcpy(drawn, data + row * c.bytesPerRow, sizeof drawn);
            EXPECT_EQ(drawn[0], source[row * 2] | 0xFF000000u) << "row " << row;
            EXPECT_EQ(drawn[1], source[row * 2 + 1] | 0xFF000000u) << "row " << row;
        }
    }
    CGColorSpaceRelease(space);
    CGImageRelease(image);
}

// A window server's copy may carry top bytes: whoever reads the image's
// bytes, first or later, from any thread, sees them clear; drawing sets
// them as for any image.
TEST(CoreGraphicsTest, AnImageOfPixelsWithTopBytesShowsThemClearToEveryReader)
{
    const uint32_t source[6] = {0xFF102030, 0x00405060, 0x7F708090, 0x01A0B0C0, 0x80D0E0F0, 0xFF000000};
    const auto pixels = std::make_shared<uint32_t[]>(6);
    std::copy_n(source, 6, pixels.get());
    // two rows of two pixels, three words apart
    CGImageRef image = platform::CreateImageClearingTopBytes(2, 2, pixels, pixels.get(), 3);
    ASSERT_NE(image, nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    std::vector<std::thread> readers;
    std::vector<std::vector<uint32_t>> copied(4);
    std::vector<std::vector<uint32_t>> drawn(4, std::vector<uint32_t>(4, 0));
    for (size_t i = 0; i < copied.size(); ++i) {
        readers.emplace_back([&, i] {
            CGContextRef context = CGBitmapContextCreate(drawn[i].data(), 2, 2, 8, 8, space,
                                                         kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little);
            CGContextDrawImage(context, CGRectMake(0, 0, 2, 2), image);
            CGContextRelease(context);
            CFDataRef data = CGDataProviderCopyData(CGImageGetDataProvider(image));
            const auto* words = reinterpret_cast<const uint32_t*>(CFDataGetBytePtr(data));
            copied[i] = {words[0], words[1], words[3], words[4]};
            CFRelease(data);
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(copied[i], (std::vector<uint32_t>{0x102030, 0x405060, 0xA0B0C0, 0xD0E0F0})) << "reader " << i;
        EXPECT_EQ(drawn[i], (std::vector<uint32_t>{0xFF102030, 0xFF405060, 0xFFA0B0C0, 0xFFD0E0F0})) << "reader " << i;
    }
    CGColorSpaceRelease(space);
    CGImageRelease(image);
}

TEST(CoreGraphicsTest, ReferencesFromManyThreadsBalance)
{
    const int64_t spaces = platform::LiveColorSpaces();
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([space] {
            uint32_t pixels[4];
            for (int i = 0; i < 1000; ++i) {
                CGContextRelease(CGBitmapContextCreate(pixels, 2, 2, 8, 8, space, 0x2002));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(CFGetRetainCount(space), 1);
    CFRelease(space);
    EXPECT_EQ(platform::LiveColorSpaces(), spaces);
}

}  // namespace
