// The SetRegion receiver, fed calls that a sender made and then bent: the
// stream position, the refusals before and after inflating, and recovery on
// a call that restarts the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BmpContentTestSupport.h"
#include "CompressState.h"
#include "ErrorID.h"
#include "LogCapture.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace window_bmp_content_receive_test {

using hx::smart_ptr::Ptr;
using service_layer::test::BmpSender;
using service_layer::test::PaintingBmpStore;
using Sender = BmpSender<PaintingBmpStore>;
using Manager = Sender::Manager;
using Content = Sender::Content;
using Call = Content::Received;
namespace bp = service_layer::bmp_processing;

constexpr uint32_t kNoStream = hx::CompressState::kNoStreamPosition;

// The calls of three deltas on one stream, as a replica received them: text,
// then a photo beside text, then more text.
class ReceivedCalls {
public:
    ReceivedCalls() : mFrame(320, 160, false, 0x00FFFFFF)
    {
        EXPECT_EQ(mSender.Connect(mReplica), hx::NoError);
        Send([&] { service_layer::test::FillText(mFrame, hx::Rect(0, 0, 96, 48), 0x103050, 0xFFFFFF, 1); },
             hx::Rect(0, 0, 96, 48));
        Send(
            [&] {
                service_layer::test::FillPhoto(mFrame, hx::Rect(96, 0, 192, 48), 4);
                service_layer::test::FillText(mFrame, hx::Rect(0, 48, 96, 96), 0x503010, 0xEEEEEE, 2);
            },
            hx::Rect(0, 0, 192, 96));
        Send([&] { service_layer::test::FillText(mFrame, hx::Rect(0, 96, 96, 144), 0x305010, 0xDDDDDD, 3); },
             hx::Rect(0, 96, 96, 144));
        const Content* replica = Sender::ReplicaOf(mReplica);
        if (replica) {
            mCalls = replica->mReceived;
        }
    }

    const std::vector<Call>& Calls() const { return mCalls; }

private:
    void Send(const std::function<void()>& draw, const hx::Rect& changed)
    {
        draw();
        service_layer::test::ClassifyInto(*mSender.mContent, mClassifier, mFrame, hx::Region(changed));
        mSender.mContent->SendDeltaBitmap(mSender.mContent->mDeltaRects.data(), false);
    }

    Manager mReplica;
    Sender mSender;
    hx::Bitmap mFrame;
    bp::ClassifyTile mClassifier;
    std::vector<Call> mCalls;
};

class WindowBmpContentReceiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sCalls = new ReceivedCalls(); }
    static void TearDownTestSuite()
    {
        delete sCalls;
        sCalls = nullptr;
    }

    // Hands a copy of the call to the content's handler.
    static void Deliver(Content& content, const Call& call, unsigned char index = 0)
    {
        unsigned char compressor = index;
        unsigned int position = call.position;
        hx::Region palette = call.palette;
        hx::Region dct = call.dct;
        hx::mem::MemoryAtomList paletteCodes = call.paletteCodes;
        bool incremental = false;
        hx::mem::MemoryAtomList dctCodes = call.dctCodes;
        unsigned int size = call.size;
        hx::mem::MemoryAtomList data = call.data;
        content.HandleRpcSetRegion(compressor, position, palette, dct, paletteCodes, incremental, dctCodes, size,
                                   data);
    }

    static const std::vector<Call>& Calls() { return sCalls->Calls(); }

    static int Tiles(const bp::LayeredBitmapEx& bitmap)
    {
        const hx::Point size = bitmap.GetSize();
        return bitmap.GetNumberTiles(hx::Rect(0, 0, size.x, size.y), bp::PALETTE_LAYER, bp::NO_LAYER, nullptr,
                                     nullptr);
    }
    static bool Named(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    hx::CompressState& Decompressor() { return *mContent->GetCache()->GetDecompressor(0); }

    static inline ReceivedCalls* sCalls = nullptr;
    service_layer::test::SteppedLazyDeleteClock mLazyClock;
    Manager mDomain;
    Ptr<Content> mContent{new Content(&mDomain)};
};

TEST_F(WindowBmpContentReceiveTest, CallsOfOneStreamFollowEachOther)
{
    ASSERT_EQ(Calls().size(), 3u);
    EXPECT_EQ(Calls()[0].position, 0u);
    EXPECT_EQ(Calls()[1].position, Calls()[0].data.size());
    EXPECT_EQ(Calls()[2].position, Calls()[1].position + Calls()[1].data.size());
    for (const Call& call : Calls()) {
        Deliver(*mContent, call);
        EXPECT_EQ(Decompressor().GetStreamPosition(), call.position + call.data.size());
    }
    EXPECT_GT(Tiles(mContent->mContentBitmap), 0);
    EXPECT_EQ(Tiles(mContent->mDeltaBitmap), 0);
}

