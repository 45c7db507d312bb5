// The screen and camera streams of the page's connections: the streams others share in the own channel (from
// the connection's stream events), the streams this page watches, and what this page shares itself with its
// join requests and viewers. The capture sources for the share picker come from the sources subscription.
// Knows nothing of the DOM; every action goes to the voice library as a "postMessage" message.
import { Observable } from './observable.js';

// Capture source kinds (what "createOutboundSession" and "publishSession" name as their type).
export const SourceType = { Camera: 1, Screen: 2, Window: 3 };

// The encodings the picker offers: width, height, frames per second and bit rate.
export const kQualities = [
  { key: 'low', width: 1280, height: 720, fps: 15, bitrate: 1500000 },
  { key: 'standard', width: 1920, height: 1080, fps: 30, bitrate: 4000000 },
  { key: 'high', width: 1920, height: 1080, fps: 60, bitrate: 8000000 },
];
export const kDefaultQuality = 'standard';

// Why the library closed a watch's session ("closeSession"): as asked (the own request, and the sharer's
// decline, which the library closes the session for); a join that failed.
export const CloseReason = Object.freeze({ Requested: 1, JoinFailed: 3 });
export const kReasonRequested = CloseReason.Requested;

// A watch's session statuses as the library reports them ("update"): failed for good (or declined), not active,
// waiting for the sharer, connection lost for a while, connecting, connected.
export const SessionStatus = Object.freeze({ Failed: -1, Inactive: 0, JoinPending: 1, Disconnected: 2, Connecting: 3,
  Connected: 4 });
export const kSessionJoinPending = SessionStatus.JoinPending;

// The picker's thumbnails: renewed every two seconds, at most 320 by 180, lossy WebP of quality 60.
const kThumbIntervalMs = 2000;
const kThumbWidth = 320;
const kThumbHeight = 180;
const kThumbQuality = 60;

function text(value) {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

function whole(value) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 0 ? n : null;
}

// A stream's owner and id on its server, read from a "streamIdentifier"; null when it names no server stream.
export function readIdentifier(value) {
  if (!value || typeof value !== 'object') return null;
  const connectionId = whole(value.scHandlerId);
  const clientId = whole(value.clientId);
  const serverSessionId = text(value.serverSessionId);
  if (connectionId === null || clientId === null) return null;
  return { connectionId, clientId, serverSessionId };
}

export function identifierJson({ connectionId, clientId, serverSessionId }) {
  return { scHandlerId: connectionId, clientId, serverSessionId };
}

function streamKey(clientId, serverSessionId) {
  return `${clientId}/${serverSessionId}`;
}

// The settings of a stream event or info entry, only those present with their right types.
function settingsOf(payload) {
  const out = {};
  if (typeof payload.name === 'string') out.name = payload.name;
  for (const key of ['type', 'access', 'mode', 'viewerLimit', 'viewer']) {
    if (Number.isFinite(Number(payload[key])) && payload[key] !== null && payload[key] !== '') out[key] = Number(payload[key]);
  }
  if (Number.isFinite(Number(payload.bitrate)) && payload.bitrate !== null) out.bitrate = Number(payload.bitrate);
  if (typeof payload.audio === 'boolean') out.audio = payload.audio;
  return out;
}

// The answer of a "postMessage": its error number (0 without one) and its payload; `reason` is the text of a call
// that never reached the library (no code to name it by).
function answerOf(results) {
  const reply = Array.isArray(results) && results[0] && typeof results[0] === 'object' ? results[0] : {};
  const code = Number(reply.err);
  return { code: Number.isFinite(code) ? code >>> 0 : 0, payload: reply.payload && typeof reply.payload === 'object' ? reply.payload : {},
    reason: '' };
}

// A successful answer of the session's creation that names no session: the library's own "not found".
const kErrorSessionNotFound = 0x1602;

