#pragma once

#include <cstdint>
#include <string>

#include "ErrorID.h"

namespace sl {

class IExternizable;
class MethodInfo;
class TypeInfo;

// Which calls a peer may make: one table of what a call does against what
// the called object (or class) is to the channel the call came from. The
// dispatch consults it before any handler runs; a class checks only what it
// adds of its own (the property store's access prefixes, the name
// resolution's one answer per registration).
// Stateless, any thread; an object's state is read under its own lock.
class PeerRights {
public:
    // What a peer's call does.
    enum Call : uint8_t {
        kRequest,        // a request or a plain call
        kResponse,       // an answer to a request
        kEvent,          // an original's news for its images
        kStateCopy,      // "Copy": the whole state of an original for its image
        kPropertyWrite,  // a write of the values an original stores
        kStaticCall,     // a static function of a class
        kCallCount
    };
    // What the called object is to the calling channel, or the called class.
    enum Target : uint8_t {
        kOriginal,           // holds no subscription of its own
        kOriginalThatAsked,  // the same, and sent a request on the channel
        kImageOfChannel,     // subscribed, or subscribing, to the channel's original
        kImageThatAsked,     // the image of another channel's original, which sent a request on this one
        kImageOfOther,       // the image of another channel's original
        kMadeByOther,        // a value another channel's message made
        kCallableClass,      // a class of the interface, server, proxy or client role
        kSystemClass,        // a class of any other role
        kTargetCount
    };

    static constexpr bool Allows(Call call, Target target) { return kTable[call][target]; }
    // Allows the call whatever object of this side it names: the dispatch
    // need not look at the object's state, only at who made it.
    static constexpr bool AllowsEveryObject(Call call)
    {
        for (int target = kOriginal; target <= kImageOfOther; ++target) {
            if (!kTable[call][target]) {
                return false;
            }
        }
        return true;
    }

    static Call CallOf(const MethodInfo& method);
    static Target TargetOf(const IExternizable& object, int32_t sender);
    static Target TargetOf(const TypeInfo& type);

    // Whether the call of method from channel sender may run on object; a
    // local caller (a negative sender) always may. A refusal is logged and
    // gives sl_InsufficientRights.
    static hx::ErrorID Check(const IExternizable& object, const MethodInfo& method, int32_t sender)
    {
        return sender < 0 || (AllowsEveryObject(CallOf(method)) && !IsMadeByOther(object, sender))
                   ? hx::NoError
                   : CheckTarget(object, method, sender);
    }
    // Whether a peer may make the request named method of object by another
    // way than calling it (the name resolution's subscription for it): as
    // the call itself would be. A refusal is logged and gives
    // sl_InsufficientRights.
    static hx::ErrorID CheckRequest(const IExternizable& object, const char* method, int32_t sender);
    // Whether a peer may call a static function of type.
    static bool MayCallStatic(const TypeInfo& type) { return Allows(kStaticCall, TargetOf(type)); }
    // Whether a peer's message may name object by reference: only an object
    // that the channel holds (it subscribed to it, or is its original).
    static bool MayName(const IExternizable& object, int32_t sender);

private:
    // Another channel's message made object. Read unlocked: it is set before
    // the object is published and never changed.
    static bool IsMadeByOther(const IExternizable& object, int32_t sender);
    static hx::ErrorID CheckTarget(const IExternizable& object, const MethodInfo& method, int32_t sender);
    static hx::ErrorID CheckCall(const IExternizable& object, Call call, const std::string& method, int32_t sender);

    // Rows: Call; columns: Target.
    static constexpr bool kTable[kCallCount][kTargetCount] = {
        // original, asked, image, image that asked, other image, made by other, callable class, system class
        {true, true, true, true, true, false, false, false},      // request
        {false, true, true, true, false, false, false, false},    // response
        {false, false, true, false, false, false, false, false},  // event
        {false, false, true, false, false, false, false, false},  // state copy
        {true, true, false, false, false, false, false, false},   // property write
        {false, false, false, false, false, false, true, false},  // static call
    };
};

}  // namespace sl
