#pragma once

// What the tests of the RPC server's built-in objects need around a server:
// a thread that handles a peer's message, and the calls a server sent to a
// recording sink, read back from their XML text.

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "rpc/RPC_Server.h"
#include "reflection/SerializationContext.h"
#include "SmartPtr.h"
#include "TestSinks.h"

namespace sl::test {

// For its lifetime the calling thread handles a message that came from the
// channel sender, at server when one is given (as the server's dispatch
// does).
class HandlingMessage {
public:
    explicit HandlingMessage(int32_t sender, RPC_Server* server = nullptr) : mServer(server != nullptr)
    {
        SerializationContext* context = SerializationContext::GetSerializationContext();
        context->mSenders.push_back(sender);
        if (server) {
            context->PushCurrentRPC_Server(hx::smart_ptr::Ptr<RPC_Server>(server), false);
        }
    }
    ~HandlingMessage()
    {
        SerializationContext* context = SerializationContext::GetSerializationContext();
        if (mServer) {
            context->PopCurrentRPC_Server();
        }
        context->mSenders.pop_back();
    }
    HandlingMessage(const HandlingMessage&) = delete;
    HandlingMessage& operator=(const HandlingMessage&) = delete;

private:
    bool mServer;
};

// One command of a sent message: target, method and the "val" texts of its
// values in document order.
struct SentCall {
    std::string mReference;
    std::string mMethod;
    std::vector<std::string> mValues;
};

inline void CollectValues(const pugi::xml_node& node, std::vector<std::string>& values)
{
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (std::string(child.name()) == "Val") {
            values.push_back(child.attribute("val").value());
        }
        CollectValues(child, values);
    }
}

inline std::vector<SentCall> CallsIn(const std::string& text)
{
    std::vector<SentCall> calls;
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_minimal, pugi::encoding_utf8)) {
        ADD_FAILURE() << "not XML: " << text;
        return calls;
    }
    for (pugi::xml_node command : document.child("Msg").children("Cmd")) {
        SentCall call{command.attribute("ref").value(), command.attribute("foo").value(), {}};
        CollectValues(command, call.mValues);
        calls.push_back(std::move(call));
    }
    return calls;
}

// Every call the sink received, in order; the texts are kept for xmllint.
inline std::vector<SentCall> CallsTo(const RecordingSink& sink, std::vector<std::string>* texts = nullptr)
{
    std::vector<SentCall> calls;
    for (const SinkConnector::Package& package : sink.Packages()) {
        const std::string text = PacketText(*package);
        if (texts) {
            texts->push_back(text);
        }
        for (SentCall& call : CallsIn(text)) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

}  // namespace sl::test
