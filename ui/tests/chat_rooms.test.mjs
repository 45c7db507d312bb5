// The rooms of a server tab's chat against the recording fake of the native method table: logging in to
// the chat the voice server names (each step's refusal its own text, a retry reusing the connection), the
// rooms and invitations read and told by events, create, invite, join, leave and writing, events of other
// connections ignored, and everything a chat server or member sent shown as text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { byId, elementsOf, textOf } from './view_tree.mjs';
import { ChatState, ServerChats, kRoomMessageLimit } from '../src/chat_rooms_state.js';

register('./json_module.mjs', import.meta.url);
const { RoomsPanel, connectionOf, takeForm } = await import('../src/views/chat_rooms.js');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{(\w+)\}/g, (w, n) => (n in values ? String(values[n]) : w));

const kHostile = '<img src=x onerror="alert(1)">';
const kMe = '@amy:chat.example.org';
const kBob = '@bob:chat.example.org';
const kWho = { serverId: 'srv-uid=', specifier: 'uuid-1', nickname: 'amy' };

function fixture({ rooms = [], invites = [] } = {}) {
  const fake = new FakeInternal();
  const state = { rooms, invites };
  fake.answer('getWellKnown', [0, JSON.stringify({ chat: { domain: 'chat.example.org' }, files: {} })]);
  fake.answer('vlchat_create', [0, 4]);
  fake.answer('vlchat_connect', [0, 'chat.example.org', kMe, '']);
  fake.answer('vlchat_start', [0]);
  fake.answer('vlchat_getRooms', () => [0, JSON.stringify(state.rooms)]);
  fake.answer('vlchat_getInvites', () => [0, JSON.stringify(state.invites)]);
  const chats = new ServerChats(new Api(fake.internal));
  const chat = chats.of(7);
  const panel = () => RoomsPanel({ chat, onConnect: () => chat.connect(kWho) });
  return { fake, chats, chat, state, panel };
}

async function ready(options) {
  const f = fixture(options);
  await f.chat.connect(kWho);
  return f;
}

// A form's submission as the browser hands it to the view: the named fields with their values.
function submit(element, values) {
  const elements = Object.entries(values).map(([name, value]) => ({ name, value }));
  let prevented = false;
  const done = element.props.onSubmit({ preventDefault: () => { prevented = true; }, currentTarget: { elements } });
  assert.ok(prevented);
  assert.ok(elements.every((e) => e.value === ''), 'the form is emptied');
  return done;
}

const shown = (f) => textOf(byId(f.panel(), 'rooms-message'));
// What the page asked of the chat (the page's kept blobs left out).
const chatCalls = (f) => f.fake.calls.filter((c) => !c.name.endsWith('JsonBlob'));
// The person types into the shown room's line and sends it; answers what the line holds then.
async function write(f, body) {
  byId(f.panel(), 'room-text').props.onInput({ currentTarget: { value: body } });
  let prevented = false;
  byId(f.panel(), 'room-write').props.onSubmit({ preventDefault: () => { prevented = true; } });
  assert.ok(prevented);
  await settle();
  return byId(f.panel(), 'room-text').props.value;
}

test('logging in asks the server for its chat, makes, logs in and starts the connection, then reads the rooms', async () => {
  const f = fixture({ rooms: [{ room_id: '!r1:chat', name: kHostile, members: [kMe, kBob] }, { name: 'no id' }],
    invites: [{ room_id: '!r2:chat', inviter: kBob }] });
  assert.ok(byId(f.panel(), 'rooms-connect'));
  byId(f.panel(), 'rooms-connect').props.onClick();
  assert.equal(f.chat.state, ChatState.Connecting);
  assert.match(textOf(f.panel()), new RegExp(fill('chatRooms.connecting')));
  for (let i = 0; i < 8; i += 1) await settle();
  assert.equal(f.chat.state, ChatState.Ready);
  assert.deepEqual(chatCalls(f).map((c) => [c.name, ...c.args.filter((a) => typeof a !== 'function')]), [
    ['getWellKnown', 7], ['vlchat_create', 7, 'srv-uid=', 'uuid-1', 'chat.example.org'],
    ['vlchat_connect', 4, 'amy', 'online'], ['vlchat_start', 4], ['vlchat_getRooms', 4], ['vlchat_getInvites', 4]]);
  assert.deepEqual(f.chats.loggedIn(7), { chatId: 4, userId: kMe });
  assert.equal(f.chats.loggedIn(8), null);
  assert.deepEqual([...f.chat.rooms.keys()], ['!r1:chat']);
  assert.equal(f.chat.shownRoom, '!r1:chat');
  const view = f.panel();
  assert.equal(textOf(byId(view, 'rooms-user')), kMe);
  assert.equal(textOf(byId(view, 'room-title')), kHostile);
  assert.match(textOf(byId(view, 'room-members')), new RegExp(`${kMe}, ${kBob}`));
  assert.match(textOf(view), new RegExp(fill('chatRooms.invitedBy', { name: '!r2:chat', user: kBob })));
  assert.equal(elementsOf(view).some((e) => e.type === 'img' || e.props.dangerouslySetInnerHTML), false);
  // A second word to log in while logged in does nothing.
  await f.chat.connect(kWho);
  assert.equal(f.fake.callsOf('vlchat_create').length, 1);
});

