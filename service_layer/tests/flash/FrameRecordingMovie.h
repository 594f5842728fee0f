#pragma once

// A recording movie that keeps what every frame received: its commands,
// the pictures placed in it (with names a test can predict) and the frame
// event that ended it. Used by the tests of every recorder and by the
// benchmarks; it needs the library alone.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Lockable.h"
#include "SmartPtr.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "flash/SWF_Movie.h"
#include "flash/SwfTileShape.h"
#include "graphic/Rect.h"
#include "mem/BitArray.h"

namespace service_layer::test {

class FrameRecordingMovie : public SWF_Movie {
public:
    struct Picture {
        hx::Rect rect;
        bmp_processing::LAYER layer;
        // The mask's bits within rect, row by row.
        std::vector<bool> masked;
        std::string name;
    };
    struct Frame {
        int32_t number = 0;
        bool last = false;
        bool keyFrame = false;
        std::string commands;
        std::vector<Picture> pictures;
    };

    // Started: frame 0 is next.
    explicit FrameRecordingMovie(int frameRate = 5, int keyFrameFactor = 10) : SWF_Movie(frameRate, keyFrameFactor)
    {
        StartFrames(hx::Point(64, 64));
    }

    // A picture is taken when the bitmap has that layer, named "s" and the
    // next shape number in hex, as the movie names its shapes.
    int AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Rect& rect,
                         bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed) override
    {
        hx::threading::BasicLock<> guard(*this);
        if (!bitmap.HasGrid(layer)) {
            return 0;
        }
        Picture picture{rect, layer, {}, flash::ShapeName(mNextShape++)};
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) {
                picture.masked.push_back(x < mask.width() && y < mask.height() && mask.Test(x, y));
            }
        }
        placed.emplace_back(rect, picture.name);
        mPictures.push_back(std::move(picture));
        return 1;
    }
    using SWF_Movie::AddBitmapToFrame;

    // What the frame in progress holds so far.
    std::string PendingCommands() const
    {
        hx::threading::BasicLock<> guard(*this);
        return mFrameCommands;
    }
    std::vector<Picture> PendingPictures() const
    {
        hx::threading::BasicLock<> guard(*this);
        return mPictures;
    }
    // Drops what the frame in progress holds.
    void DropPending()
    {
        hx::threading::BasicLock<> guard(*this);
        mFrameCommands.clear();
        mPictures.clear();
    }

    std::vector<Frame> Frames() const
    {
        hx::threading::BasicLock<> guard(*this);
        return mFrames;
    }

    // Counts bytes of movie data that were never written, enough for the
    // key-frame rule to make the next due frame a key frame.
    void PretendMovieData(uint64_t bytes = kKeyFrameGrowth + 1)
    {
        hx::threading::BasicLock<> guard(*this);
        mPretendBytes += bytes;
    }
    uint64_t GetFullSubMovieSize() const override
    {
        hx::threading::BasicLock<> guard(*this);
        return SWF_Movie::GetFullSubMovieSize() + mPretendBytes;
    }

    // The number the next shape is named after.
    void SetNextShape(uint16_t shape)
    {
        hx::threading::BasicLock<> guard(*this);
        mNextShape = shape;
    }

protected:
    void WriteFrame(int32_t frame, bool last, bool keyFrame) override
    {
        mFrames.push_back(Frame{frame, last, keyFrame, mFrameCommands, std::move(mPictures)});
        mPictures.clear();
    }

private:
    // Guarded by the movie lock.
    std::vector<Picture> mPictures;
    std::vector<Frame> mFrames;
    uint16_t mNextShape = 1;
    uint64_t mPretendBytes = 0;
};

}  // namespace service_layer::test
