#include "ServicePointInformation.h"

#include "ConferenceWireForms.h"
#include "ErrorID.h"
#include "FullLog.h"

namespace varno {

namespace {

// One count for a pair of lists: the transfers are written with the users'.
void WritePair(sl::SerialScatterGather& package, const std::vector<Handle>& users,
               const std::vector<Handle>& transfers)
{
    if (package.mError != hx::NoError) {
        return;
    }
    if (transfers.size() < users.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "service point with " << users.size() << " users but "
                                  << transfers.size() << " transfers not written";
        package.SetError(hx::hx_WrongParameter);
        return;
    }
    if (wire::WriteCount(package, users.size(), "service point user list")) {
        wire::WriteHandles(package, users.data(), users.size());
        wire::WriteHandles(package, transfers.data(), users.size());
    }
}

bool ReadPair(sl::SerialScatterGather& package, std::vector<Handle>& users, std::vector<Handle>& transfers)
{
    size_t count = 0;
    return wire::ReadCount(package, sizeof(Handle), 2, count, "service point user list") &&
           wire::ReadHandles(package, users, count) && wire::ReadHandles(package, transfers, count);
}

}  // namespace

ServicePointInformation::ServicePointInformation()
    : rReceivingUsers(mReceivingUsers),
      rReceivingTransfers(mReceivingTransfers),
      rSendingTransfers(mSendingTransfers),
      rValueB(mValueB)
{
}

ServicePointInformation::ServicePointInformation(const ServicePointInformation& other)
    : mReceivingUsers(other.mReceivingUsers),
      mReceivingTransfers(other.mReceivingTransfers),
      mSendingUsers(other.mSendingUsers),
      mSendingTransfers(other.mSendingTransfers),
      mValueA(other.mValueA),
      mValueB(other.mValueB),
      rReceivingUsers(mReceivingUsers),
      rReceivingTransfers(mReceivingTransfers),
      rSendingTransfers(mSendingTransfers),
      rValueB(mValueB),
      mFirstHandle(other.mFirstHandle),
      mServicePoint(other.mServicePoint),
      mServiceType(other.mServiceType),
      mFlagA(other.mFlagA),
      mFlagB(other.mFlagB),
      mName(other.mName),
      mText(other.mText)
{
}

ServicePointInformation& ServicePointInformation::operator=(const ServicePointInformation& other)
{
    mReceivingUsers = other.mReceivingUsers;
    mReceivingTransfers = other.mReceivingTransfers;
    mSendingUsers = other.mSendingUsers;
    mSendingTransfers = other.mSendingTransfers;
    mValueA = other.mValueA;
    mValueB = other.mValueB;
    mFirstHandle = other.mFirstHandle;
    mServicePoint = other.mServicePoint;
    mServiceType = other.mServiceType;
    mFlagA = other.mFlagA;
    mFlagB = other.mFlagB;
    mName = other.mName;
    mText = other.mText;
    return *this;
}

bool ServicePointInformation::operator==(const ServicePointInformation& other) const
{
    return mReceivingUsers == other.mReceivingUsers && mReceivingTransfers == other.mReceivingTransfers &&
           mSendingUsers == other.mSendingUsers && mSendingTransfers == other.mSendingTransfers &&
           mValueA == other.mValueA && mValueB == other.mValueB && mFirstHandle == other.mFirstHandle &&
           mServicePoint == other.mServicePoint && mServiceType == other.mServiceType && mFlagA == other.mFlagA &&
           mFlagB == other.mFlagB && mName == other.mName && mText == other.mText;
}

sl::SerialScatterGather& ServicePointInformation::Serialize(sl::SerialScatterGather& package) const
{
    WritePair(package, mReceivingUsers, mReceivingTransfers);
    if (package.mError != hx::NoError) {
        return package;
    }
    package << mFirstHandle << mServicePoint;
    WritePair(package, mSendingUsers, mSendingTransfers);
    if (package.mError != hx::NoError) {
        return package;
    }
    package << mValueA << mValueB << mServiceType << mFlagA << mFlagB << mName << mText;
    return package;
}

sl::SerialScatterGather& ServicePointInformation::Deserialize(sl::SerialScatterGather& package)
{
    if (!ReadPair(package, mReceivingUsers, mReceivingTransfers)) {
        return package;
    }
    package >> mFirstHandle >> mServicePoint;
    if (!ReadPair(package, mSendingUsers, mSendingTransfers)) {
        return package;
    }
    package >> mValueA >> mValueB >> mServiceType >> mFlagA >> mFlagB >> mName >> mText;
    return package;
}

}  // namespace varno