// The picker's list of one kind from the subscription's payload: its entries and its error number.
function sourceList(kind, entry) {
  const list = entry && typeof entry === 'object' && Array.isArray(entry.arr) ? entry.arr : [];
  const error = entry && typeof entry === 'object' ? Number(entry.error) || 0 : 0;
  const out = [];
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    if (kind === 'cameras') {
      const id = text(item.uniqueName);
      if (id === '') continue;
      out.push({ type: SourceType.Camera, id, title: text(item.name) || id, thumbnail: '', audio: false });
    } else {
      const id = text(item.sourceId);
      if (id === '') continue;
      const shot = item.screenshot && typeof item.screenshot === 'object' ? item.screenshot : null;
      // The picture is base64 WebP; anything else in it is not shown. The view decodes it itself: the page's
      // policy loads no picture from data.
      const webp = shot && typeof shot.webp === 'string' && /^[A-Za-z0-9+/]+=*$/.test(shot.webp) ? shot.webp : '';
      out.push({
        type: kind === 'screens' ? SourceType.Screen : SourceType.Window,
        id,
        title: text(item.title),
        thumbnail: webp,
        audio: item.supportsAudio === true,
        minimized: item.minimized === true,
      });
    }
  }
  return { list: out, error };
}

export class Streams extends Observable {
  // `errorText(code)` gives the library's text of an error number; `nameOf(connectionId, clientId)` a client's
  // nickname as its connection's tree holds it ('' when it is not there).
  constructor(api, errorText = async (code) => `Error ${code}`, nameOf = () => '') {
    super();
    this.api = api;
    this.errorText = errorText;
    this.nameOf = nameOf;
    this.lists = new Map();      // connection id -> Map key -> stream {connectionId, clientId, serverSessionId, ...settings}
    this.watches = new Map();    // "<connection>/<key>" -> {stream identity, status ("joining", "watching", "lost" when
                                 //   its connection was up and failed for good, "ended"), sessionId, volume, reason,
                                 //   error, answered (the sharer let it in), reached (its connection was up once),
                                 //   unreachable (it failed before), refused (it failed before it was let in),
                                 //   declined (the sharer turned it down)}
    this.shares = new Map();     // connection id -> {sessionId, status, name, type, audio, serverSessionId, requests, viewers, error};
                                 //   a request or viewer keeps the nickname it had when it came, for once it is gone from the tree
    this.sessionsOf = new Map(); // library session id -> {kind: "watch"|"share", key}
    this.sources = null;         // {screens, windows, cameras} of the picker while it is open
    this.picking = false;
    const events = {
      streamStarted: (p) => this.onStarted(p),
      streamUpdated: (p) => this.onUpdated(p),
      streamStopped: (p) => this.onStopped(p),
      streamInfo: (p) => this.onInfo(p, null),
      streamInfoReplace: (p) => this.onInfo(p, Array.isArray(p.clientIds) ? p.clientIds : []),
      screenshareSessionEvent: (p) => this.onSessionEvent(p),
    };
    for (const [name, handle] of Object.entries(events)) {
      api.on(name, (payload) => {
        if (payload && typeof payload === 'object' && handle(payload) !== false) this.notify();
      });
    }
  }

  // ---- what the views read ----

  // The streams a client shares on a connection, in the order they came.
  streamsOf(connectionId, clientId) {
    const list = this.lists.get(Number(connectionId));
    if (!list) return [];
    return [...list.values()].filter((s) => s.clientId === Number(clientId));
  }

  watchOf(stream) {
    return this.watches.get(`${stream.connectionId}/${streamKey(stream.clientId, stream.serverSessionId)}`) || null;
  }

  shareOf(connectionId) {
    return this.shares.get(Number(connectionId)) || null;
  }

  // ---- the connection's life ----

  // An established connection asks for its channel's streams; a lost one forgets them and ends its watches.
  onConnectStatus(connectionId, status) {
    const id = Number(connectionId);
    if (status === 4) {
      this.post('setStreamInfoSubscribe', { connectionId: id, subscribe: true });
      return;
    }
    if (status !== 0) return;
    this.lists.delete(id);
    for (const [key, watch] of this.watches) if (watch.connectionId === id) this.dropWatch(key);
    const share = this.shares.get(id);
    if (share) this.dropShare(id, share);
    this.notify();
  }

