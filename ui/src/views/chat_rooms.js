// The rooms of a server tab's chat page: logging in to the server's chat, the rooms (each a tab with the
// count of what came unread), the invitations with their join, a new room, and in the shown room its
// members, its messages with their attachments, the line to write in with a file to attach, the invitation
// of a chat user and leaving it. Everything the chat server or another member sent is shown as text.
import { useEffect } from 'preact/hooks';
import { t, tn } from '../i18n.js';
import { html, sizeText, useClient } from './controls.js';
import { ChatState, ServerChats } from '../chat_rooms_state.js';
import { isShownPicture, openLinks } from '../chat_attachments.js';

const registries = new WeakMap();   // one registry of chats per page API

export function chatsOf(client) {
  let chats = registries.get(client.api);
  if (!chats) {
    chats = new ServerChats(client.api);
    registries.set(client.api, chats);
    // A close or a disconnect asks while an attachment is on its way.
    if (client.ends) client.ends.addSource(chats);
    // A closed tab's chat connection ends with it.
    if (typeof client.subscribe === 'function') client.subscribe(() => chats.prune(new Set(client.sessions.keys())));
  }
  return chats;
}

// What a tab's chat connection is named by: the server's identifier and the identity it connected with (the
// default identity when it named none), and the nickname it shows.
export function connectionOf(client, session) {
  const chosen = session.settings && typeof session.settings.identity === 'string' ? session.settings.identity : '';
  const fallback = (client.identities || []).find((i) => i.isDefault);
  return { serverId: session.server ? session.server.uniqueIdentifier : '', specifier: chosen || (fallback ? fallback.uuid : ''),
    nickname: session.nickname || '' };
}

// The named values of a form, the form emptied of them once `action` took them.
export function takeForm(event, action) {
  event.preventDefault();
  const form = event.currentTarget;
  const values = {};
  for (const field of form.elements) if (field.name) values[field.name] = field.value;
  for (const field of form.elements) if (field.name) field.value = '';
  return action(values);
}

const roomLabel = (room) => room.name || room.id;

// The person picks files to send into the room.
export async function attachFiles(chat, roomId) {
  const [code, paths] = await chat.api.call('showFileDialog', 0, t('attachment.choose'), '', []).catch(() => [1, []]);
  if (code === 0) await chat.attachments.upload(roomId, paths);
}

// The person picks where to save an attachment (the dialog proposes its name).
export async function saveAttachment(chat, roomId, entry) {
  const [code, paths] = await chat.api.call('showFileDialog', 3, t('attachment.saveAs'), entry.attachment.name, [])
    .catch(() => [1, []]);
  if (code === 0 && Array.isArray(paths) && typeof paths[0] === 'string' && paths[0] !== '') {
    await chat.attachments.fetch(roomId, entry, paths[0]);
  }
}

function Attachment({ chat, room, entry }) {
  const attachment = entry.attachment;
  const file = chat.attachments.files.get(entry.id) || null;
  const links = file ? openLinks(file.path) : null;
  const busy = Boolean(file && file.busy);
  return html`
    <div class="attachment" data-attachment=${entry.id}>
      <span class="attachment-name" dir="auto">${attachment.name || t('attachment.unnamed')}</span>
      ${attachment.size > 0 && html`<span class="attachment-size">${sizeText(attachment.size)}</span>`}
      ${file && isShownPicture(file) && html`<img class="attachment-picture" src=${file.address} alt=${attachment.name} />`}
      <button data-fetch=${entry.id} disabled=${busy} onClick=${() => chat.attachments.fetch(room.id, entry)}>
        ${t('attachment.fetch')}</button>
      <button data-save=${entry.id} disabled=${busy} onClick=${() => saveAttachment(chat, room.id, entry)}>
        ${t('attachment.saveAs')}</button>
      ${links && html`
        <a data-open=${entry.id} href=${links.open} target="_blank" rel="noopener">${t('attachment.open')}</a>
        <a data-folder=${entry.id} href=${links.folder} target="_blank" rel="noopener">${t('attachment.showFolder')}</a>`}
      ${busy && html`<span class="attachment-busy">${t('attachment.fetching')}</span>`}
      ${file && file.message && html`<span class=${file.message.error ? 'error' : 'notice'} dir="auto">
        ${t(file.message.key, file.message.values)}</span>`}
    </div>`;
}

// The lines about the files sent since the rooms were shown (and those an earlier page left on their way).
function Uploads({ chat }) {
  return chat.attachments.uploads.map((u, i) => html`
    <p key=${i} class=${u.message && u.message.error ? 'error' : 'notice'} data-upload=${i} dir="auto">
      ${u.busy ? t('attachment.uploading', { name: u.name }) : u.message ? t(u.message.key, u.message.values) : ''}</p>`);
}

