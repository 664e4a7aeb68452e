// Replays URLs through Node's WHATWG URL and through url_probe, and lists
// every input on which the two classify differently.
//
//   node tests/tools/url_diff.mjs PROBE [FILE|DIR|--input JSON...]
//
// PROBE is the url_probe executable. Inputs are the request URLs of the
// reference vectors, plus each line of every FILE, plus the whole of each
// file in every DIR (a fuzz corpus) with its line breaks removed, which both
// parsers ignore anyway, plus the string that each JSON after --input
// spells. Other inputs holding a line break cannot be sent line by line and
// are skipped. Every difference is listed with a command that replays it.
// Exit status 1 when any input differs in a way that is not one of the known
// differences below, 2 when the comparison itself failed (the probe crashed).
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { domainToUnicode, fileURLToPath } from 'node:url';

import {
  caretInPath, changedSinceUnicode15, decodedHost, lacksBidiClassInNode, opaquePathSpace, preprocess, refusedALabels,
} from './node_url_lags.mjs';

process.on('uncaughtException', (error) => {
  console.error(error);
  process.exit(2);
});

const [probePath, ...files] = process.argv.slice(2);
if (!probePath) {
  console.error('usage: node url_diff.mjs PROBE [FILE|DIR|--input JSON...]');
  process.exit(2);
}

const here = dirname(fileURLToPath(import.meta.url));
const vectors = join(here, '..', 'data', 'request-url.jsonl');
let inputs = readFileSync(vectors, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l).request_url);
for (let i = 0; i < files.length; ++i) {
  const f = files[i];
  if (f === '--input') {
    inputs.push(JSON.parse(files[++i]));
  } else if (statSync(f).isDirectory()) {
    for (const name of readdirSync(f).sort()) inputs.push(readFileSync(join(f, name), 'utf8').replace(/[\r\n]/g, ''));
  } else {
    inputs.push(...readFileSync(f, 'utf8').split('\n').filter(Boolean));
  }
}
inputs = inputs.filter((s) => !/[\r\n]/.test(s));

function classify(input) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return 'unparsable';
  }
  const http = url.protocol === 'http:' || url.protocol === 'https:';
  return (http && url.hostname !== '' ? 'ok ' : 'no-host-or-scheme ') + url.href;
}

// Node's answer as today's Standards give it where Node lags behind them
// (node_url_lags.mjs), and the names of the steps that changed it:
// - caret-in-path: ^ in a path is "%5E";
// - opaque-space: an opaque path's space right before "?" or "#" is "%20";
// - a-label: a special URL's host with an A-label that UTS #46 now refuses
//   (decoding to ASCII only, or to another "xn--" label) is no URL.
const special = ['ftp:', 'file:', 'http:', 'https:', 'ws:', 'wss:'];
function standardised(input, node) {
  if (node === 'unparsable') return { node, lags: [] };
  const url = new URL(input);
  if (special.includes(url.protocol) && refusedALabels(url.hostname).length) return { node: 'unparsable', lags: ['a-label'] };
  const kind = node.slice(0, node.indexOf(' '));
  const href = url.href;
  const start = href.indexOf(url.pathname, url.protocol.length);
  const rest = href.slice(start + url.pathname.length);
  const lags = [];
  let path = url.pathname;
  if (path.startsWith('/') && caretInPath(path) !== path) {
    path = caretInPath(path);
    lags.push('caret-in-path');
  }
  if (!path.startsWith('/') && opaquePathSpace(path, rest) !== path) {
    path = opaquePathSpace(path, rest);
    lags.push('opaque-space');
  }
  return { node: `${kind} ${href.slice(0, start)}${path}${rest}`, lags };
}

// Known differences, each a deliberate choice of ours or a limit of Node's:
// - idna-checks: Node 20's URL leaves out some of UTS #46's Bidi and joiner
//   checks (tests/tools/idna_diff.mjs tells those apart exactly); here, a
//   host that Node takes and we refuse, holding right-to-left text or a joiner.
// - dot-dot: a ".." as the last segment of a non-special URL whose path it
//   empties, as in x://h/..: the URL standard leaves the path one empty
//   segment (x://h/), Node leaves it empty (x://h).
// - unicode-16: Node's IDNA tables are Unicode 15.0; a special URL whose
//   text holds a code point whose UTS #46 status changed since (ẞ, Georgian
//   capitals, new letters; tests/tools/idna_diff.mjs tells them apart exactly).
// - bidi-classes: Node refuses a host that we take, with a letter or mark
//   whose Bidi class its data lacks (lacksBidiClassInNode).
// - drive-letter: in a file URL, ".." removes a first segment that merely
//   starts like a drive letter (file:///C:x/.. is file:///); Node keeps it as
//   if it were one (file:///C:x/). Known when the input with that segment's
//   ":" or "|" taken out gives our answer from both parsers (see
//   driveLetterLookAlike), as a later "C:" or "C|" takes the drive's place;
//   or when the segments resolved by hand give both answers (fileDotsByHand),
//   where such a segment came first only once ".." had removed those before.
// - dot-segments: Node leaves "." and ".." segments unresolved in some paths
//   that hold a segment merely starting with a dot (foo:/x/.@/a/. stays as
//   written; foo:/a/b/. becomes foo:/a/b/). The URL standard's path state
//   drops every single-dot segment, appending an empty one when it is the
//   last ("http://h/a/." is "http://h/a/"), and shortens the path for a
//   double-dot one, so no such segment survives parsing. In a file URL,
//   known when the segments resolved by hand give both answers (fileDotsByHand).
function resolveDots(path) {
  const out = [];
  const segments = path.slice(1).split('/');
  segments.forEach((segment, i) => {
    const last = i === segments.length - 1;
    if (/^(\.|%2e){2}$/i.test(segment)) {
      out.pop();
      if (last) out.push('');
    } else if (/^(\.|%2e)$/i.test(segment)) {
      if (last) out.push('');
    } else {
      out.push(segment);
    }
  });
  return '/' + out.join('/');
}

