// The paths a person trips over, against the recording fake on a hand-driven clock: a page that loads while its
// connections run, the chat log's place, a double click on the own channel and a server whose lists contradict
// themselves, the talk mode and devices kept for every connection, the microphone kept with the tab in use and
// the mutes with a connection that comes back, what a failed attempt says and offers, the
// own poke, a mute for me, push to talk without a key, closing with live connections (links of later starts no
// longer taken first), the written chat line, a page loaded again while transfers run, deleting an identity and a
// server without a chat. (The questions before an end are ends.test.mjs's.)
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { FakeTimers } from './fake_timers.mjs';
import { Api } from '../src/api.js';
import { Client, Side, Status, TalkMode, kTalkModeBlob, kDevicesBlob, kLiveBlob } from '../src/client.js';
import { filesOf } from '../src/files.js';
import { kReconnectDelays } from '../src/session.js';
import { FollowedLog, failureText, statusLine } from '../src/present.js';
import { ServerChats } from '../src/chat_rooms_state.js';

register('./json_module.mjs', import.meta.url);
const { closeAfterGoodbyes } = await import('../src/views/title_bar.js');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const t = (key, values = {}) => en[key].replace(/\{([a-zA-Z0-9_]+)\}/g, (whole, name) => String(values[name] ?? whole));

const target = { address: '127.0.0.1', port: 40000 };
const kLost = 0x0701;

function fixture(blobs = {}) {
  const fake = new FakeInternal();
  const timers = new FakeTimers();
  fake.answer('spawnNewServerConnectionHandler', [0, 5]);
  fake.answer('getErrorMessage', ([code]) => [`text of ${code}`]);
  fake.answer('getJsonBlob', ([key]) => (key in blobs ? [0, JSON.stringify(blobs[key])] : [1, '']));
  fake.answer('destroyServerConnectionHandler', [0]);
  fake.answer('stopConnection', [0]);
  fake.answer('getServerProperties', [0, { name: 'Demo' }]);
  fake.answer('requestServerProperties', [0]);
  fake.answer('setClientSelfVariables', [{ flush: 0 }]);
  fake.answer('setPreProcessorConfigValue', [0]);
  fake.answer('requestClientMove', [0]);
  fake.answer('setAudio', [{ 0: { device: 0 }, 1: { device: 0 } }]);
  fake.answer('activateCaptureDevice', [0]);
  const client = new Client(new Api(fake.internal), timers);
  return { fake, timers, client };
}

const status = (fake, value, { error = 0, id = 5, clientId = 3, hotReload = false, info = {} } = {}) =>
  fake.emit('connectStatusChanged', { connectionId: id, status: value, error, info: { clientId, ...info }, hotReload });

// The server's tree as the shell announces it: amy (3) in Lobby (1) with Bob (9), and Music (2).
function tree(fake, id = 5, hotReload = false) {
  fake.emit('channels', { connectionId: id, hotReload, info: { rootChannels: [
    { id: '1', parentId: '0', order: '0', properties: { name: 'Lobby' } },
    { id: '2', parentId: '0', order: '1', properties: { name: 'Music' } }], subChannels: {} } });
  for (const [clientId, name] of [[3, 'amy'], [9, 'Bob']]) {
    fake.emit('clientMoved', { connectionId: id, clientId, oldChannelId: '0', newChannelId: '1', type: 0, visibility: 0,
      hotReload, properties: { nickname: name } });
  }
}

async function established(f = fixture()) {
  const session = await f.client.connect({ target, nickname: 'amy' });
  status(f.fake, Status.Establishing);
  tree(f.fake);
  status(f.fake, Status.Established);
  await settle();
  return { ...f, session };
}

const saved = (fake, key) => JSON.parse(fake.callsOf('saveJsonBlob').filter(([k]) => k === key).at(-1)[1]);

