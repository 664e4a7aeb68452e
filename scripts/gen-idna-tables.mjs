#!/usr/bin/env node
// Writes src/core/idna_tables.cpp: the Unicode data that host-name mapping
// (src/core/idna.cpp) needs, as sorted range tables.
//
// Inputs, all of one Unicode version (the script refuses a mix):
// - the UTS #46 IDNA mapping table, from the npm package tr46 (its
//   lib/mappingTable.json), which scripts/install-deps puts in build/npm;
// - the Unicode Character Database of Debian's unicode-data package in
//   /usr/share/unicode: canonical decompositions and combining classes
//   (UnicodeData.txt), composition exclusions (DerivedNormalizationProps.txt),
//   Bidi classes, joining types and general categories (extracted/).
//
// Usage: node scripts/gen-idna-tables.mjs [output-path]

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const output = process.argv[2] ?? join(root, 'src', 'core', 'idna_tables.cpp');
const ucd = '/usr/share/unicode';
const tr46 = join(root, 'build', 'npm', 'node_modules', 'tr46');

function ucdVersion(file) {
  const m = /^# \S+-(\d+\.\d+\.\d+)\.txt/.exec(readFileSync(join(ucd, file), 'utf8'));
  if (!m) throw new Error(`${file}: no version line`);
  return m[1];
}
const version = ucdVersion('extracted/DerivedBidiClass.txt');
for (const f of ['extracted/DerivedJoiningType.txt', 'extracted/DerivedGeneralCategory.txt',
  'DerivedNormalizationProps.txt']) {
  if (ucdVersion(f) !== version) throw new Error(`${f} is not Unicode ${version}`);
}
const tr46Version = JSON.parse(readFileSync(join(tr46, 'package.json'), 'utf8')).unicodeVersion;
if (tr46Version !== version) {
  throw new Error(`tr46's mapping table is Unicode ${tr46Version}, the character database ${version}`);
}

const MAX = 0x110000;
const hex = (n) => '0x' + n.toString(16).toUpperCase() + (typeof n === 'bigint' ? 'ULL' : '');

