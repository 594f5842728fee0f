#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "Delegate.h"
#include "ErrorID.h"
#include "providers/ServiceProviderInterface.h"
#include "SessionLoggingSwf.h"
#include "pointer/ShowOwnMouseSwf.h"
#include "SmartPtr.h"
#include "flash/SWF_Movie.h"
#include "io/Path.h"

namespace sl {
class RPC_Server;
class SourceConnector;
}  // namespace sl

namespace hx::configuration {
class PropertyStoreInterface;
}

namespace service_layer {
class WindowManagerInterface;
}

namespace al {

class SessionLoggingProxy;

// Records a desktop-sharing session into a self-playing movie: owns the
// movie, the pointer recorder and the session logger, tells the window
// manager to record into the same movie, and writes the page that plays it.
// A provider without peers or properties, so that it is handled like the
// others.
// Threads: the recording operations run on the owning provider's caller;
// OnEndFrame runs on the movie's timer thread under the movie lock. The
// state is atomic; Pause changes it under the movie lock, so that a frame
// end never sees half a resume. The other fields belong to the caller.
class FlashRecorder : public StreamServiceProviderWithoutProperties, public hx::delegate::comfort::CallBack {
public:
    enum State : int32_t { IDLE = 0, PREPARED = 1, RECORDING = 2, PAUSED = 3 };
    using MoviePtr = hx::smart_ptr::Ptr<service_layer::SWF_Movie>;

    static constexpr int kMovieWidth = 1024;
    static constexpr int kMovieHeight = 768;
    static constexpr const char* kPlayerFolderName = "Utilities";
    static constexpr const char* kMissingPlayerText = "The Macromedia Flash Player 9 is needed to view this content.";
    static constexpr const char* kDefaultControlLocation =
        "https://player.quorvel.com/qvl/player/flash_control.cab#version=9,0,0,0";
    static constexpr const char* kDefaultPluginPage = "https://player.quorvel.com/qvl/player/";

    // Neither the server nor the store is used.
    FlashRecorder(sl::RPC_Server* server, hx::configuration::PropertyStoreInterface& store);
    // Stops a recording still running.
    ~FlashRecorder() override;

    hx::ErrorID AddPeerConnection(PeerConnection& peer, ServiceDirection direction) override;
    hx::ErrorID RemovePeerConnection(PeerConnection& peer, ServiceDirection direction) override;
    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;

    // The local pointer channel: only the pointer recorder's port, one
    // source at a time; connected to the pointer recorder while recording.
    hx::ErrorID AddSourceConnector(sl::SourceConnector* source, unsigned short port);
    hx::ErrorID RemoveSourceConnector(unsigned short port);
    hx::ErrorID AddSourceConnector(SessionLoggingProxy& proxy);
    hx::ErrorID RemoveSourceConnector(SessionLoggingProxy& proxy);

    // From idle only (sl_WrongState otherwise, nothing changed); the name
    // must be one file-name component (hx_WrongParameter otherwise, nothing
    // created). The movie goes to folder/name.swf, its player is looked for
    // in the folder "Utilities" beside folder. The error of creating the
    // folder, or of making the movie's file, leaves the recorder idle.
    hx::ErrorID StartRecording(const hx::io::Path& folder, const std::string& name, int frameRate,
                               int keyFrameFactor, service_layer::WindowManagerInterface& windowManager, int level,
                               bool startPaused);
    // The same, and the page that plays the recording written into
    // pageFolder: now, or at the first resume when started paused. A page
    // that cannot be written leaves the recording running; GetPageResult
    // tells it.
    hx::ErrorID StartRecording(const hx::io::Path& folder, const std::string& name, int frameRate,
                               int keyFrameFactor, const hx::io::Path& playerFile, const hx::io::Path& pageFolder,
                               service_layer::WindowManagerInterface& windowManager, int level, bool startPaused);
    // Starts a prepared movie, resumes a paused one, or pauses at the end of
    // the frame being built. A prepared movie whose file cannot be made
    // ends the recording.
    void Pause(bool pause);
    // sl_WrongState when idle.
    hx::ErrorID StopRecording();

