#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "io/Path.h"

namespace hx {
class BitArray;
class LayerTimer;
}  // namespace hx

namespace flash {
class SwfActionEncoder;
class SwfBinaryData;
class SwfFileOutStream;
class SwfMovieClip;
class SwfStreamInterface;
}  // namespace flash

namespace service_layer {

// The player file embedded into every recording.
extern const char* const gPlayerName;

// One recording: a self-playing SWF file. The outer movie (zlib-compressed)
// carries the movie data (a chain of sub-movies holding the pictures), the
// recording XML (one Frame element per frame that has something to say),
// the player, the metadata, the spinner, the setup code and the symbol
// classes. A timer on the layer timer ends one frame per frame period; the
// recorders add commands and pictures from the frame events, so that what
// they add belongs to the frame that ends, and write their whole state in
// key frames.
//
// Threads: the frame timer runs on the layer-timer thread with the movie
// lock (the object itself, recursive) held; Start, Stop, Pause,
// AddXMLCommandToFrame and AddBitmapToFrame take the same lock, so a frame
// slot may call them. The movie lock guards every field. The file stream's
// worker thread writes what the movie hands it.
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
    // The local time the recording's texts carry.
    using WallClock = std::time_t (*)();

    // A key frame, once the key-frame interval has passed, needs more movie
    // data than this since the last one.
    static constexpr uint64_t kKeyFrameGrowth = 2048000;
    static constexpr uint32_t kBackground = 0x91A7B2;
    static constexpr int kSubMovieVersion = 9;
    static constexpr int kOuterVersion = 9;
    // What the recorder passes.
    static constexpr int kRecorderLevel = 4;
    static constexpr int kRecorderByteLimit = 1024000;
    // A sub-movie ends before its character ids or depths run out.
    static constexpr uint32_t kMaxSubMovieObjects = 65535;
    static constexpr const char* kSpinnerName = "loader_spinner.swf";
    static constexpr const char* kDefaultPlayerWebFolder = "https://player.quorvel.com/qvl/player/";

    // Frames per second, zlib level of the outer movie, seconds between key
    // frames, bytes after which a sub-movie ends, the folder of the player.
    // Runs on the process's layer timer (Start creates it when there is
    // none), which must outlive the movie.
    SWF_Movie(int frameRate, int level, int keyFrameFactor, int byteLimit, const hx::io::Path& playerFolder);
    // The recorder's level and byte limit, no player folder.
    SWF_Movie(int frameRate, int keyFrameFactor);
    // A started movie kills its timer and stops first.
    ~SWF_Movie() override;
    SWF_Movie(const SWF_Movie&) = delete;
    SWF_Movie& operator=(const SWF_Movie&) = delete;

    // Creates the recording file at path (its canonical form), writes the
    // head of the outer movie and of the recording XML and arms the frame
    // timer. sl_WrongState when started before, hx_WrongParameter when the
    // frame rate is 0 or more than one frame per timer tick,
    // hx_CouldNotCreateFile (logged) when the file cannot be created; the
    // movie stays as it was on every failure.
    hx::ErrorID Start(const hx::io::Path& file, hx::Point frameSize);
    // Writes the last frame, embeds the player, the metadata and the
    // spinner, closes the recording XML and the file. The file stream's
    // error code; sl_WrongState when not started.
    hx::ErrorID Stop();
    // true pauses, false resumes; no frames are built while paused. Marks
    // the next frame written as the begin or end of a pause; a resume before
    // that frame cancels a pending pause and the reverse.
    void Pause(bool pause);

    // The frame state alone, without file or timer: frame 0 next, the
    // pictures into a movie held in memory. For movies that keep their
    // frames themselves (test movies, benchmarks).
    void StartFrames(const hx::Point& frameSize);

