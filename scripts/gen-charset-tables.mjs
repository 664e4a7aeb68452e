#!/usr/bin/env node
// Writes src/core/charset_tables.cpp: the WHATWG encoding labels and the
// upper halves (bytes 0x80-0xFF) of the single-byte encodings.
//
// The mappings come from Node's TextDecoder (full ICU), which follows the
// WHATWG indexes for nearly every byte. Where Node 20's ICU data departs from
// the indexes the value is pinned below in `corrections`; the generator says
// which pins it had to apply, so a newer Node that agrees on its own shows up.
//
// Usage: node scripts/gen-charset-tables.mjs [output-path]

import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2] ?? join(here, '..', 'src', 'core', 'charset_tables.cpp');

// Every label of the Encoding Standard, by encoding name.
const labels = {
  'utf-8': ['unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'utf-8', 'utf8', 'x-unicode20utf8'],
  'ibm866': ['866', 'cp866', 'csibm866', 'ibm866'],
  'iso-8859-2': ['csisolatin2', 'iso-8859-2', 'iso-ir-101', 'iso8859-2', 'iso88592', 'iso_8859-2',
    'iso_8859-2:1987', 'l2', 'latin2'],
  'iso-8859-3': ['csisolatin3', 'iso-8859-3', 'iso-ir-109', 'iso8859-3', 'iso88593', 'iso_8859-3',
    'iso_8859-3:1988', 'l3', 'latin3'],
  'iso-8859-4': ['csisolatin4', 'iso-8859-4', 'iso-ir-110', 'iso8859-4', 'iso88594', 'iso_8859-4',
    'iso_8859-4:1988', 'l4', 'latin4'],
  'iso-8859-5': ['csisolatincyrillic', 'cyrillic', 'iso-8859-5', 'iso-ir-144', 'iso8859-5', 'iso88595',
    'iso_8859-5', 'iso_8859-5:1988'],
  'iso-8859-6': ['arabic', 'asmo-708', 'csiso88596e', 'csiso88596i', 'csisolatinarabic', 'ecma-114',
    'iso-8859-6', 'iso-8859-6-e', 'iso-8859-6-i', 'iso-ir-127', 'iso8859-6', 'iso88596', 'iso_8859-6',
    'iso_8859-6:1987'],
  'iso-8859-7': ['csisolatingreek', 'ecma-118', 'elot_928', 'greek', 'greek8', 'iso-8859-7', 'iso-ir-126',
    'iso8859-7', 'iso88597', 'iso_8859-7', 'iso_8859-7:1987', 'sun_eu_greek'],
  'iso-8859-8': ['csiso88598e', 'csisolatinhebrew', 'hebrew', 'iso-8859-8', 'iso-8859-8-e', 'iso-ir-138',
    'iso8859-8', 'iso88598', 'iso_8859-8', 'iso_8859-8:1988', 'visual'],
  'iso-8859-8-i': ['csiso88598i', 'iso-8859-8-i', 'logical'],
  'iso-8859-10': ['csisolatin6', 'iso-8859-10', 'iso-ir-157', 'iso8859-10', 'iso885910', 'l6', 'latin6'],
  'iso-8859-13': ['iso-8859-13', 'iso8859-13', 'iso885913'],
  'iso-8859-14': ['iso-8859-14', 'iso8859-14', 'iso885914'],
  'iso-8859-15': ['csisolatin9', 'iso-8859-15', 'iso8859-15', 'iso885915', 'iso_8859-15', 'l9'],
  'iso-8859-16': ['iso-8859-16'],
  'koi8-r': ['cskoi8r', 'koi', 'koi8', 'koi8-r', 'koi8_r'],
  'koi8-u': ['koi8-ru', 'koi8-u'],
  'macintosh': ['csmacintosh', 'mac', 'macintosh', 'x-mac-roman'],
  'windows-874': ['dos-874', 'iso-8859-11', 'iso8859-11', 'iso885911', 'tis-620', 'windows-874'],
  'windows-1250': ['cp1250', 'windows-1250', 'x-cp1250'],
  'windows-1251': ['cp1251', 'windows-1251', 'x-cp1251'],
  'windows-1252': ['ansi_x3.4-1968', 'ascii', 'cp1252', 'cp819', 'csisolatin1', 'ibm819', 'iso-8859-1',
    'iso-ir-100', 'iso8859-1', 'iso88591', 'iso_8859-1', 'iso_8859-1:1987', 'l1', 'latin1', 'us-ascii',
    'windows-1252', 'x-cp1252'],
  'windows-1253': ['cp1253', 'windows-1253', 'x-cp1253'],
  'windows-1254': ['cp1254', 'csisolatin5', 'iso-8859-9', 'iso-ir-148', 'iso8859-9', 'iso88599',
    'iso_8859-9', 'iso_8859-9:1989', 'l5', 'latin5', 'windows-1254', 'x-cp1254'],
  'windows-1255': ['cp1255', 'windows-1255', 'x-cp1255'],
  'windows-1256': ['cp1256', 'windows-1256', 'x-cp1256'],
  'windows-1257': ['cp1257', 'windows-1257', 'x-cp1257'],
  'windows-1258': ['cp1258', 'windows-1258', 'x-cp1258'],
  'x-mac-cyrillic': ['x-mac-cyrillic', 'x-mac-ukrainian'],
  'gbk': ['chinese', 'csgb2312', 'csiso58gb231280', 'gb2312', 'gb_2312', 'gb_2312-80', 'gbk', 'iso-ir-58',
    'x-gbk'],
  'gb18030': ['gb18030'],
  'big5': ['big5', 'big5-hkscs', 'cn-big5', 'csbig5', 'x-x-big5'],
  'euc-jp': ['cseucpkdfmtjapanese', 'euc-jp', 'x-euc-jp'],
  'iso-2022-jp': ['csiso2022jp', 'iso-2022-jp'],
  'shift_jis': ['csshiftjis', 'ms932', 'ms_kanji', 'shift-jis', 'shift_jis', 'sjis', 'windows-31j', 'x-sjis'],
  'euc-kr': ['cseuckr', 'csksc56011987', 'euc-kr', 'iso-ir-149', 'korean', 'ks_c_5601-1987',
    'ks_c_5601-1989', 'ksc5601', 'ksc_5601', 'windows-949'],
  'replacement': ['csiso2022kr', 'hz-gb-2312', 'iso-2022-cn', 'iso-2022-cn-ext', 'iso-2022-kr', 'replacement'],
  'utf-16be': ['unicodefffe', 'utf-16be'],
  'utf-16le': ['csunicode', 'iso-10646-ucs-2', 'ucs-2', 'unicode', 'unicodefeff', 'utf-16', 'utf-16le'],
  'x-user-defined': ['x-user-defined'],
};

const singleByte = [
  'ibm866', 'iso-8859-2', 'iso-8859-3', 'iso-8859-4', 'iso-8859-5', 'iso-8859-6', 'iso-8859-7',
  'iso-8859-8', 'iso-8859-8-i', 'iso-8859-10', 'iso-8859-13', 'iso-8859-14', 'iso-8859-15',
  'iso-8859-16', 'koi8-r', 'koi8-u', 'macintosh', 'windows-874', 'windows-1250', 'windows-1251',
  'windows-1252', 'windows-1253', 'windows-1254', 'windows-1255', 'windows-1256', 'windows-1257',
  'windows-1258', 'x-mac-cyrillic',
];

const UNMAPPED = 0xfffd;
const range = (first, count) => Array.from({ length: count }, (_, i) => first + i);

// Byte -> code point where Node's ICU data is not the WHATWG index.
const corrections = {
  // Node 20 decodes windows-1252 by a Latin-1 shortcut.
  'windows-1252': Object.fromEntries([
    0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d,
    0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a,
    0x153, 0x9d, 0x17e, 0x178,
  ].map((c, i) => [0x80 + i, c])),
  // Node's ICU has no ISO-8859-16 converter at all.
  'iso-8859-16': Object.fromEntries([
    ...range(0x80, 32),
    0xa0, 0x104, 0x105, 0x141, 0x20ac, 0x201e, 0x160, 0xa7, 0x161, 0xa9, 0x218, 0xab, 0x179, 0xad, 0x17a, 0x17b,
    0xb0, 0xb1, 0x10c, 0x142, 0x17d, 0x201d, 0xb6, 0xb7, 0x17e, 0x10d, 0x219, 0xbb, 0x152, 0x153, 0x178, 0x17c,
    0xc0, 0xc1, 0xc2, 0x102, 0xc4, 0x106, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf,
    0x110, 0x143, 0xd2, 0xd3, 0xd4, 0x150, 0xd6, 0x15a, 0x170, 0xd9, 0xda, 0xdb, 0xdc, 0x118, 0x21a, 0xdf,
    0xe0, 0xe1, 0xe2, 0x103, 0xe4, 0x107, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef,
    0x111, 0x144, 0xf2, 0xf3, 0xf4, 0x151, 0xf6, 0x15b, 0x171, 0xf9, 0xfa, 0xfb, 0xfc, 0x119, 0x21b, 0xff,
  ].map((c, i) => [0x80 + i, c])),
  // ICU keeps the older KOI8-U box-drawing characters here.
  'koi8-u': { 0xae: 0x45e, 0xbe: 0x40e },
  // ICU lacks HEBREW POINT HOLAM HASER FOR VAV.
  'windows-1255': { 0xca: 0x5ba },
  // ICU maps these holes to private-use characters.
  'windows-874': { 0xdb: UNMAPPED, 0xdc: UNMAPPED, 0xdd: UNMAPPED, 0xde: UNMAPPED,
    0xfc: UNMAPPED, 0xfd: UNMAPPED, 0xfe: UNMAPPED, 0xff: UNMAPPED },
  // ICU maps this hole to U+00AA.
  'windows-1253': { 0xaa: UNMAPPED },
};

function nodeDecoder(name) {
  try {
    return new TextDecoder(name);
  } catch {
    return null;  // an encoding this Node build does not carry
  }
}

function upperHalf(name) {
  const decoder = nodeDecoder(name);
  const fixes = corrections[name] ?? {};
  const table = [];
  const applied = [];
  for (let byte = 0x80; byte <= 0xff; ++byte) {
    let fromNode = null;
    if (decoder) {
      const text = decoder.decode(Uint8Array.of(byte));
      if (text.length !== 1) throw new Error(`${name}: byte ${byte} decodes to ${text.length} units`);
      fromNode = text.charCodeAt(0);
    }
    const pinned = fixes[byte];
    if (pinned !== undefined) {
      if (pinned !== fromNode) applied.push(byte);
      table.push(pinned);
    } else if (fromNode === null) {
      throw new Error(`${name}: Node cannot decode byte ${byte} and nothing is pinned`);
    } else {
      table.push(fromNode);
    }
  }
  if (!decoder) {
    console.error(`${name}: not in this Node, all bytes pinned`);
  } else if (applied.length) {
    console.error(`${name}: pinned ${applied.length} byte(s): ${applied.map((b) => b.toString(16)).join(' ')}`);
  }
  return table;
}

// The label table is typed in by hand; make sure Node reads each label alike.
for (const [name, list] of Object.entries(labels)) {
  for (const label of list) {
    const decoder = nodeDecoder(label);
    if (decoder && decoder.encoding !== name) {
      throw new Error(`label ${label}: Node says ${decoder.encoding}, table says ${name}`);
    }
  }
}

const hex4 = (c) => '0x' + c.toString(16).toUpperCase().padStart(4, '0');
const allLabels = Object.entries(labels)
  .flatMap(([name, list]) => list.map((label) => [label, name]))
  .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

let out = '';
out += '// Generated by scripts/gen-charset-tables.mjs; do not edit by hand.\n';
out += '#include "core/charset_tables.hpp"\n\n';
out += '#include <array>\n\n';
out += 'namespace ostrel::charset_tables {\n\n';
out += 'namespace {\n\n';
out += `constexpr std::array<Label, ${allLabels.length}> label_table{{\n`;
for (const [label, name] of allLabels) out += `    {"${label}", "${name}"},\n`;
out += '}};\n\n';
out += `constexpr std::array<SingleByte, ${singleByte.length}> single_byte_table{{\n`;
for (const name of singleByte) {
  const table = upperHalf(name);
  out += `    {"${name}", {\n`;
  for (let row = 0; row < 128; row += 8) {
    out += '        ' + table.slice(row, row + 8).map(hex4).join(', ') + ',\n';
  }
  out += '    }},\n';
}
out += '}};\n\n';
out += '}  // namespace\n\n';
out += 'std::span<const Label> labels() { return label_table; }\n\n';
out += 'std::span<const SingleByte> single_byte_encodings() { return single_byte_table; }\n\n';
out += '}  // namespace ostrel::charset_tables\n';

writeFileSync(output, out);
console.error(`wrote ${output}: ${allLabels.length} labels, ${singleByte.length} single-byte tables`);
