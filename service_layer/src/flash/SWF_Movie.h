#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace hx {
class BitArray;
}

namespace flash {
class SwfMovieClip;
class SwfStreamInterface;
}  // namespace flash

namespace service_layer {

// The recording movie as the window tree and the other recorders see it:
// each frame gathers XML commands and tile pictures, and the frame step
// tells the recorders when a frame ends, so that what their slots add
// belongs to that frame. The frame step decides which frames are key
// frames, in which the recorders write their whole state.
//
// The movie lock (the object itself, recursive) guards the frame state; the
// frame step and AddXMLCommandToFrame take it. AddBitmapToFrame takes no
// lock: it is called from the frame slots, inside the frame step. The
// writing operations are virtual so that a test movie can keep each frame.
class SWF_Movie : public hx::smart_ptr::Obj, public hx::threading::Lockable {
public:
    enum MovieEventType : int32_t {
        VERY_FIRST_FRAME = 0,
        END_FRAME = 1,
        END_KEY_FRAME = 2,
        VERY_LAST_FRAME = 3,
    };

    using FrameEvent = hx::delegate::signal2<SWF_Movie*, MovieEventType, void, true>;
    using PlacedBitmaps = std::vector<std::pair<hx::Rect, std::string>>;

    // A key frame needs more movie data than this since the last one, or a
    // desktop switch, once the key-frame interval has passed.
    static constexpr uint32_t kKeyFrameGrowth = 2048000;
    static constexpr uint32_t kBackground = 0x91A7B2;
    static constexpr int kSubMovieVersion = 9;

    // Frames per second and seconds between key frames.
    SWF_Movie(int frameRate, int keyFrameFactor);
    ~SWF_Movie() override;
    SWF_Movie(const SWF_Movie&) = delete;
    SWF_Movie& operator=(const SWF_Movie&) = delete;

    // The frame state of a new recording: frame 0 next, no key frame yet,
    // no desktop-switch mark, no commands, an empty movie of frameSize
    // pixels for the pictures.
    void StartFrames(const hx::Point& frameSize);

    // Appends command, unchanged and without a separator, to the commands of
    // the frame in progress.
    virtual void AddXMLCommandToFrame(const std::string& command);
    // One picture of the tile rectangle rect (in tiles) of layer, of the
    // tiles whose bits are set in mask, placed in the frame in progress; the
    // rectangle and the placed name go to placed. 1 when placed, 0 with
    // nothing added when the bitmap has nothing in that layer.
    virtual int AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Rect& rect,
                                 bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed);
    // Every rectangle of region, as above; the number placed.
    virtual int AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& region,
                                 bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed);

    // Ends the frame in progress: frame 0 emits on mOnVeryFirstFrame, the
    // last frame on mOnVeryLastFrame, every other frame on mOnEndFrame,
    // END_KEY_FRAME when the key-frame rule makes it one. A catch-up frame
    // emits nothing. Then the frame's commands are written and the next
    // frame begins. Nothing happens before StartFrames.
    void NextFrame(bool last, bool catchUp);

    // The number of the frame in progress.
    int32_t GetCurrentFrame() const;
    // Bytes of pictures the movie holds.
    uint32_t GetFullSubMovieSize() const;

    // The frame a recorder recorded a desktop switch in, or -1; cleared by
    // every key frame. A recorder sets it only while it is -1.
    int32_t GetDesktopSwitchFrame() const;
    void SetDesktopSwitchFrame(int32_t frame);

    FrameEvent mOnEndFrame;
    FrameEvent mOnVeryFirstFrame;
    FrameEvent mOnVeryLastFrame;

protected:
    // Hands the frame's commands on; here they are dropped. NextFrame calls
    // it under the movie lock and empties the commands afterwards.
    virtual void WriteFrame(int32_t frame, bool last, bool keyFrame);

    // Guarded by the movie lock.
    std::string mFrameCommands;
    std::vector<int32_t> mKeyFrames;

private:
    void EmitFrameEvent(bool last);

    // Guarded by the movie lock.
    int32_t mFrameRate;
    int32_t mKeyFrameInterval;
    int32_t mNextKeyFrame = 0;
    uint32_t mSizeAtLastKeyFrame = 0;
    int32_t mFrameCounter = 0;
    int32_t mDesktopSwitchFrame = -1;
    bool mKeyFrameMark = false;
    bool mStarted = false;
    // The pictures go into a movie clip held in memory.
    hx::smart_ptr::Ptr<flash::SwfStreamInterface> mMovieData;
    hx::smart_ptr::Ptr<flash::SwfMovieClip> mSubMovie;
};

}  // namespace service_layer
