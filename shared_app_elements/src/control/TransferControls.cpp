#include "TransferControls.h"

#include "facade/EventIds.h"
#include "FullLog.h"

namespace {

// The local clipboard changed.

}  // namespace

// ---- GenericTransferControl

bool GenericTransferControl::AttachToServicePoint(varno::Handle servicePoint)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mFacade->BlockServices_StartConnectionToServicePoint(servicePoint, mConnection) != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Could not connect to block SP";
        return false;
    }
    mAttached = true;
    return true;
}

bool GenericTransferControl::DetachFromServicePoint()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mFacade->BlockServices_CancelConnectionToServicePoint(mConnection) != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Could not detach from block SP";
        return false;
    }
    mAttached = false;
    return true;
}

varno::Handle GenericTransferControl::Connection() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mConnection;
}

bool GenericTransferControl::IsAttached() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mAttached;
}

// ---- ClipboardControl

bool ClipboardControl::AttachToServicePoint(varno::Handle servicePoint)
{
    // A registration kept from an earlier attach answers that it is set.
    mFacade->RegisterEventHandler(varno::events::kLocalClipboardChanged,
                                  &ClipboardControl::OnLocalClipboardChangedStatic, this, false);
    return GenericTransferControl::AttachToServicePoint(servicePoint);
}

bool ClipboardControl::DetachFromServicePoint()
{
    mFacade->RegisterEventHandler(varno::events::kLocalClipboardChanged,
                                  static_cast<varno::SingleHandleCallback>(nullptr), nullptr, false);
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mMountedBlock = varno::Handle();
    return GenericTransferControl::DetachFromServicePoint();
}

void ClipboardControl::MountCurrentClipboard()
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mMountedBlock != varno::Handle()) {
        mFacade->BlockServices_UnmountBlock(mConnection, mMountedBlock);
    }
    const hx::ErrorID result =
        mFacade->ClipboardService_MountLocalClipboard(mConnection, varno::Handle(), mMountedBlock);
    if (result != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Error " << result << " mounting the clipboard";
    }
}

void ClipboardControl::OnLocalClipboardChangedStatic(varno::FlatInterfaceFacade*, varno::Handle handle,
                                                     varno::EventId id, hx::ErrorID error, void* user)
{
    static_cast<ClipboardControl*>(user)->OnLocalClipboardChanged(handle, id, error);
}

void ClipboardControl::OnLocalClipboardChanged(varno::Handle, varno::EventId, hx::ErrorID)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // A change that was under way while the control detached finds it detached.
    if (mMountMode == 1 && mAttached) {
        MountCurrentClipboard();
    }
}

varno::Handle ClipboardControl::MountedBlock() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mMountedBlock;
}

// ---- FileTransferControl

void FileTransferControl::MountFile(const std::string& path)
{
    varno::Handle block;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mFacade->FileServices_MountLocalFile(mConnection, path, varno::Handle(), block,
                                         hx::smart_ptr::Ptr<hx::UserToken>());
}

void FileTransferControl::MountDirectory(std::string path)
{
    varno::Handle block;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mFacade->FileServices_MountLocalDirectory(mConnection, path, varno::Handle(), block,
                                              hx::smart_ptr::Ptr<hx::UserToken>());
}

void FileTransferControl::DownloadItem(varno::Handle, const std::string&) {}
