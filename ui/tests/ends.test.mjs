// Whether an end may go ahead, asked of one owner on every road that ends something, against the recording fake
// on the native method table (whose window does what the native side does: it holds the window's close and a
// restart while transfers or connections run, until the page confirms): Disconnect, the window's close, a restart
// to update; what runs named in the one question over the window (channel files, a room's attachments, the own
// avatar, the live connections), the safe answer first and focused; the question gone with its cause; the page's
// own transfers of each connection told to the native side.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { FakeTimers } from './fake_timers.mjs';
import { Api } from '../src/api.js';
import { Client, Status } from '../src/client.js';
import { filesOf } from '../src/files.js';
import { ServerChats } from '../src/chat_rooms_state.js';
import { Account } from '../src/account_state.js';
import { Updates } from '../src/updates.js';
import { kLiveConnectionsOnClose, kTransfersOnClose } from '../src/ends.js';

register('./json_module.mjs', import.meta.url);
const { TitleBar } = await import('../src/views/title_bar.js');
const { focusOnce } = await import('../src/views/controls.js');
const { flatten, textOf } = await import('./view_tree.mjs');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const t = (key, values = {}) => en[key].replace(/\{([a-zA-Z0-9_]+)\}/g, (whole, name) => String(values[name] ?? whole));

const kServer = 'Demo';
const kLost = 0x0701;
const kSong = { key: '/home/amy/song.ogg', channelId: '1', name: 'song.ogg', upload: false, size: 10, done: 4 };
const kRoom = '!a:chat';

const flush = async () => { for (let i = 0; i < 6; i += 1) await settle(); };

// One connection up (id 5, "Demo"), a chat logged in on it, and the native window's part: it holds a close or a
// restart while `transfers` run or a connection is live, unless confirmed; a confirmed restart is taken.
async function fixture() {
  const fake = new FakeInternal();
  for (const [name, answer] of [['spawnNewServerConnectionHandler', [0, 5]], ['destroyServerConnectionHandler', [0]],
    ['stopConnection', [0]], ['getServerProperties', [0, { name: kServer }]], ['requestServerProperties', [0]],
    ['setClientSelfVariables', [{ flush: 0 }]], ['setPreProcessorConfigValue', [0]], ['activateCaptureDevice', [0]],
    ['setAudio', [{ 0: { device: 0 }, 1: { device: 0 } }]], ['getErrorMessage', ['an error']],
    ['setTotalActiveOrPendingUiTransfers', [0]], ['getFileTransfers', [0, []]], ['cancelFile', [0]],
    ['getWellKnown', [0, '{"chat": {"domain": "chat.example.org"}}']], ['vlchat_create', [0, 4]],
    ['vlchat_connect', [0, 'chat.example.org', '@amy:chat', '']], ['vlchat_start', [0]],
    ['vlchat_getRooms', [0, JSON.stringify([{ room_id: kRoom, name: 'A', members: [] }])]],
    ['vlchat_getInvites', [0, '[]']], ['vlchat_sendFile', [0]]]) fake.answer(name, answer);
  const client = new Client(new Api(fake.internal), new FakeTimers());
  const gate = { transfers: false, confirmed: false, closed: null, restarted: 0, awaiting: false };
  const held = () => !gate.confirmed && (gate.transfers || client.liveConnections() > 0);
  const hold = () => fake.emit(gate.transfers ? kTransfersOnClose : kLiveConnectionsOnClose);
  globalThis.window = { close: () => { if (held()) hold(); else gate.closed = fake.calls.map((c) => c.name); } };
  fake.answer('beginClose', () => { gate.confirmed = true; return []; });
  fake.answer('runUpdate', () => {
    if (!held()) { gate.restarted += 1; return []; }
    gate.awaiting = true;
    hold();
    return undefined;   // held until the page answers
  });
  fake.answer('ignoreTransfers', ([ignore]) => {
    if (ignore && gate.awaiting) gate.restarted += 1;
    if (!ignore) gate.awaiting = false;
    if (ignore) gate.confirmed = true;
    return [];
  });
  fake.answer('getUpdateState', () => [{ phase: 'idle', update_ready: gate.restarted === 0 }]);
  const session = await client.connect({ target: { address: '127.0.0.1', port: 40000 }, nickname: 'amy' });
  fake.emit('connectStatusChanged', { connectionId: 5, status: Status.Established, error: 0, info: { clientId: 3 } });
  await flush();
  const chats = new ServerChats(client.api);
  client.ends.addSource(chats);
  const chat = chats.of(5);
  await chat.connect({ serverId: 'srv', specifier: 'uuid-1', nickname: 'amy' });
  const updates = new Updates(client.api, () => client.ends.closeWithGoodbyes(globalThis.window.close), client.ends);
  return { fake, client, session, chat, gate, updates };
}

