// The chat homebase as the settings show it: where the person's chat account lives when someone writes to
// them (nowhere, the account's central chat, or the chat of a voice server they are connected to), the
// choice of it, and whether a voice server keeps them as one of its homebase members. Each answer becomes a
// text key of locales/. Knows nothing of the DOM; the settings' homebase panel subscribes.
import { Observable, runAction } from './observable.js';

// The homebase kinds, in the numbers of the native side.
export const HomebaseType = { None: 0, Server: 1, Central: 2 };
const kTypeNames = { 0: 'none', 1: 'server', 2: 'central' };

// The answers a homebase change can get that the page words itself; any other code is the voice server's or
// the voice library's, worded by the library's error text.
const kSetErrors = {
  1: 'undefined', 7: 'centralRefused', 12: 'noVoiceConnection', 1538: 'invalidParameter', 1540: 'unreadableServer',
  1794: 'notConnected', 1796: 'notPossible', 4610: 'accountNeeded',
};

const kAccountNeeded = `homebase.error.${kSetErrors[4610]}`;

// A message: a text key, its values and whether it reports a failure.
const message = (key, values = {}, error = true) => ({ key, values, error });
const text = (value) => (typeof value === 'string' ? value : '');

// What the page has of a voice server to make its chat the homebase: the voice connection, the own client's
// database id there, the identity it connected with, the server's identifier, and the chat connection with
// the chat user id it logged in as. Null when anything is missing.
export function serverSource({ connectionId, clientDatabaseId, identity, serverId, chatId, matrixId } = {}) {
  const count = (value) => Number.isInteger(value) && value > 0;
  if (!count(connectionId) || !count(clientDatabaseId) || !Number.isInteger(chatId) || chatId < 0) return null;
  if (text(serverId) === '' || text(matrixId) === '' || typeof identity !== 'string') return null;
  return { connectionId, clientDatabaseId, identity, serverId, chatId, matrixId };
}

export class ChatHomebase extends Observable {
  // `errorText(code)`: the library's text of a code the page does not word itself (a promise of a text).
  constructor(api, errorText = null) {
    super();
    this.api = api;
    this.errorText = errorText;
    this.current = null;     // {type, url, displayName, address, port, serverId, identity}; null until read
    this.busy = '';          // the action whose answer is awaited ('' none)
    this.message = null;     // the last action's outcome: {key, values, error}
    this.registered = new Map();   // voice connection id -> whether that server keeps the own client as member
    this.reads = 0;          // the latest read asked for; older answers are dropped
    // Signing in or out answers a refusal that asked for it, and may move the homebase (the account's choice).
    api.on('onAccountStatusChanged', () => {
      if (this.message && this.message.key === kAccountNeeded) this.message = null;
      if (this.reads > 0) this.load().catch(() => {});
      else this.notify();
    });
  }

  async load() {
    const read = ++this.reads;
    let data;
    try {
      [data] = await this.api.call('vlchat_getHomebaseData');
    } catch (error) {
      data = null;
    }
    if (read !== this.reads) return;
    if (!data || typeof data !== 'object' || !(Number(data.type) in kTypeNames)) {
      this.current = null;
      this.message = message('homebase.error.unreadable');
    } else {
      this.current = {
        type: Number(data.type), url: text(data.url), displayName: text(data.display_name), address: text(data.address),
        port: Number.isInteger(data.port) ? data.port : 0, serverId: text(data.serverId), identity: text(data.identity),
      };
    }
    this.notify();
  }

  get type() {
    return this.current ? this.current.type : null;
  }

  // The text of a homebase change's answer.
  async setMessage(code, type) {
    if (code === 0) return message(`homebase.set.${kTypeNames[type]}`, {}, false);
    if (kSetErrors[code]) return message(`homebase.error.${kSetErrors[code]}`);
    const libraryText = this.errorText ? await this.errorText(code).catch(() => '') : '';
    return libraryText ? message('homebase.error.server', { text: libraryText }) : message('homebase.error.code', { code });
  }

  // Sets the homebase to `type`; a voice server's chat needs its `source` (serverSource above).
  choose(type, source = null) {
    return runAction(this, 'set', async () => {
      const request = { type };
      if (type === HomebaseType.Server) {
        if (!source) return message('homebase.error.noServerChat');
        Object.assign(request, {
          matrixId: source.matrixId, vlChatId: source.chatId, scHandlerId: source.connectionId,
          clientDatabaseId: source.clientDatabaseId, identity: source.identity, serverId: source.serverId,
        });
      }
      const [code] = await this.api.call('vlchat_homebaseSet', request);
      await this.load();
      if (code === 0 && type === HomebaseType.Server) this.registered.set(source.connectionId, true);
      return this.setMessage(code, type);
    }, () => message('homebase.error.failed'));
  }

  // The voice connection of a server tab with the own client's database id there (read from the library);
  // null when the library does not know the own client.
  async memberOf(session) {
    if (!session) return null;
    let databaseId = 0;
    try {
      const [code, info] = await this.api.call('getClientInfo', session.id, session.ownId);
      if (code === 0 && info && typeof info === 'object') databaseId = Number(info.databaseId);
    } catch (error) { /* not known */ }
    if (!Number.isInteger(databaseId) || databaseId <= 0) return null;
    return { connectionId: session.id, clientDatabaseId: databaseId };
  }

  // What a server tab offers to make its chat the homebase: memberOf above, the identity it connected with,
  // the server's identifier, and its logged-in chat connection `chat` ({chatId, userId}). Null when the tab
  // has no logged-in chat or the library does not know the own client.
  async sourceOf(session, chat) {
    if (!session || !chat) return null;
    const member = await this.memberOf(session);
    if (!member) return null;
    const identity = session.settings && typeof session.settings.identity === 'string' ? session.settings.identity : '';
    return serverSource({ ...member, identity, serverId: text(session.server && session.server.uniqueIdentifier),
      chatId: chat.chatId, matrixId: chat.userId });
  }

  // Asks the voice server whether it keeps the own client as a homebase member.
  checkRegistered(member) {
    return runAction(this, 'check', async () => {
      if (!member) return message('homebase.error.noMember');
      const [code, isSet] = await this.api.call('vlchat_homebaseIsSet', member.connectionId, member.clientDatabaseId);
      if (code !== 0) return this.setMessage(code, null);
      this.registered.set(member.connectionId, isSet === true);
      return null;
    }, () => message('homebase.error.failed'));
  }

  // Has the voice server forget the own client as a homebase member (the stored choice stays what it is).
  unregister(member) {
    return runAction(this, 'unregister', async () => {
      if (!member) return message('homebase.error.noMember');
      const [code] = await this.api.call('vlchat_homebaseDel', member.connectionId, member.clientDatabaseId);
      if (code !== 0) return this.setMessage(code, null);
      this.registered.set(member.connectionId, false);
      return message('homebase.unregistered', {}, false);
    }, () => message('homebase.error.failed'));
  }
}
