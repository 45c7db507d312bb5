// The stream model: the streams of the connections' stream events, watching one, the share picker's sources
// and sharing with join requests and viewers, each message checked by the fake against the native table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Streams, SourceType } from '../src/streams.js';

const kConnection = 3;

function id(clientId, serverSessionId = 's1', connection = kConnection) {
  return { scHandlerId: connection, clientId, serverSessionId };
}

// Answers each postMessage by its "cmd" from `replies` (cmd -> reply object or function of the payload); a
// command without an entry gets no answer.
function fixture(replies = {}) {
  const fake = new FakeInternal();
  fake.answer('postMessage', ([message]) => {
    const reply = replies[message.cmd];
    if (reply === undefined) return undefined;
    return [typeof reply === 'function' ? reply(message.payload) : reply];
  });
  fake.answer('getErrorMessage', ([code]) => [`text of ${code}`]);
  const streams = new Streams(new Api(fake.internal), async (code) => `text of ${code}`);
  let changes = 0;
  streams.subscribe(() => { changes += 1; });
  const messages = (cmd) => fake.callsOf('postMessage').map(([m]) => m).filter((m) => m.cmd === cmd).map((m) => m.payload);
  return { fake, streams, messages, changes: () => changes };
}

function started(clientId, serverSessionId = 's1', extra = {}) {
  return { connectionId: kConnection, name: `stream of ${clientId}`, type: 2, bitrate: 4000000, access: 0, mode: 0,
    viewerLimit: 0, audio: false, streamIdentifier: id(clientId, serverSessionId), ...extra };
}

test('stream events list each client\'s streams; updates, stops and bad payloads', () => {
  const { fake, streams, changes } = fixture();
  fake.emit('streamStarted', started(7));
  fake.emit('streamStarted', started(7, 's2', { name: 'second' }));
  fake.emit('streamStarted', started(8));
  assert.deepEqual(streams.streamsOf(kConnection, 7).map((s) => [s.serverSessionId, s.name]), [['s1', 'stream of 7'], ['s2', 'second']]);
  assert.equal(streams.streamsOf(kConnection, 8).length, 1);

  fake.emit('streamUpdated', { connectionId: kConnection, streamIdentifier: id(7), name: 'renamed' });
  const renamed = streams.streamsOf(kConnection, 7)[0];
  assert.equal(renamed.name, 'renamed');
  assert.equal(renamed.bitrate, 4000000);   // a partial update keeps the rest

  const before = changes();
  for (const [name, payload] of [
    ['streamUpdated', { streamIdentifier: id(9), name: 'never announced' }],
    ['streamStarted', { name: 'no identifier' }],
    ['streamStarted', { streamIdentifier: { scHandlerId: 3, clientId: 'x' } }],
    ['streamStarted', { streamIdentifier: { chatId: 1, roomId: 'r', userId: 'u', id: 'i' } }],
    ['streamStopped', { streamIdentifier: id(9), reason: 0 }],
    ['streamStarted', null],
    ['streamInfo', { info: 'not a list' }],
  ]) fake.emit(name, payload);
  assert.equal(changes(), before);
  assert.equal(streams.streamsOf(kConnection, 9).length, 0);

  fake.emit('streamStopped', { connectionId: kConnection, streamIdentifier: id(7, 's2'), reason: 0 });
  assert.deepEqual(streams.streamsOf(kConnection, 7).map((s) => s.serverSessionId), ['s1']);
  streams.onConnectStatus(kConnection, 0);
  assert.equal(streams.streamsOf(kConnection, 8).length, 0);
});

test('a stream info replaces the listed clients\' streams; a replace also clears listed clients without any', () => {
  const { fake, streams } = fixture();
  fake.emit('streamStarted', started(7, 'old'));
  fake.emit('streamStarted', started(8, 'kept'));
  fake.emit('streamStarted', started(9, 'gone'));
  fake.emit('streamInfo', { connectionId: kConnection, info: [
    { name: 'new', type: 3, bitrate: 1, access: 0, mode: 0, viewerLimit: 2, viewer: 1, audio: true, streamIdentifier: id(7, 'new') },
    'junk', { streamIdentifier: id(5, 'other connection', 4) },
  ] });
  assert.deepEqual(streams.streamsOf(kConnection, 7).map((s) => [s.serverSessionId, s.type, s.viewer, s.audio]),
    [['new', 3, 1, true]]);
  assert.equal(streams.streamsOf(4, 5).length, 0);   // not this connection's
  fake.emit('streamInfoReplace', { connectionId: kConnection, info: [], clientIds: [9] });
  assert.equal(streams.streamsOf(kConnection, 9).length, 0);
  assert.equal(streams.streamsOf(kConnection, 8).length, 1);
});