test('a page that loads while connections run shows them again, each in its tab with its tree', async () => {
  const kept = [{ id: 7, ...target, nickname: 'amy', identity: 'uuid-1', channel: 'Lobby' },
    { id: 4, address: 'gone.example.org', port: 9987, nickname: 'amy', identity: '', channel: '' }];
  const { fake, client } = fixture({ [kLiveBlob]: kept, [kTalkModeBlob]: TalkMode.PushToTalk });
  await client.loadState();
  // What the shell replays for the page as it asks for the device lists.
  fake.answer('hotReload', () => {
    for (const value of [1, 2, 3]) status(fake, value, { id: 7, hotReload: true, info: { serverName: 'Demo' } });
    tree(fake, 7, true);
    status(fake, Status.Established, { id: 7, hotReload: true });
    for (const value of [1, 2]) status(fake, value, { id: 8, clientId: 4, hotReload: true });
    return [0];
  });
  await client.loadDevices();
  await settle();
  assert.deepEqual([...client.sessions.keys()], [7, 8]);
  // What the kept list held of a connection that no longer runs is gone.
  assert.deepEqual(saved(fake, kLiveBlob).map((r) => r.id), [7]);
  // The first one found is the tab shown.
  assert.deepEqual([client.takeShownAgain(), client.takeShownAgain()], [7, 0]);
  const session = client.sessions.get(7);
  assert.equal(session.status, Status.Established);
  assert.equal(session.title, 'Demo');
  assert.deepEqual(session.target, target);
  assert.equal(session.ownChannelId, '1');
  assert.deepEqual(session.tree.rows().map((r) => r.item.properties.name || r.item.properties.nickname),
    ['Lobby', 'amy', 'Bob', 'Music']);
  // Push to talk, as kept: the microphone is shut again.
  assert.equal(session.talkMode, TalkMode.PushToTalk);
  assert.deepEqual(fake.callsOf('setClientSelfVariables').filter((a) => a[0] === 7).map((a) => a[1]),
    [{ inputDeactivated: true }]);
  // One the kept list does not know still gets a tab, named by its handler until the server names it.
  assert.equal(client.sessions.get(8).title, '#8');
  // Its tab ends it: nothing runs without one.
  await client.disconnect(7);
  assert.deepEqual(fake.callsOf('stopConnection').map((a) => a[0]), [7]);
  assert.deepEqual(fake.callsOf('destroyServerConnectionHandler').map((a) => a[0]), [7]);
  assert.deepEqual(saved(fake, kLiveBlob), []);
  // Later events of connections it never ran still change nothing.
  status(fake, Status.Established, { id: 9 });
  assert.equal(client.sessions.has(9), false);
});

test('the chat log follows the newest line only while the reader is at its end', () => {
  const log = new FollowedLog();
  const end = { scrollTop: 500, clientHeight: 300, scrollHeight: 800 };
  const a = {};
  const b = {};
  assert.equal(log.onDraw('server', 1, a), true);
  assert.equal(log.onDraw('server', 1, a), false, 'a drawing without a new line moves nothing');
  log.onScroll({ ...end, scrollTop: 100 });   // Page Up
  assert.equal(log.onDraw('server', 1, a), false);
  assert.equal(log.onDraw('server', 2, b), false, 'the reader keeps the place');
  assert.equal(log.newBelow, true);
  log.onScroll(end);
  assert.deepEqual([log.following, log.newBelow], [true, false]);
  assert.equal(log.onDraw('server', 3, {}), true);
  log.onScroll({ ...end, scrollTop: 0 });
  assert.equal(log.onDraw('channel', 1, {}), true, 'another conversation starts at its end');
  log.onScroll({ ...end, scrollTop: 0 });
  log.onDraw('channel', 2, {});
  log.follow();
  assert.deepEqual([log.following, log.newBelow], [true, false]);
});

