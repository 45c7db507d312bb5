// The chat of a voice server as its tab sees it: one chat connection to the chat server the voice server
// names (made, logged in and started on the person's word), its rooms with their members and messages, the
// invitations that came, and the actions on them (create, invite, join, leave, write). Each outcome is a text
// key of locales/. Knows nothing of the DOM; the chat page's rooms subscribe.
//
// Everything a chat server or another member sends (room names, user ids, message texts) is kept as text and
// only ever shown as text.
import { Observable, runAction } from './observable.js';
import { Attachments, SendingAttachments, attachmentOf } from './chat_attachments.js';

// How far the connection is.
export const ChatState = { Off: 'off', Connecting: 'connecting', Ready: 'ready', Failed: 'failed' };

// The presence the connection logs in with.
const kPresence = 'online';
// The most messages a room keeps in the page.
export const kRoomMessageLimit = 300;

// The codes of the chat domain and the voice library that the page words itself; any other is the chat
// library's or the voice server's, shown by number.
const kErrors = {
  1: 'failed', 2: 'noChat', 3: 'connectionGone', 4: 'unavailable', 5: 'nothingRead', 9: 'inProgress', 11: 'refused',
  12: 'noVoiceConnection', 13: 'refused', 1538: 'invalidParameter', 1794: 'notConnected', 1796: 'notPossible',
};

// The answer for a voice server that has neither a chat nor an HTTPS file side.
const kNoChatCapability = 2;

const message = (key, values = {}, error = true) => ({ key, values, error });
const text = (value) => (typeof value === 'string' ? value : '');
export function codeMessage(code) {
  return kErrors[code] ? message(`chatRooms.error.${kErrors[code]}`) : message('chatRooms.error.code', { code });
}

// The parsed JSON of a library text; `fallback` when it is none.
function parsed(value, fallback) {
  if (typeof value !== 'string' || value === '') return fallback;
  try {
    return JSON.parse(value);
  } catch (error) {
    return fallback;
  }
}

// The chat domain the voice server's well-known document names ('' none).
export function chatDomainOf(document) {
  const value = parsed(document, null);
  const chat = value && typeof value === 'object' ? value.chat : null;
  return chat && typeof chat === 'object' ? text(chat.domain) : '';
}

const roomIdOf = (value) => (value && typeof value === 'object' ? text(value.room_id) : '');

// A room as the chat server describes it; null without its id.
function roomOf(value) {
  const id = roomIdOf(value);
  if (id === '') return null;
  const members = Array.isArray(value.members) ? value.members.filter((m) => typeof m === 'string') : [];
  return { id, name: text(value.name), members };
}

// A room's message event; null for one without its room or event id.
function messageOf(value) {
  const room = roomIdOf(value);
  const id = value && typeof value === 'object' ? text(value.event_id) : '';
  if (room === '' || id === '') return null;
  const content = value.content && typeof value.content === 'object' ? value.content : null;
  return { room, id, sender: text(value.sender), type: text(value.type),
    body: text(value.body) || (content ? text(content.body) : ''), attachment: attachmentOf(value) };
}

export class ServerChat extends Observable {
  // `sending`: where the attachments on their way are kept (chat_attachments.js), or null.
  constructor(api, sessionId, sending = null) {
    super();
    this.api = api;
    this.sessionId = sessionId;
    this.state = ChatState.Off;
    this.chatId = null;
    this.userId = '';            // the chat user id the connection logged in as
    this.rooms = new Map();      // room id -> {id, name, members, messages: [{id, sender, type, body, attachment, own}]}
    this.invites = new Map();    // room id -> {id, inviter, name}
    this.shownRoom = '';         // the room the page shows ('' none)
    this.unread = new Map();     // room id -> messages that came while another room was shown
    this.busy = '';
    this.message = null;
    this.attachments = new Attachments(this, sending);
    this.hasChat = null;         // whether the voice server names a chat (null until asked)
    this.drafts = new Map();     // room id -> the text written in its line and not sent yet
  }

