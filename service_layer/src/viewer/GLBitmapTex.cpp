#include "GLBitmapTex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace service_layer {

GLBitmapTex::GLBitmapTex(hx::smart_ptr::Ptr<hx::Bitmap> bitmap, int tileWidth, int tileHeight)
    : mBitmap(std::move(bitmap)),
      mTileWidth(std::max(tileWidth, 1)),
      mTileHeight(std::max(tileHeight, 1)),
      mGl(GetWindowContextGL())
{
    if (!mBitmap || mBitmap->IsEmpty() || !mGl.mComplete) {
        return;
    }
    mWidth = mBitmap->Width();
    mHeight = mBitmap->Height();
    mColumns = (mWidth + mTileWidth - 1) / mTileWidth;
    mRows = (mHeight + mTileHeight - 1) / mTileHeight;
    mTextures.resize(static_cast<size_t>(mColumns) * static_cast<size_t>(mRows));
    mGl.GenTextures(static_cast<GLsizei>(mTextures.size()), mTextures.data());
    const std::vector<uint32_t> zero(static_cast<size_t>(mTileWidth) * static_cast<size_t>(mTileHeight), 0);
    for (GLuint texture : mTextures) {
        mGl.BindTexture(GL_TEXTURE_2D, texture);
        mGl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        mGl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        mGl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        mGl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        // Left off: swapped bytes would turn the BGRA words' colours round.
        mGl.PixelStorei(GL_UNPACK_SWAP_BYTES, 0);
        mGl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        mGl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        mGl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        mGl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        mGl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, mTileWidth, mTileHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero.data());
    }
    Update();
}

GLBitmapTex::~GLBitmapTex()
{
    if (!mTextures.empty()) {
        mGl.DeleteTextures(static_cast<GLsizei>(mTextures.size()), mTextures.data());
    }
}

hx::Rect GLBitmapTex::TileRect(int column, int row) const
{
    const int x = column * mTileWidth;
    const int y = row * mTileHeight;
    return hx::Rect(x, y, x + std::min(mWidth - x, mTileWidth), y + std::min(mHeight - y, mTileHeight));
}

void GLBitmapTex::Update() { Upload(nullptr); }

void GLBitmapTex::Update(const hx::Region& region) { Upload(&region); }

// The rows come straight from the bitmap's memory: the row length is the
// bitmap's width.
void GLBitmapTex::Upload(const hx::Region* region)
{
    if (mTextures.empty()) {
        return;
    }
    hx::threading::BasicLock guard(*mBitmap);
    // A bitmap that shrank since the textures were made is read only as far
    // as it reaches.
    const int width = std::min(mWidth, mBitmap->Width());
    const int height = std::min(mHeight, mBitmap->Height());
    mGl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    mGl.PixelStorei(GL_UNPACK_ROW_LENGTH, mBitmap->Width());
    mGl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    mGl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    for (int c = 0; c < mColumns; ++c) {
        for (int r = 0; r < mRows; ++r) {
            hx::Rect tile = TileRect(c, r);
            if (region && region->RectInRegion(tile) == hx::RectangleOut) {
                continue;
            }
            tile = tile.Intersection(hx::Rect(0, 0, width, height));
            if (tile.IsEmpty()) {
                continue;
            }
            mGl.BindTexture(GL_TEXTURE_2D, mTextures[static_cast<size_t>(r) * mColumns + c]);
            const uint32_t* first = mBitmap->Pixels() + static_cast<ptrdiff_t>(tile.top) * mBitmap->Width() + tile.left;
            mGl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(tile.Width()),
                              static_cast<GLsizei>(tile.Height()), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, first);
        }
    }
}

void GLBitmapTex::DrawTile(int column, int row) const
{
    const hx::Rect tile = TileRect(column, row);
    const float s = static_cast<float>(tile.Width()) / static_cast<float>(mTileWidth);
    const float t = static_cast<float>(tile.Height()) / static_cast<float>(mTileHeight);
    mGl.BindTexture(GL_TEXTURE_2D, mTextures[static_cast<size_t>(row) * mColumns + column]);
    mGl.Begin(GL_QUADS);
    mGl.TexCoord2f(0, 0);
    mGl.Vertex2i(tile.left, tile.top);
    mGl.TexCoord2f(s, 0);
    mGl.Vertex2i(tile.right, tile.top);
    mGl.TexCoord2f(s, t);
    mGl.Vertex2i(tile.right, tile.bottom);
    mGl.TexCoord2f(0, t);
    mGl.Vertex2i(tile.left, tile.bottom);
    mGl.End();
}

void GLBitmapTex::Draw()
{
    for (int c = 0; c < mColumns; ++c) {
        for (int r = 0; r < mRows; ++r) {
            DrawTile(c, r);
        }
    }
}

void GLBitmapTex::Draw(const hx::Region& region)
{
    for (int c = 0; c < mColumns; ++c) {
        for (int r = 0; r < mRows; ++r) {
            if (region.RectInRegion(TileRect(c, r)) != hx::RectangleOut) {
                DrawTile(c, r);
            }
        }
    }
}

void GLBitmapTex::Draw(float x0, float y0, float x1, float y1, float z)
{
    const float width = static_cast<float>(mWidth);
    const float height = static_cast<float>(mHeight);
    for (int c = 0; c < mColumns; ++c) {
        for (int r = 0; r < mRows; ++r) {
            const hx::Rect tile = TileRect(c, r);
            const float s = static_cast<float>(tile.Width()) / static_cast<float>(mTileWidth);
            const float t = static_cast<float>(tile.Height()) / static_cast<float>(mTileHeight);
            const float left = x0 + (x1 - x0) * (static_cast<float>(tile.left) / width);
            const float top = y0 + (y1 - y0) * (static_cast<float>(tile.top) / height);
            const float right =
                x0 + std::min(static_cast<float>(tile.left + mTileWidth) / width, 1.0f) * (x1 - x0);
            const float bottom =
                y0 + std::min(static_cast<float>(tile.top + mTileHeight) / height, 1.0f) * (y1 - y0);
            mGl.BindTexture(GL_TEXTURE_2D, mTextures[static_cast<size_t>(r) * mColumns + c]);
            mGl.Begin(GL_QUADS);
            mGl.TexCoord2f(0, 0);
            mGl.Vertex3f(left, top, z);
            mGl.TexCoord2f(s, 0);
            mGl.Vertex3f(right, top, z);
            mGl.TexCoord2f(s, t);
            mGl.Vertex3f(right, bottom, z);
            mGl.TexCoord2f(0, t);
            mGl.Vertex3f(left, bottom, z);
            mGl.End();
        }
    }
}

int GLBitmapTex::NextPow2(int n)
{
    int p = 1;
    while (p < n && p <= (1 << 29)) {
        p <<= 1;
    }
    return p;
}

}  // namespace service_layer