test('the own channel is no move; a live connection the server\'s lists ended is tried again and says why', async () => {
  for (const code of [0x0302, 0x0200, 0x0300]) {   // already in the channel, no such client, no such channel
    const { fake, timers, session } = await established();
    status(fake, Status.Disconnected, { error: code });
    await settle();
    assert.ok(session.reconnect && session.lostBecause === 'inconsistent', String(code));
    await timers.advance(2000);
    assert.equal(fake.callsOf('startConnection').length, 2);
  }
  {
    const { fake, session } = await established();
    status(fake, Status.Disconnected, { error: 0x0603 });   // a notice that cannot be read
    await settle();
    assert.equal(session.reconnect, null);
  }
  const { fake, timers, client, session } = await established();
  assert.deepEqual(await client.join(5, '1'), { code: 0, error: '' });
  assert.equal(fake.callsOf('requestClientMove').length, 0);
  await client.join(5, '2');
  assert.deepEqual(fake.callsOf('requestClientMove').map((a) => a.slice(0, 3)), [[5, [3], '2']]);
  status(fake, Status.Disconnected, { error: 0x0201 });
  await settle();
  assert.equal(session.reconnect.attempt, 0);
  assert.equal(statusLine(session, timers.now(), t),
    'The server\'s own list of clients contradicted itself, which ended the connection. Trying again in 2 s…');
  // The attempt itself refused for a nickname in use is the person's to mend: not tried again.
  await timers.advance(2000);
  status(fake, Status.Connecting);
  status(fake, Status.Disconnected, { error: 0x0201 });
  await settle();
  assert.equal(session.reconnect, null);
  assert.equal(statusLine(session, timers.now(), t), 'text of 513');
});

test('the talk mode and the devices are one choice for every connection, kept for the next start', async () => {
  const { fake, client, session } = await established();
  fake.answer('spawnNewServerConnectionHandler', [0, 6]);
  const other = await client.connect({ target: { address: 'h', port: 1 }, nickname: 'amy' });
  status(fake, Status.Established, { id: 6 });
  fake.calls.length = 0;
  assert.equal(await client.setTalkMode(5, TalkMode.PushToTalk), '');
  assert.deepEqual([session.talkMode, other.talkMode], [TalkMode.PushToTalk, TalkMode.PushToTalk]);
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue').map((a) => a.slice(0, 3)),
    [[5, 'vad', 'false'], [6, 'vad', 'false']]);
  assert.equal(saved(fake, kTalkModeBlob), TalkMode.PushToTalk);
  fake.emit('soundDeviceListChanged', { io: Side.Capture, mode: 'Pulse', deviceListInfo: { devices: [{ id: 'mic2', name: 'Mic 2' }] } });
  assert.equal(await client.setDevice(5, Side.Capture, 'mic2'), '');
  assert.deepEqual(fake.callsOf('setAudio').map((a) => a.slice(0, 2)),
    [[5, { [Side.Capture]: { mode: 'Pulse', deviceId: 'mic2' } }], [6, { [Side.Capture]: { mode: 'Pulse', deviceId: 'mic2' } }]]);
  assert.deepEqual(saved(fake, kDevicesBlob)[Side.Capture], { mode: 'Pulse', deviceId: 'mic2' });

  // The next start: a new connection opens the kept device and starts in push to talk, its microphone shut.
  const next = fixture({ [kTalkModeBlob]: TalkMode.PushToTalk, [kDevicesBlob]: saved(fake, kDevicesBlob) });
  await next.client.loadState();
  await next.client.connect({ target, nickname: 'amy' });
  assert.deepEqual(next.fake.callsOf('setAudio')[0][1][Side.Capture], { mode: 'Pulse', deviceId: 'mic2' });
  assert.deepEqual(next.fake.callsOf('setPreProcessorConfigValue')[0].slice(1, 3), ['vad', 'false']);
  status(next.fake, Status.Established);
  // Shut before the start, and again once up.
  assert.deepEqual(next.fake.callsOf('setClientSelfVariables').map((a) => a.slice(1, 3)),
    [[{ inputDeactivated: true }, false], [{ inputDeactivated: true }, true]]);
});

