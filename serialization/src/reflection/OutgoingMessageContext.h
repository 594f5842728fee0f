#pragma once

namespace sl {

class AdressLabel;
class XmlMessage;

// Binds the calling thread's next pooled outgoing message to a label for
// the time a call is written into it; calls nest, one pooled message per
// level. Lives on the calling thread's stack.
class OutgoingMessageContext {
public:
    explicit OutgoingMessageContext(const AdressLabel* label);
    ~OutgoingMessageContext();
    OutgoingMessageContext(const OutgoingMessageContext&) = delete;
    OutgoingMessageContext& operator=(const OutgoingMessageContext&) = delete;

    // Emptied, bound to the label; owned by the thread's pool.
    XmlMessage* mMessage;
};

}  // namespace sl
