// The bookmarks as the page sees them: the folders and bookmarks the native side lists (read again on every
// "bookmarksChangedEvent"), the open form, and the outcome of each change as a text key of locales/. Every
// change goes out as item actions in one call. Knows nothing of the DOM; the bookmarks page subscribes.
//
// The entries of one folder (folders and bookmarks alike) keep the person's order as a chain: each entry's
// sort_order names the next one there, the last has none. The native side relinks the chain itself: an update
// that keeps both parent_id and sort_order leaves it alone; any other update takes the entry out and links it
// in before the entry its sort_order names (at the end of its folder when that is empty).
//
// A bookmark's passwords never reach the page: the listing says only whether there are any, an edit sends a
// password only when the person typed one (the native side keeps the stored one otherwise), and a connection
// from a bookmark names it, so that the native side adds its passwords for the bookmark's own server.
import { Observable, runAction } from './observable.js';
import { parseAddress, formatAddress, kDefaultPort } from './address.js';
import { FormDrafts } from './form_drafts.js';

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

// The listing's entries with a uuid, as the page keeps them (no password among them). A uuid listed twice
// is kept once, so no entry is drawn twice.
function unique(list) {
  const seen = new Set();
  return (Array.isArray(list) ? list : []).filter((e) => e && typeof e.uuid === 'string' && e.uuid !== '' &&
    !seen.has(e.uuid) && seen.add(e.uuid));
}

function readFolders(list) {
  return unique(list)
    .map((f) => ({ uuid: f.uuid, name: text(f.name), parentId: text(f.parent_id), sortOrder: text(f.sort_order) }))
    .sort(byName);
}

function readBookmarks(list) {
  return unique(list)
    .map((b) => ({
      uuid: b.uuid,
      name: text(b.name),
      address: text(b.address),
      port: Number.isInteger(b.port) && b.port > 0 && b.port < 65536 ? b.port : 0,
      nickname: text(b.nickname),
      channel: text(b.default_channel),
      identity: text(b.identity),
      parentId: text(b.parent_id),
      sortOrder: text(b.sort_order),
      hasPassword: b.has_server_password === true,
      hasChannelPassword: b.has_default_channel_password === true,
      connectMuted: b.connect_muted === true,
    })).sort(byName);
}

// The siblings (sorted by name) in their chain's order. The chain starts at an entry no sibling names; when
// broken links leave several such starts, the one reaching most entries wins (the first by name on a tie).
// What no chain reaches (a cycle, a second entry naming the same next, a link to another folder or to
// nothing) follows in name order. Every entry comes exactly once.
export function inChainOrder(siblings) {
  const byUuid = new Map(siblings.map((e) => [e.uuid, e]));
  const named = new Set(siblings.map((e) => e.sortOrder).filter((next) => byUuid.has(next)));
  const walk = (start) => {
    const chain = [];
    const on = new Set();
    for (let e = start; e && !on.has(e.uuid); e = byUuid.get(e.sortOrder)) {
      chain.push(e);
      on.add(e.uuid);
    }
    return chain;
  };
  let best = [];
  for (const start of siblings.filter((e) => !named.has(e.uuid))) {
    const chain = walk(start);
    if (chain.length > best.length) best = chain;
  }
  const reached = new Set(best.map((e) => e.uuid));
  return [...best, ...siblings.filter((e) => !reached.has(e.uuid))];
}

// The text of a bookmark's server address as the form shows it.
export function addressText(bookmark) {
  if (bookmark.address === '') return '';
  return formatAddress({ address: bookmark.address, port: bookmark.port || kDefaultPort });
}

// Whether the passwords stored with `bookmark` still go with the address typed as `text`: the save keeps them
// only for the server they were typed for, the same host (its letters in either case) on the same port. A text
// that is no address yet changes nothing (the save refuses it).
export function keepsPasswords(bookmark, text) {
  const target = parseAddress(String(text ?? '').trim());
  if (!target) return true;
  const lower = (host) => host.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return lower(target.address) === lower(bookmark.address) && target.port === (bookmark.port || kDefaultPort);
}