test('each refused step of the login is its own text, and a retry reuses the connection made', async () => {
  const cases = [
    ['getWellKnown', [2, ''], 'noChat'],
    ['getWellKnown', [0, 'not json'], 'noChat'],
    ['getWellKnown', [0, '{"chat": {"domain": 5}}'], 'noChat'],
    ['getWellKnown', [0, '{"files": {}}'], 'noChat'],
    ['getWellKnown', [1796, ''], 'notPossible'],
    ['vlchat_create', [4, 0], 'unavailable'],
    ['vlchat_connect', [11, '', '', ''], 'refused'],
    ['vlchat_connect', [12, '', '', ''], 'noVoiceConnection'],
    ['vlchat_connect', [1794, '', '', ''], 'notConnected'],
    ['vlchat_connect', [9, '', '', ''], 'inProgress'],
    ['vlchat_start', [77, ''], null],
  ];
  for (const [name, answer, key] of cases) {
    const f = fixture();
    f.fake.answer(name, answer);
    await f.chat.connect(kWho);
    assert.equal(f.chat.state, ChatState.Failed, name);
    assert.equal(shown(f), key ? fill(`chatRooms.error.${key}`) : fill('chatRooms.error.code', { code: 77 }), `${name} ${answer}`);
    assert.deepEqual(f.fake.callsOf('vlchat_getRooms'), []);
  }
  const f = fixture();
  f.fake.answer('vlchat_connect', [11, '', '', '']);
  await f.chat.connect(kWho);
  f.fake.answer('vlchat_connect', [0, 'chat.example.org', kMe, '']);
  await f.chat.connect(kWho);
  assert.equal(f.chat.state, ChatState.Ready);
  assert.equal(f.fake.callsOf('vlchat_create').length, 1);
  assert.equal(f.fake.callsOf('vlchat_connect').length, 2);
  // Without the server's identifier or an identity nothing is asked.
  const unnamed = fixture();
  await unnamed.chat.connect({ ...kWho, specifier: '' });
  assert.equal(shown(unnamed), fill('chatRooms.error.noIdentity'));
  assert.deepEqual(chatCalls(unnamed), []);
  // The tab's identity names the connection, else the default identity.
  const session = { server: { uniqueIdentifier: 'srv-uid=' }, settings: { identity: '' }, nickname: 'amy' };
  const client = { identities: [{ uuid: 'u-other', isDefault: false }, { uuid: 'u-default', isDefault: true }] };
  assert.deepEqual(connectionOf(client, session), { serverId: 'srv-uid=', specifier: 'u-default', nickname: 'amy' });
  assert.equal(connectionOf(client, { ...session, settings: { identity: 'u-chosen' } }).specifier, 'u-chosen');
});

test('a room is created with its name, shown at once, and its creation event adds no second one', async () => {
  const f = await ready();
  f.fake.answer('vlchat_createRoom', [0, JSON.stringify({ room_id: '!new:chat' })]);
  await submit(byId(f.panel(), 'room-create'), { name: 'Team' });
  assert.deepEqual(f.fake.callsOf('vlchat_createRoom').map((a) => a.slice(0, 2)), [[4, '{"name":"Team"}']]);
  assert.equal(f.chat.shownRoom, '!new:chat');
  assert.equal(shown(f), fill('chatRooms.created', { name: 'Team' }));
  f.fake.emit('vlchat_onRoomCreated', 4, JSON.stringify({ room_id: '!new:chat', name: 'Team', members: [kMe] }));
  assert.deepEqual([...f.chat.rooms.values()].map((r) => [r.id, r.name, r.members]), [['!new:chat', 'Team', [kMe]]]);
  f.fake.answer('vlchat_createRoom', [1, '']);
  await f.chat.createRoom('Other');
  assert.equal(shown(f), fill('chatRooms.error.failed'));
  assert.equal(f.chat.rooms.size, 1);
});

