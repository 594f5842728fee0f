#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "SmartPtr.h"
#include "graphic/Rect.h"
#include "io/Icon.h"
#include "mem/MemoryAtomList.h"
#include "rpc/IExternizable.h"
#include "reflection/TypeInfo.h"

namespace service::filesystem {

// The remotely visible icon of a file-system entry: its images by size. It
// has no operations; a peer reads or subscribes to its one property.
// Threads: any; the base's lock guards what a received copy writes.
class IconRMI : public sl::IExternizable {
public:
    using IconDescription = std::map<hx::Point, hx::mem::MemoryAtomList>;

    // No icon, no images: what the class factory and a received handle make.
    IconRMI();
    // The images of icon, copied; the icon itself is shared.
    explicit IconRMI(const hx::smart_ptr::Ptr<hx::io::Icon>& icon);
    ~IconRMI() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // The icon the object was made from; not published.
    hx::smart_ptr::Ptr<hx::io::Icon> mSourceIcon;
    // Image bytes keyed by (width, height).
    IconDescription mIconDescr;
};

}  // namespace service::filesystem
