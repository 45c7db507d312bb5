// The settings' chat homebase against the recording fake of the native method table: the stored homebase of
// each kind shown, each choice sent as the native side reads it, every answer code as its own text (the
// library's text for the voice server's codes), a server tab without a logged-in chat or without a known own
// client sending nothing, the voice server's membership asked and withdrawn, and texts from servers shown as
// text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { byId, elementsOf, textOf } from './view_tree.mjs';
import { ChatHomebase, HomebaseType } from '../src/chat_homebase_state.js';
import { Status } from '../src/session.js';

register('./json_module.mjs', import.meta.url);
const { HomebasePanel, homebaseServers, onServer } = await import('../src/views/homebase_settings.js');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{(\w+)\}/g, (w, n) => (n in values ? String(values[n]) : w));

const kHostile = '<img src=x onerror="alert(1)">&amp;';

function tab({ chat = { chatId: 3, userId: '@amy:chat.example.org' }, uid = 'srv-uid=' } = {}) {
  return { id: 7, ownId: 12, title: 'Home server', status: Status.Established, settings: { identity: 'uuid-1' },
    server: { uniqueIdentifier: uid }, serverChat: chat };
}

function fixture({ data = { type: 0 }, databaseId = 42, errorText = null, sessions = [tab()] } = {}) {
  const fake = new FakeInternal();
  let stored = data;
  fake.answer('vlchat_getHomebaseData', () => [stored]);
  fake.answer('getClientInfo', () => [0, databaseId === null ? {} : { databaseId, nickname: 'amy' }]);
  const homebase = new ChatHomebase(new Api(fake.internal), errorText);
  const client = { sessions: new Map(sessions.map((s) => [s.id, s])) };
  const servers = () => homebaseServers(client, (s) => s.serverChat);
  const panel = () => HomebasePanel({ homebase, servers: servers(),
    onChooseServer: (server, action) => onServer(homebase, server, action) });
  const store = (next) => { stored = next; };
  return { fake, homebase, panel, servers, store };
}

const shown = (f) => textOf(byId(f.panel(), 'homebase-message'));

test('the stored homebase of each kind is shown, a server\'s name and address as text', async () => {
  const cases = [
    [{ type: 0 }, fill('homebase.current.none')],
    [{ type: 2, url: '__CENTRAL__', identity: '', username: '', serverId: '', display_name: '', address: '', port: 0 },
      fill('homebase.current.central')],
    [{ type: 1, url: 'chat.example.org', identity: 'uuid-1', username: 'amy', serverId: 'srv-uid=',
      display_name: kHostile, address: '198.51.100.7', port: 9987 },
    fill('homebase.current.server', { name: kHostile, address: '198.51.100.7' })],
    // A server record without its name names the server's chat.
    [{ type: 1, url: 'chat.example.org', serverId: 'x', display_name: '', address: '' },
      fill('homebase.current.server', { name: 'chat.example.org', address: '' })],
  ];
  for (const [data, text] of cases) {
    const f = fixture({ data });
    await f.homebase.load();
    assert.equal(textOf(byId(f.panel(), 'homebase-current')), text);
    assert.equal(f.homebase.message, null);
    // Markup from the server stays one text: no element of it appears.
    assert.equal(elementsOf(f.panel()).some((e) => e.type === 'img' || e.props.dangerouslySetInnerHTML), false);
  }
  const checked = async (data) => {
    const f = fixture({ data });
    await f.homebase.load();
    return elementsOf(f.panel()).filter((e) => e.type === 'input' && e.props.checked).map((e) => e.props.id);
  };
  assert.deepEqual(await checked({ type: 0 }), ['homebase-choice-none']);
  assert.deepEqual(await checked({ type: 2, url: '__CENTRAL__' }), ['homebase-choice-central']);
  assert.deepEqual(await checked({ type: 1, serverId: 'srv-uid=' }), ['homebase-choice-server:srv-uid=']);
});

test('an answer that is no homebase leaves the choice closed and says so', async () => {
  for (const data of [null, 'text', [], { type: 5 }, { url: '__CENTRAL__' }]) {
    const f = fixture({ data });
    await f.homebase.load();
    assert.equal(f.homebase.current, null, JSON.stringify(data));
    assert.equal(shown(f), fill('homebase.error.unreadable'));
    const fieldset = elementsOf(f.panel()).find((e) => e.type === 'fieldset');
    assert.equal(fieldset.props.disabled, true);
  }
  // Without the native side the read fails the same way.
  const homebase = new ChatHomebase(new Api(null));
  await homebase.load();
  assert.deepEqual(homebase.message, { key: 'homebase.error.unreadable', values: {}, error: true });
});