// What can run on the connection, started and held: answers how it ends by itself.
const running = {
  // A channel download the native side runs and lists.
  download: (f) => {
    f.gate.transfers = true;
    f.fake.answer('getFileTransfers', [0, [kSong]]);
    filesOf(f.client, f.session).browser('1').download('song.ogg', '/home/amy');
    const [, , , , , , , finished] = f.fake.callsOf('downloadFile')[0];
    return () => { f.gate.transfers = false; f.fake.answer('getFileTransfers', [0, []]); finished(0, 0, 10); };
  },
  // A file on its way into a room: uploaded, not yet sent as a file message.
  attachment: (f) => {
    f.gate.transfers = true;
    f.chat.attachments.upload(kRoom, ['/home/amy/evening.dat']).catch(() => {});
    return async () => {
      f.gate.transfers = false;
      const [, , , , done] = f.fake.callsOf('vlchat_uploadAttachment')[0];
      done(0, 'att', 'evening.dat', 10);
      await flush();
    };
  },
  // The own avatar on its way to the account (it belongs to no connection).
  avatar: (f) => {
    f.gate.transfers = true;
    const account = new Account(f.client.api);
    f.client.ends.addSource(account);
    f.fake.answer('showFileDialog', [0, ['/home/amy/me.png']]);
    account.chooseAvatar('Choose').catch(() => {});
    return async () => {
      f.gate.transfers = false;
      f.fake.callsOf('uploadAvatar')[0][2](1);
      await flush();
    };
  },
  connection: () => () => {},
};

const roads = {
  disconnect: (f) => f.client.requestDisconnect(f.session.id),
  close: () => globalThis.window.close(),   // the title bar's Close, the window manager's and the taskbar's alike
  restart: (f) => { f.updates.restart().catch(() => {}); },
};

const view = (f) => TitleBar({ title: 'Velmora', client: f.client });
const dialogOf = (f) => flatten(view(f)).find((n) => typeof n === 'object' && n.props.role === 'alertdialog') || null;
const buttonsOf = (f) => flatten(dialogOf(f)).filter((n) => typeof n === 'object' && n.type === 'button');
const lines = (f) => flatten(dialogOf(f)).filter((n) => typeof n === 'object' && (n.type === 'p' || n.type === 'li'))
  .map((n) => textOf(n).trim());
const ended = (f) => f.fake.calls.map((c) => c.name).filter((n) => ['ignoreTransfers', 'beginClose', 'stopConnection'].includes(n));

