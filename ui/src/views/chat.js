// The chat of a server tab: one conversation at a time (the server's, the own channel's, or a private one
// with each partner), chosen by its tab with the count of what came unread, under a header that names it;
// each line with its time, the writer, and the text BB-code formatted; a line sent from here says while it waits
// for the server and, when it was not sent, why, with its text to send again or discard; the line to write in
// below, whose text each conversation keeps with the tab (a look elsewhere loses nothing). A private conversation
// whose partner is gone can be read, not sent into. The last tab holds the rooms of the server's chat
// (views/chat_rooms.js).
import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import { t } from '../i18n.js';
import { conversationOf } from '../client.js';
import { ServerTree } from '../tree.js';
import { parseBBCode } from '../bbcode.js';
import { clockText, FollowedLog, sendFailureText } from '../present.js';
import { html, formatted } from './controls.js';
import { ChatRooms } from './chat_rooms.js';

// The label of a line that is no one's plain text.
function kindOf(entry) {
  if (entry.kind === 'welcome') return t('chat.welcome');
  if (entry.kind === 'host') return t('chat.hostMessage');
  if (entry.poke && entry.own) return t('chat.pokeTo', { name: entry.to || '' });
  if (entry.poke) return t('chat.poke');
  if (entry.system) return t('chat.serverSays');
  return '';
}

function conversationTitle(session, key) {
  if (key === 'rooms') return t('chatRooms.tab');
  if (key === 'server') return t('chat.serverTitle', { name: session.serverName });
  if (key === 'channel') {
    const channel = session.tree.channels.get(session.ownChannelId);
    return t('chat.channelTitle', { name: channel ? ServerTree.channelName(channel) : session.channelName });
  }
  return t('chat.privateTitle', { name: session.partners.nameOf(key) });
}

// What a line sent from here says while it is not known as sent: it waits (for a server that has stopped
// answering, that it waits for it), or why it was not sent.
function sendingMark(session, entry) {
  if (entry.sending === 'pending') return session.notAnswering ? t('chat.waiting') : t('chat.sending');
  if (entry.sending !== 'failed') return '';
  return t('chat.notSent', { reason: sendFailureText(entry.failure, t, session.partners.nameOf(entry.partner)) });
}

// A line's text as a button's name says it: its start.
const kNamedLength = 40;
function shortText(text) {
  return text.length <= kNamedLength ? text : `${text.slice(0, kNamedLength - 1)}…`;
}

function ConversationTab({ session, id, label, selected, onSelect, gone = false }) {
  const unread = session.unread.get(id) || 0;
  return html`
    <button role="tab" class=${gone ? 'gone' : ''} aria-selected=${selected} data-conversation=${id} onClick=${() => onSelect(id)}
      aria-label=${unread > 0 ? t('chat.unreadIn', { name: label, count: unread }) : label}>
      <span dir="auto">${label}</span>${unread > 0 && html`<span class="unread" aria-hidden="true">${unread}</span>`}
    </button>`;
}

// The line to write in grows with the text to a few lines: Return sends, Shift+Return starts a new line.
const kMaxInputLines = 5;

