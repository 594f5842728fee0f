#include <algorithm>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "io/Path.h"

namespace hx {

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
        // A JPEG load marks the image opaque; the mask's top bytes make it
        // transparent.
        m_hasTransparencyChannel = true;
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
    const std::string ending = io::Path(path, true).GetEnding();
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
