// The streams in the channel tree and the sharer's strip, drawn without a DOM.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Client } from '../src/client.js';
import { flatten, textOf } from './view_tree.mjs';

register('./json_module.mjs', import.meta.url);
const { TreeStreams, OwnShare, ViewExits, watchStatus } = await import('../src/views/streams.js');
const { SessionStatus, CloseReason, kSessionJoinPending } = await import('../src/streams.js');

function fixture() {
  const fake = new FakeInternal();
  const client = new Client(new Api(fake.internal));
  const session = { id: 3, ownId: 1, tree: { clients: new Map([
    [8, { id: 8, properties: { nickname: 'Bea' } }], [9, { id: 9, properties: { nickname: 'Cem' } }]]) } };
  const buttons = (view) => flatten(view).filter((n) => typeof n === 'object' && n.type === 'button');
  const posted = (cmd) => fake.callsOf('postMessage').map(([m]) => m).filter((m) => m.cmd === cmd);
  return { fake, client, session, buttons, posted };
}

test('a client\'s streams show under it in the tree with watch, then leave; the own client shows its share', () => {
  const { fake, client, session, buttons, posted } = fixture();
  assert.equal(TreeStreams({ client, session, clientId: 8, depth: 1 }), null);
  fake.emit('streamStarted', { connectionId: 3, name: 'Desk', type: 2, streamIdentifier: { scHandlerId: 3, clientId: 8, serverSessionId: 's1' } });
  const view = TreeStreams({ client, session, clientId: 8, depth: 1 });
  assert.equal(textOf(view).replace(/\s+/g, ' ').trim(), 'Desk Watch');
  buttons(view)[0].props.onClick();
  assert.equal(posted('joinStreamRequest').length, 1);
  assert.match(textOf(TreeStreams({ client, session, clientId: 8, depth: 1 })), /Leave/);

  assert.equal(TreeStreams({ client, session, clientId: 1, depth: 1 }), null);
  client.streams.shares.set(3, { name: 'Screen 1', status: 'live', requests: [], viewers: new Map(), sessionId: 12 });
  assert.match(textOf(TreeStreams({ client, session, clientId: 1, depth: 1 })), /Screen 1/);
});

test('the sharer\'s strip names who asks and who watches; its buttons let in, turn away and stop', () => {
  const { client, session, buttons, posted } = fixture();
  const share = { name: 'Screen 1', status: 'live', sessionId: 12, viewers: new Map([['p1', { clientId: 9 }]]),
    requests: [{ connectionId: 3, clientId: 8, serverSessionId: 'mine' }] };
  client.streams.shares.set(3, share);
  const view = OwnShare({ client, session, share });
  const words = textOf(view).replace(/\s+/g, ' ');
  assert.match(words, /Sharing Screen 1/);
  assert.match(words, /Bea asks to watch/);
  assert.match(words, /Watching: Cem/);
  const [accept, , stop] = buttons(view);
  accept.props.onClick();
  assert.deepEqual(posted('joinStreamResponse').map((m) => m.payload.decision), [true]);
  stop.props.onClick();
  assert.deepEqual(posted('closeSession').map((m) => m.payload), [{ id: 12 }]);
  assert.equal(client.streams.shareOf(3), null);
});

