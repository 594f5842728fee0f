#pragma once

#include "reflection/ClassVersion.h"

namespace sl {

// The class-version records that the layers of a stack announce to the
// peer, exactly as the layers have always written them: the missing and
// extra dollar signs and the trailing blanks of the revision texts are part
// of what older peers parse.
ClassVersion SignatureEncoderLayerVersion();
ClassVersion SignatureDecoderLayerVersion();
// Type 4: the negotiation sends it in none of its lists.
ClassVersion CheckSumLayerVersion();
ClassVersion QoSLayerVersion();
ClassVersion NegotiationLayerVersion();
ClassVersion EncryptionLayerVersion();
ClassVersion AuthenticationLayerVersion();
// The transport of the tunnel stacks announces itself under the direct
// socket layer's name with revisions of its own.
ClassVersion NetworkLayerVersion();
ClassVersion DirectSocketLayerVersion();
ClassVersion LocalConnectionLayerVersion();

}  // namespace sl
