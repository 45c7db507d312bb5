// Who a private text goes to and what a sent line shows, against the recording fake on a hand-driven clock: a
// private conversation follows its partner's unique id over every road that renumbers clients (the partner
// leaving and coming back, a lost connection and its reconnect, a connect into the dead tab), and is read-only
// while the partner is gone; a sent line waits in its conversation until the server takes it and, when it is not
// sent, stays there on its own with why, in the page's words.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { FakeInternal, settle } from './fake_internal.mjs';
import { FakeTimers } from './fake_timers.mjs';
import { Api } from '../src/api.js';
import { Client, Status, Target } from '../src/client.js';
import { kReconnectDelays } from '../src/session.js';
import { kPartnerLimit } from '../src/partners.js';
import { sendFailureText } from '../src/present.js';

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const t = (key, values = {}) => en[key].replace(/\{([a-zA-Z0-9_]+)\}/g, (whole, name) => String(values[name] ?? whole));

const target = { address: '127.0.0.1', port: 40000 };
const kLost = 0x0701;
const kKicked = 0;   // an end the page does not try again

function fixture() {
  const fake = new FakeInternal();
  const timers = new FakeTimers();
  fake.answer('spawnNewServerConnectionHandler', [0, 5]);
  fake.answer('getErrorMessage', ([code]) => [`text of ${code}`]);
  fake.answer('getJsonBlob', [1, '']);
  fake.answer('stopConnection', [0]);
  fake.answer('getServerProperties', [0, { name: 'Demo' }]);
  fake.answer('setClientSelfVariables', [{ flush: 0 }]);
  fake.answer('setPreProcessorConfigValue', [0]);
  return { fake, timers, client: new Client(new Api(fake.internal), timers) };
}

const status = (fake, value, error = 0) =>
  fake.emit('connectStatusChanged', { connectionId: 5, status: value, error, info: { clientId: 3 }, hotReload: false });
const enters = (fake, clientId, nickname, uid) => fake.emit('clientMoved', { connectionId: 5, clientId, oldChannelId: '0',
  newChannelId: '1', type: 0, visibility: 0, properties: { nickname, ...(uid ? { uniqueIdentifier: uid } : {}) } });
const leaves = (fake, clientId) => fake.emit('clientMoved', { connectionId: 5, clientId, oldChannelId: '1',
  newChannelId: '0', type: 0, visibility: 0 });
const writes = (fake, clientId, nickname, uid, message) => fake.emit('textMessage', { connectionId: 5,
  targetMode: Target.Private, targetId: 3, message, invoker: { id: clientId, nickname, ...(uid ? { uid } : {}) } });

// Up with `clients` ([id, nickname, uid]) beside amy (3) in Lobby (1).
function up(fake, clients) {
  status(fake, Status.Establishing);
  fake.emit('channels', { connectionId: 5, info: { rootChannels: [
    { id: '1', parentId: '0', order: '0', properties: { name: 'Lobby' } }], subChannels: {} } });
  enters(fake, 3, 'amy', 'amy=');
  for (const [id, nickname, uid] of clients) enters(fake, id, nickname, uid);
  status(fake, Status.Established);
}

async function established(clients = [[9, 'Bob', 'bob=']]) {
  const f = fixture();
  const session = await f.client.connect({ target, nickname: 'amy' });
  up(f.fake, clients);
  await settle();
  return { ...f, session };
}

const privateSends = (fake) => fake.callsOf('requestSendPrivateTextMsg').map((a) => [a[1], a[2]]);

// Each road that renumbers the clients: `away` leaves Bob (9) gone with Eve on his old number, `back` brings Bob
// back as 11.
const kRoads = [
  { road: 'Bob leaves and comes back',
    away: async ({ fake }) => { leaves(fake, 9); enters(fake, 9, 'Eve', 'eve='); },
    back: async ({ fake }) => enters(fake, 11, 'Bob', 'bob=') },
  { road: 'the connection is lost and comes back (a server restart alike)',
    away: async ({ fake, timers }) => {
      status(fake, Status.Disconnected, kLost);
      await timers.advance(kReconnectDelays[0]);
      status(fake, Status.Connecting);
      up(fake, [[9, 'Eve', 'eve=']]);
    },
    back: async ({ fake }) => enters(fake, 11, 'Bob', 'bob=') },
  { road: 'a connect into the dead tab',
    away: async ({ fake, client }) => {
      status(fake, Status.Disconnected, kKicked);
      await client.connect({ target, nickname: 'amy' });
      up(fake, [[9, 'Eve', 'eve=']]);
    },
    back: async ({ fake }) => enters(fake, 11, 'Bob', 'bob=') },
];