export function Chat({ client, session }) {
  const log = useRef(null);
  const place = useRef(null);
  if (!place.current) place.current = new FollowedLog();
  const [, redraw] = useReducer((n) => n + 1, 0);
  const shown = session.shownConversation;
  const text = client.draftOf(session.id, shown);
  const isPrivate = shown.startsWith('private:');
  // Whom a private text goes to now: nobody while the partner is gone.
  const partner = isPrivate ? client.privateTarget(session.id, shown) : 0;
  const closed = isPrivate && partner === 0;
  const select = (key) => client.showConversation(session.id, key);
  // A line that is not sent says so on itself, with what to do: no notice beside it.
  const send = async (event) => {
    event.preventDefault();
    if (closed || client.draftOf(session.id, shown).trim() === '') return;
    place.current.follow();
    await client.sendDraft(session.id, shown);
  };
  const entries = session.chat.filter((entry) => conversationOf(entry) === shown);
  // Only a drawing that added lines moves the log, and only while the reader is at its end. The move is made
  // before the browser gets to run its scroll events: a deferred effect would let the scroll event of the last
  // move see the new lines below it and take that for the reader leaving the end.
  useLayoutEffect(() => {
    const element = log.current;
    if (!element) return;
    const newBelow = place.current.newBelow;
    if (place.current.onDraw(shown, entries.length, entries[entries.length - 1])) element.scrollTop = element.scrollHeight;
    if (place.current.newBelow !== newBelow) redraw();
  });
  const toNewest = () => {
    place.current.follow();
    if (log.current) log.current.scrollTop = log.current.scrollHeight;
    redraw();
  };
  const lines = Math.min(kMaxInputLines, text.split('\n').length);
  const typing = partner !== 0 && session.typing.has(partner) ? session.tree.clients.get(partner) : null;
  const title = conversationTitle(session, shown);
  return html`
    <section class="chat" aria-label=${t('chat.label')}>
      <div class="chat-modes" role="tablist" aria-label=${t('chat.conversations')}>
        <${ConversationTab} session=${session} id="server" label=${t('chat.server')} selected=${shown === 'server'}
          onSelect=${select} />
        <${ConversationTab} session=${session} id="channel" label=${t('chat.channel')} selected=${shown === 'channel'}
          onSelect=${select} />
        ${session.partners.list().map((p) => html`
          <${ConversationTab} key=${p.key} session=${session} id=${p.key} label=${p.name} gone=${p.clientId === 0}
            selected=${shown === p.key} onSelect=${select} />`)}
        <${ConversationTab} session=${session} id="rooms" label=${t('chatRooms.tab')} selected=${shown === 'rooms'}
          onSelect=${select} />
      </div>
      ${shown === 'rooms' ? html`<${ChatRooms} client=${client} session=${session} />` : html`
      <h3 class="chat-title" id="chat-title" dir="auto">${title}</h3>
      <ol class="chat-log" ref=${log} aria-live="polite" aria-labelledby="chat-title" id="chat-log" tabindex="0"
        onScroll=${(e) => {
          const newBelow = place.current.newBelow;
          place.current.onScroll(e.currentTarget);
          if (place.current.newBelow !== newBelow) redraw();
        }}>
        ${entries.map((entry, i) => html`
          <li key=${i} data-sending=${entry.sending || ''} class=${`chat-entry mode-${entry.mode}${entry.system ? ' system' : ''}${entry.poke ? ' poke' : ''}${entry.own ? ' own' : ''}${entry.kind ? ` ${entry.kind}` : ''}${entry.sending && entry.sending !== 'sent' ? ` ${entry.sending}` : ''}`}>
            <time class="chat-time">${clockText(entry.time)}</time>
            ${kindOf(entry) && html`<span class="chat-kind">${kindOf(entry)}</span>`}
            ${entry.from && !(entry.poke && entry.own) && html`<bdi class="chat-from">${entry.from}</bdi>`}
            <div class="chat-body">
              <div class="chat-text" dir="auto">${formatted(parseBBCode(entry.text))}</div>
              ${sendingMark(session, entry) && html`<div class="chat-state"><span class="chat-mark">${sendingMark(session, entry)}</span>
                ${entry.sending === 'failed' && html`
                <button class="link" aria-label=${t('chat.sendAgainLine', { text: shortText(entry.text) })}
                  onClick=${() => { place.current.follow(); client.resend(session.id, entry); }}>${t('chat.sendAgain')}</button>
                <button class="link" aria-label=${t('chat.discardLine', { text: shortText(entry.text) })}
                  onClick=${() => client.discard(session.id, entry)}>${t('chat.discard')}</button>`}</div>`}
            </div>
          </li>`)}
      </ol>
      ${place.current.newBelow && html`<button class="new-below" id="chat-new-below" onClick=${toNewest}>
        ${t('chat.newMessages')}</button>`}
      ${typing && html`<p class="typing">${t('chat.typing', { name: ServerTree.clientName(typing) })}</p>`}
      ${closed && html`<p class="notice partner-gone" role="status" id="chat-partner-gone" dir="auto">
        ${t('chat.partnerGone', { name: session.partners.nameOf(shown) })}</p>`}
      <form class="chat-input" onSubmit=${send}>
        <label class="visually-hidden" for="chat-text">${t('chat.messageTo', { name: title })}</label>
        <textarea id="chat-text" value=${text} rows=${lines} placeholder=${t('chat.message')} autocomplete="off"
          aria-describedby=${closed ? 'chat-partner-gone' : 'chat-text-hint'}
          onKeyDown=${(e) => { if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) send(e); }}
          onInput=${(e) => { client.setDraft(session.id, shown, e.currentTarget.value); redraw();
            if (partner) client.composing(session.id, partner); }}></textarea>
        <span class="visually-hidden" id="chat-text-hint">${t('chat.newLineHint')}</span>
        <button type="submit" class="primary" disabled=${closed}>${t('chat.send')}</button>
      </form>`}
    </section>`;
}
