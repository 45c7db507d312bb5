// The everyday paths of a server tab against the recording fake, on a hand-driven clock: a lost connection's
// hint and reconnects, the server's own lines in the chat, pokes, conversations, channel passwords, the
// talk modes, away, the microphone test, what the settings read back and the recent servers by name.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FakeInternal, settle } from './fake_internal.mjs';
import { FakeTimers } from './fake_timers.mjs';
import { Api } from '../src/api.js';
import { Client, Side, Status, TalkMode, Target, kRecentBlob } from '../src/client.js';
import { kReconnectDelays, kSilenceMs } from '../src/session.js';

const target = { address: '127.0.0.1', port: 40000 };
const kLost = 0x0701;
const kStartFailed = 0x0705;

function fixture() {
  const fake = new FakeInternal();
  const timers = new FakeTimers();
  fake.answer('spawnNewServerConnectionHandler', [0, 5]);
  fake.answer('getErrorMessage', ([code]) => [`text of ${code}`]);
  fake.answer('getJsonBlob', [1, '']);
  fake.answer('destroyServerConnectionHandler', [0]);
  fake.answer('stopConnection', [0]);
  fake.answer('getServerProperties', [0, { name: 'Demo', welcomeMessage: 'Welcome [b]here[/b]', hostMessage: 'Hosted',
    hostMessageMode: 1, uptime: 100, version: '3.13.7', platform: 'Linux', clientsOnline: 6, maxClients: 32 }]);
  fake.answer('requestServerProperties', [0]);
  fake.answer('setClientSelfVariables', [{ inputMuted: 0, flush: 0 }]);
  fake.answer('setPreProcessorConfigValue', [0]);
  fake.answer('requestClientMove', [0]);
  const client = new Client(new Api(fake.internal), timers);
  return { fake, timers, client };
}

const status = (fake, value, error = 0, clientId = 3) => fake.emit('connectStatusChanged',
  { connectionId: 5, status: value, error, info: { clientId }, hotReload: false });

// Connected as amy (3) in Lobby (1), Bob (9) beside her, the protected Quiet (2) next to it.
async function established(f = fixture()) {
  const session = await f.client.connect({ target, nickname: 'amy' });
  status(f.fake, Status.Establishing);
  f.fake.emit('channels', { connectionId: 5, info: { rootChannels: [
    { id: '1', parentId: '0', order: '0', properties: { name: 'Lobby' } },
    { id: '2', parentId: '0', order: '1', properties: { name: 'Quiet', flagPassword: 1 } }], subChannels: {} } });
  for (const [id, name] of [[3, 'amy'], [9, 'Bob']]) {
    f.fake.emit('clientMoved', { connectionId: 5, clientId: id, oldChannelId: '0', newChannelId: '1', type: 0,
      visibility: 0, properties: { nickname: name } });
  }
  status(f.fake, Status.Established);
  await settle();
  return { ...f, session };
}

test('a lost connection is tried again after 2, 5, 10 and then every 30 s, in its own tab, until it is back', async () => {
  const { fake, timers, client, session } = await established();
  status(fake, Status.Disconnected, kLost);
  await settle();
  assert.equal(session.reconnect.attempt, 0);
  assert.equal(client.sessions.size, 1);
  const starts = () => fake.callsOf('startConnection').length;
  const attempts = [];
  for (const delay of [...kReconnectDelays, 30000]) {
    const before = starts();
    await timers.advance(delay - 1);
    assert.equal(starts(), before, `nothing before ${delay} ms`);
    await timers.advance(1);
    assert.equal(starts(), before + 1, `an attempt after ${delay} ms`);
    attempts.push(fake.callsOf('startConnection').at(-1)[0]);
    status(fake, Status.Connecting);
    status(fake, Status.Disconnected, kStartFailed);   // the server is still away
    await settle();
  }
  assert.deepEqual(attempts, [5, 5, 5, 5, 5]);   // always the tab's own handler
  assert.equal(fake.callsOf('spawnNewServerConnectionHandler').length, 1);
  // Back: the attempts end.
  await timers.advance(30000);
  status(fake, Status.Established);
  await settle();
  assert.equal(session.reconnect, null);
  const count = starts();
  await timers.advance(120000);
  assert.equal(starts(), count);
});