function percentDecoded(text) {
  return Buffer.from(text.replace(/%([0-9A-Fa-f]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16))), 'latin1')
    .toString('utf8');
}

function knownDifference(input, node, ours) {
  if (ours === 'unparsable' && node !== 'unparsable') {
    const host = domainToUnicode(new URL(input).hostname);
    if (/[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u200C\u200D\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u.test(host)) {
      return 'idna-checks';
    }
  }
  // Our host, A-labels decoded (Node may refuse to parse our serialisation).
  const ourHost = decodedHost(/^[a-z][a-z\d+.-]*:\/\/(?:[^@/?#]*@)?([^:/?#]*)/i.exec(ours.split(' ')[1] ?? '')?.[1] ?? '');
  if (node !== ours && (node.startsWith('ok ') || ours.startsWith('ok ')) &&
      changedSinceUnicode15.test(percentDecoded(Buffer.from(input, 'utf8').toString('latin1')) + ourHost)) {
    return 'unicode-16';
  }
  if (node === 'unparsable' && ours !== 'unparsable' && lacksBidiClassInNode.test(ourHost)) return 'bidi-classes';
  const nodeUrl = node.slice(node.indexOf(' ') + 1);
  const kind = ours.split(' ')[0];
  const ourUrl = ours.includes(' ') ? ours.slice(ours.indexOf(' ') + 1) : undefined;
  if (node !== 'unparsable' && node.startsWith(kind + ' ')) {
    const url = new URL(input);
    const tail = url.pathname + url.search + url.hash;
    if (url.protocol !== 'file:' && url.pathname.startsWith('/') && nodeUrl.endsWith(tail) &&
        /(^|\/)(\.|%2e){1,2}(\/|$)/i.test(url.pathname.slice(1)) &&
        nodeUrl.slice(0, -tail.length) + resolveDots(url.pathname) + url.search + url.hash === ourUrl) {
      return 'dot-segments';
    }
  }
  if (kind === 'no-host-or-scheme' && node.startsWith(kind) && ourUrl !== undefined) {
    const scheme = ourUrl.slice(0, ourUrl.indexOf(':'));
    const end = ourUrl.search(/[?#]|$/);
    const path = preprocess(input).replace(/[?#][^]*$/, '');
    if (!['file', 'ftp', 'ws', 'wss'].includes(scheme) && ourUrl[end - 1] === '/' &&
        ourUrl.slice(0, end - 1) + ourUrl.slice(end) === nodeUrl && /\/(\.|%2e){2}$/i.test(path)) {
      return 'dot-dot';
    }
  }
  return null;
}

// A file URL whose first path segment merely starts like a drive letter
// ("C:si"), and a ".." further on: the same input with that ":" or "|" taken
// out, and with every such look-alike's taken out, which the URL Standard
// reads alike where ".." removes them (the known case if either form gives
// our answer from both parsers), or null.
function driveLetterLookAlike(input, node, ours) {
  if (!ours.startsWith('no-host-or-scheme file:') || !node.startsWith('no-host-or-scheme file:')) return null;
  const m = /^(file:(?:[/\\]{2}[^/\\?#]*)?[/\\]?[A-Za-z])[:|]([^/\\?#]+[/\\][^?#]*)$/i.exec(preprocess(input).replace(/[?#][^]*$/, ''));
  if (!m || !/(^|[/\\])(\.|%2e){2}([/\\]|$)/i.test(m[2])) return null;
  const rest = preprocess(input).slice(m[1].length + 1);
  // A later segment that starts like a drive letter takes the first one's
  // place once ".." has removed it: the second form takes every such ":" or
  // "|" out, for the input whose ".." remove them all.
  return [m[1] + rest, m[1] + rest.replace(/(^|[/\\])([A-Za-z])[:|](?=[^/\\?#])/g, '$1$2')];
}

// A file URL's "." and ".." resolved by hand: each such segment of the input
// held in place by a token that Node keeps as written, the rest read by Node
// (percent-encoding, host, drive letter), then the segments resolved by the
// URL Standard's path state, by Node's (which does not shorten a path whose
// one segment merely starts like a drive letter: file:///C:x/.. stays
// file:///C:x/, wherever in the path that segment came first), and not at
// all (Node leaves every dot segment of some paths as written, as in
// file:/x/.:/y/..). 'drive-letter' or 'dot-segments' when the first gives our
// answer and another Node's, or null.
const dotTokens = ['zq1dotqz', 'zq2dotqz'];
function fileDotsByHand(input, node, ours) {
  const kind = 'no-host-or-scheme ';
  if (!ours.startsWith(kind + 'file:') || !node.startsWith(kind + 'file:')) return null;
  const text = preprocess(input);
  if (dotTokens.some((t) => text.toLowerCase().includes(t))) return null;
  const start = /^file:(?:[/\\]{2}[^/\\?#]*)?/i.exec(text)?.[0].length;
  if (start === undefined) return null;
  const end = start + text.slice(start).search(/[?#]|$/);
  const written = [];
  const held = text.slice(start, end).split(/([/\\])/).map((segment) => {
    const dots = /^(\.|%2e){2}$/i.test(segment) ? 2 : /^(\.|%2e)$/i.test(segment) ? 1 : 0;
    if (!dots) return segment;
    written.push(segment);
    return dotTokens[dots - 1];
  });
  let url;
  try {
    url = new URL(text.slice(0, start) + held.join('') + text.slice(end));
  } catch {
    return null;
  }
  const segments = url.pathname.slice(1).split('/');
  const resolved = (keep) => {
    const out = [];
    segments.forEach((segment, i) => {
      const last = i === segments.length - 1;
      if (segment === dotTokens[1]) {
        if (!(out.length === 1 && keep(out[0]))) out.pop();
        if (last) out.push('');
      } else if (segment === dotTokens[0]) {
        if (last) out.push('');
      } else {
        out.push(segment);
      }
    });
    return '/' + out.join('/');
  };
  const prefix = `${url.protocol}//${url.host}`;
  const tail = url.search + url.hash;
  let k = 0;
  const asWritten = url.pathname.replace(new RegExp(dotTokens.join('|'), 'g'), () => written[k++]);
  if (ours.slice(kind.length) !== prefix + resolved((s) => /^[A-Za-z]:$/.test(s)) + tail) return null;
  const nodeUrl = node.slice(kind.length);
  if (nodeUrl === prefix + resolved((s) => /^[A-Za-z][:|]/.test(s)) + tail) return 'drive-letter';
  if (nodeUrl === prefix + asWritten + tail) return 'dot-segments';
  return null;
}

function probe(inputs) {
  return execFileSync(probePath, { input: inputs.join('\n') + '\n', encoding: 'utf8', maxBuffer: 1 << 30 }).split(/\r?\n/);
}

const ours = probe(inputs);
let differences = 0;
const known = {};
const count = (whys) => whys.forEach((why) => { known[why] = (known[why] ?? 0) + 1; });
function report(input, node, ours) {
  ++differences;
  const replay = `node tests/tools/url_diff.mjs ${probePath} --input '${JSON.stringify(input).replaceAll("'", "'\\''")}'`;
  console.log(`${JSON.stringify(input)}\n  node:  ${node}\n  probe: ${ours}\n  replay: ${replay}`);
}
const lookAlikes = [];
inputs.forEach((input, i) => {
  const node = classify(input);
  if (ours[i] === node) return;
  const standard = standardised(input, node);
  if (standard.node === ours[i]) return count(standard.lags);
  const why = knownDifference(input, standard.node, ours[i]);
  if (why) return count([...standard.lags, why]);
  const byHand = fileDotsByHand(input, standard.node, ours[i]);
  if (byHand) return count([...standard.lags, byHand]);
  const alike = driveLetterLookAlike(input, standard.node, ours[i]);
  if (alike) return lookAlikes.push({ input, node, ours: ours[i], alike, lags: standard.lags });
  report(input, node, ours[i]);
});
const oursAlike = lookAlikes.length ? probe(lookAlikes.flatMap((l) => l.alike)) : [];
lookAlikes.forEach((l, i) => {
  const alike = l.alike.some((form, k) =>
    oursAlike[i * 2 + k] === l.ours && standardised(form, classify(form)).node === l.ours);
  if (alike) count([...l.lags, 'drive-letter']);
  else report(l.input, l.node, l.ours);
});
const knownText = Object.entries(known).map(([why, n]) => `${n} ${why}`).join(', ');
console.log(`${inputs.length} inputs, ${differences} differences${knownText ? ` (known, not counted: ${knownText})` : ''}`);
process.exit(differences ? 1 : 0);
