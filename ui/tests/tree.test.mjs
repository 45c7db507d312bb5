// The channel tree model against event sequences a server may send, in any order.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ServerTree } from '../src/tree.js';

const C = 1;   // a connection id; the model ignores it
const channel = (id, parentId, order, name) => ({ id: String(id), parentId: String(parentId), order: String(order),
  properties: { name } });
const join = (clientId, newChannelId, nickname, extra = {}) => ({ connectionId: C, clientId, oldChannelId: '0',
  newChannelId: String(newChannelId), type: 0, visibility: 0, properties: { nickname, ...extra } });
// The rows as "name@depth" texts, clients marked with "~".
const shape = (tree) => tree.rows().map((r) => (r.kind === 'channel'
  ? `${ServerTree.channelName(r.item)}@${r.depth}` : `~${ServerTree.clientName(r.item)}@${r.depth}`));

function listed() {
  const tree = new ServerTree();
  tree.apply('channels', { connectionId: C, info: {
    // Out of order on purpose: the "order" chain decides (Lobby first, then Games below it, Music last).
    rootChannels: [channel(3, 0, 2, 'Music'), channel(1, 0, 0, 'Lobby'), channel(2, 0, 1, 'Games')],
    subChannels: { 2: [channel(5, 2, 4, 'Chess'), channel(4, 2, 0, 'Go')] },
  } });
  return tree;
}

test('the channel list is shown in the order chain, sub-channels below their parent', () => {
  assert.deepEqual(shape(listed()), ['Lobby@0', 'Games@0', 'Go@1', 'Chess@1', 'Music@0']);
});

test('clients sit under their channel, higher talk power first, then by name', () => {
  const tree = listed();
  tree.apply('clientMoved', join(7, 1, 'zed'));
  tree.apply('clientMoved', join(8, 1, 'amy'));
  tree.apply('clientMoved', join(9, 1, 'Boss', { talkPower: 75 }));
  assert.deepEqual(shape(tree).slice(0, 4), ['Lobby@0', '~Boss@1', '~amy@1', '~zed@1']);
});

test('every event kind updates the tree', () => {
  const cases = [
    ['channelCreated', { channelId: '6', parentId: '3', properties: { name: 'Jazz', order: '0' } },
      (t) => assert.deepEqual(shape(t).slice(-2), ['Music@0', 'Jazz@1'])],
    ['channelDeleted', { channelId: '2' },
      (t) => assert.deepEqual(shape(t), ['Lobby@0', 'Music@0'])],
    ['channelMoved', { channelId: '3', parentId: '0', order: '0' },
      (t) => assert.deepEqual(shape(t)[0], 'Music@0')],
    ['channelEdited', { channelId: '1', properties: { name: 'Hall' } },
      (t) => assert.deepEqual(shape(t)[0], 'Hall@0')],
    ['channelPropertiesUpdated', { channelId: '1', properties: { topic: 't' } },
      (t) => assert.equal(t.channels.get('1').properties.name, 'Lobby')],
    ['clientMoved', join(7, 4, 'amy'),
      (t) => assert.deepEqual(shape(t).slice(2, 4), ['Go@1', '~amy@2'])],
    ['connectStatusChanged', { status: 0, error: 0 },
      (t) => assert.deepEqual(shape(t), [])],
  ];
  for (const [name, payload, check] of cases) {
    const tree = listed();
    assert.equal(tree.apply(name, { connectionId: C, ...payload }), true, name);
    check(tree);
  }
});

test('client flags, talking and whisper follow their events', () => {
  const tree = listed();
  tree.apply('clientMoved', join(7, 1, 'amy'));
  tree.apply('clientPropertiesUpdated', { connectionId: C, clientId: 7, properties: { inputMuted: 1, away: 1 } });
  tree.apply('talkStatusChanged', { connectionId: C, clientId: 7, status: 1, isWhisper: true });
  const amy = tree.clients.get(7);
  assert.equal(amy.properties.nickname, 'amy');
  assert.equal(amy.properties.inputMuted, 1);
  assert.equal(amy.talking, true);
  assert.equal(amy.whisper, true);
  tree.apply('talkStatusChanged', { connectionId: C, clientId: 7, status: 0, isWhisper: false });
  assert.equal(amy.talking, false);
  assert.equal(amy.whisper, false);
});

