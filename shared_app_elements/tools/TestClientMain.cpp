// test_client: the real application control (AbstractClientApp, the
// control mediator, the session component) over a user interface that is a
// line protocol, for the end-to-end tests. Test tooling, never linked into
// the client. docs/test-client.md describes its options, commands and
// events.
//
// Threads: the main thread initialises the frame and runs the main event
// queue, on which the commands are carried out (the interface's signals
// come from the main thread, as the shell's do); the client loop runs on a
// thread of its own; a reader thread takes the commands from standard
// input; the main thread also moves the main run loop's timers on. Events
// are written under gOutputLock.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "opengl/AGL.h"
#include "frame/AbstractClientApp.h"
#include "carbon/CarbonWindows.h"
#include "control/ControlMediator.h"
#include "coregraphics/Displays.h"
#include "x11/SharedDisplay.h"
#include "runloop/EventQueue.h"
#include "filetransfer/FileTransferTarget.h"
#include "facade/FlatInterfaceFacade.h"
#include "statemachines/InSessionFsmForMeeting.h"
#include "coregraphics/InputSink.h"
#include "control/ObserveChannel.h"
#include "appkit/Pasteboard.h"
#include "coregraphics/ScreenUpdates.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "facade/SessionRecords.h"
#include "settings/Settings.h"
#include "system/HomeDirectory.h"
#include "frame/StringResources.h"
#include "ThreadTestSupport.h"
#include "flash/SWF_Movie.h"
#include "io/Path.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "remote_control/InputEvents.h"
#include "support/TestClientProtocol.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "transport/ServerList.h"
#include "unix/AbstractUi.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/ReferenceTile.h"
#include "graphic/Bitmap.h"

namespace {

std::mutex gOutputLock;
// Set once the client loop has ended; the reader queues nothing afterwards.
std::atomic<bool> gEnded{false};

void Event(const std::string& line)
{
    std::lock_guard<std::mutex> guard(gOutputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string HandleText(varno::Handle handle)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%08x.%08x", handle.mWord0, handle.mWord1);
    return text;
}

// The interface: every call of the control layer is an event line; the
// session id it is asked for is the one the last join gave.
// Threads: any; mLock guards mSessionId and mState.
class LineUi : public AbstractUi {
public:
    explicit LineUi(Settings* settings) : AbstractUi(settings) {}

    bool Init() override { return true; }
    bool Show() override { return true; }
    void AddLog(const std::string& line) override { Event("log " + shared_test::EscapeEventText(line)); }
    void ClearLog() override {}
    void SetStatus(unsigned int state, const std::string& text) override
    {
        Event("status " + std::to_string(state) + " " + shared_test::EscapeEventText(text));
    }
    std::string GetSessionId() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSessionId;
    }
    void SetSessionId(const std::string& id) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mSessionId = id;
        }
        Event("session-id " + shared_test::EscapeEventText(id));
    }
    UiState GetState() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mState;
    }
    void SetState(UiState state) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mState = state;
        }
        Event("ui-state " + std::to_string(state));
    }
    void AskPassword() override { Event("ask-password"); }
    void AskProxyLoginData(const varno::ProxyLoginSettings& settings) override
    {
        Event("ask-proxy " + shared_test::EscapeEventText(settings.mProxyName));
    }
    void UserEntered(varno::Handle user, const std::string& name) override
    {
        Event("user-entered " + HandleText(user) + " " + shared_test::EscapeEventText(name));
    }
    void UserLeft(varno::Handle user) override { Event("user-left " + HandleText(user)); }
    void UserShowing(varno::Handle user, bool showing) override
    {
        Event("user-showing " + HandleText(user) + (showing ? " 1" : " 0"));
    }
    void UserAllowingControl(varno::Handle user, bool allowing) override
    {
        Event("user-allowing-control " + HandleText(user) + (allowing ? " 1" : " 0"));
    }
    void ClearUsers() override { Event("clear-users"); }
    void ShowError(hx::ErrorID id) override
    {
        std::string caption;
        std::string message;
        std::string details;
        StringResources::GetDynamicSingletonPtr()->GetErrorMessage(id, caption, message, details);
        std::ostringstream name;
        name << id;
        Event("error " + name.str() + " | " + caption + " | " + message);
    }
    void ShowMessage(const std::string& caption, const std::string& text) override
    {
        Event("message " + shared_test::EscapeEventText(caption) + " | " + shared_test::EscapeEventText(text));
    }
    void OnMeShowing(bool showing) override { Event(std::string("me-showing ") + (showing ? "1" : "0")); }
    void OnMeGettingControlled(bool controlled) override
    {
        Event(std::string("me-controlled ") + (controlled ? "1" : "0"));
    }
    void AskShowScreen() override { Event("ask-show-screen"); }

    void Join(const std::string& id)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSessionId = id;
    }

private:
    std::mutex mLock;
    std::string mSessionId;
    UiState mState = UiState_Disconnected;
};

class TestClientApp : public AbstractClientApp {
public:
    AbstractUi* CreateUi(Settings* settings) override
    {
        mLineUi = new LineUi(settings);
        return mLineUi;
    }
    LineUi* mLineUi = nullptr;
};

struct Options {
    std::string home;
    std::string definitions;
    int width = 0;
    int height = 0;
    std::string observe;
    std::string shareDisplay;
};

bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return false;
        }
        const std::string value = argv[i + 1];
        if (option == "--home") {
            options.home = value;
        } else if (option == "--definitions") {
            options.definitions = value;
        } else if (option == "--observe") {
            options.observe = value;
        } else if (option == "--share-display") {
            options.shareDisplay = value;
        } else if (option == "--display") {
            unsigned width = 0;
            unsigned height = 0;
            char tail = 0;
            if (std::sscanf(value.c_str(), "%ux%u%c", &width, &height, &tail) != 2 || width == 0 || height == 0 ||
                width > 16384 || height > 16384) {
                error = "--display needs WxH, each from 1 to 16384";
                return false;
            }
            options.width = static_cast<int>(width);
            options.height = static_cast<int>(height);
        } else {
            error = "unknown option " + shared_test::EscapeEventText(option);
            return false;
        }
    }
    return true;
}

bool ParseHex(const std::string& text, uint32_t& value)
{
    char* end = nullptr;
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), &end, 16));
    return !text.empty() && end && *end == 0;
}

// A handle as events write it: W0.W1, hexadecimal words.
bool ParseHandle(const std::string& text, varno::Handle& handle)
{
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    const size_t dot = text.find('.');
    if (dot == std::string::npos || !ParseHex(text.substr(0, dot), word0) || !ParseHex(text.substr(dot + 1), word1)) {
        return false;
    }
    handle = varno::Handle(word0, word1);
    return true;
}

bool ParseInt(const std::string& text, int& value)
{
    char* end = nullptr;
    value = static_cast<int>(std::strtol(text.c_str(), &end, 10));
    return !text.empty() && end && *end == 0;
}

