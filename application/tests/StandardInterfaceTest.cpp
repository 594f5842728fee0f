// The session component's catalogue, handles, stream transfers, block
// connections, properties and XML strings over the in-memory pair, the
// requests decoded by the server's end on the far end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentTestSupport.h"
#include "ServiceProviderForXmlTransfer.h"

namespace al::test {
namespace {

using varno::Handle;
using varno::ServiceInformation;
using Factory = varno::VarnoServiceFactory;
using Calls = ConferenceCommandRMI;

constexpr uint32_t kNoIdWord0Low = 0xFFFFFF;

class StandardInterfaceTest : public ComponentPairTest {};

TEST_F(StandardInterfaceTest, CatalogueAnswersFromItsTable)
{
    struct Row {
        uint32_t type;
        hx::ErrorID result;
        const char* name;
        bool stream;
        bool block;
        int32_t first;
    };
    const Row rows[] = {
        {1, hx::NoError, "DesktopTransferService", true, false, 1},
        {2, hx::vuror_ObsoleteFeature, "MouseTransferService", true, false, 1},
        {3, hx::NoError, "RemoteControlService", true, false, 1},
        {4, hx::NoError, "PointerMouseService", true, false, -1},
        {5, hx::NoError, "ClipboardTransferService", false, true, -1},
        {7, hx::NoError, "ShareBasedFileTransferService", false, true, -1},
        {9, hx::NoError, "XmlTransferService with high priority", true, false, -1},
        {10, hx::NoError, "XmlTransferService with low priority", true, false, -1},
    };
    for (const Row& row : rows) {
        ServiceInformation info;
        EXPECT_EQ(mA->Services_GetServiceInformation(row.type, info), row.result) << row.type;
        EXPECT_EQ(info, (ServiceInformation{row.name, row.type, row.stream, row.block, row.first, -1})) << row.type;
    }
    const ServiceInformation untouched{"kept", 77, true, true, 5, 6};
    for (uint32_t type : {0u, 6u, 8u, 11u, 0x7FFFFFFFu}) {
        ServiceInformation info = untouched;
        EXPECT_EQ(mA->Services_GetServiceInformation(type, info), hx::vuror_ServiceTypeUnknown) << type;
        EXPECT_EQ(info, untouched) << type;
    }
}

TEST_F(StandardInterfaceTest, GetServicesKeepsEarlierElements)
{
    std::vector<varno::ServiceTypeId> types = {42, 2};
    EXPECT_EQ(mA->Services_GetServices(types), hx::NoError);
    EXPECT_EQ(types, (std::vector<varno::ServiceTypeId>{42, 2, 1, 3, 4, 7, 5, 9, 10}));
}

}  // namespace
}  // namespace al::test
