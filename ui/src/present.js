// How the page writes what it shows: times of chat lines, decibels, durations, the tabs' names, the status
// line of a server tab and the names of sound devices. Plain functions of their values (and the interface's
// texts), so they are tested without a page.
import { Status } from './session.js';

const pad = (n) => String(n).padStart(2, '0');

// A chat line's time of day, "14:05".
export function clockText(ms) {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// A gain as a person reads it: "+6 dB", "0 dB", "-12 dB".
export function decibelText(value) {
  const n = Math.round(Number(value) || 0);
  return `${n > 0 ? '+' : ''}${n} dB`;
}

// A duration of whole seconds in its two largest units: "3 d 4 h", "2 h 5 min", "7 min", "40 s".
export function durationText(seconds, t) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days > 0) return t('time.daysHours', { days, hours });
  if (hours > 0) return t('time.hoursMinutes', { hours, minutes });
  if (minutes > 0) return t('time.minutes', { minutes });
  return t('time.seconds', { seconds: s });
}

// Each tab's name: the server's name, with the own nickname beside it where two tabs show the same server.
export function tabNames(sessions) {
  const count = new Map();
  for (const s of sessions) count.set(s.title, (count.get(s.title) || 0) + 1);
  return new Map(sessions.map((s) => [s.id, { title: s.title,
    nickname: count.get(s.title) > 1 && s.nickname ? s.nickname : '' }]));
}

// The status line of a server tab: what the connection is doing, a lost one's next attempt (and why it went
// when the server's own lists were at fault), or a server that has stopped answering ('' while all is well).
export function statusLine(session, now, t) {
  if (session.reconnect) {
    if (session.status !== Status.Disconnected) return t('status.reconnecting', { attempt: session.reconnect.attempt + 1 });
    const seconds = Math.max(0, Math.ceil((session.reconnect.at - now) / 1000));
    return t(session.lostBecause === 'inconsistent' ? 'status.inconsistentIn' : 'status.reconnectIn', { seconds });
  }
  switch (session.status) {
    case Status.Disconnected: return session.failure ? failureText(session, t) : session.error || t('status.disconnected');
    case Status.Connecting: return t('status.connecting');
    case Status.Connected: return t('status.connected');
    case Status.Establishing: return t('status.establishing');
    default: return session.notAnswering ? t('status.notAnswering') : '';
  }
}

// Why a chat line was not sent, in the page's words: the library's codes a person meets when sending, each said
// as what happened (a line that went while the connection was up and ended "not connected" was lost with it);
// any other refusal names the library's own text.
const kNotConnected = 0x0702;
const kSendFailures = new Map([[0x0701, 'chat.failure.lost'], [kNotConnected, 'chat.failure.notConnected'],
  [0x0200, 'chat.failure.noClient'], [0x020C, 'chat.failure.flooding'], [0x0D03, 'chat.failure.flooding'],
  [0x0A08, 'chat.failure.permission'], [0x0704, 'chat.failure.notNow']]);
export function sendFailureText(failure, t, partnerName = '') {
  if (!failure) return '';
  if (failure.gone) return t('chat.failure.gone', { name: partnerName });
  if (failure.code === kNotConnected && failure.live) return t('chat.failure.lost');
  const key = kSendFailures.get(failure.code);
  return key ? t(key) : t('chat.failure.refused', { error: failure.error || failure.code });
}

// Codes an attempt ends with when no voice server answered it, when the server's name was not found, and when
// the account identity it was to prove could not be read (the program's own failure: nothing was sent).
const kNoAnswer = new Set([0x0705]);
const kNotFound = 0x0706;
const kIdentityUnreadable = 0x1200;

// Why an attempt to connect did not come up, and how long it waited: the name not found; nothing answered at
// all (a host that says nothing and a port where nothing listens look alike to a client whose packets simply
// get no answer); the account identity unreadable here; or the server's own refusal in its words.
export function failureText(session, t) {
  const { code, seconds } = session.failure;
  const values = { address: session.target.address, port: session.target.port, seconds, error: session.error };
  if (code === kNotFound) return t('connect.failure.notFound', values);
  if (code === kIdentityUnreadable) return t('connect.failure.identity', values);
  if (kNoAnswer.has(code)) return t('connect.failure.silent', values);
  return t('connect.failure.server', values);
}

// What the tab says of a connection that started without the account's proof, by the account library's name
// of why its identity could not sign; '' once the server holds the account's id (proven since) or when there
// is nothing to say.
const kNotProven = { not_valid_now: 'notValidNow', key_closed: 'keyClosed', damaged: 'damaged' };
export function accountNoticeText(session, t) {
  if (!session.accountNotProven) return '';
  const own = session.ownClient;
  if (own && typeof own.properties.myvelmoraId === 'string' && own.properties.myvelmoraId !== '') return '';
  return t(`connect.accountNotProven.${kNotProven[session.accountNotProven] || 'damaged'}`);
}

// Where a chat log stands as it grows: it follows the newest line while the reader is at its end, and keeps the
// reader's place otherwise (the lines that came below are announced until the reader gets there).
export class FollowedLog {
  constructor() {
    this.following = true;
    this.newBelow = false;
    this.shown = null;   // what the log showed when last drawn: {conversation, count, last}
  }

  // The reader scrolled: at the end (within a few pixels) again, or away from it.
  onScroll({ scrollTop, clientHeight, scrollHeight }) {
    this.following = scrollTop + clientHeight >= scrollHeight - 8;
    if (this.following) this.newBelow = false;
  }

  // The log is drawn with `count` lines, the newest `last`, of `conversation`: answers whether it goes to its
  // end now. Another conversation starts at its end; a drawing that changed no line moves nothing.
  onDraw(conversation, count, last) {
    const before = this.shown;
    this.shown = { conversation, count, last };
    if (!before || before.conversation !== conversation) {
      this.following = true;
      this.newBelow = false;
      return true;
    }
    if (before.count === count && before.last === last) return false;
    if (this.following) return true;
    this.newBelow = true;
    return false;
  }

  // The reader asks for the newest lines (or wrote one).
  follow() {
    this.following = true;
    this.newBelow = false;
  }
}