// Pixels 0x..RRGGBB, rows from the top, as a binary PPM.
bool WritePixelsAsPpm(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height)
{
    return shared_test::WritePpmImage(path, shared_test::PpmImage{width, height, pixels});
}

bool WritePpm(const std::string& path)
{
    const CGRect bounds = CGDisplayBounds(CGMainDisplayID());
    const int width = static_cast<int>(bounds.size.width);
    const int height = static_cast<int>(bounds.size.height);
    if (width <= 0 || height <= 0) {
        return false;
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    if (!platform::ReadDisplayPixels(CGMainDisplayID(), 0, 0, width, height, pixels.data(), width)) {
        return false;
    }
    return WritePixelsAsPpm(path, pixels, width, height);
}

// ---- the file, XML and recording hooks
// A download asks for the block's information first, for its name, then
// downloads it into the folder, and asks for the information every 20 ms
// while it runs: each answer is a `progress` line; kDownloadEnded for the block
// ends it. The hooks and the block events run on the main thread (the
// component thread of this client), the poll on a thread of its own;
// gTransferLock guards gDownload, the XML transfers, gXmlEcho and
// gStopProgress.
struct Download {
    varno::Handle connection;
    varno::Handle block;
    std::string folder;
    bool named = false;  // the download into the folder was asked for
    bool running = false;
};

constexpr auto kProgressPeriod = std::chrono::milliseconds(20);

std::mutex gTransferLock;
std::condition_variable gProgressWake;
Download gDownload;
varno::Handle gXmlSendTransfer;
varno::Handle gXmlReceiveTransfer;
bool gXmlEcho = false;
bool gStopProgress = false;
// Set before the hooks and the poll start.
varno::FlatInterfaceFacade* gFacade = nullptr;

// What the sharing side holds as sent: its capturing window manager's
// pictures of the active desktop's windows, each at its place, as a viewer
// decodes them (JPEG tiles decoded over the palette's see-through pixels),
// and the colours the sender classified each tile from (black where it
// holds none). Both are what it believes every viewer has; a viewer's
// picture that differs went wrong on the way, and a reference that is not
// the display is a change never sent.
bool DumpSent(const std::string& picturePath, const std::string& referencePath)
{
    namespace bmp = service_layer::bmp_processing;
    using Store = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
    al::ServiceProviderForDesktopTransfer* desktop = gFacade ? gFacade->GetServiceProviderForDesktopTransfer() : nullptr;
    auto* manager = desktop ? dynamic_cast<Store::ManagerType*>(&desktop->GetWindowManager()) : nullptr;
    const CGRect bounds = CGDisplayBounds(CGMainDisplayID());
    const int width = static_cast<int>(bounds.size.width);
    const int height = static_cast<int>(bounds.size.height);
    if (!manager || !manager->IsGrabbing() || width <= 0 || height <= 0) {
        return false;
    }
    std::vector<uint32_t> picture(static_cast<size_t>(width) * height);
    std::vector<uint32_t> reference(picture.size());
    bool found = false;
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        const auto entry = manager->mDesktops.find(manager->mActiveDesktop);
        if (entry == manager->mDesktops.end() || !entry->second.root) {
            return false;
        }
        // Parents before children, as the painting draws them; the root's
        // top left is the display's.
        const auto* root = static_cast<const Store::NodeType*>(entry->second.root.get());
        const hx::Point rootAt = root->mWindowProperties.mPosition;
        std::vector<std::pair<const Store::NodeType*, hx::Point>> nodes{{root, hx::Point(-rootAt.x, -rootAt.y)}};
        for (size_t i = 0; i < nodes.size(); ++i) {
            const auto [node, origin] = nodes[i];
            const hx::Point at(origin.x + node->mWindowProperties.mPosition.x,
                               origin.y + node->mWindowProperties.mPosition.y);
            for (const auto& child : node->mChildren) {
                nodes.emplace_back(static_cast<const Store::NodeType*>(child.get()), at);
            }
            const auto* content = dynamic_cast<const Store::BmpContentType*>(node->mWindowProperties.mContent.get());
            if (!content) {
                continue;
            }
            found = true;
            hx::threading::ReaderLock read(content->mContentBitmap);
            const hx::Point tiles = content->mContentBitmap.GetSize();
            const hx::Rect all(0, 0, tiles.x, tiles.y);
            bmp::LayeredBitmapEx decoded(tiles);
            decoded.Clone(content->mContentBitmap, all);
            // One tile at a time, as no strip of a chunk reaches past it.
            for (int ty = 0; ty < tiles.y; ++ty) {
                for (int tx = 0; tx < tiles.x; ++tx) {
                    if (decoded.GetTile(hx::Point(tx, ty), bmp::DCT_LAYER)) {
                        decoded.TranscodeJpeg2TrueColor(hx::Rect(tx, ty, tx + 1, ty + 1), false);
                    }
                }
            }
            hx::Bitmap target(16 * tiles.x, 16 * tiles.y, false, 0);
            target.SetClipping(hx::Region(target.Bounds()));
            decoded.Paint(target, hx::Point(0, 0), hx::ColorFilter(), 0);
            for (int ty = 0; ty < tiles.y; ++ty) {
                for (int tx = 0; tx < tiles.x; ++tx) {
                    const auto* colours = static_cast<const bmp::ReferenceTile*>(
                        content->mContentBitmap.GetTile(hx::Point(tx, ty), bmp::REFERENCE_LAYER));
                    for (int n = 0; n < 256; ++n) {
                        const int x = 16 * tx + n % 16;
                        const int y = 16 * ty + n / 16;
                        if (at.x + x < 0 || at.y + y < 0 || at.x + x >= width || at.y + y >= height) {
                            continue;
                        }
                        const size_t to = static_cast<size_t>(at.y + y) * width + at.x + x;
                        picture[to] = target.Pixels()[static_cast<size_t>(y) * target.Stride() + x] & 0x00FFFFFFu;
                        reference[to] = colours ? colours->GetColour(n % 16, n / 16) & 0x00FFFFFFu : 0;
                    }
                }
            }
        }
    }
    return found && WritePixelsAsPpm(picturePath, picture, width, height) &&
           WritePixelsAsPpm(referencePath, reference, width, height);
}

// The answer to a block query of the running download: the download into
// its folder once the name is known, afterwards its progress.
void OnDownloadInformation(varno::Handle block, const varno::BlockInformation& info, hx::ErrorID error)
{
    std::unique_lock<std::mutex> guard(gTransferLock);
    if (!gDownload.running || block != gDownload.block) {
        return;
    }
    if (gDownload.named) {
        guard.unlock();
        Event("progress " + std::to_string(info.mTransferred) + " " + std::to_string(info.mSize));
        return;
    }
    if (error != hx::NoError || !service_layer::FileTransferTarget::IsPlainName(info.mName)) {
        gDownload.running = false;
        guard.unlock();
        Event("download-error " + std::to_string(error) + " " + shared_test::EscapeEventText(info.mName));
        return;
    }
    gDownload.named = true;
    const Download download = gDownload;
    guard.unlock();
    const hx::ErrorID started = gFacade->FileServices_DownloadBlockToLocalFile(
        download.connection, download.block, download.folder + "/" + info.mName, nullptr);
    if (started != hx::NoError) {
        std::lock_guard<std::mutex> again(gTransferLock);
        gDownload.running = false;
    }
    Event("download-started " + std::to_string(started));
    gProgressWake.notify_all();
}