const item = (kind, name) => t(`ends.${kind}`, { name, server: kServer });
// Each road with what runs: the question over the window (its lines, its answers, the safe one first), and what
// the answer "go ahead" ends, in order.
const cases = [
  { road: 'disconnect', runs: 'download', lines: [t('talk.transfersAsk.one'), item('download', 'song.ogg')],
    ids: ['disconnect-keep', 'disconnect-end'], ends: ['stopConnection'] },
  { road: 'disconnect', runs: 'attachment', lines: [t('talk.transfersAsk.one'), item('attachment', 'evening.dat')],
    ids: ['disconnect-keep', 'disconnect-end'], ends: ['stopConnection'] },
  { road: 'close', runs: 'attachment', lines: [t('window.transfersAsk'), item('attachment', 'evening.dat')],
    ids: ['close-transfers-keep', 'close-transfers-end'], ends: ['ignoreTransfers', 'beginClose', 'stopConnection'] },
  { road: 'close', runs: 'avatar', lines: [t('window.transfersAsk'), t('ends.avatar')],
    ids: ['close-transfers-keep', 'close-transfers-end'], ends: ['ignoreTransfers', 'beginClose', 'stopConnection'] },
  { road: 'close', runs: 'connection', lines: [t('window.closeAsk.one'), kServer],
    ids: ['close-cancel', 'close-anyway'], ends: ['beginClose', 'stopConnection'] },
  { road: 'restart', runs: 'download', lines: [t('update.transfers'), item('download', 'song.ogg')],
    ids: ['restart-keep', 'restart-end'], ends: ['ignoreTransfers', 'beginClose', 'stopConnection'] },
  { road: 'restart', runs: 'connection', lines: [t('update.connectionsAsk'), kServer],
    ids: ['restart-keep', 'restart-end'], ends: ['ignoreTransfers', 'beginClose', 'stopConnection'] },
];

test('every road that would cut what runs asks over the window, naming it; kept nothing ends, told it ends', async () => {
  for (const c of cases) {
    const name = `${c.road} while ${c.runs} runs`;
    const f = await fixture();
    running[c.runs](f);
    await roads[c.road](f);
    await flush();
    assert.deepEqual(lines(f), c.lines, name);
    assert.deepEqual(buttonsOf(f).map((b) => b.props.id), c.ids, name);
    assert.equal(buttonsOf(f)[0].ref, focusOnce, `${name}: the safe answer has the focus`);
    assert.deepEqual(ended(f), [], `${name}: nothing ends before the answer`);
    // Kept: the question goes, nothing ends; the road taken again asks again.
    await buttonsOf(f)[0].props.onClick();
    await flush();
    assert.equal(dialogOf(f), null, name);
    assert.deepEqual(ended(f).filter((n) => n !== 'ignoreTransfers'), [], name);
    assert.equal(f.client.liveConnections(), 1, name);
    assert.equal(f.gate.restarted, 0, name);
    await roads[c.road](f);
    await flush();
    assert.deepEqual(buttonsOf(f).map((b) => b.props.id), c.ids, `${name}, asked again`);
    f.fake.calls.length = 0;
    await buttonsOf(f)[1].props.onClick();
    await flush();
    assert.deepEqual(ended(f), c.ends, name);
    assert.equal(f.client.sessions.size, 0, name);
    assert.equal(f.gate.restarted, c.road === 'restart' ? 1 : 0, name);
    assert.equal(f.gate.closed !== null, c.road !== 'disconnect', `${name}: the window closed`);
  }
});

test('with nothing to cut a Disconnect goes at once; the window\'s question is not asked twice', async () => {
  const f = await fixture();
  running.connection(f);
  await roads.close(f);
  await flush();
  await roads.close(f);
  await roads.restart(f);
  await flush();
  assert.deepEqual(buttonsOf(f).map((b) => b.props.id), ['close-cancel', 'close-anyway']);
  // Escape is the safe answer too.
  flatten(view(f)).find((n) => typeof n === 'object' && n.props.class === 'overlay').props.onKeyDown({ key: 'Escape' });
  await flush();
  assert.equal(dialogOf(f), null);
  assert.deepEqual(ended(f), []);
  assert.equal(await f.client.requestDisconnect(f.session.id), true);
  assert.deepEqual(ended(f), ['stopConnection']);
  assert.equal(dialogOf(f), null);
});