test('a chat user is invited by a well-formed id only', async () => {
  const f = await ready({ rooms: [{ room_id: '!r1:chat', name: 'Team', members: [kMe] }] });
  for (const bad of ['bob', '@bob', 'bob:chat', '@ bob:chat', '']) {
    await f.chat.invite('!r1:chat', bad);
    assert.equal(shown(f), fill('chatRooms.error.badUser'), bad);
  }
  assert.deepEqual(f.fake.callsOf('vlchat_inviteToRoom'), []);
  f.fake.answer('vlchat_inviteToRoom', [0, 0]);
  await submit(byId(f.panel(), 'room-invite'), { user: ` ${kBob} ` });
  assert.deepEqual(f.fake.callsOf('vlchat_inviteToRoom').map((a) => a.slice(0, 3)), [[4, '!r1:chat', kBob]]);
  assert.equal(shown(f), fill('chatRooms.invited', { user: kBob }));
  f.fake.answer('vlchat_inviteToRoom', [1538, 0]);
  await f.chat.invite('!r1:chat', kBob);
  assert.equal(shown(f), fill('chatRooms.error.invalidParameter'));
});

test('an invitation that comes is listed with its join, and joining makes it a room', async () => {
  const f = await ready();
  f.fake.emit('vlchat_onInvitedToRoom', 4, JSON.stringify({ room_id: '!r9:chat', inviter: kBob, name: kHostile }));
  // Another connection's invitation, and one without its room, are not this tab's.
  f.fake.emit('vlchat_onInvitedToRoom', 5, JSON.stringify({ room_id: '!other:chat', inviter: kBob }));
  f.fake.emit('vlchat_onInvitedToRoom', 4, 'not json');
  assert.deepEqual([...f.chat.invites.keys()], ['!r9:chat']);
  assert.ok(textOf(f.panel()).includes(fill('chatRooms.invitedBy', { name: kHostile, user: kBob })));
  const join = elementsOf(f.panel()).find((e) => e.props['data-join'] === '!r9:chat');
  f.fake.answer('vlchat_joinRoom', () => {
    f.state.rooms = [{ room_id: '!r9:chat', name: 'Nine', members: [kBob, kMe] }];
    return [0, 0];
  });
  join.props.onClick();
  for (let i = 0; i < 6; i += 1) await settle();
  assert.deepEqual(f.fake.callsOf('vlchat_joinRoom').map((a) => a.slice(0, 3)), [[4, '!r9:chat', '']]);
  assert.equal(f.chat.invites.size, 0);
  assert.equal(f.chat.shownRoom, '!r9:chat');
  assert.deepEqual(f.chat.rooms.get('!r9:chat').members, [kBob, kMe]);
  // A refused join keeps the invitation.
  f.fake.emit('vlchat_onInvitedToRoom', 4, JSON.stringify({ room_id: '!r10:chat', inviter: kBob }));
  f.fake.answer('vlchat_joinRoom', [1, 0]);
  await f.chat.join('!r10:chat');
  assert.ok(f.chat.invites.has('!r10:chat'));
  assert.equal(shown(f), fill('chatRooms.error.failed'));
});

test('messages arrive in their room as text, counted unread elsewhere, once each, and are written', async () => {
  const f = await ready({ rooms: [{ room_id: '!a:chat', name: 'A', members: [kMe, kBob] },
    { room_id: '!b:chat', name: 'B', members: [kMe, kBob] }] });
  const event = (room, id, sender, body) => JSON.stringify({ room_id: room, event_id: id, sender, type: 'm.room.message', body });
  f.fake.emit('vlchat_onRoomEvent', 4, event('!a:chat', '$1', kBob, kHostile), 0, '!a:chat');
  f.fake.emit('vlchat_onRoomEvent', 4, event('!a:chat', '$1', kBob, kHostile), 0, '!a:chat');
  f.fake.emit('vlchat_onRoomEvent', 4, event('!b:chat', '$2', kBob, 'in b'), 0, '!b:chat');
  f.fake.emit('vlchat_onRoomEvent', 4, event('!b:chat', '$3', kMe, 'mine'), 0, '!b:chat');
  f.fake.emit('vlchat_onRoomEvent', 5, event('!a:chat', '$4', kBob, 'other connection'), 0, '!a:chat');
  f.fake.emit('vlchat_onRoomEvent', 4, event('!unknown:chat', '$5', kBob, 'no such room'), 0, '');
  assert.deepEqual(f.chat.rooms.get('!a:chat').messages.map((m) => m.body), [kHostile]);
  assert.deepEqual(f.chat.rooms.get('!b:chat').messages.map((m) => [m.body, m.own]), [['in b', false], ['mine', true]]);
  assert.equal(f.chat.unread.get('!b:chat'), 1);
  const tab = elementsOf(f.panel()).find((e) => e.props['data-room'] === '!b:chat');
  assert.equal(tab.props['aria-label'], fill('chat.unreadIn', { name: 'B', count: 1 }));
  assert.equal(textOf(byId(f.panel(), 'room-log')), `${kBob} ${kHostile}`);
  assert.equal(elementsOf(f.panel()).some((e) => e.type === 'img'), false);
  tab.props.onClick();
  assert.equal(f.chat.unread.has('!b:chat'), false);
  for (let i = 0; i < kRoomMessageLimit + 5; i += 1) {
    f.fake.emit('vlchat_onRoomEvent', 4, event('!b:chat', `$n${i}`, kBob, `n${i}`), 0, '!b:chat');
  }
  const kept = f.chat.rooms.get('!b:chat').messages;
  assert.equal(kept.length, kRoomMessageLimit);
  assert.equal(kept.at(-1).body, `n${kRoomMessageLimit + 4}`);

  f.fake.answer('vlchat_sendMessage', [0, '$sent', 0]);
  assert.equal(await write(f, 'hello [b]bob[/b]'), '');
  assert.deepEqual(f.fake.callsOf('vlchat_sendMessage').map((a) => a.slice(0, 3)), [[4, '!b:chat', 'hello [b]bob[/b]']]);
  // A text the chat refuses stays in the line, beside the refusal; each room keeps its own line.
  f.fake.answer('vlchat_sendMessage', [1794, '', 0]);
  assert.equal(await write(f, 'kept'), 'kept');
  assert.equal(shown(f), fill('chatRooms.error.notConnected'));
  f.chat.showRoom('!a:chat');
  assert.equal(byId(f.panel(), 'room-text').props.value, '');
  f.chat.showRoom('!b:chat');
  assert.equal(byId(f.panel(), 'room-text').props.value, 'kept');
});

