#include "XMLSettingsBackend.h"

#include <pugixml.hpp>

#include <cstring>
#include <filesystem>
#include <list>
#include <system_error>
#include <utility>
#include <vector>

#include "FullLog.h"
#include "system/Keychain.h"
#include "Settings.h"
#include "io/File.h"
#include "xml/IQvlDomXMLParser.h"
#include "xml/XmlDom_PugXml.h"

namespace {

// What the parser found wrong with a text the DOM did not take.
std::string ParseProblem(const char* text, size_t length)
{
    pugi::xml_document probe;
    const pugi::xml_parse_result parsed = probe.load_buffer(text, length, pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        return std::string("it is no well-formed XML: ") + parsed.description() + " after " +
               std::to_string(parsed.offset) + " bytes";
    }
    return probe.document_element() ? "its elements nest too deep" : "it holds no element";
}

}  // namespace

XMLSettingsBackend::XMLSettingsBackend() : m_rootName("settings")
{
    Clear();
}

void XMLSettingsBackend::Clear()
{
    m_rootNode = hx::xml::GetDomXmlParser()->GetXMLFromScratch(m_rootName.c_str());
}

bool XMLSettingsBackend::Refuse(std::string problem)
{
    mLoadProblem = std::move(problem);
    return false;
}

bool XMLSettingsBackend::Load(const std::string& name)
{
    mLoadProblem.clear();
    const hx::smart_ptr::Ptr<hx::xml::IQvlDomXMLParser> parser = hx::xml::GetDomXmlParser();
    hx::io::File file;
    if (!file.Open(name, "rb")) {
        // a file that is not there is no fault: the defaults serve
        std::error_code error;
        return std::filesystem::exists(name, error) ? Refuse("it cannot be opened") : false;
    }
    const int64_t length = file.Length64();
    if (length < 0) {
        return Refuse("its length cannot be read");
    }
    if (static_cast<uint64_t>(length) > kMaxFileSize) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "XML File size " << static_cast<uint64_t>(length) << " to big";
        return Refuse("it is larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    if (file.Read(buffer.data(), static_cast<unsigned long>(length)) != static_cast<unsigned long>(length)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Could not read " << name;
        return Refuse("it cannot be read");
    }
    file.Close();
    // The parser reads up to the first NUL: a file holding one is no XML,
    // whatever its first part would read as.
    if (const void* nul = std::memchr(buffer.data(), '\0', static_cast<size_t>(length))) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "XML file " << name << " holds a NUL byte";
        const auto before = static_cast<const char*>(nul) - buffer.data();
        return Refuse("it holds a NUL byte after " + std::to_string(before) + " bytes");
    }
    hx::smart_ptr::Ptr<hx::xml::IQvlDomXMLNode> document = parser->GetXMLFromString(buffer.data());
    if (!document || !document->GetNode("/*")) {
        return Refuse(ParseProblem(buffer.data(), static_cast<size_t>(length)));
    }
    m_rootNode = document;
    m_filename = name;
    MovePasswordToKeychain();
    return true;
}

void XMLSettingsBackend::MovePasswordToKeychain()
{
    const std::string path = XPath(Settings::kPasswordKey);
    if (!m_rootNode->GetNode(path.c_str())) {
        return;
    }
    const std::string password = m_rootNode->Get(path.c_str(), "");
    const platform::OSStatus status =
        platform::CurrentKeychain()->SetGenericPassword(Settings::kKeychainService, Settings::kPasswordKey, password);
    if (status != platform::noErr) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "The keychain did not take " << Settings::kPasswordKey << " (status "
                                  << status << "); it stays in " << m_filename;
        return;
    }
    // The DOM removes no element: the document is built again without it.
    hx::smart_ptr::Ptr<hx::xml::IQvlDomXMLNode> kept =
        hx::xml::GetDomXmlParser()->GetXMLFromScratch(m_rootName.c_str());
    const std::string root = "/" + m_rootName;
    const std::string others = root + "/*[name() != '" + Settings::kPasswordKey + "']";
    for (const auto& node : m_rootNode->GetNodes(others.c_str())) {
        kept->AddNode(root.c_str(), node);
    }
    m_rootNode = kept;
    hx::FullLog(hx::LogWarning) << HX_LOG_POS << "Moved " << Settings::kPasswordKey << " from " << m_filename
                                << " to the keychain";
    Save();
}

bool XMLSettingsBackend::Save()
{
    if (m_filename.empty()) {
        return false;
    }
    return m_rootNode->XMLToFile(m_filename.c_str(), true);
}

bool XMLSettingsBackend::SaveAs(const std::string& name)
{
    if (!m_rootNode->XMLToFile(name.c_str(), true)) {
        return false;
    }
    m_filename = name;
    return true;
}

std::string XMLSettingsBackend::XPath(const std::string& key) const
{
    return "/" + m_rootName + "/" + key;
}

bool XMLSettingsBackend::IsSet(const std::string& key) const
{
    return static_cast<bool>(m_rootNode->GetNode(XPath(key).c_str()));
}

bool XMLSettingsBackend::Fetch(const std::string& key, std::string& value) const
{
    const std::string path = XPath(key);
    if (!m_rootNode->GetNode(path.c_str())) {
        return false;
    }
    value = m_rootNode->Get(path.c_str(), "");
    return true;
}

bool XMLSettingsBackend::Store(const std::string& key, const std::string& value)
{
    return m_rootNode->Set(XPath(key).c_str(), value.c_str());
}
