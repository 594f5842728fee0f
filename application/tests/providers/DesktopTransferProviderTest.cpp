// The desktop provider of one member over the in-memory stack pair: its
// properties, switches and peers, the viewer requests on the main thread
// (the test's thread) and the desktop notifications. Its window manager
// runs a work thread, the viewer draws and titles on the thread pool.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "carbon/CarbonWindows.h"
#include "facade/EventIds.h"
#include "runloop/EventQueue.h"
#include "coregraphics/InputSink.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "ProviderPairTestSupport.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/TestSinks.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "viewer/mac_osx/Window.h"
#include "threading/ThreadPool.h"

namespace events = varno::events;

namespace al::test {
namespace {

using Provider = ServiceProviderForDesktopTransfer;

// What the provider's signals raised, in order.
struct DesktopNotes : hx::delegate::comfort::CallBack {
    struct Part {
        hx::Rect rect;
        void* address;
        hx::Bitmap* bitmap;
    };
    explicit DesktopNotes(Provider& provider)
    {
        provider.mBitmapReallocatedEvent.connect(this, &DesktopNotes::Reallocated);
        provider.mBitmapResizedEvent.connect(this, &DesktopNotes::Resized);
        provider.mBitmapPartChangedEvent.connect(this, &DesktopNotes::PartChanged);
        provider.mSingleHandleEvent.connect(this, &DesktopNotes::Single);
        provider.mCreateViewSignal.connect(this, &DesktopNotes::CreateRequest);
        provider.mCloseViewSignal.connect(this, &DesktopNotes::CloseRequest);
    }
    ~DesktopNotes() { disconnect_all(); }

    void Reallocated(varno::Handle handle, void* address, int bytes)
    {
        seen.push_back("memory");
        handles.push_back(handle);
        addresses.push_back(address);
        sizes.push_back(bytes);
    }
    void Resized(varno::Handle handle)
    {
        seen.push_back("size");
        handles.push_back(handle);
    }
    void PartChanged(varno::Handle handle, hx::Rect rect, void* address, hx::smart_ptr::Ptr<hx::Bitmap> bitmap)
    {
        handles.push_back(handle);
        parts.push_back(Part{rect, address, bitmap.get()});
    }
    void Single(varno::Handle handle, varno::EventId event, hx::ErrorID error)
    {
        EXPECT_EQ(handle, varno::Handle());
        EXPECT_EQ(error, hx::NoError);
        events.push_back(event);
    }
    void CreateRequest() { seen.push_back("create"); }
    void CloseRequest() { seen.push_back("close"); }

    std::vector<std::string> seen;
    std::vector<varno::Handle> handles;
    std::vector<void*> addresses;
    std::vector<int> sizes;
    std::vector<Part> parts;
    std::vector<varno::EventId> events;
};

// A window manager whose grabbing answers what the test sets.
class GrabbingManager : public service_layer::test::DefaultManager {
public:
    hx::ErrorID ActivateVisualGrabbing(bool activate, service::applicationsharing::IDesktopSwitching*) override
    {
        mCalls.push_back(activate);
        return mAnswer;
    }

    hx::ErrorID mAnswer = hx::NoError;
    std::vector<bool> mCalls;
};

class DesktopTransferProviderTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ResetViewerStandIns();
        ProviderPairTest::SetUp();
        platform::UseWindowDisplay(std::string());
        gl::Window::ResetPlacement();
        mProvider.emplace(nullptr, nullptr, varno::Handle(), mSettings);
        mNotes.emplace(*mProvider);
    }
    void TearDown() override
    {
        mNotes.reset();
        mProvider.reset();
        hx::threading::ThreadPool::ReleaseSingleton();
        ProviderPairTest::TearDown();
        ResetViewerStandIns();
    }
    static void ResetViewerStandIns()
    {
        platform::ResetWindows();
        platform::EventQueue::Main().Reset();
        platform::ResetInputSink();
    }
    // Runs the main event queue until done() or ten seconds passed.
    template <class Done>
    static bool RunUntil(Done done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            platform::EventQueue::Main().RunEvents(1, std::chrono::milliseconds(20));
        }
        return true;
    }
    int Property(const char* name)
    {
        int value = -1;
        EXPECT_EQ(mProvider->GetPropertyAsInt(name, value), hx::NoError) << name;
        return value;
    }
    std::string Mode()
    {
        std::string value;
        EXPECT_EQ(mProvider->GetPropertyAsString("ViewerMode", value), hx::NoError);
        return value;
    }
    int StoredShowRemoteMouse()
    {
        int32_t value = -1;
        mSettings.GetPropertyAsInt("ShowRemoteMouse", value, true);
        return value;
    }
    // Replaces the provider's window manager by one whose grabbing answers
    // answer; the provider's painting stays connected to the first.
    GrabbingManager& UseGrabbingManager(hx::ErrorID answer)
    {
        hx::smart_ptr::Ptr<GrabbingManager> manager(new GrabbingManager);
        manager->mAnswer = answer;
        mProvider->GetWindowManagerProvider().mWindowManager = manager;
        return *manager;
    }
    static hx::smart_ptr::Ptr<hx::Bitmap> Picture(int width, int height)
    {
        return hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false, 0x336699));
    }
    static hx::smart_ptr::Ptr<hx::Region> Changed(const hx::Rect& rect)
    {
        return hx::smart_ptr::Ptr<hx::Region>(new hx::Region(rect));
    }

    hx::configuration::MapPropertyStore mSettings;
    std::optional<Provider> mProvider;
    std::optional<DesktopNotes> mNotes;
};