// The question goes when what it asked about ends by itself (the transfer's own end, the connection lost or
// kicked), and nothing else ends with it; a restart that waited is forgotten by the native side.
test('a question goes with its cause, and ends nothing', async () => {
  const causes = [
    { road: 'disconnect', runs: 'download', end: (f, done) => done() },
    { road: 'disconnect', runs: 'attachment', end: (f, done) => done() },
    { road: 'disconnect', runs: 'download', end: (f) => f.fake.emit('connectStatusChanged', { connectionId: 5, status: 0, error: kLost }) },
    { road: 'close', runs: 'attachment', end: (f, done) => done() },
    { road: 'close', runs: 'connection', end: (f) => f.fake.emit('connectStatusChanged', { connectionId: 5, status: 0, error: 0x0E00 }) },
    { road: 'restart', runs: 'download', end: (f, done) => done() },
  ];
  for (const c of causes) {
    const name = `${c.road} while ${c.runs} runs`;
    const f = await fixture();
    const done = running[c.runs](f);
    await roads[c.road](f);
    await flush();
    assert.notEqual(dialogOf(f), null, name);
    await c.end(f, done);
    await flush();
    assert.equal(dialogOf(f), null, `${name}: the question stays after its cause ended`);
    assert.deepEqual(ended(f).filter((n) => n !== 'ignoreTransfers'), [], name);
    assert.deepEqual(f.fake.callsOf('ignoreTransfers').map((a) => a[0]), c.road === 'restart' ? [false] : [], name);
    assert.equal(f.gate.closed, null, name);
  }
});

test('the page\'s own transfers of each connection are told to the native side, again after a reconnect', async () => {
  const f = await fixture();
  const told = () => f.fake.callsOf('setTotalActiveOrPendingUiTransfers').map((a) => a.slice(0, 2));
  // Once as the connection is up (a page loaded again leaves no count of the one before), then at each change.
  assert.deepEqual(told(), [[5, 0]]);
  const done = running.attachment(f);
  await flush();
  assert.deepEqual(told(), [[5, 0], [5, 1]]);
  // The connection drops and comes back while the attachment is still on its way: its new record starts at 0.
  f.fake.emit('connectStatusChanged', { connectionId: 5, status: 0, error: kLost });
  f.fake.emit('connectStatusChanged', { connectionId: 5, status: Status.Connecting, error: 0 });
  await flush();
  assert.deepEqual(told(), [[5, 0], [5, 1]], 'nothing is told before the connection is up again');
  f.fake.emit('connectStatusChanged', { connectionId: 5, status: Status.Established, error: 0, info: { clientId: 3 } });
  await flush();
  assert.deepEqual(told(), [[5, 0], [5, 1], [5, 1]]);
  await done();
  assert.deepEqual(told(), [[5, 0], [5, 1], [5, 1], [5, 0]]);
});

// A connection that went down has no record left on the native side, which logs an error for every question about
// it: no road that ends it, or the window, asks for its transfers once it is down, and the road still ends it.
test('no road asks for the transfers of a connection that is down', async () => {
  const down = {
    lost: async (f) => f.fake.emit('connectStatusChanged', { connectionId: 5, status: 0, error: kLost }),
    // The first Disconnect's stop is under way when the connection goes: the button is pressed again.
    stopping: async (f) => {
      const stops = [];
      f.fake.answer('stopConnection', ([, , done]) => { stops.push(done); return undefined; });
      f.client.requestDisconnect(f.session.id).catch(() => {});
      await flush();
      f.fake.emit('connectStatusChanged', { connectionId: 5, status: 0, error: 0 });
      return () => { for (const done of stops) done(0); };
    },
  };
  for (const [how, goDown] of Object.entries(down)) {
    for (const road of ['disconnect', 'close']) {
      const name = `${road} after the connection is ${how}`;
      const f = await fixture();
      const stop = await goDown(f);
      await flush();
      const asked = f.fake.callsOf('getFileTransfers').length;
      const taken = roads[road](f);
      await flush();
      if (stop) stop();
      await taken;
      await flush();
      assert.equal(f.fake.callsOf('getFileTransfers').length, asked, name);
      if (road === 'disconnect') assert.equal(f.client.sessions.size, 0, `${name}: the tab is closed`);
    }
  }
});
