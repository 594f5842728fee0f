#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Delegate.h"
#include "Lockable.h"
#include "SessionLoggingBase.h"
#include "SmartPtr.h"
#include "facade/UserInformation.h"
#include "flash/SWF_Movie.h"

namespace al {

// The session logger of a recording: keeps state bits for every user it
// has heard of (showing, remote-controlled, remote-controlling, in the
// session, left) and the session comment, and writes them as commands into
// the frames of the recording's movie: changes at the end of each frame,
// the whole picture at every key frame.
// Threads: events come from any thread; the frame slot runs on the movie's
// frame thread with the movie lock held. The logger's own lock (the domain
// lock) guards the state, the movie pointer, both user sets and the texts;
// it is always taken after the movie lock, never before it.
class SessionLoggingSwf : public SessionLoggingBase,
                          public hx::smart_ptr::Obj,
                          public hx::delegate::comfort::CallBack {
public:
    enum State : int32_t { IDLE = 0, RECORDING = 1, PAUSED = 2 };

    class UserInfo : public hx::smart_ptr::Obj {
    public:
        explicit UserInfo(const varno::UserInformation& user) : mUser(user) {}

        // By the user's handle, word 0 first, both unsigned.
        struct Sort4Handle {
            bool operator()(const hx::smart_ptr::Ptr<UserInfo>& a, const hx::smart_ptr::Ptr<UserInfo>& b) const
            {
                return a->mUser.mUserHandle < b->mUser.mUserHandle;
            }
        };

        varno::UserInformation mUser;
        uint32_t mStateBits = 0;
    };
    using UserInfoPtr = hx::smart_ptr::Ptr<UserInfo>;
    using Users = std::set<UserInfoPtr, UserInfo::Sort4Handle>;
    using MoviePtr = hx::smart_ptr::Ptr<service_layer::SWF_Movie>;

    // How each of the first eight activities changes the state bits: a mask
    // with at most one bit set is ORed in, any other ANDed.
    static const uint32_t gActivityMask[8];

    explicit SessionLoggingSwf(const std::string& name);
    ~SessionLoggingSwf() override;

    // From idle only (else sl_WrongState): keeps the movie and writes into
    // its frames.
    hx::ErrorID StartRecording(const MoviePtr& movie);
    // sl_WrongState when idle; nothing changes when already so.
    hx::ErrorID PauseRecording(bool pause);
    // From recording or paused only (else sl_WrongState); the users and
    // texts stay for the next recording.
    hx::ErrorID StopRecording();
    // Replaces the movie; state and frame slot stay.
    void SetMovie(const MoviePtr& movie);
    MoviePtr GetMovie() const;
    State GetState() const;
    // The lock that guards the logger's state in every state.
    hx::threading::Lockable& GetDomainLock() const { return mDomainLock; }

    void StartSessionLog(const char* text, const varno::UserInformation& user) override;
    void AddSentFileTransfer(const char* first, const char* second, const hx::io::Path& file, unsigned int number,
                             int32_t size, hx::ErrorID error) override;
    void AddRecFileTransfer(const char* first, const char* second, const hx::io::Path& file, unsigned int number,
                            int32_t size, hx::ErrorID error) override;
    void AddUserActivity(const varno::UserInformation& user, int32_t time, ACTIVITY activity) override;
    void AddXmlInput(const std::string& xml) override;
    void AddRecordedMovie(const hx::io::Path& movie, const hx::io::Path& page, int32_t first, int32_t second,
                          int32_t third, unsigned int number, const std::string& text) override;
    void AddSessionDescription(const char* first, const char* comment, int number) override;
    hx::ErrorID StopSessionLog(unsigned int first, unsigned int second) override;

    // The frame slot, connected to the movie's end-of-frame signal while
    // recording.
    void OnEndFrame(service_layer::SWF_Movie* movie, service_layer::SWF_Movie::MovieEventType type);

    // Steps of the frame slot; the caller holds the movie lock, as a frame
    // slot does.
    void MergeCollectedActivities();
    void EncodeResetUsers(const std::string& name);
    void EncodeSetUsers(const std::string& name, const Users& users);
    void EncodeSetComment(const std::string& name, const std::string& comment);

    // The state bits activity makes of bits.
    static uint32_t ApplyActivity(uint32_t bits, ACTIVITY activity);

private:
    void Write(const std::string& command);

    const std::string mName;
    mutable hx::threading::Lockable mDomainLock;
    // Guarded by mDomainLock.
    MoviePtr mMovie;
    State mState = IDLE;
    Users mCurrentUsers;
    Users mCollectedUsers;
    std::string mComment;
    std::string mLastWrittenComment;
};

}  // namespace al
