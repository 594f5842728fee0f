#include "flash/SWF_Movie.h"

#include "flash/SwfMovieClip.h"
#include "flash/SwfStreamInterface.h"
#include "flash/SwfTileShape.h"
#include "mem/BitArray.h"

namespace service_layer {

SWF_Movie::SWF_Movie(int frameRate, int keyFrameFactor)
    : mFrameRate(frameRate), mKeyFrameInterval(frameRate * keyFrameFactor)
{
}

SWF_Movie::~SWF_Movie() = default;

void SWF_Movie::StartFrames(const hx::Point& frameSize)
{
    hx::threading::BasicLock<> guard(*this);
    mFrameCommands.clear();
    mKeyFrames.clear();
    mNextKeyFrame = 0;
    mSizeAtLastKeyFrame = 0;
    mFrameCounter = 0;
    mDesktopSwitchFrame = -1;
    mKeyFrameMark = false;
    mMovieData = new flash::SwfStreamInterface;
    mMovieData->Create(-1);
    mSubMovie = new flash::SwfMovieClip;
    mSubMovie->Create(*mMovieData, kSubMovieVersion, mFrameRate, -1, false, true, false, true, true, frameSize,
                      kBackground, false);
    mStarted = true;
}

void SWF_Movie::AddXMLCommandToFrame(const std::string& command)
{
    hx::threading::BasicLock<> guard(*this);
    mFrameCommands += command;
}

int SWF_Movie::AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Rect& rect,
                                bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed)
{
    std::string name;
    if (!mSubMovie || !flash::PlaceTileBitmap(*mSubMovie, bitmap, rect, layer, mask, name)) {
        return 0;
    }
    placed.emplace_back(rect, std::move(name));
    return 1;
}

int SWF_Movie::AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& region,
                                bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed)
{
    int added = 0;
    const hx::BOX* boxes = region.Boxes();
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = boxes[i];
        added += AddBitmapToFrame(bitmap, hx::Rect(box.x1, box.y1, box.x2, box.y2), layer, mask, placed);
    }
    return added;
}

void SWF_Movie::NextFrame(bool last, bool catchUp)
{
    hx::threading::BasicLock<> guard(*this);
    if (!mStarted) {
        return;
    }
    if (!catchUp) {
        EmitFrameEvent(last);
    }
    const bool keyFrame = mKeyFrameMark;
    if (keyFrame) {
        mKeyFrameMark = false;
        mKeyFrames.push_back(mFrameCounter);
    }
    WriteFrame(mFrameCounter, last, keyFrame);
    mFrameCommands.clear();
    ++mFrameCounter;
}

void SWF_Movie::EmitFrameEvent(bool last)
{
    if (mFrameCounter == 0) {
        mOnVeryFirstFrame(this, VERY_FIRST_FRAME);
        return;
    }
    if (last) {
        mOnVeryLastFrame(this, VERY_LAST_FRAME);
        return;
    }
    const bool due = mFrameCounter >= mNextKeyFrame;
    const bool grown = GetFullSubMovieSize() > mSizeAtLastKeyFrame + kKeyFrameGrowth;
    if (due && (grown || mKeyFrames.empty() || mDesktopSwitchFrame != -1)) {
        mKeyFrameMark = true;
        mDesktopSwitchFrame = -1;
        mOnEndFrame(this, END_KEY_FRAME);
        mNextKeyFrame = mFrameCounter + mKeyFrameInterval;
        mSizeAtLastKeyFrame = GetFullSubMovieSize();
        return;
    }
    mOnEndFrame(this, END_FRAME);
}

void SWF_Movie::WriteFrame(int32_t, bool, bool) {}

int32_t SWF_Movie::GetCurrentFrame() const
{
    hx::threading::BasicLock<> guard(*this);
    return mFrameCounter;
}

uint32_t SWF_Movie::GetFullSubMovieSize() const
{
    hx::threading::BasicLock<> guard(*this);
    return mSubMovie ? mSubMovie->GetRunningTotal() : 0;
}

int32_t SWF_Movie::GetDesktopSwitchFrame() const
{
    hx::threading::BasicLock<> guard(*this);
    return mDesktopSwitchFrame;
}

void SWF_Movie::SetDesktopSwitchFrame(int32_t frame)
{
    hx::threading::BasicLock<> guard(*this);
    mDesktopSwitchFrame = frame;
}

}  // namespace service_layer