  // Asks the voice server's well-known document whether it has a chat at all, before a login is offered;
  // a document that cannot be read leaves the question open (the login says what fails).
  async checkChat() {
    if (this.hasChat !== null) return;
    let answer;
    try {
      answer = await this.api.call('getWellKnown', this.sessionId);
    } catch (error) {
      return;
    }
    const [code, document] = answer;
    if ((code !== 0 && code !== kNoChatCapability) || this.hasChat !== null) return;
    this.hasChat = code === 0 && chatDomainOf(document) !== '';
    this.notify();
  }

  get loggedIn() {
    return this.state === ChatState.Ready ? { chatId: this.chatId, userId: this.userId } : null;
  }

  // Makes the chat connection for the voice server's chat: the chat domain from the server's well-known
  // document, the connection (named by the server's identifier and the identity, `specifier`), the login
  // with the nickname, the start, and the rooms and invitations read.
  connect({ serverId, specifier, nickname }) {
    if (this.state === ChatState.Connecting || this.state === ChatState.Ready) return Promise.resolve();
    this.state = ChatState.Connecting;
    return runAction(this, 'connect', async () => {
      const outcome = await this.connectSteps(text(serverId), text(specifier), text(nickname));
      this.state = outcome ? ChatState.Failed : ChatState.Ready;
      if (!outcome) await this.refresh();
      return outcome;
    }, () => {
      this.state = ChatState.Failed;
      return message('chatRooms.error.failed');
    });
  }

  async connectSteps(serverId, specifier, nickname) {
    if (serverId === '' || specifier === '') return message('chatRooms.error.noIdentity');
    const [wellKnown, document] = await this.api.call('getWellKnown', this.sessionId);
    if (wellKnown !== 0) return codeMessage(wellKnown);
    const endpoint = chatDomainOf(document);
    if (endpoint === '') return message('chatRooms.error.noChat');
    if (this.chatId === null) {
      const [created, chatId] = await this.api.call('vlchat_create', this.sessionId, serverId, specifier, endpoint);
      if (created !== 0) return codeMessage(created);
      this.chatId = chatId;
    }
    const [connected, , userId] = await this.api.call('vlchat_connect', this.chatId, nickname, kPresence);
    if (connected !== 0) return codeMessage(connected);
    this.userId = text(userId);
    const [started] = await this.api.call('vlchat_start', this.chatId);
    return started === 0 ? null : codeMessage(started);
  }

  // Reads the rooms and invitations again (what the events told stays where the lists agree).
  async refresh() {
    if (this.chatId === null) return;
    const [roomsCode, roomsText] = await this.api.call('vlchat_getRooms', this.chatId);
    const [invitesCode, invitesText] = await this.api.call('vlchat_getInvites', this.chatId);
    if (roomsCode === 0 || roomsCode === 5) {
      const list = parsed(roomsText, []);
      const next = new Map();
      for (const room of (Array.isArray(list) ? list : []).map(roomOf).filter(Boolean)) {
        next.set(room.id, { ...room, messages: this.rooms.get(room.id)?.messages || [] });
      }
      this.rooms = next;
    }
    if (invitesCode === 0 || invitesCode === 5) {
      const list = parsed(invitesText, []);
      this.invites = new Map();
      for (const item of Array.isArray(list) ? list : []) {
        const id = roomIdOf(item);
        if (id !== '' && !this.rooms.has(id)) this.invites.set(id, { id, inviter: text(item.inviter), name: text(item.name) });
      }
    }
    if (this.shownRoom !== '' && !this.rooms.has(this.shownRoom)) this.shownRoom = '';
    if (this.shownRoom === '' && this.rooms.size > 0) this.shownRoom = this.rooms.keys().next().value;
    this.notify();
  }

