#pragma once

// The single-handle events a session component raised, in order, recorded
// by a registration per id on whatever thread the component calls it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "facade/FlatInterfaceFacade.h"
#include "reflection/Handle.h"

namespace al::test {

struct SessionEvent {
    varno::EventId id{};
    hx::ErrorID error = hx::NoError;
    varno::Handle handle;
};

class SessionEventLog {
public:
    // Registers for each id.
    void Listen(varno::FlatInterfaceFacade& component, std::initializer_list<varno::EventId> ids)
    {
        for (varno::EventId id : ids) {
            component.RegisterEventHandler(id, &SessionEventLog::Record, this, false);
        }
    }
    static void Record(varno::FlatInterfaceFacade* component, varno::Handle handle, varno::EventId id,
                       hx::ErrorID error, void* self)
    {
        auto* log = static_cast<SessionEventLog*>(self);
        const SessionEvent event{id, error, handle};
        {
            std::lock_guard<std::mutex> guard(log->mLock);
            log->mEvents.push_back(event);
        }
        if (log->mReaction) {
            log->mReaction(*component, event);
        }
    }
    // Runs after each event is recorded, on the thread that raised it; set
    // before the first event.
    void SetReaction(std::function<void(varno::FlatInterfaceFacade&, const SessionEvent&)> reaction)
    {
        mReaction = std::move(reaction);
    }
    std::vector<SessionEvent> Events() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEvents;
    }
    // "id/error" for each event, in order.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const SessionEvent& event : Events()) {
            lines.push_back(std::to_string(event.id) + "/" + std::to_string(event.error));
        }
        return lines;
    }
    size_t Count(varno::EventId id) const
    {
        size_t count = 0;
        for (const SessionEvent& event : Events()) {
            count += event.id == id ? 1 : 0;
        }
        return count;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.clear();
    }

private:
    mutable std::mutex mLock;
    std::vector<SessionEvent> mEvents;
    std::function<void(varno::FlatInterfaceFacade&, const SessionEvent&)> mReaction;
};

inline std::string EventLine(varno::EventId id, int32_t error)
{
    return std::to_string(id) + "/" + std::to_string(error);
}

}  // namespace al::test