TEST_F(DesktopTransferProviderTest, AFreshProviderIsUndefinedEmptyAndInactive)
{
    EXPECT_EQ(Mode(), "Undefined");
    // The painting manager announces its default picture at construction.
    const auto picture = mProvider->GetWindowManager().GetBitmap();
    ASSERT_TRUE(picture);
    EXPECT_EQ(Property("DesktopWidth"), picture->Width());
    EXPECT_EQ(Property("DesktopHeight"), picture->Height());
    EXPECT_TRUE(mProvider->IsInactive());
    EXPECT_EQ(mProvider->GetBlockBasedSpInterface(), nullptr);
    EXPECT_EQ(mProvider->GetStreamBasedInterface(), &*mProvider);
    EXPECT_TRUE(mProvider->GetWindowManager().IsPaintPausing()) << "painting waits for a receive";
    EXPECT_EQ(mProvider->GetReceivingPeer(), nullptr);
    EXPECT_EQ(mProvider->GetInternalViewer(), nullptr);
    EXPECT_EQ(mProvider->mDesktopHandle.load(), varno::Handle());
    EXPECT_TRUE(mProvider->GetZoom());
}

TEST_F(DesktopTransferProviderTest, WithoutTheHostObjectTheLinkIsLoggedAndConstructionGoesOn)
{
    hx::test::LogCapture log;
    sl::RPC_Server* server = sl::RPC_Server::Create("desktop", true, false);
    {
        hx::configuration::MapPropertyStore settings;
        Provider provider(server, nullptr, varno::Handle(0x04000001, 0x01000000), settings);
        EXPECT_EQ(provider.GetHostObject(), nullptr);
        EXPECT_EQ(provider.mOwnHandle, varno::Handle(0x04000001, 0x01000000));
    }
    sl::RPC_Server::Destroy(server);
    EXPECT_TRUE(log.Contains("application/src/ServiceProviderForDesktopTransfer: 101: "));
    EXPECT_TRUE(log.Contains("Cannot connect WindowManager with an URP interface!"));

    hx::test::LogCapture quiet;
    hx::configuration::MapPropertyStore settings;
    Provider withoutServer(nullptr, nullptr, varno::Handle(), settings);
    EXPECT_FALSE(quiet.Contains("Cannot connect WindowManager"));
}

// A partner's channel on the provider's server asks for a copy of the host
// object, as its proxy does when it subscribes: answered while this side
// shows its desktop (with the grabbing on), not before or after. (A live
// second server in the same process would nest both servers' locks.)
TEST_F(DesktopTransferProviderTest, TheHostObjectIsPublishedWhileShowingOnly)
{
    sl::test::TestServer own("beta/");
    sl::test::RecordingSink partner;
    ASSERT_EQ(own->ConnectSink(0, partner), hx::NoError);
    const auto askForCopy = [&] {
        const size_t before = partner.Count();
        hx::smart_ptr::Ptr<sl::SerialScatterGather> request =
            sl::test::PacketFromText("<Msg><Cmd ref=\"DefaultAppCfg\" foo=\"SubscribeRequest\"></Cmd></Msg>");
        request->mSenderId = partner.mSinkId;
        own->WriteEvent(request);
        std::string answers;
        const std::vector<sl::SinkConnector::Package> packages = partner.Packages();
        for (size_t i = before; i < packages.size(); ++i) {
            answers += sl::test::PacketText(*packages[i]);
        }
        return answers;
    };
    {
        hx::configuration::MapPropertyStore settings;
        Provider sharer(own.mServer, nullptr, varno::Handle(), settings);
        EXPECT_EQ(sharer.GetHostObject(), nullptr);
        EXPECT_EQ(askForCopy().find("foo=\"Copy\""), std::string::npos);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(sharer.StartSending(), hx::NoError);
            Provider::HostPtr host = sharer.GetHostObject();
            ASSERT_NE(host, nullptr);
            EXPECT_EQ(own->GetIExternizableInstance("DefaultAppCfg"), host.get());
            EXPECT_EQ(host->GetWindowManager().get(), &sharer.GetWindowManager());
            const std::string copy = askForCopy();
            EXPECT_NE(copy.find("<Cmd ref=\"beta/DefaultAppCfg\" foo=\"Copy\">"), std::string::npos) << copy;
            EXPECT_NE(copy.find("type=\"ApplicationSharingHost\""), std::string::npos);
            EXPECT_TRUE(host->mCapturingOnOff) << "the partner sees the grabbing";

            EXPECT_EQ(sharer.StopSending(), hx::NoError);
            EXPECT_EQ(sharer.GetHostObject(), nullptr);
            EXPECT_EQ(own->GetIExternizableInstance("DefaultAppCfg"), nullptr);
            EXPECT_EQ(host->GetWindowManager(), nullptr);
            host = nullptr;
            EXPECT_EQ(askForCopy().find("foo=\"Copy\""), std::string::npos);
        }
    }
    own->DisconnectAll(0);
}