// A capture device that several connections open feeds the one last to open or activate it: the page hands it
// to the tab in use after every other change.
test('the microphone stays with the tab in use as other tabs open their devices, come back and close', async () => {
  const { fake, timers, client } = await established();
  client.showTab(5);
  const activated = () => fake.callsOf('activateCaptureDevice').map((a) => a[0]);
  // The handler the last activation named, once it came after every device opened so far.
  const holder = () => {
    const names = fake.calls.map((c) => c.name);
    return names.lastIndexOf('activateCaptureDevice') > names.lastIndexOf('setAudio') ? activated().at(-1) : null;
  };
  await settle();
  assert.equal(holder(), 5);
  fake.emit('soundDeviceListChanged', { io: Side.Capture, mode: 'Pulse', deviceListInfo: { devices: [{ id: 'mic2', name: 'M' }] } });
  const steps = [
    ['a second tab comes up in the background', 5, async () => {
      fake.answer('spawnNewServerConnectionHandler', [0, 6]);
      await client.connect({ target: { address: 'h', port: 1 }, nickname: 'amy' });
      status(fake, Status.Established, { id: 6 });
    }],
    ['the second tab shown', 6, () => client.showTab(6)],
    ['the settings and the start page shown over it (no server tab)', 6, () => { client.showTab(-1); client.showTab(0); }],
    ['the first tab shown again', 5, () => client.showTab(5)],
    ['the second tab comes back in the background', 5, async () => {
      status(fake, Status.Disconnected, { id: 6, error: kLost });
      await timers.advance(kReconnectDelays[0]);
      status(fake, Status.Established, { id: 6 });
    }],
    ['another microphone for every connection', 5, () => client.setDevice(5, Side.Capture, 'mic2')],
    ['the second tab shown, then closed', 5, async () => {
      client.showTab(6);
      await settle();
      await client.disconnect(6);
    }],
  ];
  for (const [what, expected, step] of steps) {
    await step();
    await settle();
    assert.equal(holder(), expected, what);
  }
});

// Only the tab in use captures (the library's rule), so each tab the person turns to must run on the microphone
// they chose, and closing the tab in use shows the tab that takes the microphone.
test('a tab shown or started opens the chosen microphone; the shown tab closed gives way to the one taking it', async () => {
  const { fake, timers, client } = await established();
  client.showTab(5);
  const headset = (listed) => fake.emit('soundDeviceListChanged', { io: Side.Capture, mode: 'Pulse',
    deviceListInfo: { devices: [{ id: 'mic', name: 'Built-in' }, ...(listed ? [{ id: 'mic2', name: 'Headset' }] : [])] } });
  headset(true);
  const chosen = { mode: 'Pulse', deviceId: 'mic2' };
  const opened = (id) => fake.callsOf('setAudio').filter(([c, sides]) => c === id && sides[Side.Capture])
    .map(([, sides]) => sides[Side.Capture]);
  await client.setDevice(5, Side.Capture, 'mic2');
  // The headset unplugged: the second tab's start falls back to the default microphone.
  headset(false);
  fake.answer('setAudio', ([, sides]) => [sides[Side.Capture] && sides[Side.Capture].deviceId === 'mic2'
    ? { [Side.Capture]: { device: 0x0906 } } : { 0: { device: 0 }, 1: { device: 0 } }]);
  fake.answer('spawnNewServerConnectionHandler', [0, 6]);
  const second = await client.connect({ target: { address: 'h', port: 1 }, nickname: 'amy' });
  await settle();
  assert.deepEqual(second.devices[Side.Capture], { mode: 'Pulse', deviceId: '' });
  status(fake, Status.Established, { id: 6 });
  // Shown while the headset is away, it keeps the microphone it has: a reopen would close it first.
  const tries = opened(6).length;
  client.showTab(6);
  await settle();
  assert.equal(opened(6).length, tries);
  // The headset plugged in again while it is the tab in use: it opens it.
  fake.answer('setAudio', [{ 0: { device: 0 }, 1: { device: 0 } }]);
  headset(true);
  await settle();
  assert.deepEqual(opened(6).at(-1), chosen);
  assert.deepEqual(second.devices[Side.Capture], chosen);

  // A tab down when the choice was made opens it at its next start.
  status(fake, Status.Disconnected, { id: 6, error: kLost });
  await client.setDevice(5, Side.Capture, '');
  await timers.advance(kReconnectDelays[0]);
  assert.deepEqual(opened(6).at(-1), { mode: 'Pulse', deviceId: '' });

  // The tab in use closes: the other takes the microphone and is the tab to show.
  client.showTab(5);
  await client.disconnect(5);
  await settle();
  assert.equal(fake.callsOf('activateCaptureDevice').at(-1)[0], 6);
  assert.equal(client.tabAfterClose(), 6);
  await client.disconnect(6);
  assert.equal(client.tabAfterClose(), 0);
});