test('a move into a channel not listed yet shows once the channel comes', () => {
  const tree = new ServerTree();
  tree.apply('clientMoved', join(7, 9, 'early'));
  assert.deepEqual(shape(tree), []);
  tree.apply('channelCreated', { connectionId: C, channelId: '9', parentId: '0', properties: { name: 'Late' } });
  assert.deepEqual(shape(tree), ['Late@0', '~early@1']);
  // The whole list arriving afterwards keeps the client.
  tree.apply('channels', { connectionId: C, info: { rootChannels: [channel(9, 0, 0, 'Late')], subChannels: {} } });
  assert.deepEqual(shape(tree), ['Late@0', '~early@1']);
});

test('a client leaving twice, and updates of unknown items, change nothing', () => {
  const tree = listed();
  tree.apply('clientMoved', join(7, 1, 'amy'));
  const leave = { connectionId: C, clientId: 7, oldChannelId: '1', newChannelId: '0', type: 0, visibility: 2 };
  assert.equal(tree.apply('clientMoved', leave), true);
  const version = tree.version;
  assert.equal(tree.apply('clientMoved', leave), false);
  assert.equal(tree.apply('clientPropertiesUpdated', { clientId: 7, properties: { nickname: 'x' } }), false);
  assert.equal(tree.apply('talkStatusChanged', { clientId: 7, status: 1 }), false);
  assert.equal(tree.apply('channelMoved', { channelId: '99', parentId: '0', order: '0' }), false);
  assert.equal(tree.apply('channelEdited', { channelId: '99', properties: {} }), false);
  assert.equal(tree.apply('channelDeleted', { channelId: '99' }), true);   // a no-op, reported as applied
  for (const bad of [null, 5, 'text']) assert.equal(tree.apply('clientMoved', bad), false);
  assert.equal(tree.apply('noSuchEvent', {}), false);
  assert.equal(tree.clients.size, 0);
  assert.ok(tree.version >= version);
});

test('a broken order chain or an unknown parent loses no channel', () => {
  const tree = new ServerTree();
  tree.apply('channels', { connectionId: C, info: {
    rootChannels: [channel(1, 0, 0, 'A'), channel(2, 0, 2, 'Loop'), channel(3, 0, 77, 'Orphan order')],
    subChannels: { 40: [channel(41, 40, 0, 'Lost parent')] },
  } });
  assert.deepEqual(shape(tree).sort(), ['A@0', 'Loop@0', 'Lost parent@0', 'Orphan order@0']);
  assert.equal(shape(tree)[0], 'A@0');
});

test('deleting a channel removes its sub-channels', () => {
  const tree = listed();
  tree.apply('channelDeleted', { connectionId: C, channelId: '2' });
  assert.deepEqual([...tree.channels.keys()].sort(), ['1', '3']);
});

test('a tree of 10,000 channels and 5,000 clients builds its rows', () => {
  const tree = new ServerTree();
  const roots = [];
  for (let i = 1; i <= 10000; i += 1) roots.push(channel(i, i > 100 ? 1 + (i % 100) : 0, i > 100 ? 0 : i - 1, `c${i}`));
  tree.apply('channels', { connectionId: C, info: { rootChannels: roots, subChannels: {} } });
  for (let i = 1; i <= 5000; i += 1) tree.apply('clientMoved', join(i, 1 + (i % 10000), `u${i}`));
  const rows = tree.rows();
  assert.equal(rows.length, 15000);
  assert.equal(rows.filter((r) => r.kind === 'client').length, 5000);
});