// A viewer or an asker gone from the tree (it left the server, and the library's word of it comes a moment later)
// keeps the nickname it came with: the strip never names it by its number.
test('the sharer\'s strip names a viewer and an asker gone from the tree by the nicknames they had', () => {
  const { fake, client, session } = fixture();
  client.sessions.set(3, session);
  client.streams.shares.set(3, { connectionId: 3, name: 'Screen 1', status: 'live', sessionId: 12, viewers: new Map(),
    requests: [] });
  client.streams.sessionsOf.set(12, { kind: 'share', key: 3 });
  const peer = (clientId) => ({ scHandlerId: 3, clientId, serverSessionId: 'mine' });
  fake.emit('screenshareSessionEvent', { id: 12, type: 'streamClientJoined', payload: { id: 'p1', idData: peer(9) } });
  fake.emit('screenshareSessionEvent', { id: 12, type: 'joinStreamRequest',
    payload: { id: 12, streamIdentifier: peer(8), isRemove: false } });
  session.tree.clients.clear();
  const words = textOf(OwnShare({ client, session, share: client.streams.shareOf(3) })).replace(/\s+/g, ' ');
  assert.match(words, /Watching: Cem/);
  assert.match(words, /Bea asks to watch/);
  assert.doesNotMatch(words, /#\d/);
});

// The library's numbers for a watch's statuses and the reasons it closes a watch with, read from its sources: a
// page number that drifts from them fails here, and the cases below feed what the library sends by these names.
function libraryNumbers() {
  const source = (file) => readFileSync(new URL(`../../deps/velmora_client_lib/${file}`, import.meta.url), 'utf8');
  const inbound = source('velm_video/details/stream/session_inbound.h');
  const messages = source('src/clientlib_session_messages.cpp');
  const number = (text, name) => Number(new RegExp(`\\b${name} = (-?\\d+)`).exec(text)[1]);
  const statuses = {};
  for (const [, name, value] of /enum Status : int32_t \{([^}]*)\}/.exec(inbound)[1].matchAll(/\bk(\w+) = (-?\d+)/g)) {
    statuses[name] = Number(value);
  }
  return { statuses, declined: number(inbound, 'kReasonDeclined'), requested: number(messages, 'kReasonRequested'),
    joinFailed: number(messages, 'kReasonJoinFailed') };
}

test('the page numbers a watch\'s statuses and close reasons as the library does', () => {
  const library = libraryNumbers();
  assert.deepEqual(library.statuses, { ...SessionStatus });
  assert.equal(CloseReason.Requested, library.requested);
  assert.equal(CloseReason.Requested, library.declined, 'a decline is told apart by its close as asked');
  assert.equal(CloseReason.JoinFailed, library.joinFailed);
});

// A watch whose "streamPublished" came (the library's session waits for the sharer), then its session's events.
function watched({ fake, client }, sessionId, serverSessionId) {
  const streams = client.streams;
  const identifier = { scHandlerId: 3, clientId: 8, serverSessionId };
  fake.emit('streamStarted', { connectionId: 3, name: 'Desk', type: 2, streamIdentifier: identifier });
  const stream = streams.streamsOf(3, 8).find((s) => s.serverSessionId === serverSessionId);
  streams.join(stream);
  const event = (type, payload) => fake.emit('screenshareSessionEvent', { id: sessionId, type, payload });
  event('streamPublished', { type: 'inbound', session: { sessionId, idData: identifier, status: SessionStatus.JoinPending } });
  return { stream, event, watch: () => streams.watchOf(stream), text: () => watchStatus(streams.watchOf(stream)) };
}

const S = SessionStatus;
const update = (status) => ['update', { status }];
const close = (reason) => ['closeSession', { reason }];

test('each end of a view says what happened, from the statuses and closes the library sends', () => {
  const cases = [
    // Up, then its connection failed for good once the retries were spent: no close follows.
    { name: 'lost', events: [update(S.Connecting), update(S.Connected), update(S.Disconnected), update(S.Connecting),
      update(S.Failed)], text: 'The connection to the stream was lost.', status: 'lost' },
    // The sharer turned it down: failed while it waited, then the owner's close as asked.
    { name: 'declined', events: [update(S.Failed), close(CloseReason.Requested)], text: 'The sharer declined your request to watch.',
      status: 'ended' },
    { name: 'never up', events: [update(S.Connecting), update(S.Failed)], text: 'The stream could not be reached.', status: 'watching' },
    // The sharer's offer could not be taken: failed while it waited, and nothing follows.
    { name: 'offer refused', events: [update(S.Failed)], text: 'The stream could not be reached.', status: 'watching' },
    { name: 'ended while coming up', events: [update(S.Connecting), close(2)], text: 'The stream could not be reached.', status: 'ended' },
    { name: 'back after a gap', events: [update(S.Connecting), update(S.Connected), update(S.Disconnected), update(S.Connected)],
      text: '', status: 'watching' },
    { name: 'closed after it was up', events: [update(S.Connecting), update(S.Connected), close(2)], text: 'The stream ended.',
      status: 'ended' },
  ];
  const setup = fixture();
  cases.forEach(({ name, events, text, status }, i) => {
    const view = watched(setup, 41 + i, `s${i}`);
    for (const [type, payload] of events) view.event(type, payload);
    assert.deepEqual([view.text(), view.watch().status], [text, status], name);
  });
});

