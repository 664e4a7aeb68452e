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

process.on('uncaughtException', (error) => {
  console.error(error);
  process.exit(2);
});

const [probe, ...files] = process.argv.slice(2);
if (!probe) {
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

// Known differences, each a deliberate choice of ours or a limit of Node's:
// - idna-checks: Node 20's URL leaves out some of UTS #46's Bidi and joiner
//   checks (tests/tools/idna_diff.mjs tells those apart exactly); here, a
//   host that Node takes and we refuse, holding right-to-left text or a joiner.
// - dot-dot: a ".." as the last segment of a non-special URL whose path it
//   empties, as in x://h/..: the URL standard leaves the path one empty
//   segment (x://h/), Node leaves it empty (x://h).
// - drive-letter: in a file URL, ".." removes a first segment that merely
//   starts like a drive letter (file:///C:x/.. is file:///); Node keeps it as
//   if it were one (file:///C:x/).
// - dot-segments: Node leaves "." and ".." segments unresolved in some paths
//   that hold a segment merely starting with a dot (foo:/x/.@/a/. stays as
//   written; foo:/a/b/. becomes foo:/a/b/). The URL standard's path state
//   drops every single-dot segment, appending an empty one when it is the
//   last ("http://h/a/." is "http://h/a/"), and shortens the path for a
//   double-dot one, so no such segment survives parsing.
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

function knownDifference(input, node, ours) {
  if (ours === 'unparsable' && node !== 'unparsable') {
    const host = domainToUnicode(new URL(input).hostname);
    if (/[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u200C\u200D\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u.test(host)) {
      return 'idna-checks';
    }
  }
  const [, nodeUrl] = node.split(' ');
  const [kind, ourUrl] = ours.split(' ');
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
    const path = input.replace(/[?#][^]*$/, '');
    if (!['file', 'ftp', 'ws', 'wss'].includes(scheme) && ourUrl[end - 1] === '/' &&
        ourUrl.slice(0, end - 1) + ourUrl.slice(end) === nodeUrl && /\/(\.|%2e){2}$/i.test(path)) {
      return 'dot-dot';
    }
    if (scheme === 'file' && nodeUrl.startsWith('file://') && /(^|[/\\])(\.|%2e){2}([/\\?#]|$)/i.test(input)) {
      const hostEnd = ourUrl.indexOf('/', 7);
      const m = /^\/[A-Za-z]:[^/?#]+(.*)$/.exec(nodeUrl.slice(hostEnd));
      if (hostEnd > 0 && nodeUrl.slice(0, hostEnd) === ourUrl.slice(0, hostEnd) && m && m[1] === ourUrl.slice(hostEnd)) {
        return 'drive-letter';
      }
    }
  }
  return null;
}

const ours = execFileSync(probe, { input: inputs.join('\n') + '\n', encoding: 'utf8', maxBuffer: 1 << 30 }).split(/\r?\n/);
let differences = 0;
const known = {};
inputs.forEach((input, i) => {
  const node = classify(input);
  if (ours[i] === node) return;
  const why = knownDifference(input, node, ours[i]);
  if (why) {
    known[why] = (known[why] ?? 0) + 1;
    return;
  }
  ++differences;
  const replay = `node tests/tools/url_diff.mjs ${probe} --input '${JSON.stringify(input).replaceAll("'", "'\\''")}'`;
  console.log(`${JSON.stringify(input)}\n  node:  ${node}\n  probe: ${ours[i]}\n  replay: ${replay}`);
});
const knownText = Object.entries(known).map(([why, n]) => `${n} ${why}`).join(', ');
console.log(`${inputs.length} inputs, ${differences} differences${knownText ? ` (known, not counted: ${knownText})` : ''}`);
process.exit(differences ? 1 : 0);
