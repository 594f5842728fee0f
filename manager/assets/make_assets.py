#!/usr/bin/python3
"""Draws the built-in artwork: two file icons, the mouse pointer and the pause picture."""
import io
import struct
import sys

from PIL import Image, ImageDraw

PIXELS_PER_METRE = 2835  # 72 dots per inch


def bmp(width, height, rows, bits):
    """Uncompressed bottom-up BMP with a 40-byte information header; rows top-down."""
    bpp = bits // 8
    stride = (width * bpp + 3) & ~3
    body = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, a in row:
            line += bytes((b, g, r)) if bpp == 3 else bytes((b, g, r, a))
        body += line + bytes(stride - len(line))
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, len(body),
                       PIXELS_PER_METRE, PIXELS_PER_METRE, 0, 0)
    header = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return header + info + body


def rows_of(image):
    w, h = image.size
    px = image.convert('RGBA').load()
    return [[px[x, y] for x in range(w)] for y in range(h)]


def file_icon(size):
    """A white sheet with a folded top-right corner on a light background."""
    img = Image.new('RGBA', (size, size), (236, 236, 236, 255))
    d = ImageDraw.Draw(img)
    m = size // 8
    fold = size // 4
    left, top, right, bottom = m, 0, size - 1 - m, size - 1
    sheet = [(left, top), (right - fold, top), (right, top + fold), (right, bottom), (left, bottom)]
    d.polygon(sheet, fill=(255, 255, 255, 255), outline=(60, 60, 60, 255))
    d.polygon([(right - fold, top), (right - fold, top + fold), (right, top + fold)],
              fill=(200, 200, 200, 255), outline=(60, 60, 60, 255))
    for y in range(top + fold + m, bottom - m, max(2, size // 8)):
        d.line([(left + m, y), (right - m, y)], fill=(150, 160, 190, 255))
    return bmp(size, size, rows_of(img), 24)


def mouse_pointer():
    """White arrow with a black outline, tip at the top-left pixel; the rest transparent."""
    size = 32
    arrow = [(0, 0), (0, 16), (4, 12), (7, 19), (9, 18), (6, 11), (11, 11)]
    fill = Image.new('1', (size, size), 0)
    ImageDraw.Draw(fill).polygon(arrow, fill=1)
    inside = fill.load()
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if not inside[x, y]:
                row.append((0, 0, 0, 0))
                continue
            edge = any(not (0 <= x + dx < size and 0 <= y + dy < size and inside[x + dx, y + dy])
                       for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)))
            row.append((0, 0, 0, 255) if edge or x == 0 or y == 0 else (255, 255, 255, 255))
        rows.append(row)
    return bmp(size, size, rows, 32)


def pause_picture(total):
    """800x640 baseline JFIF 1.01 picture padded with a comment to exactly `total` bytes."""
    w, h = 800, 640
    img = Image.new('RGB', (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        shade = 40 + 50 * y // h
        d.line([(0, y), (w, y)], fill=(shade // 2, shade // 2 + 10, shade + 30))
    d.ellipse([250, 170, 550, 470], fill=(235, 235, 240), outline=(120, 130, 160), width=6)
    d.rectangle([340, 240, 385, 400], fill=(50, 60, 90))
    d.rectangle([415, 240, 460, 400], fill=(50, 60, 90))
    for quality in range(95, 10, -1):
        out = io.BytesIO()
        img.save(out, 'JPEG', quality=quality, dpi=(72, 72), progressive=False, optimize=False)
        data = out.getvalue()
        if len(data) + 4 <= total:
            break
    # Pad right behind the JFIF segment with a comment segment.
    app0_end = 4 + struct.unpack('>H', data[4:6])[0]
    pad = total - len(data) - 4
    comment = b'\xff\xfe' + struct.pack('>H', pad + 2) + (b'pause ' * (pad // 6 + 1))[:pad]
    return data[:app0_end] + comment + data[app0_end:]


def main(folder):
    assets = {
        'StandardFileIcon32x32.bmp': file_icon(32),
        'StandardFileIcon16x16.bmp': file_icon(16),
        'StandardMouseCursor.bmp': mouse_pointer(),
        'Pause.jpg': pause_picture(49370),
    }
    for name, data in assets.items():
        with open(f'{folder}/{name}', 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else '.')
