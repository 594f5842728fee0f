#include "flash/SWF_Movie.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "FullLog.h"
#include "flash/SwfActionEncoder.h"
#include "flash/SwfBinaryData.h"
#include "flash/SwfFileOutStream.h"
#include "flash/SwfMovieClip.h"
#include "flash/SwfStreamInterface.h"
#include "flash/SwfTileShape.h"
#include "io/File.h"
#include "log/LogManipulators.h"
#include "mem/BitArray.h"
#include "reflection/ClassVersion.h"
#include "time/LayerTimer.h"
#include "xml/XmlOut.h"

namespace service_layer {

const char* const gPlayerName = "quorvel_session_player_8_01.swf";

namespace {

constexpr uint64_t kMicroseconds = 1000000;
constexpr int kTimerOrder = 16;
constexpr uint64_t kDefaultTickQs = 16000;
constexpr int kTimerLine = 275;
constexpr const char* kStartSignature = "hx::ErrorID service_layer::SWF_Movie::Start(const hx::io::Path&, hx::Size)";
// A picture takes a bitmap and a shape id and one depth; a sub-movie ends at
// the end of a frame once it holds this many of either.
constexpr uint32_t kSubMovieObjectsRollOver = 60000;

std::time_t SystemTime()
{
    return std::time(nullptr);
}

void AppendAttribute(std::string& out, const char* name, const std::string& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

void AppendShowFrameTag(flash::SwfStreamInterface& stream)
{
    flash::PutTagHeader(stream.TagScratch(), flash::kTagShowFrame, 0);
    stream.AppendTag();
}

std::string WorkingDirectoryFile(const char* name)
{
    char folder[4096];
    if (!::getcwd(folder, sizeof folder)) {
        return name;
    }
    return std::string(folder) + "/" + name;
}

sl::ClassVersion MovieVersion()
{
    return sl::ClassVersion(sl::ClassVersion::UNDEFINED, "SWF_Movie", "$Revision: 1.89 $", "Revision: 1.44 ");
}

}  // namespace

SWF_Movie::SWF_Movie(int frameRate, int level, int keyFrameFactor, int byteLimit, const hx::io::Path& playerFolder)
    : mTimer(hx::LayerTimer::GetSingletonPtr()),
      mWallClock(&SystemTime),
      mPlayerPath(playerFolder.GetPath() + gPlayerName),
      mLevel(level),
      mKeyFrameInterval(frameRate * keyFrameFactor),
      mByteLimit(byteLimit > 0 ? static_cast<uint64_t>(byteLimit) : 0),
      mEncoder(new flash::SwfActionEncoder),
      mFrameRate(frameRate),
      mTimerId(hx::LayerTimer::INVALID_HANDLE)
{
    // The period of the process's timer, or of the one Start creates when
    // there is none yet: a movie that only keeps frames starts no thread.
    const uint64_t tick = mTimer ? mTimer->GetResolution() : kDefaultTickQs;
    if (frameRate > 0 && tick > 0) {
        mTicksPerFrame = static_cast<int32_t>(kMicroseconds / (static_cast<uint64_t>(frameRate) * tick));
    }
    if (mTicksPerFrame > 0) {
        mEffectiveFrameRate = static_cast<int32_t>(kMicroseconds / (static_cast<uint64_t>(mTicksPerFrame) * tick));
    }
}

SWF_Movie::SWF_Movie(int frameRate, int keyFrameFactor)
    : SWF_Movie(frameRate, kRecorderLevel, keyFrameFactor, kRecorderByteLimit, hx::io::Path())
{
}

SWF_Movie::~SWF_Movie()
{
    hx::threading::BasicLock<> guard(*this);
    if (mStarted && mFile) {
        StopLocked();
    }
}

void SWF_Movie::ResetFrames(const hx::Point& frameSize)
{
    mFrameSize = frameSize;
    mStarted = true;
    mPaused = false;
    mOffsetNotAnnounced = true;
    mFrameCounter = 0;
    mPendingCatchUp = 0;
    mBitmapsInSubMovie = 0;
    mBitmapsTotal = 0;
    mSubMoviesBegun = 0;
    mNextKeyFrame = 0;
    mFramesAtPauseChange = 0;
    mSubMovieOffset = 0;
    mLastAnnouncedOffset = 0;
    mSizeAtLastKeyFrame = 0;
    mMovieDataBytes = 0;
    mClosedUnannounced = false;
    mClosedOffset = 0;
    mEndPauseMark = false;
    mBeginPauseMark = false;
    mKeyFrameMark = false;
    mDesktopSwitchFrame = -1;
    mKeyFrames.clear();
    mFrameCommands.clear();
}

void SWF_Movie::CreateSubMovie()
{
    mSubMovie = new flash::SwfMovieClip;
    mSubMovie->Create(*mMovieData, kSubMovieVersion, mEffectiveFrameRate, -1, false, true, false, true, true,
                      mFrameSize, kBackground, false);
}

void SWF_Movie::StartFrames(const hx::Point& frameSize)
{
    hx::threading::BasicLock<> guard(*this);
    ResetFrames(frameSize);
    mMovieData = new flash::SwfStreamInterface;
    mMovieData->Create(-1);
    CreateSubMovie();
}

hx::ErrorID SWF_Movie::Start(const hx::io::Path& file, hx::Point frameSize)
{
    hx::threading::BasicLock<> guard(*this);
    if (mStarted) {
        return hx::sl_WrongState;
    }
    if (mTicksPerFrame <= 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a recording of " << std::dec << mFrameRate
                                  << " frames per second cannot run on the layer timer";
        return hx::hx_WrongParameter;
    }
    if (!mTimer) {
        mTimer = hx::LayerTimer::GetDynamicSingletonPtr();
    }
    const std::string path = file.GetCanonicalPath();
    hx::smart_ptr::Ptr<flash::SwfFileOutStream> stream(new flash::SwfFileOutStream);
    errno = 0;
    if (stream->Create(path, -1) != hx::NoError || !stream->IsOpen()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not swf recording create file due to: "
                                  << std::strerror(errno);
        return hx::hx_CouldNotCreateFile;
    }
    mFile = stream;
    mRecordingPath = path;
    mOuter = new flash::SwfMovieClip;
    mOuter->Create(*mFile, kOuterVersion, mEffectiveFrameRate, mLevel, true, true, false, true, true, frameSize,
                   kBackground, true);
    mMetadata = MetadataXml(mPlayerWebFolder);
    hx::mem::MemoryAtomList& tag = mOuter->TagScratch();
    flash::PutTagHeader(tag, flash::kTagMetadata, static_cast<uint32_t>(mMetadata.size() + 1));
    tag.push_back(mMetadata.data(), static_cast<uint32_t>(mMetadata.size()));
    flash::PutU8(tag, 0);
    mOuter->AppendTag();
    ResetFrames(frameSize);
    mStartTime = mWallClock();
    mTimeBase = mTimer->Now();
    mMovieDataBinary = new flash::SwfBinaryData;
    mMovieDataBinary->Create(*mOuter, -1, true);
    mMovieData = mMovieDataBinary;
    CreateSubMovie();
    mRecordingXml = new flash::SwfBinaryData;
    mRecordingXml->Create(*mOuter, -1, false);
    const std::string head = XmlHead();
    mRecordingXml->AppendContent(head.data(), static_cast<int>(head.size()));
    mTimerId = mTimer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, kTimerOrder, &LayerTimerCallback, this, mTicksPerFrame,
                                this, hx::MakeMSVCLikeFuncAndLine(kStartSignature, kTimerLine));
    return hx::NoError;
}

void SWF_Movie::LayerTimerCallback(void* data, const uint64_t& now)
{
    SWF_Movie& movie = *static_cast<SWF_Movie*>(data);
    // Counted from the last pause change, with the frames built until then,
    // so that a late tick after a pause still catches up.
    const uint64_t elapsed = now > movie.mTimeBase ? now - movie.mTimeBase : 0;
    const uint64_t due = static_cast<uint64_t>(movie.mFramesAtPauseChange) +
                         elapsed * static_cast<uint64_t>(movie.mEffectiveFrameRate) / kMicroseconds;
    const int64_t pending = static_cast<int64_t>(due) - movie.mFrameCounter;
    movie.mPendingCatchUp = pending > 0 ? static_cast<int32_t>(std::min<int64_t>(pending, INT32_MAX)) : 0;
    movie.NextFrame(false, false);
}

void SWF_Movie::NextFrame(bool last, bool catchUp)
{
    hx::threading::BasicLock<> guard(*this);
    if (mPaused || !mStarted) {
        mPendingCatchUp = 0;
        return;
    }
    if (!catchUp) {
        EmitFrameEvent(last);
    }
    RollOverSubMovie(last);
    const bool keyFrame = mKeyFrameMark;
    mKeyFrameMark = false;
    if (keyFrame) {
        mKeyFrames.push_back(mFrameCounter);
    }
    WriteFrame(mFrameCounter, last, keyFrame);
    mFrameCommands.clear();
    ++mFrameCounter;
    const int32_t catchUpFrames = std::exchange(mPendingCatchUp, 0);
    for (int32_t i = 0; i < catchUpFrames; ++i) {
        NextFrame(false, true);
    }
    if (mMovieDataBinary) {
        mMovieDataBinary->Flush(false);
    }
}

void SWF_Movie::EmitFrameEvent(bool last)
{
    if (mFrameCounter == 0) {
        mOnVeryFirstFrame(this, VERY_FIRST_FRAME);
        return;
    }
    if (last) {
        mOnVeryLastFrame(this, VERY_LAST_FRAME);
        mPendingCatchUp = 1;
        return;
    }
    const bool due = mFrameCounter >= mNextKeyFrame;
    if (due && (GetFullSubMovieSize() > mSizeAtLastKeyFrame + kKeyFrameGrowth || mKeyFrames.empty())) {
        mKeyFrameMark = true;
        mDesktopSwitchFrame = -1;
        mOnEndFrame(this, END_KEY_FRAME);
        mNextKeyFrame = mFrameCounter + mKeyFrameInterval;
        mSizeAtLastKeyFrame = GetFullSubMovieSize();
        return;
    }
    mOnEndFrame(this, END_FRAME);
}

bool SWF_Movie::SubMovieFull() const
{
    return mSubMovie->GetRunningTotal() >= mByteLimit || mSubMovie->GetCharacterId() >= kSubMovieObjectsRollOver ||
           mSubMovie->GetDepth() >= kSubMovieObjectsRollOver;
}

void SWF_Movie::RollOverSubMovie(bool last)
{
    if (!mSubMovie || mBitmapsInSubMovie == 0 || !(last || SubMovieFull())) {
        return;
    }
    // A sub-movie filled by the frame that ends was never announced: this
    // frame announces it, or the replay would never load its pictures.
    if (mOffsetNotAnnounced) {
        mClosedUnannounced = true;
        mClosedOffset = mSubMovieOffset;
    }
    AppendShowFrameTag(*mSubMovie);
    mSubMovie->Close();
    mMovieDataBytes += mSubMovie->GetRunningTotal();
    mSubMovieOffset = mMovieDataBytes;
    CreateSubMovie();
    ++mSubMoviesBegun;
    mBitmapsInSubMovie = 0;
    mOffsetNotAnnounced = true;
}

std::string SWF_Movie::FrameStartTag(int32_t frame, bool last, bool keyFrame)
{
    std::string tag = "<Frame ";
    if (std::exchange(mClosedUnannounced, false)) {
        mLastAnnouncedOffset = mClosedOffset;
        AppendAttribute(tag, "Offset", std::to_string(mClosedOffset));
    } else if ((mBitmapsInSubMovie > 0 && mOffsetNotAnnounced) || last) {
        mLastAnnouncedOffset = mSubMovieOffset;
        mOffsetNotAnnounced = false;
        AppendAttribute(tag, "Offset", std::to_string(mSubMovieOffset));
    } else if (keyFrame) {
        AppendAttribute(tag, "Offset", std::to_string(mLastAnnouncedOffset));
    }
    const bool endPause = std::exchange(mEndPauseMark, false);
    const bool beginPause = std::exchange(mBeginPauseMark, false);
    if (endPause) {
        AppendAttribute(tag, "IsEndPause", "true");
    }
    if (beginPause) {
        AppendAttribute(tag, "IsBeginPause", "true");
    }
    if (last) {
        AppendAttribute(tag, "IsLastFrame", "true");
    }
    if (keyFrame) {
        AppendAttribute(tag, "IsKeyFrame", "true");
    }
    if (endPause || beginPause || keyFrame || last) {
        AppendAttribute(tag, "CurrentTime", TimeText(mWallClock()));
    }
    AppendAttribute(tag, "Frame", std::to_string(frame));
    tag += '>';
    return tag;
}

void SWF_Movie::WriteFrame(int32_t frame, bool last, bool keyFrame)
{
    if (!mRecordingXml) {
        return;
    }
    const bool announce = (mBitmapsInSubMovie > 0 && mOffsetNotAnnounced) || mClosedUnannounced;
    if (mFrameCommands.empty() && !last && !keyFrame && !announce) {
        return;
    }
    std::string element = FrameStartTag(frame, last, keyFrame);
    element += mFrameCommands;
    element += "</Frame>\n";
    mRecordingXml->AppendContent(element.data(), static_cast<int>(element.size()));
}

void SWF_Movie::Pause(bool pause)
{
    hx::threading::BasicLock<> guard(*this);
    if (pause) {
        if (!std::exchange(mEndPauseMark, false)) {
            mBeginPauseMark = true;
        }
    } else if (!std::exchange(mBeginPauseMark, false)) {
        mEndPauseMark = true;
    }
    mTimeBase = mTimer ? mTimer->Now() : 0;
    mFramesAtPauseChange = mFrameCounter;
    mPaused = pause;
}

hx::ErrorID SWF_Movie::Stop()
{
    hx::threading::BasicLock<> guard(*this);
    if (!mStarted || !mFile) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "stop of a recording that was not started";
        return hx::sl_WrongState;
    }
    return StopLocked();
}

