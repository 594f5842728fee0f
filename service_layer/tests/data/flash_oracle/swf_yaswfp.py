"""Summarises an SWF movie as Debian's python3-yaswfp reads it, one line per
tag, in the form the SWF writer tests compare (swf_parser.mjs prints the
same form). A tag yaswfp fails on prints "fail NAME"."""
import sys

from yaswfp import swfparser


def edges(records):
    out = []
    move = None
    for r in records:
        if r.TypeFlag == 0:
            if getattr(r, "StateMoveTo", 0):
                move = (r.MoveDeltaX, r.MoveDeltaY)
        elif r.StraightFlag:
            dx = getattr(r, "DeltaX", 0)
            dy = getattr(r, "DeltaY", 0)
            out.append("%d,%d" % (dx, dy))
    return move, out


def main(path):
    swf = swfparser.parsefile(path)
    h = swf.header
    # yaswfp itself refuses a compressed movie whose FileLength is not its
    # inflated size + 8, and zlib.decompress checks the trailer.
    print("header %d %d %d %d %d" % (h.Version, h.FrameSize[1], h.FrameSize[3], h.FrameRate >> 8, h.FrameCount))
    for tag in swf.tags:
        kind = type(tag).__name__
        if kind == "FailingObject":
            print("fail %s" % tag.name)
        elif tag.name == "DefineShape3":
            fill = tag.Shapes.FillStyles.FillStyles[0]
            move, lines = edges(tag.Shapes.ShapeRecords)
            print("shape %d %d %d %d %d fill %d %d %d %d move %d %d edges %s" % (
                tag.ShapeId, *tag.ShapeBounds, fill.FillStyleType, fill.BitmapId, fill.BitmapMatrix.ScaleX,
                fill.BitmapMatrix.ScaleY, move[0], move[1], " ".join(lines)))
        elif tag.name == "PlaceObject3":
            print("place %d %d %s" % (tag.Depth, tag.CharacterId, tag.Name))
        elif tag.name == "DefineBitsJPEG2":
            print("jpeg %d" % tag.CharacterID)
        else:
            print("tag %s" % tag.name)


if __name__ == "__main__":
    main(sys.argv[1])