void OnDownloadEnded(varno::Handle block)
{
    std::lock_guard<std::mutex> guard(gTransferLock);
    if (gDownload.running && block == gDownload.block) {
        gDownload.running = false;
    }
}

// The progress poll: asks for the running download's information every
// 20 ms until StopProgressPoll.
void PollProgress()
{
    std::unique_lock<std::mutex> guard(gTransferLock);
    while (!gStopProgress) {
        if (!gDownload.running || !gDownload.named) {
            gProgressWake.wait(guard);
            continue;
        }
        const Download download = gDownload;
        guard.unlock();
        gFacade->BlockServices_QueryBlockInfo(download.connection, download.block);
        guard.lock();
        gProgressWake.wait_for(guard, kProgressPeriod, [] { return gStopProgress; });
    }
}

void StopProgressPoll()
{
    {
        std::lock_guard<std::mutex> guard(gTransferLock);
        gStopProgress = true;
    }
    gProgressWake.notify_all();
}

void StartDownload(ControlMediator& mediator, const std::string& blockText, const std::string& folder)
{
    varno::Handle block;
    if (!ParseHandle(blockText, block) || folder.empty()) {
        Event("command-error download needs a block handle W0.W1 and a folder");
        return;
    }
    const varno::Handle connection = mediator.GetFileTransferConnection();
    {
        std::lock_guard<std::mutex> guard(gTransferLock);
        if (gDownload.running) {
            Event("command-error download: one is running");
            return;
        }
        gDownload = Download{connection, block, folder, false, true};
    }
    const hx::ErrorID asked = gFacade->BlockServices_QueryBlockInfo(connection, block);
    if (asked != hx::NoError) {
        {
            std::lock_guard<std::mutex> guard(gTransferLock);
            gDownload.running = false;
        }
        Event("command-error download " + std::to_string(asked));
    }
}

void OpenXmlTransfer(ControlMediator& mediator, const std::string& direction)
{
    if (direction != "send" && direction != "receive") {
        Event("command-error xml-open send|receive");
        return;
    }
    const varno::Handle servicePoint = mediator.GetSessionElement(InSessionFsmForMeeting::XmlServicePoint);
    varno::Handle transfer;
    const hx::ErrorID opened = direction == "send"
                                   ? gFacade->StreamServices_StartTransferToServicePoint(servicePoint, transfer)
                                   : gFacade->StreamServices_StartTransferFromServicePoint(servicePoint, transfer);
    {
        std::lock_guard<std::mutex> guard(gTransferLock);
        (direction == "send" ? gXmlSendTransfer : gXmlReceiveTransfer) = transfer;
    }
    Event("xml-opened " + std::to_string(opened) + " " + HandleText(transfer));
}

varno::Handle XmlSendTransfer()
{
    std::lock_guard<std::mutex> guard(gTransferLock);
    return gXmlSendTransfer;
}

void SendXml(const std::string& text)
{
    Event("xml-sent " + std::to_string(gFacade->XmlBasedServices_SendXmlString(XmlSendTransfer(), text)));
}

void SetXmlEcho(const std::string& on)
{
    if (on != "0" && on != "1") {
        Event("command-error xml-echo 0|1");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(gTransferLock);
        gXmlEcho = on == "1";
    }
    Event("xml-echo " + on);
}

// With the echo on, an XML string that arrives goes back at once on the
// send transfer, without its terminating NUL.
void EchoXml(const varno::MemoryBlock& block)
{
    {
        std::lock_guard<std::mutex> guard(gTransferLock);
        if (!gXmlEcho || !block.mData) {
            return;
        }
    }
    std::string text(static_cast<const char*>(block.mData), block.mSize);
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    gFacade->XmlBasedServices_SendXmlString(XmlSendTransfer(), text);
}

// Recordings go to HOME/recordings; their player is looked for in
// HOME/Utilities beside it, as an installation of the user's has it.
std::string RecordingFolder()
{
    const std::string home = platform::NSHomeDirectory();
    return (home.empty() ? std::string(".") : home) + "/recordings/";
}

constexpr int kRecordingFrameRate = 5;
constexpr int kRecordingKeyFrameFactor = 10;
std::string gRecordingName;  // main thread only

void StartRecording(const std::string& name)
{
    al::ServiceProviderForDesktopTransfer* desktop = gFacade->GetServiceProviderForDesktopTransfer();
    if (!desktop) {
        Event("command-error record-start: no desktop service");
        return;
    }
    const std::string folder = RecordingFolder();
    const hx::io::Path player(folder + "../Utilities/" + service_layer::gPlayerName, true);
    const hx::ErrorID started = desktop->StartRecording(hx::io::Path(folder, false), name, kRecordingFrameRate,
                                                        kRecordingKeyFrameFactor, player, hx::io::Path(folder, false));
    if (started == hx::NoError) {
        gRecordingName = name;
    }
    Event("record-started " + std::to_string(started));
}

void StopRecording()
{
    al::ServiceProviderForDesktopTransfer* desktop = gFacade->GetServiceProviderForDesktopTransfer();
    const hx::ErrorID stopped = desktop ? desktop->StopRecording() : hx::vuror_InvalidHandle;
    if (stopped != hx::NoError || gRecordingName.empty()) {
        Event("command-error record-stop " + std::to_string(stopped));
        return;
    }
    const std::string base = RecordingFolder() + gRecordingName;
    gRecordingName.clear();
    Event("recording " + shared_test::EscapeEventText(base + ".swf") + " " +
          shared_test::EscapeEventText(base + ".html"));
}

// The file, XML and recording hooks; false for a command that is none of them.
bool PerformTransferHook(TestClientApp& app, const shared_test::TestClientCommand& command)
{
    const std::vector<std::string>& a = command.arguments;
    if (command.name == "download") {
        StartDownload(*app.GetMediator(), a[0], a[1]);
    } else if (command.name == "xml-open") {
        OpenXmlTransfer(*app.GetMediator(), a[0]);
    } else if (command.name == "xml") {
        SendXml(a[0]);
    } else if (command.name == "xml-echo") {
        SetXmlEcho(a[0]);
    } else if (command.name == "record-start") {
        StartRecording(a[0]);
    } else if (command.name == "record-stop") {
        StopRecording();
    } else {
        return false;
    }
    return true;
}

