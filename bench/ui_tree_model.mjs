// The web UI's tree model: a 10,000-channel, 5,000-client server applied from its events (the channel list
// in one "channels" event as a server sends it after connecting, then a "clientMoved" per client) to the
// rows the view renders, beside the floor: the same rows built directly from lists already in tree order.
// Prints the figures, their ratio (target within 2x of the floor) and the bundle's size when given.
import { statSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { ServerTree } from '../ui/src/tree.js';
import { makeServer, kChannels, kClients } from './ui_tree_page/server_fixture.mjs';

const smoke = process.env.VELMORA_BENCH_SMOKE === '1';
const runs = smoke ? 2 : 15;
const { roots, sub, moves } = makeServer();

function ours() {
  const tree = new ServerTree();
  tree.apply('channels', { connectionId: 1, info: { rootChannels: roots, subChannels: sub } });
  for (const move of moves) tree.apply('clientMoved', move);
  return tree.rows().length;
}

// The floor: the rows of the same tree from lists already in order (no events, no ordering work).
const byChannel = new Map();
for (const move of moves) {
  if (!byChannel.has(move.newChannelId)) byChannel.set(move.newChannelId, []);
  byChannel.get(move.newChannelId).push(move);
}
for (const list of byChannel.values()) list.sort((a, b) => a.properties.nickname.localeCompare(b.properties.nickname));
function floor() {
  const rows = [];
  const walk = (list, depth) => {
    for (const channel of list) {
      rows.push({ kind: 'channel', key: `c${channel.id}`, depth, item: channel });
      for (const m of byChannel.get(channel.id) || []) rows.push({ kind: 'client', key: `u${m.clientId}`, depth: depth + 1, item: m });
      walk(sub[channel.id] || [], depth + 1);
    }
  };
  walk(roots, 0);
  return rows.length;
}

function median(work) {
  const times = [];
  let count = 0;
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    count = work();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { ms: times[Math.floor(times.length / 2)], count };
}

const a = median(ours);
const b = median(floor);
if (a.count !== kChannels + kClients || b.count !== a.count) {
  console.error(`rows: ours ${a.count}, floor ${b.count}, wanted ${kChannels + kClients}`);
  process.exit(1);
}
console.log(`ui_tree events_to_rows_ms=${a.ms.toFixed(2)} floor_ms=${b.ms.toFixed(2)} ratio_to_floor=${(a.ms / b.ms).toFixed(2)} rows=${a.count}`);
if (process.argv[2]) console.log(`ui_bundle main_js_bytes=${statSync(process.argv[2]).size} (target < 307200)`);
