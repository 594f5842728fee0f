#include "CarbonEvents.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

struct EventHandlerCall {
    struct Entry {
        EventHandlerUPP proc;
        void* userData;
    };
    std::vector<Entry> chain;  // newest first
    size_t next = 0;
    StandardEventHandler standard = nullptr;
    uint64_t window = 0;
};

namespace {

struct TargetHandler {
    uint64_t id;
    EventHandlerUPP proc;
    void* userData;
    std::vector<EventTypeSpec> types;
};

struct Target {
    uint64_t window = 0;
    StandardEventHandler standard = nullptr;
    std::vector<TargetHandler> handlers;  // in install order
    int running = 0;                      // calls of its handlers under way
    std::thread::id runner;
};

struct Targets {
    std::mutex lock;
    std::condition_variable done;
    std::map<uint64_t, Target> targets;
    uint64_t nextTarget = 1;
    uint64_t nextHandler = 1ull << 48;  // apart from the queue's own handler ids
};

Targets& TheTargets()
{
    static Targets& targets = *new Targets;
    return targets;
}

const EventParameter* Find(EventRef event, EventParamName name)
{
    for (const EventParameter& parameter : event->parameters) {
        if (parameter.name == name) {
            return &parameter;
        }
    }
    return nullptr;
}

OSStatus RunFrom(EventHandlerCall& call, EventRef event)
{
    if (call.next < call.chain.size()) {
        const EventHandlerCall::Entry entry = call.chain[call.next++];
        return entry.proc(&call, event, entry.userData);
    }
    if (call.standard) {
        StandardEventHandler standard = call.standard;
        call.standard = nullptr;
        return standard(event, call.window);
    }
    return eventNotHandledErr;
}

}  // namespace

uint32_t GetEventClass(EventRef event) { return event->eventClass; }

uint32_t GetEventKind(EventRef event) { return event->eventKind; }

void SetEventParameter(Event& event, EventParamName name, EventParamType type, size_t size, const void* data)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    EventParameter parameter{name, type, std::vector<uint8_t>(bytes, bytes + size)};
    for (EventParameter& old : event.parameters) {
        if (old.name == name) {
            old = std::move(parameter);
            return;
        }
    }
    event.parameters.push_back(std::move(parameter));
}

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* actualType, size_t bufferSize, size_t* actualSize, void* data)
{
    const EventParameter* parameter = Find(event, name);
    if (!parameter) {
        return eventParameterNotFoundErr;
    }
    if (parameter->type != desiredType) {
        return errAECoercionFail;
    }
    if (bufferSize < parameter->bytes.size() || !data) {
        return paramErr;
    }
    std::memcpy(data, parameter->bytes.data(), parameter->bytes.size());
    if (actualType) {
        *actualType = parameter->type;
    }
    if (actualSize) {
        *actualSize = parameter->bytes.size();
    }
    return noErr;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, uint32_t count,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef)
{
    Targets& targets = TheTargets();
    std::lock_guard<std::mutex> guard(targets.lock);
    auto it = targets.targets.find(static_cast<uint64_t>(target));
    if (it == targets.targets.end() || !handler || (count && !list)) {
        return paramErr;
    }
    const uint64_t id = targets.nextHandler++;
    it->second.handlers.push_back(TargetHandler{id, handler, userData, std::vector<EventTypeSpec>(list, list + count)});
    if (outRef) {
        *outRef = static_cast<EventHandlerRef>(id);
    }
    return noErr;
}

OSStatus CallNextEventHandler(EventHandlerCallRef call, EventRef event)
{
    return call ? RunFrom(*call, event) : eventNotHandledErr;
}

EventTargetRef NewEventTarget(uint64_t window, StandardEventHandler standard)
{
    Targets& targets = TheTargets();
    std::lock_guard<std::mutex> guard(targets.lock);
    const uint64_t id = targets.nextTarget++;
    Target& target = targets.targets[id];
    target.window = window;
    target.standard = standard;
    return static_cast<EventTargetRef>(id);
}

void DisposeEventTarget(EventTargetRef ref)
{
    Targets& targets = TheTargets();
    std::unique_lock<std::mutex> lock(targets.lock);
    auto it = targets.targets.find(static_cast<uint64_t>(ref));
    if (it == targets.targets.end()) {
        return;
    }
    // The handlers' user data may be freed once this returns.
    targets.done.wait(lock, [&] {
        return it->second.running == 0 || it->second.runner == std::this_thread::get_id();
    });
    targets.targets.erase(it);
}

void DispatchToTarget(const Event& event)
{
    Targets& targets = TheTargets();
    EventHandlerCall call;
    const uint64_t id = static_cast<uint64_t>(event.target);
    {
        std::lock_guard<std::mutex> guard(targets.lock);
        auto it = targets.targets.find(id);
        if (it == targets.targets.end()) {
            return;
        }
        Target& target = it->second;
        for (auto handler = target.handlers.rbegin(); handler != target.handlers.rend(); ++handler) {
            if (std::find(handler->types.begin(), handler->types.end(), static_cast<const EventTypeSpec&>(event)) !=
                handler->types.end()) {
                call.chain.push_back(EventHandlerCall::Entry{handler->proc, handler->userData});
            }
        }
        call.standard = target.standard;
        call.window = target.window;
        ++target.running;
        target.runner = std::this_thread::get_id();
    }
    RunFrom(call, &event);
    {
        std::lock_guard<std::mutex> guard(targets.lock);
        auto it = targets.targets.find(id);
        if (it != targets.targets.end()) {
            --it->second.running;
        }
    }
    targets.done.notify_all();
}

size_t LiveEventTargets()
{
    Targets& targets = TheTargets();
    std::lock_guard<std::mutex> guard(targets.lock);
    return targets.targets.size();
}

}  // namespace platform
