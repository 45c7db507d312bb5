// The attachments of a server chat's rooms: a file the person chose uploaded to the uploader's voice server
// and sent into a room as a file message; a file message's attachment fetched into the attachments cache
// (shown there when it is a picture) or saved to a path the person chose, and then opened or shown in its
// folder through the links the window lets open for downloaded files. Each outcome is a text key of locales/.
import { Kind } from './ends.js';

const message = (key, values = {}, error = true) => ({ key, values, error });
const text = (value) => (typeof value === 'string' ? value : '');

// The size a file message carries (the library takes a 32-bit signed size).
const kLargestSize = 2147483647;
const kPictures = /\.(png|jpe?g|gif|webp|bmp)$/i;

// The codes of the attachment calls that the page words itself; any other shows its number.
const kErrors = {
  1: 'failed', 1538: 'invalidAttachment', 1540: 'notLoggedIn', 1794: 'notConnected', 1796: 'notPossible',
  2048: 'badName', 2050: 'exists', 2051: 'notFound', 2052: 'io', 2054: 'badPath', 2057: 'tooLarge',
};

export function attachmentMessage(code) {
  return kErrors[code] ? message(`attachment.error.${kErrors[code]}`) : message('attachment.error.code', { code });
}

// The attachment of a room message event: {url, name, size}, or null for a message without one. The chat server
// sends a file message's attachment in the message's content; a flat event carries the same members itself.
export function attachmentOf(entry) {
  if (!entry || typeof entry !== 'object') return null;
  const content = entry.content && typeof entry.content === 'object' ? entry.content : null;
  const kind = content ? text(content.msgtype) : '';
  if (content && (kind === 'm.file' || kind === 'm.image') && text(content.url) !== '') {
    const info = content.info && typeof content.info === 'object' ? content.info : {};
    return { url: content.url, name: text(content.filename) || text(content.body), size: Number(info.size) || 0 };
  }
  if (entry.type === 'm.file' && text(entry.url) !== '') {
    return { url: entry.url, name: text(entry.file_name) || text(entry.body), size: Number(entry.file_size) || 0 };
  }
  return null;
}

// Whether a fetched attachment can be shown in the page: a picture in the attachments cache.
export function isShownPicture(file) {
  return Boolean(file && file.address.startsWith('vlic://attachments/') && kPictures.test(file.name));
}