for (const { road, away, back } of kRoads) {
  test(`a private answer follows its partner's unique id, never his old number: ${road}`, async () => {
    const f = await established();
    const { fake, client, session } = f;
    fake.answer('requestSendPrivateTextMsg', [0, '']);
    writes(fake, 9, 'Bob', 'bob=', 'are you there?');
    const [{ key }] = session.partners.list();
    client.setDraft(5, key, 'yes, here');
    await away(f);
    assert.equal(client.sessions.get(5), session, 'the same tab');
    // Gone: the conversation can be read, and Return sends nothing anywhere; the answer stays in the line.
    assert.equal(client.privateTarget(5, key), 0);
    assert.equal(await client.sendDraft(5, key), '');
    assert.equal(client.draftOf(5, key), 'yes, here');
    assert.deepEqual(privateSends(fake), []);
    // Eve's text is a conversation of its own.
    writes(fake, 9, 'Eve', 'eve=', 'hi?');
    assert.deepEqual(session.partners.list().map((p) => [p.name, p.clientId]), [['Bob', 0], ['Eve', 9]]);
    // Back as 11: the same conversation, with its line, goes to 11; his next text lands there too.
    await back(f);
    assert.equal(client.privateTarget(5, key), 11);
    assert.equal(await client.sendDraft(5, key), '');
    assert.deepEqual(privateSends(fake), [['yes, here', 11]]);
    writes(fake, 11, 'Bob', 'bob=', 'thanks');
    assert.deepEqual(session.chat.filter((e) => e.partner === key).map((e) => e.text), ['are you there?', 'yes, here', 'thanks']);
    assert.equal(session.partners.size, 2);
  });
}

test('a partner who showed no unique id is gone for good once he left: the next client of his number is not him', async () => {
  const { fake, client, session } = await established([[9, 'Bob', '']]);
  fake.answer('requestSendPrivateTextMsg', [0, '']);
  writes(fake, 9, 'Bob', '', 'psst');
  const [{ key }] = session.partners.list();
  // Moving between channels is no leave.
  fake.emit('clientMoved', { connectionId: 5, clientId: 9, oldChannelId: '1', newChannelId: '1', type: 0, visibility: 0 });
  assert.equal(client.privateTarget(5, key), 9);
  leaves(fake, 9);
  enters(fake, 9, 'Bob', '');
  assert.equal(client.privateTarget(5, key), 0);
  client.setDraft(5, key, 'still there?');
  await client.sendDraft(5, key);
  assert.deepEqual(privateSends(fake), []);
  // A text from the newcomer opens a conversation of its own.
  writes(fake, 9, 'Bob', '', 'new here');
  assert.equal(session.partners.size, 2);
  assert.equal(client.privateTarget(5, session.partners.list()[1].key), 9);
});

test('a conversation opened from a panel is the one held with that person before; a line sent from a gone one fails', async () => {
  const { fake, client, session } = await established([[9, 'Bob', 'bob='], [12, 'Carol', 'carol=']]);
  const key = client.openPrivate(5, 9);
  fake.answer('requestSendPrivateTextMsg', () => undefined);   // held: the server has not answered yet
  client.setDraft(5, key, 'hello');
  const sending = client.sendDraft(5, key);
  leaves(fake, 9);
  enters(fake, 14, 'Bob', 'bob=');
  assert.equal(client.openPrivate(5, 14), key);
  // A failed line of his, sent again after he left, goes to nobody; back, it goes to him.
  fake.calls.findLast((c) => c.name === 'requestSendPrivateTextMsg').args.at(-1)(kLost, '');
  await sending;
  const [line] = session.chat.filter((e) => e.own);
  assert.equal(line.sending, 'failed');
  leaves(fake, 14);
  fake.answer('requestSendPrivateTextMsg', [0, '']);
  await client.resend(5, line);
  assert.deepEqual([line.sending, line.failure.gone], ['failed', true]);
  assert.equal(sendFailureText(line.failure, t, session.partners.nameOf(key)), 'Bob was not on the server.');
  enters(fake, 15, 'Bob', 'bob=');
  await client.resend(5, line);
  assert.equal(line.sending, 'sent');
  assert.deepEqual(privateSends(fake), [['hello', 9], ['hello', 15]]);
});

