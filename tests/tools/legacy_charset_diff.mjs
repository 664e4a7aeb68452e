// Compares our legacy multi-byte decoders (through charset_probe) with the
// JavaScript decoders of npm's text-encoding over the same indexes (see
// scripts/legacy-indexes-source.mjs).
//
//   node tests/tools/legacy_charset_diff.mjs [--rounds N] [--seed S] PROBE [ARG...]
//   node tests/tools/legacy_charset_diff.mjs --replay ENCODING HEX PROBE [ARG...]
//
// PROBE [ARG...] is the command that runs charset_probe, for example
// build/linux/tests/charset_probe, or /usr/lib/wine/wine64 followed by the
// exe's. First the committed cases of tests/data/legacy-charsets.jsonl: each
// must decode to its text in both the probe and the reference, or the run
// fails. Then N random bodies (default 1000) of each encoding, built from lead,
// trail, four-byte and escape sequences, whole, cut short and broken: a
// difference there is printed with its input and a command that replays it,
// and does not fail the run. The run fails when the probe does not answer.
import { execFileSync } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { TextDecoder } from '../../scripts/legacy-indexes-source.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const encodings = ['shift_jis', 'euc-jp', 'iso-2022-jp', 'gbk', 'gb18030', 'big5', 'euc-kr'];

const args = process.argv.slice(2);
let rounds = 1000;
let seed = randomInt(2 ** 31);
let replay = null;
while (args[0]?.startsWith('--')) {
  const option = args.shift();
  if (option === '--rounds') rounds = Number(args.shift());
  else if (option === '--seed') seed = Number(args.shift());
  else if (option === '--replay') replay = [args.shift(), args.shift()];
  else rounds = NaN;
}
if (args.length === 0 || !Number.isInteger(rounds) || !Number.isInteger(seed)) {
  console.error('usage: node legacy_charset_diff.mjs [--rounds N] [--seed S] [--replay ENCODING HEX] PROBE [ARG...]');
  process.exit(2);
}
const probe = args;

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const reference = (encoding, bytes) => Buffer.from(new TextDecoder(encoding).decode(bytes), 'utf8').toString('hex');
const points = (utf8Hex) => [...Buffer.from(utf8Hex, 'hex').toString('utf8')]
  .map((c) => 'U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')).join(' ');

// One probe run for all inputs: its output, one line of UTF-8 hex an input.
function decodeAll(cases) {
  const input = cases.map(([encoding, bytes]) => `${encoding} ${hex(bytes)}`).join('\n') + '\n';
  const output = execFileSync(probe[0], probe.slice(1), { input, maxBuffer: 1 << 28 }).toString().split('\n');
  if (output.length < cases.length) throw new Error(`probe gave ${output.length} lines for ${cases.length} inputs`);
  return output.slice(0, cases.length).map((line) => line.trim());
}

const replayCommand = (encoding, bytes) =>
  `node ${relative(process.cwd(), fileURLToPath(import.meta.url))} --replay ${encoding} ${hex(bytes)} ${probe.join(' ')}`;

if (replay) {
  const bytes = Buffer.from(replay[1], 'hex');
  const [actual] = decodeAll([[replay[0], bytes]]);
  const expected = reference(replay[0], bytes);
  console.log(`${replay[0]} ${replay[1]}\n  probe:     ${points(actual)}\n  reference: ${points(expected)}`);
  process.exit(actual === expected ? 0 : 1);
}

// The committed cases.
let failed = 0;
const committed = readFileSync(join(root, 'tests', 'data', 'legacy-charsets.jsonl'), 'utf8')
  .split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
