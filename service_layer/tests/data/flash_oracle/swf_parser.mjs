// Summarises an SWF movie as npm's swf-parser reads it, one line per tag, in
// the form the SWF writer tests compare (swf_yaswfp.py prints the same
// form). A tag swf-parser fails on prints "fail CODE".
import { readFileSync } from "node:fs";
import { parseSwf, swf } from "swf-parser";

const { TagType, FillStyleType, ShapeRecordType } = swf;

function shapeLine(tag) {
  const fill = tag.shape.initialStyles.fill[0];
  let code = -1;
  if (fill && fill.type === FillStyleType.Bitmap) {
    code = 0x40 + (fill.repeating ? 0 : 1) + (fill.smoothed ? 0 : 2);
  }
  let move = "0 0";
  const edges = [];
  for (const record of tag.shape.records) {
    if (record.type === ShapeRecordType.StyleChange) {
      if (record.moveTo) move = `${record.moveTo.x} ${record.moveTo.y}`;
    } else if (!record.controlDelta) {
      edges.push(`${record.delta.x},${record.delta.y}`);
    }
  }
  const b = tag.bounds;
  return `shape ${tag.id} ${b.xMin} ${b.xMax} ${b.yMin} ${b.yMax} fill ${code} ${fill ? fill.bitmapId : -1} ` +
    `${fill ? fill.matrix.scaleX.epsilons : 0} ${fill ? fill.matrix.scaleY.epsilons : 0} move ${move} ` +
    `edges ${edges.join(" ")}`;
}

const movie = parseSwf(new Uint8Array(readFileSync(process.argv[2])));
const h = movie.header;
console.log(`header ${h.swfVersion} ${h.frameSize.xMax} ${h.frameSize.yMax} ${h.frameRate.epsilons >> 8} ${h.frameCount}`);
for (const tag of movie.tags) {
  switch (tag.type) {
    case TagType.Raw:
    case TagType.RawBody:
      console.log(`fail ${tag.code ?? "header"}`);
      break;
    case TagType.DefineShape:
      console.log(shapeLine(tag));
      break;
    case TagType.PlaceObject:
      console.log(`place ${tag.depth} ${tag.characterId} ${tag.name}`);
      break;
    case TagType.DefineBitmap:
      console.log(`bitmap ${tag.id} ${tag.width} ${tag.height} ${tag.mediaType}`);
      break;
    case TagType.DefineBinaryData:
      console.log(`binary ${tag.id} ${tag.data.length}`);
      break;
    case TagType.SymbolClass:
      console.log(`symbols ${tag.symbols.map((s) => `${s.id}:${s.name}`).join(" ")}`);
      break;
    default:
      console.log(`tag ${TagType[tag.type]}`);
  }
}
