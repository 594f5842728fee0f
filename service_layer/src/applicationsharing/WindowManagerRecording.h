#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "ErrorID.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "configuration/PropertyStoreInterface.h"
#include "flash/RecordingCommand.h"
#include "flash/SWF_Movie.h"
#include "graphic/ColorFilter.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Region.h"

namespace service_layer {

// The recording layer of a window manager: while a session is recorded it
// writes the tree into the movie once per frame. The movie's end-of-frame
// signal calls RecordFrame, which writes the manager's desktop commands and
// lets every desktop's tree write its differences (the whole tree in a key
// frame). The handlers only keep the bookkeeping: the desktops added and
// removed since the last frame, and the change collector into which every
// node and content of the recorded tree reports.
//
// Threads: the frame slot runs on the thread that ends the movie's frames;
// the handlers on the one that delivers the domain's packages; start, pause
// and stop on the recorder's, without the domain lock held. The domain lock
// guards the movie reference, the state, the names and the pending sets;
// the collector locks itself. Start, pause and stop are serialised by their
// own lock and change the movie's signal outside the domain lock, because a
// frame being delivered holds the signal while its slot waits for the
// domain lock. Lock order: control lock, movie lock, domain lock,
// collector; the movie's lock comes first because the movie holds it while
// it ends a frame.
template <class Parent>
class WindowManagerRecording : public Parent {
    using Self = WindowManagerRecording;

public:
    using typename Parent::NodePtr;
    using Parent::ActiveRoot;
    using Parent::RootOf;

    enum RecordingState : int32_t {
        STOPPED = 0,
        RECORDING = 1,
        PAUSING = 2,
    };

    WindowManagerRecording(hx::configuration::PropertyStoreInterface& store, uint32_t rate)
        : Parent(store, rate),
          mLastRecordedDesktop(Parent::kInvalidDesktop),
          mRecordExport(&mRecordCollector, &mFrameCounter, 0)
    {
        mRecordExport.mVisible = true;
    }

    // Leaves the movie's signal, then connects the trees to a record without
    // a collector, so that no node points at this layer's collector.
    ~WindowManagerRecording() override
    {
        this->disconnect_all();
        hx::threading::BasicLock guard(this->GetDomainLock());
        ExportInterface none;
        for (auto& [name, desktop] : this->mDesktops) {
            if (desktop.root) {
                desktop.root->ConnectRecordingEvents(none, nullptr);
            }
        }
    }

    bool HasRecordingAbilities() const override { return true; }

    hx::ErrorID StartRecording(const hx::smart_ptr::Ptr<SWF_Movie>& movie, const std::string& name) override
    {
        hx::threading::BasicLock control(mControlLock);
        if (!movie) {
            return hx::hx_WrongParameter;
        }
        {
            hx::threading::BasicLock guard(this->GetDomainLock());
            if (mRecordingState != STOPPED) {
                return hx::sl_WrongState;
            }
            mMovie = movie;
            for (auto& [desktopName, desktop] : this->mDesktops) {
                if (desktop.root) {
                    desktop.root->ConnectRecordingEvents(mRecordExport, mMovie.get());
                }
            }
            mRecordingState = RECORDING;
            mRecordingName = name;
        }
        movie->mOnEndFrame.connect(this, &Self::OnEndFrame);
        return hx::NoError;
    }

    hx::ErrorID StopRecording() override
    {
        hx::threading::BasicLock control(mControlLock);
        hx::smart_ptr::Ptr<SWF_Movie> movie;
        {
            hx::threading::BasicLock guard(this->GetDomainLock());
            if (mRecordingState != RECORDING && mRecordingState != PAUSING) {
                return hx::sl_WrongState;
            }
            movie = mMovie;
        }
        movie->mOnEndFrame.disconnect(this);
        hx::threading::BasicLock guard(this->GetDomainLock());
        mRecordingState = STOPPED;
        mMovie = hx::smart_ptr::Ptr<SWF_Movie>();
        for (auto& [name, desktop] : this->mDesktops) {
            if (desktop.root) {
                desktop.root->ConnectRecordingEvents(mRecordExport, nullptr);
            }
        }
        return hx::NoError;
    }