void SWF_Movie::EmbedFile(const std::string& path, const std::string& className)
{
    hx::io::File file;
    if (!file.Open(path, "rb")) {
        return;
    }
    hx::smart_ptr::Ptr<flash::SwfBinaryData> binary(new flash::SwfBinaryData);
    binary->Create(*mOuter, -1, false);
    const int32_t length = file.Length();
    if (length > 0) {
        hx::mem::MemoryAtomList content;
        file.Read(content, static_cast<unsigned long>(length));
        binary->AppendContent(content);
    }
    mEncoder->LinkByteArray(className, binary->GetCharacterId());
    binary->Close();
}

hx::ErrorID SWF_Movie::StopLocked()
{
    mTimer->KillTimer(mTimerId, this);
    Pause(false);
    NextFrame(true, false);
    mSubMovie->Close();
    mEncoder->LinkByteArray("flash_player_bootcamp_RawBytes1", mMovieDataBinary->GetCharacterId());
    mMovieDataBinary->Close();

    const std::string localPlayer = WorkingDirectoryFile(gPlayerName);
    hx::io::File probe;
    if (probe.Open(mPlayerPath, "rb")) {
        probe.Close();
        EmbedFile(mPlayerPath, "flash_player_bootcamp_RawBytes2");
    } else if (probe.Open(localPlayer, "rb")) {
        probe.Close();
        EmbedFile(localPlayer, "flash_player_bootcamp_RawBytes2");
    } else {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not open \"" << mPlayerPath << "\" or \"" << localPlayer
                                  << "\" for embedding into session recording.";
    }

    hx::smart_ptr::Ptr<flash::SwfBinaryData> metadata(new flash::SwfBinaryData);
    metadata->Create(*mOuter, -1, false);
    metadata->AppendContent(mMetadata.data(), static_cast<int>(mMetadata.size()));
    mEncoder->LinkByteArray("flash_player_bootcamp_RawBytes3", metadata->GetCharacterId());
    metadata->Close();

    const std::string spinner = WorkingDirectoryFile(kSpinnerName);
    if (probe.Open(spinner, "rb")) {
        probe.Close();
        EmbedFile(spinner, "flash_player_bootcamp_RawBytes4");
    } else {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not open \"" << kSpinnerName
                                  << "\" for embedding into recordings";
    }

    std::string closing = "<Header";
    AppendAttribute(closing, "NumberFrames", std::to_string(mFrameCounter));
    AppendAttribute(closing, "FramesPerSecond", std::to_string(mEffectiveFrameRate));
    AppendAttribute(closing, "RecordingStartTime", TimeText(mStartTime));
    AppendAttribute(closing, "RecordingStopTime", TimeText(mWallClock()));
    closing += ">\n";
    for (const int32_t frame : mKeyFrames) {
        closing += "<KeyFrames";
        AppendAttribute(closing, "Frame", std::to_string(frame));
        closing += "/>\n";
    }
    closing += "</Header>\n</Recording>\n";
    mRecordingXml->AppendContent(closing.data(), static_cast<int>(closing.size()));
    mRecordingXml->Close();
    mEncoder->LinkByteArray("flash_player_bootcamp_RawBytes0", mRecordingXml->GetCharacterId());

    mEncoder->EncodeSetupCommand(*mOuter);
    mEncoder->EncodeSymbolLinks(*mOuter);
    AppendShowFrameTag(*mOuter);
    mOuter->Close();
    const hx::ErrorID error = mFile->Close();
    mStarted = false;
    return error;
}

