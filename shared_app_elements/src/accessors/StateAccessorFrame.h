#pragma once

#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "accessors/VurorUrpCoreInterface.h"
#include "reflection/AdressLabel.h"
#include "reflection/ClassVersion.h"
#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

// What every state accessor shares. An accessor is an interface class that
// holds the reflected state and a concrete implementation class that the
// system instantiates; both are bound to the default worker thread. Commands
// of an implementation class run there (re-posted with PostToWorkingThread,
// which keeps the accessor alive until the call has run) and hand their work
// to the core interface; setters, getters and ErrorEvent run on the caller's
// thread under the object's lock. Peers' calls are sorted by the RPC
// server's peer rights before any body runs: a published accessor takes only
// requests, a mirror takes events only from the channel it mirrors.
namespace state_accessor {

// The revision of every accessor class, both as revision and as the
// compatible revision.
inline constexpr char kRevision[] = "Revision: 1.29 $";
// Put in front of the position that a command reports when this version does
// not carry it out.
inline constexpr char kNotImplemented[] = "Not implemented in this version ";

// The first steps of every accessor class's description: its message name,
// class version (type 64), factory and base.
void DescribeClass(sl::TypeInfo& type, const sl::ClassVersion& version, sl::TypeInfo::CreateFunction create,
                   const sl::TypeInfo* base);

// The factory of every accessor class: default construction, then the name
// and settings given.
template <class T>
sl::IExternizable* CreateConfigured(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                    uint32_t subscribeRetry)
{
    T* object = new T();
    object->Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

// The remote-only push: the event goes to the subscribed peers and is not
// run on the object itself; without an RPC server nothing happens.
template <class C, class PMF, class... Args>
void PushToSubscribers(C& object, PMF event, const Args&... args)
{
    object.RemoteInvoke(sl::AdressLabel(), event, args...);
}

// On the working thread: a core's failure is reported at where, with the
// flags every sender passes; success reports nothing.
template <class C>
void ReportFailure(C& object, hx::ErrorID result, const char* where)
{
    if (result != hx::NoError) {
        object.ErrorEvent(result, true, false, where);
    }
}

// A command this version does not carry out, or one without a core.
template <class C>
void ReportNotImplemented(C& object, const char* where)
{
    object.ErrorEvent(hx::vuror_NotImplemented, true, false, std::string(kNotImplemented) + where);
}

// On the working thread: one core call made by call(core), its failure
// reported at where; without a core the call is not made and is reported as
// not implemented.
template <class C, class Call>
void CallCore(C& object, VurorUrpCoreInterface* core, const char* where, Call call)
{
    if (!core) {
        ReportNotImplemented(object, where);
        return;
    }
    ReportFailure(object, call(*core), where);
}

}  // namespace state_accessor
