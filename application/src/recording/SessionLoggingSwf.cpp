#include "SessionLoggingSwf.h"

#include "flash/RecordingCommand.h"

namespace al {

using service_layer::RecordingCommand;
using service_layer::SWF_Movie;

const uint32_t SessionLoggingSwf::gActivityMask[8] = {
    0x00000001, 0xFFFFFFFE, 0x00000002, 0xFFFFFFFD, 0x00000004, 0xFFFFFFFB, 0x00000080, 0x00000100,
};

SessionLoggingSwf::SessionLoggingSwf(const std::string& name) : mName(name) {}

SessionLoggingSwf::~SessionLoggingSwf()
{
    // A frame that is ending holds the movie lock: none reaches the logger
    // while it goes.
    const MoviePtr movie = GetMovie();
    hx::threading::BasicLock<> movieGuard(movie.get());
    disconnect_all();
}

uint32_t SessionLoggingSwf::ApplyActivity(uint32_t bits, ACTIVITY activity)
{
    // The table has rows for the first eight activities only; the others
    // leave the bits as they are.
    if (activity < 0 || activity >= 8) {
        return bits;
    }
    const uint32_t mask = gActivityMask[activity];
    return (mask & (mask - 1)) == 0 ? bits | mask : bits & mask;
}

hx::ErrorID SessionLoggingSwf::StartRecording(const MoviePtr& movie)
{
    hx::threading::BasicLock<> movieGuard(movie.get());
    hx::threading::BasicLock<> guard(mDomainLock);
    if (mState != IDLE) {
        return hx::sl_WrongState;
    }
    mMovie = movie;
    mState = RECORDING;
    if (movie) {
        movie->mOnEndFrame.connect(this, &SessionLoggingSwf::OnEndFrame);
    }
    return hx::NoError;
}

hx::ErrorID SessionLoggingSwf::PauseRecording(bool pause)
{
    const MoviePtr movie = GetMovie();
    hx::threading::BasicLock<> movieGuard(movie.get());
    hx::threading::BasicLock<> guard(mDomainLock);
    if (mState == IDLE) {
        return hx::sl_WrongState;
    }
    if (pause && mState == RECORDING) {
        if (movie) {
            movie->mOnEndFrame.disconnect(this);
        }
        mState = PAUSED;
    } else if (!pause && mState == PAUSED) {
        if (movie) {
            movie->mOnEndFrame.connect(this, &SessionLoggingSwf::OnEndFrame);
        }
        mState = RECORDING;
    }
    return hx::NoError;
}

hx::ErrorID SessionLoggingSwf::StopRecording()
{
    const MoviePtr movie = GetMovie();
    hx::threading::BasicLock<> movieGuard(movie.get());
    hx::threading::BasicLock<> guard(mDomainLock);
    if (mState == IDLE) {
        return hx::sl_WrongState;
    }
    if (movie) {
        movie->mOnEndFrame.disconnect(this);
    }
    mMovie = nullptr;
    mState = IDLE;
    return hx::NoError;
}

void SessionLoggingSwf::SetMovie(const MoviePtr& movie)
{
    hx::threading::BasicLock<> guard(mDomainLock);
    mMovie = movie;
}

SessionLoggingSwf::MoviePtr SessionLoggingSwf::GetMovie() const
{
    hx::threading::BasicLock<> guard(mDomainLock);
    return mMovie;
}

SessionLoggingSwf::State SessionLoggingSwf::GetState() const
{
    hx::threading::BasicLock<> guard(mDomainLock);
    return mState;
}

void SessionLoggingSwf::StartSessionLog(const char*, const varno::UserInformation& user)
{
    AddUserActivity(user, 0, ENTERS_SESSION);
}

void SessionLoggingSwf::AddSentFileTransfer(const char*, const char*, const hx::io::Path&, unsigned int, int32_t,
                                            hx::ErrorID)
{
}

void SessionLoggingSwf::AddRecFileTransfer(const char*, const char*, const hx::io::Path&, unsigned int, int32_t,
                                           hx::ErrorID)
{
}

void SessionLoggingSwf::AddUserActivity(const varno::UserInformation& user, int32_t, ACTIVITY activity)
{
    hx::threading::BasicLock<> guard(mDomainLock);
    const UserInfoPtr entry(new UserInfo(user));
    // A second activity within one frame builds on the first.
    auto collected = mCollectedUsers.find(entry);
    uint32_t bits = 0;
    if (collected != mCollectedUsers.end()) {
        bits = (*collected)->mStateBits;
        mCollectedUsers.erase(collected);
    } else if (auto current = mCurrentUsers.find(entry); current != mCurrentUsers.end()) {
        bits = (*current)->mStateBits;
    }
    entry->mStateBits = ApplyActivity(bits, activity);
    mCollectedUsers.insert(entry);
}

void SessionLoggingSwf::AddXmlInput(const std::string&) {}

void SessionLoggingSwf::AddRecordedMovie(const hx::io::Path&, const hx::io::Path&, int32_t, int32_t, int32_t,
                                         unsigned int, const std::string&)
{
}

void SessionLoggingSwf::AddSessionDescription(const char*, const char* comment, int)
{
    hx::threading::BasicLock<> guard(mDomainLock);
    mComment = comment ? comment : "";
}

hx::ErrorID SessionLoggingSwf::StopSessionLog(unsigned int, unsigned int)
{
    return hx::NoError;
}

void SessionLoggingSwf::OnEndFrame(SWF_Movie*, SWF_Movie::MovieEventType type)
{
    hx::threading::BasicLock<> guard(mDomainLock);
    if (type == SWF_Movie::END_KEY_FRAME) {
        MergeCollectedActivities();
        EncodeResetUsers(mName);
        EncodeSetUsers(mName, mCurrentUsers);
        EncodeSetComment(mName, mComment);
        return;
    }
    if (!mCollectedUsers.empty()) {
        EncodeSetUsers(mName, mCollectedUsers);
        MergeCollectedActivities();
    }
    if (mComment != mLastWrittenComment) {
        EncodeSetComment(mName, mComment);
        mLastWrittenComment = mComment;
    }
}

void SessionLoggingSwf::MergeCollectedActivities()
{
    hx::threading::BasicLock<> guard(mDomainLock);
    for (const UserInfoPtr& entry : mCollectedUsers) {
        mCurrentUsers.erase(entry);
        mCurrentUsers.insert(entry);
    }
    mCollectedUsers.clear();
}

void SessionLoggingSwf::Write(const std::string& command)
{
    if (mMovie) {
        mMovie->AddXMLCommandToFrame(command);
    }
}

void SessionLoggingSwf::EncodeResetUsers(const std::string& name)
{
    hx::threading::BasicLock<> guard(mDomainLock);
    Write(RecordingCommand(name, "ResetUsers").Finish());
}

void SessionLoggingSwf::EncodeSetUsers(const std::string& name, const Users& users)
{
    hx::threading::BasicLock<> guard(mDomainLock);
    for (const UserInfoPtr& entry : users) {
        Write(RecordingCommand(name, "SetUserState")
                  .StringArg(entry->mUser.mUserName)
                  .IntArg(entry->mUser.mUserNumber)
                  .HexIntArg(entry->mStateBits)
                  .Finish());
    }
}

void SessionLoggingSwf::EncodeSetComment(const std::string& name, const std::string& comment)
{
    hx::threading::BasicLock<> guard(mDomainLock);
    Write(RecordingCommand(name, "SessionComment").StringArg(comment).Finish());
}

}  // namespace al