void SWF_Movie::AddXMLCommandToFrame(const std::string& command)
{
    hx::threading::BasicLock<> guard(*this);
    mFrameCommands += command;
}

int SWF_Movie::AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Rect& rect,
                                bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed)
{
    hx::threading::BasicLock<> guard(*this);
    if (!mStarted || !mSubMovie) {
        return 0;
    }
    // Ids and depths are 16 bits; a frame that would pass them loses the
    // picture rather than the sub-movie.
    if (mSubMovie->GetCharacterId() > kMaxSubMovieObjects - 2 || mSubMovie->GetDepth() > kMaxSubMovieObjects - 1) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "recording frame " << std::dec << mFrameCounter
                                  << " holds too many pictures; one is left out";
        return 0;
    }
    std::string name;
    if (!flash::PlaceTileBitmap(*mSubMovie, bitmap, rect, layer, mask, name)) {
        return 0;
    }
    ++mBitmapsInSubMovie;
    ++mBitmapsTotal;
    placed.emplace_back(rect, std::move(name));
    return 1;
}

int SWF_Movie::AddBitmapToFrame(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& region,
                                bmp_processing::LAYER layer, const hx::BitArray& mask, PlacedBitmaps& placed)
{
    hx::threading::BasicLock<> guard(*this);
    int added = 0;
    const hx::Region& pictures = layer == bmp_processing::DCT_LAYER ? DctTiles(bitmap, region, mask) : region;
    const hx::BOX* boxes = pictures.Boxes();
    for (int i = 0; i < pictures.NumRects(); ++i) {
        const hx::BOX& box = boxes[i];
        added += AddBitmapToFrame(bitmap, hx::Rect(box.x1, box.y1, box.x2, box.y2), layer, mask, placed);
    }
    return added;
}

