// One channel's file storage on a server: the folder shown, its entries, and the transfers started from it
// with their progress; and the channel files of one connection, whose transfers stay listed whichever channel is
// shown and are followed again by a page that loads while they run. Paths in the storage start with "/"; folders
// are entries of type 0.
import { Observable } from './observable.js';
import { realTimers } from './timers.js';

export const kFolderType = 0;
// The native side's word that a download was saved beside the person's file of its name, under a free one.
export const kSavedAsEvent = 'channelFileSavedAs';
// How long a transfer may wait for the server to start it (its first byte moved) before it ends with the
// library's "file transfer connection timeout".
export const kStartLimitMs = 30000;
const kErrorStartTimeout = 0x080E;
// The server's answer for a folder without entries ("database empty result set").
const kEmptyResult = 0x0501;
// The most transfers of a connection a page follows again (the library runs ten and queues the rest).
const kMostFollowed = 256;

export function joinPath(folder, name) {
  return `${folder.endsWith('/') ? folder : `${folder}/`}${name}`;
}

export function parentPath(folder) {
  const trimmed = folder.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

function baseName(localPath) {
  return String(localPath).split(/[\\/]/).pop();
}

// Whether the native side's key of a download (its folder and name) is the page's: the same path, or the name
// alone for a download into the native side's own folder.
function sameKey(pageKey, key) {
  return pageKey === key || (!pageKey.includes('/') && key.endsWith(`/${pageKey}`));
}

// A file name a person may give: not empty, no "/", not "." or "..".
export function validName(name) {
  return typeof name === 'string' && name !== '' && !name.includes('/') && name !== '.' && name !== '..';
}

export class FileBrowser extends Observable {
  // `errorText(code)` answers the text of a library error code; `timers` {setTimeout, clearTimeout} bound the
  // wait for a transfer's start to `startLimit` ms; `nextKey()` numbers the transfers (the browsers of one
  // connection share it, so their transfers sort in the order they started).
  constructor(api, errorText, connectionId, channelId, password = '',
    { startLimit = kStartLimitMs, timers = realTimers, nextKey = null } = {}) {
    super();
    let key = 1;
    this.takeKey = nextKey || (() => key++);
    this.startLimit = startLimit;
    this.timers = timers;
    this.api = api;
    this.errorText = errorText;
    this.connectionId = connectionId;
    this.channelId = String(channelId);
    this.password = password;
    this.path = '/';
    this.entries = [];            // {name, size, datetime, folder, incompleteSize}
    // key -> {key, name, upload, size, done, bytesPerSecond, state, error, path}: `path` is where a download
    // goes when its folder is known.
    this.transfers = new Map();
    this.fresh = '';              // the name of the entry an upload just added, until the next listing of another
  }

  async failure(code) {
    return code === 0 ? '' : this.errorText(code);
  }

  // Lists `path`; answers '' or the error text (the entries shown stay those of the last good list).
  async list(path = this.path) {
    const [status, files] = await this.api.call('requestFileList', this.connectionId, this.channelId, this.password, path);
    const code = status && typeof status === 'object' ? Number(status.error) || 0 : 0;
    if (code !== 0 && code !== kEmptyResult) return this.failure(code);
    const entries = [];
    for (const entry of Object.values(files && typeof files === 'object' ? files : {})) {
      if (!entry || typeof entry !== 'object' || !validName(entry.name)) continue;
      entries.push({ name: entry.name, size: Number(entry.size) || 0, datetime: Number(entry.datetime) || 0,
        folder: Number(entry.type) === kFolderType, incompleteSize: Number(entry.incomplete_size) || 0 });
    }
    entries.sort((a, b) => (a.folder === b.folder ? a.name.localeCompare(b.name) : a.folder ? -1 : 1));
    if (path !== this.path) this.fresh = '';
    this.path = path;
    this.entries = entries;
    this.notify();
    return '';
  }

  async afterChange(code) {
    if (code !== 0) return this.failure(code);
    return this.list();
  }

  async makeFolder(name) {
    if (!validName(name)) return this.errorText(2048);
    const [code] = await this.api.call('createFolder', this.connectionId, this.channelId, this.password,
      joinPath(this.path, name));
    return this.afterChange(code);
  }

  async remove(names) {
    const [code] = await this.api.call('deleteFiles', this.connectionId, this.channelId, this.password,
      names.map((n) => joinPath(this.path, n)));
    return this.afterChange(code);
  }

  async rename(from, to) {
    if (!validName(to)) return this.errorText(2048);
    const [code] = await this.api.call('moveFile', this.connectionId, this.channelId, this.password, this.channelId,
      this.password, joinPath(this.path, from), joinPath(this.path, to));
    return this.afterChange(code);
  }

  // Starts a transfer and follows it; `localKey` is the local path the native side knows it by (for a
  // download: the local folder joined with the name; empty folder: the default download folder).
  track(name, upload, localKey, start, path = '') {
    const transfer = { key: this.takeKey(), name, upload, localKey, size: 0, done: 0, bytesPerSecond: 0,
      state: 'running', error: '', started: false, path };
    this.transfers.set(transfer.key, transfer);
    // A transfer the server never starts ends after a while, cancelled on the native side too.
    let waiting = this.timers.setTimeout(() => {
      waiting = null;
      if (transfer.state !== 'running' || transfer.started) return;
      transfer.state = 'failed';
      this.api.call('cancelFile', this.connectionId, this.channelId, transfer.localKey, false).catch(() => {});
      this.errorText(kErrorStartTimeout).then((text) => { transfer.error = text; this.notify(); });
      this.notify();
    }, this.startLimit);
    const stopWaiting = () => {
      if (waiting !== null) this.timers.clearTimeout(waiting);
      waiting = null;
    };
    const finished = (code) => {
      stopWaiting();
      if (transfer.state !== 'running') return;
      transfer.state = Number(code) === 0 ? 'done' : 'failed';
      if (transfer.state === 'done' && transfer.size > 0) transfer.done = transfer.size;
      if (transfer.state === 'failed') {
        this.errorText(Number(code)).then((text) => { transfer.error = text; this.notify(); });
      }
      if (upload && transfer.state === 'done') {
        const folder = this.path;
        this.list().then(() => {
          if (this.path === folder) this.fresh = name;
          this.notify();
        }).catch(() => {});
      }
      this.notify();
    };
    const progress = (size, done, started, reported) => {
      if (transfer.state !== 'running') return;
      if (Number(done) > 0) {
        transfer.started = true;
        stopWaiting();
      }
      transfer.size = Number(size) || 0;
      transfer.done = Number(done) || 0;
      const seconds = (Number(reported) - Number(started)) / 1000;
      transfer.bytesPerSecond = seconds > 0 ? transfer.done / seconds : 0;
      this.notify();
    };
    if (!start(finished, progress)) {
      stopWaiting();
      transfer.state = 'failed';
      transfer.error = 'refused';
    }
    this.notify();
    return transfer;
  }

  // A download into `localFolder` (empty: the native side's download folder, whose path the page then does not
  // know to show).
  download(name, localFolder = '', resume = false) {
    const localKey = localFolder === '' ? name : joinPath(localFolder, name);
    return this.track(name, false, localKey, (finished, progress) => this.api.send('downloadFile', this.connectionId,
      this.channelId, this.password, joinPath(this.path, name), localFolder, false, resume, finished, progress),
    localFolder === '' ? '' : localKey);
  }

  upload(localPath, resume = false) {
    const name = baseName(localPath);
    return this.track(name, true, localPath, (finished, progress) => this.api.send('uploadFile', this.connectionId,
      this.channelId, this.password, localPath, joinPath(this.path, name), false, resume, finished, progress));
  }

  // A transfer this page did not start (it loaded again while the transfer ran), followed by its key from now
  // on as one it started: `entry` is one of the connection's "getFileTransfers".
  follow(entry) {
    const transfer = this.track(entry.name, entry.upload === true, entry.key, (finished, progress) =>
      this.api.send('followFileTransfer', this.connectionId, entry.key, finished, progress), entry.upload ? '' : entry.key);
    transfer.size = Number(entry.size) || 0;
    transfer.done = Number(entry.done) || 0;
    transfer.started = transfer.done > 0;
    return transfer;
  }

  async cancel(key) {
    const transfer = this.transfers.get(key);
    if (!transfer || transfer.state !== 'running') return '';
    const [code] = await this.api.call('cancelFile', this.connectionId, this.channelId, transfer.localKey, false);
    if (code === 0) transfer.state = 'cancelled';
    this.notify();
    return this.failure(code);
  }
}

// The channel files of one connection: a browser for each channel the person looked at, kept while the tab is,
// so the transfers started from any of them stay listed (with their progress, Cancel and Open) whichever channel
// is shown. Its own changes are those of its browsers.
export class ConnectionFiles extends Observable {
  constructor(api, errorText, connectionId, options = {}) {
    super();
    this.api = api;
    this.errorText = errorText;
    this.connectionId = connectionId;
    let key = 1;
    this.options = { ...options, nextKey: () => key++ };
    this.browsers = new Map();    // channel id -> FileBrowser
  }

  browser(channelId) {
    const id = String(channelId);
    let browser = this.browsers.get(id);
    if (!browser) {
      browser = new FileBrowser(this.api, this.errorText, this.connectionId, id, '', this.options);
      browser.subscribe(() => this.notify());
      this.browsers.set(id, browser);
    }
    return browser;
  }

  // Every transfer of the connection with the browser it belongs to, in the order they started.
  transfers() {
    const all = [...this.browsers.values()].flatMap((browser) =>
      [...browser.transfers.values()].map((transfer) => ({ browser, transfer })));
    return all.sort((a, b) => a.transfer.key - b.transfer.key);
  }

  // The transfers as the list shows them: those that run first, in the order they started, then those that
  // ended, the latest first, so that what runs is never below the ones done.
  shown() {
    const all = this.transfers();
    return [...all.filter((e) => e.transfer.state === 'running'),
      ...all.filter((e) => e.transfer.state !== 'running').reverse()];
  }

  // The native side saved a download beside the person's file of its name (kSavedAsEvent): {key, path}.
  onSavedAs(key, path) {
    for (const browser of this.browsers.values()) {
      for (const transfer of browser.transfers.values()) {
        if (transfer.upload || transfer.state !== 'running' || !sameKey(transfer.localKey, key)) continue;
        transfer.path = path;
        transfer.savedAs = baseName(path);
        this.notify();
        return;
      }
    }
  }

  // The connection's channel-file transfers as the native side runs them ([] when it cannot tell).
  async running() {
    const [code, list] = await this.api.call('getFileTransfers', this.connectionId).catch(() => [1, []]);
    if (code !== 0 || !Array.isArray(list)) return [];
    return list.slice(0, kMostFollowed).filter((e) => e && typeof e === 'object' && typeof e.key === 'string' &&
      e.key !== '' && validName(e.name) && typeof e.channelId === 'string' && e.channelId !== '');
  }

  // Follows the running transfers this page does not (a page loaded again), each in its channel's browser.
  async followRunning() {
    for (const entry of await this.running()) {
      const browser = this.browser(entry.channelId);
      const followed = [...browser.transfers.values()].some((t) => t.state === 'running' && t.localKey === entry.key);
      if (!followed) browser.follow(entry);
    }
  }
}

// The channel files of a client's session, made when first needed.
export function filesOf(client, session) {
  if (!session.files) {
    session.files = new ConnectionFiles(client.api, (code) => client.errorText(code), session.id, { timers: client.timers });
  }
  return session.files;
}
