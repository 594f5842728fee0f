#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"
#include "SmartPtr.h"
#include "reflection/TypeInfo.h"
#include "graphic/Region.h"
#include "applicationsharing/SharedBitmapReference.h"

namespace service_layer {

// The remote capture interface between a capture client in one process and
// a capture server of the same object name in another: seven requests that
// the server serves and two answers that the client takes. Every method is
// empty here; the server and the client override their own side.
// Threads: the methods run on the thread that delivers the call.
class RemoteSystemCapturingRMI : public sl::IExternizable {
public:
    using RegionMap = std::map<unsigned int, hx::Region>;
    using SharedBitmap = hx::smart_ptr::Ptr<service::applicationsharing::SharedBitmapReference>;

    // A generated name, no server.
    RemoteSystemCapturingRMI();
    // Named, then published at server (when there is one).
    RemoteSystemCapturingRMI(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name);
    ~RemoteSystemCapturingRMI() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    virtual void RequestChangedWindowRegions(std::vector<unsigned int>& ids);
    virtual void OnChangedWindowRegions(RegionMap& regions);
    virtual void RequestWindowRegionContent(const hx::Region& region, unsigned int id, unsigned int maxAgeMs,
                                            bool resetChanged);
    virtual void OnWindowRegionContent(SharedBitmap content);
    virtual void RequestTriggerCapturing();
    virtual void RequestResetChangedWindowRegion(const hx::Region& region, unsigned int id);
    virtual void RequestRegisterCapturingRegion(unsigned int id, const hx::Region& region);
    virtual void RequestResetCapturingRegion(unsigned int id);
    virtual void RequestResetCapturingRegions();

    // The most capturing-region ids a request or an answer may carry.
    static constexpr size_t kMaxRegionIds = 1024;
};

}  // namespace service_layer