  // ---- stream events of the connections ----

  listOf(connectionId) {
    if (!this.lists.has(connectionId)) this.lists.set(connectionId, new Map());
    return this.lists.get(connectionId);
  }

  put(identity, settings, replace) {
    const list = this.listOf(identity.connectionId);
    const key = streamKey(identity.clientId, identity.serverSessionId);
    const old = replace ? null : list.get(key);
    list.set(key, { name: '', type: 0, bitrate: 0, access: 0, mode: 0, viewerLimit: 0, viewer: 0, audio: false,
      ...(old || {}), ...settings, ...identity });
  }

  // A client's new stream: a view of its stream before that ended is over (its "ended" line would stand beside
  // the new stream's Watch).
  onStarted(payload) {
    const identity = readIdentifier(payload.streamIdentifier);
    if (!identity) return false;
    this.put(identity, settingsOf(payload), true);
    for (const [key, watch] of this.watches) {
      if (watch.connectionId === identity.connectionId && watch.clientId === identity.clientId &&
          watch.serverSessionId !== identity.serverSessionId && watch.status === 'ended') this.dropWatch(key);
    }
    return true;
  }

  onUpdated(payload) {
    const identity = readIdentifier(payload.streamIdentifier);
    if (!identity) return false;
    const list = this.lists.get(identity.connectionId);
    // An update of a stream never announced is not a stream: its settings are partial.
    if (!list || !list.has(streamKey(identity.clientId, identity.serverSessionId))) return false;
    this.put(identity, settingsOf(payload), false);
    const watch = this.watches.get(`${identity.connectionId}/${streamKey(identity.clientId, identity.serverSessionId)}`);
    if (watch) this.nameWatch(watch, list.get(streamKey(identity.clientId, identity.serverSessionId)));
    return true;
  }

  // The names a view shows, kept with the watch: the sharer's and the stream's as the page last knew them, for
  // once they are gone from the tree (and for a view drawn again).
  nameWatch(watch, stream) {
    const owner = text(this.nameOf(watch.connectionId, watch.clientId));
    if (owner !== '') watch.ownerName = owner;
    if (stream && text(stream.name) !== '') watch.streamName = stream.name;
  }

  onStopped(payload) {
    const identity = readIdentifier(payload.streamIdentifier);
    if (!identity) return false;
    const key = streamKey(identity.clientId, identity.serverSessionId);
    const list = this.lists.get(identity.connectionId);
    const known = Boolean(list && list.delete(key));
    const watch = this.watches.get(`${identity.connectionId}/${key}`);
    if (watch) this.endWatch(watch, Number(payload.reason) || 0);
    return known || Boolean(watch);
  }

  // The streams of the clients an info lists replace theirs; a replace also empties the listed clients without one.
  onInfo(payload, clientIds) {
    if (!Array.isArray(payload.info)) return false;
    const connectionId = whole(payload.connectionId);
    const entries = payload.info.map((e) => (e && typeof e === 'object' ? [readIdentifier(e.streamIdentifier), e] : [null, e]))
      .filter(([identity]) => identity && (connectionId === null || identity.connectionId === connectionId));
    const cleared = new Set(clientIds === null ? [] : clientIds.map(Number));
    for (const [identity] of entries) cleared.add(identity.clientId);
    const targets = new Set(entries.map(([identity]) => identity.connectionId));
    if (connectionId !== null) targets.add(connectionId);
    for (const target of targets) {
      const list = this.listOf(target);
      for (const [key, stream] of list) if (cleared.has(stream.clientId)) list.delete(key);
    }
    for (const [identity, entry] of entries) this.put(identity, settingsOf(entry), true);
    return true;
  }

  // ---- watching ----

