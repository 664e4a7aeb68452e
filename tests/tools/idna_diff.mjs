// Compares host-name mapping with Node's URL: each host goes into
// http://<host>/ through Node and through idna_probe.
//
//   node tests/tools/idna_diff.mjs PROBE [--random N] [--seed S] [--host JSON]...
//
// The committed hosts of tests/data/idna-hosts.jsonl always run, and a
// difference there fails (exit status 1). --random adds N host names built
// from mapped, deviation, disallowed, joiner, Bidi, combining and hyphen
// characters, and A-labels of them, from seed S (default: the clock); a
// difference among those is listed with a command that replays it, and does
// not fail: it is a lead to look into. --host runs one host (a JSON string).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { changedSinceUnicode15, lacksBidiClassInNode, refusedALabels } from './node_url_lags.mjs';

const args = process.argv.slice(2);
const probe = args.shift();
let random = 0;
let seed = Date.now() % 0x100000000;
const extra = [];
while (args.length) {
  const flag = args.shift();
  const value = args.shift();
  if (value === undefined) break;
  if (flag === '--random') random = Number(value);
  else if (flag === '--seed') seed = Number(value);
  else if (flag === '--host') extra.push(JSON.parse(value));
  else break;
}
if (!probe || args.length) {
  console.error('usage: node idna_diff.mjs PROBE [--random N] [--seed S] [--host JSON]...');
  process.exit(2);
}

const here = dirname(fileURLToPath(import.meta.url));
const committed = extra.length ? extra : readFileSync(join(here, '..', 'data', 'idna-hosts.jsonl'), 'utf8')
  .split('\n').filter(Boolean).map((l) => JSON.parse(l));

// ---- random host names ---------------------------------------------------------------------

function mulberry32(a) {
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => String.fromCodePoint(a + i));
const pools = {
  ascii: [...range(0x61, 0x7A), ...range(0x30, 0x39), 'A', 'Z', 'X', 'N'],
  hyphen: ['-', '--'],
  mapped: ['\u00C0', '\u00C4', '\u0130', '\u01C4', '\u2160', '\uFF21', '\uFF41', '\u{1D400}', '\u00AA', '\u2474',
    '\u3002', '\uFF0E', '\u0345', '\u1E9E', '\u2126', '\u00BD', '\u2100', '\u{1F130}', '\u10A0', '\u2132',
    '\u{2F868}'],
  deviation: ['\u00DF', '\u03C2', '\u200C', '\u200D'],
  ignored: ['\u00AD', '\u200B', '\uFE0F', '\u180B', '\u2064', '\u115F', '\uFFA0', '\u{1D175}'],
  disallowed: ['\uFFFD', '\u0080', '\u2028', '\uE000', '\uFFFF', '\u{10FFFF}', '\u0378', '\u{E0001}', '\u2FF0'],
  joiner: ['\u200C', '\u200D', '\u094D', '\u0915', '\u0628', '\u064B', '\u0627', '\uA872', '\u0640', '\u0A4D',
    '\u0D4D'],
  bidi: [...range(0x5D0, 0x5D4), '\u0627', '\u0628', '\u062A', '\u0660', '\u0661', '\u06F1', '\u05B0', '\u0300',
    '\u0661', '1', '\u00B0', '\u2603', '+', '\u0710', '\u07CA', '\u{10800}'],
  nfc: ['e\u0301', '\u0301', '\u0323', '\u0307', '\u1100', '\u1161', '\u11A8', '\uAC00', '\u212B', '\u0344',
    '\u0F73', '\u0958'],
  other: ['\u00E9', '\u4E2D', '\u2603', '\u2764', '\u{1F600}', '\u0431', '\u03B1', '\u0E01', '\u3042'],
};
const poolNames = Object.keys(pools);

