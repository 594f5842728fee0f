// Encodes and decodes AMF values with coders nobody here wrote, for the
// local connection tests. Reads a job file of lines "<op> <argument>" and
// writes one answer line per job to standard output:
//   a0n <number> / a3i <integer>   the value written, as hex
//   a0s <n> / a3s <n>              a string of n letters written, as hex
//   a0d <hex> / a3d <hex>          the value read: "n <8-byte double, hex>"
//                                  for a number, "s <bytes, hex>" for a string
'use strict';
const fs = require('fs');
const { AMF0 } = require('amf0-ts');
const { AMF3 } = require('amf3-ts');

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const letters = (n) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');

function read(coder, argument) {
  const value = coder.parse(Array.from(Buffer.from(argument, 'hex')));
  if (typeof value === 'number') {
    const double = Buffer.alloc(8);
    double.writeDoubleBE(value);
    return 'n ' + double.toString('hex');
  }
  return 's ' + Buffer.from(value, 'latin1').toString('hex');
}

const answers = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line) continue;
  const [op, argument] = line.split(' ');
  switch (op) {
    case 'a0n': answers.push(hex(AMF0.stringify(Number(argument)))); break;
    case 'a3i': answers.push(hex(AMF3.stringify(Number(argument)))); break;
    case 'a0s': answers.push(hex(AMF0.stringify(letters(Number(argument))))); break;
    case 'a3s': answers.push(hex(AMF3.stringify(letters(Number(argument))))); break;
    case 'a0d': answers.push(read(AMF0, argument)); break;
    case 'a3d': answers.push(read(AMF3, argument)); break;
    default: throw new Error('unknown job ' + op);
  }
}
process.stdout.write(answers.join('\n') + '\n');
