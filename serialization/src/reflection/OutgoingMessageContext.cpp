#include "reflection/OutgoingMessageContext.h"

#include "reflection/SerializationContext.h"

namespace sl {

OutgoingMessageContext::OutgoingMessageContext(const AdressLabel* label)
    : mMessage(SerializationContext::GetSerializationContext()->PushOutgoingMessage(label))
{
}

OutgoingMessageContext::~OutgoingMessageContext()
{
    SerializationContext::GetSerializationContext()->PopOutgoingMessage();
}

}  // namespace sl