test('the talk key reaches a tab still coming up, so its start does not carry the key\'s old state', async () => {
  const { fake, client } = await established();
  await client.setTalkMode(5, TalkMode.PushToTalk);
  fake.answer('spawnNewServerConnectionHandler', [0, 6]);
  await client.connect({ target: { address: 'h', port: 1 }, nickname: 'amy' });
  await settle();
  for (const [mode, deactivated] of [['Activate', false], ['Deactivate', true]]) {
    fake.calls.length = 0;
    fake.emit('onHotkey', { mode, target: 'talk' });
    await settle();
    assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a.slice(0, 3)),
      [[5, { inputDeactivated: deactivated }, true], [6, { inputDeactivated: deactivated }, false]], mode);
  }
});

test('a connection started muted (a bookmark\'s switch) is muted on the handler before its start, and stays so once up', async () => {
  const { fake, client } = fixture();
  const session = await client.connect({ target, nickname: 'amy', muted: true });
  await settle();
  const names = fake.calls.map((c) => c.name);
  const mutedAt = fake.calls.findIndex((c) => c.name === 'setClientSelfVariables' && c.args[1].inputMuted === true);
  assert.ok(mutedAt >= 0 && mutedAt < names.indexOf('startConnection'), names.join());
  assert.equal(fake.calls[mutedAt].args[2], false);
  assert.equal(client.muted(session, 'inputMuted'), true);
  fake.calls.length = 0;
  status(fake, Status.Establishing);
  tree(fake);
  status(fake, Status.Established);
  await settle();
  assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a[1].inputMuted), [true]);
  // A plain connect is not muted.
  fake.answer('spawnNewServerConnectionHandler', [0, 6]);
  fake.calls.length = 0;
  await client.connect({ target: { address: 'h', port: 1 }, nickname: 'amy' });
  await settle();
  assert.ok(fake.callsOf('setClientSelfVariables').every((a) => a[1].inputMuted === undefined));
});

test('the talk bar learns when the hotkey helper is away and when it is back', async () => {
  const { fake, client } = await established();
  assert.equal(client.hotkeysAway, false);
  for (const [payload, away] of [[{ connected: false }, true], [{ connected: 'no' }, true], [null, true],
    [{ connected: true }, false]]) {
    fake.emit('onHotkeyHelperChanged', payload);
    assert.equal(client.hotkeysAway, away, JSON.stringify(payload));
  }
});

test('a mute pressed for every connection holds for the one being tried again; so does its tab\'s button', async () => {
  const { fake, timers, client } = await established();
  fake.answer('spawnNewServerConnectionHandler', [0, 6]);
  const other = await client.connect({ target: { address: 'h', port: 1 }, nickname: 'amy' });
  tree(fake, 6);
  status(fake, Status.Established, { id: 6 });
  status(fake, Status.Disconnected, { id: 6, error: kLost });
  await settle();
  fake.calls.length = 0;
  fake.emit('onHotkey', { uuid: 'mute-down', mode: 'Activate', target: 'mute' });
  await settle();
  // Sent on the live one; kept, unsent, on the one away.
  assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a.slice(0, 3)),
    [[5, { inputMuted: true }, true], [6, { inputMuted: true }, false]]);
  assert.equal(client.muted(other, 'inputMuted'), true);
  // The tab's own button while it is away: its sound muted too.
  assert.equal(await client.setMuted(6, 'outputMuted', true), '');
  fake.calls.length = 0;
  await timers.advance(kReconnectDelays[0]);
  const order = fake.calls.map((c) => `${c.name} ${c.args[0]}`);
  assert.ok(order.indexOf('setClientSelfVariables 6') < order.indexOf('startConnection 6'), order.join(', '));
  const own = { inputMuted: true, outputMuted: true, inputDeactivated: false };
  assert.deepEqual(fake.callsOf('setClientSelfVariables')[0].slice(1, 3), [own, false]);
  tree(fake, 6);
  status(fake, Status.Established, { id: 6 });
  await settle();
  assert.deepEqual(fake.callsOf('setClientSelfVariables').at(-1).slice(0, 3), [6, own, true]);

  // Unmuted by the key while it is away again: it comes back unmuted.
  for (const id of [5, 6]) fake.emit('clientPropertiesUpdated', { connectionId: id, clientId: 3, properties: { inputMuted: true } });
  status(fake, Status.Disconnected, { id: 6, error: kLost });
  await settle();
  fake.emit('onHotkey', { uuid: 'mute-down', mode: 'Activate', target: 'mute' });
  await settle();
  assert.equal(client.muted(other, 'inputMuted'), false);
  fake.calls.length = 0;
  await timers.advance(kReconnectDelays[0]);
  assert.equal(fake.callsOf('setClientSelfVariables')[0][1].inputMuted, undefined);
});

