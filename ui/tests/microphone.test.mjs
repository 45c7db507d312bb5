// Where the own microphone goes, against the recording fake on a hand-driven clock: a capture device that several
// connections open feeds the one last to open or activate it, and the page keeps it with the tab the person
// uses; a mute pressed for every connection holds for the ones being tried again.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FakeInternal, settle } from './fake_internal.mjs';
import { FakeTimers } from './fake_timers.mjs';
import { Api } from '../src/api.js';
import { Client, Side, Status } from '../src/client.js';
import { kReconnectDelays } from '../src/session.js';

const kLost = 0x0701;

function fixture() {
  const fake = new FakeInternal();
  const timers = new FakeTimers();
  let next = 5;
  fake.answer('spawnNewServerConnectionHandler', () => [0, next++]);
  fake.answer('getErrorMessage', ([code]) => [`text of ${code}`]);
  fake.answer('getJsonBlob', [1, '']);
  fake.answer('destroyServerConnectionHandler', [0]);
  fake.answer('stopConnection', [0]);
  fake.answer('getServerProperties', [0, { name: 'Demo' }]);
  fake.answer('requestServerProperties', [0]);
  fake.answer('setClientSelfVariables', [{ flush: 0 }]);
  fake.answer('setPreProcessorConfigValue', [0]);
  fake.answer('setAudio', [{ 0: { device: 0 }, 1: { device: 0 } }]);
  fake.answer('activateCaptureDevice', [0]);
  const client = new Client(new Api(fake.internal), timers);
  return { fake, timers, client };
}

const status = (fake, id, value, error = 0) =>
  fake.emit('connectStatusChanged', { connectionId: id, status: value, error, info: { clientId: 3 }, hotReload: false });

// The connection up, amy (3) alone in Lobby.
async function up(fake, id) {
  status(fake, id, Status.Establishing);
  fake.emit('channels', { connectionId: id, info: { rootChannels: [
    { id: '1', parentId: '0', order: '0', properties: { name: 'Lobby' } }], subChannels: {} } });
  fake.emit('clientMoved', { connectionId: id, clientId: 3, oldChannelId: '0', newChannelId: '1', type: 0, visibility: 0,
    properties: { nickname: 'amy' } });
  status(fake, id, Status.Established);
  await settle();
}

async function twoTabs() {
  const f = fixture();
  for (const port of [1, 2]) {
    const session = await f.client.connect({ target: { address: '127.0.0.1', port }, nickname: 'amy' });
    await up(f.fake, session.id);
  }
  return f;
}

test('the microphone stays with the tab in use as other tabs open their devices, come back and close', async () => {
  const { fake, timers, client } = fixture();
  const activated = () => fake.callsOf('activateCaptureDevice').map((a) => a[0]);
  // The handler the last activation named, once it came after every device opened so far.
  const holder = () => {
    const names = fake.calls.map((c) => c.name);
    return names.lastIndexOf('activateCaptureDevice') > names.lastIndexOf('setAudio') ? activated().at(-1) : null;
  };
  const first = await client.connect({ target: { address: '127.0.0.1', port: 1 }, nickname: 'amy' });
  client.showTab(first.id);
  await up(fake, first.id);
  assert.equal(holder(), 5);
  fake.emit('soundDeviceListChanged', { io: Side.Capture, mode: 'Pulse', deviceListInfo: { devices: [{ id: 'mic2', name: 'M' }] } });
  const steps = [
    ['a second tab comes up in the background', 5, async () => {
      const second = await client.connect({ target: { address: '127.0.0.1', port: 2 }, nickname: 'amy' });
      await up(fake, second.id);
    }],
    ['the second tab shown', 6, () => client.showTab(6)],
    ['the settings and the start page shown over it (no server tab)', 6, () => { client.showTab(-1); client.showTab(0); }],
    ['the first tab shown again', 5, () => client.showTab(5)],
    ['the second tab comes back in the background', 5, async () => {
      status(fake, 6, Status.Disconnected, kLost);
      await timers.advance(kReconnectDelays[0]);
      await up(fake, 6);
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

test('a mute pressed for every connection holds for the one being tried again; so does its tab\'s button', async () => {
  const { fake, timers, client } = await twoTabs();
  status(fake, 6, Status.Disconnected, kLost);
  await settle();
  fake.calls.length = 0;
  fake.emit('onHotkey', { uuid: 'mute-down', mode: 'Activate', target: 'mute' });
  await settle();
  // Sent on the live one; kept, unsent, on the one away.
  assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a.slice(0, 3)),
    [[5, { inputMuted: true }, true], [6, { inputMuted: true }, false]]);
  assert.equal(client.muted(client.sessions.get(6), 'inputMuted'), true);
  // The tab's own button while it is away: its sound muted too.
  assert.equal(await client.setMuted(6, 'outputMuted', true), '');
  fake.calls.length = 0;
  await timers.advance(kReconnectDelays[0]);
  const order = fake.calls.map((c) => `${c.name} ${c.args[0]}`);
  assert.ok(order.indexOf('setClientSelfVariables 6') < order.indexOf('startConnection 6'), order.join(', '));
  assert.deepEqual(fake.callsOf('setClientSelfVariables')[0][1], { inputMuted: true, outputMuted: true, inputDeactivated: false });
  await up(fake, 6);
  assert.deepEqual(fake.callsOf('setClientSelfVariables').at(-1).slice(0, 3),
    [6, { inputMuted: true, outputMuted: true, inputDeactivated: false }, true]);

  // Unmuted by the key while it is away again: it comes back unmuted.
  fake.emit('clientPropertiesUpdated', { connectionId: 5, clientId: 3, properties: { inputMuted: true } });
  fake.emit('clientPropertiesUpdated', { connectionId: 6, clientId: 3, properties: { inputMuted: true } });
  status(fake, 6, Status.Disconnected, kLost);
  await settle();
  fake.emit('onHotkey', { uuid: 'mute-down', mode: 'Activate', target: 'mute' });
  await settle();
  assert.equal(client.muted(client.sessions.get(6), 'inputMuted'), false);
  fake.calls.length = 0;
  await timers.advance(kReconnectDelays[0]);
  assert.equal(fake.callsOf('setClientSelfVariables')[0][1].inputMuted, undefined);
});