// The viewing side's hooks: the partner's pointer as the viewer's view
// model is told of it, input as the viewer emits it, the viewer's last
// frame, its picture and that picture's repaints, and a peer's clipboard
// taken over.
// Threads: the pointer slot on the thread of the pointer channel, the
// download's end on the component's message thread, the repaint slot on the
// layer-timer thread, everything else on the main thread; mLock guards
// mClipboardBlock and the watched pixel.
class ViewerAndClipboardHooks : public hx::delegate::comfort::CallBack {
public:
    ViewerAndClipboardHooks(TestClientApp& app, hx::threading::ThreadObj& mainThread)
        : mApp(app), mMainThread(mainThread)
    {
    }
    ~ViewerAndClipboardHooks() { disconnect_all(); }

    // The desktop provider lives as long as the component: connected once,
    // disconnected before the frame goes.
    void Connect()
    {
        if (al::ServiceProviderForDesktopTransfer* desktop = mApp.GetFacade()->GetServiceProviderForDesktopTransfer()) {
            desktop->GetPointerPaintEvent().connect(this, &ViewerAndClipboardHooks::OnPartnerPointer);
            desktop->GetWindowManager().GetInvalidRegionEvent().connect(this,
                                                                         &ViewerAndClipboardHooks::OnPictureRepainted);
        }
    }
    void OnPartnerPointer(varno::Handle, service_layer::InputEvents::MODIFIERS, hx::Point position, unsigned char shape,
                          bool)
    {
        Event("pointer " + std::to_string(position.x) + " " + std::to_string(position.y) + " " +
              std::to_string(static_cast<int>(shape)));
    }

    bool ViewerMouse(const std::vector<std::string>& a)
    {
        int x = 0;
        int y = 0;
        int buttons = 0;
        if (!ParseInt(a[0], x) || !ParseInt(a[1], y) || !ParseInt(a[2], buttons) || buttons < 0) {
            return false;
        }
        service_layer::InputEvents::GetRemoteMouseEvent()(
            varno::Handle(), static_cast<service_layer::InputEvents::MODIFIERS>(buttons), 0, hx::Point(x, y));
        return true;
    }
    // A typed key: down, then up, as the viewer sends them.
    bool ViewerKey(const std::string& text)
    {
        int key = 0;
        if (!ParseInt(text, key) || key < 0 || key > 0xFFFF) {
            return false;
        }
        for (const auto state : {service_layer::InputEvents::rfbKeyPressed, service_layer::InputEvents::rfbKeyReleased}) {
            service_layer::InputEvents::GetRemoteKeyEvent()(varno::Handle(), static_cast<unsigned short>(key), state, true);
        }
        return true;
    }
    bool DumpViewer(const std::string& path) const
    {
        al::ServiceProviderForDesktopTransfer* desktop = mApp.GetFacade()->GetServiceProviderForDesktopTransfer();
        gl::SimpleViewer* viewer = desktop ? desktop->GetInternalViewer() : nullptr;
        if (!viewer || !viewer->GetWindowRef()) {
            return false;
        }
        int width = 0;
        int height = 0;
        const std::vector<uint32_t> frame = platform::LastWindowFrame(viewer->GetWindowRef(), &width, &height);
        return WritePixelsAsPpm(path, frame, width, height);
    }

    // The picture the viewer shows, its window manager's paint bitmap, 1:1.
    bool DumpPicture(const std::string& path) const
    {
        al::ServiceProviderForDesktopTransfer* desktop = mApp.GetFacade()->GetServiceProviderForDesktopTransfer();
        if (!desktop) {
            return false;
        }
        const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = desktop->GetWindowManager().GetBitmap();
        if (!bitmap || bitmap->IsEmpty()) {
            return false;
        }
        std::vector<uint32_t> pixels;
        {
            hx::threading::BasicLock guard(*bitmap);
            pixels.reserve(static_cast<size_t>(bitmap->Width()) * bitmap->Height());
            for (int y = 0; y < bitmap->Height(); ++y) {
                for (int x = 0; x < bitmap->Width(); ++x) {
                    pixels.push_back(bitmap->GetPixel(hx::Point(x, y)).value & 0x00FFFFFFu);
                }
            }
        }
        return WritePixelsAsPpm(path, pixels, bitmap->Width(), bitmap->Height());
    }
    // From now on every repaint of the picture that leaves another colour
    // at (x, y) than the last one reported is a `picture RRGGBB` line.
    bool WatchPicture(const std::vector<std::string>& a)
    {
        int x = 0;
        int y = 0;
        if (!ParseInt(a[0], x) || !ParseInt(a[1], y) || x < 0 || y < 0) {
            return false;
        }
        std::lock_guard<std::mutex> guard(mLock);
        mWatched = hx::Point(x, y);
        mWatching = true;
        mLastWatched = kNoColour;
        return true;
    }
    // The paint tick emits it on the layer-timer thread under the window
    // manager's domain lock, which GetBitmap takes again.
    void OnPictureRepainted(hx::smart_ptr::Ptr<hx::Region>)
    {
        hx::Point at;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (!mWatching) {
                return;
            }
            at = mWatched;
        }
        al::ServiceProviderForDesktopTransfer* desktop = mApp.GetFacade()->GetServiceProviderForDesktopTransfer();
        const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = desktop ? desktop->GetWindowManager().GetBitmap() : nullptr;
        if (!bitmap) {
            return;
        }
        uint32_t colour = kNoColour;
        {
            hx::threading::BasicLock guard(*bitmap);
            if (at.x < bitmap->Width() && at.y < bitmap->Height()) {
                colour = bitmap->GetPixel(at).value & 0x00FFFFFFu;
            }
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (colour == kNoColour || colour == mLastWatched) {
                return;
            }
            mLastWatched = colour;
        }
        char text[32];
        std::snprintf(text, sizeof(text), "picture %06x", colour);
        Event(text);
    }

    // Downloads the block on the clipboard connection; the clipboard takes
    // it over once the download has ended (kDownloadEnded).
    void ClipboardApply(const std::string& text)
    {
        varno::Handle block;
        if (!ParseHandle(text, block)) {
            Event("command-error clipboard-apply");
            return;
        }
        const varno::Handle connection = mApp.GetMediator()->GetClipboardConnection();
        {
            std::lock_guard<std::mutex> guard(mLock);
            mClipboardBlock = block;
        }
        const hx::ErrorID queried = mApp.GetFacade()->BlockServices_QueryBlockData(connection, block);
        if (queried != hx::NoError) {
            {
                std::lock_guard<std::mutex> guard(mLock);
                mClipboardBlock = varno::Handle();
            }
            Event("clipboard-applied " + std::to_string(queried));
        }
    }
    // The component calls back under its own locks: the clipboard is
    // applied on the main thread.
    void OnDownloadEnded(varno::Handle block, hx::ErrorID error)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (!(block == mClipboardBlock) || block == varno::Handle()) {
                return;
            }
            mClipboardBlock = varno::Handle();
        }
        if (error != hx::NoError) {
            Event("clipboard-applied " + std::to_string(error));
            return;
        }
        mMainThread.ScheduleOperation(hx::test::Op([this, block] {
            if (gEnded) {
                return;
            }
            const varno::Handle connection = mApp.GetMediator()->GetClipboardConnection();
            Event("clipboard-applied " +
                  std::to_string(mApp.GetFacade()->ClipboardService_ApplyClipboardData(connection, block)));
        }));
    }

