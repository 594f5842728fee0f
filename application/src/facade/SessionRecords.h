#pragma once

// The plain records of the session component: what the server reports about
// a session, a room and a block, the settings a session is entered with, the
// memory blocks and handle lists of the conference calls, and the settings
// the application opens a connection with. Values: copied whenever an event
// is queued to another thread; no lock of their own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"

namespace varno {

using EventId = uint32_t;
using ServiceTypeId = uint32_t;
// The facade's modifier word, passed on unchanged.
using InputModifier = service_layer::InputEvents::MODIFIERS;

// A list of handles as the conference calls carry it.
class HandleListWrapper : public std::vector<Handle> {
public:
    using std::vector<Handle>::vector;
    HandleListWrapper() = default;
    explicit HandleListWrapper(const std::vector<Handle>& handles) : std::vector<Handle>(handles) {}
};

// A block of bytes with a text. A block being sent may point at the
// sender's bytes; a received block owns its bytes in mStorage, which its
// copies share, so a copy queued to another thread stays valid until the
// last copy goes.
struct MemoryBlock {
    MemoryBlock() = default;
    MemoryBlock(const void* data, uint32_t size, std::string text)
        : mData(data), mSize(size), mText(std::move(text))
    {
    }

    const void* mData = nullptr;
    uint32_t mSize = 0;
    std::string mText;
    std::shared_ptr<const uint8_t[]> mStorage;
};

// What the session is entered or created with. Twelve members; the fourth
// text and the sixth number stay local (see ConferenceWireForms.h).
struct SessionSettings {
    std::string mSessionId;
    std::string mReservedText;
    std::string mSessionPassword;
    std::string mLocalPassword;
    uint32_t mCreateParameter = 0;
    uint32_t mApplicationIdMarker = 0;
    uint32_t mApplicationId = 0;
    uint32_t mSpareNumber1 = 0;
    uint32_t mSpareNumber2 = 0;
    uint32_t mConnectionKind = 0;
    std::string mSpareText1;
    std::string mSpareText2;

    bool operator==(const SessionSettings&) const = default;
};

// What the server reports about the session.
struct SessionInformation {
    std::string mSessionId;
    std::vector<Handle> mRooms;
    std::vector<Handle> mSecondHandles;
    uint32_t mValue = 0;
    std::string mSecondText;

    bool operator==(const SessionInformation&) const = default;
};

// What the server reports about one room.
struct RoomInformation {
    std::vector<Handle> mServicePoints;
    std::vector<Handle> mSecondHandles;
    Handle mRoom;
    std::string mName;
    bool mFlag = false;
    std::string mSecondText;

    bool operator==(const RoomInformation&) const = default;
};

// The description of one block (a file or a directory).
struct BlockInformation {
    uint32_t mServiceType = 0;
    // 1 file, 2 directory.
    uint32_t mKind = 0;
    uint32_t mCreationTime = 0;
    uint32_t mSize = 0;
    uint32_t mTransferred = 0;
    std::string mName;
    Handle mFirstHandle;
    Handle mOwnerHandle;
    Handle mBlockHandle;
    Handle mParentHandle;
    uint32_t mTrailingNumber = 0;
    std::string mDescription;

    bool operator==(const BlockInformation&) const = default;
};

// How the application wants to reach the servers. The two flags are the
// caller's to set before use.
struct ConnectionSettings {
    // Set: the detection chooses the access path.
    bool mAutoDetect;
    std::string mProxyAddress;
    // Decimal text.
    std::string mProxyPort;
    // True when no proxy is used.
    bool mDirectConnection;
};

// How a shared window may be seen: 0 hidden, 1 its shape only, 2 its content.
using ViewMode = uint32_t;

// The description of one service type of the catalogue; nothing in the
// system reads the two counts.
struct ServiceInformation {
    std::string mName;
    ServiceTypeId mType = 0;
    bool mStreamBased = false;
    bool mBlockBased = false;
    int32_t mFirstCount = 0;
    int32_t mSecondCount = 0;

    bool operator==(const ServiceInformation&) const = default;
};

// Nothing in the component reads it.
struct ApplicationServerLoginData {
    std::string mFirst;
    std::string mSecond;
};

}  // namespace varno
