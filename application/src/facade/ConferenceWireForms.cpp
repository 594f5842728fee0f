#include "ConferenceWireForms.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "ErrorID.h"
#include "FullLog.h"

namespace varno::wire {

static_assert(sizeof(Handle) == 8 && std::is_trivially_copyable_v<Handle>,
              "a handle in memory is its two words, word 0 first");

bool WriteCount(sl::SerialScatterGather& package, size_t count, const char* what)
{
    if (package.mError != hx::NoError) {
        return false;
    }
    if (count > kMaxCount) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << what << " of " << count << " entries on port " << package.mClassId
                                  << " refused: at most " << kMaxCount << " fit";
        package.SetError(hx::hx_WrongParameter);
        return false;
    }
    const int16_t field = static_cast<int16_t>(count);
    package.WriteBytes(&field, sizeof(field));
    return true;
}

void WriteHandles(sl::SerialScatterGather& package, const Handle* handles, size_t count)
{
    if (count != 0) {
        package.WriteBytes(handles, static_cast<uint32_t>(count * sizeof(Handle)));
    }
}

bool ReadCount(sl::SerialScatterGather& package, size_t itemBytes, size_t lists, size_t& count, const char* what)
{
    int16_t field = 0;
    if (!package.ReadBytes(&field, sizeof(field))) {
        return false;
    }
    if (field < 0 || size_t(field) * itemBytes * lists > package.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << what << " of " << field << " entries on port " << package.mClassId
                                  << " refused: " << package.size() << " bytes remain";
        package.SetError(hx::sl_DataContentError);
        return false;
    }
    count = size_t(field);
    return true;
}

bool ReadHandles(sl::SerialScatterGather& package, std::vector<Handle>& handles, size_t count)
{
    handles.resize(count);
    return count == 0 || package.ReadBytes(handles.data(), static_cast<uint32_t>(count * sizeof(Handle)));
}

void WriteHandleList(sl::SerialScatterGather& package, const std::vector<Handle>& handles)
{
    if (WriteCount(package, handles.size(), "handle list")) {
        WriteHandles(package, handles.data(), handles.size());
    }
}

bool ReadHandleList(sl::SerialScatterGather& package, std::vector<Handle>& handles)
{
    size_t count = 0;
    return ReadCount(package, sizeof(Handle), 1, count, "handle list") && ReadHandles(package, handles, count);
}

}  // namespace varno::wire

namespace sl {

void SerialArgument<varno::MemoryBlock>::Write(SerialScatterGather& package, const varno::MemoryBlock& value)
{
    if (value.mSize != 0 && !value.mData) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "memory block of " << value.mSize << " bytes on port "
                                  << package.mClassId << " has no data";
        package.SetError(hx::hx_WrongParameter);
        return;
    }
    if (!varno::wire::WriteCount(package, value.mSize, "memory block")) {
        return;
    }
    if (value.mSize != 0) {
        package.WriteBytes(value.mData, value.mSize);
    }
    package.WriteString(value.mText);
}

bool SerialArgument<varno::MemoryBlock>::Read(SerialScatterGather& package, varno::MemoryBlock& value)
{
    size_t length = 0;
    if (!varno::wire::ReadCount(package, 1, 1, length, "memory block")) {
        return false;
    }
    std::shared_ptr<uint8_t[]> storage;
    if (length != 0) {
        storage.reset(new uint8_t[length]);
        package.ReadBytes(storage.get(), static_cast<uint32_t>(length));
    }
    std::string text;
    if (!package.ReadString(text)) {
        return false;
    }
    value.mStorage = storage;
    value.mData = storage.get();
    value.mSize = static_cast<uint32_t>(length);
    value.mText = std::move(text);
    return true;
}

void SerialArgument<varno::SessionSettings>::Write(SerialScatterGather& package, const varno::SessionSettings& value)
{
    // The local password stays here: an empty text travels in its place.
    package << value.mSessionId << value.mReservedText << value.mSessionPassword << std::string()
            << value.mCreateParameter << value.mApplicationIdMarker << value.mApplicationId << value.mSpareNumber1
            << value.mSpareNumber2 << value.mSpareText1 << value.mSpareText2;
}

bool SerialArgument<varno::SessionSettings>::Read(SerialScatterGather& package, varno::SessionSettings& value)
{
    package >> value.mSessionId >> value.mReservedText >> value.mSessionPassword >> value.mLocalPassword >>
        value.mCreateParameter >> value.mApplicationIdMarker >> value.mApplicationId >> value.mSpareNumber1 >>
        value.mSpareNumber2 >> value.mSpareText1 >> value.mSpareText2;
    return package.mError == hx::NoError;
}

void SerialArgument<varno::UserInformation>::Write(SerialScatterGather& package, const varno::UserInformation& value)
{
    package << value.mUserHandle << value.mUserName << value.mExtraText1 << value.mUserNumber
            << value.mUserSessionIndex << value.mPrimaryUserColor << value.mSecondaryUserColor << value.mExtraNumber1
            << value.mExtraNumber2 << value.mCustomXmlData << value.mExtraHandle << value.mExtraText2;
}

bool SerialArgument<varno::UserInformation>::Read(SerialScatterGather& package, varno::UserInformation& value)
{
    package >> value.mUserHandle >> value.mUserName >> value.mExtraText1 >> value.mUserNumber >>
        value.mUserSessionIndex >> value.mPrimaryUserColor >> value.mSecondaryUserColor >> value.mExtraNumber1 >>
        value.mExtraNumber2 >> value.mCustomXmlData >> value.mExtraHandle >> value.mExtraText2;
    return package.mError == hx::NoError;
}

void SerialArgument<varno::SessionInformation>::Write(SerialScatterGather& package,
                                                      const varno::SessionInformation& value)
{
    package << value.mSessionId << value.mRooms << value.mSecondHandles << value.mValue << value.mSecondText;
}

bool SerialArgument<varno::SessionInformation>::Read(SerialScatterGather& package, varno::SessionInformation& value)
{
    package >> value.mSessionId >> value.mRooms >> value.mSecondHandles >> value.mValue >> value.mSecondText;
    return package.mError == hx::NoError;
}

void SerialArgument<varno::RoomInformation>::Write(SerialScatterGather& package, const varno::RoomInformation& value)
{
    package << value.mServicePoints << value.mSecondHandles << value.mRoom << value.mName << value.mFlag
            << value.mSecondText;
}

bool SerialArgument<varno::RoomInformation>::Read(SerialScatterGather& package, varno::RoomInformation& value)
{
    package >> value.mServicePoints >> value.mSecondHandles >> value.mRoom >> value.mName >> value.mFlag >>
        value.mSecondText;
    return package.mError == hx::NoError;
}

void SerialArgument<varno::BlockInformation>::Write(SerialScatterGather& package, const varno::BlockInformation& value)
{
    package << value.mSize << value.mTransferred << value.mName << value.mFirstHandle << value.mOwnerHandle
            << value.mBlockHandle << value.mParentHandle << value.mTrailingNumber << value.mDescription;
}

bool SerialArgument<varno::BlockInformation>::Read(SerialScatterGather& package, varno::BlockInformation& value)
{
    package >> value.mSize >> value.mTransferred >> value.mName >> value.mFirstHandle >> value.mOwnerHandle >>
        value.mBlockHandle >> value.mParentHandle >> value.mTrailingNumber >> value.mDescription;
    return package.mError == hx::NoError;
}

}  // namespace sl