// A host object someone else registered is linked at construction, kept
// across showing and unlinked when the provider goes.
TEST_F(DesktopTransferProviderTest, AHostObjectFoundAtConstructionIsLinkedAndLeftInPlace)
{
    using Host = service::applicationsharing::ApplicationSharingHostRMI;
    sl::test::TestServer own("beta/");
    hx::smart_ptr::Ptr<Host> host(new Host(*own.mServer, nullptr, nullptr, nullptr, nullptr, nullptr));
    {
        hx::test::LogCapture log;
        hx::configuration::MapPropertyStore settings;
        Provider sharer(own.mServer, nullptr, varno::Handle(), settings);
        EXPECT_FALSE(log.Contains("Cannot connect WindowManager"));
        EXPECT_EQ(sharer.GetHostObject(), host);
        EXPECT_EQ(host->GetWindowManager().get(), &sharer.GetWindowManager());
        ASSERT_EQ(sharer.StartSending(), hx::NoError);
        ASSERT_EQ(sharer.StopSending(), hx::NoError);
        EXPECT_EQ(sharer.GetHostObject(), host);
        EXPECT_EQ(own->GetIExternizableInstance("DefaultAppCfg"), host.get());
    }
    EXPECT_EQ(host->GetWindowManager(), nullptr);
    EXPECT_EQ(own->GetIExternizableInstance("DefaultAppCfg"), host.get());
    own->RemoveObject(host.get());
}

TEST_F(DesktopTransferProviderTest, PropertyTable)
{
    EXPECT_EQ(mProvider->SetPropertyAsString("ViewerMode", "SharedMemory"), hx::NoError);
    EXPECT_EQ(Mode(), "SharedMemory");
    EXPECT_EQ(StoredShowRemoteMouse(), 1);
    EXPECT_EQ(mProvider->SetPropertyAsString("ViewerMode", "InternalViewer"), hx::NoError);
    EXPECT_EQ(Mode(), "InternalViewer");
    EXPECT_EQ(StoredShowRemoteMouse(), 0);
    for (const char* refused : {"internalviewer", "INTERNALVIEWER", "Internalviewer", "", "Undefined"}) {
        EXPECT_EQ(mProvider->SetPropertyAsString("ViewerMode", refused), hx::vuror_UnknownProperty) << refused;
        EXPECT_EQ(Mode(), "InternalViewer") << refused;
        EXPECT_EQ(StoredShowRemoteMouse(), 0) << refused;
    }

    EXPECT_EQ(mProvider->SetPropertyAsString("InternalViewerCaption", "Partner's desk"), hx::NoError);
    EXPECT_EQ(mProvider->GetCaption(), "Partner's desk");
    EXPECT_EQ(mProvider->SetPropertyAsString("InternalViewerSimpleUrlPush", "http://push.invalid/"), hx::NoError);
    EXPECT_EQ(mProvider->GetSimpleUrlPush(), "http://push.invalid/");
    EXPECT_EQ(mProvider->SetPropertyAsInt("public:internal_vuror_data:InternalViewerOwner", 0x1234), hx::NoError);
    EXPECT_EQ(mProvider->GetViewerOwner(), 0x1234);
    for (const auto& zoom : {std::make_pair(2, false), std::make_pair(1, true), std::make_pair(0, false)}) {
        EXPECT_EQ(mProvider->SetPropertyAsInt("InternalViewerZoom", zoom.first), hx::NoError);
        EXPECT_EQ(mProvider->GetZoom(), zoom.second) << zoom.first;
    }

    // Names compare exactly; the write-only ones cannot be read, the
    // read-only ones not written.
    std::string text = "untouched";
    int number = 17;
    for (const char* name : {"InternalViewerCaption", "InternalViewerSimpleUrlPush", "viewermode", "DesktopWidth",
                             "public_wr:any"}) {
        EXPECT_EQ(mProvider->GetPropertyAsString(name, text), hx::vuror_UnknownProperty) << name;
    }
    for (const char* name : {"InternalViewerZoom", "public:internal_vuror_data:InternalViewerOwner",
                             "desktopwidth", "ViewerMode"}) {
        EXPECT_EQ(mProvider->GetPropertyAsInt(name, number), hx::vuror_UnknownProperty) << name;
    }
    for (const char* name : {"DesktopWidth", "DesktopHeight", "ViewerMode", "internalviewerzoom"}) {
        EXPECT_EQ(mProvider->SetPropertyAsInt(name, 5), hx::vuror_UnknownProperty) << name;
    }
    for (const char* name : {"DesktopWidth", "InternalViewerZoom", "internalviewercaption"}) {
        EXPECT_EQ(mProvider->SetPropertyAsString(name, "x"), hx::vuror_UnknownProperty) << name;
    }
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(number, 17);
    EXPECT_EQ(mProvider->GetCaption(), "Partner's desk");
    EXPECT_EQ(Mode(), "InternalViewer");
}