const committedOut = decodeAll(committed.map((c) => [c.encoding, Buffer.from(c.bytes, 'hex')]));
committed.forEach((c, i) => {
  const want = Buffer.from(c.text, 'utf8').toString('hex');
  const got = { probe: committedOut[i], reference: reference(c.encoding, Buffer.from(c.bytes, 'hex')) };
  for (const [who, actual] of Object.entries(got)) {
    if (actual !== want) {
      ++failed;
      console.log(`FAIL committed ${c.encoding} ${c.bytes}: ${who} ${points(actual)}, expected ${points(want)}`);
    }
  }
});
console.log(`${committed.length} committed cases, ${failed} failures`);

// Random bodies. A small generator of its own, so a seed gives the same bodies
// on any Node.
let state = seed >>> 0 || 1;
const random = (n) => {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state % n;
};
const range = (low, high) => low + random(high - low + 1);
const pick = (...choices) => {
  const choice = choices[random(choices.length)];
  return typeof choice === 'function' ? choice() : choice;
};
const ascii = () => pick(0x41, 0x5c, 0x7e, 0x0a, 0x00, 0x7f, 0x40, () => range(0x30, 0x39), () => range(0x20, 0x7e));
const any = () => random(256);

// Each token is a few bytes; a body is a run of them.
const tokens = {
  shift_jis: () => {
    const lead = () => pick(() => range(0x81, 0x9f), () => range(0xe0, 0xfc), () => range(0xed, 0xfc), 0x81, 0x87);
    const trail = () => pick(() => range(0x40, 0x7e), () => range(0x80, 0xfc), () => range(0x80, 0xfc));
    return pick(() => [lead(), trail()], () => [lead(), trail()], () => [lead(), trail()],
      () => [lead(), pick(0x7f, 0xfd, 0xfe, 0xff, ascii)], () => [lead()],
      () => [pick(0x80, 0xa0, 0xfd, 0xfe, 0xff, () => range(0xa1, 0xdf))], () => [ascii()], () => [any()]);
  },
  'euc-jp': () => {
    const high = () => range(0xa1, 0xfe);
    return pick(() => [high(), high()], () => [high(), high()], () => [0x8e, range(0xa1, 0xdf)],
      () => [0x8e, pick(0xe0, 0xfe, 0x8e, ascii, any)], () => [0x8f, high(), high()], () => [0x8f, high(), high()],
      () => [0x8f, high(), pick(ascii, any)], () => [0x8f, pick(0x8e, 0x8f, ascii, any)], () => [pick(0x8e, 0x8f)],
      () => [high(), pick(ascii, any)], () => [high()], () => [pick(0x80, 0xa0, 0xff, any)], () => [ascii()]);
  },
  'iso-2022-jp': () => {
    const escape = () => pick([0x1b, 0x28, 0x42], [0x1b, 0x28, 0x4a], [0x1b, 0x28, 0x49], [0x1b, 0x24, 0x40],
      [0x1b, 0x24, 0x42]);
    const brokenEscape = () => pick([0x1b], [0x1b, 0x28], [0x1b, 0x24], [0x1b, 0x28, 0x41], [0x1b, 0x24, 0x28],
      [0x1b, 0x1b], [0x1b, 0x24, 0x41], [0x1b, pick(ascii, any)]);
    const jis = () => range(0x21, 0x7e);
    return pick(escape, escape, escape, brokenEscape, () => [jis(), jis()], () => [jis(), jis()], () => [jis()],
      () => [jis(), jis(), jis()], () => [pick(0x0e, 0x0f, 0x5c, 0x7e, 0x0a, 0x20, 0x5f, 0x60)],
      () => [pick(() => range(0x80, 0xff), any)], () => [ascii()]);
  },
  gb18030: () => {
    const lead = () => pick(() => range(0x81, 0xfe), () => range(0x81, 0x84), () => range(0x90, 0xe3), 0xa6, 0xfe);
    const trail = () => pick(() => range(0x40, 0x7e), () => range(0x80, 0xfe));
    const digit = () => range(0x30, 0x39);
    const four = () => [pick(() => range(0x81, 0x84), () => range(0x90, 0xe3), () => range(0x81, 0xfe)), digit(),
      range(0x81, 0xfe), digit()];
    const edge = () => pick([0x84, 0x31, 0xa4, 0x39], [0x84, 0x31, 0xa5, 0x30], [0xe3, 0x32, 0x9a, 0x35],
      [0xe3, 0x32, 0x9a, 0x36], [0x81, 0x35, 0xf4, 0x37], [0x90, 0x30, 0x81, 0x30], [0x8f, 0x39, 0xfe, 0x39],
      [0x82, 0x35, 0x90, 0x37], [0xa6, pick(0xd9, 0xdf, 0xec, 0xf3)], [0xfe, pick(0x59, 0x6d, 0x7e, 0xa0)]);
    return pick(() => [lead(), trail()], () => [lead(), trail()], four, four, edge,
      () => [lead(), pick(0x7f, 0xff, ascii)], () => [lead(), digit()], () => [lead(), digit(), range(0x81, 0xfe)],
      () => [lead(), digit(), pick(ascii, any)], () => [lead(), digit(), range(0x81, 0xfe), pick(ascii, any)],
      () => [lead()], () => [pick(0x80, 0xff, any)], () => [ascii()]);
  },
  big5: () => {
    const lead = () => pick(() => range(0x81, 0xfe), () => range(0x87, 0x8f), () => range(0xa1, 0xf9), 0x88,
      () => range(0xfa, 0xfe));
    const trail = () => pick(() => range(0x40, 0x7e), () => range(0xa1, 0xfe));
    return pick(() => [lead(), trail()], () => [lead(), trail()], () => [lead(), trail()],
      () => [0x88, pick(0x62, 0x64, 0xa3, 0xa5, 0x63, 0xa4)], () => [lead(), pick(() => range(0x7f, 0xa0), 0xff, ascii)],
      () => [lead()], () => [pick(0x80, 0xff, any)], () => [ascii()]);
  },
  'euc-kr': () => {
    const lead = () => pick(() => range(0x81, 0xfe), () => range(0xa1, 0xfe), () => range(0xc7, 0xca));
    return pick(() => [lead(), range(0x41, 0xfe)], () => [lead(), range(0xa1, 0xfe)], () => [lead(), range(0x41, 0xa0)],
      () => [lead(), pick(0x40, 0xff, 0x80, ascii)], () => [lead()], () => [pick(0x80, 0xff, any)], () => [ascii()]);
  },
};
tokens.gbk = tokens.gb18030;