hx::Region SWF_Movie::DctTiles(const bmp_processing::LayeredBitmapEx& bitmap, const hx::Region& region,
                               const hx::BitArray& mask)
{
    hx::Region tiles;
    if (!bitmap.HasGrid(bmp_processing::DCT_LAYER)) {
        return tiles;
    }
    const hx::BOX* boxes = region.Boxes();
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& box = boxes[i];
        for (int32_t y = box.y1; y < box.y2; ++y) {
            int32_t run = -1;
            for (int32_t x = box.x1; x <= box.x2; ++x) {
                const bool held = x < box.x2 && x >= 0 && y >= 0 && x < mask.width() && y < mask.height() &&
                                  mask.Test(x, y) &&
                                  bitmap.GetTile(hx::Point(x, y), bmp_processing::DCT_LAYER) != nullptr;
                if (held && run < 0) {
                    run = x;
                } else if (!held && run >= 0) {
                    tiles.AddRect(hx::Rect(run, y, x, y + 1));
                    run = -1;
                }
            }
        }
    }
    return tiles;
}

int32_t SWF_Movie::GetCurrentFrame() const
{
    hx::threading::BasicLock<> guard(*this);
    return mFrameCounter;
}

uint64_t SWF_Movie::GetFullSubMovieSize() const
{
    hx::threading::BasicLock<> guard(*this);
    return mMovieDataBytes + (mSubMovie ? mSubMovie->GetRunningTotal() : 0);
}

