#include "xml/XmlOut.h"

#include <algorithm>
#include <cstdio>

#include "xml/IQvlDomXMLParser.h"

namespace hx::xml {

XMLBuffer& tab(XMLBuffer& buffer)
{
    for (float level = buffer.Level(); level >= 1; level -= 1) {
        buffer.stream << "    ";
    }
    return buffer;
}

void MakeStringXMLConform(std::stringstream& stream, const std::string& text)
{
    stream << IQvlDomXMLParser::EncodeXMLQuoting(text.c_str());
}

XMLBuffer& DateAndTime::operator<<(XMLBuffer& buffer) const
{
    std::tm local{};
    if (!localtime_r(&mTime, &local)) {
        return buffer;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    buffer.stream << text;
    return buffer;
}

XMLBuffer& Number::operator<<(XMLBuffer& buffer) const
{
    buffer.stream << mValue;
    return buffer;
}

XMLBuffer& String::operator<<(XMLBuffer& buffer) const
{
    MakeStringXMLConform(buffer.stream, mText);
    return buffer;
}

XMLBuffer& Path::operator<<(XMLBuffer& buffer) const
{
    std::string path = mPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    MakeStringXMLConform(buffer.stream, path);
    return buffer;
}

XMLBuffer& Attribute::operator<<(XMLBuffer& buffer) const
{
    buffer.stream << ' ' << mName << "=\"";
    if (mValue) {
        *mValue << buffer;
    }
    buffer.stream << '"';
    return buffer;
}

Element& Element::AddChild(XmlOut::Ptr child)
{
    if (child) {
        mChildren.insert(std::move(child));
    }
    return *this;
}

Element& Element::AddAttribute(hx::smart_ptr::Ptr<Attribute> attribute)
{
    if (attribute) {
        mAttributes.insert(XmlOut::Ptr(attribute));
    }
    return *this;
}

Element& Element::AddAttribute(std::string name, XmlOut::Ptr value)
{
    return AddAttribute(hx::smart_ptr::Ptr<Attribute>(new Attribute(std::move(name), std::move(value))));
}

Element& Element::AddTextLine(std::string line)
{
    mTextLines.push_back(std::move(line));
    return *this;
}

XMLBuffer& Element::operator<<(XMLBuffer& buffer) const
{
    tab(buffer).stream << '<' << mName;
    for (const XmlOut::Ptr& attribute : mAttributes) {
        *attribute << buffer;
    }
    if (IsEmpty()) {
        buffer.stream << "/>";
        return buffer;
    }
    buffer.stream << ">\n";
    buffer.Indent();
    for (const XmlOut::Ptr& child : mChildren) {
        if (const auto* element = dynamic_cast<const Element*>(child.get())) {
            *element << buffer;
            // An empty element ends with "/>" and no line feed of its own.
            if (element->IsEmpty()) {
                buffer.stream << '\n';
            }
        } else {
            tab(buffer);
            *child << buffer;
            buffer.stream << '\n';
        }
    }
    for (const std::string& line : mTextLines) {
        tab(buffer).stream << line << '\n';
    }
    buffer.Outdent();
    tab(buffer).stream << "</" << mName << ">\n";
    return buffer;
}

}  // namespace hx::xml
