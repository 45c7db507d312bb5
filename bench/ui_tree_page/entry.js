// The page of the ui_tree benchmark, bundled with the web UI's own sources: it mounts the real view, connects
// it to a stand-in of the page's API, applies a 10,000-channel, 5,000-client server from its events, and
// times until the tree is painted; then it builds the same list of rows directly as DOM (the floor) and times
// that to its paint. Each is run `runs` times, alternating; the medians go to the window title as
// "ui_tree ours_ms=… floor_ms=… rows=…" (bench/window_page.mjs), which the benchmark reads.
import { Api } from '../../ui/src/api.js';
import { Client } from '../../ui/src/client.js';
import { mount, unmount } from '../../ui/src/app.js';
import { makeServer, kChannels, kClients } from './server_fixture.mjs';
import { fakeInternal, painted, nextTask, runBench } from '../window_page.mjs';

// The connection the view asks for gets the id 1.
const answer = (name) => (name === 'spawnNewServerConnectionHandler' ? [0, 1] : undefined);

async function ours(data, root, step) {
  const { internal, emit } = fakeInternal(answer);
  const client = new Client(new Api(internal));
  mount(client, root);
  step('connect');
  await client.connect({ target: { address: '127.0.0.1', port: 9987 } });
  step('tab');
  // The server's tab, once the view has drawn it.
  while (!root.querySelector('[role=tab][data-status]')) await painted();
  root.querySelector('[role=tab][data-status]').click();
  while (!root.querySelector('.tree-list')) await painted();
  const start = performance.now();
  emit('connectStatusChanged', { connectionId: 1, status: 4, error: 0, info: { clientId: 1 } });
  emit('channels', { connectionId: 1, info: { rootChannels: data.roots, subChannels: data.sub } });
  for (const move of data.moves) emit('clientMoved', move);
  // The view renders on its own schedule; wait until every row is there, then for the paint.
  while (root.querySelectorAll('.tree-list > li').length < kChannels + kClients) await nextTask();
  await painted();
  const ms = performance.now() - start;
  const rows = root.querySelectorAll('.tree-list > li').length;
  unmount(root);
  return { ms, rows };
}

// The same rows as plain DOM, in tree order, built in one pass.
async function floor(data, root) {
  const byChannel = new Map();
  for (const m of data.moves) {
    if (!byChannel.has(m.newChannelId)) byChannel.set(m.newChannelId, []);
    byChannel.get(m.newChannelId).push(m);
  }
  const start = performance.now();
  const list = document.createElement('ul');
  list.className = 'tree-list';
  const row = (className, depth, name) => {
    const li = document.createElement('li');
    li.className = className;
    li.style.paddingLeft = `${8 + depth * 16}px`;
    const button = document.createElement('button');
    button.className = 'tree-item';
    const span = document.createElement('span');
    span.className = 'tree-name';
    span.textContent = name;
    button.appendChild(span);
    li.appendChild(button);
    list.appendChild(li);
  };
  const walk = (channels, depth) => {
    for (const channel of channels) {
      row('tree-channel', depth, channel.properties.name);
      for (const m of byChannel.get(channel.id) || []) row('tree-client', depth + 1, m.properties.nickname);
      walk(data.sub[channel.id] || [], depth + 1);
    }
  };
  walk(data.roots, 0);
  const section = document.createElement('section');
  section.className = 'tree';
  section.appendChild(list);
  root.replaceChildren(section);
  await painted();
  const ms = performance.now() - start;
  const rows = list.children.length;
  root.replaceChildren();
  return { ms, rows };
}

runBench('ui_tree', { data: makeServer, ours, floor });