test('a reconnect comes back into the channel with the password the server took, with the mutes, away and push to talk', async () => {
  const { fake, timers, client, session } = await established();
  assert.equal(await client.joinChannel(5, '2', 'secret'), '');
  fake.emit('clientMoved', { connectionId: 5, clientId: 3, oldChannelId: '1', newChannelId: '2', type: 0, visibility: 0 });
  fake.emit('clientPropertiesUpdated', { connectionId: 5, clientId: 3,
    properties: { inputMuted: true, away: true, awayMessage: 'lunch' } });
  await client.setTalkMode(5, TalkMode.PushToTalk);
  fake.calls.length = 0;
  status(fake, Status.Disconnected, kLost);
  await timers.advance(kReconnectDelays[0]);
  const [[id, settings]] = fake.callsOf('startConnection');
  assert.equal(id, 5);
  assert.equal(settings.default_channel_id, '2');
  assert.equal(settings.default_channel_password, 'secret');
  assert.equal(settings.nickname, 'amy');
  // The detector stays off for push to talk, and the gate and the flags are on the handler (unsent: it is not
  // up), before the connection starts: the library forgot them as the connection ended.
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue').map((a) => a.slice(0, 3)), [[5, 'vad', 'false']]);
  const own = { inputMuted: true, away: true, awayMessage: 'lunch', inputDeactivated: true };
  assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a.slice(0, 3)), [[5, own, false]]);
  const order = fake.calls.map((c) => c.name);
  assert.ok(order.indexOf('setClientSelfVariables') < order.indexOf('startConnection'), order.join(' '));
  // The server put the client into Lobby (the tree comes before the connection counts as established): it
  // moves back, and its flags come back.
  status(fake, Status.Establishing);
  fake.emit('channels', { connectionId: 5, info: { rootChannels: [
    { id: '1', parentId: '0', order: '0', properties: { name: 'Lobby' } },
    { id: '2', parentId: '0', order: '1', properties: { name: 'Quiet', flagPassword: 1 } }], subChannels: {} } });
  fake.emit('clientMoved', { connectionId: 5, clientId: 3, oldChannelId: '0', newChannelId: '1', type: 0, visibility: 0,
    properties: { nickname: 'amy' } });
  status(fake, Status.Established);
  await settle();
  assert.deepEqual(fake.callsOf('requestClientMove').map((a) => a.slice(0, 4)), [[5, [3], '2', 'secret']]);
  // Once up, they are sent.
  assert.deepEqual(fake.callsOf('setClientSelfVariables').slice(1).map((a) => a.slice(1, 3)), [[own, true]]);
  assert.equal(session.talkMode, TalkMode.PushToTalk);
});

test('a connection the person ended, one that never came up and one the server refused are not tried again', async () => {
  {
    const { fake, timers, client } = await established();
    await client.disconnect(5);
    status(fake, Status.Disconnected, kLost);
    await timers.advance(60000);
    assert.equal(fake.callsOf('startConnection').length, 1);
    assert.equal(client.sessions.size, 0);
  }
  {
    const { fake, timers, client } = fixture();
    const session = await client.connect({ target });
    status(fake, Status.Disconnected, kStartFailed);
    await timers.advance(60000);
    assert.equal(fake.callsOf('startConnection').length, 1);
    assert.equal(session.error, 'text of 1797');
    assert.equal(session.dead, true);
  }
  {
    const { fake, timers, session } = await established();
    status(fake, Status.Disconnected, 0x0D01);   // banned
    await timers.advance(60000);
    assert.equal(fake.callsOf('startConnection').length, 1);
    assert.equal(session.reconnect, null);
  }
});

test('closing a tab while its reconnect waits stops the attempts', async () => {
  const { fake, timers, client } = await established();
  status(fake, Status.Disconnected, kLost);
  await settle();
  await client.disconnect(5);
  await timers.advance(60000);
  assert.equal(fake.callsOf('startConnection').length, 1);
  assert.equal(timers.pending(), 0);
});