  // Asks to watch a stream; the sharer decides. Answers '' or the error's text. A lost watch is watched again: its
  // session, which the library keeps, is closed first.
  async join(stream, volume = 1) {
    const identity = { connectionId: stream.connectionId, clientId: stream.clientId, serverSessionId: stream.serverSessionId };
    const key = `${identity.connectionId}/${streamKey(identity.clientId, identity.serverSessionId)}`;
    const old = this.watches.get(key);
    if (old && (old.status === 'joining' || old.status === 'watching')) return '';
    if (old && old.status === 'lost') {
      this.postLeave(old);
      this.dropWatch(key);
    }
    const watch = { ...identity, key, status: 'joining', sessionId: null, volume, reason: 0, error: '', answered: false,
      reached: false, unreachable: false, refused: false, declined: false, awaitingSharer: false, ownerName: '',
      streamName: '' };
    this.nameWatch(watch, stream);
    this.watches.set(key, watch);
    this.notify();
    const { code, reason } = await this.call('joinStreamRequest', {
      streamIdentifier: identifierJson(identity), msg: '', isRemove: false,
      uiState: { muted: false, volume, hidden: false },
    });
    if (this.watches.get(key) !== watch) return '';
    if (code !== 0 || reason !== '') {
      watch.status = 'ended';
      watch.error = reason || await this.errorText(code);
      this.notify();
      return watch.error;
    }
    if (watch.status === 'joining') watch.status = 'watching';
    this.notify();
    return '';
  }

  // Stops watching (also a watch that ended or failed: it is forgotten).
  leave(stream) {
    const watch = this.watchOf(stream);
    if (!watch) return;
    if (watch.status !== 'ended') this.postLeave(watch);
    this.dropWatch(watch.key);
    this.notify();
  }

  // Closes the watch's session in the library; a leave gets no answer.
  postLeave(watch) {
    this.post('joinStreamRequest', { streamIdentifier: identifierJson(watch), msg: '', isRemove: true,
      uiState: { muted: false, volume: watch.volume, hidden: false } });
  }

  // The stream's sound level, 0 to 1.
  setVolume(stream, volume) {
    const watch = this.watchOf(stream);
    const value = Math.min(1, Math.max(0, Number(volume)));
    if (!watch || !Number.isFinite(value)) return;
    watch.volume = value;
    this.post('updateSessionUiState', { streamIdentifier: identifierJson(watch), volume: value });
    this.notify();
  }

  endWatch(watch, reason) {
    // A view whose connection never came up had no picture: it ended without reaching the stream (unless its
    // join itself failed, which says so). One that failed before the sharer let it in and is then closed as asked
    // was turned down.
    if (watch.sessionId !== null && !watch.reached && reason !== CloseReason.JoinFailed) watch.unreachable = true;
    if (watch.refused && reason === CloseReason.Requested) {
      watch.declined = true;
      watch.unreachable = false;
    }
    watch.status = 'ended';
    watch.reason = reason;
    if (watch.sessionId !== null) this.sessionsOf.delete(watch.sessionId);
    watch.sessionId = null;
  }

  dropWatch(key) {
    const watch = this.watches.get(key);
    if (!watch) return;
    if (watch.sessionId !== null) this.sessionsOf.delete(watch.sessionId);
    this.watches.delete(key);
  }

  // ---- the share picker ----

  // Opens the picker: the sources with their thumbnails come (and come again) until it closes.
  openPicker() {
    if (this.picking) return;
    this.picking = true;
    this.sources = { screens: [], windows: [], cameras: [], errors: {} };
    this.api.send('setAvailableSourcesWithScreenshotsOptions', kThumbIntervalMs, kThumbWidth, kThumbHeight, false,
      kThumbQuality, () => {});
    this.api.send('subscribeAvailableSourcesWithScreenshots', (error, payload) => this.onSources(error, payload));
    this.notify();
  }

  closePicker() {
    if (!this.picking) return;
    this.picking = false;
    this.sources = null;
    this.api.send('unsubscribeAvailableSourcesWithScreenshots', () => {});
    this.notify();
  }