test('watching: the join request, its refusal, the session\'s end with its reason, volume and leaving', async () => {
  let answer = { err: 0 };
  const { fake, streams, messages } = fixture({ joinStreamRequest: () => answer });
  fake.emit('streamStarted', started(7));
  const [stream] = streams.streamsOf(kConnection, 7);

  assert.equal(await streams.join(stream, 0.5), '');
  assert.deepEqual(messages('joinStreamRequest'), [{ streamIdentifier: id(7), msg: '', isRemove: false,
    uiState: { muted: false, volume: 0.5, hidden: false } }]);
  assert.equal(streams.watchOf(stream).status, 'watching');
  await streams.join(stream);
  assert.equal(messages('joinStreamRequest').length, 1);   // a second join while watching asks nothing

  fake.emit('screenshareSessionEvent', { id: 41, type: 'streamPublished',
    payload: { type: 'inbound', session: { sessionId: 41, idData: id(7) } } });
  assert.equal(streams.watchOf(stream).sessionId, 41);
  for (const [value, sent] of [[0.25, 0.25], [2, 1], [-1, 0]]) {
    streams.setVolume(stream, value);
    assert.deepEqual(messages('updateSessionUiState').at(-1), { streamIdentifier: id(7), volume: sent });
  }
  streams.setVolume(stream, 'loud');
  assert.equal(messages('updateSessionUiState').length, 3);

  fake.emit('screenshareSessionEvent', { id: 99, type: 'closeSession', payload: { reason: 2 } });   // not ours
  assert.equal(streams.watchOf(stream).status, 'watching');
  fake.emit('screenshareSessionEvent', { id: 41, type: 'closeSession', payload: { reason: 2 } });
  assert.deepEqual([streams.watchOf(stream).status, streams.watchOf(stream).reason], ['ended', 2]);
  streams.leave(stream);   // an ended watch is forgotten without a message
  assert.equal(streams.watchOf(stream), null);
  assert.equal(messages('joinStreamRequest').length, 1);

  answer = { err: 5634 };
  assert.equal(await streams.join(stream), 'text of 5634');
  assert.deepEqual([streams.watchOf(stream).status, streams.watchOf(stream).error], ['ended', 'text of 5634']);

  answer = { err: 0 };
  await streams.join(stream);
  streams.leave(stream);
  assert.deepEqual(messages('joinStreamRequest').at(-1), { streamIdentifier: id(7), msg: '', isRemove: true,
    uiState: { muted: false, volume: 1, hidden: false } });
  assert.equal(streams.watchOf(stream), null);
});

test('a watched stream that stops, or its lost connection, ends the watch', async () => {
  const { fake, streams } = fixture({ joinStreamRequest: { err: 0 } });
  fake.emit('streamStarted', started(7));
  const [stream] = streams.streamsOf(kConnection, 7);
  await streams.join(stream);
  fake.emit('streamStopped', { connectionId: kConnection, streamIdentifier: id(7), reason: 4 });
  assert.deepEqual([streams.watchOf(stream).status, streams.watchOf(stream).reason], ['ended', 4]);
  assert.equal(streams.streamsOf(kConnection, 7).length, 0);
  fake.emit('streamStarted', started(7));
  await streams.join(stream);
  streams.onConnectStatus(kConnection, 0);
  assert.equal(streams.watchOf(stream), null);
});

test('a view that ended goes once its sharer shares again; a view keeps the names it had for when they are gone', async () => {
  const fake = new FakeInternal();
  fake.answer('postMessage', ([message]) => (message.cmd === 'joinStreamRequest' ? [{ err: 0 }] : undefined));
  const names = new Map([[7, 'Bea']]);
  const streams = new Streams(new Api(fake.internal), async (code) => `text of ${code}`, (c, clientId) => names.get(clientId) || '');
  fake.emit('streamStarted', started(7, 's1', { name: 'Desk' }));
  const [first] = streams.streamsOf(kConnection, 7);
  await streams.join(first);
  fake.emit('streamUpdated', { connectionId: kConnection, streamIdentifier: id(7), name: 'Desk (4K)' });
  const watch = streams.watchOf(first);
  names.delete(7);
  fake.emit('streamStopped', { connectionId: kConnection, streamIdentifier: id(7), reason: 4 });
  assert.deepEqual([watch.status, watch.ownerName, watch.streamName], ['ended', 'Bea', 'Desk (4K)']);
  // Another client's new stream leaves it; Bea's own new one ends it.
  fake.emit('streamStarted', started(8, 's2'));
  assert.equal(streams.watchOf(first), watch);
  fake.emit('streamStarted', started(7, 's3'));
  assert.equal(streams.watchOf(first), null);
  assert.equal(streams.streamsOf(kConnection, 7)[0].serverSessionId, 's3');
});