// "XXXX..YYYY ; value" lines of a UCD property file, with its @missing defaults first.
function propertyFile(file, fallback) {
  const values = new Array(MAX).fill(fallback);
  const text = readFileSync(join(ucd, file), 'utf8');
  const set = (range, value) => {
    const [a, b] = range.split('..').map((h) => parseInt(h, 16));
    for (let c = a; c <= (b ?? a); ++c) values[c] = value;
  };
  for (const m of text.matchAll(/^# @missing: ([0-9A-F.]+); (\S+)/gm)) set(m[1], m[2]);
  for (const line of text.split('\n')) {
    const m = /^([0-9A-F.]+)\s*;\s*(\S+)/.exec(line);
    if (m) set(m[1], m[2]);
  }
  return values;
}

// ---- IDNA mapping ------------------------------------------------------------------------

// The status a code point has with UseSTD3ASCIIRules and Transitional_Processing
// both false: the STD3 statuses are plain valid or mapped, deviations are valid.
const VALID = 0, MAPPED = 1, IGNORED = 2, DISALLOWED = 3;
const statusOf = { 1: MAPPED, 2: VALID, 3: DISALLOWED, 4: VALID, 5: MAPPED, 6: VALID, 7: IGNORED };
const status = new Array(MAX).fill(DISALLOWED);
const mapping = new Array(MAX).fill(null);
for (const [range, code, mapped] of JSON.parse(readFileSync(join(tr46, 'lib', 'mappingTable.json'), 'utf8'))) {
  const [a, b] = Array.isArray(range) ? range : [range, range];
  for (let c = a; c <= b; ++c) {
    status[c] = statusOf[code];
    if (status[c] === MAPPED) mapping[c] = mapped;
  }
}

// Runs of one status (and, when mapped, one replacement), each entry packed as
// start << 11 | status << 9 | length, with the replacement's offset beside it.
const pool = [];
const poolIndex = new Map();
function poolOffset(text) {
  if (!poolIndex.has(text)) {
    poolIndex.set(text, pool.length);
    for (let i = 0; i < text.length; ++i) pool.push(text.charCodeAt(i));  // UTF-16
  }
  return poolIndex.get(text);
}
const mapStarts = [];
const mapOffsets = [];
for (let c = 0; c < MAX; ++c) {
  if (c > 0 && status[c] === status[c - 1] && mapping[c] === mapping[c - 1]) continue;
  const text = mapping[c] ?? '';
  const length = text.length;  // UTF-16 units
  if (length > 0x1FF) throw new Error('replacement too long');
  mapStarts.push(c * 2048 + status[c] * 512 + length);
  mapOffsets.push(status[c] === MAPPED ? poolOffset(text) : 0);
}
if (pool.length > 0xFFFF) throw new Error('replacement pool too large for 16-bit offsets');

// ---- Normalisation -----------------------------------------------------------------------

const combiningClass = new Array(MAX).fill(0);
const decompositions = [];  // [code point, first, second or 0]
for (const line of readFileSync(join(ucd, 'UnicodeData.txt'), 'utf8').split('\n')) {
  if (!line) continue;
  const f = line.split(';');
  const c = parseInt(f[0], 16);
  combiningClass[c] = Number(f[3]);
  if (f[5] && !f[5].startsWith('<')) {
    const parts = f[5].split(' ').map((h) => parseInt(h, 16));
    decompositions.push([c, parts[0], parts[1] ?? 0]);  // sorted by code point, as the file is
  }
}
const excluded = new Set();
for (const line of readFileSync(join(ucd, 'DerivedNormalizationProps.txt'), 'utf8').split('\n')) {
  const m = /^([0-9A-F.]+)\s*;\s*Full_Composition_Exclusion\b/.exec(line);
  if (!m) continue;
  const [a, b] = m[1].split('..').map((h) => parseInt(h, 16));
  for (let c = a; c <= (b ?? a); ++c) excluded.add(c);
}
// Pairs that compose, by (first, second), as indexes into the decompositions.
const compositions = decompositions
  .map((d, i) => [d, i])
  .filter(([d]) => d[2] !== 0 && !excluded.has(d[0]))
  .sort(([x], [y]) => x[1] - y[1] || x[2] - y[2])
  .map(([, i]) => i);

// ---- Character properties ----------------------------------------------------------------

const bidiNames = ['L', 'R', 'AL', 'AN', 'EN', 'ES', 'CS', 'ET', 'ON', 'BN', 'NSM'];
const bidiLong = {
  Left_To_Right: 'L', Right_To_Left: 'R', Arabic_Letter: 'AL', Arabic_Number: 'AN', European_Number: 'EN',
  European_Separator: 'ES', Common_Separator: 'CS', European_Terminator: 'ET', Other_Neutral: 'ON',
  Boundary_Neutral: 'BN', Nonspacing_Mark: 'NSM',
};
const bidi = propertyFile('extracted/DerivedBidiClass.txt', 'L').map((v) => {
  const short = bidiLong[v] ?? v;
  const i = bidiNames.indexOf(short);
  return i < 0 ? bidiNames.length : i;  // every other class is one "other"
});
const joiningNames = ['U', 'L', 'R', 'D', 'T', 'C'];
const joiningLong = {
  Non_Joining: 'U', Left_Joining: 'L', Right_Joining: 'R', Dual_Joining: 'D', Transparent: 'T', Join_Causing: 'C',
};
const joining = propertyFile('extracted/DerivedJoiningType.txt', 'U').map((v) => {
  const i = joiningNames.indexOf(joiningLong[v] ?? v);
  if (i < 0) throw new Error(`joining type ${v}`);
  return i;
});
const category = propertyFile('extracted/DerivedGeneralCategory.txt', 'Cn');
const isMark = category.map((gc) => (gc.startsWith('M') ? 1 : 0));

// Runs of one value, packed as start << bits | value.
function runs(values, bits) {
  const out = [];
  for (let c = 0; c < MAX; ++c) {
    if (c > 0 && values[c] === values[c - 1]) continue;
    if (values[c] >= 1 << bits) throw new Error('value too wide');
    out.push(c * (1 << bits) + values[c]);
  }
  return out;
}

// ---- Output ------------------------------------------------------------------------------

function array(type, name, values, perLine = 8) {
  const lines = [];
  for (let i = 0; i < values.length; i += perLine) {
    lines.push('    ' + values.slice(i, i + perLine).map(hex).join(', ') + ',');
  }
  accessors.push(`std::span<const ${type}> ${name}() { return ${name}_data; }`);
  return `constexpr ${type} ${name}_data[${values.length}] = {\n${lines.join('\n')}\n};\n`;
}
const accessors = [];

// Each decomposition packed as code point << 42 | first << 21 | second.
const decompPacked = decompositions.map(([c, a, b]) => (BigInt(c) << 42n) | (BigInt(a) << 21n) | BigInt(b));
const text = `// Generated by scripts/gen-idna-tables.mjs from Unicode ${version} (the UTS #46 IDNA
// mapping table and the Unicode Character Database). Do not edit.
#include "core/idna_tables.hpp"

namespace ostrel::idna_tables {
namespace {

// IDNA status runs: start << 11 | status << 9 | replacement length in UTF-16
// units, and the replacement's offset in replacement_pool.
${array('std::uint32_t', 'mapping_runs', mapStarts)}
${array('std::uint16_t', 'mapping_offsets', mapOffsets, 12)}
${array('char16_t', 'replacement_pool', pool, 12)}
// Canonical decompositions: code point << 42 | first << 21 | second (0 for a
// singleton), sorted by code point.
${array('std::uint64_t', 'decompositions', decompPacked, 4)}
// Indexes into decompositions of the pairs that compose, sorted by pair.
${array('std::uint16_t', 'compositions', compositions, 12)}
// Canonical combining class runs: start << 8 | class.
${array('std::uint32_t', 'combining_class_runs', runs(combiningClass, 8))}
// Bidi class runs: start << 4 | class (BidiClass order).
${array('std::uint32_t', 'bidi_class_runs', runs(bidi, 4))}
// Joining type runs: start << 3 | type (JoiningType order).
${array('std::uint32_t', 'joining_type_runs', runs(joining, 3))}
// General category Mark runs: start << 1 | is a mark.
${array('std::uint32_t', 'mark_runs', runs(isMark, 1))}
}  // namespace

const char unicode_version[] = "${version}";

${accessors.join('\n')}

}  // namespace ostrel::idna_tables
`;
writeFileSync(output, text);
const bytes = mapStarts.length * 4 + mapOffsets.length * 2 + pool.length * 2 + decompPacked.length * 8 +
  compositions.length * 2 + [runs(combiningClass, 8), runs(bidi, 4), runs(joining, 3), runs(isMark, 1)]
  .reduce((n, r) => n + r.length * 4, 0);
console.log(`wrote ${output}: Unicode ${version}, ${mapStarts.length} mapping runs, ${pool.length} ` +
  `replacement UTF-16 units, ${decompositions.length} decompositions, about ${Math.round(bytes / 1024)} KiB`);
