#include "FlashRecorder.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <vector>

#include "FullLog.h"
#include "SessionLoggingProxy.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "log/LogManipulators.h"
#include "replication/SourceConnector.h"

namespace al {

using service_layer::ShowOwnMouseSwf;
using service_layer::SWF_Movie;

namespace {

// Letters and digits stay, everything else becomes "_".
std::string NamePart(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return out;
}

void AppendNamePart(std::string& name, const std::string& part)
{
    if (!name.empty()) {
        name += '_';
    }
    name += part;
}

std::string LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[256];
    const size_t length = std::strftime(text, sizeof text, "%Y %b %d %X", &local);
    return std::string(text, length);
}

// The process owner's login name, at most 31 characters without the
// spaces around it; empty when the system has none.
std::string LoginName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
        return {};
    }
    std::string name(found->pw_name);
    name.resize(std::min<size_t>(name.size(), 31));
    const size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

}  // namespace

FlashRecorder::FlashRecorder(sl::RPC_Server*, hx::configuration::PropertyStoreInterface&)
{
    InitializeDomainNames();
    mPointerRecorder = new ShowOwnMouseSwf(mPointerName);
    mSessionLogger = new SessionLoggingSwf(mLoggerName);
}

FlashRecorder::~FlashRecorder()
{
    if (GetState() != IDLE) {
        StopRecording();
    }
    disconnect_all();
}

hx::ErrorID FlashRecorder::AddPeerConnection(PeerConnection&, ServiceDirection)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID FlashRecorder::RemovePeerConnection(PeerConnection&, ServiceDirection)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID FlashRecorder::StartSending()
{
    return hx::NoError;
}

hx::ErrorID FlashRecorder::StopSending()
{
    return hx::NoError;
}

hx::ErrorID FlashRecorder::StartReceiving()
{
    return hx::NoError;
}

hx::ErrorID FlashRecorder::StopReceiving()
{
    return hx::NoError;
}

uint16_t FlashRecorder::GetPointerPort() const
{
    return mPointerRecorder->GetPort();
}

hx::ErrorID FlashRecorder::AddSourceConnector(sl::SourceConnector* source, unsigned short port)
{
    if (port != GetPointerPort()) {
        return hx::vuror_ServiceTypeNotSupported;
    }
    if (mSource) {
        return hx::vuror_TooManyTransfersReceiving;
    }
    mSource = source;
    if (mSource && GetState() != IDLE) {
        mSource->ConnectSink(port, *mPointerRecorder);
    }
    return hx::NoError;
}

hx::ErrorID FlashRecorder::RemoveSourceConnector(unsigned short port)
{
    if (!mPointerRecorder || port != GetPointerPort()) {
        return hx::NoError;
    }
    if (!mSource) {
        return hx::vuror_ServiceTypeUnknown;
    }
    if (GetState() != IDLE) {
        mSource->DisconnectSink(port, *mPointerRecorder);
    }
    mSource = nullptr;
    return hx::NoError;
}

hx::ErrorID FlashRecorder::AddSourceConnector(SessionLoggingProxy& proxy)
{
    proxy.AddSessionLogger(mSessionLogger.get());
    return hx::NoError;
}

hx::ErrorID FlashRecorder::RemoveSourceConnector(SessionLoggingProxy& proxy)
{
    proxy.RemoveSessionLogger(mSessionLogger.get());
    return hx::NoError;
}

bool FlashRecorder::IsValidRecordingName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos) {
        return false;
    }
    return name.find_first_of(hx::io::Path::GetSeparatorChars()) == std::string::npos;
}

hx::ErrorID FlashRecorder::StartRecording(const hx::io::Path& folder, const std::string& name, int frameRate,
                                          int keyFrameFactor, service_layer::WindowManagerInterface& windowManager,
                                          int level, bool startPaused)
{
    if (GetState() != IDLE) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a recording is running already";
        return hx::sl_WrongState;
    }
    if (!IsValidRecordingName(name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "recording name is no file name: \""
                                  << hx::EscapeLogText(name, 200) << "\"";
        return hx::hx_WrongParameter;
    }
    mPagePending = false;
    mPageResult = hx::NoError;
    mWindowManager = &windowManager;

    hx::io::Path playerFolder(folder);
    playerFolder.PopBack();
    playerFolder.AppendDir(kPlayerFolderName, false);
    mMovie = new SWF_Movie(frameRate, level, keyFrameFactor, SWF_Movie::kRecorderByteLimit, playerFolder);
    mRecordingName = name;
    mTargetFolder = folder;

    if (const hx::ErrorID error = mTargetFolder.CreatePathWithNetConnect(); error != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not create path \"" << mTargetFolder.GetCanonicalPath()
                                  << "\" due to: " << hx::lastError;
        return error;
    }
    if (mSource) {
        mSource->ConnectSink(GetPointerPort(), *mPointerRecorder);
    }
    mMovie->mOnEndFrame.connect(this, &FlashRecorder::OnEndFrame);
    mMovie->mOnVeryFirstFrame.connect(this, &FlashRecorder::OnVeryFirstFrame);
    mMovie->mOnVeryLastFrame.connect(this, &FlashRecorder::OnVeryLastFrame);

    mMovieFile = mTargetFolder;
    mMovieFile.AppendPath(hx::io::Path(name + ".swf", true));
    mSoundFile = mTargetFolder;
    mSoundFile.AppendPath(hx::io::Path(name + ".mp3", true));

    if (startPaused) {
        mState = PREPARED;
    } else if (const hx::ErrorID opened = mMovie->Start(mMovieFile, hx::Point(kMovieWidth, kMovieHeight));
               opened != hx::NoError) {
        AbandonStart();
        return opened;
    } else {
        mState = RECORDING;
    }
    mSessionLogger->StartRecording(mMovie);
    windowManager.StartRecording(mMovie, mWindowManagerName);
    mPointerRecorder->StartRecording(mMovie);
    return hx::NoError;
}

