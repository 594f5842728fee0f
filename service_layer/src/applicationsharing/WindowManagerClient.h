#pragma once

#include <cstdint>
#include <string>

#include "applicationsharing/WindowManagerRMI.h"
#include "replication/SerialRemoteCallBase.h"

namespace service_layer {

// The client layer of every window manager: it marks the manager as a client
// and gives it its full-state form. The domain writes that form to a newly
// connected sink alone, so the desktops replayed here as calls reach only
// the new receiver: the active desktop added and selected first, then the
// others added in name order. The receiver was emptied when it started
// receiving and ends with the sender's desktops and active desktop.
template <class TS>
class WindowManagerClient : public WindowManagerRMI<TS> {
    using Base = WindowManagerRMI<TS>;

public:
    WindowManagerClient(hx::configuration::PropertyStoreInterface& store, uint32_t rate) : Base(store, rate) {}
    ~WindowManagerClient() override = default;

    bool IsClient() const override { return true; }

    // Runs under the domain lock while the domain writes the manager's state.
    // The results of the sends are not needed: a call that cannot go is not
    // sent.
    void Serialize(sl::SerialScatterGather& package) const override
    {
        this->WriteCalls(package);
        if (package.mError != hx::NoError) {
            return;
        }
        const std::string& active = this->mActiveDesktop;
        if (Base::IsValidDesktop(active)) {
            const auto entry = this->mDesktops.find(active);
            if (entry != this->mDesktops.end()) {
                Replay(entry->first, entry->second);
                this->mRpcSelectDesktop.Update(sl::kEveryReceiver, entry->first);
            }
        }
        for (const auto& [name, desktop] : this->mDesktops) {
            if (name != active) {
                Replay(name, desktop);
            }
        }
    }

private:
    void Replay(const std::string& name, const typename Base::Desktop& desktop) const
    {
        const unsigned char flag = desktop.flag ? 1 : 0;
        this->mRpcAddDesktop.Update(sl::kEveryReceiver, name, desktop.root, flag, desktop.colour);
    }
};

}  // namespace service_layer
