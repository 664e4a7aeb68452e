// Replays URLs through Node's WHATWG URL and through url_probe, and lists
// every input on which the two classify differently.
//
//   node tests/tools/url_diff.mjs PROBE [FILE|DIR...]
//
// PROBE is the url_probe executable. Inputs are the request URLs of the
// reference vectors, plus each line of every FILE, plus the whole of each
// file in every DIR (a fuzz corpus) with its line breaks removed, which both
// parsers ignore anyway. Other inputs holding a line break cannot be sent
// line by line and are skipped. Exit status 1 when any input differs in a
// way that is not one of the known differences below.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { domainToUnicode, fileURLToPath } from 'node:url';

const [probe, ...files] = process.argv.slice(2);
if (!probe) {
  console.error('usage: node url_diff.mjs PROBE [FILE...]');
  process.exit(2);
}

const here = dirname(fileURLToPath(import.meta.url));
const vectors = join(here, '..', 'data', 'request-url.jsonl');
let inputs = readFileSync(vectors, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l).request_url);
for (const f of files) {
  if (statSync(f).isDirectory()) {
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
function knownDifference(input, node, ours) {
  if (ours === 'unparsable' && node !== 'unparsable') {
    const host = domainToUnicode(new URL(input).hostname);
    if (/[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u200C\u200D\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u.test(host)) {
      return 'idna-checks';
    }
  }
  const [, nodeUrl] = node.split(' ');
  const [kind, ourUrl] = ours.split(' ');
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
  console.log(`${JSON.stringify(input)}\n  node:  ${node}\n  probe: ${ours[i]}`);
});
const knownText = Object.entries(known).map(([why, n]) => `${n} ${why}`).join(', ');
console.log(`${inputs.length} inputs, ${differences} differences${knownText ? ` (known, not counted: ${knownText})` : ''}`);
process.exit(differences ? 1 : 0);