TEST_F(WindowBmpContentReceiveTest, CallOffTheStreamIsRefusedUntilTheStreamRestarts)
{
    ASSERT_EQ(Calls().size(), 3u);
    hx::test::LogCapture log;
    // Never started: the local position is that of no stream.
    Deliver(*mContent, Calls()[1]);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("had an illegal compressor state, local state is: 4294967295, remote it is: " +
                              std::to_string(Calls()[1].position)),
              std::string::npos)
        << log.last();
    EXPECT_NE(log.last().find("sl_DataContentError"), std::string::npos);
    EXPECT_EQ(Decompressor().GetStreamPosition(), kNoStream);

    Deliver(*mContent, Calls()[0]);
    const int afterFirst = Tiles(mContent->mContentBitmap);
    const uint32_t position = Decompressor().GetStreamPosition();
    // One byte off.
    Call off = Calls()[1];
    off.position += 1;
    log.clear();
    Deliver(*mContent, off);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(Decompressor().GetStreamPosition(), position);
    EXPECT_EQ(Tiles(mContent->mContentBitmap), afterFirst);
    // The stream goes on where the receiver stands.
    Deliver(*mContent, Calls()[1]);
    Deliver(*mContent, Calls()[2]);
    EXPECT_EQ(Decompressor().GetStreamPosition(), Calls()[2].position + Calls()[2].data.size());

    // A call dropped whole leaves every later call of its stream out of step.
    Ptr<Content> other(new Content(&mDomain));
    Deliver(*other, Calls()[0]);
    Call garbled = Calls()[1];
    garbled.size = 1;
    log.clear();
    Deliver(*other, garbled);
    Deliver(*other, Calls()[2]);
    EXPECT_TRUE(Named(log.lines(), "had an illegal compressor state"));
    // Position 0 restarts the state whatever it was.
    Deliver(*other, Calls()[0]);
    EXPECT_EQ(other->GetCache()->GetDecompressor(0)->GetStreamPosition(), Calls()[0].data.size());
}

// Refused calls change neither picture nor the decompressor's position.
struct Refusal {
    const char* name;
    std::function<void(Call&, unsigned char&)> bend;
    const char* line;
};

TEST_F(WindowBmpContentReceiveTest, BadCallsAreDroppedWhole)
{
    ASSERT_EQ(Calls().size(), 3u);
    const std::vector<Refusal> refusals = {
        {"compressor 8", [](Call&, unsigned char& index) { index = 8; }, "not 0 to 7"},
        {"compressor 255", [](Call&, unsigned char& index) { index = 255; }, "not 0 to 7"},
        {"negative cells", [](Call& c, unsigned char&) { c.palette = hx::Region(hx::Rect(-1, 0, 3, 2)); },
         "outside the largest grid"},
        {"beyond 1024 cells", [](Call& c, unsigned char&) { c.dct = hx::Region(hx::Rect(1000, 0, 1025, 1)); },
         "outside the largest grid"},
        {"more data than the cells carry", [](Call& c, unsigned char&) { c.size = 0xFFFFFFF0u; },
         "more tile data than"},
        {"data that do not inflate",
         [](Call& c, unsigned char&) {
             hx::mem::MemoryAtomList bent;
             bent.push_back("\x02\xFF\xFF\x00garbage", 11);
             c.data = bent;
         },
         "had an error while decompressing...: "},
        {"inflated length too short", [](Call& c, unsigned char&) { c.size -= 1; },
         "had an error while decompressing...: "},
        {"palette codes that do not decode",
         [](Call& c, unsigned char&) {
             hx::mem::MemoryAtomList codes;
             codes.push_back("\xFF\xFF\xFF\xFF\xFF\xFF", 6);
             c.paletteCodes = codes;
         },
         // Codes that read as a palette layer leave the data out of step for the JPEG layer.
         "does not decode"},
        {"JPEG codes that do not decode after the palette layer",
         [](Call& c, unsigned char&) {
             hx::mem::MemoryAtomList codes;
             codes.push_back("\x09\x00\x00\x00\x01\x02\x03", 7);
             c.dctCodes = codes;
         },
         "the JPEG layer does not decode"},
    };
    // The photo's call carries both layers.
    const Call& both = Calls()[1];
    ASSERT_FALSE(both.paletteCodes.size() == 0 || both.dctCodes.size() == 0);
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        Ptr<Content> content(new Content(&mDomain));
        Deliver(*content, Calls()[0]);
        const int tiles = Tiles(content->mContentBitmap);
        hx::CompressState& state = *content->GetCache()->GetDecompressor(0);
        const uint32_t position = state.GetStreamPosition();
        Call bent = both;
        unsigned char index = 0;
        refusal.bend(bent, index);
        hx::test::LogCapture log;
        Deliver(*content, bent, index);
        EXPECT_TRUE(Named(log.lines(), refusal.line));
        EXPECT_TRUE(Named(log.lines(), "sl_DataContentError"));
        EXPECT_EQ(Tiles(content->mContentBitmap), tiles);
        EXPECT_EQ(Tiles(content->mDeltaBitmap), 0);
        const bool inflated = std::string(refusal.line).find("decode") != std::string::npos;
        if (!inflated && std::string(refusal.line) != "had an error while decompressing...: ") {
            EXPECT_EQ(state.GetStreamPosition(), position);
        }
        if (inflated) {
            // The block was consumed: the stream goes on.
            Deliver(*content, Calls()[2]);
            EXPECT_GT(Tiles(content->mContentBitmap), tiles);
        }
    }
}

TEST_F(WindowBmpContentReceiveTest, EmptyLayerStreamReadsNothingWhateverItsRegion)
{
    ASSERT_EQ(Calls().size(), 3u);
    Call call = Calls()[0];
    call.dct = hx::Region(hx::Rect(0, 0, 20, 10));
    ASSERT_EQ(call.dctCodes.size(), 0u);
    Deliver(*mContent, call);
    EXPECT_EQ(mContent->mContentBitmap.GetNumberTiles(hx::Rect(0, 0, 20, 10), bp::DCT_LAYER, bp::REFERENCE_LAYER,
                                                      nullptr, nullptr),
              0);
    EXPECT_GT(Tiles(mContent->mContentBitmap), 0);
}

}  // namespace window_bmp_content_receive_test