test('none and the central chat are sent as their type alone, and the stored homebase is read again', async () => {
  for (const [type, id, stored] of [[HomebaseType.None, 'homebase-choice-none', { type: 0 }],
    [HomebaseType.Central, 'homebase-choice-central', { type: 2, url: '__CENTRAL__' }]]) {
    const f = fixture({ data: { type: type === 0 ? 2 : 0, url: type === 0 ? '__CENTRAL__' : '' } });
    await f.homebase.load();
    f.fake.answer('vlchat_homebaseSet', () => { f.store(stored); return [0]; });
    byId(f.panel(), id).props.onChange();
    assert.equal(f.homebase.busy, 'set');
    assert.ok(elementsOf(f.panel()).filter((e) => e.type === 'input').every((e) => e.props.disabled));
    await settle();
    await settle();
    assert.deepEqual(f.fake.callsOf('vlchat_homebaseSet').map((a) => a[0]), [{ type }]);
    assert.equal(f.homebase.type, type);
    assert.deepEqual(f.homebase.message, { key: `homebase.set.${type === 0 ? 'none' : 'central'}`, values: {}, error: false });
    assert.equal(byId(f.panel(), 'homebase-message').props.role, 'status');
  }
});

test('every refusal of a change is its own text; the voice server\'s codes are the library\'s text, as text', async () => {
  const cases = { 1: 'undefined', 7: 'centralRefused', 12: 'noVoiceConnection', 1538: 'invalidParameter',
    1540: 'unreadableServer', 1794: 'notConnected', 1796: 'notPossible', 4610: 'accountNeeded' };
  const asked = [];
  const errorText = async (code) => { asked.push(code); return code === 2568 ? kHostile : ''; };
  for (const [code, name] of Object.entries(cases)) {
    const f = fixture({ errorText });
    await f.homebase.load();
    f.fake.answer('vlchat_homebaseSet', [Number(code)]);
    await f.homebase.choose(HomebaseType.Central);
    assert.equal(shown(f), fill(`homebase.error.${name}`), code);
    assert.equal(byId(f.panel(), 'homebase-message').props.role, 'alert');
    assert.equal(f.homebase.busy, '');
  }
  assert.deepEqual(asked, [], 'the page words its own codes');
  const f = fixture({ errorText });
  f.fake.answer('vlchat_homebaseSet', [2568]);
  await f.homebase.choose(HomebaseType.Central);
  assert.equal(shown(f), fill('homebase.error.server', { text: kHostile }));
  // A code the library has no text for, or whose text cannot be read, shows its number.
  f.fake.answer('vlchat_homebaseSet', [9999]);
  await f.homebase.choose(HomebaseType.Central);
  assert.equal(shown(f), fill('homebase.error.code', { code: 9999 }));
  const failing = fixture({ errorText: () => Promise.reject(new Error('gone')) });
  failing.fake.answer('vlchat_homebaseSet', [2568]);
  await failing.homebase.choose(HomebaseType.Central);
  assert.equal(shown(failing), fill('homebase.error.code', { code: 2568 }));
  // A call the renderer refuses ends the action with a message, not a stuck busy state.
  const refused = new ChatHomebase({ call: () => Promise.reject(new Error('Argument 0 has wrong type')), on: () => {} });
  await refused.choose(HomebaseType.None);
  assert.deepEqual([refused.busy, refused.message.key], ['', 'homebase.error.failed']);
});

test('the refusal that asks to sign in goes once the account\'s state changes, and the homebase is read again', async () => {
  const f = fixture();
  await f.homebase.load();
  f.fake.answer('vlchat_homebaseSet', [4610]);
  await f.homebase.choose(HomebaseType.Central);
  assert.equal(shown(f), fill('homebase.error.accountNeeded'));
  // Another refusal stays: only signing in or out answers this one.
  f.fake.emit('onAccountStatusChanged', 1);
  await settle();
  assert.equal(shown(f), '');
  const reads = f.fake.callsOf('vlchat_getHomebaseData').length;
  f.fake.answer('vlchat_homebaseSet', [7]);
  await f.homebase.choose(HomebaseType.Central);
  f.store({ type: 2, url: '__CENTRAL__' });
  f.fake.emit('onAccountStatusChanged', 2);
  await settle();
  assert.equal(shown(f), fill('homebase.error.centralRefused'));
  assert.ok(f.fake.callsOf('vlchat_getHomebaseData').length > reads + 1);
  assert.equal(f.homebase.type, HomebaseType.Central);
});

test('a server tab\'s chat is sent with its voice connection, own database id, identity, server and chat user', async () => {
  const f = fixture();
  await f.homebase.load();
  const stored = { type: 1, url: 'chat.example.org', serverId: 'srv-uid=', display_name: 'Home server',
    address: '198.51.100.7', port: 9987 };
  f.fake.answer('vlchat_homebaseSet', () => { f.store(stored); return [0]; });
  byId(f.panel(), 'homebase-choice-server:srv-uid=').props.onChange();
  await settle();
  await settle();
  await settle();
  assert.deepEqual(f.fake.callsOf('getClientInfo').map((a) => a.slice(0, 2)), [[7, 12]]);
  assert.deepEqual(f.fake.callsOf('vlchat_homebaseSet').map((a) => a[0]), [{ type: 1, matrixId: '@amy:chat.example.org',
    vlChatId: 3, scHandlerId: 7, clientDatabaseId: 42, identity: 'uuid-1', serverId: 'srv-uid=' }]);
  assert.equal(shown(f), fill('homebase.set.server'));
  assert.equal(textOf(byId(f.panel(), 'homebase-registered')), fill('homebase.registered'));
  assert.ok(byId(f.panel(), 'homebase-choice-server:srv-uid=').props.checked);
});

