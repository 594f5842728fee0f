#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "reflection/MethodInfo.h"
#include "reflection/MethodTraits.h"

namespace hx {
class StatBitArray;
}

namespace sl {

class IExternizable;
class TypeInfo;

// The address of one remote call: which object (by path), which method, and
// which channels of the RPC server receive it. A call builds a label, lets
// AddMethod name the method from a pointer to member, finishes it against
// the calling object under the object's lock (FinishAdressLabel works out
// the channels from the method's kind) and, when that says so, writes the
// call and hands it with the label to the server.
// Channels are the server's numbers of its peers, 0 and up; kAllChannels,
// kNoChannel and kEveryChannelAtOnce (channel shutdown) have fixed meanings
// wherever a channel is stored.
// A plain value built for one call; finishing it twice applies the rules
// twice. Also the home of the static functions that check and split paths.
class AdressLabel {
public:
    static constexpr int32_t kAllChannels = -1;
    static constexpr int32_t kNoChannel = -2;
    static constexpr int32_t kEveryChannelAtOnce = -3;

    AdressLabel() = default;
    explicit AdressLabel(int32_t channel) : mDestination(channel) {}
    // Not owned: the mask must outlive the send.
    explicit AdressLabel(const hx::StatBitArray* mask) : mDestinationMask(mask) {}

    // Not empty and none of "/|<>".
    static bool IsValidName(const std::string& name);
    // Empty, or free of "|<>" and ending with '/'.
    static bool IsValidLocation(const std::string& location);
    // Free of "|<>".
    static bool IsValidPath(const std::string& path);
    // The text up to and including the first '/'; empty without one.
    static std::string GetFirstPathSegment(const std::string& path);
    // path without the leading prefix, when path holds a '/' and begins
    // with prefix; otherwise path.
    static std::string CutPrefixPathSegment(const std::string& prefix, const std::string& path);
    // a followed by b; no separator is added.
    static std::string MergePath(const std::string& a, const std::string& b);
    // Splits at the last '/': location up to and including it, name the
    // rest; without '/' the location is empty.
    static void SplitPath(std::string& location, std::string& name, const std::string& path);

    // Whether the label reaches any channel now: a destination other than
    // kNoChannel that is not the excluded channel, or a mask with a set bit
    // other than (as its only bit) the excluded channel.
    bool HasValidDestination() const;

    // Names the method from a pointer to member of the object's class (the
    // object may be null for a method of a derived class) and, when the path
    // is empty, takes the object's path. The method's description, or null
    // (logged) when the class does not register the method.
    template <class PMF>
    const MethodInfo* AddMethod(PMF method, const IExternizable* object);

    // Under the object's write lock: takes the method kind from the method
    // (or the method name) and works out the channels by the kind. True when
    // the call is to be written and sent.
    bool FinishAdressLabel(const IExternizable* object, const MethodInfo* method);
    // The channel rule by the kind: events to the object's subscribers,
    // requests to its bound channel, responses to its default destination or
    // the sender of the message in process, other calls to all channels; a
    // destination or mask already set stays. Events and responses carry the
    // server's network address in front of the path. The method is not used.
    bool InitializeDestinations(const IExternizable* object, const MethodInfo* method);

    std::string mObjectPath;
    std::string mMethodName;
    int32_t mDestination = kNoChannel;
    int32_t mExcludedChannel = kNoChannel;
    const hx::StatBitArray* mDestinationMask = nullptr;
    // The subscribers an event goes to, copied while the object was locked:
    // the object's own set may change before the call is sent.
    std::shared_ptr<const hx::StatBitArray> mSubscriberCopy;
    // The call addresses a static function of a class, named by mObjectPath.
    bool mIsStatic = false;
    // 1 event, 2 request, 4 response, 8 other (MethodInfo::Attributes).
    int32_t mMethodKind = MethodInfo::IS_OTHER;

private:
    // Looks the method name up by its address bytes in type (null: the
    // object's own description).
    const MethodInfo* NameMethod(const TypeInfo* type, const MethodInfo::Address& address,
                                 const IExternizable* object);
    // Validity of a label whose destination is kNoChannel, by its mask.
    bool MaskIsValid() const;
};

template <class PMF>
const MethodInfo* AdressLabel::AddMethod(PMF method, const IExternizable* object)
{
    using Class = typename MethodTraits<PMF>::Class;
    static_assert(std::is_base_of_v<IExternizable, Class>, "labels name methods of remotely visible classes");
    mIsStatic = false;
    if constexpr (std::is_same_v<Class, IExternizable>) {
        // A method of the base: the object's own class names it.
        if (!object) {
            return nullptr;
        }
        return NameMethod(nullptr, MethodInfo::AddressOf(method), object);
    } else {
        return NameMethod(Class::GetStaticTypeInfo(), MethodInfo::AddressOf(method), object);
    }
}

}  // namespace sl
