// Replays URLs through Node's WHATWG URL and through url_probe, and lists
// every input on which the two classify differently.
//
//   node tests/tools/url_diff.mjs PROBE [FILE...]
//
// PROBE is the url_probe executable. Inputs are the request URLs of the
// reference vectors, plus each line of every FILE. Inputs holding a line
// break cannot be sent line by line and are skipped. Exit status 1 when any
// input differs.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [probe, ...files] = process.argv.slice(2);
if (!probe) {
  console.error('usage: node url_diff.mjs PROBE [FILE...]');
  process.exit(2);
}

const here = dirname(fileURLToPath(import.meta.url));
const vectors = join(here, '..', '..', '..', 'shared', 'vectors', 'request-url.jsonl');
let inputs = readFileSync(vectors, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l).request_url);
for (const f of files) inputs.push(...readFileSync(f, 'utf8').split('\n').filter(Boolean));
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

const ours = execFileSync(probe, { input: inputs.join('\n') + '\n', encoding: 'utf8' }).split(/\r?\n/);
let differences = 0;
inputs.forEach((input, i) => {
  const node = classify(input);
  if (ours[i] !== node) {
    ++differences;
    console.log(`${JSON.stringify(input)}\n  node:  ${node}\n  probe: ${ours[i]}`);
  }
});
console.log(`${inputs.length} inputs, ${differences} differences`);
process.exit(differences ? 1 : 0);