private:
    static constexpr uint32_t kNoColour = 0xFFFFFFFFu;

    TestClientApp& mApp;
    hx::threading::ThreadObj& mMainThread;
    // Guards the clipboard's block and the watched pixel.
    std::mutex mLock;
    varno::Handle mClipboardBlock;
    bool mWatching = false;
    hx::Point mWatched;
    uint32_t mLastWatched = kNoColour;
};

std::atomic<ViewerAndClipboardHooks*> gViewerAndClipboardHooks{nullptr};

// Carries out the viewing side's and the clipboard's commands; false for
// another command.
bool PerformViewerAndClipboard(const shared_test::TestClientCommand& command)
{
    ViewerAndClipboardHooks* hooks = gViewerAndClipboardHooks.load();
    const std::string& name = command.name;
    const std::vector<std::string>& a = command.arguments;
    if (name == "viewer-mouse") {
        Event(hooks->ViewerMouse(a) ? "viewer-mouse-sent" : "command-error viewer-mouse");
    } else if (name == "viewer-key") {
        Event(hooks->ViewerKey(a[0]) ? "viewer-key-sent" : "command-error viewer-key");
    } else if (name == "dump-viewer") {
        Event(hooks->DumpViewer(a[0]) ? "viewer-dumped" : "command-error dump-viewer");
    } else if (name == "dump-picture") {
        Event(hooks->DumpPicture(a[0]) ? "picture-dumped" : "command-error dump-picture");
    } else if (name == "picture-watch") {
        Event(hooks->WatchPicture(a) ? "picture-watched" : "command-error picture-watch");
    } else if (name == "clipboard-apply") {
        hooks->ClipboardApply(a[0]);
    } else {
        return false;
    }
    return true;
}

// The hooks of the session benchmark: a pixel of the shown picture that the
// desktop viewer's next frames are watched for, and the next input event the
// sink records, each reported with the monotonic time (microseconds) of the
// frame or the event.
// Threads: the commands on the main thread, the frame check on the thread
// that swaps the viewer's frames (inside the windows' lock), the input
// check on the thread that injects; mLock guards the two watches.
class TimingHooks {
public:
    static constexpr int kColourSlack = 8;  // per channel, for the texture's filtering

    explicit TimingHooks(TestClientApp& app) : mApp(app) {}

    void Connect()
    {
        platform::SetWindowFrameObserver(
            [this](platform::WindowRef window, const std::vector<uint32_t>& pixels, int width, int height) {
                OnFrame(window, pixels, width, height);
            });
        platform::SetPostedInputObserver([this](const platform::PostedInputEvent& input) { OnInput(input); });
    }
    void Disconnect()
    {
        platform::SetWindowFrameObserver(nullptr);
        platform::SetPostedInputObserver(nullptr);
    }

    // X Y RRGGBB in pixels of the shown picture; false for bad arguments or
    // no viewer with a picture.
    bool AwaitViewer(const std::vector<std::string>& a)
    {
        PixelWatch watch;
        if (!ParseInt(a[0], watch.x) || !ParseInt(a[1], watch.y) || !ParseHex(a[2], watch.rgb) || watch.x < 0 ||
            watch.y < 0) {
            return false;
        }
        al::ServiceProviderForDesktopTransfer* desktop = mApp.GetFacade()->GetServiceProviderForDesktopTransfer();
        gl::SimpleViewer* viewer = desktop ? desktop->GetInternalViewer() : nullptr;
        const hx::smart_ptr::Ptr<hx::Bitmap> picture = desktop ? desktop->GetDesktopBitmap() : nullptr;
        if (!viewer || !viewer->GetWindowRef() || !picture || watch.x >= picture->Width() ||
            watch.y >= picture->Height()) {
            return false;
        }
        watch.window = viewer->GetWindowRef();
        watch.pictureWidth = picture->Width();
        watch.pictureHeight = picture->Height();
        watch.rgb &= 0xFFFFFF;
        watch.line = "viewer-holds " + a[0] + " " + a[1] + " " + a[2];
        {
            std::lock_guard<std::mutex> guard(mLock);
            mPixel = watch;
            mPixelArmed = true;
        }
        Event("viewer-watching");
        // The frame shown now may hold it already.
        int width = 0;
        int height = 0;
        const std::vector<uint32_t> frame = platform::LastWindowFrame(watch.window, &width, &height);
        OnFrame(watch.window, frame, width, height);
        return true;
    }
    void AwaitInput()
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mInputArmed = true;
        }
        Event("input-watching");
    }

private:
    struct PixelWatch {
        int x = 0;
        int y = 0;
        uint32_t rgb = 0;
        int pictureWidth = 0;
        int pictureHeight = 0;
        platform::WindowRef window = nullptr;
        std::string line;
    };

    static uint64_t NowMicros()
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    static bool Near(uint32_t pixel, uint32_t rgb)
    {
        for (int shift = 0; shift <= 16; shift += 8) {
            const int seen = static_cast<int>((pixel >> shift) & 0xFF);
            const int wanted = static_cast<int>((rgb >> shift) & 0xFF);
            if (seen - wanted > kColourSlack || wanted - seen > kColourSlack) {
                return false;
            }
        }
        return true;
    }
    // The picture fills the window with its aspect kept, from the top left.
    static bool Holds(const PixelWatch& watch, const std::vector<uint32_t>& pixels, int width, int height)
    {
        if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) {
            return false;
        }
        const double window = static_cast<double>(width) / height;
        const double picture = static_cast<double>(watch.pictureWidth) / watch.pictureHeight;
        const double scale = picture > window ? static_cast<double>(width) / watch.pictureWidth
                                              : static_cast<double>(height) / watch.pictureHeight;
        const int x = static_cast<int>((watch.x + 0.5) * scale);
        const int y = static_cast<int>((watch.y + 0.5) * scale);
        return x < width && y < height && Near(pixels[static_cast<size_t>(y) * width + x], watch.rgb);
    }
    void OnFrame(platform::WindowRef window, const std::vector<uint32_t>& pixels, int width, int height)
    {
        std::string line;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (!mPixelArmed || window != mPixel.window || !Holds(mPixel, pixels, width, height)) {
                return;
            }
            mPixelArmed = false;
            line = mPixel.line;
        }
        Event(line + " " + std::to_string(NowMicros()));
    }
    void OnInput(const platform::PostedInputEvent& input)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (!mInputArmed) {
                return;
            }
            mInputArmed = false;
        }
        Event("input-arrived " + std::to_string(input.kind) + " " +
              std::to_string(static_cast<int>(input.position.x)) + " " +
              std::to_string(static_cast<int>(input.position.y)) + " " + std::to_string(NowMicros()));
    }

    TestClientApp& mApp;
    std::mutex mLock;
    PixelWatch mPixel;
    bool mPixelArmed = false;
    bool mInputArmed = false;
};

