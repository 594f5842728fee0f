#pragma once

#include <vector>

#include "SmartPtr.h"
#include "opengl/WindowContextGL.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "graphic/RegionRecord.h"

namespace service_layer {

// A bitmap as a grid of OpenGL textures of one tile size: uploads its
// pixels, whole or where a region meets a tile, and draws the tiles as
// textured quads. Tiles of the last column and row are cut at the bitmap's
// edge; their textures keep the full tile size.
// Threads: every call on the thread whose OpenGL context is current, the
// context locked by the caller; uploads hold the bitmap's lock.
class GLBitmapTex {
public:
    GLBitmapTex(hx::smart_ptr::Ptr<hx::Bitmap> bitmap, int tileWidth, int tileHeight);
    ~GLBitmapTex();
    GLBitmapTex(const GLBitmapTex&) = delete;
    GLBitmapTex& operator=(const GLBitmapTex&) = delete;

    void Update();
    void Update(const hx::Region& region);
    void Draw();
    void Draw(const hx::Region& region);
    // The whole bitmap stretched onto (x0, y0)-(x1, y1) at depth z.
    void Draw(float x0, float y0, float x1, float y1, float z);

    // The smallest power of two not below n; 1 up to n = 1.
    static int NextPow2(int n);

    int Columns() const { return mColumns; }
    int Rows() const { return mRows; }
    int Count() const { return static_cast<int>(mTextures.size()); }
    // The bitmap pixels tile (column, row) shows.
    hx::Rect TileRect(int column, int row) const;

private:
    void Upload(const hx::Region* region);
    void DrawTile(int column, int row) const;

    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
    int mTileWidth;
    int mTileHeight;
    int mWidth = 0;
    int mHeight = 0;
    int mColumns = 0;
    int mRows = 0;
    // Tile (c, r) at index r * mColumns + c.
    std::vector<GLuint> mTextures;
    const WindowContextGL& mGl;
};

}  // namespace service_layer