hx::ErrorID FlashRecorder::StartRecording(const hx::io::Path& folder, const std::string& name, int frameRate,
                                          int keyFrameFactor, const hx::io::Path& playerFile,
                                          const hx::io::Path& pageFolder,
                                          service_layer::WindowManagerInterface& windowManager, int level,
                                          bool startPaused)
{
    if (GetState() != IDLE) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a recording is running already";
        return hx::sl_WrongState;
    }
    if (!IsValidRecordingName(name)) {
        return StartRecording(folder, name, frameRate, keyFrameFactor, windowManager, level, startPaused);
    }
    mPlayerFile = playerFile;
    mPageFolder = pageFolder;
    if (const hx::ErrorID error =
            StartRecording(folder, name, frameRate, keyFrameFactor, windowManager, level, startPaused);
        error != hx::NoError) {
        return error;
    }
    mPagePending = true;
    if (!startPaused) {
        // The recording runs whether or not its page could be written.
        mPageResult = GenerateHtmlLink(mPlayerFile, mPageFolder, mMovieFile, mSoundFile, mRecordingName);
    }
    return hx::NoError;
}

void FlashRecorder::AbandonStart()
{
    if (mSource) {
        mSource->DisconnectSink(GetPointerPort(), *mPointerRecorder);
    }
    disconnect_all();
    mWindowManager = nullptr;
    mMovie = nullptr;
}

void FlashRecorder::Pause(bool pause)
{
    if (!ResumeOrPause(pause)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the recording's movie could not be made; the recording ends";
        StopRecording();
    }
}

bool FlashRecorder::ResumeOrPause(bool pause)
{
    const MoviePtr movie = mMovie;
    // The frame end reads the state under the movie lock: a resume that
    // finds the movie running must not meet a frame end pausing it.
    hx::threading::BasicLock<> guard(movie.get());
    const State state = GetState();
    if (state == IDLE || (state == RECORDING && !pause) || ((state == PREPARED || state == PAUSED) && pause)) {
        return true;
    }
    if (pause) {
        mState = PAUSED;
        return true;
    }
    if (state == PREPARED) {
        if (movie->Start(mMovieFile, hx::Point(kMovieWidth, kMovieHeight)) != hx::NoError) {
            return false;
        }
        if (mPagePending) {
            mPageResult = GenerateHtmlLink(mPlayerFile, mPageFolder, mMovieFile, mSoundFile, mRecordingName);
        }
    } else if (movie->IsPaused()) {
        movie->Pause(false);
    }
    mState = RECORDING;
    return true;
}

hx::ErrorID FlashRecorder::StopRecording()
{
    const State state = GetState();
    if (state == IDLE) {
        return hx::sl_WrongState;
    }
    if (mSource) {
        mSource->DisconnectSink(GetPointerPort(), *mPointerRecorder);
    }
    if (mWindowManager) {
        mWindowManager->StopRecording();
    }
    mPointerRecorder->StopRecording();
    mSessionLogger->StopRecording();
    if (state != PREPARED) {
        mMovie->Stop();
    }
    disconnect_all();
    mWindowManager = nullptr;
    mPointerRecorder = nullptr;
    mMovie = nullptr;
    mState = IDLE;
    InitializeDomainNames();
    mPointerRecorder = new ShowOwnMouseSwf(mPointerName);
    return hx::NoError;
}

void FlashRecorder::SetDownloadLocations(const std::string& control, const std::string& pluginPage)
{
    mControlLocation = control;
    mPluginPage = pluginPage;
}

void FlashRecorder::EncodeVersion()
{
    if (!mMovie) {
        return;
    }
    mMovie->AddXMLCommandToFrame("<call ref=\"" + mLoggerName + "\" foo=\"Version\"><arg string=\"" +
                                 SWF_Movie::GetVersion() + "\"/><arg string=\"" +
                                 SWF_Movie::GetCompatibleVersion() + "\"/></call>");
}

std::string FlashRecorder::GetGenericName(const char* prefix, bool withTime, bool withLogin, bool withVersion,
                                          const char* suffix)
{
    std::string name = prefix ? prefix : "";
    if (withTime) {
        AppendNamePart(name, NamePart(LocalTimeText()));
    }
    if (withLogin) {
        // Without a login name the part is left out.
        if (const std::string login = LoginName(); !login.empty()) {
            AppendNamePart(name, NamePart(login));
        }
    }
    if (withVersion) {
        AppendNamePart(name, NamePart(SWF_Movie::GetVersion()));
    }
    if (suffix && *suffix) {
        AppendNamePart(name, suffix);
    }
    return name;
}

void FlashRecorder::InitializeDomainNames()
{
    mPointerName = "sw0";
    mLoggerName = "fr0";
    mWindowManagerName = "sw0";
}

void FlashRecorder::OnEndFrame(SWF_Movie* movie, SWF_Movie::MovieEventType)
{
    if (GetState() == PAUSED && !movie->IsPaused()) {
        movie->Pause(true);
    }
}

void FlashRecorder::OnVeryFirstFrame(SWF_Movie*, SWF_Movie::MovieEventType) {}

void FlashRecorder::OnVeryLastFrame(SWF_Movie*, SWF_Movie::MovieEventType) {}

std::string LoadExternString(int)
{
    return FlashRecorder::kMissingPlayerText;
}

}  // namespace al