std::atomic<TimingHooks*> gTimingHooks{nullptr};

// Carries out the benchmark's watches; false for another command.
bool PerformTiming(const shared_test::TestClientCommand& command)
{
    TimingHooks* hooks = gTimingHooks.load();
    if (command.name == "await-viewer") {
        if (!hooks->AwaitViewer(command.arguments)) {
            Event("command-error await-viewer");
        }
    } else if (command.name == "await-input") {
        hooks->AwaitInput();
    } else {
        return false;
    }
    return true;
}

// The component events that no machine of the control registers, each an
// event line: `event ID HANDLE ERROR` and what the event's form adds.
// Called on the message thread.
constexpr varno::EventId kSingleHandleEvents[] = {
    varno::events::kRemoteBlockOffered, varno::events::kRemoteBlockWithdrawn, varno::events::kDownloadEnded,
    varno::events::kLocalBlockMounted, varno::events::kLocalBlockWithdrawn};

std::string EventHead(varno::EventId id, varno::Handle handle, hx::ErrorID error)
{
    return "event " + std::to_string(id) + " " + HandleText(handle) + " " + std::to_string(error);
}

void OnSingleHandleEvent(varno::FlatInterfaceFacade*, varno::Handle handle, varno::EventId id, hx::ErrorID error,
                         void*)
{
    Event(EventHead(id, handle, error));
    if (id != varno::events::kDownloadEnded) {
        return;
    }
    OnDownloadEnded(handle);
    if (ViewerAndClipboardHooks* hooks = gViewerAndClipboardHooks.load()) {
        hooks->OnDownloadEnded(handle, error);
    }
}

void OnBlockInformation(varno::FlatInterfaceFacade*, varno::Handle handle, const varno::BlockInformation& info,
                        varno::EventId id, hx::ErrorID error, void*)
{
    Event(EventHead(id, handle, error) + " " + std::to_string(info.mTransferred) + " " + std::to_string(info.mSize) +
          " " + shared_test::EscapeEventText(info.mName));
    OnDownloadInformation(handle, info, error);
}

void OnHandleList(varno::FlatInterfaceFacade*, varno::Handle handle, const std::vector<varno::Handle>& list,
                  varno::EventId id, hx::ErrorID error, void*)
{
    std::string line = EventHead(id, handle, error);
    for (const varno::Handle& item : list) {
        line += " " + HandleText(item);
    }
    Event(line);
}

void OnMemoryBlock(varno::FlatInterfaceFacade*, varno::Handle first, varno::Handle second,
                   const varno::MemoryBlock& block, varno::EventId id, hx::ErrorID error, void*)
{
    const std::string bytes = block.mData ? std::string(static_cast<const char*>(block.mData), block.mSize) : "";
    Event(EventHead(id, first, error) + " " + HandleText(second) + " " + shared_test::EscapeEventText(bytes));
    if (id == varno::events::kXmlStringReceived) {
        EchoXml(block);
    }
}

bool RegisterComponentEvents(varno::FlatInterfaceFacade& facade)
{
    bool registered = true;
    for (varno::EventId id : kSingleHandleEvents) {
        registered &= facade.RegisterEventHandler(id, &OnSingleHandleEvent, nullptr, false) == hx::NoError;
    }
    registered &= facade.BlockServices_RegisterBlockInfoEventHandler(varno::events::kBlockInformation,
                                                                     &OnBlockInformation, nullptr) == hx::NoError;
    registered &=
        facade.RegisterHandleListEventHandler(varno::events::kAvailableBlocks, &OnHandleList, nullptr) == hx::NoError;
    registered &= facade.RegisterMemoryBlockEventHandler(varno::events::kXmlStringReceived, &OnMemoryBlock, nullptr) ==
                  hx::NoError;
    return registered;
}

constexpr const char* kClipboardName = "com.apple.pasteboard.clipboard";
constexpr const char* kPlainTextFlavor = "public.utf8-plain-text";

// ---- the hooks that carry real content: a picture painted on the display
// and any bytes left on the clipboard, both from files the test wrote.

// What a clipboard text from a file may hold at most.
constexpr uintmax_t kMaxClipboardFileBytes = 64u << 20;
// Room for a PPM header with comments before its raster.
constexpr uintmax_t kMaxPpmHeaderBytes = 4096;

// The file's bytes when it is a plain file of at most limit bytes; else
// false with the reason.
bool ReadBoundedFile(const std::string& path, uintmax_t limit, std::string& bytes, std::string& error)
{
    std::error_code code;
    const uintmax_t size = std::filesystem::file_size(path, code);
    if (code || !std::filesystem::is_regular_file(path, code)) {
        error = "cannot read " + shared_test::EscapeEventText(path);
        return false;
    }
    if (size > limit) {
        error = shared_test::EscapeEventText(path) + " holds " + std::to_string(size) + " bytes, over " +
                std::to_string(limit);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        error = "cannot read " + shared_test::EscapeEventText(path);
        return false;
    }
    return true;
}

// Paints the PPM picture with its top left corner at (x, y) of the main
// display, which must hold it whole, and posts the window server's refresh
// notice of it.
bool PaintImage(const std::vector<std::string>& a, std::string& error)
{
    int x = 0;
    int y = 0;
    if (!ParseInt(a[0], x) || !ParseInt(a[1], y)) {
        error = "X and Y are no numbers";
        return false;
    }
    const CGRect bounds = CGDisplayBounds(CGMainDisplayID());
    const auto width = static_cast<int64_t>(bounds.size.width);
    const auto height = static_cast<int64_t>(bounds.size.height);
    std::string bytes;
    const uintmax_t limit = kMaxPpmHeaderBytes + static_cast<uintmax_t>(width * height) * 6;
    shared_test::PpmImage image;
    if (!ReadBoundedFile(a[2], limit, bytes, error) || !shared_test::ReadPpmImage(bytes, image, error)) {
        return false;
    }
    if (x < 0 || y < 0 || x + int64_t{image.width} > width || y + int64_t{image.height} > height) {
        error = "the picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " at (" + std::to_string(x) + ", " + std::to_string(y) + ") does not lie within the display";
        return false;
    }
    if (!platform::WriteDisplayPixels(CGMainDisplayID(), x, y, image.width, image.height, image.pixels.data(),
                                      static_cast<size_t>(image.width))) {
        error = "the display took no pixels";
        return false;
    }
    platform::PostScreenRefresh({CGRectMake(x, y, image.width, image.height)});
    return true;
}

