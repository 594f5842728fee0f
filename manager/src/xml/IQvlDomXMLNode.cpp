#include "xml/IQvlDomXMLNode.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "TextHelpers.h"

namespace hx::xml {

const char* const kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

int32_t IQvlDomXMLNode::GetLong(const char* path, int32_t defaultValue) const
{
    const std::string text = Get(path, "");
    if (text.empty()) {
        return defaultValue;
    }
    // Read as atol would, held to the 32 bits the value has.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

std::vector<unsigned char> IQvlDomXMLNode::GetBinary(const char* path) const
{
    return hx::ConvertBase64StringToBinaryBlob(Get(path, "").c_str());
}

bool IQvlDomXMLNode::SetBinary(const char* path, const void* data, uint32_t length)
{
    return Set(path, hx::ConvertBinaryBlob2Base64String(data, static_cast<long>(length)).c_str());
}

bool IQvlDomXMLNode::SetLong(const char* path, int32_t value)
{
    return Set(path, std::to_string(value).c_str());
}

}  // namespace hx::xml
