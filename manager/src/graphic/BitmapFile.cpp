#include <algorithm>

#include "FullLog.h"
#include "graphic/Bitmap.h"

namespace hx {

namespace {

// The text after the last "." of the file name, empty when there is none.
std::string FileEnding(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    return path.substr(dot + 1);
}

}  // namespace

Bitmap::Bitmap(const std::string& path, int widthStep, int heightStep, bool invertAlpha)
{
    // A failed load leaves this valid empty bitmap.
    Init(0, 0);
    LoadFile(path, widthStep, heightStep, invertAlpha);
}

Bitmap::Bitmap(const std::string& colourPath, const std::string& alphaPath, int widthStep, int heightStep,
               bool invertAlpha)
    : m_hasTransparencyChannel(true)
{
    Init(0, 0);
    if (colourPath.empty() || LoadFile(colourPath, widthStep, heightStep, false) != NoError) {
        return;
    }
    if (!alphaPath.empty()) {
        Bitmap mask(0, 0, false);
        if (mask.LoadBMPFile(alphaPath, widthStep, heightStep, false) == NoError) {
            const int w = std::max(std::min(Width(), mask.Width()), 0);
            const int h = std::max(std::min(Height(), mask.Height()), 0);
            // the mask's red byte becomes the top byte
            BitBlt(Point(), mask, Region(Rect(0, 0, w, h)), 24, 16);
        }
    }
    if (invertAlpha) {
        Invert(Rect(0, 0, Width(), Height()), true, false);
    }
}

ErrorID Bitmap::LoadFile(const std::string& path, int widthStep, int heightStep, bool invertAlpha)
{
    const std::string ending = FileEnding(path);
    if (ending == "bmp" || ending == "BMP") {
        return LoadBMPFile(path, widthStep, heightStep, invertAlpha);
    }
    if (ending == "jpg" || ending == "JPG" || ending == "jpeg" || ending == "JPEG") {
        return LoadJPGFile(path);
    }
    FullLog(LogError) << HX_LOG_POS << "File format " << ending << " unknown, trying BMP... ";
    return LoadBMPFile(path, widthStep, heightStep, invertAlpha);
}

}  // namespace hx
