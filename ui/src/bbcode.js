// The BB-code of chat texts as a tree the view turns into elements (never into HTML text): [b], [i], [u],
// [s] and [color=…] format their content; [url] and [url=…] show their text (the page opens no addresses);
// any other tag, a tag that does not close, or a colour that is no colour stays as it was written.
const kFormats = new Set(['b', 'i', 'u', 's', 'color', 'url']);
const kTag = /\[(\/?)([a-zA-Z]+)(?:=([^\]]*))?\]/g;
const kColour = /^(#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|[a-zA-Z]{3,20})$/;

// The text cut into texts and format tags; each tag knows whether it found its partner. A closing tag closes
// the latest open tag of its name, and tags opened after that one and not yet closed stay text. Each open tag
// waits on one stack of all and one of its name, and leaves them once, so a text takes time in its length
// whatever its tags (a chat text is on the page's thread).
function tokenize(text) {
  const tokens = [];
  const open = [];              // indexes of open tags still waiting, oldest first
  const openByTag = new Map();  // name -> indexes of its open tags still waiting, oldest first
  let at = 0;
  for (const match of text.matchAll(kTag)) {
    if (match.index > at) tokens.push({ text: text.slice(at, match.index) });
    at = match.index + match[0].length;
    const [raw, closing, name] = match;
    const tag = name.toLowerCase();
    const value = match[3] === undefined ? '' : match[3];
    const token = { text: raw, tag, value, closing: closing !== '', matched: false };
    tokens.push(token);
    if (!kFormats.has(tag) || (tag === 'color' && !token.closing && !kColour.test(value))) {
      token.tag = undefined;
      continue;
    }
    const index = tokens.length - 1;
    if (!token.closing) {
      open.push(index);
      if (!openByTag.has(tag)) openByTag.set(tag, []);
      openByTag.get(tag).push(index);
      continue;
    }
    const same = openByTag.get(tag);
    if (!same || same.length === 0) continue;
    const partner = same[same.length - 1];
    // Open tags after the partner never close: they leave both stacks as text.
    while (open[open.length - 1] !== partner) openByTag.get(tokens[open.pop()].tag).pop();
    open.pop();
    same.pop();
    tokens[partner].matched = true;
    token.matched = true;
  }
  if (at < text.length) tokens.push({ text: text.slice(at) });
  return tokens;
}

// Nodes: texts, and {tag, value, children} for a formatted part.
export function parseBBCode(text) {
  const root = { children: [] };
  const stack = [root];
  const add = (node) => {
    const children = stack[stack.length - 1].children;
    if (typeof node === 'string' && typeof children[children.length - 1] === 'string') {
      children[children.length - 1] += node;
    } else if (node !== '') {
      children.push(node);
    }
  };
  for (const token of tokenize(String(text))) {
    if (!token.matched) {
      add(token.text);
    } else if (!token.closing) {
      const node = { tag: token.tag, value: token.value, children: [] };
      add(node);
      stack.push(node);
    } else {
      stack.pop();
    }
  }
  return root.children;
}

// The text a person reads (a tree's texts joined).
export function plainText(nodes) {
  return nodes.map((n) => (typeof n === 'string' ? n : plainText(n.children))).join('');
}