test('the picker subscribes to the sources, lists screens, windows and cameras with thumbnails, and unsubscribes', () => {
  const { fake, streams } = fixture();
  streams.openPicker();
  streams.openPicker();
  assert.equal(fake.callsOf('subscribeAvailableSourcesWithScreenshots').length, 1);
  assert.deepEqual(fake.callsOf('setAvailableSourcesWithScreenshotsOptions')[0].slice(0, 5), [2000, 320, 180, false, 60]);
  const update = fake.callsOf('subscribeAvailableSourcesWithScreenshots')[0][0];
  update(0, {
    screens: { error: 0, arr: [{ title: 'Screen 1', sourceId: '-2', displayId: 1, supportsAudio: true,
      screenshot: { w: 2, h: 1, webp: 'UklGRg==' } }, { title: 'no id' }] },
    windows: { error: 0, arr: [{ title: 'Editor', sourceId: '77', minimized: true, screenshot: { webp: '"><script>' } }] },
    cameras: { error: 1796, arr: [{ name: 'Cam', uniqueName: 'usb-1' }, { name: 'no unique name' }] },
  });
  const s = streams.sources;
  assert.deepEqual(s.screens.map((x) => [x.type, x.id, x.title, x.thumbnail, x.audio]),
    [[SourceType.Screen, '-2', 'Screen 1', 'UklGRg==', true]]);
  assert.deepEqual(s.windows.map((x) => [x.type, x.id, x.thumbnail, x.minimized]), [[SourceType.Window, '77', '', true]]);
  assert.deepEqual(s.cameras.map((x) => [x.type, x.id, x.title]), [[SourceType.Camera, 'usb-1', 'Cam']]);
  assert.deepEqual(s.errors, { cameras: 1796 });

  update(1796, {});
  assert.deepEqual(streams.sources.errors, { all: 1796 });
  streams.closePicker();
  assert.equal(fake.callsOf('unsubscribeAvailableSourcesWithScreenshots').length, 1);
  update(0, { screens: { error: 0, arr: [{ sourceId: '1' }] } });   // a late update after closing
  assert.equal(streams.sources, null);
});

const kScreen = { type: SourceType.Screen, id: '-2', title: 'Screen 1', thumbnail: '', audio: true };

function sharing(overrides = {}) {
  return fixture({
    createOutboundSession: { err: 0, payload: { session: { sessionId: 12 } } },
    publishSession: { err: 0, payload: { streamIdentifier: id(1, 'mine') } },
    ...overrides,
  });
}

test('sharing creates and publishes the session, and the sharer answers join requests and sees viewers', async () => {
  const { fake, streams, messages } = sharing();
  streams.openPicker();
  assert.equal(await streams.share(kConnection, kScreen, { quality: 'high', audio: true }), '');
  assert.equal(streams.picking, false);   // the choice closes the picker
  assert.deepEqual(messages('createOutboundSession'), [{ type: 2, source_id: '-2',
    quality: { bitrate: 8000000, width: 1920, height: 1080, fps: 60, cameraWidth: 1920, cameraHeight: 1080 },
    wanted_capability_video_type: '', wanted_capability_interlaced: false, capture_audio: true }]);
  assert.deepEqual(messages('publishSession'), [{ id: 12, sessionIdentifier: { scHandlerId: kConnection, serverSessionId: '' },
    name: 'Screen 1', type: 2, bitrate: 8000000, access: 0, mode: 0, viewerLimit: 0, audio: true }]);
  const share = streams.shareOf(kConnection);
  assert.deepEqual([share.status, share.serverSessionId, share.sessionId], ['live', 'mine', 12]);

  const request = (clientId, isRemove = false) => fake.emit('screenshareSessionEvent',
    { id: 12, type: 'joinStreamRequest', payload: { id: 12, streamIdentifier: id(clientId, 'mine'), isRemove } });
  request(8);
  request(8);
  request(9);
  request(10);
  request(10, true);
  assert.deepEqual(share.requests.map((r) => r.clientId), [8, 9]);
  streams.respond(kConnection, share.requests[0], true);
  streams.respond(kConnection, share.requests[0], false);
  assert.deepEqual(messages('joinStreamResponse'), [
    { id: 12, streamIdentifier: id(8, 'mine'), decision: true, sendToPeer: true },
    { id: 12, streamIdentifier: id(9, 'mine'), decision: false, sendToPeer: true }]);
  assert.equal(share.requests.length, 0);

  fake.emit('screenshareSessionEvent', { id: 12, type: 'streamClientJoined', payload: { id: 'p1', idData: id(8, 'mine') } });
  fake.emit('screenshareSessionEvent', { id: 12, type: 'streamClientJoined', payload: { id: 'p2', idData: id(11, 'mine') } });
  fake.emit('screenshareSessionEvent', { id: 12, type: 'streamClientLeft', payload: { id: 'p2', idData: id(11, 'mine') } });
  assert.deepEqual([...share.viewers.values()].map((v) => v.clientId), [8]);

  streams.stop(kConnection);
  assert.deepEqual(messages('closeSession'), [{ id: 12 }]);
  assert.equal(streams.shareOf(kConnection), null);
  request(8);   // the stopped session's late event
  assert.equal(streams.shareOf(kConnection), null);
});

