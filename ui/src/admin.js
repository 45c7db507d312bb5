// The administration of one server connection, as far as the person's rights on the server reach: its bans,
// its privilege keys and the server groups they grant, its temporary passwords, the groups' members and
// permissions, and the clients its database knows. Requests go out through the server domain; the
// server answers each with a code (its refusal, e.g. missing rights, is shown as the error text); the ban
// list itself arrives as the "banList" event, the groups as "groupInfo".
import { Observable } from './observable.js';

// Key types of a privilege key: a server group, or a channel group in one channel.
export const kServerGroupKey = 0;
// The kinds of group ("groupInfo" types, and the kinds of their permission lists).
export const GroupKind = { Server: 0, Channel: 1 };
// The most bans, and database clients, one list asks for.
const kBanPage = 500;
const kDatabasePage = 200;
// The server's answer to a list request that found nothing: an empty list, not an error.
const kEmptyResult = 0x0501;

function text(value) {
  return typeof value === 'string' ? value : '';
}

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? Math.floor(n) : 0;
}

// Orders two decimal texts of unsigned 64-bit numbers; one that is not a number comes last.
function compareIds(a, b) {
  const value = (t) => (/^\d+$/.test(t) ? BigInt(t) : null);
  const x = value(a);
  const y = value(b);
  if (x === null || y === null) return (x === null) - (y === null);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Groups of "groupInfo" type 0 that a key can grant: regular ones (type 1) the server keeps; templates and
// query groups are not for people.
export function grantableGroups(groups) {
  return groups.filter((g) => g.type === 1);
}

export class ServerAdmin extends Observable {
  // `errorText(code)` answers the text of a library or server error code.
  constructor(api, errorText, connectionId) {
    super();
    this.api = api;
    this.errorText = errorText;
    this.connectionId = connectionId;
    this.bans = null;       // null until the first list: {total, list: [{id, ip, name, uid, reason, duration, ...}]}
    this.keys = null;       // null until the first list: [{key, type, groupId, channelId, created, description}]
    this.passwords = null;  // null until the first list: [{password, description, creator, start, end}]
    this.database = null;   // null until the first list: {total, list: [{id, uid, lastNickname, lastConnected, ...}]}
    this.search = '';       // the pattern of the database list shown ('' for all)
    this.groups = [];       // server groups: [{id, name, type, sortId}], by their sort ids
    this.channelGroups = [];   // channel groups, the same way
    this.members = null;    // the members of one server group: {groupId, list: [{databaseId, nickname, uid}]}
    this.catalogue = new Map();   // permission id -> {id, name, description}, as the server names them
    this.permissions = null;      // one group's: {kind, groupId, list: [{id, name, value, negated, skip}]}
  }

  async failure(code) {
    return code === 0 || code === kEmptyResult ? '' : this.errorText(code);
  }

  // Each request answers '' or the error text to show.
  // A request whose answer is a code and a value: ['', the value] for code 0, else [the error text, null].
  async request(name, ...args) {
    try {
      const [code, value] = await this.api.call(name, ...args);
      if ((Number(code) >>> 0) === kEmptyResult) return ['', null];
      return Number(code) === 0 ? ['', value] : [await this.failure(Number(code) >>> 0), null];
    } catch (error) {
      return [String(error.message || error), null];
    }
  }

  ask(name, ...args) {
    return this.askWith(name, this.connectionId, ...args);
  }

  // The permission requests name what they change before the connection.
  async askWith(name, ...args) {
    try {
      const [code] = await this.api.call(name, ...args);
      return this.failure(Number(code) >>> 0);
    } catch (error) {
      return String(error.message || error);
    }
  }

  onBanList(payload) {
    const list = (Array.isArray(payload.data) ? payload.data : [])
      .filter((b) => b && typeof b === 'object' && Number.isFinite(Number(b.id)))
      .map((b) => ({ id: Number(b.id), ip: text(b.ip), name: text(b.name), uid: text(b.uid), reason: text(b.reason),
        duration: count(b.duration), created: count(b.created), creatorName: text(b.creatorName),
        lastNickname: text(b.lastNickname), enforcedCount: count(b.enforcedCount) }));
    this.bans = { total: count(payload.totalCount), list };
    this.banListCame = true;
    this.notify();
  }

  onGroups(payload) {
    const kind = Number(payload.type);
    if (kind !== GroupKind.Server && kind !== GroupKind.Channel) return;
    this[kind === GroupKind.Server ? 'groups' : 'channelGroups'] = (Array.isArray(payload.data) ? payload.data : [])
      .filter((g) => g && typeof g === 'object' && text(g.id) !== '')
      .map((g) => ({ id: g.id, name: text(g.name), type: Number(g.type), sortId: text(g.sortId) }))
      .sort((a, b) => compareIds(a.sortId, b.sortId) || compareIds(a.id, b.id));
    this.notify();
  }

  // One member of the group whose members were asked for (each member comes as an event of its own).
  onGroupMember(payload) {
    const shown = this.members;
    if (!shown || text(payload.serverGroupId) !== shown.groupId || text(payload.databaseId) === '') return;
    if (shown.list.some((m) => m.databaseId === payload.databaseId)) return;
    shown.list.push({ databaseId: payload.databaseId, nickname: text(payload.nickname), uid: text(payload.uid) });
    this.notify();
  }

  // The server's permission catalogue ("permissionList", sent once the connection is established).
  onCatalogue(payload) {
    this.catalogue = new Map();
    for (const entry of Array.isArray(payload.data) ? payload.data : []) {
      if (!entry || typeof entry !== 'object' || !Number.isInteger(Number(entry.id)) || text(entry.name) === '') continue;
      this.catalogue.set(Number(entry.id), { id: Number(entry.id), name: entry.name, description: text(entry.description) });
    }
    this.notify();
  }

  permissionName(id) {
    const entry = this.catalogue.get(Number(id));
    return entry ? entry.name : String(id);
  }

  groupName(id, kind = GroupKind.Server) {
    const group = (kind === GroupKind.Server ? this.groups : this.channelGroups).find((g) => g.id === String(id));
    return group ? group.name : String(id);
  }

  // ---- bans ----

  // The bans come as the "banList" event before the request is answered; a server without bans answers
  // with no list at all (or "empty result"), which is an empty list.
  async loadBans() {
    this.banListCame = false;
    const error = await this.ask('getBanList', 0, kBanPage);
    if (error === '' && !this.banListCame) {
      this.bans = { total: 0, list: [] };
      this.notify();
    }
    return error;
  }

  // {ip, name, uid, reason, seconds}: at least one of the three patterns; 0 seconds bans for ever.
  async addBan({ ip = '', name = '', uid = '', reason = '', seconds = 0 }) {
    const error = await this.ask('createBan', ip.trim(), name.trim(), uid.trim(), '', String(count(seconds)), reason);
    return error !== '' ? error : this.loadBans();
  }

  async removeBan(id) {
    const error = await this.ask('deleteBan', Number(id));
    return error !== '' ? error : this.loadBans();
  }

  // ---- privilege keys ----

  async loadKeys() {
    const [error, keys] = await this.request('requestPrivilegeKeys', this.connectionId);
    if (error !== '') return error;
    this.keys = (Array.isArray(keys) ? keys : []).filter((k) => k && typeof k === 'object' && text(k.key) !== '')
      .map((k) => ({ key: k.key, type: Number(k.type), groupId: text(k.groupId), channelId: text(k.channelId),
        created: count(k.created), description: text(k.description) }));
    this.notify();
    return '';
  }

  async addKey(groupId, description) {
    const error = await this.ask('addPrivilegeKey', kServerGroupKey, String(groupId), '', description);
    return error !== '' ? error : this.loadKeys();
  }

  async removeKey(key) {
    const error = await this.ask('deletePrivilegeKey', key);
    return error !== '' ? error : this.loadKeys();
  }

  // ---- temporary server passwords ----

  async loadPasswords() {
    const [error, result] = await this.request('requestTemporaryPasswords', this.connectionId);
    if (error !== '') return error;
    const list = result && Array.isArray(result.passwords) ? result.passwords : [];
    this.passwords = list.filter((p) => p && typeof p === 'object' && text(p.password) !== '')
      .map((p) => ({ password: p.password, description: text(p.description), creator: text(p.creator_nickname),
        start: count(p.start), end: count(p.end) }));
    this.notify();
    return '';
  }

  // A password that lets a client in for `seconds` from now.
  async addPassword({ password, seconds, description = '' }) {
    const error = await this.ask('addTemporaryPassword', password, count(seconds), '', '', description);
    return error !== '' ? error : this.loadPasswords();
  }

  async removePassword(password) {
    const error = await this.ask('delTemporaryPassword', password);
    return error !== '' ? error : this.loadPasswords();
  }

  // ---- the client database ----

  // Lists the database's clients, or with a pattern those whose nickname contains it.
  async loadDatabase(pattern = this.search) {
    const wanted = String(pattern).trim();
    const [error, result] = wanted === ''
      ? await this.request('getAllClients', this.connectionId, '0', kDatabasePage)
      : await this.request('searchDatabaseClient', this.connectionId, wanted, false);
    if (error !== '') return error;
    const answer = result && typeof result === 'object' ? result : {};
    const rows = wanted === '' ? answer.clients : answer.result;
    const list = (Array.isArray(rows) ? rows : []).filter((c) => c && typeof c === 'object' && Number.isFinite(Number(c.id)))
      .map((c) => ({ id: Number(c.id), uid: text(c.uid), lastNickname: text(c.lastNickname),
        lastConnected: count(c.lastConnected), totalConnections: count(c.totalConnections), ip: text(c.ip) }));
    this.search = wanted;
    this.database = { total: wanted === '' ? count(answer.totalClients) : list.length, list };
    this.notify();
    return '';
  }

  async removeClient(databaseId) {
    const error = await this.ask('deleteClient', String(databaseId));
    return error !== '' ? error : this.loadDatabase();
  }

  // ---- server group members ----

  loadMembers(groupId) {
    this.members = { groupId: String(groupId), list: [] };
    this.notify();
    return this.ask('requestServerGroupClientList', String(groupId), true);
  }

  // Adds (or with `add` false removes) the database client to the group, then lists its members again.
  async setMember(groupId, databaseId, add) {
    const error = await this.ask('requestServerGroupClientAction', add, String(groupId), String(databaseId));
    return error !== '' ? error : this.loadMembers(groupId);
  }

  // Gives the database client the channel group in that channel (a client has one channel group per channel).
  setChannelGroup(groupId, channelId, databaseId) {
    return this.ask('requestChannelGroupClientSet', [String(groupId)], [String(channelId)], [String(databaseId)]);
  }

  // ---- group permissions ----

  async loadPermissions(groupId, kind = GroupKind.Server) {
    const [error, map] = await this.request('requestPermissions', kind, this.connectionId, String(groupId), '0');
    if (error !== '') return error;
    const list = Object.entries(map && typeof map === 'object' ? map : {})
      .filter(([id, p]) => /^\d+$/.test(id) && p && typeof p === 'object')
      .map(([id, p]) => ({ id: Number(id), name: this.permissionName(id), value: Number(p.value) || 0,
        negated: p.negated === true, skip: p.skip === true }))
      .sort((a, b) => a.name.localeCompare(b.name) || a.id - b.id);
    this.permissions = { kind, groupId: String(groupId), list };
    this.notify();
    return '';
  }

  // Gives the group the permission with that value (replacing its value when it has it).
  async setPermission(groupId, permissionId, value, kind = GroupKind.Server) {
    const change = { [String(permissionId)]: { value: Number(value), negated: false, skip: false } };
    const error = await this.askWith('requestPermissionsAdd', kind, this.connectionId, String(groupId), '0', false, change);
    return error !== '' ? error : this.loadPermissions(groupId, kind);
  }

  async removePermission(groupId, permissionId, kind = GroupKind.Server) {
    const error = await this.askWith('requestPermissionsDel', kind, this.connectionId, String(groupId), '0', false,
      [Number(permissionId)]);
    return error !== '' ? error : this.loadPermissions(groupId, kind);
  }

  // The groups come as events; the requests themselves have no answer.
  loadGroups() {
    this.api.send('requestServerGroupList', this.connectionId);
    this.api.send('requestChannelGroupList', this.connectionId);
  }
}