test('the private conversations a server can make up are bounded; a gone one makes room first', async () => {
  const { fake, session } = await established([]);
  writes(fake, 9, 'Bob', 'bob=', 'stay');
  for (let i = 0; i < kPartnerLimit + 5; i += 1) {
    writes(fake, 100, `spam ${i}`, `uid-${i}=`, 'x');
  }
  assert.equal(session.partners.size, kPartnerLimit);
  assert.equal(session.partners.list()[0].name, 'Bob', 'the partner who is there stays');
});

// ---- a sent line ----

// The held call of the last send of `name`: answers it with `code`.
const answerLast = (fake, name, code) => fake.calls.findLast((c) => c.name === name).args.at(-1)(code, '');

test('a sent line waits in its conversation until the server takes it; the server\'s copy of it is that line', async () => {
  const { fake, client, session } = await established();
  fake.answer('requestSendChannelTextMsg', () => undefined);
  const own = () => session.chat.filter((e) => e.own).map((e) => [e.text, e.sending]);
  for (const [order, text] of [['answer first', 'one'], ['copy first', 'two']]) {
    client.setDraft(5, 'channel', text);
    const sending = client.sendDraft(5, 'channel');
    assert.equal(client.draftOf(5, 'channel'), '', order);
    assert.deepEqual(own().at(-1), [text, 'pending'], order);
    const copy = () => fake.emit('textMessage', { connectionId: 5, targetMode: Target.Channel, message: text,
      invoker: { id: 3, nickname: 'amy' } });
    if (order === 'copy first') copy();
    answerLast(fake, 'requestSendChannelTextMsg', 0);
    assert.equal(await sending, '');
    if (order === 'answer first') copy();
    assert.deepEqual(own().at(-1), [text, 'sent'], order);
  }
  assert.deepEqual(own(), [['one', 'sent'], ['two', 'sent']], 'no line twice');
  // A text the own client sent elsewhere (another page of the same connection) still shows.
  fake.emit('textMessage', { connectionId: 5, targetMode: Target.Channel, message: 'one', invoker: { id: 3, nickname: 'amy' } });
  assert.equal(own().length, 3);
});

test('lines that were not sent stay on their own, each with its text, to send again or discard', async () => {
  const { fake, client, session } = await established();
  fake.answer('requestSendServerTextMsg', () => undefined);
  const sent = [];
  for (const text of ['Is anyone on the second server', 'hello?']) {
    client.setDraft(5, 'server', text);
    sent.push(client.sendDraft(5, 'server'));
  }
  // The connection is declared lost: the library answers both.
  for (const call of fake.calls.filter((c) => c.name === 'requestSendServerTextMsg')) call.args.at(-1)(kLost, '');
  assert.deepEqual(await Promise.all(sent), ['text of 1793', 'text of 1793']);
  const lines = session.chat.filter((e) => e.own);
  assert.deepEqual(lines.map((e) => [e.text, e.sending, e.failure.code]),
    [['Is anyone on the second server', 'failed', kLost], ['hello?', 'failed', kLost]]);
  assert.equal(client.draftOf(5, 'server'), '', 'nothing merged back into the line');
  assert.equal(sendFailureText(lines[0].failure, t), t('chat.failure.lost'));
  assert.equal(lines[0].failure.live, true, 'sent while the connection was up');
  // Sent again, the first goes to the end of the conversation and waits again; the second is discarded.
  fake.answer('requestSendServerTextMsg', [0, '']);
  await client.resend(5, lines[0]);
  client.discard(5, lines[1]);
  assert.deepEqual(session.chat.filter((e) => e.own).map((e) => [e.text, e.sending]), [['Is anyone on the second server', 'sent']]);
  assert.equal(session.chat.at(-1), lines[0]);
  assert.deepEqual(fake.callsOf('requestSendServerTextMsg').map((a) => a[1]),
    ['Is anyone on the second server', 'hello?', 'Is anyone on the second server']);
});

test('why a line was not sent is said in the page\'s words; another refusal names the library\'s text', () => {
  for (const [code, key] of [[0x0701, 'chat.failure.lost'], [0x0702, 'chat.failure.notConnected'],
    [0x0200, 'chat.failure.noClient'], [0x020C, 'chat.failure.flooding'], [0x0A08, 'chat.failure.permission']]) {
    assert.equal(sendFailureText({ code, error: 'library words', gone: false }, t), t(key), code.toString(16));
  }
  assert.equal(sendFailureText({ code: 0x0606, error: 'missing required parameter', gone: false }, t),
    'The server refused it (missing required parameter).');
  // A line that went while the connection was up and ended "not connected" was lost with the connection.
  assert.equal(sendFailureText({ code: 0x0702, error: 'not connected', gone: false, live: true }, t), t('chat.failure.lost'));
});
