// The streams in the channel tree and the sharer's strip, drawn without a DOM.
import test from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { FakeInternal } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Client } from '../src/client.js';
import { flatten, textOf } from './view_tree.mjs';

register('./json_module.mjs', import.meta.url);
const { TreeStreams, OwnShare, watchStatus } = await import('../src/views/streams.js');
const { kSessionJoinPending } = await import('../src/streams.js');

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

test('a view whose connection fails or ends before it was ever up says the stream could not be reached', () => {
  const { fake, client } = fixture();
  const streams = client.streams;
  const identifier = (serverSessionId) => ({ scHandlerId: 3, clientId: 8, serverSessionId });
  const watched = (sessionId, serverSessionId) => {
    fake.emit('streamStarted', { connectionId: 3, name: 'Desk', type: 2, streamIdentifier: identifier(serverSessionId) });
    const stream = streams.streamsOf(3, 8).find((s) => s.serverSessionId === serverSessionId);
    streams.join(stream);
    fake.emit('screenshareSessionEvent', { id: sessionId, type: 'streamPublished',
      payload: { type: 'inbound', session: { sessionId, idData: identifier(serverSessionId) } } });
    const event = (type, payload) => fake.emit('screenshareSessionEvent', { id: sessionId, type, payload });
    return { text: () => watchStatus(streams.watchOf(stream)), event };
  };
  // The library's statuses: 3 connecting, 4 connected, 2 disconnected, -1 failed.
  const never = watched(41, 's1');
  never.event('update', { status: 3 });
  assert.equal(never.text(), '');
  never.event('update', { status: -1 });
  assert.equal(never.text(), 'The stream could not be reached.');
  never.event('closeSession', { reason: 2 });
  assert.equal(never.text(), 'The stream could not be reached.');
  // Ended while its connection was still coming up: it was never reached either.
  const ended = watched(43, 's3');
  ended.event('update', { status: 3 });
  ended.event('closeSession', { reason: 2 });
  assert.equal(ended.text(), 'The stream could not be reached.');

  // One that was up and is lost had its picture: it ends as any other.
  const lost = watched(42, 's2');
  for (const status of [3, 4, 2, -1]) lost.event('update', { status });
  assert.equal(lost.text(), '');
  lost.event('closeSession', { reason: 2 });
  assert.equal(lost.text(), 'The stream ended.');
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
