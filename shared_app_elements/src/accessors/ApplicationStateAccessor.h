#pragma once

#include <string>

#include "ApplicationStateAccessorInterface.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "accessors/VurorUrpCoreInterface.h"

// The application state accessor the system instantiates: the setter
// announces each value to the subscribers, and the commands run on the
// default worker thread, where they hand their work to the core interface
// and report a failure through ErrorEvent. Without a core a command reports
// vuror_NotImplemented and calls nothing.
class ApplicationStateAccessor : public ApplicationStateAccessorInterface {
public:
    ApplicationStateAccessor();
    explicit ApplicationStateAccessor(VurorUrpCoreInterface& core);
    ~ApplicationStateAccessor() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    // Stores the value and sends OnApplicationState to the subscribers, also
    // when the value did not change.
    void SetApplicationState(ApplicationState state) override;
    void StartSplashClosed() override;
    void EndSplashClosed() override;
    // Not carried out by this version: each reports vuror_NotImplemented.
    void UpdateNow() override;
    void UpdateLater() override;
    void UpdateNot() override;
    void CloseApplication() override;

private:
    VurorUrpCoreInterface* const mCore = nullptr;
    // Held from a store to the end of its event, so that subscribers see the
    // values in the order they were stored; the object's lock is held only
    // for the store, as a send may run a receiving server's dispatch.
    hx::threading::Lockable mEventOrder;
};
