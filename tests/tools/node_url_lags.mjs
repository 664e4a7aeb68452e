// What Node 20's URL (ada 2.9, its IDNA tables at Unicode 15.0) has not yet
// taken from today's UTS #46 and URL Standard, shared by the comparisons
// with it (url_diff.mjs, idna_diff.mjs). Each is a step of a Standard that
// Node's answer does not take, so a difference it explains is a known one.
// RFC 3492's decoder, for the labels after "xn--"; null when the label is no Punycode.
export function punycodeDecode(text) {
  const delimiter = text.lastIndexOf('-');
  const out = delimiter < 0 ? [] : [...text.slice(0, delimiter)].map((c) => c.codePointAt(0));
  if (out.some((c) => c >= 0x80)) return null;
  let n = 128, i = 0, bias = 72;
  for (let pos = delimiter + 1; pos < text.length;) {
    const old = i;
    for (let w = 1, k = 36; ; k += 36) {
      if (pos >= text.length) return null;
      const c = text.charCodeAt(pos++);
      const digit = c >= 0x61 && c <= 0x7A ? c - 0x61 : c >= 0x41 && c <= 0x5A ? c - 0x41 : c >= 0x30 && c <= 0x39 ? c - 22 : 36;
      if (digit >= 36) return null;
      i += digit * w;
      const t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
      if (digit < t) break;
      w *= 36 - t;
    }
    let delta = old === 0 ? Math.floor((i - old) / 700) : (i - old) >> 1;
    delta += Math.floor(delta / (out.length + 1));
    let k = 0;
    for (; delta > 455; k += 36) delta = Math.floor(delta / 35);
    bias = k + Math.floor(36 * delta / (delta + 38));
    n += Math.floor(i / (out.length + 1));
    i %= out.length + 1;
    if (n > 0x10FFFF || !Number.isSafeInteger(i)) return null;
    out.splice(i++, 0, n);
  }
  return String.fromCodePoint(...out);
}

// An ASCII host with its A-labels decoded (an undecodable one as it stands).
export const decodedHost = (asciiHost) =>
  asciiHost.split('.').map((l) => (/^xn--/i.test(l) ? punycodeDecode(l.slice(4)) ?? l : l)).join('.');

const codePointClass = (ranges) => new RegExp('[' + ranges.map((r) =>
  (Array.isArray(r) ? r : [r, r]).map((c) => `\\u{${c.toString(16)}}`).join('-')).join('') + ']', 'u');

// UTS #46 section 5 (the IDNA mapping table), Unicode 15.1 and 16.0: the code
// points whose status changed since 15.0, with UseSTD3ASCIIRules false. Most
// are newly assigned and valid; the others were disallowed and are now mapped
// (Georgian capitals U+10A0..U+10C5, U+04C0, U+1C89, U+2132, U+2183, U+A7CB,
// U+A7CC, U+A7DA, U+A7DC, five CJK compatibility ideographs) or ignored
// (U+115F, U+1160, U+17B4, U+17B5, U+180E, U+2061..U+2063, U+206A..U+206F,
// U+3164, U+FFA0, U+1D173..U+1D17A), and U+1E9E is mapped to U+00DF, not "ss".
// Made once from tr46 4.1.1's and 5.1.1's mapping tables.
export const changedSinceUnicode15 = codePointClass([
  0x4C0, 0x897, [0x10A0, 0x10C5], [0x115F, 0x1160], [0x17B4, 0x17B5], 0x1806, 0x180E, [0x1B4E, 0x1B4F], 0x1B7F,
  [0x1C89, 0x1C8A], 0x1E9E, [0x2061, 0x2063], [0x206A, 0x206F], 0x2132, 0x2183, [0x2427, 0x2429], 0x3164,
  [0x31E4, 0x31E5], [0xA7CB, 0xA7CD], [0xA7DA, 0xA7DC], 0xFFA0, [0x105C0, 0x105F3], [0x10D40, 0x10D65],
  [0x10D69, 0x10D85], [0x10D8E, 0x10D8F], [0x10EC2, 0x10EC4], 0x10EFC, [0x11380, 0x11389], 0x1138B, 0x1138E,
  [0x11390, 0x113B5], [0x113B7, 0x113C0], 0x113C2, 0x113C5, [0x113C7, 0x113CA], [0x113CC, 0x113D5],
  [0x113D7, 0x113D8], [0x113E1, 0x113E2], [0x116D0, 0x116E3], [0x11BC0, 0x11BE1], [0x11BF0, 0x11BF9], 0x11F5A,
  [0x13460, 0x143FA], [0x16100, 0x16139], [0x16D40, 0x16D79], 0x18CFF, [0x1CC00, 0x1CCF9], [0x1CD00, 0x1CEB3],
  [0x1D173, 0x1D17A], [0x1E5D0, 0x1E5FA], 0x1E5FF, [0x1F8B2, 0x1F8BB], [0x1F8C0, 0x1F8C1], 0x1FA89, 0x1FA8F,
  0x1FABE, 0x1FAC6, 0x1FADC, 0x1FADF, 0x1FAE9, [0x1FBCB, 0x1FBEF], [0x2EBF0, 0x2EE5D], 0x2F868, 0x2F874,
  0x2F91F, 0x2F95F, 0x2F9BF,
]);

