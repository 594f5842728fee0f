#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ErrorID.h"
#include "ShowOwnMouseRMI.h"
#include "SmartPtr.h"
#include "flash/SWF_Movie.h"
#include "graphic/Rect.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"

namespace service_layer {

// Writes a pointer into a session recording: a receiving end of the
// show-own-mouse channel that keeps the latest shape and position and, at
// the end of every frame of the movie, appends commands for what changed
// since it last wrote, or for the whole pointer at a key frame.
// Threads: messages arrive under the domain lock; while a movie is held
// they also take the movie's lock, which the movie holds while it ends a
// frame, so a message and a frame end never overlap. Locks are taken in
// that order only: the frame end takes no domain lock. Start, Stop and
// Pause switch under both. mState is atomic; mMovieMutex (taken alone)
// guards the pointer mMovie; the movie's lock guards the written values and,
// while a movie is held, the received ones.
class ShowOwnMouseSwf : public ShowOwnMouseRMI<ShowOwnMouseSwf> {
public:
    enum State : int32_t { IDLE = 0, RECORDING = 1, PAUSED = 2 };

    explicit ShowOwnMouseSwf(const std::string& name);
    ShowOwnMouseSwf();
    ~ShowOwnMouseSwf() override;

    // 0, or sl_WrongState outside the idle state; hx_WrongParameter for no movie.
    hx::ErrorID StartRecording(const hx::smart_ptr::Ptr<SWF_Movie>& movie);
    // 0, or sl_WrongState while idle.
    hx::ErrorID StopRecording();
    // 0, or sl_WrongState while idle.
    hx::ErrorID PauseRecording(bool pause);
    State GetState() const { return static_cast<State>(mState.load()); }

    // The held movie's end-of-frame slot; movie is not used.
    void OnEndFrame(SWF_Movie* movie, SWF_Movie::MovieEventType type);

    // One command each, appended to the held movie's frame; nothing without
    // a movie.
    void EncodeSetMouseShape(std::string ref, unsigned char shape);
    void EncodeSetMousePos(std::string ref, hx::Point position);
    void EncodeMouseClick(std::string ref, InputEvents::MODIFIERS modifiers);

    void HandleRcpShowOwnMouse(uint64_t& time, varno::Handle& first, varno::Handle& second, unsigned char& shape,
                               hx::Point& position, InputEvents::MODIFIERS& modifiers);

    // The reference name of the commands, not the class name.
    const std::string& GetName() const override { return mName; }

    // Only while idle, so that a frame end and a message always meet under
    // one movie's lock; sl_WrongState otherwise.
    hx::ErrorID SetMovie(const hx::smart_ptr::Ptr<SWF_Movie>& movie);
    hx::smart_ptr::Ptr<SWF_Movie> GetMovie() const;

    // The shape name of the recording commands; NONE's for a value outside
    // the channel's sixteen shapes.
    static const char* ShapeName(unsigned char shape);

private:
    // The commands' texts.
    static std::string ShapeCommand(const std::string& ref, unsigned char shape);
    static std::string PositionCommand(const std::string& ref, hx::Point position);
    static std::string ModifiersCommand(const std::string& ref, InputEvents::MODIFIERS modifiers);
    void Append(const std::string& command);

    uint8_t mShape = InputEvents::NONE;
    uint8_t mWrittenShape = InputEvents::NONE;
    hx::Point mPosition{0, 0};
    hx::Point mWrittenPosition{0, 0};
    hx::smart_ptr::Ptr<SWF_Movie> mMovie;
    mutable std::mutex mMovieMutex;
    std::atomic<int32_t> mState{IDLE};
    const std::string mName;
};

}  // namespace service_layer