  // The library's answer of a room action: the message of a refusal, or null.
  async ask(name, ...args) {
    if (this.state !== ChatState.Ready) return message('chatRooms.error.notLoggedIn');
    const [code, result] = await this.api.call(name, this.chatId, ...args);
    return code === 0 ? { result } : codeMessage(code);
  }

  createRoom(name) {
    return runAction(this, 'create', async () => {
      const answer = await this.ask('vlchat_createRoom', JSON.stringify({ name: text(name) }));
      if (!('result' in answer)) return answer;
      const id = roomIdOf(parsed(answer.result, null));
      if (id !== '' && !this.rooms.has(id)) this.rooms.set(id, { id, name: text(name), members: [this.userId], messages: [] });
      if (id !== '') this.shownRoom = id;
      return message('chatRooms.created', { name: text(name) }, false);
    }, () => message('chatRooms.error.failed'));
  }

  invite(roomId, userId) {
    const user = text(userId).trim();
    return runAction(this, 'invite', async () => {
      // A chat user id is "@name:server"; anything else the chat server would refuse later.
      if (!/^@[^:\s]+:\S+$/.test(user)) return message('chatRooms.error.badUser');
      const answer = await this.ask('vlchat_inviteToRoom', roomId, user);
      return 'result' in answer ? message('chatRooms.invited', { user }, false) : answer;
    }, () => message('chatRooms.error.failed'));
  }

  join(roomId) {
    return runAction(this, 'join', async () => {
      const answer = await this.ask('vlchat_joinRoom', roomId, '');
      if (!('result' in answer)) return answer;
      const invite = this.invites.get(roomId);
      this.invites.delete(roomId);
      if (!this.rooms.has(roomId)) {
        this.rooms.set(roomId, { id: roomId, name: invite ? invite.name : '', members: [this.userId], messages: [] });
      }
      this.shownRoom = roomId;
      await this.refresh();
      return null;
    }, () => message('chatRooms.error.failed'));
  }

  leave(roomId) {
    return runAction(this, 'leave', async () => {
      const answer = await this.ask('vlchat_leaveRoom', roomId);
      if (!('result' in answer)) return answer;
      this.dropRoom(roomId);
      return null;
    }, () => message('chatRooms.error.failed'));
  }

  showRoom(roomId) {
    if (!this.rooms.has(roomId)) return;
    this.shownRoom = roomId;
    this.unread.delete(roomId);
    this.notify();
  }

  // Writes `body` in a room; answers the message of a refusal or null.
  async send(roomId, body) {
    if (text(body) === '') return null;
    const answer = await this.ask('vlchat_sendMessage', roomId, body);
    return 'result' in answer ? null : answer;
  }

  setDraft(roomId, body) {
    if (body === '') this.drafts.delete(roomId); else this.drafts.set(roomId, body);
  }

  // Sends the room's line, which empties at once; a text the chat refuses goes back into the line (before what
  // was written since) and the refusal shows.
  async sendDraft(roomId) {
    const body = this.drafts.get(roomId) || '';
    if (body.trim() === '') return;
    this.setDraft(roomId, '');
    this.notify();
    const refusal = await this.send(roomId, body).catch(() => message('chatRooms.error.failed'));
    if (!refusal) return;
    const since = this.drafts.get(roomId) || '';
    this.setDraft(roomId, since === '' ? body : `${body} ${since}`);
    this.message = refusal;
    this.notify();
  }

  dropRoom(roomId) {
    this.rooms.delete(roomId);
    this.unread.delete(roomId);
    if (this.shownRoom === roomId) this.shownRoom = this.rooms.size > 0 ? this.rooms.keys().next().value : '';
    this.notify();
  }

  // ---- the chat library's events for this connection ----

  onRoom(data) {
    const room = roomOf(parsed(data, null));
    if (!room) return;
    const known = this.rooms.get(room.id);
    this.rooms.set(room.id, { ...room, name: room.name || (known ? known.name : ''), messages: known ? known.messages : [] });
    this.invites.delete(room.id);
    if (this.shownRoom === '') this.shownRoom = room.id;
    this.notify();
  }