// The links the window opens for a downloaded file: the file itself, and its folder.
export function openLinks(path) {
  if (text(path) === '') return null;
  const encoded = encodeURI(path).replace(/[#?]/g, (c) => encodeURIComponent(c));
  return { open: `vldl:${encoded}`, folder: `vldlf:${encoded}` };
}

// The attachments between their upload and their send into the room (two calls of the page), kept in
// settings.db while they are: a page that loads again in between lost the upload's answer and with it the send,
// and says so once it finds them there.
export const kSendingBlob = 'ui.attachmentsSending';
const kMostKept = 32;

export class SendingAttachments {
  constructor(api) {
    this.api = api;
    this.kept = [];              // {connectionId, room, name} of this page's attachments on their way
    this.left = null;            // the promise of what an earlier page left
  }

  // What an earlier page left on the way (read once); from then on the blob holds this page's own.
  load() {
    if (!this.left) {
      this.left = this.api.call('getJsonBlob', kSendingBlob)
        .then(([code, value]) => (code === 0 ? JSON.parse(value) : []))
        .catch(() => [])
        .then((list) => {
          this.save();
          return (Array.isArray(list) ? list.slice(0, kMostKept) : []).filter((e) => e && typeof e === 'object' &&
            Number.isInteger(e.connectionId) && typeof e.name === 'string' && e.name !== '');
        });
    }
    return this.left;
  }

  begin(entry) {
    if (this.kept.length >= kMostKept) return;
    this.kept.push(entry);
    this.save();
  }

  end(entry) {
    const at = this.kept.indexOf(entry);
    if (at < 0) return;
    this.kept.splice(at, 1);
    this.save();
  }

  save() {
    this.api.send('saveJsonBlob', kSendingBlob, JSON.stringify(this.kept));
  }
}

export class Attachments {
  // `sending` (a SendingAttachments, or null) keeps the attachments on their way for a page that loads again.
  constructor(chat, sending = null) {
    this.chat = chat;
    this.api = chat.api;
    this.sending = sending;
    this.files = new Map();      // message id -> {busy, name, address, path, size, message}
    this.uploads = [];           // {name, busy, message} of the uploads since the room was shown
  }

  // The attachments of this connection that an earlier page left between their upload and their send.
  takeInterrupted(left) {
    const own = left.filter((e) => e.connectionId === this.chat.sessionId);
    if (own.length === 0) return;
    for (const e of own) this.uploads.push({ name: e.name, busy: false, message: message('attachment.interrupted', { name: e.name }) });
    this.notify();
  }

  notify() {
    this.chat.notify();
  }

  // What is on its way ([{kind, name}]): each upload until its file message is sent into the room, each save to a
  // path the person chose, and each fetch into the attachments cache.
  running() {
    return [...this.uploads.filter((u) => u.busy).map((u) => ({ kind: Kind.Attachment, name: u.name })),
      ...[...this.files.values()].filter((f) => f.busy)
        .map((f) => ({ kind: f.saving ? Kind.AttachmentSave : Kind.AttachmentFetch, name: f.name }))];
  }

  // Uploads each of `paths` and sends it into the room as a file message.
  async upload(roomId, paths) {
    for (const path of Array.isArray(paths) ? paths : []) {
      if (typeof path !== 'string' || path === '') continue;
      const entry = { name: path.split(/[\\/]/).pop(), busy: true, message: null };
      this.uploads.push(entry);
      this.notify();
      const kept = { connectionId: this.chat.sessionId, room: roomId, name: entry.name };
      if (this.sending) this.sending.begin(kept);
      entry.message = await this.uploadOne(roomId, path).catch(() => message('attachment.error.failed'));
      if (this.sending) this.sending.end(kept);
      entry.busy = false;
      this.notify();
    }
  }

  async uploadOne(roomId, path) {
    const chatId = this.chat.chatId;
    if (!this.chat.loggedIn) return message('chatRooms.error.notLoggedIn');
    const [code, attachmentId, name, size] = await this.api.call('vlchat_uploadAttachment', chatId, roomId, path, '');
    if (code !== 0) return attachmentMessage(code);
    const sentSize = Math.min(Number(size) || 0, kLargestSize);
    const [sent] = await this.api.call('vlchat_sendFile', chatId, roomId, text(attachmentId), text(name), '', sentSize);
    if (sent !== 0) return attachmentMessage(sent);
    return message('attachment.sent', { name: text(name) }, false);
  }

  // Fetches the attachment of a room message: into the attachments cache (`target` ''), or to `target`. An
  // attachment on disk already is taken from there.
  async fetch(roomId, entry, target = '') {
    const attachment = entry && entry.attachment;
    if (!attachment || !this.chat.loggedIn) return;
    const chatId = this.chat.chatId;
    const file = { busy: true, name: attachment.name, address: '', path: '', size: attachment.size, message: null,
      saving: target !== '' };
    this.files.set(entry.id, file);
    this.notify();
    try {
      if (target === '') {
        const [found, address, path] = await this.api.call('vlchat_isAttachmentCached', chatId, attachment.url, '',
          roomId, entry.id);
        if (found === true) {
          Object.assign(file, { address: text(address), path: text(path) });
          return;
        }
      }
      const [code, address, path, size] = await this.api.call('vlchat_downloadAttachment', chatId, attachment.url, '',
        roomId, target, entry.id);
      if (code !== 0) {
        file.message = attachmentMessage(code);
        return;
      }
      Object.assign(file, { address: text(address), path: text(path), size: Number(size) || file.size });
      file.message = file.path !== '' ? message('attachment.saved', { path: file.path }, false) : null;
    } catch (error) {
      file.message = message('attachment.error.failed');
    } finally {
      file.busy = false;
      this.notify();
    }
  }
}
