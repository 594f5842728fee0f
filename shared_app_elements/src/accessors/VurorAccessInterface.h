#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ApplicationStateAccessorInterface.h"
#include "ErrorID.h"
#include "Singleton.h"
#include "SessionStateAccessorInterface.h"
#include "SmartPtr.h"
#include "accessors/VurorUrpCoreInterface.h"
#include "reflection/TypeInfo.h"
#include "rpc/ExternizableMapPropertyStore.h"
#include "rpc/IExternizable.h"

// The root of the remotely observable state: the application and session
// accessors, made by the root and held counted until it ends, and the
// option store of the process. The first root made becomes the singleton
// instance; a later one never replaces it. Its four option commands run on
// the default worker thread and hand their work to the core; the control
// layer reads and writes the option store directly from its own threads.
class VurorAccessInterface : public sl::IExternizable, public hx::ISingleton<VurorAccessInterface> {
public:
    // The instance name under which the root exists as a remote object.
    static const std::string sVurorAccessInterfaceInstanceName;

    VurorAccessInterface();
    explicit VurorAccessInterface(VurorUrpCoreInterface& core);
    // Gives the singleton registration up when it holds it, before any part
    // of it goes.
    ~VurorAccessInterface() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    // Sends the report to the subscribers; nothing happens here.
    virtual void ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where);

    void SaveOptions();
    void LoadOptions();
    // The core gets a copy of the table as it was when the call was made.
    void DefineDefaultOptionsInt(std::map<std::string, int> options);
    void DefineDefaultOptionsString(std::map<std::string, std::string> options);

    hx::smart_ptr::Ptr<ApplicationStateAccessorInterface> mApplicationStateAccessor;
    hx::smart_ptr::Ptr<SessionStateAccessorInterface> mSessionStateAccessor;
    sl::ExternizableMapPropertyStore mConfigurationData;

private:
    VurorUrpCoreInterface* const mCore = nullptr;
};