TEST_F(DesktopTransferProviderTest, TheReceivingPeerFollowsTheReceivingDirections)
{
    using D = ServiceNodeInterface;
    EXPECT_EQ(mProvider->AddPeerConnection(*mViewerPeer, D::SEND), hx::NoError);
    EXPECT_EQ(mProvider->GetReceivingPeer(), nullptr);
    EXPECT_EQ(mProvider->RemovePeerConnection(*mViewerPeer, D::SEND), hx::NoError);
    EXPECT_EQ(mProvider->AddPeerConnection(*mViewerPeer, D::SEND_AND_RECEIVE), hx::NoError);
    EXPECT_EQ(mProvider->GetReceivingPeer(), mViewerPeer.get());
    EXPECT_EQ(mProvider->RemovePeerConnection(*mViewerPeer, D::SEND), hx::NoError);
    EXPECT_EQ(mProvider->GetReceivingPeer(), mViewerPeer.get()) << "a sending removal keeps it";
    EXPECT_EQ(mProvider->RemovePeerConnection(*mViewerPeer, D::RECEIVE), hx::NoError);
    EXPECT_EQ(mProvider->GetReceivingPeer(), nullptr);
}

TEST_F(DesktopTransferProviderTest, APeerTheWindowManagerRefusesIsTakenOffThePointerChannelAgain)
{
    // A stack that is gone makes the second attach fail; the first one's
    // sending side must not stay on the pointer channel.
    hx::smart_ptr::Ptr<sl::ControlConnector> none;
    PeerConnection empty(none);
    const hx::ErrorID refused = mProvider->AddPeerConnection(empty, ServiceNodeInterface::RECEIVE);
    EXPECT_NE(refused, hx::NoError);
    EXPECT_EQ(mProvider->GetReceivingPeer(), &empty) << "remembered whatever the result";
    mProvider->RemovePeerConnection(empty, ServiceNodeInterface::RECEIVE);
}

TEST_F(DesktopTransferProviderTest, StartReceivingWithoutAReceivingPeerChangesNothing)
{
    ASSERT_EQ(mProvider->SetPropertyAsString("ViewerMode", "InternalViewer"), hx::NoError);
    hx::test::LogCapture log;
    EXPECT_EQ(mProvider->StartReceiving(), hx::vuror_ConnectionClosed);
    EXPECT_TRUE(log.Contains("without a receiving peer"));
    EXPECT_TRUE(mProvider->GetWindowManager().IsPaintPausing());
    EXPECT_TRUE(mNotes->seen.empty());
    EXPECT_EQ(mProvider->GetRecorder().GetSource(), nullptr);
    EXPECT_EQ(mProvider->StopReceiving(), hx::NoError);
    EXPECT_TRUE(mNotes->seen.empty()) << "nothing to close";
}

