// The BB-code of chat texts as a tree the view turns into elements (never into HTML text): [b], [i], [u],
// [s] and [color=…] format their content; [url] and [url=…] show their text (the page opens no addresses);
// any other tag, a tag that does not close, or a colour that is no colour stays as it was written.
const kFormats = new Set(['b', 'i', 'u', 's', 'color', 'url']);
const kTag = /\[(\/?)([a-zA-Z]+)(?:=([^\]]*))?\]/g;
const kColour = /^(#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|[a-zA-Z]{3,20})$/;

// Nodes: texts, and {tag, value, children} for a formatted part.
export function parseBBCode(text) {
  const root = { tag: '', raw: '', children: [] };
  const stack = [root];
  const add = (node) => {
    const children = stack[stack.length - 1].children;
    if (typeof node === 'string' && typeof children[children.length - 1] === 'string') {
      children[children.length - 1] += node;
    } else if (node !== '') {
      children.push(node);
    }
  };
  // An open part that never closed: its tag and content as written.
  const unwind = (frame) => {
    add(frame.raw);
    for (const child of frame.children) add(child);
  };
  let at = 0;
  for (const match of String(text).matchAll(kTag)) {
    add(text.slice(at, match.index));
    at = match.index + match[0].length;
    const [raw, closing, name] = match;
    const tag = name.toLowerCase();
    const value = match[3] === undefined ? '' : match[3];
    if (!kFormats.has(tag) || (tag === 'color' && !closing && !kColour.test(value))) {
      add(raw);
      continue;
    }
    if (!closing) {
      stack.push({ tag, value, raw, children: [] });
      continue;
    }
    const open = stack.findLastIndex((f) => f.tag === tag);
    if (open <= 0) {
      add(raw);
      continue;
    }
    // Parts opened inside and not closed are text.
    while (stack.length - 1 > open) unwind(stack.pop());
    const frame = stack.pop();
    add({ tag, value: frame.value, children: frame.children });
  }
  add(String(text).slice(at));
  while (stack.length > 1) unwind(stack.pop());
  return root.children;
}

// The text a person reads (a tree's texts joined).
export function plainText(nodes) {
  return nodes.map((n) => (typeof n === 'string' ? n : plainText(n.children))).join('');
}
