#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SmartPtr.h"

namespace hx::xml {

// A string stream with the current indentation level of the items written
// into it. Used by one thread at a time.
class XMLBuffer {
public:
    XMLBuffer() = default;
    virtual ~XMLBuffer() = default;

    float Level() const { return levels.back(); }
    void Indent() { levels.back() += 1; }
    void Outdent() { levels.back() -= 1; }

    std::vector<float> levels{0.0f};
    std::stringstream stream{std::ios::in | std::ios::out};
};

// Writes four blanks per level of the buffer.
XMLBuffer& tab(XMLBuffer& buffer);

// Appends text, escaped for XML and cut at its first NUL, to the stream.
void MakeStringXMLConform(std::stringstream& stream, const std::string& text);

// One piece of XML that writes itself into a buffer. Items are ordered by
// their order number inside an element; equal numbers keep the order of
// adding.
class XmlOut : public hx::smart_ptr::Obj {
public:
    using Ptr = hx::smart_ptr::Ptr<XmlOut>;

    explicit XmlOut(int32_t orderNumber = 0) : mOrderNumber(orderNumber) {}

    virtual XMLBuffer& operator<<(XMLBuffer& buffer) const = 0;
    int32_t OrderNumber() const { return mOrderNumber; }

    struct Order4Number {
        bool operator()(const Ptr& a, const Ptr& b) const { return a->OrderNumber() < b->OrderNumber(); }
    };
    using Items = std::multiset<Ptr, Order4Number>;

private:
    int32_t mOrderNumber;
};

inline XMLBuffer& operator<<(XMLBuffer& buffer, const XmlOut& item)
{
    return item << buffer;
}

// Local date and time as 2009-03-07T08:05:09.
class DateAndTime : public XmlOut {
public:
    explicit DateAndTime(std::time_t time, int32_t orderNumber = 0) : XmlOut(orderNumber), mTime(time) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) const override;

private:
    std::time_t mTime;
};

class Number : public XmlOut {
public:
    explicit Number(int32_t value, int32_t orderNumber = 0) : XmlOut(orderNumber), mValue(value) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) const override;

private:
    int32_t mValue;
};

class String : public XmlOut {
public:
    explicit String(std::string text, int32_t orderNumber = 0) : XmlOut(orderNumber), mText(std::move(text)) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) const override;

private:
    std::string mText;
};

// A file path, written with forward slashes.
class Path : public XmlOut {
public:
    explicit Path(std::string path, int32_t orderNumber = 0) : XmlOut(orderNumber), mPath(std::move(path)) {}
    XMLBuffer& operator<<(XMLBuffer& buffer) const override;

private:
    std::string mPath;
};

class Attribute : public XmlOut {
public:
    Attribute(std::string name, XmlOut::Ptr value, int32_t orderNumber = 0)
        : XmlOut(orderNumber), mName(std::move(name)), mValue(std::move(value))
    {
    }
    XMLBuffer& operator<<(XMLBuffer& buffer) const override;

private:
    std::string mName;
    XmlOut::Ptr mValue;
};

class Element : public XmlOut {
public:
    explicit Element(std::string name, int32_t orderNumber = 0) : XmlOut(orderNumber), mName(std::move(name)) {}

    Element& AddChild(XmlOut::Ptr child);
    Element& AddAttribute(hx::smart_ptr::Ptr<Attribute> attribute);
    Element& AddAttribute(std::string name, XmlOut::Ptr value);
    // Lines are written as given, unescaped.
    Element& AddTextLine(std::string line);

    XMLBuffer& operator<<(XMLBuffer& buffer) const override;

private:
    bool IsEmpty() const { return mChildren.empty() && mTextLines.empty(); }

    std::string mName;
    Items mChildren;
    Items mAttributes;
    std::vector<std::string> mTextLines;
};

}  // namespace hx::xml