function RoomMessages({ chat, room }) {
  const draft = chat.drafts.get(room.id) || '';
  return html`
    <ol class="chat-log room-log" aria-live="polite" aria-label=${t('chatRooms.messagesOf', { name: roomLabel(room) })}
      id="room-log">
      ${room.messages.map((m) => html`
        <li key=${m.id} class=${`chat-entry${m.own ? ' own' : ''}`}>
          <bdi class="chat-from">${m.sender}</bdi>
          ${m.attachment ? html`<${Attachment} chat=${chat} room=${room} entry=${m} />`
            : html`<span class="chat-text" dir="auto">${m.body}</span>`}
        </li>`)}
    </ol>
    <${Uploads} chat=${chat} />
    <form class="chat-input" id="room-write" onSubmit=${(e) => { e.preventDefault(); chat.sendDraft(room.id); }}>
      <label class="visually-hidden" for="room-text">${t('chat.messageTo', { name: roomLabel(room) })}</label>
      <input id="room-text" value=${draft} placeholder=${t('chat.message')} autocomplete="off"
        onInput=${(e) => { chat.setDraft(room.id, e.currentTarget.value); chat.notify(); }} />
      <button type="button" id="room-attach" onClick=${() => attachFiles(chat, room.id)}>${t('attachment.attach')}</button>
      <button type="submit" class="primary">${t('chat.send')}</button>
    </form>`;
}

export function RoomsPanel({ chat, onConnect }) {
  const busy = chat.busy !== '';
  if (chat.state !== ChatState.Ready && chat.hasChat === false) {
    return html`<div class="rooms" id="chat-rooms"><p class="muted" id="rooms-no-chat">${t('chatRooms.error.noChat')}</p></div>`;
  }
  if (chat.state !== ChatState.Ready) {
    return html`
      <div class="rooms" id="chat-rooms">
        <p>${t(chat.state === ChatState.Connecting ? 'chatRooms.connecting' : 'chatRooms.notConnected')}</p>
        <button id="rooms-connect" class="primary" disabled=${busy} onClick=${onConnect}>${t('chatRooms.connect')}</button>
        <${Uploads} chat=${chat} />
        ${chat.message && html`<p class="error" role="alert" id="rooms-message" dir="auto">
          ${t(chat.message.key, chat.message.values)}</p>`}
      </div>`;
  }
  const room = chat.rooms.get(chat.shownRoom) || null;
  return html`
    <div class="rooms" id="chat-rooms">
      <p class="rooms-user">${t('chatRooms.loggedInAs')} <bdi id="rooms-user">${chat.userId}</bdi></p>
      <div class="chat-modes" role="tablist" aria-label=${t('chatRooms.rooms')}>
        ${[...chat.rooms.values()].map((r) => {
          const unread = chat.unread.get(r.id) || 0;
          return html`
            <button key=${r.id} role="tab" aria-selected=${r.id === chat.shownRoom} data-room=${r.id}
              aria-label=${unread > 0 ? t('chat.unreadIn', { name: roomLabel(r), count: unread }) : roomLabel(r)}
              onClick=${() => chat.showRoom(r.id)}>
              <span dir="auto">${roomLabel(r)}</span>${unread > 0 && html`<span class="unread" aria-hidden="true">${unread}</span>`}
            </button>`;
        })}
      </div>
      ${chat.invites.size > 0 && html`
        <ul class="room-invites" aria-label=${t('chatRooms.invitations')}>
          ${[...chat.invites.values()].map((i) => html`
            <li key=${i.id} class="room-invite">
              <span dir="auto">${t('chatRooms.invitedBy', { name: i.name || i.id, user: i.inviter })}</span>
              <button data-join=${i.id} disabled=${busy} onClick=${() => chat.join(i.id)}>${t('chatRooms.join')}</button>
            </li>`)}
        </ul>`}
      <form class="room-create" id="room-create" onSubmit=${(e) => takeForm(e, (v) => chat.createRoom(v.name))}>
        <label for="room-name">${t('chatRooms.newRoom')}</label>
        <input id="room-name" name="name" autocomplete="off" required />
        <button type="submit" disabled=${busy}>${t('chatRooms.create')}</button>
      </form>
      ${room && html`
        <section class="room" aria-labelledby="room-title">
          <h3 class="chat-title" id="room-title" dir="auto">${roomLabel(room)}</h3>
          <p class="room-members" id="room-members" dir="auto">
            ${tn('chatRooms.members', room.members.length)} ${room.members.join(', ')}</p>
          <${RoomMessages} chat=${chat} room=${room} />
          <form class="room-invite-form" id="room-invite" onSubmit=${(e) => takeForm(e, (v) => chat.invite(room.id, v.user))}>
            <label for="room-invitee">${t('chatRooms.inviteUser')}</label>
            <input id="room-invitee" name="user" placeholder="@name:server" autocomplete="off" />
            <button type="submit" disabled=${busy}>${t('chatRooms.invite')}</button>
          </form>
          <button id="room-leave" disabled=${busy} onClick=${() => chat.leave(room.id)}>${t('chatRooms.leave')}</button>
        </section>`}
      ${chat.message && html`<p class=${chat.message.error ? 'error' : 'notice'} role=${chat.message.error ? 'alert' : 'status'}
        id="rooms-message" dir="auto">${t(chat.message.key, chat.message.values)}</p>`}
    </div>`;
}

export function ChatRooms({ client, session }) {
  const chat = chatsOf(client).of(session.id);
  useClient(chat);
  useEffect(() => { chat.checkChat().catch(() => {}); }, [chat]);
  return html`<${RoomsPanel} chat=${chat} onConnect=${() => chat.connect(connectionOf(client, session))} />`;
}