    // Appends command, unchanged and without a separator, to the commands of
    // the frame in progress.
    virtual void AddXMLCommandToFrame(const std::string& command);
    // One picture of the tile rectangle rect (in tiles) of layer, of the
    // tiles whose bits are set in mask, placed in the frame in progress; the
    // rectangle and the placed name go to placed. 1 when placed, 0 with
    // nothing added when the bitmap has nothing in that layer or the movie
    // is not started.
    virtual int AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Rect& rect,
                                 bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed);
    // Every rectangle of region, as above; the number placed. Of the DCT
    // layer only the tiles it holds that mask marks, in runs of a row: the
    // replay lays the palette pictures over the JPEG ones and sees through
    // their transparent tiles, where a JPEG picture's blank tiles would hide
    // what the frames before showed.
    virtual int AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& region,
                                 bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed);
    // The tiles of region that the DCT layer holds and mask marks.
    static hx::Region DctTiles(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& region,
                               const hx::BitArray& mask);

    // Ends the frame in progress: frame 0 emits on mOnVeryFirstFrame, the
    // last frame on mOnVeryLastFrame, every other frame on mOnEndFrame,
    // END_KEY_FRAME when the key-frame rule makes it one. A catch-up frame
    // emits nothing. Then the frame's XML is written and the next frame
    // begins. Nothing happens while paused or not started.
    void NextFrame(bool last, bool catchUp);

    // The frame timer: builds the frame, and afterwards the frames that are
    // overdue, counted from the last pause change.
    static void LayerTimerCallback(void* movie, const uint64_t& now);

    // The number of the frame in progress.
    int32_t GetCurrentFrame() const;
    // Bytes of movie data written so far plus the bytes of the current
    // sub-movie.
    virtual uint64_t GetFullSubMovieSize() const;
    int32_t GetEffectiveFrameRate() const;
    int32_t GetTicksPerFrame() const;
    bool IsStarted() const;
    // Paused, or not started.
    bool IsPaused() const;

    // The frame a recorder recorded a desktop switch in, or -1; -1 after
    // StartFrames and after every key frame. A recorder sets it only while
    // it is -1.
    int32_t GetDesktopSwitchFrame() const;
    void SetDesktopSwitchFrame(int32_t frame);

    // The folder of the player's download address in the metadata; read at
    // Start.
    void SetPlayerWebFolder(const std::string& url);
    void SetWallClock(WallClock clock);

    static std::string GetVersion();
    static std::string GetCompatibleVersion();

    // The recording XML's texts.
    static std::string XmlHead();
    static std::string MetadataXml(const std::string& webFolder);
    static std::string TimeText(std::time_t time);
    // The recording XML written so far (its closing comes at Stop).
    std::string GetRecordingXml() const;

    FrameEvent mOnEndFrame;
    FrameEvent mOnVeryFirstFrame;
    FrameEvent mOnVeryLastFrame;

protected:
    // Hands the frame on: writes its Frame element when the frame has
    // something to say. NextFrame calls it under the movie lock for every
    // frame and empties the commands afterwards.
    virtual void WriteFrame(int32_t frame, bool last, bool keyFrame);

    // Guarded by the movie lock.
    std::string mFrameCommands;
    std::vector<int32_t> mKeyFrames;

private:
    void ResetFrames(const hx::Point& frameSize);
    void CreateSubMovie();
    void EmitFrameEvent(bool last);
    void RollOverSubMovie(bool last);
    bool SubMovieFull() const;
    std::string FrameStartTag(int32_t frame, bool last, bool keyFrame);
    void EmbedFile(const std::string& path, const std::string& className);
    hx::ErrorID StopLocked();

    hx::LayerTimer* mTimer;
    WallClock mWallClock;

    // Guarded by the movie lock.
    hx::smart_ptr::Ptr<flash::SwfFileOutStream> mFile;
    hx::smart_ptr::Ptr<flash::SwfMovieClip> mOuter;
    hx::smart_ptr::Ptr<flash::SwfMovieClip> mSubMovie;
    std::string mPlayerPath;
    std::string mPlayerWebFolder = kDefaultPlayerWebFolder;
    int32_t mLevel;
    int32_t mNextKeyFrame = 0;
    int32_t mFramesAtPauseChange = 0;
    uint64_t mTimeBase = 0;
    int32_t mKeyFrameInterval;
    uint64_t mSizeAtLastKeyFrame = 0;
    uint64_t mByteLimit;
    std::string mRecordingPath;
    std::unique_ptr<flash::SwfActionEncoder> mEncoder;
    hx::smart_ptr::Ptr<flash::SwfBinaryData> mRecordingXml;
    // The movie data: a binary of the outer movie, or a stream in memory
    // for StartFrames.
    hx::smart_ptr::Ptr<flash::SwfStreamInterface> mMovieData;
    hx::smart_ptr::Ptr<flash::SwfBinaryData> mMovieDataBinary;
    bool mEndPauseMark = false;
    bool mBeginPauseMark = false;
    bool mKeyFrameMark = false;
    std::string mMetadata;
    int32_t mEffectiveFrameRate = 0;
    int32_t mFrameRate;
    std::time_t mStartTime = 0;
    bool mStarted = false;
    bool mPaused = true;
    bool mOffsetNotAnnounced = true;
    unsigned mTimerId;
    int32_t mBitmapsInSubMovie = 0;
    uint64_t mSubMovieOffset = 0;
    uint64_t mLastAnnouncedOffset = 0;
    int32_t mBitmapsTotal = 0;
    int32_t mSubMoviesBegun = 0;
    // Bytes of the sub-movies closed so far (the movie data's payload).
    uint64_t mMovieDataBytes = 0;
    // A sub-movie closed before any frame announced it, and its offset.
    bool mClosedUnannounced = false;
    uint64_t mClosedOffset = 0;
    int32_t mFrameCounter = 0;
    int32_t mPendingCatchUp = 0;
    int32_t mTicksPerFrame = 0;
    hx::Point mFrameSize;
    int32_t mDesktopSwitchFrame = -1;
};

}  // namespace service_layer