    hx::ErrorID PauseRecording(bool pause) override
    {
        hx::threading::BasicLock control(mControlLock);
        hx::smart_ptr::Ptr<SWF_Movie> movie;
        {
            hx::threading::BasicLock guard(this->GetDomainLock());
            if (mRecordingState == STOPPED) {
                return hx::sl_WrongState;
            }
            if ((mRecordingState == PAUSING) == pause) {
                return hx::NoError;
            }
            mRecordingState = pause ? PAUSING : RECORDING;
            movie = mMovie;
        }
        if (pause) {
            movie->mOnEndFrame.disconnect(this);
        } else {
            movie->mOnEndFrame.connect(this, &Self::OnEndFrame);
        }
        return hx::NoError;
    }

    bool IsRecordingStopped() const override { return State() == STOPPED; }
    bool IsRecording() const override { return State() == RECORDING; }
    bool IsRecordingPausing() const override { return State() == PAUSING; }

    // The movie's end-of-frame slot. A frame that ends while the recording
    // stops or pauses, or of a movie no longer recorded into, writes nothing.
    void OnEndFrame(SWF_Movie* movie, SWF_Movie::MovieEventType type)
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        if (mRecordingState != RECORDING || mMovie.get() != movie) {
            return;
        }
        RecordFrameLocked(type == SWF_Movie::END_KEY_FRAME);
    }

    // Writes the manager's commands of the frame being ended and lets the
    // trees write theirs. Always 0.
    hx::ErrorID RecordFrame(bool keyFrame)
    {
        // The movie's lock before the domain lock; the movie read under the
        // domain lock may change before its lock is ours, so it is read again.
        for (;;) {
            hx::smart_ptr::Ptr<SWF_Movie> movie;
            {
                hx::threading::BasicLock guard(this->GetDomainLock());
                movie = mMovie;
            }
            hx::threading::BasicLock<> movieGuard(movie.get());
            hx::threading::BasicLock guard(this->GetDomainLock());
            if (mMovie == movie) {
                return RecordFrameLocked(keyFrame);
            }
        }
    }

private:
    // RecordFrame's work, under the movie's lock (when there is a movie) and
    // the domain lock.
    hx::ErrorID RecordFrameLocked(bool keyFrame)
    {
        if (keyFrame) {
            EncodeRemoveDesktops();
            for (const auto& [name, desktop] : this->mDesktops) {
                EncodeAddDesktop(name);
            }
            EncodeSelectDesktop(this->mActiveDesktop);
            mLastRecordedDesktop = this->mActiveDesktop;
            mPendingAddedDesktops.clear();
            mPendingRemovedDesktops.clear();
        }
        for (const std::string& name : mPendingRemovedDesktops) {
            EncodeRemoveDesktop(name);
        }
        mPendingRemovedDesktops.clear();
        if (mRecordCollector.mLayoutChanges.value() != 0) {
            if (const NodePtr root = ActiveRoot()) {
                UpdateRegions(root, true);
            }
            ++mRecordCollector.mChanges;
        }
        const int32_t changes = mRecordCollector.mChanges.value();
        mRecordCollector.Clear();
        if (changes != 0 || keyFrame) {
            for (const auto& [name, desktop] : this->mDesktops) {
                if (mPendingAddedDesktops.count(name) != 0) {
                    EncodeAddDesktop(name);
                }
                if (desktop.root) {
                    desktop.root->RecordFrame(keyFrame);
                }
            }
        }
        mPendingAddedDesktops.clear();
        if (this->mActiveDesktop != mLastRecordedDesktop) {
            EncodeSelectDesktop(this->mActiveDesktop);
            mLastRecordedDesktop = this->mActiveDesktop;
            if (mMovie && mMovie->GetDesktopSwitchFrame() == -1) {
                mMovie->SetDesktopSwitchFrame(mMovie->GetCurrentFrame());
            }
        }
        ++mFrameCounter;
        return hx::NoError;
    }

public:
    void HandleRpcAddDesktop(std::string& name, NodePtr& root, unsigned char& flag, hx::RGBQUAD& colour)
    {
        if (!root) {
            Parent::HandleRpcAddDesktop(name, root, flag, colour);
            return;
        }
        const NodePtr replaced = RootOf(name);
        if (Parent::IsValidDesktop(name) && !replaced) {
            mPendingAddedDesktops.insert(name);
            ++mRecordCollector.mChanges;
        }
        Parent::HandleRpcAddDesktop(name, root, flag, colour);
        if (RootOf(name) != root) {
            return;
        }
        if (replaced && replaced != root) {
            Disconnect(replaced);
        }
        root->ConnectRecordingEvents(mRecordExport, mMovie.get());
        root->SetRecordingName(name);
        if (name == this->mActiveDesktop) {
            ++mRecordCollector.mLayoutChanges;
        }
    }