test('a kept device that is gone leaves that side on the default device', async () => {
  const { fake, client } = fixture({ [kDevicesBlob]: { [Side.Playback]: { mode: '', deviceId: '' }, [Side.Capture]: { mode: 'Pulse', deviceId: 'unplugged' } } });
  await client.loadState();
  fake.answer('setAudio', ([, devices]) => [{ [Side.Capture]: { device: devices[Side.Capture].deviceId === 'unplugged' ? 1797 : 0 } }]);
  const session = await client.connect({ target });
  await settle();
  assert.deepEqual(fake.callsOf('setAudio').map((a) => a[1][Side.Capture]), [{ mode: 'Pulse', deviceId: 'unplugged' },
    { mode: 'Pulse', deviceId: '' }]);
  assert.deepEqual(session.devices[Side.Capture], { mode: 'Pulse', deviceId: '' });
  assert.equal(client.chosenDevices[Side.Capture].deviceId, 'unplugged');
});

test('an attempt that did not come up says which failure it was and how long it waited', async () => {
  const cases = [
    [0x0705, 'No answer from 127.0.0.1 on port 40000 within 5 s: the host says nothing, or no voice server listens on that port.'],
    [0x0706, 'The server name 127.0.0.1 could not be found (after 5 s).'],
    [0x0D01, 'The server refused the connection after 5 s: text of 3329'],
    // Refused here, before anything was sent: the program's failure, not the server's.
    [0x1200, 'Your account identity could not be read: sign in again.'],
  ];
  for (const [code, text] of cases) {
    const { fake, timers, client } = fixture();
    const session = await client.connect({ target, nickname: 'amy' });
    await timers.advance(5000);
    status(fake, Status.Disconnected, { error: code });
    await settle();
    assert.deepEqual([session.failure.code, session.failure.seconds], [code, 5]);
    assert.equal(failureText(session, t), text);
    assert.equal(statusLine(session, timers.now(), t), text);
  }
});

test('a failed attempt is tried again, or edited, in its own tab', async () => {
  const { fake, client } = fixture();
  const session = await client.connect({ target, nickname: 'amy', serverPassword: 'pw' });
  status(fake, Status.Disconnected, { error: 0x0705 });
  await settle();
  client.retry(5);
  assert.equal(session.failure, null);
  assert.deepEqual(fake.callsOf('startConnection').map((a) => [a[0], a[1].port, a[1].server_password]),
    [[5, 40000, 'pw'], [5, 40000, 'pw']]);
  status(fake, Status.Disconnected, { error: 0x0705 });
  const edited = await client.connect({ target: { address: '127.0.0.1', port: 40001 }, nickname: 'amy', tab: 5 });
  assert.equal(edited, session);
  assert.equal(session.title, '127.0.0.1:40001');
  assert.deepEqual(fake.callsOf('startConnection').at(-1).slice(0, 1), [5]);
  assert.equal(fake.callsOf('spawnNewServerConnectionHandler').length, 1);
});

