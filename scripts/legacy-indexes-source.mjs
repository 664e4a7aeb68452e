// The Encoding Standard's indexes for the legacy multi-byte encodings, and the
// JavaScript decoders that read them, from npm's text-encoding package
// (installed into node_modules/ by scripts/install-deps). Shared by
// scripts/gen-legacy-indexes.mjs, which turns the indexes into
// src/core/legacy_indexes.cpp, and tests/tools/legacy_charset_diff.mjs, which
// compares our decoders with the package's.
//
// text-encoding 0.7.0 (2018-09-28) ships the indexes as the Living Standard had
// them then. The Standard has changed them once since, for the decoders: in
// September 2024 it took GB18030-2022's 18 two-byte mappings into index gb18030
// (each replacing a Private Use code point). Those are pinned below and applied
// to the package's own arrays, so its decoders read the same data as ours.
//
// The package's decoders follow the Standard as it stood in early 2017, with
// two slips of their own; `decoderCorrections` brings them to the Standard,
// each as an exact edit of lib/encoding.js that must apply once.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { runInThisContext } from 'node:vm';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const packageDir = join(root, 'node_modules', 'text-encoding');
const indexesFile = join(packageDir, 'lib', 'encoding-indexes.js');
const decodersFile = join(packageDir, 'lib', 'encoding.js');

export const edition =
  'Edition: WHATWG Encoding Standard, Living Standard since September 2024 (GB18030-2022 adopted); ' +
  'indexes of npm text-encoding 0.7.0 (2018-09-28), index gb18030 brought up to that edition';

// The file that the tables are made from; a different one is a different
// edition of the indexes and must be looked at before it is used.
const indexesSha256 = 'd0fd4fed32adb04570634ef4c50e2fd92b3c7f240b68e4403db1cf5df609663f';
const decodersSha256 = '13d6f5d8d7849ab5525c7b3defc4666d1d53b2a2fbf9777eb47039956ce2d0c7';

// GB18030-2022 in index gb18030: bytes, the package's code point, the Standard's.
export const gb18030Corrections = [
  [0xa6d9, 0xe78d, 0xfe10], [0xa6da, 0xe78e, 0xfe12], [0xa6db, 0xe78f, 0xfe11],
  [0xa6dc, 0xe790, 0xfe13], [0xa6dd, 0xe791, 0xfe14], [0xa6de, 0xe792, 0xfe15],
  [0xa6df, 0xe793, 0xfe16], [0xa6ec, 0xe794, 0xfe17], [0xa6ed, 0xe795, 0xfe18],
  [0xa6f3, 0xe796, 0xfe19], [0xfe59, 0xe81e, 0x9fb4], [0xfe61, 0xe826, 0x9fb5],
  [0xfe66, 0xe82b, 0x9fb6], [0xfe67, 0xe82c, 0x9fb7], [0xfe6d, 0xe832, 0x9fb8],
  [0xfe7e, 0xe843, 0x9fb9], [0xfe90, 0xe854, 0x9fba], [0xfea0, 0xe864, 0x9fbb],
];

// The package's decoders against the Standard: what it does, and what the
// Standard does.
export const decoderCorrections = [
  {
    why: 'euc-jp: after a failed pair only an ASCII byte is read again (May 2017)',
    from: `if (!inRange(bite, 0xA1, 0xFE))
          stream.prepend(bite);`,
    to: `if (code_point === null && isASCIIByte(bite))
          stream.prepend(bite);`,
  },
  {
    why: 'gb18030: a four-byte sequence outside the ranges is consumed whole; only a fourth byte ' +
      'that is no digit gives the last three back (May 2017)',
    from: `if (code_point === null) {
          stream.prepend(buffer);`,
    to: `if (code_point === null) {
          if (!inRange(bite, 0x30, 0x39)) stream.prepend(buffer);`,
  },
  {
    why: 'iso-2022-jp: an escape sequence sets the output state too, which a failed escape returns to',
    from: 'iso2022jp_decoder_state = iso2022jp_decoder_state = state;',
    to: 'iso2022jp_decoder_state = iso2022jp_decoder_output_state = state;',
  },
  {
    why: 'euc-kr: an ASCII trail byte is read again whenever the pair has no code point, as the ' +
      "package's own comment says",
    from: 'if (pointer === null && isASCIIByte(bite))',
    to: 'if (code_point === null && isASCIIByte(bite))',
  },
];

export const gb18030Pointer = (bytes) => {
  const lead = bytes >> 8;
  const trail = bytes & 0xff;
  return (lead - 0x81) * 190 + trail - (trail < 0x7f ? 0x40 : 0x41);
};

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

function read(file, expectedSha256) {
  let bytes;
  try {
    bytes = readFileSync(file);
  } catch {
    throw new Error(`${file} missing: run scripts/install-deps`);
  }
  // A different file is a different edition: look at it before using it.
  if (sha256(bytes) !== expectedSha256) {
    throw new Error(`${file}: sha256 ${sha256(bytes)}, expected ${expectedSha256} (text-encoding 0.7.0)`);
  }
  return bytes.toString('utf8');
}

function load() {
  read(indexesFile, indexesSha256);
  const require = createRequire(indexesFile);
  const indexes = require(indexesFile)['encoding-indexes'];
  const gb18030 = indexes.gb18030;
  for (const [bytes, before, after] of gb18030Corrections) {
    const pointer = gb18030Pointer(bytes);
    if (gb18030[pointer] !== before) {
      throw new Error(`index gb18030 ${bytes.toString(16)}: found ${gb18030[pointer]?.toString(16)}, ` +
        `expected ${before.toString(16)}; is the correction to U+${after.toString(16)} still needed?`);
    }
    gb18030[pointer] = after;
  }

  let source = read(decodersFile, decodersSha256);
  for (const { why, from, to } of decoderCorrections) {
    if (source.split(from).length !== 2) throw new Error(`${decodersFile}: no single place for "${why}"`);
    source = source.replace(from, to);
  }
  // Run as the CommonJS module it is; it finds the indexes through the same
  // require cache, so it reads the corrected arrays.
  const module = { exports: {} };
  runInThisContext(`(function (exports, require, module) {${source}\n})`, { filename: decodersFile })
    .call(module.exports, module.exports, createRequire(decodersFile), module);
  const { TextDecoder } = module.exports;
  if (typeof TextDecoder !== 'function' || TextDecoder === globalThis.TextDecoder) {
    throw new Error(`${decodersFile}: no TextDecoder of its own`);
  }
  return { indexes, TextDecoder };
}

export const { indexes, TextDecoder } = load();
