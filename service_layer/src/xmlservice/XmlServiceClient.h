#pragma once

#include <string>

#include "ErrorID.h"
#include "Signal.h"
#include "XmlServiceRMI.h"
#include "reflection/Handle.h"

namespace service_layer {

// The session end of the XML string channel: sends texts stamped with the
// sender handle and hands every received one on with the own handle first.
// Threads: WriteXmlString on any thread; received strings are emitted under
// the domain lock on the delivery thread, so a receiver bound to another
// thread gets copies queued there.
class XmlServiceClient : public XmlServiceRMI {
public:
    // (own handle, the sender's handle, the text).
    using ReceivedString = hx::delegate::signal3<varno::Handle, varno::Handle, std::string, void, true>;

    XmlServiceClient(DomainProperty property, varno::Handle own, varno::Handle sender, ServicePrio prio);

    // To every receiver of the domain; sl_ConnectionClosed before the call
    // has an id (no receiver yet), else the domain's send result. A text
    // that cannot be sent is not kept.
    hx::ErrorID WriteXmlString(const std::string& text);
    void HandleWriteXmlString(varno::Handle& sender, std::string& text) override;

    ReceivedString& GetReceivedStringEvent() { return mReceivedString; }

    ReceivedString mReceivedString;
    const varno::Handle mOwnHandle;
    const varno::Handle mSenderHandle;
};

}  // namespace service_layer