test('the own poke names whom it went to; a mute for me marks the client', async () => {
  const { fake, client, session } = await established();
  fake.emit('textMessage', { connectionId: 5, targetMode: 4, targetId: 9, message: 'hey', invoker: { clientId: 3, nickname: 'amy' } });
  assert.deepEqual(session.chat.filter((e) => e.poke).map((e) => [e.own, e.to, e.text]), [[true, 'Bob', 'hey']]);
  assert.deepEqual(session.pokes, []);
  fake.answer('requestSetClientsMute', [0]);
  assert.equal(await client.setClientMuted(5, 9, true), '');
  assert.deepEqual([...session.mutedForMe], [9]);
  await client.setClientMuted(5, 9, false);
  assert.deepEqual([...session.mutedForMe], []);
  // A mute kept from before shows once the client's details are read.
  fake.answer('requestClientProperties', [0]);
  fake.answer('getClientInfo', [0, { isMuted: 1 }]);
  fake.answer('requestConnectionInfo', [0, {}]);
  await client.clientDetails(5, 9);
  assert.deepEqual([...session.mutedForMe], [9]);
  fake.answer('requestSetClientsMute', [2568]);
  assert.equal(await client.setClientMuted(5, 9, false), 'text of 2568');
  assert.deepEqual([...session.mutedForMe], [9]);
});

test('push to talk knows whether it has a key', async () => {
  const { fake, client } = await established();
  fake.answer('getHotkeyProfiles', [[{ uuid: 'p1', is_default: true }]]);
  fake.answer('getHotkeys', [0, []]);
  await client.setTalkMode(5, TalkMode.PushToTalk);
  await settle();
  assert.equal(client.talkKeyBound, false);
  fake.answer('getHotkeys', [0, [{ down: { uuid: 'talk-down', mode: 'Activate', target: 'talk' },
    keys: [{ identifier: 'Keyboard:65', display_name: 'Space' }] }]]);
  await client.loadTalkKey();
  assert.equal(client.talkKeyBound, true);
});

test('closing counts the connections that run and ends each', async () => {
  const { fake, client } = await established();
  fake.answer('spawnNewServerConnectionHandler', [0, 6]);
  await client.connect({ target: { address: 'h', port: 1 } });
  fake.answer('spawnNewServerConnectionHandler', [0, 7]);
  await client.connect({ target: { address: 'dead', port: 1 } });
  status(fake, Status.Disconnected, { id: 7, error: 0x0705 });
  assert.equal(client.liveConnections(), 2);
  await client.disconnectAll();
  assert.deepEqual(fake.callsOf('stopConnection').map((a) => a[0]).sort(), [5, 6, 7]);
  assert.equal(client.sessions.size, 0);
});

test('a confirmed close stops taking links first, then says goodbye, then closes the window', async () => {
  const { fake, client } = await established();
  fake.answer('beginClose', []);
  let before = null;
  await closeAfterGoodbyes(client, () => { before = fake.calls.map((c) => c.name); });
  assert.deepEqual(before.filter((name) => name === 'beginClose' || name === 'stopConnection'),
    ['beginClose', 'stopConnection']);
  assert.equal(client.sessions.size, 0);
});

test('each conversation keeps its written line with the tab; a refused send stays in its conversation on its own', async () => {
  const { fake, client, session } = await established();
  const withBob = client.openPrivate(session.id, 9);
  client.setDraft(session.id, 'channel', 'hello all');
  client.setDraft(session.id, withBob, 'psst');
  assert.equal(client.draftOf(session.id, 'server'), '');
  fake.answer('requestSendChannelTextMsg', [0x0200, '']);
  // The line empties as it is sent; what is written meanwhile stays in the line, the refused text in the
  // conversation, marked with its failure.
  const sending = client.sendDraft(session.id, 'channel');
  assert.equal(client.draftOf(session.id, 'channel'), '');
  client.setDraft(session.id, 'channel', 'and more');
  assert.equal(await sending, 'text of 512');
  assert.equal(client.draftOf(session.id, 'channel'), 'and more');
  assert.deepEqual(session.chat.filter((e) => e.own).map((e) => [e.text, e.sending, e.failure.code]),
    [['hello all', 'failed', 0x0200]]);
  assert.deepEqual(fake.callsOf('requestSendChannelTextMsg').map((a) => a.slice(0, 3)), [[5, 'hello all', '1']]);
  fake.answer('requestSendPrivateTextMsg', [0, '']);
  assert.equal(await client.sendDraft(session.id, withBob), '');
  assert.equal(client.draftOf(session.id, withBob), '');
  assert.deepEqual(fake.callsOf('requestSendPrivateTextMsg').map((a) => a.slice(0, 4)), [[5, 'psst', 9, false]]);
  assert.equal(client.draftOf(session.id, 'channel'), 'and more');
});

