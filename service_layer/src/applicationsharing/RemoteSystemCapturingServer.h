#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "applicationsharing/SystemCapturing.h"
#include "capture/mac_osx/SingleTopLevelWindowList.h"
#include "applicationsharing/RemoteSystemCapturingRMI.h"
#include "threading/ThreadObj.h"

namespace service_layer {

// The serving end of remote capturing: a thread of its own that runs a local
// capturer over the single-window list and answers the client's requests
// with changed regions and with window contents in one shared-memory bitmap
// that it keeps while captures fit in it.
// Consent stays local: "Create" from a peer makes a server only on a channel
// that this process allowed (AllowRemoteCapturing); requests are served only
// for subscribed peers on channels still allowed (or local callers) and once
// the first subscription made the capturer. Answers go to the channel that asked.
// Threads: requests arrive on any thread and run on the server's thread, in
// arrival order, without blocking the sender; their bodies hold the write
// lock, which also guards mCapturing, mWindowList, mSharedBitmap and mSharedCopy
// (OnEventSubscribedByPeer makes the first two on the delivering thread).
// Queued calls do not hold the server: the destructor finishes the thread
// before the capturer goes, and a call whose server has gone is not run.
// A last count let go on the server's own thread (work there holds the
// server for a moment) is kept until the call under way has returned, then
// let go on the thread pool, whose end of the server finishes the thread.
class RemoteSystemCapturingServer : public RemoteSystemCapturingRMI, public hx::threading::ThreadObj {
public:
    // The server of that name at the RPC server of the call being handled,
    // made (keeping itself until Destroy) when there is none. Null without a
    // current RPC server, or when a peer asks on a channel not allowed.
    static RemoteSystemCapturingRMI* Create(const std::string& name);
    // The process's own decision that the peer on channel of server may have
    // a capture server made ("Create"); allowed false takes it back. The
    // caller takes it back when the channel goes.
    static void AllowRemoteCapturing(const sl::RPC_Server* server, int32_t channel, bool allowed);
    static bool IsRemoteCapturingAllowed(const sl::RPC_Server* server, int32_t channel);

    // Registered with server under name; the thread is started.
    RemoteSystemCapturingServer(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name);
    ~RemoteSystemCapturingServer() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    // The reflection factory: no thread is started, so nothing is served.
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // Drops the hold Create made; a server without one that nobody counts
    // is deleted at once, unless a peer's call asks (it would return into
    // the deleted server). A peer's call counts only from a channel allowed
    // to make the server.
    void Destroy();

    using IExternizable::OnEventSubscribedByPeer;
    using IExternizable::OnShutDownChannels;
    // The first subscription makes the window list and the local capturer.
    void OnEventSubscribedByPeer(const hx::StatBitArray& peers) override;
    // Without subscribers left the server drops the hold Create made.
    void OnShutDownChannels(int channel, hx::ErrorID error) override;

    void RequestChangedWindowRegions(std::vector<unsigned int>& ids) override;
    void RequestWindowRegionContent(const hx::Region& region, unsigned int id, unsigned int maxAgeMs,
                                    bool resetChanged) override;
    void RequestTriggerCapturing() override;
    void RequestResetChangedWindowRegion(const hx::Region& region, unsigned int id) override;
    void RequestRegisterCapturingRegion(unsigned int id, const hx::Region& region) override;
    void RequestResetCapturingRegion(unsigned int id) override;
    void RequestResetCapturingRegions() override;

    void Init() {}

    // On the server thread, under the write lock: puts the capture (or none)
    // into the shared bitmap of the answer: a new one with a margin when it
    // does not fit, then its clip and the clip's box of pixels.
    void FillSharedBitmap(const hx::smart_ptr::Ptr<hx::Bitmap>& capture);
    // The bitmap of the last content answer; null before the first.
    SharedBitmap GetSharedBitmap() const;
    bool HasCapturer() const;
    // Whether the capturer serves a region for window id.
    bool HasCapturingRegion(unsigned int id) const;

    // The margin a new shared bitmap gets beyond the capture, and the size
    // of one made without a capture.
    static constexpr int kMargin = 64;

protected:
    int OnBeginThread() override;
    // The last count let go on the server's own thread is kept: the
    // destructor cannot end the thread it runs on, and the loop would go on
    // in a deleted server.
    bool OnLastRelease() const noexcept override;

private:
    RemoteSystemCapturingServer();

    // On the server thread, between waits: a count OnLastRelease kept
    // goes to the thread pool.
    void HandOverKeptCount();
    // The thread pool's job: the server's end, away from its own thread (on
    // the thread that ends the pool when the pool ends first).
    static void ReleaseKept(const RemoteSystemCapturingServer* server);

    // Whether a request may run: from a local caller, or from a peer that
    // subscribed on a channel allowed to capture. Logged when refused.
    bool AcceptsRequest(const char* method) const;
    // On the server thread, under the write lock: the capturer, or null
    // (logged) before the first subscription.
    SystemCapturing* Capturer(const char* method);

    void ServeChangedWindowRegions(int32_t channel, const std::vector<unsigned int>& ids);
    void ServeWindowRegionContent(int32_t channel, const hx::Region& region, unsigned int id,
                                  unsigned int maxAgeMs, bool resetChanged);
    void ServeTriggerCapturing();
    void ServeResetChangedWindowRegion(const hx::Region& region, unsigned int id);
    void ServeRegisterCapturingRegion(unsigned int id, const hx::Region& region);
    void ServeResetCapturingRegion(unsigned int id);
    void ServeResetCapturingRegions();
    // Replaces the shared bitmap (transparency false).
    void NewSharedBitmap(int width, int height);

    std::unique_ptr<SystemCapturing> mCapturing;
    SharedBitmap mSharedBitmap;
    // What mSharedBitmap holds of the capturer's contents.
    SystemCapturing::ContentCopy mSharedCopy;
    std::unique_ptr<SingleTopLevelWindowList> mWindowList;
    // Keeps the server alive from Create until Destroy (not the object
    // model's own hold of the same name in the base).
    hx::smart_ptr::Ptr<RemoteSystemCapturingServer> mSelf;
    // OnLastRelease kept the last count; the server's thread alone
    // writes and reads it.
    mutable bool mKeptOnOwnThread = false;
};

}  // namespace service_layer
