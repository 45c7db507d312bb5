// A view's tree under node, without a DOM: its elements and texts depth first, each component drawn by
// calling it (the views drawn so use no hooks).
export function flatten(node, out = []) {
  if (node === null || node === undefined || typeof node === 'boolean') return out;
  if (Array.isArray(node)) {
    for (const child of node) flatten(child, out);
  } else if (typeof node !== 'object') {
    out.push(String(node));
  } else if (typeof node.type === 'function') {
    flatten(node.type(node.props), out);
  } else {
    out.push(node);
    flatten(node.props.children, out);
  }
  return out;
}

export const textOf = (node) => flatten(node).filter((n) => typeof n === 'string').join(' ');
export const elementsOf = (node) => flatten(node).filter((n) => typeof n === 'object');
export const byId = (node, id) => elementsOf(node).find((n) => n.props.id === id) || null;
