#include "reflection/AdressLabel.h"

#include "FullLog.h"
#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "mem/BitArray.h"

namespace sl {

bool AdressLabel::IsValidName(const std::string& name)
{
    return !name.empty() && name.find_first_of("/|<>") == std::string::npos;
}

bool AdressLabel::IsValidLocation(const std::string& location)
{
    if (location.empty()) {
        return true;
    }
    return location.find_first_of("|<>") == std::string::npos && location.back() == '/';
}

bool AdressLabel::IsValidPath(const std::string& path)
{
    return path.find_first_of("|<>") == std::string::npos;
}

std::string AdressLabel::GetFirstPathSegment(const std::string& path)
{
    const size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string AdressLabel::CutPrefixPathSegment(const std::string& prefix, const std::string& path)
{
    if (!path.empty() && path.find('/') != std::string::npos && path.starts_with(prefix)) {
        return path.substr(prefix.size());
    }
    return path;
}

std::string AdressLabel::MergePath(const std::string& a, const std::string& b)
{
    return a + b;
}

void AdressLabel::SplitPath(std::string& location, std::string& name, const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        location.clear();
        name = path;
    } else {
        location = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

bool AdressLabel::MaskIsValid() const
{
    if (!mDestinationMask || mDestinationMask->height() == 0) {
        return false;
    }
    const int set = mDestinationMask->RowCounts()[0];
    if (set == 0) {
        return false;
    }
    if (set == 1 && mExcludedChannel >= 0 && mExcludedChannel < mDestinationMask->width()) {
        return !mDestinationMask->Test(mExcludedChannel, 0);
    }
    return true;
}

bool AdressLabel::HasValidDestination() const
{
    if (mDestination != kNoChannel) {
        return mDestination != mExcludedChannel;
    }
    return MaskIsValid();
}

const MethodInfo* AdressLabel::NameMethod(const TypeInfo* type, const MethodInfo::Address& address,
                                          const IExternizable* object)
{
    if (!type && object) {
        type = object->GetTypeInfo();
    }
    mMethodName = type ? type->GetMethodNameHelper(address.data(), address.size()) : std::string();
    if (mMethodName.empty()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not identify requested method signature!";
    }
    if (object && mObjectPath.empty()) {
        hx::threading::ReaderLock guard(object);
        mObjectPath = object->mPath;
    }
    return type && !mMethodName.empty() ? type->GetMethod(mMethodName) : nullptr;
}

bool AdressLabel::FinishAdressLabel(const IExternizable* object, const MethodInfo* method)
{
    if (!object) {
        return false;
    }
    hx::threading::UpgradeReaderLock exclusive(object);
    if (method) {
        mMethodKind = method->mAttributes;
    } else if (const TypeInfo* type = object->GetTypeInfo()) {
        if (const MethodInfo* named = type->GetMethod(mMethodName)) {
            mMethodKind = named->mAttributes;
        }
    }
    return InitializeDestinations(object, method);
}

bool AdressLabel::InitializeDestinations(const IExternizable* object, const MethodInfo*)
{
    bool valid = false;
    if (mDestination != kNoChannel) {
        valid = mDestination != mExcludedChannel;
    } else if (mDestinationMask) {
        valid = MaskIsValid();
    } else if (mMethodKind & MethodInfo::IS_EVENT) {
        if (object->mSubscribers.height() == 0 || object->mSubscribers.RowCounts()[0] == 0) {
            return false;
        }
        mSubscriberCopy = std::make_shared<const hx::StatBitArray>(object->mSubscribers);
        mDestinationMask = mSubscriberCopy.get();
        valid = MaskIsValid();
    } else {
        if (mMethodKind & MethodInfo::IS_REQUEST) {
            mDestination = object->mBoundChannel;
        } else if (mMethodKind & MethodInfo::IS_OTHER) {
            mDestination = kAllChannels;
        } else if (object->mDefaultDestination != kNoChannel) {
            mDestination = object->mDefaultDestination;
        } else {
            mDestination = SerializationContext::GetSender();
        }
        valid = HasValidDestination();
    }
    if (valid && (mMethodKind & (MethodInfo::IS_EVENT | MethodInfo::IS_RESPONSE))) {
        // Events and responses name the object from the receiver's side.
        if (hx::smart_ptr::Ptr<RPC_Server> server = object->mRpcServer) {
            mObjectPath = server->GetNetworkAddress() + mObjectPath;
        }
    }
    return valid;
}

}  // namespace sl
