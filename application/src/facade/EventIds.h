#pragma once

// The event ids of the session component's callbacks, each named once. The
// numbers travel on the wire and key every callback table; ids the server
// chooses on its own are passed through unnamed.

#include "facade/SessionRecords.h"

namespace varno::events {

// Answers and notices of the component itself.
inline constexpr EventId kSessionCreated = 0;  // answer to a create request
inline constexpr EventId kSessionClosed = 1;   // error 57 unless this side asked to close
inline constexpr EventId kSessionEntered = 2;  // answer to an enter request
inline constexpr EventId kSessionLeft = 3;     // this side was disconnected
inline constexpr EventId kDetectionDone = 4;
inline constexpr EventId kProxyLoginRequested = 5;
inline constexpr EventId kSessionPasswordRequested = 6;  // error 45
inline constexpr EventId kEncryptionKeyRequested = 7;    // error 46

// Session elements, from the connection server.
inline constexpr EventId kSessionInformation = 8;
inline constexpr EventId kRoomCreated = 9;
inline constexpr EventId kRoomEvent = 10;
inline constexpr EventId kRoomInformation = 11;
inline constexpr EventId kRoomAddressedEvent = 12;  // 12, 13: addressed to one room
inline constexpr EventId kRoomAddressedEvent2 = 13;
inline constexpr EventId kServicePointCreated = 14;  // also addressed to one service point
inline constexpr EventId kServicePointEvent = 15;
inline constexpr EventId kServicePointInformation = 16;
inline constexpr EventId kServicePointAddressedEvent = 17;  // 17, 18: addressed to one service point
inline constexpr EventId kServicePointAddressedEvent2 = 18;

// Transfers.
inline constexpr EventId kSendingRequested = 19;  // this side sends: service point, transfer
inline constexpr EventId kReceivingRequested = 20;
inline constexpr EventId kTransferStopAsked = 21;  // the stage asks this side to stop
inline constexpr EventId kRequestAccepted = 22;
inline constexpr EventId kRequestRefused = 23;
inline constexpr EventId kTransferEstablished = 24;  // with an error: the transfer failed
inline constexpr EventId kTransferBegan = 26;        // per service point: service point, transfer, user
inline constexpr EventId kTransferBegan2 = 27;       // the second direction
inline constexpr EventId kTransferEnded = 28;
inline constexpr EventId kTransferEnded2 = 29;

// Users.
inline constexpr EventId kAllUsers = 30;
inline constexpr EventId kUserInformation = 31;
inline constexpr EventId kUserEntered = 32;
inline constexpr EventId kUserLeft = 33;

// Shared windows and the received desktop picture.
inline constexpr EventId kWindowAdded = 34;
inline constexpr EventId kWindowRemoved = 35;
inline constexpr EventId kWindowChanged = 36;
inline constexpr EventId kDesktopPartChanged = 37;
inline constexpr EventId kDesktopSizeChanged = 38;
inline constexpr EventId kDesktopPictureReallocated = 39;
inline constexpr EventId kInitialText = 40;  // memory block from the server

// Blocks.
inline constexpr EventId kRemoteBlockOffered = 55;
inline constexpr EventId kRemoteBlockWithdrawn = 57;
inline constexpr EventId kBlockInformation = 65;
inline constexpr EventId kDownloadEnded = 67;
// The handle-list answer of a block query; the file-transfer provider raises
// it as well when a directory download ended, with the directory's items.
inline constexpr EventId kAvailableBlocks = 68;
inline constexpr EventId kLocalBlockMounted = 72;
inline constexpr EventId kLocalBlockWithdrawn = 74;
inline constexpr EventId kLocalClipboardChanged = 83;

// Providers' own notices.
inline constexpr EventId kViewerFocusGained = 85;
inline constexpr EventId kViewerFocusLost = 86;
inline constexpr EventId kXmlStringReceived = 87;

inline constexpr EventId kAnswerWithoutRequest = 89;  // an enter answer nobody asked for

// The ids the per-object table routes (room, service point, block connection).
constexpr bool IsAddressedEvent(EventId id)
{
    return id == kRoomAddressedEvent || id == kRoomAddressedEvent2 || id == kServicePointCreated ||
           id == kServicePointEvent || id == kServicePointAddressedEvent || id == kServicePointAddressedEvent2;
}

// The ids of the service-point triple tables.
constexpr bool IsTripleHandleEvent(EventId id)
{
    return id >= kTransferBegan && id <= kTransferEnded2;
}

}  // namespace varno::events