test('leaving a room drops it, as does the event that it was left; a reset connection asks for a new login', async () => {
  const f = await ready({ rooms: [{ room_id: '!a:chat', name: 'A', members: [kMe] }, { room_id: '!b:chat', name: 'B', members: [kMe] }] });
  f.fake.answer('vlchat_leaveRoom', [0, 0]);
  byId(f.panel(), 'room-leave').props.onClick();
  await settle();
  await settle();
  assert.deepEqual(f.fake.callsOf('vlchat_leaveRoom').map((a) => a.slice(0, 2)), [[4, '!a:chat']]);
  assert.deepEqual([...f.chat.rooms.keys()], ['!b:chat']);
  assert.equal(f.chat.shownRoom, '!b:chat');
  f.fake.emit('vlchat_onRoomLeft', 4, JSON.stringify({ room_id: '!b:chat' }));
  assert.equal(f.chat.rooms.size, 0);
  assert.equal(f.chat.shownRoom, '');
  assert.equal(byId(f.panel(), 'room-title'), null);
  f.fake.emit('vlchat_onReset', 4);
  assert.equal(f.chat.state, ChatState.Failed);
  assert.equal(f.chats.loggedIn(7), null);
  assert.ok(byId(f.panel(), 'rooms-connect'));
  assert.equal(shown(f), fill('chatRooms.error.reset'));
  // Room actions without a login ask for it and send nothing.
  await f.chat.createRoom('x');
  assert.equal(f.chat.message.key, 'chatRooms.error.notLoggedIn');
  assert.deepEqual(f.fake.callsOf('vlchat_createRoom'), []);
});

test('the chat connections of closed tabs are ended', async () => {
  const f = await ready();
  f.chats.of(8);
  f.chats.prune(new Set([8]));
  await settle();
  assert.deepEqual(f.fake.callsOf('vlchat_destroy').map((a) => a[0]), [4]);
  assert.equal(f.chats.loggedIn(7), null);
  f.chats.prune(new Set([8]));
  assert.equal(f.fake.callsOf('vlchat_destroy').length, 1);
  // The page's registry prunes whenever the client's tabs change.
  const { chatsOf } = await import('../src/views/chat_rooms.js');
  const { Observable } = await import('../src/observable.js');
  const client = Object.assign(new Observable(), { api: new Api(f.fake.internal), sessions: new Map([[7, {}]]) });
  const chat = chatsOf(client).of(7);
  chat.chatId = 9;
  client.notify();
  assert.equal(f.fake.callsOf('vlchat_destroy').length, 1);
  client.sessions.delete(7);
  client.notify();
  await settle();
  assert.deepEqual(f.fake.callsOf('vlchat_destroy').map((a) => a[0]), [4, 9]);
});

test('a form is taken once and emptied', () => {
  const elements = [{ name: 'name', value: 'x' }, { value: 'unnamed' }];
  const got = takeForm({ preventDefault() {}, currentTarget: { elements } }, (values) => values);
  assert.deepEqual(got, { name: 'x' });
  assert.deepEqual(elements.map((e) => e.value), ['', 'unnamed']);
});
