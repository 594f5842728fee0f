#pragma once

#include "replication/SinkConnector.h"
#include "replication/SourceConnector.h"

namespace sl {

// One endpoint that is a package source and a package sink at once: the
// connector base of the RPC server. Abstract; the sink part's lock is the
// endpoint's lock.
class SourceSinkConnector : public SourceConnector, public SinkConnector {
public:
    using Package = SinkConnector::Package;

    SourceSinkConnector() = default;
    ~SourceSinkConnector() override = default;
};

}  // namespace sl