int32_t SWF_Movie::GetEffectiveFrameRate() const
{
    return mEffectiveFrameRate;
}

int32_t SWF_Movie::GetTicksPerFrame() const
{
    return mTicksPerFrame;
}

bool SWF_Movie::IsStarted() const
{
    hx::threading::BasicLock<> guard(*this);
    return mStarted;
}

bool SWF_Movie::IsPaused() const
{
    hx::threading::BasicLock<> guard(*this);
    return mPaused;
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

void SWF_Movie::SetPlayerWebFolder(const std::string& url)
{
    hx::threading::BasicLock<> guard(*this);
    mPlayerWebFolder = url;
}

void SWF_Movie::SetWallClock(WallClock clock)
{
    hx::threading::BasicLock<> guard(*this);
    mWallClock = clock ? clock : &SystemTime;
}

std::string SWF_Movie::GetRecordingXml() const
{
    hx::threading::BasicLock<> guard(*this);
    if (!mRecordingXml) {
        return {};
    }
    hx::mem::MemoryAtomList content;
    mRecordingXml->GetContent(content);
    std::string text(content.size(), '\0');
    content.copy(text.data());
    return text;
}

std::string SWF_Movie::GetVersion()
{
    return MovieVersion().GetVersion();
}

std::string SWF_Movie::GetCompatibleVersion()
{
    return MovieVersion().GetCompatibleVersion();
}

std::string SWF_Movie::XmlHead()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- Quorvel session recording, recorder version 1.89, https://www.quorvel.com/ -->\n"
           "<Recording>\n";
}

std::string SWF_Movie::MetadataXml(const std::string& webFolder)
{
    return std::string("<!-- Quorvel session recording metadata, $Revision: 1.89 $ of 2010-01-15 -->"
                       "<metadata>\t<playerlocations>\t\t<location>../Utilities/") +
           gPlayerName + "</location>\t\t<location>" + webFolder + gPlayerName +
           "</location>\t</playerlocations>\t<audiodatapath></audiodatapath></metadata>";
}

std::string SWF_Movie::TimeText(std::time_t time)
{
    hx::xml::XMLBuffer buffer;
    buffer << hx::xml::DateAndTime(time);
    return buffer.stream.str();
}

}  // namespace service_layer
