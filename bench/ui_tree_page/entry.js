// The page of the ui_tree benchmark, bundled with the web UI's own sources: it mounts the real view, connects
// it to a stand-in of the page's API, applies a 10,000-channel, 5,000-client server from its events, and
// times until the tree is painted; then it builds the same list of rows directly as DOM (the floor) and times
// that to its paint. Each is run `runs` times, alternating; the medians go to the window title as
// "ui_tree ours_ms=… floor_ms=… rows=…", which the benchmark reads.
import { Api } from '../../ui/src/api.js';
import { Client } from '../../ui/src/client.js';
import { mount, unmount } from '../../ui/src/app.js';
import { makeServer, kChannels, kClients } from './server_fixture.mjs';

const runs = Number(new URLSearchParams(location.search).get('runs')) || 5;

// A stand-in of vlclient_internal: listeners kept, every call answered at once with success.
function fakeInternal() {
  const listeners = {};
  const internal = new Proxy({}, { get(target, name) {
    if (name === 'on') return (event, listener) => { (listeners[event] ||= []).push(listener); };
    return (...args) => {
      const callback = args.findLast((a) => typeof a === 'function');
      if (callback) queueMicrotask(() => callback(...(name === 'spawnNewServerConnectionHandler' ? [0, 1] : [0, ''])));
    };
  } });
  const emit = (event, payload) => (listeners[event] || []).forEach((f) => f(payload));
  return { internal, emit };
}

const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

async function ours(data, root) {
  const { internal, emit } = fakeInternal();
  const client = new Client(new Api(internal));
  mount(client, root);
  report('ui_tree step connect');
  await client.connect({ target: { address: '127.0.0.1', port: 9987 } });
  report('ui_tree step tab');
  // The server's tab, once the view has drawn it.
  while (!root.querySelector('[role=tab][data-status]')) await painted();
  root.querySelector('[role=tab][data-status]').click();
  while (!root.querySelector('.tree-list')) await painted();
  const start = performance.now();
  emit('connectStatusChanged', { connectionId: 1, status: 4, error: 0, info: { clientId: 1 } });
  emit('channels', { connectionId: 1, info: { rootChannels: data.roots, subChannels: data.sub } });
  for (const move of data.moves) emit('clientMoved', move);
  // The view renders on its own schedule; wait until every row is there, then for the paint.
  while (root.querySelectorAll('.tree-list > li').length < kChannels + kClients) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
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

// A failure ends the run with its reason in the title, for the benchmark to print.
function report(text) {
  document.getElementById('status').textContent = text;
  document.title = text;
  if (typeof window.setTitle === 'function') window.setTitle(text);
}
window.addEventListener('error', (event) => report(`ui_tree error ${event.message}`));
window.addEventListener('unhandledrejection', (event) => report(`ui_tree error ${event.reason}`));

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

window.addEventListener('load', async () => {
  const data = makeServer();
  const root = document.getElementById('app');
  const a = [];
  const b = [];
  let rows = 0;
  for (let i = 0; i < runs; i += 1) {
    const x = await ours(data, root);
    const y = await floor(data, root);
    a.push(x.ms);
    b.push(y.ms);
    rows = Math.min(x.rows, y.rows);
  }
  report(`ui_tree ours_ms=${median(a).toFixed(1)} floor_ms=${median(b).toFixed(1)} rows=${rows}`);
});