// The Bidi rule (RFC 5893 section 2) over the Unicode Character Database:
// Node's data lacks the classes of letters and marks added in Unicode 14.0
// and 15.0 (Arabic Extended-B, Cypro-Minoan's neighbours, Kawi, Egyptian
// format controls, Znamenny marks, Nag Mundari, ...), so it refuses a
// right-to-left label that holds one, as "\u0628" followed by it. Found by
// sending "\u0628" and each letter, digit and mark through both.
export const lacksBidiClassInNode = codePointClass([
  [0x870, 0x887], [0x889, 0x88E], [0x898, 0x89F], 0x8B5, [0x8C8, 0x8D2], 0xC3C, 0xECE, [0x1AC1, 0x1ACE], 0x1DFA,
  [0x10EFD, 0x10EFF], [0x10F70, 0x10F85], 0x11070, [0x11073, 0x11074], 0x110C2, 0x11241, [0x11F00, 0x11F01],
  [0x11F36, 0x11F3A], 0x11F40, 0x11F42, 0x13440, [0x13447, 0x13455], [0x1CF00, 0x1CF2D], [0x1CF30, 0x1CF46],
  0x1E08F, 0x1E2AE, [0x1E4EC, 0x1E4EF],
]);

// The labels of an ASCII host that UTS #46 refuses and Node takes:
// - revision 33, section 4 (Processing), step 4: an "xn--" label that decodes
//   to ASCII only ("xn--a-", "xn----") is an error;
// - revision 31, section 4.1 (Validity Criteria), criterion 4: with
//   CheckHyphens false no label may begin with "xn--", so neither may a
//   decoded one ("xn--xn--a--gua").
export function refusedALabels(asciiHost) {
  return asciiHost.split('.').filter((label) => {
    if (!/^xn--/i.test(label)) return false;
    const decoded = punycodeDecode(label.slice(4));
    return decoded !== null && decoded !== '' && (/^[\0-\x7F]*$/.test(decoded) || /^xn--/.test(decoded));
  });
}

// URL Standard, percent-encoded bytes: the path percent-encode set holds ^
// (U+005E). Node's path keeps it.
export const caretInPath = (pathname) => pathname.replaceAll('^', '%5E');

// URL Standard, opaque path state (whatwg/url#844): a space right before "?"
// or "#" is "%20". Node keeps it a space. `rest` is what follows the path.
export const opaquePathSpace = (pathname, rest) =>
  pathname.endsWith(' ') && /^[?#]/.test(rest) ? pathname.slice(0, -1) + '%20' : pathname;

// The URL Standard's first step, which both parsers take: leading and
// trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
export const preprocess = (input) => input.replace(/^[\0- ]+|[\0- ]+$/g, '').replace(/[\t\n\r]/g, '');