test('a server that says nothing for a few seconds shows as not answering until packets come again', async () => {
  const { fake, timers, session } = await established();
  let received = 10;
  fake.answer('getConnectionInfo', () => [0, { packetsReceivedTotal: received, ping: 12.5, packetlossTotal: 0.02 }]);
  for (let i = 0; i < 3; i += 1) {
    received += 2;
    await timers.advance(1000);
  }
  assert.equal(session.notAnswering, false);
  assert.deepEqual(session.ownConnection, { ping: 12.5, loss: 0.02 });
  await timers.advance(kSilenceMs - 1000);
  assert.equal(session.notAnswering, false);
  await timers.advance(1000);
  assert.equal(session.notAnswering, true);
  received += 1;
  await timers.advance(1000);
  assert.equal(session.notAnswering, false);
  // Once the connection is gone nothing is read any more.
  status(fake, Status.Disconnected, 0);
  const reads = fake.callsOf('getConnectionInfo').length;
  await timers.advance(10000);
  assert.equal(fake.callsOf('getConnectionInfo').length, reads);
});

test('the server\'s ok answers are no errors; its real errors are lines of the server chat', async () => {
  const { fake, session } = await established();
  const before = session.chat.length;
  for (let i = 0; i < 3; i += 1) {
    fake.emit('serverError', { connectionId: 5, message: 'ok', error: 0, returnCode: '', extraMessage: '' });
  }
  assert.equal(session.chat.length, before);
  fake.emit('serverError', { connectionId: 5, message: 'insufficient client permissions', error: 2568, returnCode: '',
    extraMessage: '' });
  assert.deepEqual(session.chat.slice(before).map((e) => [e.mode, e.text, e.system]),
    [[Target.Server, 'insufficient client permissions', true]]);
});

test('the welcome and host messages head the server chat once, and the server\'s figures are read', async () => {
  const { fake, client, session } = await established();
  fake.emit('textMessage', { connectionId: 5, targetMode: 3, message: 'hi', invoker: { clientId: 9, nickname: 'Bob' } });
  status(fake, Status.Established);   // established again (a reconnect): no second welcome
  await settle();
  assert.deepEqual(session.chat.map((e) => [e.kind, e.text]),
    [['welcome', 'Welcome [b]here[/b]'], ['host', 'Hosted'], [undefined, 'hi']]);
  assert.equal(session.title, 'Demo');
  assert.equal(session.uptime(client.timers.now() + 5000), 105);
  assert.ok(fake.callsOf('requestServerProperties').length >= 1);
  // Later figures of the server replace the ones read.
  fake.emit('serverPropertiesUpdated', { connectionId: 5, properties: { uptime: 500, clientsOnline: 7 } });
  assert.equal(session.server.clientsOnline, 7);
  assert.equal(session.server.version, '3.13.7');
});

test('a poke of someone else waits in the window until dismissed; the own poke does not', async () => {
  const { fake, client, session } = await established();
  fake.emit('textMessage', { connectionId: 5, targetMode: 4, targetId: 3, message: 'wake up',
    invoker: { clientId: 9, nickname: 'Bob' } });
  fake.emit('textMessage', { connectionId: 5, targetMode: 4, targetId: 9, message: 'you too', invoker: { clientId: 3 } });
  assert.deepEqual(session.pokes.map((p) => [p.from, p.text]), [['Bob', 'wake up']]);
  client.dismissPoke(5);
  assert.deepEqual(session.pokes, []);
  // A poke with a text: the text goes with it.
  fake.answer('requestSendPrivateTextMsg', [0, '']);
  assert.equal(await client.poke(5, 9, 'lunch?'), '');
  assert.deepEqual(fake.callsOf('requestSendPrivateTextMsg')[0].slice(0, 4), [5, 'lunch?', 9, true]);
});

