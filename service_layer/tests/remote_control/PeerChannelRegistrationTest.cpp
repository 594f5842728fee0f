// The class registrations of the peer channels that the service layer's
// start-up unit makes before main.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reflection/ClassVersion.h"
#include "pointer/RemoteOverlayPeerRMI.h"
#include "replication/Serial.h"
#include "pointer/ShowOwnMouseRMI.h"
#include "remote_control/RemoteControlPeerRMI.h"

namespace {

using service_layer::RemoteControlPeerRMI;
using service_layer::RemoteControlPeerServer;
using service_layer::RemoteOverlayPeerClient;
using service_layer::RemoteOverlayPeerRMI;
using service_layer::RemoteOverlayPeerServer;
using service_layer::ShowOwnMouseRMI;
using service_layer::ShowOwnMouseServer;
using sl::ClassVersion;
using sl::Serial;

struct Registration {
    const Serial::FullId& fullId;
    const ClassVersion& version;
    Serial::Factory factory;
    std::string name;
    uint16_t classId;
    ClassVersion::Numbers revision;
};

// The registered instances in registration order.
std::vector<Registration> Registrations()
{
    return {
        {ShowOwnMouseRMI<ShowOwnMouseServer>::ShowOwnMouseRMI_fullId, ShowOwnMouseRMI<ShowOwnMouseServer>::objVersion,
         &ShowOwnMouseRMI<ShowOwnMouseServer>::CreateObject, "class ShowOwnMouseRMI", 0xFED4, {1, 9, 0, 0}},
        {RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::RemoteOverlayPeerRMI_fullId,
         RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::objVersion,
         &RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::CreateObject, "class RemoteOverlayPeerRMI", 0xBAD3,
         {1, 7, 0, 0}},
        {RemoteControlPeerRMI<RemoteControlPeerServer>::RemoteControlPeerRMI_fullId,
         RemoteControlPeerRMI<RemoteControlPeerServer>::objVersion,
         &RemoteControlPeerRMI<RemoteControlPeerServer>::CreateObject, "class RemoteControlPeerRMI", 0x8FEA,
         {1, 8, 0, 0}},
        {RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::RemoteOverlayPeerRMI_fullId,
         RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::objVersion,
         &RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::CreateObject, "class RemoteOverlayPeerRMI", 0xBAD3,
         {1, 7, 0, 0}},
    };
}

TEST(PeerChannelRegistrationTest, IdsAndVersionsFollowTheClassNames)
{
    for (const Registration& row : Registrations()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.fullId.mName, row.name);
        EXPECT_EQ(row.fullId.mClassId, row.classId);
        EXPECT_EQ(ClassVersion::ClassIdOf(row.name), row.classId);
        EXPECT_EQ(row.version.mType, ClassVersion::SERIAL_CLASS);
        EXPECT_EQ(row.version.mClassId, row.classId);
        EXPECT_EQ(row.version.mVersion, row.revision);
        EXPECT_EQ(row.version.mCompatibleVersion, (ClassVersion::Numbers{1, 0, 0, 0}));
        EXPECT_EQ(row.factory(nullptr), nullptr) << "a peer never creates the channel by class id";
    }
}

TEST(PeerChannelRegistrationTest, OverlayNameStaysBoundToTheServerVariant)
{
    const auto& names = Serial::GetClassIdList();
    EXPECT_EQ(names.count("class RemoteOverlayPeerRMI"), 1u);
    ASSERT_TRUE(names.count("class RemoteOverlayPeerRMI"));
    EXPECT_EQ(names.at("class RemoteOverlayPeerRMI"), &RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::CreateObject);
    const auto& ids = Serial::GetClassId2Object();
    ASSERT_TRUE(ids.count(0xBAD3));
    EXPECT_EQ(ids.at(0xBAD3), &RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::CreateObject);

    // Each variant keeps a record of its own with the same id and name.
    const Serial::FullId& server = RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::RemoteOverlayPeerRMI_fullId;
    const Serial::FullId& client = RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::RemoteOverlayPeerRMI_fullId;
    EXPECT_NE(&server, &client);
    EXPECT_EQ(server.mClassId, client.mClassId);
    EXPECT_EQ(server.mName, client.mName);
    EXPECT_NE(&RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::objVersion,
              &RemoteOverlayPeerRMI<RemoteOverlayPeerClient>::objVersion);
}

TEST(PeerChannelRegistrationTest, OtherChannelsAreBoundToTheirFactories)
{
    const auto& names = Serial::GetClassIdList();
    const auto& ids = Serial::GetClassId2Object();
    ASSERT_TRUE(names.count("class ShowOwnMouseRMI") && names.count("class RemoteControlPeerRMI"));
    EXPECT_EQ(names.at("class ShowOwnMouseRMI"), &ShowOwnMouseRMI<ShowOwnMouseServer>::CreateObject);
    EXPECT_EQ(names.at("class RemoteControlPeerRMI"), &RemoteControlPeerRMI<RemoteControlPeerServer>::CreateObject);
    ASSERT_TRUE(ids.count(0xFED4) && ids.count(0x8FEA));
    EXPECT_EQ(ids.at(0xFED4), &ShowOwnMouseRMI<ShowOwnMouseServer>::CreateObject);
    EXPECT_EQ(ids.at(0x8FEA), &RemoteControlPeerRMI<RemoteControlPeerServer>::CreateObject);
    // Creating by class id makes nothing, for every channel.
    for (const uint16_t classId : {uint16_t{0xFED4}, uint16_t{0xBAD3}, uint16_t{0x8FEA}}) {
        EXPECT_EQ(Serial::CreateObject({1, classId}, nullptr), nullptr) << std::hex << classId;
    }
}

}  // namespace
