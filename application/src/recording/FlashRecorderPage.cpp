// The page that plays a recording in a browser: a player check in script,
// then the player embedded with the recording's start variables. The text
// is ISO-8859-1 with line feeds only; every variable text passes the
// escaping of the place it goes to.
#include <cctype>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>

#include "FlashRecorder.h"
#include "FullLog.h"
#include "io/File.h"
#include "log/LogManipulators.h"

namespace al {

namespace {

// The next code point of UTF-8 text at pos; a byte that starts no valid
// sequence is taken as the ISO-8859-1 character of its value.
uint32_t NextCodePoint(const std::string& text, size_t& pos)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    size_t length = 0;
    uint32_t point = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, least = 0x10000;
    }
    if (length == 0 || pos + length > text.size()) {
        return byte(pos++);
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return byte(pos++);
        }
        point = (point << 6) | (byte(pos + i) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return byte(pos++);
    }
    pos += length;
    return point;
}

// Backslashes that separate folders become "/" for the browser. Where they
// separate nothing they belong to a name and stay, to be encoded with it.
std::string PageWithoutSeparators(std::string text)
{
    if (hx::io::Path::GetSeparatorChars().find('\\') == std::string::npos) {
        return text;
    }
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

// Lines 1 to 3 and the meta line, which the title continues.
const char* gPageHead[] = {
    "<html lang=\"en\">",
    "<head>",
    "<!-- Session recording of this client: open the page to play it -->",
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />",
};

// The player check, up to the codebase attribute, which the control's
// location continues.
const char* gPageCheck[] = {
    "<script language=\"JavaScript\" type=\"text/javascript\">",
    "<!--",
    "// the player version the recording needs",
    "var requiredMajorVersion = 9;",
    "var requiredMinorVersion = 0;",
    "var requiredRevision = 0;",
    "var jsVersion = 1.0;",
    "// -->",
    "</script>",
    "<script language=\"VBScript\" type=\"text/vbscript\">",
    "<!-- // the version of the player control",
    "Function VBGetSwfVer(i)",
    "  on error resume next",
    "  Dim swControl, swVersion",
    "  swVersion = 0",
    "  set swControl = CreateObject(\"ShockwaveFlash.ShockwaveFlash.\" + CStr(i))",
    "  if (IsObject(swControl)) then",
    "    swVersion = swControl.GetVariable(\"$version\")",
    "  end if",
    "  VBGetSwfVer = swVersion",
    "End Function",
    "// -->",
    "</script>",
    "<script language=\"JavaScript1.1\" type=\"text/javascript\">",
    "<!--",
    "var isIE = navigator.appVersion.indexOf(\"MSIE\") != -1;",
    "var isWin = navigator.appVersion.toLowerCase().indexOf(\"win\") != -1;",
    "var isOpera = navigator.userAgent.indexOf(\"Opera\") != -1;",
    "jsVersion = 1.1;",
    "// the version of the player plug-in",
    "function JSGetSwfVer(i) {",
    "  var flashVer = -1;",
    "  if (navigator.plugins != null && navigator.plugins.length > 0) {",
    "    if (navigator.plugins[\"Shockwave Flash 2.0\"] || navigator.plugins[\"Shockwave Flash\"]) {",
    "      var suffix = navigator.plugins[\"Shockwave Flash 2.0\"] ? \" 2.0\" : \"\";",
    "      var words = navigator.plugins[\"Shockwave Flash\" + suffix].description.split(\" \");",
    "      var majorMinor = words[2].split(\".\");",
    "      var revisionWord = words[3] != \"\" ? words[3] : words[4];",
    "      var revision = revisionWord.split(\"r\")[1];",
    "      flashVer = majorMinor[0] + \".\" + majorMinor[1] + \".\" + (revision > 0 ? revision : 0);",
    "    }",
    "  } else {",
    "    var agent = navigator.userAgent.toLowerCase();",
    "    if (agent.indexOf(\"webtv/2.6\") != -1) flashVer = 4;",
    "    else if (agent.indexOf(\"webtv/2.5\") != -1) flashVer = 3;",
    "    else if (agent.indexOf(\"webtv\") != -1) flashVer = 2;",
    "  }",
    "  return flashVer;",
    "}",
    "// true when the installed player is at least the one asked for",
    "function DetectFlashVer(reqMajorVer, reqMinorVer, reqRevision) {",
    "  var reqVer = parseFloat(reqMajorVer + \".\" + reqRevision);",
    "  for (var i = 25; i > 0; i--) {",
    "    var control = isIE && isWin && !isOpera;",
    "    var versionStr = control ? VBGetSwfVer(i) : JSGetSwfVer(i);",
    "    if (versionStr == -1) {",
    "      return false;",
    "    } else if (versionStr != 0) {",
    "      var parts = control ? String(versionStr).split(\" \")[1].split(\",\") : String(versionStr).split(\".\");",
    "      var versionNum = parseFloat(parts[0] + \".\" + parts[2]);",
    "      if (parts[0] > reqMajorVer && versionNum >= reqVer) {",
    "        return true;",
    "      }",
    "      return versionNum >= reqVer && parts[1] >= reqMinorVer;",
    "    }",
    "  }",
    "  return reqVer ? false : 0;",
    "}",
    "// -->",
    "</script>",
    "</head>",
    "<body bgcolor=\"#ffffff\">",
    "<!--Im Film verwendete URLs-->",
    "<!--Im Film verwendeter Text-->",
    "<script language=\"JavaScript\" type=\"text/javascript\">",
    "<!-- ",
    "var hasRightVersion = DetectFlashVer(requiredMajorVersion, requiredMinorVersion, requiredRevision);",
    "if(hasRightVersion) {  // sofern eine akzeptable Version ermittelt wurde",
    "    var oeTags = ",
    "'<body bgcolor=\"#ffffff\" '",
    "+ 'MARGINWIDTH=\"0\" '",
    "+ 'MARGINHEIGHT=\"0\" '",
    "+ 'LEFTMARGIN=\"0\" '",
    "+ 'RIGHTMARGIN=\"0\" '",
    "+ 'TOPMARGIN=\"0\" '",
    "+ 'BOTTOMMARGIN=\"0\"> '",
    "+ '<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\"'",
    "    + 'width=\"100%\" height=\"100%\"'",
    "    + 'codebase=\"",
};

// The fixed parameters, up to the embed start, which its source continues.
const char* gPageParameters[] = {
    "    + '<param name=\"quality\" value=\"high\" />'",
    "    + '<param name=\"allowFullScreen\" value=\"true\" />'",
    "    + '<param name=\"scale\" value=\"exactfit\" />'",
    "    + '<param name=\"bgcolor\" value=\"#ffffff\" />'",
    "    + '<embed  ",
};

// The embed's quality and the background colour, which the size continues.
const char* gPageEmbedColour[] = {
    "    + 'quality=\"high\"'",
    "    + 'bgcolor=\"#ffffff\"'",
};

// The embed's other attributes, up to the plug-in page.
const char* gPageEmbedRest[] = {
    "    + 'SCALE=\"showall\"'",
    "    + 'play=\"true\"'",
    "    + 'loop=\"false\"'",
    "    + 'quality=\"high\"'",
    "    + 'allowFullScreen=\"true\"'",
    "    + 'allowScriptAccess=\"sameDomain\"'",
    "    + 'type=\"application/x-shockwave-flash\"'",
    "    + 'pluginspage=\"",
};

// The end of the page; the fallback message comes from the text table and
// one German comment carries the ISO-8859-1 byte 0xFC.
const std::string* PageTail(int& count)
{
    static const std::string message = LoadExternString(0);
    static const std::string tail[] = {
        "    + '<\\/embed>'",
        "    + '<\\/object>';",
        "    document.write(oeTags);   // Flash-Film einbetten",
        "  } else {  // Flash ist veraltet, oder das Plug-In wurde nicht ermittelt",
        "    var alternateContent = '" + message + "';",
        "    document.write(alternateContent);  // Nicht aus Flash stammenden Inhalt einf\xFCgen",
        "  }",
        "// -->",
        "</script>",
        "<noscript>",
        "",
        message,
        "</noscript>",
        "</body>",
        "</html>",
    };
    count = static_cast<int>(std::size(tail));
    return tail;
}

template <class Line>
std::ostream& WriteLines(std::ostream& os, const Line* lines, int count)
{
    for (int i = 0; i + 1 < count; ++i) {
        os << lines[i] << std::endl;
    }
    return os << lines[count - 1];
}

template <size_t N>
std::ostream& OutputLines(std::ostream& os, const char* (&lines)[N])
{
    return OutputStringArrayW_LF(os, lines, static_cast<int>(N));
}

}  // namespace