test('chat lines carry their time; private ones name the partner; a conversation not shown counts its unread', async () => {
  const { fake, timers, client, session } = await established();
  const start = session.chat.length;
  fake.emit('textMessage', { connectionId: 5, targetMode: 2, message: 'hello', invoker: { clientId: 9, nickname: 'Bob' } });
  await timers.advance(60000);
  fake.emit('textMessage', { connectionId: 5, targetMode: 1, targetId: 3, message: 'psst', invoker: { clientId: 9, nickname: 'Bob' } });
  // The own private text comes back naming its target: the conversation is with Bob still.
  fake.emit('textMessage', { connectionId: 5, targetMode: 1, targetId: 9, message: 'yes?', invoker: { clientId: 3, nickname: 'amy' } });
  const lines = session.chat.slice(start);
  assert.deepEqual(lines.map((e) => e.time - lines[0].time), [0, 60000, 60000]);
  const [withBob] = session.partners.list();
  assert.deepEqual(lines.slice(1).map((e) => [e.partner, e.own]), [[withBob.key, false], [withBob.key, true]]);
  assert.deepEqual(session.partners.list().map((p) => [p.name, p.clientId]), [['Bob', 9]]);
  assert.deepEqual([...session.unread], [['channel', 1], [withBob.key, 1]]);
  client.showConversation(5, withBob.key);
  assert.deepEqual([...session.unread], [['channel', 1]]);
  // A private conversation opened from a client's panel is listed before anything was written.
  fake.emit('clientMoved', { connectionId: 5, clientId: 12, oldChannelId: '0', newChannelId: '1', type: 0, visibility: 0,
    properties: { nickname: 'Carol' } });
  const withCarol = client.openPrivate(5, 12);
  assert.equal(client.privateTarget(5, withCarol), 12);
  assert.deepEqual(session.partners.list().map((p) => p.name), ['Bob', 'Carol']);
});

test('a channel password the server took is remembered for the channel; a refused one is said and forgotten', async () => {
  const { fake, client, session } = await established();
  assert.deepEqual(await client.join(5, '2', 'secret'), { code: 0, error: '' });
  assert.equal(session.channelPasswords.get('2'), 'secret');
  fake.answer('requestClientMove', [0x030D]);
  assert.deepEqual(await client.join(5, '2', 'secret'), { code: 0x030D, error: 'text of 781' });
  assert.equal(session.channelPasswords.has('2'), false);
});

test('the talk modes set the detector and the input gate; away carries its message', async () => {
  const { fake, client, session } = await established();
  for (const [mode, vad, gate] of [[TalkMode.Continuous, 'false', false], [TalkMode.PushToTalk, 'false', true],
    [TalkMode.Voice, 'true', false]]) {
    fake.calls.length = 0;
    assert.equal(await client.setTalkMode(5, mode), '');
    assert.equal(session.talkMode, mode);
    assert.deepEqual(fake.callsOf('setPreProcessorConfigValue').map((a) => a.slice(1, 3)), [['vad', vad]], mode);
    assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a[1]), [{ inputDeactivated: gate }], mode);
  }
  fake.calls.length = 0;
  await client.setAway(5, true, 'lunch');
  await client.setAway(5, false);
  assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a[1]),
    [{ away: true, awayMessage: 'lunch' }, { away: false, awayMessage: '' }]);
  // A refusal among the answer's codes is the error's text.
  fake.answer('setClientSelfVariables', [{ away: 0, flush: 2568 }]);
  assert.equal(await client.setAway(5, true), 'text of 2568');
});

test('a talk mode chosen while a tab connects reaches the connection, and again once it is up', async () => {
  // [mode before, mode chosen while connecting, detector, input shut]
  for (const [before, chosen, vad, shut] of [[TalkMode.PushToTalk, TalkMode.Voice, 'true', false],
    [TalkMode.Voice, TalkMode.PushToTalk, 'false', true], [TalkMode.Voice, TalkMode.Continuous, 'false', false]]) {
    const { fake, client } = fixture();
    await client.setTalkMode(0, before);
    const session = await client.connect({ target, nickname: 'amy' });
    status(fake, Status.Establishing);
    await settle();
    fake.calls.length = 0;
    assert.equal(await client.setTalkMode(5, chosen), '');
    assert.equal(session.talkMode, chosen);
    const detector = () => fake.callsOf('setPreProcessorConfigValue').map((a) => a.slice(0, 3));
    assert.deepEqual(detector(), [[5, 'vad', vad]], `${before} -> ${chosen} while connecting`);
    fake.calls.length = 0;
    status(fake, Status.Established);
    await settle();
    assert.deepEqual(detector(), [[5, 'vad', vad]], `${before} -> ${chosen} once up`);
    assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a[1]), [{ inputDeactivated: shut }],
      `${before} -> ${chosen} once up`);
  }
});

