#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "ErrorID.h"
#include "facade/FlatInterfaceFacade.h"
#include "reflection/Handle.h"

// The block connection to one service point of a session. Attach and
// detach run on the thread of the mediator's hooks, the file commands on
// that of the send-file command; mLock guards mConnection and mAttached.
class GenericTransferControl {
public:
    explicit GenericTransferControl(varno::FlatInterfaceFacade& facade) : mFacade(&facade) {}
    virtual ~GenericTransferControl() = default;
    GenericTransferControl(const GenericTransferControl&) = delete;
    GenericTransferControl& operator=(const GenericTransferControl&) = delete;

    // True when connected; a refusal keeps mAttached as it was.
    virtual bool AttachToServicePoint(varno::Handle servicePoint);
    // True when disconnected; the connection's handle stays until the next attach.
    virtual bool DetachFromServicePoint();

    varno::Handle Connection() const;
    bool IsAttached() const;

protected:
    varno::FlatInterfaceFacade* mFacade;
    mutable std::recursive_mutex mLock;
    varno::Handle mConnection;
    bool mAttached = false;
};

// Offers the local clipboard to the session on every local clipboard change
// while mMountMode is 1. The change (kLocalClipboardChanged) arrives on the component
// thread; mLock also guards mMountedBlock. The registration is made and
// removed outside mLock: the component calls back holding its registry
// lock, which then takes mLock.
class ClipboardControl : public GenericTransferControl {
public:
    explicit ClipboardControl(varno::FlatInterfaceFacade& facade) : GenericTransferControl(facade) {}

    bool AttachToServicePoint(varno::Handle servicePoint) override;
    // Also removes the event registration and forgets the offered block, so
    // that no later change reaches the cancelled connection.
    bool DetachFromServicePoint() override;

    // Withdraws the previous offer, then offers the current clipboard.
    void MountCurrentClipboard();
    static void OnLocalClipboardChangedStatic(varno::FlatInterfaceFacade* facade, varno::Handle handle,
                                              varno::EventId id, hx::ErrorID error, void* user);
    void OnLocalClipboardChanged(varno::Handle handle, varno::EventId id, hx::ErrorID error);

    varno::Handle MountedBlock() const;

    // Set by the mediator: 1 offers the clipboard on every change.
    std::atomic<int> mMountMode{0};

private:
    varno::Handle mMountedBlock;
};

// Offers local files and directories; downloading is not its part.
class FileTransferControl : public GenericTransferControl {
public:
    explicit FileTransferControl(varno::FlatInterfaceFacade& facade) : GenericTransferControl(facade) {}

    void MountFile(const std::string& path);
    void MountDirectory(std::string path);
    void DownloadItem(varno::Handle block, const std::string& path);
};