  onSources(error, payload) {
    if (!this.picking) return;
    const sources = { screens: [], windows: [], cameras: [], errors: {} };
    if (Number(error) !== 0 || !payload || typeof payload !== 'object') {
      sources.errors.all = Number(error) || 1;
    } else {
      for (const kind of ['screens', 'windows', 'cameras']) {
        const { list, error: kindError } = sourceList(kind, payload[kind]);
        sources[kind] = list;
        if (kindError !== 0) sources.errors[kind] = kindError;
      }
    }
    this.sources = sources;
    this.notify();
  }

  // ---- sharing ----

  // Shares `source` (an entry of the picker) on a connection with a quality key and the source's sound when
  // `audio`. Answers '' or the error's text; the share shows from the start and goes when it fails.
  async share(connectionId, source, { quality = kDefaultQuality, audio = false, name = '' } = {}) {
    const id = Number(connectionId);
    if (this.shares.has(id)) return '';
    const q = kQualities.find((k) => k.key === quality) || kQualities.find((k) => k.key === kDefaultQuality);
    const withAudio = Boolean(audio && source.audio);
    const share = { connectionId: id, sessionId: null, status: 'starting', name: name || source.title, type: source.type,
      audio: withAudio, serverSessionId: '', requests: [], viewers: new Map(), error: '' };
    this.shares.set(id, share);
    this.closePicker();
    this.notify();
    const fail = async ({ code, reason }) => {
      if (this.shares.get(id) === share) this.dropShare(id, share);
      share.error = reason || await this.errorText(code);
      this.notify();
      return share.error;
    };
    const created = await this.call('createOutboundSession', {
      type: source.type, source_id: source.id,
      quality: { bitrate: q.bitrate, width: q.width, height: q.height, fps: q.fps, cameraWidth: q.width, cameraHeight: q.height },
      wanted_capability_video_type: '', wanted_capability_interlaced: false, capture_audio: withAudio,
    });
    const session = created.payload.session && typeof created.payload.session === 'object' ? created.payload.session : {};
    const sessionId = whole(session.sessionId);
    if (created.code !== 0 || created.reason !== '') return fail(created);
    if (sessionId === null) return fail({ code: kErrorSessionNotFound, reason: '' });
    if (this.shares.get(id) !== share) {
      // Stopped while it was made.
      this.post('closeSession', { id: sessionId });
      return '';
    }
    share.sessionId = sessionId;
    this.sessionsOf.set(sessionId, { kind: 'share', key: id });
    const published = await this.call('publishSession', {
      id: sessionId, sessionIdentifier: { scHandlerId: id, serverSessionId: '' }, name: share.name, type: source.type,
      bitrate: q.bitrate, access: 0, mode: 0, viewerLimit: 0, audio: withAudio,
    });
    if (published.code !== 0 || published.reason !== '') {
      this.post('closeSession', { id: sessionId });
      return fail(published);
    }
    if (this.shares.get(id) !== share) return '';
    // The answer is the error alone today; a stream identifier in it names the share's id on the server.
    const identity = readIdentifier(published.payload.streamIdentifier);
    if (identity) share.serverSessionId = identity.serverSessionId;
    share.status = 'live';
    this.notify();
    return '';
  }

  stop(connectionId) {
    const id = Number(connectionId);
    const share = this.shares.get(id);
    if (!share) return;
    if (share.sessionId !== null) this.post('closeSession', { id: share.sessionId });
    this.dropShare(id, share);
    this.notify();
  }

  // The sharer's answer to a viewer's request (a stream identifier of the request list).
  respond(connectionId, viewer, accept) {
    const share = this.shares.get(Number(connectionId));
    if (!share || share.sessionId === null) return;
    const index = share.requests.findIndex((r) => r.clientId === viewer.clientId && r.serverSessionId === viewer.serverSessionId);
    if (index < 0) return;
    share.requests.splice(index, 1);
    this.post('joinStreamResponse', { id: share.sessionId, streamIdentifier: identifierJson(viewer), decision: Boolean(accept),
      sendToPeer: true });
    this.notify();
  }