// A reconnect of a tab that was in push to talk, with voice activation chosen while it was away: the input the
// library kept shut opens to the detector as the connection comes back.
test('a talk mode chosen while a lost connection is away is the one it comes back with', async () => {
  const { fake, timers, client } = await established();
  await client.setTalkMode(5, TalkMode.PushToTalk);
  status(fake, Status.Disconnected, kLost);
  await settle();
  assert.equal(await client.setTalkMode(5, TalkMode.Voice), '');
  fake.calls.length = 0;
  await timers.advance(kReconnectDelays[0]);
  status(fake, Status.Establishing);
  status(fake, Status.Established);
  await settle();
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue').map((a) => a.slice(1, 3)), [['vad', 'true'], ['vad', 'true']]);
  // Open before the start, and again once up.
  assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a.slice(1, 3)),
    [[{ inputDeactivated: false }, false], [{ inputDeactivated: false }, true]]);
});

// The voice library as the page meets it: a microphone that opens brings new voice processing whose detector
// is off (all it hears goes out), and while none works there is no processing to set. `works` says which
// capture devices open. Answers the library's state: the open microphone and its processing (null: none).
function voiceLibrary(fake, works) {
  const library = { microphone: null, processing: null };
  fake.answer('setAudio', ([, settings]) => {
    const answer = {};
    for (const [side, wanted] of Object.entries(settings)) {
      if (Number(side) !== Side.Capture || typeof wanted.deviceId !== 'string') {
        answer[side] = { device: 3 };
      } else if (library.processing && library.microphone === wanted.deviceId) {
        answer[side] = { device: 3 };   // that device already: left open
      } else if (works(wanted.deviceId)) {
        Object.assign(library, { microphone: wanted.deviceId, processing: { vad: 'false' } });
        answer[side] = { device: 0 };
      } else {
        Object.assign(library, { microphone: null, processing: null });
        answer[side] = { device: 1797 };
      }
    }
    return [answer];
  });
  fake.answer('setPreProcessorConfigValue', ([, name, value]) => {
    if (!library.processing) return [0x0900];   // no microphone: the preprocessor is off
    library.processing[name] = value;
    return [0];
  });
  return library;
}

// Every microphone that opens on a live connection takes the talk mode's detector (and its gate again), and
// one that works after none did clears the hint that none works.
test('a microphone that opens on a connection takes the talk mode, whether another one was open or none worked', async () => {
  // [what, the devices that open, the talk mode, the detector then, the gate then]
  for (const [what, works, mode, vad, shut] of [
    ['another microphone (a headset plugged in)', () => true, TalkMode.Voice, 'true', false],
    ['the first microphone that works after none did', (id) => id === 'headset', TalkMode.Voice, 'true', false],
    ['another microphone with push to talk', () => true, TalkMode.PushToTalk, 'false', true],
  ]) {
    const f = fixture();
    const library = voiceLibrary(f.fake, works);
    await f.client.setTalkMode(0, mode);
    const { fake, client, session } = await established(f);
    assert.equal(library.microphone === null, session.noMicrophone, what);
    assert.equal(session.noMicrophone, what.includes('none did'), what);
    fake.calls.length = 0;
    assert.equal(await client.setDevice(5, Side.Capture, 'headset'), '', what);
    await settle();
    assert.equal(library.microphone, 'headset', what);
    assert.deepEqual(library.processing, { vad }, what);
    assert.equal(session.noMicrophone, false, what);
    assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a[1]), [{ inputDeactivated: shut }], what);
    // The detector went out right behind the open, before its answer came.
    const names = fake.calls.map((c) => c.name).filter((n) => n === 'setAudio' || n === 'setPreProcessorConfigValue');
    assert.deepEqual(names, ['setAudio', 'setPreProcessorConfigValue'], what);
  }
});

