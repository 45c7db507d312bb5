// The bookmarks as the page sees them: the folders and bookmarks the native side lists (read again on every
// "bookmarksChangedEvent"), the open form, and the outcome of each change as a text key of locales/. Every
// change goes out as item actions in one call. Knows nothing of the DOM; the bookmarks page subscribes.
//
// A bookmark's server password is never kept here: the listing's copy is dropped as it is read (only whether
// there is one stays), and an edit or a connection reads the stored bookmark again just for its call.
import { Observable, runAction } from './observable.js';
import { parseAddress, formatAddress, kDefaultPort } from './address.js';

// The item kinds and actions of the account's item actions.
export const kBookmarkItem = 0;
export const kFolderItem = 6;
export const ItemAction = { Delete: 0, Add: 1, Update: 2 };

// The item actions' refusals the page names; any other code is shown by its number.
const kActionErrors = { 1: 'refused', 2: 'unknownKind', 1538: 'invalid' };

const message = (key, values = {}, error = true) => ({ key, values, error });
const text = (value) => (typeof value === 'string' ? value : '');

export function actionMessage(code) {
  return kActionErrors[code] ? message(`bookmarks.error.${kActionErrors[code]}`) : message('bookmarks.error.code', { code });
}

const byName = (a, b) => a.name.localeCompare(b.name) || a.uuid.localeCompare(b.uuid);

// The listing's entries with a uuid, as the page keeps them (no password among them).
function readFolders(list) {
  return (Array.isArray(list) ? list : []).filter((f) => f && typeof f.uuid === 'string' && f.uuid !== '')
    .map((f) => ({ uuid: f.uuid, name: text(f.name), parentId: text(f.parent_id) })).sort(byName);
}

function readBookmarks(list) {
  return (Array.isArray(list) ? list : []).filter((b) => b && typeof b.uuid === 'string' && b.uuid !== '')
    .map((b) => ({
      uuid: b.uuid,
      name: text(b.name),
      address: text(b.address),
      port: Number.isInteger(b.port) && b.port > 0 && b.port < 65536 ? b.port : 0,
      nickname: text(b.nickname),
      channel: text(b.default_channel),
      identity: text(b.identity),
      parentId: text(b.parent_id),
      hasPassword: text(b.server_password) !== '',
    })).sort(byName);
}

// The text of a bookmark's server address as the form shows it.
export function addressText(bookmark) {
  if (bookmark.address === '') return '';
  return formatAddress({ address: bookmark.address, port: bookmark.port || kDefaultPort });
}

export class Bookmarks extends Observable {
  constructor(api) {
    super();
    this.api = api;
    this.folders = [];        // {uuid, name, parentId}
    this.bookmarks = [];      // {uuid, name, address, port, nickname, channel, identity, parentId, hasPassword}
    this.loaded = false;
    this.busy = '';           // the change whose answer is awaited ('' none)
    this.message = null;      // the last change's outcome: {key, values, error}
    this.form = null;         // the open form: {kind: 'folder' | 'bookmark', uuid ('' a new one), parentId}
    this.confirming = '';     // the uuid whose deletion waits for the person's word
    this.loads = 0;           // the latest listing asked for; an older answer is dropped
    api.on('bookmarksChangedEvent', (tree) => this.onTree(tree));
  }

  async load() {
    const asked = ++this.loads;
    try {
      const [code, tree] = await this.api.call('getBookmarks');
      if (asked !== this.loads) return;
      if (code === 0) this.onTree(tree);
      else this.show(message('bookmarks.error.load', { code }));
    } catch (error) {
      if (asked === this.loads) this.show(message('bookmarks.error.reason', { reason: reasonOf(error) }));
    }
  }

  onTree(tree) {
    if (!tree || typeof tree !== 'object') return;
    this.loads += 1;   // this tree is newer than any listing still on its way
    this.folders = readFolders(tree.folders);
    this.bookmarks = readBookmarks(tree.bookmarks);
    this.loaded = true;
    const known = (uuid) => this.folders.some((f) => f.uuid === uuid) || this.bookmarks.some((b) => b.uuid === uuid);
    if (this.form && this.form.uuid !== '' && !known(this.form.uuid)) this.form = null;
    if (this.confirming !== '' && !known(this.confirming)) this.confirming = '';
    this.notify();
  }

  show(outcome) {
    this.message = outcome;
    this.notify();
  }

  // A folder's own entries: its folders and bookmarks (the top level for ''; an entry whose folder is
  // not listed shows there too).
  childrenOf(parentId) {
    const top = parentId === '';
    const here = (entry) => entry.parentId === parentId ||
      (top && !this.folders.some((f) => f.uuid === entry.parentId));
    return { folders: this.folders.filter(here), bookmarks: this.bookmarks.filter(here) };
  }

  bookmark(uuid) { return this.bookmarks.find((b) => b.uuid === uuid) || null; }

  folder(uuid) { return this.folders.find((f) => f.uuid === uuid) || null; }

