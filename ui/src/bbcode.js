// The BB-code of chat texts as a tree the view turns into elements (never into HTML text). The tags are the
// voice library's twenty (b, i, u, s, sup, sub, size, color, url, img, left, right, center, list, *, table, tr,
// th, td, hr) with their nesting rules and value checks, read as the library reads them: one pass cuts the
// text into texts and tags, a second builds the tree, where a closing tag closes what opened after its partner
// and a tag never closed ends with the text. Chat texts of other clients also carry [code] (its content kept
// exactly, tags and all) and [quote] (with the quoted name as its value), which the page reads too. What is no
// known, well-formed and permitted tag stays text, character for character.
//
// Nodes: texts, and {tag, value, children} for a formatted part ([img] and [code] hold their content as a
// text child). Bare web addresses in texts become {tag: 'link', value: address, children: [address]}.

const kMaxText = 20000;   // a longer text is shown as it is: the page's thread reads every chat text
const kMaxDepth = 20;     // tags opened deeper than this stay text, so no walk of the tree goes deeper

const kNamedSizes = new Set(['xx-small', 'x-small', 'small', 'medium', 'large', 'x-large', 'xx-large']);
const checks = {
  size: (v) => kNamedSizes.has(v) || /^[+-]?[0-9]{1,2}$/.test(v),
  color: (v) => /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(v) || /^[A-Za-z]{1,32}$/.test(v),
  url: (v) => !(v.length >= 3 && v.startsWith('ms-')) && !/[\u0008\t\n\r "']/.test(v),
  list: (v) => v === '' || ['1', 'a', 'A', 'i', 'I'].includes(v),
  quote: (v) => v.length <= 64 && !/[\n\r]/.test(v),
};

// Where each tag may open: the node types (of the innermost open node) it may stand in.
const P1 = ['root', 'inline', 'link', 'align', 'listitem', 'tablecell', 'quote'];
const P2 = ['root', 'inline', 'align', 'listitem', 'tablecell', 'quote'];   // no link inside a link
const P3 = ['root', 'listitem', 'tablecell', 'quote'];
const P4 = ['root', 'inline', 'link', 'align', 'listitem', 'quote'];        // no table inside a table cell
const P5 = ['root', 'tablecell', 'inline', 'align', 'quote'];
const inline = { type: 'inline', parents: P1 };
const kTags = {
  b: inline, i: inline, u: inline, s: inline, sup: inline, sub: inline,
  size: { type: 'inline', parents: P1, check: checks.size, requiresValue: true },
  color: { type: 'inline', parents: P1, check: checks.color, requiresValue: true },
  url: { type: 'link', parents: P2, check: checks.url, contentIsValue: true },
  img: { type: 'image', parents: P1 },
  left: { type: 'align', parents: P3 }, right: { type: 'align', parents: P3 }, center: { type: 'align', parents: P3 },
  list: { type: 'list', parents: P1, check: checks.list },
  '*': { type: 'listitem', parents: ['list'], implicit: true },
  table: { type: 'table', parents: P4 },
  tr: { type: 'tablerow', parents: ['table'] },
  th: { type: 'tablecell', parents: ['tablerow'] }, td: { type: 'tablecell', parents: ['tablerow'] },
  hr: { type: 'hr', parents: P5, single: true },
  quote: { type: 'quote', parents: P3, check: checks.quote },
  code: { type: 'code', parents: P1, literal: true },
};
// Node types whose texts lose one line feed at each end (the line after "[list]" is no line of the list).
const kTrimNewlines = new Set(['list', 'listitem', 'table', 'tablerow', 'tablecell']);
const kDelimiters = new Set(['\t', '\n', '\r', ' ', '=', '[', ']']);

// The text cut into texts ({text}) and tags ({raw, tag, closing, value, hasValue}).
function tokenize(input) {
  const tokens = [];
  const text = (a, b) => {
    if (b <= a) return;
    const last = tokens[tokens.length - 1];
    if (last && last.text !== undefined) last.text += input.slice(a, b); else tokens.push({ text: input.slice(a, b) });
  };
  const length = input.length;
  let p = 0;
  while (p < length) {
    const o = input.indexOf('[', p);
    if (o < 0) {
      text(p, length);
      break;
    }
    text(p, o);
    if (length - o <= 2) {
      text(o, length);
      break;
    }
    let d = o + 1;
    while (d < length && !kDelimiters.has(input[d])) d += 1;
    if (d >= length) {
      text(o, length);
      break;
    }
    let e = d;
    let value = null;
    if (input[d] === '=') {
      e = d + 1;
      while (e < length && !'\t\n\r[]'.includes(input[e])) e += 1;
      if (e >= length) {
        text(o, length);
        break;
      }
      if (input[e] !== ']') {
        text(o, e);
        p = e;
        continue;
      }
      value = input.slice(d + 1, e);
    } else if (input[d] !== ']' || d === o + 1) {
      text(o, d);
      p = d;
      continue;
    }
    const closing = input[o + 1] === '/';
    const name = input.slice(closing ? o + 2 : o + 1, d).toLowerCase();
    const tag = Object.hasOwn(kTags, name) ? kTags[name] : null;
    const raw = input.slice(o, e + 1);
    p = e + 1;
    const accepted = tag && name !== '' && (closing ? value === null && !tag.single && !tag.implicit
      : value === null ? !tag.requiresValue : Boolean(tag.check) && tag.check(value));
    if (!accepted) {
      text(o, p);
      continue;
    }
    tokens.push({ raw, tag: name, closing, value: value === null ? '' : value, hasValue: value !== null });
    // A code's content is kept exactly: everything up to its closing tag is text.
    if (!closing && tag.literal) {
      const end = input.toLowerCase().indexOf('[/code]', p);
      const stop = end < 0 ? length : end;
      text(p, stop);
      if (end >= 0) tokens.push({ raw: input.slice(end, end + 7), tag: name, closing: true, value: '', hasValue: false });
      p = end < 0 ? length : end + 7;
    }
  }
  return tokens;
}

// Nodes of a chat text, as the view shows them.
export function parseBBCode(input) {
  const source = String(input);
  if (source.length > kMaxText) return [source];
  const root = { tag: '', children: [], raw: '' };
  const stack = [root];
  const open = new Map();   // tag name -> how many of it are open
  const typeOf = (node) => (node === root ? 'root' : kTags[node.tag].type);
  const addText = (node, value) => {
    if (value === '') return;
    const children = node.children;
    if (typeof children[children.length - 1] === 'string') children[children.length - 1] += value;
    else children.push(value);
  };
  // Closes open nodes down to the innermost `name` (`sibling`: a list item that closes the one before it, but
  // never an item of an outer list).
  const close = (name, sibling) => {
    while (stack.length > 1) {
      const node = stack[stack.length - 1];
      if (sibling && kTags[name].parents.includes(typeOf(node))) return;
      stack.pop();
      open.set(node.tag, open.get(node.tag) - 1);
      settle(node, stack[stack.length - 1]);
      if (node.tag === name) return;
    }
  };
  // A url without a value takes its content as its address; one the check refuses is the text it was written as.
  const settle = (node, parent) => {
    if (node.tag !== 'url' || node.value !== '' || node.children.length === 0) return;
    const content = node.children.map(sourceOf).join('');
    if (kTags.url.check(content)) return;
    const siblings = parent.children;
    siblings.splice(siblings.indexOf(node), 1);
    addText(parent, sourceOf(node));
  };
  for (const token of tokenize(source)) {
    const top = stack[stack.length - 1];
    if (token.text !== undefined) {
      let value = token.text;
      if (kTrimNewlines.has(typeOf(top))) {
        if (value.startsWith('\n')) value = value.slice(1);
        if (value.endsWith('\n')) value = value.slice(0, -1);
      }
      addText(top, value);
      continue;
    }
    const tag = kTags[token.tag];
    if (token.closing) {
      if ((open.get(token.tag) || 0) > 0) {
        // The closing tag's text stays with its node, for a url that turns out to be text.
        for (let i = stack.length - 1; i > 0; i -= 1) {
          if (stack[i].tag === token.tag) {
            stack[i].closeRaw = token.raw;
            break;
          }
        }
        close(token.tag, false);
      } else {
        addText(top, token.raw);
      }
      continue;
    }
    if (tag.implicit && (open.get(token.tag) || 0) > 0) {
      close(token.tag, true);
    } else if (!tag.parents.includes(typeOf(top)) || stack.length > kMaxDepth) {
      addText(top, token.raw);
      continue;
    }
    const node = { tag: token.tag, value: token.value, children: [], raw: token.raw, closeRaw: '' };
    stack[stack.length - 1].children.push(node);
    if (!tag.single) {
      stack.push(node);
      open.set(token.tag, (open.get(token.tag) || 0) + 1);
    }
  }
  close('', false);
  return finish(root.children, false);
}

// A node as it was written (its depth is bounded, and so is this walk).
function sourceOf(node) {
  return typeof node === 'string' ? node : node.raw + node.children.map(sourceOf).join('') + node.closeRaw;
}

// The nodes as the view takes them: {tag, value, children} without the source texts, bare web addresses in
// texts outside links as links.
function finish(nodes, inLink) {
  const out = [];
  for (const n of nodes) {
    if (typeof n === 'string') {
      out.push(...(inLink ? [n] : linkify(n)));
    } else {
      const literal = n.tag === 'img' || n.tag === 'code';
      out.push({ tag: n.tag, value: n.value, children: literal ? [n.children.map(sourceOf).join('')].filter((c) => c !== '')
        : finish(n.children, inLink || n.tag === 'url') });
    }
  }
  return out;
}

// A text with its bare web addresses ("http://…", "https://…", "www.…") as link nodes; an address ends at a
// blank or "<", and leaves a closing punctuation mark to the sentence.
function linkify(text) {
  const out = [];
  const found = /\b(?:https?:\/\/|www\.)[^\s<]+/gi;
  let at = 0;
  for (const match of text.matchAll(found)) {
    let address = match[0];
    while (address !== '' && '.:,;]"\')!?'.includes(address[address.length - 1])) address = address.slice(0, -1);
    const href = webAddress(address);
    if (!href) continue;
    if (match.index > at) out.push(text.slice(at, match.index));
    out.push({ tag: 'link', value: href, children: [address] });
    at = match.index + address.length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

// The address a link opens: an "http://" or "https://" address (a bare host name, with or without a path, is
// read as a web address), which the desktop's browser is handed; '' for anything else (other schemes, local
// files, texts with blanks), which stays text.
export function webAddress(text) {
  let value = String(text).trim();
  if (value === '' || value.length > 2048) return '';
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):(?![0-9])/.exec(value);
  if (!scheme) {
    if (!/^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+(:[0-9]{1,5})?([/?#]|$)/.test(value)) return '';
    value = `http://${value}`;
  } else if (!['http', 'https'].includes(scheme[1].toLowerCase())) {
    return '';
  } else {
    value = scheme[1].toLowerCase() + value.slice(scheme[1].length);
  }
  const rest = value.slice(value.indexOf('://') + 3);
  if (!value.includes('://') || rest.length < 2 || /[\s<]/.test(rest) || '.:,;]"\''.includes(rest[rest.length - 1])) return '';
  return value;
}

// The text a person reads (a tree's texts joined).
export function plainText(nodes) {
  return nodes.map((n) => (typeof n === 'string' ? n : plainText(n.children))).join('');
}
