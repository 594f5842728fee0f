#pragma once

// Packets of XML call messages as the tests look at them: their text, their
// appendix, packets made from a text, and the check of a text with xmllint.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ErrorID.h"
#include "ExternalTool.h"
#include "reflection/ISerializable.h"
#include "reflection/RpcProperty.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "reflection/XmlMessage.h"
#include "mem/MemoryAtomList.h"
#include "xml/XmlPrinter.h"

namespace sl::test {

inline std::string TextOf(const hx::mem::MemoryAtomList& list)
{
    std::string text(list.size(), '\0');
    list.copy(text.data());
    return text;
}

inline std::string PacketText(const SerialScatterGather& packet)
{
    return TextOf(packet.mSecondList);
}

// A packet as a peer sends it: text and appendix bytes.
inline hx::smart_ptr::Ptr<SerialScatterGather> PacketFromText(const std::string& text,
                                                              const std::string& appendix = std::string())
{
    hx::smart_ptr::Ptr<SerialScatterGather> packet(new SerialScatterGather());
    packet->mSecondList.push_back(text.data(), static_cast<uint32_t>(text.size()));
    packet->push_back(appendix.data(), static_cast<uint32_t>(appendix.size()));
    packet->mClassId = 0;
    return packet;
}

// The text as the XML printer writes it after parsing it raw: a written
// message's text is exactly that, but for the empty text of an empty array,
// which parsing does not keep.
inline std::string PrintedAgain(const std::string& text)
{
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size(), pugi::parse_minimal, pugi::encoding_utf8);
    std::string printed;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        hx::xml::PrintXml(printed, child, true);
    }
    return printed;
}

inline std::string WithEmptyTextsClosed(std::string text)
{
    for (size_t at = text.find("></Val>"); at != std::string::npos; at = text.find("></Val>", at)) {
        text.replace(at, 7, "/>");
    }
    return text;
}

// The text of a message holding only the given value.
template <class T>
std::string TextOfValue(const T& value)
{
    hx::smart_ptr::Ptr<XmlMessage> message(new XmlMessage());
    RpcProperty<T>::Serialize(*message, const_cast<T*>(&value));
    const std::string text = PacketText(*message->GetBinaryPackage());
    EXPECT_EQ(PrintedAgain(text), WithEmptyTextsClosed(text));
    return text;
}

// The message text around value lines written at the first level.
inline std::string MessageAround(const std::string& lines)
{
    return "<Msg>\n" + lines + "</Msg>\n";
}

// True when xmllint finds every text well-formed (one run for all).
inline bool XmlLintAccepts(const std::vector<std::string>& texts)
{
    std::vector<std::unique_ptr<hx::test::TempFile>> files;
    std::string command = "xmllint --noout";
    for (const std::string& text : texts) {
        files.push_back(std::make_unique<hx::test::TempFile>(std::vector<uint8_t>(text.begin(), text.end())));
        if (!files.back()->ok()) {
            return false;
        }
        command += " " + files.back()->path();
    }
    return hx::test::RunCommand(command + " 2>/dev/null").has_value();
}

inline bool XmlLintAccepts(const std::string& text)
{
    return XmlLintAccepts(std::vector<std::string>{text});
}

// A serialisable record that describes no type of its own writes and reads
// itself; every other value goes through its marshaller.
template <class T>
constexpr bool kWritesItself =
    std::is_base_of_v<ISerializable, T> && rpc_property::KindOf<T>() == rpc_property::Kind::Unknown;

// Writes the value into a fresh message, takes the packet and reads the
// value back into read from a message loaded from it; the reading message's
// fault, if any.
template <class T>
hx::ErrorID RoundTripInto(const T& value, T& read, std::string* text = nullptr)
{
    hx::smart_ptr::Ptr<XmlMessage> writer(new XmlMessage());
    if constexpr (kWritesItself<T>) {
        value.Serialize(*writer);
    } else {
        RpcProperty<T>::Serialize(*writer, const_cast<T*>(&value));
    }
    const hx::smart_ptr::Ptr<SerialScatterGather> packet = writer->GetBinaryPackage();
    if (text) {
        *text = PacketText(*packet);
        EXPECT_EQ(PrintedAgain(*text), WithEmptyTextsClosed(*text));
    }
    hx::smart_ptr::Ptr<XmlMessage> reader(new XmlMessage(*packet));
    if constexpr (kWritesItself<T>) {
        read.Deserialize(*reader);
    } else {
        RpcProperty<T>::Deserialize(&read, *reader);
    }
    return reader->GetReadError();
}

// The same, read back into a default value.
template <class T>
T RoundTrip(const T& value, std::string* text = nullptr)
{
    T read{};
    RoundTripInto(value, read, text);
    return read;
}

}  // namespace sl::test
