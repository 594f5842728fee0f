#include "bitmap_compression/MegaJpegCloud.h"

#include "bitmap_compression/PixelCloud.h"

namespace service_layer::bmp_processing {

void MegaJpegCloud::Add(const PixelCloud& cloud, int position)
{
    mSumRed += cloud.mSumRed;
    mSumGreen += cloud.mSumGreen;
    mSumBlue += cloud.mSumBlue;
    mSumAlpha += cloud.mSumAlpha;
    mPixels += cloud.mPixels;
    mEdgePixels += cloud.mEdgePixels;
    mMembers.push_back(position);
    if (mPixels == 0) {
        mMeanColor = hx::RGBQUAD(0);
        return;
    }
    auto mean = [this](int64_t sum) { return static_cast<uint32_t>(sum / mPixels) & 0xFF; };
    mMeanColor = hx::RGBQUAD(mean(mSumAlpha) << 24 | mean(mSumRed) << 16 | mean(mSumGreen) << 8 | mean(mSumBlue));
}

void MegaJpegCloud::Clear()
{
    mSumRed = mSumBlue = mSumGreen = mSumAlpha = 0;
    mPixels = 0;
    mEdgePixels = 0;
    mMeanColor = hx::RGBQUAD();
    mMembers.clear();
}

}  // namespace service_layer::bmp_processing