test('a server tab without a logged-in chat, an identifier or a known own client sends nothing', async () => {
  const noChat = fixture({ sessions: [tab({ chat: null })] });
  await noChat.homebase.load();
  const option = byId(noChat.panel(), 'homebase-choice-server:srv-uid=');
  assert.equal(option.props.disabled, true);
  assert.match(textOf(noChat.panel()), /Log in to this server's chat first, on its Rooms tab\./);
  await onServer(noChat.homebase, noChat.servers()[0]);
  assert.equal(shown(noChat), fill('homebase.error.noServerChat'));

  const unknownClient = fixture({ databaseId: null });
  await onServer(unknownClient.homebase, unknownClient.servers()[0]);
  assert.equal(shown(unknownClient), fill('homebase.error.noServerChat'));
  await onServer(unknownClient.homebase, unknownClient.servers()[0], 'check');
  assert.equal(shown(unknownClient), fill('homebase.error.noMember'));

  for (const f of [noChat, unknownClient]) {
    assert.deepEqual(f.fake.callsOf('vlchat_homebaseSet'), []);
    assert.deepEqual(f.fake.callsOf('vlchat_homebaseIsSet'), []);
  }
  // A tab still connecting, or whose server did not say its identifier, is not offered.
  const connecting = { ...tab(), status: Status.Connecting };
  assert.deepEqual(fixture({ sessions: [connecting, { ...tab(), id: 8, server: {} }] }).servers(), []);
  // The tab's chat is the one its chat page logged in.
  const { chatsOf } = await import('../src/views/chat_rooms.js');
  const page = { api: new Api(new FakeInternal().internal), sessions: new Map([[7, tab()]]) };
  assert.equal(homebaseServers(page)[0].chat, null);
  const chat = chatsOf(page).of(7);
  Object.assign(chat, { state: 'ready', chatId: 4, userId: '@amy:chat.example.org' });
  assert.deepEqual(homebaseServers(page)[0].chat, { chatId: 4, userId: '@amy:chat.example.org' });
});

test('the chosen server is asked whether it keeps the own client, and the membership can be withdrawn', async () => {
  const f = fixture({ data: { type: 1, serverId: 'srv-uid=', display_name: 'Home server' } });
  await f.homebase.load();
  assert.equal(textOf(byId(f.panel(), 'homebase-registered')), '');
  for (const [answer, text] of [[[0, true], fill('homebase.registered')], [[0, false], fill('homebase.notRegistered')]]) {
    f.fake.answer('vlchat_homebaseIsSet', answer);
    await onServer(f.homebase, f.servers()[0], 'check');
    assert.equal(textOf(byId(f.panel(), 'homebase-registered')), text);
    assert.equal(f.homebase.message, null);
  }
  assert.deepEqual(f.fake.callsOf('vlchat_homebaseIsSet').map((a) => a.slice(0, 2)), [[7, 42], [7, 42]]);
  // Not a member: nothing to withdraw.
  assert.equal(byId(f.panel(), 'homebase-unregister'), null);
  f.fake.answer('vlchat_homebaseIsSet', [1794, false]);
  await onServer(f.homebase, f.servers()[0], 'check');
  assert.equal(shown(f), fill('homebase.error.notConnected'));

  f.fake.answer('vlchat_homebaseIsSet', [0, true]);
  await onServer(f.homebase, f.servers()[0], 'check');
  f.fake.answer('vlchat_homebaseDel', [1796]);
  await onServer(f.homebase, f.servers()[0], 'unregister');
  assert.equal(shown(f), fill('homebase.error.notPossible'));
  assert.equal(textOf(byId(f.panel(), 'homebase-registered')), fill('homebase.registered'));
  f.fake.answer('vlchat_homebaseDel', [0]);
  await onServer(f.homebase, f.servers()[0], 'unregister');
  assert.equal(shown(f), fill('homebase.unregistered'));
  assert.equal(textOf(byId(f.panel(), 'homebase-registered')), fill('homebase.notRegistered'));
  assert.deepEqual(f.fake.callsOf('vlchat_homebaseDel').map((a) => a.slice(0, 2)), [[7, 42], [7, 42]]);
  // The stored choice is the native side's to change, not the withdrawal's.
  assert.deepEqual(f.fake.callsOf('vlchat_homebaseSet'), []);
});