  dropShare(connectionId, share) {
    if (share.sessionId !== null) this.sessionsOf.delete(share.sessionId);
    this.shares.delete(connectionId);
  }

  // ---- the library's session events ----

  onSessionEvent(event) {
    const sessionId = whole(event.id);
    const type = text(event.type);
    const payload = event.payload && typeof event.payload === 'object' ? event.payload : {};
    if (sessionId === null) return false;
    if (type === 'streamPublished' && payload.type === 'inbound') return this.onInboundPublished(sessionId, payload.session);
    const owner = this.sessionsOf.get(sessionId);
    if (!owner) return false;
    if (owner.kind === 'watch') {
      const watch = this.watches.get(owner.key);
      if (!watch) return false;
      if (type === 'update') return this.onWatchStatus(watch, payload.status);
      if (type !== 'closeSession') return false;
      this.endWatch(watch, Number(payload.reason) || 0);
      return true;
    }
    const share = this.shares.get(owner.key);
    if (!share) return false;
    switch (type) {
      case 'joinStreamRequest': {
        const viewer = readIdentifier(payload.streamIdentifier);
        if (!viewer) return false;
        const same = (r) => r.clientId === viewer.clientId && r.serverSessionId === viewer.serverSessionId;
        share.requests = share.requests.filter((r) => !same(r));
        if (payload.isRemove !== true) share.requests.push(this.named(viewer));
        return true;
      }
      case 'streamClientJoined': {
        const viewer = readIdentifier(payload.idData);
        if (!viewer || text(payload.id) === '') return false;
        share.viewers.set(text(payload.id), this.named(viewer));
        return true;
      }
      case 'streamClientLeft':
        return share.viewers.delete(text(payload.id));
      case 'closeSession':
        this.dropShare(owner.key, share);
        return true;
      default:
        return false;
    }
  }

  named(viewer) {
    return { ...viewer, name: text(this.nameOf(viewer.connectionId, viewer.clientId)) };
  }

  // The state of a watch's connection as the library reports it. A failure is final (the library has spent its
  // retries; it sends no close after it): a watch that was connected is lost, one that never was did not reach the
  // stream, and one that fails while it waits for the sharer was refused (a decline, whose close follows, or an offer
  // it could not take). While the sharer has yet to let it in, the watch says so.
  onWatchStatus(watch, value) {
    if (value === null || value === undefined || !Number.isInteger(Number(value))) return false;
    const status = Number(value);
    const awaiting = status === SessionStatus.JoinPending;
    const changed = awaiting !== watch.awaitingSharer;
    watch.awaitingSharer = awaiting;
    if (status === SessionStatus.Connected) watch.reached = true;
    if (status >= SessionStatus.Disconnected) watch.answered = true;
    if (status !== SessionStatus.Failed || watch.status === 'lost' || watch.unreachable) return changed;
    if (watch.reached) {
      watch.status = 'lost';
      return true;
    }
    watch.unreachable = true;
    watch.refused = !watch.answered;
    return true;
  }

  // The library made the session of a watch: its id names the watch's later events.
  onInboundPublished(sessionId, session) {
    const identity = session && typeof session === 'object' ? readIdentifier(session.idData) : null;
    if (!identity) return false;
    const key = `${identity.connectionId}/${streamKey(identity.clientId, identity.serverSessionId)}`;
    const watch = this.watches.get(key);
    if (!watch || watch.status === 'ended') return false;
    watch.sessionId = sessionId;
    watch.status = 'watching';
    this.sessionsOf.set(sessionId, { kind: 'watch', key });
    // The session's status so far (its first "update" may have come before the page knew the session).
    this.onWatchStatus(watch, session.status);
    return true;
  }

  // ---- the road to the library ----

  async call(cmd, payload) {
    try {
      return answerOf(await this.api.call('postMessage', { cmd, payload }));
    } catch (error) {
      return { code: 0, payload: {}, reason: String((error && error.message) || error) };
    }
  }

  // A message whose answer nobody waits for.
  post(cmd, payload) {
    this.api.send('postMessage', { cmd, payload }, () => {});
  }
}