export class Bookmarks extends Observable {
  constructor(api) {
    super();
    this.api = api;
    this.folders = [];        // {uuid, name, parentId, sortOrder}
    this.bookmarks = [];      // {uuid, name, address, port, nickname, channel, identity, parentId, sortOrder, hasPassword}
    this.shownIn = new Map(); // uuid -> the folder the entry is shown in ('' the top level)
    this.loaded = false;
    this.busy = '';           // the change whose answer is awaited ('' none)
    this.message = null;      // the last change's outcome: {key, values, error}
    this.form = null;         // the open form: {kind: 'folder' | 'bookmark', uuid ('' a new one), parentId}
    this.formAddress = null;  // the address typed into the open bookmark form (null: not changed yet)
    this.typed = new FormDrafts();   // what was typed into the open form, passwords apart, until saved or cancelled
    this.confirming = '';     // the uuid whose deletion waits for the person's word
    this.loads = 0;           // the latest listing asked for; an older answer is dropped
    api.on('bookmarksChangedEvent', (tree) => this.onTree(tree));
    // A choice on another installation replaced what was saved here: "saved" would stand above the other value.
    api.on('syncEditReplacedEvent', (replaced) => {
      if (!replaced || replaced.type !== kBookmarkItem || !this.message || this.message.key !== 'bookmarks.saved') return;
      this.message = message('bookmarks.replaced', { name: text(replaced.name) }, false);
      this.notify();
    });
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
    this.shownIn = placesOf(this.folders, this.bookmarks);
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

  // A folder's own entries in the person's order, folders and bookmarks mixed: [{kind, entry}] (the top
  // level for '').
  childrenOf(parentId) {
    const here = (entry) => this.placeOf(entry.uuid) === parentId;
    const siblings = [...this.folders.filter(here), ...this.bookmarks.filter(here)].sort(byName);
    return inChainOrder(siblings).map((entry) => ({ kind: this.folder(entry.uuid) ? 'folder' : 'bookmark', entry }));
  }

  // The folder the entry `uuid` is shown in ('' the top level).
  placeOf(uuid) { return this.shownIn.get(uuid) ?? ''; }

  bookmark(uuid) { return this.bookmarks.find((b) => b.uuid === uuid) || null; }

  folder(uuid) { return this.folders.find((f) => f.uuid === uuid) || null; }

  // The folders an entry can be moved into, in the tree's order: [{uuid, path}] with the names from the top
  // level down. For a folder, neither itself nor anything inside it.
  targetsFor(uuid) {
    const out = [];
    const visit = (parentId, path) => {
      for (const { kind, entry } of this.childrenOf(parentId)) {
        if (kind !== 'folder' || entry.uuid === uuid) continue;
        const own = [...path, entry.name];
        out.push({ uuid: entry.uuid, path: own });
        visit(entry.uuid, own);
      }
    };
    visit('', []);
    return out;
  }

  // Opens the form of a new folder or bookmark (in `parentId`), or of the bookmark or folder `uuid`.
  open(kind, uuid = '', parentId = '') {
    const edited = uuid === '' ? null : kind === 'folder' ? this.folder(uuid) : this.bookmark(uuid);
    this.form = { kind, uuid: edited ? uuid : '', parentId: edited ? this.placeOf(uuid) : parentId };
    this.formAddress = null;
    this.typed.clear();
    this.message = null;
    this.confirming = '';
    this.notify();
  }

  close() {
    this.form = null;
    this.formAddress = null;
    this.typed.clear();
    this.notify();
  }

  // The bookmark form's address as it is being typed: the password fields say whether what is saved stays.
  typeAddress(text) {
    if (this.formAddress === text) return;
    this.formAddress = text;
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

  // Sends the actions; on success the form closes (unless `keepForm`: a move from the list leaves a form
  // being filled in alone) and the listing is read again (the change event may come before or after the
  // answer).
  async apply(actions, done, keepForm = false) {
    const [code] = await this.api.call('applySyncableItemActions', actions);
    if (code !== 0) return actionMessage(code);
    if (!keepForm) {
      this.form = null;
      this.typed.clear();
    }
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
  // name (the address when empty), nickname, password, channel, connectMuted, channelPassword (for a change, an empty
  // password is not sent, and the native side keeps the stored one), and for a change the folder it goes to
  // (absent or where it is shown: it stays in its place). The passwords go into this call only.
  saveBookmark({ uuid = '', address = '', name = '', nickname = '', password = '', channel = '',
    channelPassword = '', connectMuted = false, parentId = '', folder }) {
    return this.run('bookmark', async () => {
      const target = parseAddress(address.trim());
      if (!target) return message('bookmarks.error.badAddress');
      const label = name.trim() || formatAddress(target);
      const own = { name: label, address: target.address, port: target.port, nickname: nickname.trim(),
        default_channel: channel, connect_muted: connectMuted === true };
      if (uuid === '') {
        return this.apply([{ action: ItemAction.Add, object_type: kBookmarkItem,
          object: { ...own, server_password: password, default_channel_password: channelPassword,
            parent_id: parentId } }],
        message('bookmarks.added', { name: label }, false));
      }
      const moved = typeof folder === 'string' && folder !== this.placeOf(uuid);
      if (moved && !this.canHold(folder, uuid)) return message('bookmarks.error.badFolder');
      // An update stores what its map holds: the stored bookmark's other keys go with it (its passwords
      // stay on the native side unless new ones are typed).
      const stored = await this.stored(uuid);
      if (!stored) return message('bookmarks.error.gone');
      const object = { ...passwordless(stored), ...own };
      if (password !== '') object.server_password = password;
      if (channelPassword !== '') object.default_channel_password = channelPassword;
      if (moved) Object.assign(object, { parent_id: folder, sort_order: '' });
      return this.apply([{ action: ItemAction.Update, object_type: kBookmarkItem, object }],
        message('bookmarks.saved', { name: label }, false));
    });
  }

  // Renames the folder `uuid` and moves it to `folder` (where it is shown: it stays in its place).
  saveFolder({ uuid = '', name = '', folder }) {
    return this.run('folder', async () => {
      const label = name.trim();
      if (label === '') return message('bookmarks.error.noName');
      const own = this.folder(uuid);
      if (!own) return message('bookmarks.error.folderGone');
      const moved = typeof folder === 'string' && folder !== this.placeOf(uuid);
      if (moved && !this.canHold(folder, uuid)) return message('bookmarks.error.badFolder');
      const place = moved ? { parent_id: folder, sort_order: '' } : { parent_id: own.parentId, sort_order: own.sortOrder };
      return this.apply([{ action: ItemAction.Update, object_type: kFolderItem, object: { uuid, name: label, ...place } }],
        message('bookmarks.folderSaved', { name: label }, false));
    });
  }

  // Whether the entry `uuid` may go into `folder`: the top level or a listed folder that is neither the
  // entry itself nor inside it.
  canHold(folder, uuid) {
    return folder === '' || this.targetsFor(uuid).some((f) => f.uuid === folder);
  }

  // Moves the entry `uuid` one place up or down among its siblings, as they are shown.
  moveUp(uuid) { return this.moveBy(uuid, -1); }

  moveDown(uuid) { return this.moveBy(uuid, 1); }

  // Up: the entry goes before the sibling now before it. Down: before the sibling after the next one (at the
  // end when the next is the last). The update carries the folder the entry is shown in, so an entry whose
  // folder is not listed is linked in where the person sees it.
  moveBy(uuid, step) {
    if (this.busy !== '') return Promise.resolve();
    return this.run('move', async () => {
      const parentId = this.placeOf(uuid);
      const siblings = this.childrenOf(parentId);
      const at = siblings.findIndex((c) => c.entry.uuid === uuid);
      if (at < 0) return message('bookmarks.error.gone');
      const { kind, entry } = siblings[at];
      if (at + step < 0 || at + step >= siblings.length) return null;
      const before = step < 0 ? siblings[at - 1] : siblings[at + 2];
      const place = { parent_id: parentId, sort_order: before ? before.entry.uuid : '' };
      let object;
      if (kind === 'folder') {
        object = { uuid, name: entry.name, ...place };
      } else {
        const stored = await this.stored(uuid);
        if (!stored) return message('bookmarks.error.gone');
        object = { ...passwordless(stored), ...place };
      }
      return this.apply([{ action: ItemAction.Update, object_type: kind === 'folder' ? kFolderItem : kBookmarkItem, object }],
        message('bookmarks.moved', { name: entry.name || (kind === 'bookmark' ? addressText(entry) : '') }, false), true);
    });
  }

  // Deletes the bookmark or the folder `uuid`; a folder goes with everything in it, in one batch.
  remove(uuid) {
    return this.run('delete', async () => {
      const bookmark = this.bookmark(uuid);
      const folder = bookmark ? null : this.folder(uuid);
      if (!bookmark && !folder) return message('bookmarks.error.gone');
      const actions = [];
      // What is shown inside the folder goes with it; that tree has no loop, so neither has this walk.
      const inside = (folderId) => (e) => this.placeOf(e.uuid) === folderId;
      const collect = (folderId) => {
        for (const b of this.bookmarks.filter(inside(folderId))) {
          actions.push({ action: ItemAction.Delete, object_type: kBookmarkItem, object: { uuid: b.uuid } });
        }
        for (const f of this.folders.filter(inside(folderId))) collect(f.uuid);
        actions.push({ action: ItemAction.Delete, object_type: kFolderItem, object: { uuid: folderId } });
      };
      if (bookmark) actions.push({ action: ItemAction.Delete, object_type: kBookmarkItem, object: { uuid } });
      else collect(uuid);
      const name = (bookmark || folder).name;
      return this.apply(actions, message('bookmarks.deleted', { name }, false));
    });
  }

  // The stored bookmark as the native side lists it now (without its passwords), or null.
  async stored(uuid) {
    const [code, tree] = await this.api.call('getBookmarks');
    if (code !== 0 || !tree || !Array.isArray(tree.bookmarks)) return null;
    return tree.bookmarks.find((b) => b && b.uuid === uuid) || null;
  }

  // Connects to the bookmark's server as the connect dialog does (`client.connect`), with the bookmark's
  // nickname (the person's own when it has none), channel and identity, muted when the bookmark says so, naming
  // the bookmark so that the native side adds its passwords; answers the session, or null when it could not
  // start (the reason is the message).
  async connect(uuid, client) {
    let session = null;
    await this.run('connect', async () => {
      const stored = await this.stored(uuid);
      if (!stored) return message('bookmarks.error.gone');
      const port = Number.isInteger(stored.port) && stored.port > 0 && stored.port < 65536 ? stored.port : kDefaultPort;
      const target = text(stored.address) !== '' ? parseAddress(formatAddress({ address: stored.address, port })) : null;
      if (!target) return message('bookmarks.error.badAddress');
      session = await client.connect({ target, nickname: text(stored.nickname) || client.nickname,
        channel: text(stored.default_channel), identity: text(stored.identity), bookmark: uuid,
        muted: stored.connect_muted === true });
      return null;
    });
    return session;
  }
}

// Where each entry is shown: in its folder when that is listed and not part of a loop of folders each inside
// the next, else at the top level. So every entry is shown once and the tree has no loop.
function placesOf(folders, bookmarks) {
  const parentOf = new Map(folders.map((f) => [f.uuid, f.parentId]));
  const looped = (uuid) => {
    const passed = new Set();
    for (let at = parentOf.get(uuid); parentOf.has(at) && !passed.has(at); at = parentOf.get(at)) {
      if (at === uuid) return true;
      passed.add(at);
    }
    return false;
  };
  const places = new Map();
  for (const f of folders) places.set(f.uuid, parentOf.has(f.parentId) && !looped(f.uuid) ? f.parentId : '');
  for (const b of bookmarks) places.set(b.uuid, parentOf.has(b.parentId) ? b.parentId : '');
  return places;
}

// A listed bookmark as an update sends it back: the flags of the listing are not the item's own keys, and a
// password key would replace the stored password.
function passwordless(stored) {
  const {
    has_server_password: _server, has_default_channel_password: _channel,
    server_password: _password, default_channel_password: _channelPassword, ...rest
  } = stored;
  return rest;
}

function reasonOf(error) {
  return String((error && error.message) || error);
}
