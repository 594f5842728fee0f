#pragma once

// The CoreGraphics geometry values as the graphics types exchange them with
// the drawing interfaces: plain float records with origin and size.

using CGFloat = float;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return CGRect{CGPoint{x, y}, CGSize{width, height}};
}