const body = (encoding) => {
  const bytes = [];
  for (let count = range(1, 30); count > 0; --count) bytes.push(...tokens[encoding]());
  // A byte-order mark would choose the encoding instead of the label.
  const start = hex(bytes.slice(0, 3));
  if (start.startsWith('efbbbf') || start.startsWith('fffe') || start.startsWith('feff')) bytes.unshift(0x41);
  return Uint8Array.from(bytes);
};

const cases = [];
for (const encoding of encodings) {
  for (let round = 0; round < rounds; ++round) cases.push([encoding, body(encoding)]);
}
const output = decodeAll(cases);
const differences = Object.fromEntries(encodings.map((e) => [e, 0]));
let shown = 0;
cases.forEach(([encoding, bytes], i) => {
  const expected = reference(encoding, bytes);
  if (output[i] === expected) return;
  ++differences[encoding];
  if (++shown > 20) return;
  console.log(`difference: ${encoding} ${hex(bytes)}\n  probe:     ${points(output[i])}\n` +
    `  reference: ${points(expected)}\n  replay: ${replayCommand(encoding, bytes)}`);
});
const total = Object.values(differences).reduce((a, b) => a + b, 0);
console.log(`${cases.length} random bodies (seed ${seed}, ${rounds} of each encoding), ${total} differences` +
  (total ? ': ' + Object.entries(differences).filter(([, n]) => n).map(([e, n]) => `${e} ${n}`).join(', ') : ''));
process.exit(failed ? 1 : 0);
