#include "session/LayerVersions.h"

namespace sl {

ClassVersion SignatureEncoderLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "SignatureEncoderLayer", "$Revision: 1.13 $", "Revision: 1.9 ");
}

ClassVersion SignatureDecoderLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "SignatureDecoderLayer", "$Revision: 1.10 $",
                        "Revision: 1.1.2.2 ");
}

ClassVersion CheckSumLayerVersion()
{
    return ClassVersion(static_cast<ClassVersion::Type>(4), "CheckSumLayer", "$Revision: 1.29 $", "Revision: 1.0 ");
}

ClassVersion QoSLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "QoSLayer", "$Revision: 1.114 $", "Revision: 1.106 ");
}

ClassVersion NegotiationLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "NegotiationLayer", "$Revision: 1.23 $",
                        "Revision: 1.1.2.12 $");
}

ClassVersion EncryptionLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "EncryptionLayer", "$Revision: 1.34 $", "Revision: 1.0 ");
}

ClassVersion AuthenticationLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "AuthenticationLayer", "$Revision: 1.43 $", "Revision: 1 $");
}

ClassVersion NetworkLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "TcpIpDirectLayer_w_Select", "Revision: 1.72.0.0 ",
                        "$Revision: 1.62 ");
}

ClassVersion DirectSocketLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "TcpIpDirectLayer_w_Select", "$Revision: 1.83 $",
                        "$Revision: 1.62 ");
}

ClassVersion LocalConnectionLayerVersion()
{
    return ClassVersion(ClassVersion::PROTOCOL_LAYER, "LocalConnectionLayer", "$Revision: 1.4 $", "$Revision: 1.3 ");
}

}  // namespace sl