// The window tree as a hostile sharer and its viewer see it. send-nodes:
// the sharing side sends count new nodes under its active desktop's root,
// in lists as long as one list carries, and then the root's fill colour
// mark; it keeps none of them, so that its own memory stays as it was.
// tree-report: the nodes the desktop provider's window manager holds in
// its desktops, its node budget's count, the first desktop root's fill
// colour and the process's resident kB.
using TreeStore = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;

TreeStore::ManagerType* DesktopManager()
{
    al::ServiceProviderForDesktopTransfer* desktop = gFacade ? gFacade->GetServiceProviderForDesktopTransfer() : nullptr;
    return desktop ? dynamic_cast<TreeStore::ManagerType*>(&desktop->GetWindowManager()) : nullptr;
}

uint64_t ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            uint64_t kb = 0;
            status >> kb;
            return kb;
        }
    }
    return 0;
}

bool SendNodes(const std::string& countText, const std::string& markText, std::string& error)
{
    using Node = TreeStore::NodeType;
    int count = 0;
    uint32_t mark = 0;
    TreeStore::ManagerType* manager = DesktopManager();
    if (!ParseInt(countText, count) || count < 0 || !ParseHex(markText, mark) || !manager) {
        error = "a count, a hex mark and a desktop provider";
        return false;
    }
    hx::threading::BasicLock guard(manager->GetDomainLock());
    const auto root = manager->ActiveRoot();
    if (!root) {
        error = "no active desktop";
        return false;
    }
    for (int sent = 0; sent < count;) {
        Node::ChildList list;
        for (; sent < count && list.size() < Node::ChildList::kMaxCount; ++sent) {
            list.push_back(Node::NodePtr(new Node(manager)));
        }
        if (root->mRpcAddChilds.Update(-1, list) != hx::NoError) {
            error = "a list was not sent";
            return false;
        }
    }
    root->mRpcSetFillColor.Update(-1, mark);
    return true;
}

std::string TreeReport()
{
    TreeStore::ManagerType* manager = DesktopManager();
    if (!manager) {
        return "command-error tree-report no desktop provider";
    }
    hx::threading::BasicLock guard(manager->GetDomainLock());
    size_t nodes = 0;
    uint32_t mark = 0;
    std::vector<const TreeStore::NodeType*> open;
    for (const auto& [name, desktop] : manager->mDesktops) {
        if (desktop.root) {
            mark = open.empty() ? desktop.root->mWindowProperties.mFillColor : mark;
            open.push_back(desktop.root.get());
        }
    }
    while (!open.empty()) {
        const TreeStore::NodeType* node = open.back();
        open.pop_back();
        ++nodes;
        for (const auto& child : node->mChildren) {
            open.push_back(child.get());
        }
    }
    char markText[12];
    std::snprintf(markText, sizeof(markText), "%06x", mark);
    return "tree nodes " + std::to_string(nodes) + " held " +
           std::to_string(manager->mReplicaBudget.Held(service_layer::ReplicaBudget::kNodes)) + " mark " + markText +
           " rss " + std::to_string(ResidentKb());
}

// Carries out send-nodes and tree-report; false for another command.
bool PerformTreeHook(const shared_test::TestClientCommand& command)
{
    std::string error;
    if (command.name == "send-nodes") {
        Event(SendNodes(command.arguments[0], command.arguments[1], error) ? "nodes-sent"
                                                                           : "command-error send-nodes " + error);
    } else if (command.name == "tree-report") {
        Event(TreeReport());
    } else {
        return false;
    }
    return true;
}

// Carries out paint-image and clipboard-set-file; false for another command.
bool PerformContentHook(const shared_test::TestClientCommand& command)
{
    const std::vector<std::string>& a = command.arguments;
    std::string error;
    if (command.name == "paint-image") {
        Event(PaintImage(a, error) ? "image-painted" : "command-error paint-image " + error);
    } else if (command.name == "clipboard-set-file") {
        std::string bytes;
        if (!ReadBoundedFile(a[0], kMaxClipboardFileBytes, bytes, error)) {
            Event("command-error clipboard-set-file " + error);
            return true;
        }
        // As another program of the user's leaves the clipboard.
        const std::vector<uint8_t> text(bytes.begin(), bytes.end());
        platform::pasteboard::WriteAsOtherProgram(kClipboardName, {{{kPlainTextFlavor, text}}});
        Event("clipboard-set");
    } else {
        return false;
    }
    return true;
}

// A key or mouse event is down as it says; a mouse state while a button
// is held.
bool IsDown(const platform::PostedInputEvent& input)
{
    if (input.kind == platform::PostedInputEvent::MouseState) {
        return input.left || input.right || input.middle;
    }
    return input.down;
}