test('a talk mode chosen without a working microphone is kept, and other refusals of the detector are said', async () => {
  const f = fixture();
  voiceLibrary(f.fake, () => false);
  const { fake, client, session } = await established(f);
  assert.equal(await client.setTalkMode(5, TalkMode.Voice), '');
  assert.equal(session.talkMode, TalkMode.Voice);
  assert.equal(session.noMicrophone, true);
  // A speaker that opens is no microphone: the detector is not asked.
  fake.calls.length = 0;
  assert.equal(await client.openDevice(5, Side.Playback, { mode: 'pulse', deviceId: 'spk' }), 0);
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue'), []);
  fake.answer('setPreProcessorConfigValue', [0x0901]);
  assert.equal(await client.setTalkMode(5, TalkMode.Continuous), 'text of 2305');
});

test('the microphone test records, plays back and stops through the audio test', async () => {
  const { fake, client } = await established();
  fake.answer('audioTest', ([, action]) => [action === 5 ? 3 : 0]);
  for (const step of ['record', 'play', 'stop']) assert.equal(await client.micTest(5, step), '');
  assert.deepEqual(fake.callsOf('audioTest').map((a) => a.slice(0, 2)), [[5, 0], [5, 3], [5, 5]]);
  fake.answer('audioTest', [1796]);
  assert.equal(await client.micTest(5, 'record'), 'text of 1796');
});

test('the settings show the devices that are open and the processing the library reads back', async () => {
  const { fake, client, session } = await established();
  fake.emit('soundDeviceListChanged', { io: Side.Capture, mode: 'PulseAudio', deviceListInfo: { devices: [
    { id: 'mic', name: 'Microphone' }, { id: 'cam', name: 'Webcam' }] },
  defaultDevice: { device: { id: 'capdefault', name: 'Default (Microphone)' } } });
  assert.equal(client.deviceOf(session, Side.Capture), 'capdefault');
  assert.equal(client.devices[Side.Capture].list[0].name, 'Default (Microphone)');
  fake.answer('setAudio', [{ [Side.Capture]: { device: 0 } }]);
  assert.equal(await client.setDevice(5, Side.Capture, 'cam'), '');
  assert.equal(client.deviceOf(session, Side.Capture), 'cam');
  // A reconnect opens the chosen device again.
  fake.calls.length = 0;
  client.startSession(session, session.settings);
  assert.deepEqual(fake.callsOf('setAudio')[0][1][Side.Capture], { mode: 'PulseAudio', deviceId: 'cam' });

  const values = { echo_canceling: 'true', denoise: 'false', agc: 'true', voiceactivation_level: '-12.000000' };
  fake.answer('getPreProcessorConfigValue', ([, name]) => [0, values[name]]);
  await client.loadProcessing(5);
  assert.deepEqual(session.processing, { aec: true, denoise: false, agc: true, vadLevel: -12 });
  fake.answer('setAudio', [{ [Side.Capture]: { device: 3, denoise: 0 } }]);
  assert.equal(await client.setProcessing(5, { denoise: true }), '');
  assert.equal(session.processing.denoise, true);
  fake.answer('setPreProcessorConfigValue', [0]);
  assert.equal(await client.setVoiceActivationLevel(5, 4), '');
  assert.equal(session.processing.vadLevel, 4);
});

test('a recent server is kept with its name, and connecting to it again uses its dead tab', async () => {
  const { fake, client, session } = await established();
  const saved = () => JSON.parse(fake.callsOf('saveJsonBlob').filter(([key]) => key === kRecentBlob).at(-1)[1]);
  assert.deepEqual(saved(), [{ ...target, name: 'Demo' }]);
  status(fake, Status.Disconnected, 0);   // ended by the server: the tab stays, dead
  await settle();
  assert.equal(session.dead, true);
  fake.answer('spawnNewServerConnectionHandler', [0, 6]);
  const again = await client.connect({ target, nickname: 'amy2' });
  assert.equal(again, session);
  assert.equal(client.sessions.size, 1);
  assert.equal(fake.callsOf('spawnNewServerConnectionHandler').length, 1);
  assert.deepEqual(fake.callsOf('startConnection').at(-1)[0], 5);
  assert.deepEqual(saved(), [{ ...target, name: 'Demo' }]);
  // A live tab of the same server is not taken: a second connection gets a tab of its own.
  status(fake, Status.Established);
  const second = await client.connect({ target, nickname: 'amy3' });
  assert.equal(second.id, 6);
  assert.equal(client.sessions.size, 2);
});