// RFC 3492 encoder, for A-labels of random labels.
function punycode(label) {
  const cps = [...label].map((c) => c.codePointAt(0));
  const adapt = (delta, n, first) => {
    delta = first ? Math.floor(delta / 700) : delta >> 1;
    delta += Math.floor(delta / n);
    let k = 0;
    for (; delta > 455; k += 36) delta = Math.floor(delta / 35);
    return k + Math.floor(36 * delta / (delta + 38));
  };
  const digit = (d) => String.fromCharCode(d < 26 ? 97 + d : 22 + d);
  let out = cps.filter((c) => c < 0x80).map((c) => String.fromCharCode(c)).join('');
  let h = out.length;
  const b = h;
  if (b) out += '-';
  let n = 128, delta = 0, bias = 72;
  while (h < cps.length) {
    const m = Math.min(...cps.filter((c) => c >= n));
    delta += (m - n) * (h + 1);
    n = m;
    for (const c of cps) {
      if (c < n) ++delta;
      if (c !== n) continue;
      let q = delta;
      for (let k = 36; ; k += 36) {
        const t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (36 - t));
        q = Math.floor((q - t) / (36 - t));
      }
      out += digit(q);
      bias = adapt(delta, h + 1, h === b);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return out;
}

function randomHosts(count, seed) {
  const rand = mulberry32(seed);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const hosts = [];
  for (let i = 0; i < count; ++i) {
    const labels = [];
    const labelCount = 1 + Math.floor(rand() * 3);
    for (let l = 0; l < labelCount; ++l) {
      // A label draws from one or two pools, now and then from all of them.
      const mine = [pick(poolNames), pick(poolNames), rand() < 0.2 ? null : 'ascii'];
      let label = '';
      const length = Math.floor(rand() * 7);
      for (let j = 0; j < length; ++j) {
        const name = pick(mine) ?? pick(poolNames);
        label += pick(pools[name]);
      }
      const ace = rand();
      if (ace < 0.15 && label) label = 'xn--' + punycode(label);
      else if (ace < 0.2 && label) label = 'xn--' + punycode(label).slice(0, -1);  // cut short
      labels.push(label);
    }
    if (rand() < 0.3) labels.push(pick(['com', 'example', 'xn--4db', 'ws']));
    hosts.push(labels.join('.'));
  }
  return hosts;
}

// ---- comparison ----------------------------------------------------------------------------

function node(host) {
  let url;
  try {
    url = new URL(`http://${host}/`);
  } catch {
    return 'unparsable';
  }
  return url.hostname === '' ? `no-host-or-scheme ${url.href}` : `ok ${url.href}`;
}

// Node 20's URL (ada 2.9) checks less than UTS #46 in two ways:
// - bidi: it applies the Bidi rule only to the labels that hold right-to-left
//   text themselves, and lets such a label start with an Arabic digit;
//   UTS #46 holds every label of a name with right-to-left text to it, and
//   wants a letter first.
// - joiners: once one U+200C or U+200D of a label is in its context, it
//   checks neither the label's later joiners nor its Bidi rule.
// A difference is known when Node's host is what the probe gives with just
// those checks left out.
// - joining-types: Node 20 lacks the joining types of many letters (NKo,
//   Adlam, Mandaic, Syriac and Arabic supplements, ...), so it refuses a
//   U+200C next to them; known when Node takes the host without its U+200C.
// Where Node's URL lags behind UTS #46 (node_url_lags.mjs), the host
// rewritten so that the lag plays no part, and the lags' names; null when
// none applies. The difference is known when Node and the probe agree on the
// rewritten host.
// - a-label: Node takes an A-label that decodes to ASCII only, or to another
//   "xn--" label; the rewritten host has "a" in that label's place.
// - unicode-16: the host holds a code point whose status changed after
//   Unicode 15.0; the rewritten host has "ss" for U+1E9E (Node's old mapping)
//   and none of the others.
// - bidi-classes: the host holds a letter or mark whose Bidi class Node's
//   data lacks; the rewritten host has none of them.
const labelSeparators = /[.\u3002\uFF0E\uFF61]/;
function withoutLags(host, nodeResult) {
  const lags = [];
  let labels = host.split(labelSeparators);
  if (nodeResult.startsWith('ok ')) {
    const nodeLabels = new URL(nodeResult.slice(3)).hostname.split('.');
    const refused = new Set(refusedALabels(nodeLabels.join('.')));
    if (refused.size && nodeLabels.length === labels.length) {
      labels = labels.map((label, i) => (refused.has(nodeLabels[i]) ? 'a' : label));
      lags.push('a-label');
    }
  }
  let rewritten = labels.join('.');
  if (changedSinceUnicode15.test(rewritten)) {
    rewritten = [...rewritten].map((c) => (c === '\u1E9E' ? 'ss' : changedSinceUnicode15.test(c) ? '' : c)).join('');
    lags.push('unicode-16');
  }
  if (lacksBidiClassInNode.test(rewritten)) {
    rewritten = [...rewritten].filter((c) => !lacksBidiClassInNode.test(c)).join('');
    lags.push('bidi-classes');
  }
  return lags.length ? { rewritten, lags } : null;
}

function knownDifference(host, nodeResult, probeResult, noBidi, neither) {
  if (probeResult === 'unparsable') {
    if (nodeResult === `ok http://${noBidi}/`) return 'bidi';
    if (nodeResult === `ok http://${neither}/`) return 'joiners';
  }
  if (probeResult.startsWith('ok ') && nodeResult === 'unparsable' && host.includes('\u200C') &&
      node(host.replaceAll('\u200C', '')).startsWith('ok ')) {
    return 'joining-types';
  }
  return null;
}

const runProbe = (hosts) =>
  execFileSync(probe, { input: hosts.join('\n') + '\n', encoding: 'utf8', maxBuffer: 1 << 30 }).split(/\r?\n/);

function compare(hosts) {
  const usable = hosts.filter((h) => !/[\r\n]/.test(h));
  const lines = runProbe(usable);
  const differences = [];
  const known = {};
  const lagging = [];
  let taken = 0;
  usable.forEach((host, i) => {
    const [ours, noBidi, neither] = (lines[i] ?? '').split('\t');
    const theirs = node(host);
    if (theirs.startsWith('ok ')) ++taken;
    if (ours === theirs) return;
    const why = knownDifference(host, theirs, ours, noBidi, neither);
    const lag = why ? null : withoutLags(host, theirs);
    if (why) known[why] = (known[why] ?? 0) + 1;
    else if (lag) lagging.push({ host, theirs, ours, ...lag });
    else differences.push({ host, theirs, ours });
  });
  const again = lagging.length ? runProbe(lagging.map((l) => l.rewritten)) : [];
  lagging.forEach((l, i) => {
    const [ours, noBidi, neither] = again[i].split('\t');
    const theirs = node(l.rewritten);
    const why = ours === theirs ? null : knownDifference(l.rewritten, theirs, ours, noBidi, neither);
    if (ours !== theirs && !why) return differences.push(l);
    for (const lag of why ? [...l.lags, why] : l.lags) known[lag] = (known[lag] ?? 0) + 1;
  });
  return { count: usable.length, taken, differences, known };
}

function show(title, { count, taken, differences, known }, replay) {
  for (const d of differences) {
    console.log(`${JSON.stringify(d.host)}\n  node:  ${d.theirs}\n  probe: ${d.ours}`);
    if (replay) console.log(`  replay: node tests/tools/idna_diff.mjs ${probe} --host '${JSON.stringify(d.host).replace(/'/g, "'\\''")}'`);
  }
  const knownText = Object.entries(known).map(([why, n]) => `${n} ${why}`).join(', ');
  console.log(`${title}: ${count} hosts (${taken} valid for Node), ${differences.length} differences` +
    (knownText ? ` (known, not counted: ${knownText})` : ''));
}

const fixed = compare(committed);
show('committed hosts', fixed, false);
if (random > 0) {
  const found = compare(randomHosts(random, seed));
  show(`random hosts (seed ${seed}; again: --random ${random} --seed ${seed})`, found, true);
  if (found.differences.length) console.log('random differences are reported, not failed');
}
process.exit(fixed.differences.length ? 1 : 0);