TEST_F(DesktopTransferProviderTest, ReceivingByViewerMode)
{
    ASSERT_EQ(mProvider->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    sl::SourceConnector* top = mViewerStack->GetTopSourceConnector();

    // No mode: painting runs all the same, the recorder has the partner's
    // pointer, and nothing is closed afterwards.
    EXPECT_EQ(mProvider->StartReceiving(), hx::vuror_UninitializedProperty);
    EXPECT_FALSE(mProvider->GetWindowManager().IsPaintPausing());
    EXPECT_EQ(mProvider->GetRecorder().GetSource(), top);
    EXPECT_EQ(mProvider->StopReceiving(), hx::NoError);
    EXPECT_TRUE(mProvider->GetWindowManager().IsPaintPausing());
    EXPECT_EQ(mProvider->GetRecorder().GetSource(), nullptr);

    ASSERT_EQ(mProvider->SetPropertyAsString("ViewerMode", "SharedMemory"), hx::NoError);
    EXPECT_EQ(mProvider->StartReceiving(), hx::NoError);
    EXPECT_FALSE(mProvider->GetWindowManager().IsPaintPausing());
    EXPECT_EQ(mProvider->StopReceiving(), hx::NoError);
    EXPECT_TRUE(mNotes->seen.empty()) << "no viewer request without the internal viewer";
    EXPECT_EQ(mProvider->GetInternalViewer(), nullptr);

    ASSERT_EQ(mProvider->SetPropertyAsString("ViewerMode", "InternalViewer"), hx::NoError);
    EXPECT_EQ(mProvider->StartReceiving(), hx::NoError);
    EXPECT_NE(mProvider->GetInternalViewer(), nullptr) << "on the main thread the request runs at once";
    EXPECT_EQ(mProvider->StopReceiving(), hx::NoError);
    EXPECT_EQ(mProvider->GetInternalViewer(), nullptr);
    EXPECT_EQ(mNotes->seen, (std::vector<std::string>{"create", "close"}));
    EXPECT_EQ(mProvider->StopReceiving(), hx::NoError);
    EXPECT_EQ(mNotes->seen.size(), 2u) << "a second stop closes nothing";
}

// The viewer's window is on screen only while the control layer says a
// partner shows: it follows the property while receiving, and a receive
// started while it is off opens none.
TEST_F(DesktopTransferProviderTest, TheViewerWindowFollowsWhetherItIsShown)
{
    ASSERT_EQ(mProvider->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    ASSERT_EQ(mProvider->SetPropertyAsString("ViewerMode", "InternalViewer"), hx::NoError);
    EXPECT_EQ(mProvider->SetPropertyAsInt("InternalViewerShown", 0), hx::NoError);
    EXPECT_EQ(mProvider->StartReceiving(), hx::NoError);
    EXPECT_EQ(mProvider->GetInternalViewer(), nullptr) << "a window opened with nobody showing";
    EXPECT_EQ(mProvider->SetPropertyAsInt("InternalViewerShown", 1), hx::NoError);
    EXPECT_NE(mProvider->GetInternalViewer(), nullptr);
    EXPECT_EQ(mProvider->SetPropertyAsInt("InternalViewerShown", 1), hx::NoError);
    EXPECT_EQ(mProvider->SetPropertyAsInt("InternalViewerShown", 0), hx::NoError);
    EXPECT_EQ(mProvider->GetInternalViewer(), nullptr);
    EXPECT_EQ(mProvider->StopReceiving(), hx::NoError);
    // not receiving: the property waits for the next receive
    EXPECT_EQ(mProvider->SetPropertyAsInt("InternalViewerShown", 1), hx::NoError);
    EXPECT_EQ(mProvider->GetInternalViewer(), nullptr);
    EXPECT_EQ(mProvider->StartReceiving(), hx::NoError);
    EXPECT_NE(mProvider->GetInternalViewer(), nullptr);
    EXPECT_EQ(mProvider->StopReceiving(), hx::NoError);
    EXPECT_EQ(mNotes->seen, (std::vector<std::string>{"create", "close", "create", "close"}));
}

// The recording forwards start the recorder running (never paused) with
// its own window manager, and the recorder's results come back.
TEST_F(DesktopTransferProviderTest, RecordingsRunThroughTheRecorderWithTheProvidersWindowManager)
{
    hx::test::TempDir dir;
    const hx::io::Path folder(dir.File("records") + "/", false);
    EXPECT_EQ(mProvider->StopRecording(), hx::sl_WrongState);
    ASSERT_EQ(mProvider->StartRecording(folder, "session", 5, 10), hx::NoError);
    EXPECT_EQ(mProvider->GetRecorder().GetState(), FlashRecorder::RECORDING);
    EXPECT_TRUE(mProvider->GetWindowManager().IsRecording());
    EXPECT_EQ(mProvider->StartRecording(folder, "again", 5, 10), hx::sl_WrongState);
    mProvider->PauseRecording(true);
    EXPECT_TRUE(TickUntil([&] { return mProvider->GetRecorder().GetState() == FlashRecorder::PAUSED; }));
    mProvider->PauseRecording(false);
    EXPECT_EQ(mProvider->GetRecorder().GetState(), FlashRecorder::RECORDING);
    EXPECT_EQ(mProvider->StopRecording(), hx::NoError);
    EXPECT_EQ(mProvider->GetRecorder().GetState(), FlashRecorder::IDLE);
    EXPECT_FALSE(mProvider->GetWindowManager().IsRecording());
    EXPECT_EQ(mProvider->StartRecording(folder, "../escape", 5, 10), hx::hx_WrongParameter);
}

TEST_F(DesktopTransferProviderTest, GrabbingResultsAreMapped)
{
    struct Case {
        hx::ErrorID grabbing;
        hx::ErrorID answer;
    };
    for (const Case& c : {Case{hx::NoError, hx::NoError}, Case{hx::hx_CouldNotInitializeLib, hx::vuror_InternalLibInitFailed},
                          Case{hx::sl_WrongState, hx::vuror_ObsoleteErrorCode},
                          Case{hx::dl_ServiceNotSupported, hx::vuror_ObsoleteErrorCode}}) {
        EXPECT_EQ(Provider::MapGrabbingResult(c.grabbing), c.answer) << c.grabbing;
    }
}

TEST_F(DesktopTransferProviderTest, AGrabbingThatCannotStartStillShowsTheOwnPointer)
{
    GrabbingManager& manager = UseGrabbingManager(hx::hx_CouldNotInitializeLib);
    ServiceProviderForShowOwnMouse& pointer = mProvider->GetShowOwnMouseProvider();
    EXPECT_EQ(mProvider->StartSending(), hx::vuror_InternalLibInitFailed);
    EXPECT_TRUE(pointer.mChannel.IsShowingOwnMouse());
    EXPECT_EQ(mProvider->GetRecorder().GetSource(), &pointer.mChannel);
    manager.mAnswer = hx::sl_WrongState;
    EXPECT_EQ(mProvider->StopSending(), hx::vuror_ObsoleteErrorCode);
    EXPECT_FALSE(pointer.mChannel.IsShowingOwnMouse());
    EXPECT_EQ(mProvider->GetRecorder().GetSource(), nullptr);
    EXPECT_EQ(manager.mCalls, (std::vector<bool>{true, false}));
}

TEST_F(DesktopTransferProviderTest, ASecondStartWhileGrabbingIsObsoleteErrorCode)
{
    EXPECT_EQ(mProvider->StartSending(), hx::NoError);
    EXPECT_TRUE(mProvider->GetWindowManager().IsGrabbing());
    EXPECT_EQ(mProvider->StartSending(), hx::vuror_ObsoleteErrorCode);
    EXPECT_EQ(mProvider->StopSending(), hx::NoError);
    EXPECT_FALSE(mProvider->GetWindowManager().IsGrabbing());
    EXPECT_FALSE(mProvider->GetShowOwnMouseProvider().mChannel.IsShowingOwnMouse());
}

TEST_F(DesktopTransferProviderTest, PausingAsksBothMembersAndAnswersTheFirstRefusal)
{
    EXPECT_EQ(mProvider->PauseService(true), hx::vuror_ServiceIsInactive);
    mProvider->Activate();
    EXPECT_FALSE(mProvider->GetShowOwnMouseProvider().IsInactive());
    EXPECT_FALSE(mProvider->GetWindowManagerProvider().IsInactive());
    EXPECT_EQ(mProvider->PauseService(true), hx::NoError);
    EXPECT_TRUE(mProvider->GetShowOwnMouseProvider().IsPaused());
    EXPECT_TRUE(mProvider->GetWindowManagerProvider().IsPaused());
    EXPECT_FALSE(mProvider->IsPaused()) << "the own state stays";

    // The first member refuses; the second is asked all the same.
    mProvider->GetWindowManagerProvider().PauseService(false);
    EXPECT_EQ(mProvider->PauseService(true), hx::vuror_ServiceAlreadyPaused);
    EXPECT_TRUE(mProvider->GetWindowManagerProvider().IsPaused());
    // Only the second refuses.
    mProvider->GetWindowManagerProvider().Deactivate();
    EXPECT_EQ(mProvider->PauseService(false), hx::vuror_ServiceIsInactive);
    EXPECT_FALSE(mProvider->GetShowOwnMouseProvider().IsPaused());

    mProvider->Deactivate();
    EXPECT_TRUE(mProvider->IsInactive());
    EXPECT_TRUE(mProvider->GetShowOwnMouseProvider().IsInactive());
    EXPECT_TRUE(mProvider->GetWindowManagerProvider().IsInactive());
}

TEST_F(DesktopTransferProviderTest, NotificationsFollowThePicturesMemoryThenItsSize)
{
    mProvider->mDesktopHandle = varno::Handle(0x05000003, 0x01000000);
    mProvider->BitmapReallocSignalHandler(nullptr);
    mNotes->seen.clear();
    const auto first = Picture(800, 600);
    mProvider->BitmapReallocSignalHandler(first);
    EXPECT_EQ(mNotes->seen, (std::vector<std::string>{"memory", "size"}));
    EXPECT_EQ(mNotes->addresses.back(), first->Pixels());
    EXPECT_EQ(mNotes->sizes.back(), 800 * 600 * 4);
    EXPECT_EQ(mNotes->handles.back(), varno::Handle(0x05000003, 0x01000000));
    EXPECT_EQ(Property("DesktopWidth"), 800);
    EXPECT_EQ(Property("DesktopHeight"), 600);

    mProvider->BitmapReallocSignalHandler(first);
    EXPECT_EQ(mNotes->seen.size(), 2u) << "the same bitmap again";

    const auto moved = Picture(800, 600);
    mProvider->BitmapReallocSignalHandler(moved);
    EXPECT_EQ(mNotes->seen, (std::vector<std::string>{"memory", "size", "memory"}));

    // The same byte count in another shape, at the same address.
    moved->Init_wo_Context(moved->Pixels(), 600, 800, false);
    mProvider->BitmapReallocSignalHandler(moved);
    EXPECT_EQ(mNotes->seen.back(), "size");
    EXPECT_EQ(mNotes->seen.size(), 4u);

    // The visible picture starts at the origin.
    const auto shifted = Picture(800, 600);
    shifted->SetOrigin(hx::Point(3, 2));
    mProvider->BitmapReallocSignalHandler(shifted);
    EXPECT_EQ(mNotes->addresses.back(), shifted->Pixels() + 2 * 800 + 3);

    mProvider->BitmapReallocSignalHandler(nullptr);
    EXPECT_EQ(mNotes->addresses.back(), nullptr);
    EXPECT_EQ(mNotes->sizes.back(), 0);
    EXPECT_EQ(Property("DesktopWidth"), 0);
    EXPECT_EQ(Property("DesktopHeight"), 0);
    const size_t after = mNotes->seen.size();
    mProvider->BitmapReallocSignalHandler(Picture(0, 0));
    EXPECT_EQ(mNotes->seen.size(), after) << "an empty bitmap is no picture either";
}

TEST_F(DesktopTransferProviderTest, ChangedRectanglesAreClampedToThePicture)
{
    // Without a picture every rectangle is clamped to nothing.
    mProvider->BitmapReallocSignalHandler(nullptr);
    mProvider->BitmapPartChangeSignalHandler(Changed(hx::Rect(10, 10, 20, 20)));
    ASSERT_EQ(mNotes->parts.size(), 1u);
    EXPECT_EQ(mNotes->parts[0].rect, hx::Rect(0, 0, 0, 0));
    EXPECT_EQ(mNotes->parts[0].address, nullptr);

    const auto picture = Picture(800, 600);
    mProvider->BitmapReallocSignalHandler(picture);
    uint8_t* const base = reinterpret_cast<uint8_t*>(picture->Pixels());
    struct Case {
        hx::Rect changed;
        hx::Rect announced;
        ptrdiff_t pixel;  // index of the announced address
    };
    for (const Case& c : {
             Case{hx::Rect(-10, -10, 20, 20), hx::Rect(0, 0, 20, 20), 0},
             Case{hx::Rect(100, 50, 140, 70), hx::Rect(100, 50, 140, 70), 50 * 800 + 100},
             Case{hx::Rect(790, 590, 900, 700), hx::Rect(790, 590, 800, 600), 590 * 800 + 790},
             // Wholly outside: empty at the nearest edge, its address inside.
             Case{hx::Rect(900, 0, 950, 10), hx::Rect(800, 0, 800, 10), 799},
             Case{hx::Rect(10, 700, 20, 720), hx::Rect(10, 600, 20, 600), 599 * 800 + 10},
             Case{hx::Rect(-50, -50, -40, -40), hx::Rect(0, 0, 0, 0), 0},
         }) {
        mNotes->parts.clear();
        mProvider->BitmapPartChangeSignalHandler(Changed(c.changed));
        ASSERT_EQ(mNotes->parts.size(), 1u);
        EXPECT_EQ(mNotes->parts[0].rect, c.announced);
        EXPECT_EQ(mNotes->parts[0].address, base + c.pixel * 4);
        EXPECT_EQ(mNotes->parts[0].bitmap, picture.get());
    }

    mNotes->parts.clear();
    mProvider->BitmapPartChangeSignalHandler(hx::smart_ptr::Ptr<hx::Region>(new hx::Region()));
    mProvider->BitmapPartChangeSignalHandler(nullptr);
    EXPECT_TRUE(mNotes->parts.empty()) << "an empty region announces nothing";
}

TEST_F(DesktopTransferProviderTest, AChangedRegionIsAnnouncedAsItsCheapestRectangles)
{
    const auto picture = Picture(800, 600);
    mProvider->BitmapReallocSignalHandler(picture);
    hx::smart_ptr::Ptr<hx::Region> region(new hx::Region(hx::Rect(0, 0, 10, 10)));
    region->AddRect(hx::Rect(12, 0, 20, 10));
    region->AddRect(hx::Rect(300, 300, 400, 400));
    hx::Rectlist expected;
    region->MinimizeRectCosts(1, 100, expected);
    mProvider->BitmapPartChangeSignalHandler(region);
    ASSERT_EQ(mNotes->parts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(mNotes->parts[i].rect, expected[i]) << i;
    }
    EXPECT_LT(expected.size(), 3u) << "the two near rectangles are merged";
}

TEST_F(DesktopTransferProviderTest, TwoCreateRequestsMakeOneViewerAndRefreshItsTitle)
{
    mProvider->CloseAndDeleteInternalDesktopView();
    EXPECT_EQ(mProvider->GetInternalViewer(), nullptr) << "a close without viewer does nothing";

    ASSERT_EQ(mProvider->SetPropertyAsString("InternalViewerCaption", "First"), hx::NoError);
    mProvider->mCreateViewSignal();
    gl::SimpleViewer* viewer = mProvider->GetInternalViewer();
    ASSERT_NE(viewer, nullptr);
    const bool windowed = viewer->IsActive();
    if (windowed) {
        EXPECT_EQ(platform::WindowTitle(viewer->GetWindowRef()), "First");
        EXPECT_EQ(platform::LiveWindows(), 1u);
    }
    mProvider->mCreateViewSignal();
    EXPECT_EQ(mProvider->GetInternalViewer(), viewer);
    if (windowed) {
        EXPECT_EQ(platform::LiveWindows(), 1u);
    }

    // A title change from another thread is queued to the main thread.
    std::thread([&] { EXPECT_EQ(mProvider->SetPropertyAsString("InternalViewerCaption", "Second"), hx::NoError); })
        .join();
    if (windowed) {
        EXPECT_TRUE(RunUntil([&] { return platform::WindowTitle(viewer->GetWindowRef()) == "Second"; }));
    }
    ASSERT_EQ(mProvider->SetPropertyAsInt("InternalViewerZoom", 2), hx::NoError);
    EXPECT_FALSE(mProvider->GetZoom());

    mProvider->mCloseViewSignal();
    EXPECT_EQ(mProvider->GetInternalViewer(), nullptr);
    EXPECT_EQ(platform::LiveWindows(), 0u);
}

TEST_F(DesktopTransferProviderTest, FocusOfItsOwnViewerIsReportedOncePerChange)
{
    auto& focus = service_layer::BitmapViewProperties::GetFocusEvent();
    mProvider->CreateInternalDesktopView();
    mProvider->CloseAndDeleteInternalDesktopView();
    mProvider->CreateInternalDesktopView();
    focus(&mProvider->GetViewProperties(), true);
    focus(&mProvider->GetViewProperties(), false);
    service_layer::BitmapViewProperties other(16, 16);
    focus(&other, true);
    EXPECT_EQ(mNotes->events, (std::vector<varno::EventId>{events::kViewerFocusGained, events::kViewerFocusLost}));
}

TEST_F(DesktopTransferProviderTest, DestroyingTheProviderClosesItsOpenViewer)
{
    mProvider->CreateInternalDesktopView();
    ASSERT_NE(mProvider->GetInternalViewer(), nullptr);
    mNotes.reset();
    mProvider.reset();
    EXPECT_EQ(platform::LiveWindows(), 0u);
    auto& focus = service_layer::BitmapViewProperties::GetFocusEvent();
    service_layer::BitmapViewProperties other(16, 16);
    focus(&other, true);
}

// The engine's property calls, the window manager's announcements and
// viewer requests from three threads while the main thread opens, retitles
// and closes the viewer.
TEST_F(DesktopTransferProviderTest, NotificationsPropertiesAndViewerRequestsTogether)
{
    mNotes.reset();
    struct Counts : hx::delegate::comfort::CallBack {
        void Reallocated(varno::Handle, void*, int) { ++memory; }
        void PartChanged(varno::Handle, hx::Rect rect, void*, hx::smart_ptr::Ptr<hx::Bitmap> bitmap)
        {
            ++parts;
            // The announced rectangle lies within the bitmap it comes with.
            if (bitmap && (rect.right > bitmap->Width() || rect.bottom > bitmap->Height())) {
                ++outside;
            }
        }
        std::atomic<int> memory{0};
        std::atomic<int> parts{0};
        std::atomic<int> outside{0};
    } counts;
    mProvider->mBitmapReallocatedEvent.connect(&counts, &Counts::Reallocated);
    mProvider->mBitmapPartChangedEvent.connect(&counts, &Counts::PartChanged);
    const hx::smart_ptr::Ptr<hx::Bitmap> pictures[] = {Picture(800, 600), Picture(320, 200)};
    constexpr int kRounds = 200;
    std::atomic<int> running{3};
    std::thread painter([&] {
        for (int i = 0; i < kRounds; ++i) {
            mProvider->BitmapReallocSignalHandler(pictures[i % 2]);
            mProvider->BitmapPartChangeSignalHandler(Changed(hx::Rect(i, i, 700, 500)));
        }
        --running;
    });
    std::thread engine([&] {
        for (int i = 0; i < kRounds; ++i) {
            int width = 0;
            mProvider->GetPropertyAsInt("DesktopWidth", width);
            EXPECT_TRUE(width == 800 || width == 320) << width;
            mProvider->SetPropertyAsString("InternalViewerCaption", "Round " + std::to_string(i));
            mProvider->SetPropertyAsInt("InternalViewerZoom", i % 3);
        }
        --running;
    });
    std::thread requests([&] {
        for (int i = 0; i < 20; ++i) {
            mProvider->mCreateViewSignal();
            mProvider->mCloseViewSignal();
        }
        mProvider->mCreateViewSignal();
        --running;
    });
    EXPECT_TRUE(RunUntil([&] { return running.load() == 0; }));
    painter.join();
    engine.join();
    requests.join();
    EXPECT_TRUE(RunUntil([&] { return mProvider->GetInternalViewer() != nullptr; })) << "the last request opens";
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(mProvider->GetCaption(), "Round " + std::to_string(kRounds - 1));
    EXPECT_EQ(counts.memory.load(), kRounds);
    EXPECT_EQ(counts.parts.load(), kRounds);
    EXPECT_EQ(counts.outside.load(), 0);
    counts.disconnect_all();
}

}  // namespace
}  // namespace al::test
