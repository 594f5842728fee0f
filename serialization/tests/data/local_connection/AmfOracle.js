// The AMF bytes of AmfTest against two AMF codecs from npm that nobody here wrote.
// Not run by CI: npm install @astronautlabs/amf@0.0.6 amf@0.1.0 reflect-metadata, then node AmfOracle.js.
require('reflect-metadata');
const { AMF0, AMF3 } = require('@astronautlabs/amf');
const amfRead = require('amf').read;
const hex = b => Buffer.from(b).toString('hex');
let bad = 0;
function eq(name, ours, theirs) { const ok = hex(ours) === hex(theirs); if (!ok) bad++; console.log((ok ? 'same ' : 'DIFF ') + name + ' ours=' + hex(ours) + ' theirs=' + hex(theirs)); }
// Our golden bytes (AmfTest), checked against the package's writers.
eq('int 0', [0x04,0x00], AMF3.Value.int(0).serialize());
eq('int 127', [0x04,0x7f], AMF3.Value.int(127).serialize());
eq('int 128', [0x04,0x81,0x00], AMF3.Value.int(128).serialize());
eq('int 16384', [0x04,0x81,0x80,0x00], AMF3.Value.int(16384).serialize());
eq('int 2^21 (ours: 7 bits in the 4th byte by design)', [0x04,0x81,0x80,0x80,0x00], AMF3.Value.int(1<<21).serialize());
eq('string abc', [0x06,0x07,0x61,0x62,0x63], AMF3.Value.string('abc').serialize());
eq('empty string', [0x06,0x01], AMF3.Value.string('').serialize());
eq('AMF0 number 3', [0,0x40,0x08,0,0,0,0,0,0], AMF0.Value.any(3).serialize());
eq('AMF0 number -0.5', [0,0xbf,0xe0,0,0,0,0,0,0], AMF0.Value.any(-0.5).serialize());
eq('AMF0 string abc', [0x02,0,3,0x61,0x62,0x63], AMF0.Value.any('abc').serialize());
// The head of a whole message as the area holds it, read by an AMF0 reader
// of its own.
const head = Buffer.concat([Buffer.from([2,0,3]), Buffer.from('abc'), Buffer.from([2,0,9]), Buffer.from('localhost'),
  Buffer.from([1,0xff,1,0]), Buffer.from('004008000000000000', 'hex'), Buffer.from('004022000000000000', 'hex'),
  Buffer.from('004008000000000000', 'hex'), Buffer.from([2,0,25]), Buffer.from('gLCIncomingMessageHandler')]);
const info = { offset: 0 };
const values = [];
while (info.offset < head.length) { values.push(amfRead(head, info)); }
console.log('AMF0 reader of the message head:', JSON.stringify(values));
const want = JSON.stringify(['abc','localhost',true,false,3,9,3,'gLCIncomingMessageHandler']);
if (JSON.stringify(values) !== want) { bad++; console.log('DIFF head'); } else console.log('same message head');
console.log(bad ? bad + ' differences' : 'all same');