// Carries one command out on the main thread.
void Perform(TestClientApp& app, const shared_test::TestClientCommand& command)
{
    LineUi& ui = *app.mLineUi;
    const std::string& name = command.name;
    const std::vector<std::string>& a = command.arguments;
    if (name == "quit") {
        ui.SigQuit();
    } else if (name == "join") {
        ui.Join(a[0]);
        ui.SigConnectSession();
    } else if (name == "create") {
        ui.SigCreateSession();
    } else if (name == "close") {
        ui.SigCloseConnection();
    } else if (name == "show") {
        ui.SigShowMy();
    } else if (name == "stop-show") {
        ui.SigStopShowMy();
    } else if (name == "show-other") {
        ui.SigShowOther();
    } else if (name == "allow") {
        ui.SigAllowRemoteControl();
    } else if (name == "disallow") {
        ui.SigDisallowRemoteControl();
    } else if (name == "send-file") {
        ui.SigSendFile(a[0]);
    } else if (name == "password") {
        ui.SigPasswordEntered(a[0]);
    } else if (name == "deny-password") {
        ui.SigPasswordDenied();
    } else if (name == "zoom") {
        ui.SigChangeZoom(a[0] == "1");
    } else if (name == "answer-show") {
        ui.SigShowScreenResponse(a[0] == "yes");
    } else if (name == "proxy-deny") {
        ui.SigProxySettingsDenied();
    } else if (name == "proxy") {
        varno::ProxyLoginSettings login;
        login.mProxyLogin = a[0];
        login.mProxyPassword = a[1];
        ui.SigProxySettingsEntered(login);
    } else if (name == "paint") {
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        uint32_t rgb = 0;
        if (!ParseInt(a[0], x) || !ParseInt(a[1], y) || !ParseInt(a[2], w) || !ParseInt(a[3], h) ||
            !ParseHex(a[4], rgb) || !platform::FillDisplayRect(CGMainDisplayID(), x, y, w, h, rgb & 0xFFFFFF)) {
            Event("command-error paint");
            return;
        }
        // The window server's notice of the change, as the capture waits for.
        platform::PostScreenRefresh({CGRectMake(x, y, w, h)});
        Event("painted");
    } else if (name == "dump-display") {
        Event(WritePpm(a[0]) ? "dumped" : "command-error dump-display");
    } else if (name == "dump-sent") {
        Event(DumpSent(a[0], a[1]) ? "sent-written" : "command-error dump-sent");
    } else if (name == "set-pointer") {
        int x = 0;
        int y = 0;
        if (!ParseInt(a[0], x) || !ParseInt(a[1], y)) {
            Event("command-error set-pointer");
            return;
        }
        platform::MoveLocalPointer(CGPoint{static_cast<CGFloat>(x), static_cast<CGFloat>(y)});
        Event("pointer-set");
    } else if (name == "input-log") {
        for (const platform::PostedInputEvent& input : platform::TakePostedInputEvents()) {
            Event("input " + std::to_string(input.kind) + " " + std::to_string(static_cast<int>(input.position.x)) +
                  " " + std::to_string(static_cast<int>(input.position.y)) + " " + std::to_string(input.keyCode) +
                  (IsDown(input) ? " down" : " up"));
        }
        Event("input-end");
    } else if (name == "clipboard-set") {
        // As another program of the user's leaves the clipboard.
        const std::vector<uint8_t> bytes(a[0].begin(), a[0].end());
        platform::pasteboard::WriteAsOtherProgram(kClipboardName, {{{kPlainTextFlavor, bytes}}});
        Event("clipboard-set");
    } else if (name == "clipboard-get") {
        std::string text;
        for (const platform::pasteboard::Item& item : platform::pasteboard::Contents(kClipboardName)) {
            for (const platform::pasteboard::Flavor& flavor : item) {
                if (flavor.type == kPlainTextFlavor) {
                    text.assign(flavor.data.begin(), flavor.data.end());
                }
            }
        }
        Event("clipboard " + shared_test::EscapeEventText(text));
    } else if (name == "custom-message") {
        varno::Handle user;
        if (!ParseHandle(a[0], user)) {
            Event("command-error custom-message");
            return;
        }
        const varno::MemoryBlock block(a[1].data(), static_cast<uint32_t>(a[1].size()), "");
        Event("custom-message-sent " + std::to_string(app.GetFacade()->SendCustomMessage(user, block)));
    } else if (name == "property") {
        std::string value;
        const hx::ErrorID error = app.GetFacade()->GetPropertyAsString(a[0], value);
        Event("property " + shared_test::EscapeEventText(a[0]) + " " + std::to_string(error) + " " +
              shared_test::EscapeEventText(value));
    } else if (!PerformTransferHook(app, command) && !PerformViewerAndClipboard(command) &&
               !PerformTiming(command) && !PerformContentHook(command) && !PerformTreeHook(command)) {
        Event("command-error " + name + " is not served by this client");
    }
}

// The mediator's state tree on the observe channel the command line names;
// the test's area prefix is taken over when it is set.
bool OpenObserveChannel(TestClientApp& app, const std::string& channel, std::unique_ptr<ObserveChannel>& open)
{
    if (channel.empty()) {
        return true;
    }
    ObserveChannel::UseTestAreaPrefixWhenSet();
    open = std::make_unique<ObserveChannel>(*app.GetMediator()->GetVurorAccessInterface());
    return open->Open(channel) == hx::NoError;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        Event("start-error " + error);
        return 2;
    }
    if (!options.home.empty()) {
        // The keychain and preferences follow XDG_CONFIG_HOME before HOME:
        // the user's own must never be touched.
        if (::setenv("HOME", options.home.c_str(), 1) != 0 || ::unsetenv("XDG_CONFIG_HOME") != 0 ||
            ::chdir(options.home.c_str()) != 0) {
            Event("start-error the home folder cannot be used");
            return 2;
        }
    }
    if (!options.definitions.empty()) {
        std::ifstream in(options.definitions, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty() || sl::SetServerDefinitions(text) != hx::NoError) {
            Event("start-error the server definitions cannot be read");
            return 2;
        }
    }
    if (options.width > 0) {
        const platform::VirtualDisplay display{1, CGRectMake(0, 0, options.width, options.height)};
        if (!platform::SetDisplays({display})) {
            Event("start-error the display cannot be made");
            return 2;
        }
    }
    std::string reason;
    if (!options.shareDisplay.empty() && !platform::ShareDisplay(options.shareDisplay, &reason)) {
        Event("start-error " + shared_test::EscapeEventText(reason));
        return 2;
    }
    const platform::SharedDisplayScope sharingEnd;
    platform::SetWindowGLEnvironment();
    TestClientApp app;
    // The frame's option parser reads the program's own options as its own.
    char* frameArguments[] = {argv[0], nullptr};
    if (!app.Init(1, frameArguments)) {
        Event("start-error the client did not start");
        return 1;
    }
    if (!RegisterComponentEvents(*app.GetFacade())) {
        Event("start-error the component events cannot be registered");
        app.DeInit();
        return 1;
    }
    std::unique_ptr<ObserveChannel> observe;
    if (!OpenObserveChannel(app, options.observe, observe)) {
        Event("start-error the observe channel cannot be opened");
        observe.reset();
        app.DeInit();
        return 1;
    }
    gFacade = app.GetFacade();
    std::thread progress(&PollProgress);
    hx::threading::ThreadObj* mainThread = hx::MessageLoop::GetDynamicSingletonPtr();
    ViewerAndClipboardHooks viewerAndClipboard(app, *mainThread);
    viewerAndClipboard.Connect();
    gViewerAndClipboardHooks = &viewerAndClipboard;
    TimingHooks timing(app);
    timing.Connect();
    gTimingHooks = &timing;
    Event("ready");
    std::thread loop([&] {
        app.Run(false);
        gEnded = true;
        platform::EventQueue::Main().QuitApplicationEventLoop();
    });
    // Detached: a blocking read of standard input cannot be interrupted; the
    // process ends with the loop.
    std::thread([&app, mainThread] {
        std::string line;
        while (!gEnded && std::getline(std::cin, line)) {
            shared_test::TestClientCommand command;
            std::string reason;
            if (!shared_test::ParseTestClientCommand(line, command, reason)) {
                Event("command-error " + reason);
                continue;
            }
            if (!gEnded) {
                mainThread->ScheduleOperation(hx::test::Op([&app, command] {
                    if (!gEnded) {
                        Perform(app, command);
                    }
                }));
            }
        }
    }).detach();
    // the main run loop's timers (the clipboard's change watch) run on the
    // monotonic clock, as in any program
    platform::EventQueue::Main().RunApplicationEventLoop();
    loop.join();
    StopProgressPoll();
    progress.join();
    // No component event or pointer reaches the hooks once the frame goes.
    viewerAndClipboard.disconnect_all();
    gViewerAndClipboardHooks = nullptr;
    timing.Disconnect();
    gTimingHooks = nullptr;
    observe.reset();
    app.DeInit();
    Event("ended");
    return 0;
}
