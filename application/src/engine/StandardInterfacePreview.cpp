// The preview viewer: an internal viewer window on the desktop provider's
// picture, with the provider's pointer and the window manager's repaints.
#include "viewer/BitmapViewProperties.h"
#include "FullLog.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "StandardInterface.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "graphic/Region.h"
#include "viewer/mac_osx/SimpleViewer.h"

namespace varno {

namespace {

constexpr int kWholePicture = 16000;

// The view model of one preview, taking the provider's pointer updates.
class PreviewViewModel : public service_layer::BitmapViewProperties {
public:
    using BitmapViewProperties::BitmapViewProperties;
    void OnPointerPaint(Handle user, service_layer::InputEvents::MODIFIERS modifiers, hx::Point position,
                        unsigned char shape, bool visible)
    {
        PaintMouse(user, modifiers, position, shape, visible);
    }
};

}  // namespace

hx::ErrorID VarnoComponent::DesksharingServices_CreateInternalViewerInstance(uint64_t parent, hx::Rect placement,
                                                                             hx::Rect content, std::string,
                                                                             uint64_t&, std::string&)
{
    al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider();
    if (!desktop) {
        return hx::vuror_InvalidHandle;
    }
    const bool sized = content.left < content.right && content.top < content.bottom;
    PreviewViewer preview;
    preview.mWidth = sized ? content.Width() : 0;
    preview.mHeight = sized ? content.Height() : 0;
    auto model = std::make_unique<PreviewViewModel>(preview.mWidth, preview.mHeight);
    PreviewViewModel* properties = model.get();
    preview.mProperties = std::move(model);
    desktop->GetPointerPaintEvent().connect(properties, &PreviewViewModel::OnPointerPaint);
    service_layer::WindowManagerInterface& manager = desktop->GetWindowManager();
    manager.GetInvalidRegionEvent().connect(properties, &service_layer::BitmapViewProperties::InvalidBitmapRegion);
    {
        hx::threading::BasicLock<> domain(*manager.GetDomainLock());
        if (hx::smart_ptr::Ptr<hx::Bitmap> bitmap = manager.GetBitmap()) {
            properties->SetBitmap(bitmap);
        }
        properties->InvalidBitmapRegion(hx::smart_ptr::Ptr<hx::Region>(
            new hx::Region(hx::Rect(-kWholePicture, -kWholePicture, kWholePicture, kWholePicture))));
        manager.GetReplaceBitmapEvent().connect(properties, &service_layer::BitmapViewProperties::SetBitmap);
    }
    if (hx::smart_ptr::Ptr<hx::Bitmap> bitmap = manager.GetBitmap()) {
        properties->SetBitmap(bitmap);
    }
    preview.mViewer = std::make_unique<gl::SimpleViewer>(properties);
    const hx::ErrorID created = preview.mViewer->Create("Preview", 0, 0, 0, true,
                                                        static_cast<long>(static_cast<uint32_t>(parent)),
                                                        parent != 0, placement);
    if (created != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the preview window could not be created: " << created;
    }
    hx::threading::BasicLock<> guard(mPreviewLock);
    mPreviewViewers.push_back(std::move(preview));
    return hx::NoError;
}

void VarnoComponent::DeletePreviewViewers()
{
    std::vector<PreviewViewer> viewers;
    {
        hx::threading::BasicLock<> guard(mPreviewLock);
        viewers.swap(mPreviewViewers);
    }
    for (PreviewViewer& preview : viewers) {
        preview.mViewer->CloseAndDelete();
        preview.mViewer.reset();
        preview.mProperties.reset();
    }
}

std::vector<std::pair<gl::SimpleViewer*, service_layer::BitmapViewProperties*>> VarnoComponent::GetPreviewViewers()
{
    hx::threading::BasicLock<> guard(mPreviewLock);
    std::vector<std::pair<gl::SimpleViewer*, service_layer::BitmapViewProperties*>> viewers;
    for (const PreviewViewer& preview : mPreviewViewers) {
        viewers.emplace_back(preview.mViewer.get(), preview.mProperties.get());
    }
    return viewers;
}

std::vector<std::pair<int, int>> VarnoComponent::GetPreviewModelSizes()
{
    hx::threading::BasicLock<> guard(mPreviewLock);
    std::vector<std::pair<int, int>> sizes;
    for (const PreviewViewer& preview : mPreviewViewers) {
        sizes.emplace_back(preview.mWidth, preview.mHeight);
    }
    return sizes;
}

}  // namespace varno