    // The page that plays movieFile with playerFile, as pageFolder/name.html.
    hx::ErrorID GenerateHtmlLink(const hx::io::Path& playerFile, const hx::io::Path& pageFolder,
                                 const hx::io::Path& movieFile, const hx::io::Path& soundFile,
                                 const std::string& name);
    // The page's two download locations: the player's browser control and
    // the browser plug-in.
    void SetDownloadLocations(const std::string& control, const std::string& pluginPage);

    // The movie's version and compatible version as a command of the frame
    // being built.
    void EncodeVersion();
    // prefix, local time, login and version, suffix, joined by "_".
    static std::string GetGenericName(const char* prefix, bool withTime, bool withLogin, bool withVersion,
                                      const char* suffix);
    void InitializeDomainNames();

    void OnEndFrame(service_layer::SWF_Movie* movie, service_layer::SWF_Movie::MovieEventType type);
    void OnVeryFirstFrame(service_layer::SWF_Movie* movie, service_layer::SWF_Movie::MovieEventType type);
    void OnVeryLastFrame(service_layer::SWF_Movie* movie, service_layer::SWF_Movie::MovieEventType type);

    // What the owner and tests look at.
    State GetState() const { return static_cast<State>(mState.load()); }
    // The result of writing the page of the recording (none yet, or none asked for: 0).
    hx::ErrorID GetPageResult() const { return mPageResult; }
    MoviePtr GetMovie() const { return mMovie; }
    const hx::smart_ptr::Ptr<service_layer::ShowOwnMouseSwf>& GetPointerRecorder() const { return mPointerRecorder; }
    const hx::smart_ptr::Ptr<SessionLoggingSwf>& GetSessionLogger() const { return mSessionLogger; }
    sl::SourceConnector* GetSource() const { return mSource; }
    uint16_t GetPointerPort() const;

    // A recording name is one file-name component.
    static bool IsValidRecordingName(const std::string& name);

private:
    // Undoes what a start did before its movie failed to open.
    void AbandonStart();
    // Pause's step under the movie lock; false when a prepared movie could
    // not be started.
    bool ResumeOrPause(bool pause);

    MoviePtr mMovie;
    service_layer::WindowManagerInterface* mWindowManager = nullptr;
    hx::smart_ptr::Ptr<service_layer::ShowOwnMouseSwf> mPointerRecorder;
    hx::smart_ptr::Ptr<SessionLoggingSwf> mSessionLogger;
    sl::SourceConnector* mSource = nullptr;
    std::atomic<int32_t> mState{IDLE};
    bool mPagePending = false;
    hx::ErrorID mPageResult = hx::NoError;
    std::string mRecordingName;
    hx::io::Path mTargetFolder;
    std::string mPointerName;
    std::string mLoggerName;
    std::string mWindowManagerName;
    hx::io::Path mMovieFile;
    hx::io::Path mPlayerFile;
    hx::io::Path mPageFolder;
    hx::io::Path mSoundFile;
    std::string mControlLocation = kDefaultControlLocation;
    std::string mPluginPage = kDefaultPluginPage;
};

// Writes the first count - 1 lines each with a line end, then the last one
// without; count is at least 1.
std::ostream& OutputStringArrayW_LF(std::ostream& os, const char** lines, int count);
std::ostream& OutputStringArrayW_LF(std::ostream& os, const std::string* lines, int count);

// The message of every text id.
std::string LoadExternString(int id);

// How the page's variable texts are escaped, one function per place. The
// input is UTF-8; a byte that is no part of a UTF-8 sequence counts as the
// ISO-8859-1 character of that value.
// HTML text: markup characters and everything outside printable ASCII as
// character references.
std::string EscapeHtmlText(const std::string& text);
// An HTML attribute value inside a single-quoted script string: as HTML
// text, and backslashes doubled; the result holds no quote, no "<" and no
// line end, so it can neither end the string nor the script.
std::string EscapeAttributeInScript(const std::string& text);
// A value of the player's start variables: every byte but letters, digits
// and "-._~/" percent-encoded.
std::string EscapeStartVariable(const std::string& text);

}  // namespace al
