// One server connection as a tab of the page: its status, tree and chat, what the server says of itself, how
// the own client talks, and what a lost connection needs to come back as it was (the channel with its
// password, the talk mode and the mutes). Knows nothing of the DOM or of the API: the client drives it.
import { ServerTree } from './tree.js';
import { formatAddress } from './address.js';
import { Partners } from './partners.js';

// Status values of "connectStatusChanged".
export const Status = { Disconnected: 0, Connecting: 1, Connected: 2, Establishing: 3, Established: 4 };
// How the own client's voice goes out: the detector opens the microphone, a held key does, or it stays open.
export const TalkMode = { Voice: 'voice', PushToTalk: 'ptt', Continuous: 'continuous' };
// The two sides of a connection's sound, as the native side numbers them ("io" of the device events, the keys
// of setAudio's settings).
export const Side = { Playback: 0, Capture: 1 };
export const kSides = Object.values(Side);

// The waits before the reconnects of a lost connection, the last one repeated for as long as the tab is open.
export const kReconnectDelays = [2000, 5000, 10000, 30000];
// How long the server may say nothing (the own connection receives no packet, not even the answers to the
// library's pings) before the tab says it does not answer.
export const kSilenceMs = 4000;
// The errors of a connection that was up after which it is tried again: lost, its start failed, and the
// connect steps that give up while the server is away.
const kRetriedErrors = new Set([0x0701, 0x0702, 0x0705, 0x0706]);
// What the library ends a live connection with when a notice of the server contradicts what it told before (a
// second entry of a client already shown, a move into the channel the client is in): the code of the client or
// channel check that refused it. The server's fault, a drop like any other, and never what the code's text says
// of the person (their nickname taken, their move refused). A notice that cannot be read at all is no drop: the
// connection ends for good.
export function isListInconsistency(error) {
  return [0x02, 0x03].includes((Number(error) >>> 0) >> 8);
}

export function reconnectDelay(attempt) {
  return kReconnectDelays[Math.min(Math.max(attempt, 0), kReconnectDelays.length - 1)];
}

// Whether a connection that ends with `error` is tried again; `live` tells that it was established when it
// ended (a reconnect's own attempt that the server refuses is over).
export function isRetried(error, live = false) {
  const code = Number(error) >>> 0;
  return kRetriedErrors.has(code) || (live && isListInconsistency(code));
}

export class Session {
  constructor(id, target) {
    this.id = id;                 // the server connection handler id
    this.target = target;         // {address, port}
    this.title = formatAddress(target);
    this.status = Status.Connecting;
    this.error = '';
    this.ownId = 0;
    this.tree = new ServerTree();
    // {mode, from, fromId, text, time, own, poke, system, kind, partner (a private conversation's key), and for a
    // line sent from here sending ("pending", "sent", "failed"), failure, targetId, echoed}
    this.chat = [];
    this.shownConversation = 'server';   // what the chat shows: "server", "channel" or a private conversation's key
    this.unread = new Map();      // conversation -> texts that came while another one was shown
    this.partners = new Partners();   // the private conversations, each following its partner's unique id
    this.typing = new Set();      // client ids composing a private message to us
    this.whisperTo = [];          // client ids the own voice is whispered to
    this.talkMode = TalkMode.Voice;
    this.admin = null;            // the server's administration, made when first needed
    this.settings = null;         // what startConnection was given, reused by a reconnect
    this.nickname = '';           // the nickname the connection asked for
    this.everEstablished = false; // was up once: a loss is then tried again
    this.closing = false;         // the person disconnected
    this.reconnect = null;        // {attempt, at} while a reconnect waits or runs
    this.restore = null;          // what a reconnect brings back: {channelId, flags}
    this.notAnswering = false;    // the server has said nothing for a while
    this.server = {};             // the server's properties as the library has them
    this.serverRead = 0;          // when they were read (the uptime counts on from there)
    this.ownConnection = { ping: null, loss: null };
    this.welcomed = false;        // the welcome and host messages are in the chat
    this.pokes = [];              // {from, fromId, text, time} until the person dismisses them
    this.channelPasswords = new Map();   // channel id -> the password the server accepted
    // What is open on each side.
    this.devices = { [Side.Playback]: { mode: '', deviceId: '' }, [Side.Capture]: { mode: '', deviceId: '' } };
    this.processing = null;       // {aec, denoise, agc, vadLevel} as the library reads them back
    this.noMicrophone = false;    // the library had no working microphone for the talk mode's detector
    this.lostBecause = '';        // why a retried connection went: '' (lost), or 'inconsistent' (the server's lists)
    this.startedAt = 0;           // when the last attempt started (the clock's time)
    this.failure = null;          // an attempt that did not come up: {code, seconds, kind}
    this.accountNotProven = '';   // why the start went without the account's proof ('' it went with it, or none asked)
    this.mutedForMe = new Set();  // client ids muted here, for this client alone
    this.adopted = false;         // found running when the page loaded (no settings of this page's)
    this.files = null;            // the connection's channel files and their transfers (files.js), made when first needed
    this.drafts = new Map();      // conversation -> the text written in its line and not sent yet
    this.channelName = '';        // the own channel's name when the tree last had it (keepChannelName)
  }

  get pushToTalk() {
    return this.talkMode === TalkMode.PushToTalk;
  }

  get ownClient() {
    return this.tree.clients.get(this.ownId) || null;
  }

  // The own channel's name, kept as the tree goes with its connection: its conversation is still named by it.
  keepChannelName() {
    const channel = this.tree.channels.get(this.ownChannelId);
    if (channel) this.channelName = ServerTree.channelName(channel);
  }

  get ownChannelId() {
    const own = this.ownClient;
    return own ? own.channelId : '';
  }

  // Whether the tab shows a connection that ended and is not being tried again: it can take a new one.
  get dead() {
    return this.status === Status.Disconnected && this.reconnect === null;
  }

  // The name the server gave itself, else the address.
  get serverName() {
    const name = this.server.name;
    return typeof name === 'string' && name !== '' ? name : formatAddress(this.target);
  }

  // The server's uptime in seconds now, counted on from when it was read (null while unknown).
  uptime(now) {
    const seconds = Number(this.server.uptime);
    if (!Number.isFinite(seconds) || this.serverRead === 0) return null;
    return Math.max(0, Math.floor(seconds + (now - this.serverRead) / 1000));
  }

  // What the own client is like now, for a reconnect to bring back.
  snapshot() {
    const own = this.ownClient;
    const p = own ? own.properties : {};
    const flag = (key) => Boolean(Number(p[key]));
    return {
      channelId: own ? own.channelId : (this.restore ? this.restore.channelId : ''),
      flags: own ? { inputMuted: flag('inputMuted'), outputMuted: flag('outputMuted'), away: flag('away'),
        awayMessage: typeof p.awayMessage === 'string' ? p.awayMessage : '' } : (this.restore ? this.restore.flags : {}),
    };
  }
}
