// The server both tree benchmarks apply: 100 top-level channels, each with 99 sub-channels (10,000 in all, each
// "order" naming the sibling above it), and 5,000 clients spread over all channels, as the events carry them.
export const kChannels = 10000;
export const kClients = 5000;
const kRoots = 100;

export function makeServer() {
  const roots = [];
  const sub = {};
  for (let i = 1; i <= kChannels; i += 1) {
    const parent = i <= kRoots ? 0 : 1 + ((i - kRoots - 1) % kRoots);
    const previous = i <= kRoots ? i - 1 : (i - kRoots > kRoots ? i - kRoots : 0);
    const entry = { id: String(i), parentId: String(parent), order: String(previous), properties: { name: `channel ${i}` } };
    if (parent === 0) roots.push(entry); else (sub[parent] ||= []).push(entry);
  }
  const moves = [];
  for (let i = 1; i <= kClients; i += 1) {
    moves.push({ connectionId: 1, clientId: i, oldChannelId: '0', newChannelId: String(1 + ((i * 7) % kChannels)),
      type: 0, visibility: 0, properties: { nickname: `client ${String(i).padStart(5, '0')}`, talkPower: 0 } });
  }
  return { roots, sub, moves };
}