// The transfers of a connection outlive the panel that started them: another channel's browser lists them beside
// its own, and a page loaded again follows those that still run (their progress, their end, Cancel by their key).
test('a page loaded again follows its connections\' running transfers, listed whichever channel is shown', async () => {
  const { fake, client } = fixture();
  const running = { key: '/home/amy/song.ogg', channelId: '1', name: 'song.ogg', upload: false, size: 1000, done: 300 };
  fake.answer('getFileTransfers', [0, [running, { key: '', channelId: '1', name: 'bad' }, { ...running, name: '../x' }]]);
  status(fake, Status.Established, { id: 7, hotReload: true });
  await settle();
  await settle();
  const files = filesOf(client, client.sessions.get(7));
  assert.deepEqual(fake.callsOf('followFileTransfer').map((a) => a.slice(0, 2)), [[7, '/home/amy/song.ogg']]);
  const [, , finished, progress] = fake.callsOf('followFileTransfer')[0];
  let [{ transfer }] = files.transfers();
  assert.deepEqual([transfer.name, transfer.state, transfer.done, transfer.size], ['song.ogg', 'running', 300, 1000]);
  progress(1000, 600, 0, 1000);
  assert.equal(files.transfers()[0].transfer.done, 600);
  // Another channel's browser: both listed, in the order they started.
  const other = files.browser('2');
  other.download('notes.txt', '/home/amy');
  assert.deepEqual(files.transfers().map((e) => e.transfer.name), ['song.ogg', 'notes.txt']);
  fake.answer('cancelFile', [0]);
  await other.cancel(files.transfers()[1].transfer.key);
  assert.deepEqual(fake.callsOf('cancelFile').map((a) => a.slice(0, 4)), [[7, '2', '/home/amy/notes.txt', false]]);
  finished(0, 0, 1000);
  [{ transfer }] = files.transfers();
  assert.deepEqual([transfer.state, transfer.path], ['done', '/home/amy/song.ogg']);
  // Asked again (the native side's list unchanged), a transfer followed already is not followed twice.
  fake.answer('getFileTransfers', [0, []]);
  await files.followRunning();
  assert.equal(fake.callsOf('followFileTransfer').length, 1);
});

test('an identity is deleted by its uuid; the default one stays', async () => {
  const { fake, client } = fixture();
  client.onIdentities([{ uuid: 'u1', name: 'Main', is_default: true }, { uuid: 'u2', name: 'Old' }]);
  fake.answer('applySyncableItemActions', [0]);
  fake.answer('getIdentities', [0, [{ uuid: 'u1', name: 'Main', is_default: true }]]);
  assert.equal(await client.deleteIdentity('u2'), '');
  assert.equal(await client.deleteIdentity('u1'), '');
  assert.deepEqual(fake.callsOf('applySyncableItemActions').map((a) => a[0]),
    [[{ action: 0, object_type: 1, object: { uuid: 'u2' } }]]);
  assert.deepEqual(client.identities.map((i) => i.uuid), ['u1']);
});

test('the Rooms tab knows a server without a chat before any login', async () => {
  for (const [answer, hasChat] of [[[2, ''], false], [[0, '{"files": {}}'], false],
    [[0, '{"chat": {"domain": "chat.example.org"}}'], true], [[1796, ''], null]]) {
    const fake = new FakeInternal();
    fake.answer('getWellKnown', answer);
    const chat = new ServerChats(new Api(fake.internal)).of(5);
    await chat.checkChat();
    assert.equal(chat.hasChat, hasChat, JSON.stringify(answer));
    assert.equal(fake.callsOf('vlchat_create').length, 0);
  }
});