test('a share that cannot be made or published goes with the error; a camera shares without sound', async () => {
  const refused = sharing({ createOutboundSession: { err: 1538, payload: {} } });
  assert.equal(await refused.streams.share(kConnection, kScreen), 'text of 1538');
  assert.equal(refused.streams.shareOf(kConnection), null);
  assert.equal(refused.messages('publishSession').length, 0);

  const unpublished = sharing({ publishSession: { err: 5632 } });
  assert.equal(await unpublished.streams.share(kConnection, kScreen), 'text of 5632');
  assert.deepEqual(unpublished.messages('closeSession'), [{ id: 12 }]);
  assert.equal(unpublished.streams.shareOf(kConnection), null);

  // A failure without a code of its own is never "text of 1" (the library's "undefined error"): an answer without
  // a session is the library's "not found", a call the renderer refuses says why.
  const sessionless = sharing({ createOutboundSession: { err: 0, payload: {} } });
  assert.equal(await sessionless.streams.share(kConnection, kScreen), 'text of 5634');
  const refusedCall = sharing({ publishSession: () => { throw new Error('Argument 0 has wrong type int'); } });
  assert.equal(await refusedCall.streams.share(kConnection, kScreen), 'Argument 0 has wrong type int');
  assert.deepEqual(refusedCall.messages('closeSession'), [{ id: 12 }]);
  const refusedJoin = fixture({ joinStreamRequest: () => { throw new Error('No API method postMessage'); } });
  refusedJoin.fake.emit('streamStarted', started(5));
  const [stream] = refusedJoin.streams.streamsOf(kConnection, 5);
  assert.equal(await refusedJoin.streams.join(stream), 'No API method postMessage');
  assert.equal(refusedJoin.streams.watchOf(stream).status, 'ended');

  const camera = sharing();
  await camera.streams.share(kConnection, { type: SourceType.Camera, id: 'usb-1', title: 'Cam', audio: false },
    { audio: true, quality: 'nonsense' });
  const [created] = camera.messages('createOutboundSession');
  assert.deepEqual([created.type, created.source_id, created.capture_audio, created.quality.fps], [1, 'usb-1', false, 30]);
});

test('a share stopped while it is being made closes the session it gets; the library\'s close ends a share', async () => {
  const { fake, streams, messages } = sharing({ createOutboundSession: undefined });
  const pending = streams.share(kConnection, kScreen);
  await settle();
  streams.stop(kConnection);
  assert.equal(messages('closeSession').length, 0);   // no session yet
  const create = fake.callsOf('postMessage').find(([m]) => m.cmd === 'createOutboundSession');
  create[1]({ err: 0, payload: { session: { sessionId: 13 } } });
  assert.equal(await pending, '');
  assert.deepEqual(messages('closeSession'), [{ id: 13 }]);
  assert.equal(messages('publishSession').length, 0);

  const other = sharing();
  await other.streams.share(kConnection, kScreen);
  other.fake.emit('screenshareSessionEvent', { id: 12, type: 'closeSession', payload: { reason: 0 } });
  assert.equal(other.streams.shareOf(kConnection), null);
});

test('an established connection subscribes to its channel\'s stream information', () => {
  const { streams, messages } = fixture();
  streams.onConnectStatus(kConnection, 2);
  streams.onConnectStatus(kConnection, 4);
  assert.deepEqual(messages('setStreamInfoSubscribe'), [{ connectionId: kConnection, subscribe: true }]);
});