test('a lost view offers to watch again: its session is closed and the stream asked for anew', () => {
  const setup = fixture();
  const { client, buttons, posted } = setup;
  const view = watched(setup, 41, 's1');
  for (const status of [S.Connecting, S.Connected, S.Failed]) view.event(...update(status));
  const exits = () => buttons(ViewExits({ streams: client.streams, watch: view.watch() }));
  const [again, closeButton] = exits();
  assert.deepEqual([textOf(again).trim(), textOf(closeButton).trim()], ['Watch again', 'Close']);
  again.props.onClick();
  assert.deepEqual(posted('joinStreamRequest').map((m) => m.payload.isRemove), [false, true, false]);
  assert.equal(view.watch().status, 'joining');
  // What the library sends as it closes the old session, and then for the new request (the same session again).
  view.event(...update(S.Inactive));
  view.event(...close(CloseReason.Requested));
  assert.equal(view.watch().status, 'joining');
  view.event('streamPublished', { type: 'inbound', session: { sessionId: 41, idData: { scHandlerId: 3, clientId: 8,
    serverSessionId: 's1' }, status: S.JoinPending } });
  view.event(...update(S.Connecting));
  view.event(...update(S.Connected));
  assert.deepEqual([view.watch().status, view.text()], ['watching', '']);
  assert.equal(textOf(exits()[0]).trim(), 'Leave');

  // Closed instead, a lost view's session is closed too.
  const other = watched(setup, 42, 's2');
  for (const status of [S.Connecting, S.Connected, S.Failed]) other.event(...update(status));
  buttons(ViewExits({ streams: client.streams, watch: other.watch() }))[1].props.onClick();
  assert.deepEqual(posted('joinStreamRequest').at(-1).payload, { streamIdentifier: { scHandlerId: 3, clientId: 8, serverSessionId: 's2' },
    msg: '', isRemove: true, uiState: { muted: false, volume: 1, hidden: false } });
  assert.equal(other.watch(), null);
});

test('a view that asked to watch says whose answer it waits for until the sharer lets it in', () => {
  // The library's first status of the view's session comes in the record that makes it known, or just after.
  for (const inRecord of [true, false]) {
    const { fake, client } = fixture();
    const streams = client.streams;
    const identifier = { scHandlerId: 3, clientId: 8, serverSessionId: 's1' };
    fake.emit('streamStarted', { connectionId: 3, name: 'Desk', type: 2, streamIdentifier: identifier });
    const stream = streams.streamsOf(3, 8)[0];
    streams.join(stream);
    const session = { sessionId: 41, idData: identifier, ...(inRecord ? { status: kSessionJoinPending } : {}) };
    fake.emit('screenshareSessionEvent', { id: 41, type: 'streamPublished', payload: { type: 'inbound', session } });
    if (!inRecord) fake.emit('screenshareSessionEvent', { id: 41, type: 'update', payload: { status: kSessionJoinPending } });
    const text = () => watchStatus(streams.watchOf(stream), 'Bea');
    assert.equal(text(), 'Waiting for Bea to let you in', `status in the record: ${inRecord}`);
    // Let in: the connection comes up, and the view says nothing over its picture.
    fake.emit('screenshareSessionEvent', { id: 41, type: 'update', payload: { status: 3 } });
    assert.equal(text(), '');
  }
});