  onLeft(data) {
    const id = roomIdOf(parsed(data, null));
    if (id !== '') this.dropRoom(id);
  }

  onInvited(data) {
    const value = parsed(data, null);
    const id = roomIdOf(value);
    if (id === '' || this.rooms.has(id)) return;
    this.invites.set(id, { id, inviter: text(value.inviter), name: text(value.name) });
    this.notify();
  }

  onRoomEvent(data) {
    const event = messageOf(parsed(data, null));
    if (!event) return;
    const room = this.rooms.get(event.room);
    if (!room || room.messages.some((m) => m.id === event.id)) return;
    room.messages.push({ id: event.id, sender: event.sender, type: event.type, body: event.body,
      attachment: event.attachment, own: event.sender === this.userId });
    if (room.messages.length > kRoomMessageLimit) room.messages.splice(0, room.messages.length - kRoomMessageLimit);
    if (event.room !== this.shownRoom && event.sender !== this.userId) {
      this.unread.set(event.room, (this.unread.get(event.room) || 0) + 1);
    }
    this.notify();
  }

  onReset() {
    this.state = ChatState.Failed;
    this.message = message('chatRooms.error.reset');
    this.notify();
  }
}

// The chats of all server tabs of one page API, and the routing of the chat events to them by chat id.
// The chats of every server tab; a change of any of them is the registry's change.
export class ServerChats extends Observable {
  constructor(api) {
    super();
    this.api = api;
    this.chats = new Map();   // voice connection id -> ServerChat
    // Attachments an earlier page left between their upload and their send: each chat says so, as it is made.
    this.sending = new SendingAttachments(api);
    this.left = null;
    this.sending.load().then((left) => {
      this.left = left;
      for (const chat of this.chats.values()) chat.attachments.takeInterrupted(left);
    });
    const route = (handle) => (chatId, ...values) => {
      const chat = [...this.chats.values()].find((c) => c.chatId !== null && c.chatId === chatId);
      if (chat) handle(chat, ...values);
    };
    api.on('vlchat_onRoomCreated', route((chat, data) => chat.onRoom(data)));
    api.on('vlchat_onRoomUpdated', route((chat, data) => chat.onRoom(data)));
    api.on('vlchat_onRoomLeft', route((chat, data) => chat.onLeft(data)));
    api.on('vlchat_onInvitedToRoom', route((chat, data) => chat.onInvited(data)));
    api.on('vlchat_onRoomEvent', route((chat, data) => chat.onRoomEvent(data)));
    api.on('vlchat_onReset', route((chat) => chat.onReset()));
    api.on('vlchat_onReloginFailed', route((chat) => chat.onReset()));
  }

  of(sessionId) {
    let chat = this.chats.get(sessionId);
    if (!chat) {
      chat = new ServerChat(this.api, sessionId, this.sending);
      chat.subscribe(() => this.notify());
      this.chats.set(sessionId, chat);
      if (this.left) chat.attachments.takeInterrupted(this.left);
    }
    return chat;
  }

  // Ends the chat connections of tabs that are gone (`liveIds`: the voice connection ids of the open tabs).
  prune(liveIds) {
    for (const [sessionId, chat] of this.chats) {
      if (liveIds.has(sessionId)) continue;
      this.chats.delete(sessionId);
      if (chat.chatId !== null) this.api.call('vlchat_destroy', chat.chatId).catch(() => {});
    }
  }

  // The attachments of a tab's chat on their way ([{kind, name}]; none for null, a transfer of no tab): a close or
  // a disconnect would cut them.
  transfersOf(sessionId) {
    const chat = sessionId === null ? null : this.chats.get(sessionId);
    return chat ? chat.attachments.running() : [];
  }

  // The logged-in chat of a tab ({chatId, userId}) or null.
  loggedIn(sessionId) {
    const chat = this.chats.get(sessionId);
    return chat ? chat.loggedIn : null;
  }
}