    void HandleRpcRemoveDesktop(std::string& name)
    {
        const size_t pending = mPendingAddedDesktops.erase(name);
        const NodePtr removed = RootOf(name);
        Parent::HandleRpcRemoveDesktop(name);
        if (removed && RootOf(name) != removed) {
            Disconnect(removed);
        }
        if (pending == 0) {
            mPendingRemovedDesktops.insert(name);
            ++mRecordCollector.mChanges;
        }
        if (Parent::IsValidDesktop(this->mActiveDesktop)) {
            ++mRecordCollector.mLayoutChanges;
        }
    }

    void HandleRpcSelectDesktop(std::string& name)
    {
        const std::string previous = this->mActiveDesktop;
        Parent::HandleRpcSelectDesktop(name);
        if (previous == this->mActiveDesktop) {
            return;
        }
        if (Parent::IsValidDesktop(previous)) {
            if (const NodePtr old = RootOf(previous)) {
                UpdateRegions(old, false);
            }
        }
        ++mRecordCollector.mLayoutChanges;
    }

    // The manager's commands; nothing is written without a movie.
    void EncodeRemoveDesktops()
    {
        if (mMovie) {
            Write(RecordingCommand(mRecordingName, "RemoveDesktops"));
        }
    }
    void EncodeAddDesktop(const std::string& name)
    {
        if (mMovie) {
            Write(RecordingCommand(mRecordingName, "AddDesktopFS").StringArg(name));
        }
    }
    void EncodeRemoveDesktop(const std::string& name)
    {
        if (mMovie) {
            Write(RecordingCommand(mRecordingName, "RemoveDesktop").StringArg(name));
        }
    }
    void EncodeSelectDesktop(const std::string& name)
    {
        if (mMovie) {
            Write(RecordingCommand(mRecordingName, "SelectDesktop").StringArg(name));
        }
    }

    // Guarded by the domain lock.
    hx::smart_ptr::Ptr<SWF_Movie> mMovie;
    int32_t mRecordingState = STOPPED;
    std::string mRecordingName;
    std::string mLastRecordedDesktop;
    std::set<std::string> mPendingAddedDesktops;
    std::set<std::string> mPendingRemovedDesktops;
    // Locks itself; its counters are atomic.
    ExportInterface::ChangeCollector mRecordCollector;
    // Frames recorded so far; the save counter of every connected record.
    ExportInterface::SaveCounter mFrameCounter{0};
    ExportInterface mRecordExport;

private:
    int32_t State() const
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        return mRecordingState;
    }

    template <class Command>
    void Write(Command&& command) const
    {
        mMovie->AddXMLCommandToFrame(command.Finish());
    }


    // The recording's visibility pass over root's tree.
    static void UpdateRegions(const NodePtr& root, bool visible)
    {
        const auto& p = root->mWindowProperties;
        hx::Region covered;
        root->UpdateRecordingRegion(p.mPosition, p.mRegion, covered, p.mRegion, 0, hx::ColorFilter(), visible);
    }

    // A root that left the manager reports into no collector of it.
    static void Disconnect(const NodePtr& root)
    {
        ExportInterface none;
        root->ConnectRecordingEvents(none, nullptr);
    }

    hx::threading::Lockable mControlLock;
};

}  // namespace service_layer
