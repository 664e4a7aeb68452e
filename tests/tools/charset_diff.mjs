// Decodes random bodies with charset_probe and with Node's TextDecoder and
// lists every input on which the two disagree.
//
//   node tests/tools/charset_diff.mjs PROBE [ROUNDS]
//
// Covered: UTF-8, UTF-16 and the single-byte encodings that Node's ICU maps
// exactly as the Encoding Standard (see scripts/gen-charset-tables.mjs for
// the ones it does not). Bodies never start with a byte-order mark, which
// the two sides handle by different rules. Exit status 1 on any difference.
import { execFileSync } from 'node:child_process';

const [probe, roundsArg] = process.argv.slice(2);
if (!probe) {
  console.error('usage: node charset_diff.mjs PROBE [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 300);

const encodings = [
  'utf-8', 'utf-16le', 'utf-16be', 'ibm866', 'iso-8859-2', 'iso-8859-3', 'iso-8859-4', 'iso-8859-5',
  'iso-8859-6', 'iso-8859-7', 'iso-8859-8', 'iso-8859-8-i', 'iso-8859-10', 'iso-8859-13', 'iso-8859-14',
  'iso-8859-15', 'koi8-r', 'macintosh', 'windows-1250', 'windows-1251', 'windows-1254', 'windows-1256',
  'windows-1257', 'windows-1258', 'x-mac-cyrillic',
];

// Small alphabets make malformed sequences and surrogates likely.
const alphabets = {
  'utf-8': [0x41, 0x7f, 0x80, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 0x9f, 0xa0, 0x8f, 0x90],
  'utf-16': [0x00, 0x41, 0xd8, 0xdb, 0xdc, 0xdf, 0x3d, 0xde, 0xff, 0xfe],
};

let seed = 12345;
const random = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};

const cases = [];
for (const encoding of encodings) {
  const alphabet = alphabets[encoding.startsWith('utf-16') ? 'utf-16' : encoding];
  for (let round = 0; round < rounds; ++round) {
    const length = random(24);
    const bytes = Array.from({ length }, () => (alphabet ? alphabet[random(alphabet.length)] : random(256)));
    if (bytes[0] >= 0xef) bytes.unshift(0x41);  // keep byte-order marks out
    cases.push([encoding, Uint8Array.from(bytes)]);
  }
}

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const input = cases.map(([encoding, bytes]) => `${encoding} ${hex(bytes)}`).join('\n') + '\n';
const output = execFileSync(probe, { input, maxBuffer: 1 << 28 }).toString().split('\n');

let differences = 0;
cases.forEach(([encoding, bytes], i) => {
  const expected = Buffer.from(new TextDecoder(encoding, { ignoreBOM: true }).decode(bytes), 'utf8').toString('hex');
  const actual = output[i].trim();
  if (actual !== expected) {
    ++differences;
    if (differences <= 20) console.log(`${encoding} ${hex(bytes)}: probe ${actual}, node ${expected}`);
  }
});
console.log(`${cases.length} inputs, ${differences} differences`);
process.exit(differences ? 1 : 0);