std::ostream& OutputStringArrayW_LF(std::ostream& os, const char** lines, int count)
{
    return WriteLines(os, lines, count);
}

std::ostream& OutputStringArrayW_LF(std::ostream& os, const std::string* lines, int count)
{
    return WriteLines(os, lines, count);
}

std::string EscapeHtmlText(const std::string& text)
{
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t c = NextCodePoint(text, pos);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                out += "&#" + std::to_string(c) + ";";
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string EscapeAttributeInScript(const std::string& text)
{
    std::string out;
    for (const char c : EscapeHtmlText(text)) {
        if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string EscapeStartVariable(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (std::isalnum(byte) && byte < 0x80) {
            out += c;
        } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

hx::ErrorID FlashRecorder::GenerateHtmlLink(const hx::io::Path& playerFile, const hx::io::Path& pageFolder,
                                            const hx::io::Path& movieFile, const hx::io::Path& soundFile,
                                            const std::string& name)
{
    if (!IsValidRecordingName(name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "page name is no file name: \""
                                  << hx::EscapeLogText(name, 200) << "\"";
        return hx::hx_WrongParameter;
    }
    std::string movieText;
    if (const hx::ErrorID error = pageFolder.GetRelativePathTo(movieFile, movieText); error != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "GenerateHtmlLink-Trace #4: error-exit err=" << error;
        return error;
    }
    std::string playerText;
    if (const hx::ErrorID error = pageFolder.GetRelativePathTo(playerFile, playerText); error != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "GenerateHtmlLink-Trace #5: error-exit err=" << error;
        return error;
    }
    std::string soundText;
    if (const hx::ErrorID error = pageFolder.GetRelativePathTo(soundFile, soundText); error != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "GenerateHtmlLink-Trace #6: error-exit err=" << error;
        return error;
    }
    // The start variables are percent-encoded, so that they need nothing
    // more in the attributes and the script string.
    const std::string variables = "g_movie=" + EscapeStartVariable(PageWithoutSeparators(movieText)) +
                                  "&g_sound=" + EscapeStartVariable(PageWithoutSeparators(soundText));
    const std::string player = EscapeAttributeInScript(PageWithoutSeparators(playerText));
    const std::string objectName = EscapeAttributeInScript(name);

    std::ostringstream page;
    OutputLines(page, gPageHead) << "<title>" << EscapeHtmlText(name) << "</title>" << std::endl;
    OutputLines(page, gPageCheck) << EscapeAttributeInScript(mControlLocation) << "\">'";
    page << "    + '<param name=\"FlashVars\" value=\"" << variables << "\" />'" << std::endl;
    page << "    + '<param name=\"movie\" value=\"" << player << "?" << variables << "\" />'" << std::endl;
    page << "    + '<param name=\"src\" value=\"" << player << "?" << variables << "\" />'" << std::endl;
    OutputLines(page, gPageParameters) << "src=\"" << player << "?" << variables << "\"'" << std::endl;
    page << "    + 'flashvars=\"" << variables << "\"'" << std::endl;
    OutputLines(page, gPageEmbedColour) << "    + 'width=\"100%\" height=\"100%\" name=\"" << objectName << "\"'"
                                        << std::endl;
    OutputLines(page, gPageEmbedRest) << EscapeAttributeInScript(mPluginPage) << "\">'" << std::endl;
    int tailCount = 0;
    const std::string* tail = PageTail(tailCount);
    OutputStringArrayW_LF(page, tail, tailCount) << std::endl;
    const std::string text = page.str();

    if (const hx::ErrorID error = pageFolder.CreatePathWithNetConnect(); error != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not create path: \"" << pageFolder.GetCanonicalPath()
                                  << "\" due to " << hx::lastError;
        return error;
    }
    hx::io::Path pageFile(pageFolder);
    pageFile.AppendPath(hx::io::Path(name + ".html", true));
    hx::io::File file;
    if (!file.Open(pageFile.GetCanonicalPath(), "wb")) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not create file: \"" << pageFile.GetCanonicalPath()
                                  << "\" due to " << hx::lastError;
        return hx::hx_CouldNotCreateFile;
    }
    // A short write is a failed one: a cut page would not play.
    if (file.Write(text.data(), static_cast<unsigned long>(text.size())) != text.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not write into output file: \""
                                  << pageFile.GetCanonicalPath() << "\" due to " << hx::lastError;
        return hx::hx_CouldNotWriteFile;
    }
    return hx::NoError;
}

}  // namespace al