  // Opens the form of a new folder or bookmark (in `parentId`), or of the bookmark `uuid`.
  open(kind, uuid = '', parentId = '') {
    const edited = uuid !== '' ? this.bookmark(uuid) : null;
    this.form = { kind, uuid: edited ? uuid : '', parentId: edited ? edited.parentId : parentId };
    this.message = null;
    this.confirming = '';
    this.notify();
  }

  close() {
    this.form = null;
    this.notify();
  }

  confirmDelete(uuid) {
    this.confirming = uuid;
    this.notify();
  }

  // Runs one change: marks it busy, clears the last outcome, shows what `work` answers (a message or null).
  run(name, work) {
    return runAction(this, name, work, (reason) => message('bookmarks.error.reason', { reason }));
  }

  // Sends the actions; on success the form closes and the listing is read again (the change event may
  // come before or after the answer).
  async apply(actions, done) {
    const [code] = await this.api.call('applySyncableItemActions', actions);
    if (code !== 0) return actionMessage(code);
    this.form = null;
    this.confirming = '';
    await this.load();
    return done;
  }

  addFolder({ name = '', parentId = '' }) {
    return this.run('folder', async () => {
      const label = name.trim();
      if (label === '') return message('bookmarks.error.noName');
      return this.apply([{ action: ItemAction.Add, object_type: kFolderItem, object: { name: label, parent_id: parentId } }],
        message('bookmarks.folderAdded', { name: label }, false));
    });
  }

  // Adds a bookmark (`uuid` '') or changes the bookmark `uuid`. The form's values: address ("host[:port]"),
  // name (the address when empty), nickname, password (for a change, empty keeps the stored one), channel.
  // The password goes into this call only.
  saveBookmark({ uuid = '', address = '', name = '', nickname = '', password = '', channel = '', parentId = '' }) {
    return this.run('bookmark', async () => {
      const target = parseAddress(address.trim());
      if (!target) return message('bookmarks.error.badAddress');
      const label = name.trim() || formatAddress(target);
      const own = { name: label, address: target.address, port: target.port, nickname: nickname.trim(),
        default_channel: channel };
      if (uuid === '') {
        return this.apply([{ action: ItemAction.Add, object_type: kBookmarkItem,
          object: { ...own, server_password: password, parent_id: parentId } }],
        message('bookmarks.added', { name: label }, false));
      }
      // An update stores what its map holds: the stored bookmark's other keys go with it.
      const stored = await this.stored(uuid);
      if (!stored) return message('bookmarks.error.gone');
      const object = { ...stored, ...own };
      if (password !== '') object.server_password = password;
      return this.apply([{ action: ItemAction.Update, object_type: kBookmarkItem, object }],
        message('bookmarks.saved', { name: label }, false));
    });
  }

  // Deletes the bookmark or the folder `uuid`; a folder goes with everything in it, in one batch.
  remove(uuid) {
    return this.run('delete', async () => {
      const bookmark = this.bookmark(uuid);
      const folder = bookmark ? null : this.folder(uuid);
      if (!bookmark && !folder) return message('bookmarks.error.gone');
      const actions = [];
      const collect = (folderId) => {
        for (const b of this.bookmarks.filter((e) => e.parentId === folderId)) {
          actions.push({ action: ItemAction.Delete, object_type: kBookmarkItem, object: { uuid: b.uuid } });
        }
        for (const f of this.folders.filter((e) => e.parentId === folderId)) collect(f.uuid);
        actions.push({ action: ItemAction.Delete, object_type: kFolderItem, object: { uuid: folderId } });
      };
      if (bookmark) actions.push({ action: ItemAction.Delete, object_type: kBookmarkItem, object: { uuid } });
      else collect(uuid);
      const name = (bookmark || folder).name;
      return this.apply(actions, message('bookmarks.deleted', { name }, false));
    });
  }

  // The stored bookmark as the native side lists it now (its password included), or null.
  async stored(uuid) {
    const [code, tree] = await this.api.call('getBookmarks');
    if (code !== 0 || !tree || !Array.isArray(tree.bookmarks)) return null;
    return tree.bookmarks.find((b) => b && b.uuid === uuid) || null;
  }

  // Connects to the bookmark's server as the connect dialog does (`client.connect`), with the bookmark's
  // nickname (the person's own when it has none), password, channel and identity; answers the session, or
  // null when it could not start (the reason is the message).
  async connect(uuid, client) {
    let session = null;
    await this.run('connect', async () => {
      const stored = await this.stored(uuid);
      if (!stored) return message('bookmarks.error.gone');
      const port = Number.isInteger(stored.port) && stored.port > 0 && stored.port < 65536 ? stored.port : kDefaultPort;
      const target = text(stored.address) !== '' ? parseAddress(formatAddress({ address: stored.address, port })) : null;
      if (!target) return message('bookmarks.error.badAddress');
      session = await client.connect({ target, nickname: text(stored.nickname) || client.nickname,
        serverPassword: text(stored.server_password), channel: text(stored.default_channel),
        channelPassword: text(stored.default_channel_password), identity: text(stored.identity) });
      return null;
    });
    return session;
  }
}

function reasonOf(error) {
  return String((error && error.message) || error);
}
