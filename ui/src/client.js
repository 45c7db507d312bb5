// The page's own state and actions: the servers it is connected to (each a Session with its tree, chat and
// status), the connect road with the reconnects of a lost connection, talking and chat, and the small state it
// keeps in settings.db (recent servers, the nickname). Knows nothing of the DOM: the view subscribes and renders.
import { formatAddress, parseClientUrl } from './address.js';
import { ServerAdmin } from './admin.js';
import { Observable } from './observable.js';
import { realTimers } from './timers.js';
import { Session, Side, Status, TalkMode, kSides, kSilenceMs, isListInconsistency, reconnectDelay, isRetried } from './session.js';
import { Streams } from './streams.js';
import { Hotkeys } from './hotkeys.js';
import { filesOf, kSavedAsEvent } from './files.js';
import { Ends, kLiveConnectionsOnClose } from './ends.js';
import { uniqueIdOf } from './partners.js';

export { Session, Side, Status, TalkMode, kSides };

export const kRecentBlob = 'ui.recentServers';
export const kNicknameBlob = 'ui.nickname';
// How the own voice goes out, and the sound devices chosen: one choice for every connection, kept.
export const kTalkModeBlob = 'ui.talkMode';
export const kDevicesBlob = 'ui.soundDevices';
// The size of the page's text, in percent of its own: one choice, kept across starts.
export const kTextSizeBlob = 'ui.textSize';
export const kTextSizes = [80, 90, 100, 110, 125, 150];
export const kDefaultTextSize = 100;
// Where the native side reads whether push to talk is the talk mode (a whisper that ends shuts the input then).
export const kAudioSettingsBlob = 'audio_settings';
// The connections this page runs (their handler, server and nickname; never a password), so that a page that
// loads again while they run shows them again as they were.
export const kLiveBlob = 'ui.liveConnections';
const kRecentLimit = 10;
const kChatLimit = 500;
// The library's answer to a processing setting while no microphone works (its preprocessor is off).
const kPreprocessorDisabled = 0x0900;
// Downloads the desktop did not open that the page remembers, and the longest path it takes.
const kNotOpenedKept = 32;
const kMaxPathLength = 4096;
// The online state of an account avatar, as the page numbers avatar states.
const kOnlineAvatar = 0;

// A value the native side sent as text, or '' for anything else.
const text = (value) => (typeof value === 'string' ? value : '');

// Text message target modes.
export const Target = { Private: 1, Channel: 2, Server: 3 };
// The target mode of a poke's text message event (one the own client got, or sent).
export const kPokeMode = 4;
// The server's refusal of a wrong channel password.
export const kErrorChannelPassword = 0x030D;
// The item kind of identities in the account's item actions.
export const kIdentityItem = 1;
// The native side's word that the window was asked to close while connections run (and no transfer does).
export { kLiveConnectionsOnClose };
// The native side's word that the hotkey helper went ({connected: false}: no hotkey works) or came back.
export const kHotkeyHelperChanged = 'onHotkeyHelperChanged';

const kTreeEvents = ['channels', 'channelCreated', 'channelDeleted', 'channelMoved', 'channelEdited',
  'channelPropertiesUpdated', 'clientMoved', 'clientPropertiesUpdated', 'talkStatusChanged'];

// How often a live connection's own figures are read (for the silence hint, the ping and the loss).
const kWatchMs = 1000;

// An object with `make(side)` for each Side.
function perSide(make) {
  return Object.fromEntries(kSides.map((io) => [io, make(io)]));
}

export class Client extends Observable {
  // `locales` turns the interface language into texts: load(code) gives the language's document (or null),
  // use(document or null for English) makes the texts current. Without it the page stays English.
  constructor(api, timers = realTimers, locales = null) {
    super();
    this.api = api;
    this.timers = timers;
    this.locales = locales;
    this.languageLoads = 0;       // the latest language change; an older load that ends later is dropped
    // Settles once the stored language's texts are in use (or none could be read): the page's first picture
    // waits for it, so a person never sees the English texts flash before their own.
    this.languageReady = new Promise((resolve) => { this.markLanguageReady = resolve; });
    this.watches = new Map();     // session id -> {handle, received, changed}
    this.retries = new Map();     // session id -> the pending reconnect's timer
    this.sessions = new Map();    // id -> Session
    this.recent = [];
    this.nickname = '';
    this.errorTexts = new Map();
    this.linkRequest = null;      // the dialog values of a client link to confirm, or null
    this.identities = [];         // {uuid, name, nickname, phoneticNickname, isDefault, level, uniqueId}
    this.improving = null;        // the identity whose level is being raised: {uuid, target, level}
    this.languages = [];          // {key, title}
    this.language = '';
    this.logLevel = null;
    this.devices = perSide(() => null);   // per Side: {mode, defaultId, list}
    this.modes = perSide(() => null);     // per Side: {defaultMode, modes}
    this.deviceLists = perSide(() => new Map());   // per Side: mode -> {mode, defaultId, list}
    this.talkKeyHeld = false;     // the push-to-talk hotkey is down
    this.talkKeyBound = null;     // whether push to talk has keys recorded (null until read)
    this.hotkeysAway = false;     // the hotkey helper is away: no hotkey works until it is back
    this.talkMode = TalkMode.Voice;   // how every connection's voice goes out
    this.textSize = kDefaultTextSize;   // the page's text size, one of kTextSizes
    this.notOpened = new Map();       // path -> {folderShown}: downloads the desktop did not open
    // The devices every connection opens (empty texts: the mode's default device).
    this.chosenDevices = perSide(() => ({ mode: '', deviceId: '' }));
    this.live = new Map();        // handler id -> {address, port, nickname, identity, channel} of the kept list
    this.shownAgain = 0;          // the first connection a page loaded again found running: its tab is shown
    this.tabsShown = [];          // the server tabs as the person showed them, the one in use last
    this.level = -50;             // the microphone's level in dB while the meter runs
    // Whether the notice that channel passwords last only this session shows ('shown', then 'dismissed').
    this.keyringNotice = '';
    // Whether the settings records' secret lives in a key file (no keyring): the settings page warns of it.
    this.recordsInKeyFile = false;
    // What the page keeps in the native side's JSON blobs (recent servers, nickname, talk mode, devices, the
    // connections to restore): the text last sent per key, the keys tried again once, and those the native side
    // still did not keep, which the window names until they are kept or the person dismisses it.
    this.blobTexts = new Map();
    this.blobRetried = new Set();
    this.blobsNotSaved = new Set();
    this.blobNoticeDismissed = false;
    this.badgeCatalogue = null;       // the badges' descriptions by uuid (a promise), read once until they change
    this.badgeCatalogueVersion = 0;
    // The connections' screen and camera streams; their changes redraw the page like the client's own.
    this.streams = new Streams(api, (code) => this.errorText(code), (connectionId, clientId) => {
      const session = this.sessions.get(Number(connectionId));
      const viewer = session ? session.tree.clients.get(Number(clientId)) : null;
      return viewer ? viewer.properties.nickname : '';
    });
    this.streams.subscribe(() => this.notify());
    // Whether an end (a Disconnect, the window's close, a restart) may go ahead, and its question.
    this.ends = new Ends(this);
    this.ends.subscribe(() => this.notify());
    for (const name of kTreeEvents) api.on(name, (payload) => this.onTreeEvent(name, payload));
    api.on('connectStatusChanged', (payload) => this.onConnectStatus(payload));
    api.on('textMessage', (payload) => this.onTextMessage(payload));
    api.on('clientChatComposing', (payload) => this.onComposing(payload, true));
    api.on('clientChatClosed', (payload) => this.onComposing(payload, false));
    api.on('serverPropertiesUpdated', (payload) => this.onServerProperties(payload));
    api.on('serverEdited', (payload) => this.onServerProperties(payload));
    api.on('channelDescriptionUpdated', (payload) => this.onChannelDescription(payload));
    api.on('serverError', (payload) => this.onServerError(payload));
    api.on('accountNotProven', (payload) => this.onAccountNotProven(payload));
    api.on('channelPasswordsSessionOnly', () => this.onSessionOnlyPasswords());
    api.on('recordsSecretInKeyFile', () => this.onRecordsInKeyFile());
    api.on('jsonBlobSaved', (payload) => this.onBlobSaved(payload));
    api.on('vlinvite_onConnectRequested', (text) => this.onLink(text));
    api.on('soundDeviceListChanged', (payload) => this.onDeviceList(payload));
    api.on('localFileNotOpened', (payload) => this.onNotOpened(payload));
    api.on(kSavedAsEvent, (payload) => this.onSavedAs(payload));
    api.on('audioDeviceModes', (payload) => this.onDeviceModes(payload));
    api.on('banList', (payload) => { const s = this.sessionOf(payload); if (s) this.adminOf(s).onBanList(payload); });
    api.on('groupInfo', (payload) => { const s = this.sessionOf(payload); if (s) this.adminOf(s).onGroups(payload); });
    api.on('permissionList', (payload) => { const s = this.sessionOf(payload); if (s) this.adminOf(s).onCatalogue(payload); });
    api.on('serverGroupClientList', (payload) => {
      const s = this.sessionOf(payload);
      if (s) this.adminOf(s).onGroupMember(payload);
    });
    api.on('onCapturePowerDecibelMeterEvent', (value) => this.onLevel(value));
    api.on('onHotkey', (payload) => this.onHotkey(payload));
    api.on(kHotkeyHelperChanged, (payload) => this.onHotkeyHelper(payload));
    api.on('identitiesChangedEvent', (list) => this.onIdentities(list));
    // The account's badge catalogue changed (a sign-in, a redemption): the badges shown in rows are read again.
    api.on('onNewBadgeInfoAvailable', () => {
      this.badgeCatalogue = null;
      this.badgeCatalogueVersion += 1;
      this.notify();
    });
    api.on('identityQualityImproveProgressEvent', (uuid, level) => this.onImproveProgress(uuid, level));
  }

  adminOf(session) {
    if (!session.admin) session.admin = new ServerAdmin(this.api, (code) => this.errorText(code), session.id);
    return session.admin;
  }

  sessionOf(payload) {
    if (!payload || typeof payload !== 'object') return null;
    return this.sessions.get(Number(payload.connectionId)) || null;
  }

  // ---- the page's own small state ----

  async loadState() {
    try {
      const read = (key) => this.api.call('getJsonBlob', key).then(([code, text]) => (code === 0 ? parseJson(text) : undefined))
        .catch(() => undefined);
      const [recent, nickname, talkMode, devices, live, textSize] = await Promise.all(
        [kRecentBlob, kNicknameBlob, kTalkModeBlob, kDevicesBlob, kLiveBlob, kTextSizeBlob].map(read));
      if (kTextSizes.includes(textSize)) this.textSize = textSize;
      if (recent !== undefined) this.recent = parseRecent(recent);
      if (typeof nickname === 'string') this.nickname = nickname;
      if (Object.values(TalkMode).includes(talkMode)) this.talkMode = talkMode;
      this.saveAudioSettings();
      for (const io of kSides) {
        const kept = devices && typeof devices === 'object' ? devices[io] : null;
        if (kept && typeof kept === 'object' && typeof kept.mode === 'string' && typeof kept.deviceId === 'string') {
          this.chosenDevices[io] = { mode: kept.mode, deviceId: kept.deviceId };
        }
      }
      this.live = parseLive(live);
      this.notify();
    } catch (error) { /* the page starts with what it could read */ }
  }

  // ---- settings ----

  // Identities, languages, the interface language and the log level, each as far as the native side answers
  // and as soon as it does: a method that never answers holds back none of the others.
  async loadSettings() {
    const each = (name, apply) => this.api.call(name).then((answer) => { apply(answer); this.notify(); }).catch(() => {});
    // Whether the secret went to its key file before the page loaded (later the event tells). Not waited for:
    // the settings are whole without it.
    each('isRecordsSecretInKeyFile', ([inFile]) => { if (inFile === true) this.recordsInKeyFile = true; });
    await Promise.all([
      each('getIdentities', ([code, list]) => { if (code === 0) this.onIdentities(list); }),
      each('getLanguages', ([languages]) => {
        const list = languages && Array.isArray(languages.languages) ? languages.languages : [];
        this.languages = list.filter((l) => l && typeof l.key === 'string' && /^[A-Za-z0-9_-]+$/.test(l.key))
          .map((l) => ({ key: l.key, title: typeof l.title === 'string' && l.title !== '' ? l.title : l.key }));
      }),
      this.api.call('getPreferences').then(([preferences]) => {
        const language = preferences && preferences['application.language'];
        this.language = typeof language === 'string' ? language : '';
        this.notify();
        return this.applyLanguage(this.language);
      }).catch(() => {}).finally(() => this.markLanguageReady()),
      each('getLogLevel', ([level]) => { if (Number.isInteger(level)) this.logLevel = level; }),
    ]);
  }

  // ---- identities ----

  onIdentities(list) {
    if (!Array.isArray(list)) return;
    this.identities = list.filter((i) => i && typeof i.uuid === 'string' && i.uuid !== '').map((i) => ({
      uuid: i.uuid, name: text(i.name), nickname: text(i.nickname), phoneticNickname: text(i.phonetic_nicknames),
      isDefault: i.is_default === true, level: Number.isInteger(i.quality) ? i.quality : 0,
      uniqueId: text(i.unique_id) }));
    this.notify();
  }

  // Lists the identities again; answers '' or the error's text.
  async loadIdentities() {
    const [code, list] = await this.api.call('getIdentities');
    if (code !== 0) return this.errorText(code);
    this.onIdentities(list);
    return '';
  }

  // One item action on an identity (0 delete, 1 add, 2 update); answers '' (the list read again) or the
  // error's text.
  async identityAction(action, object) {
    const [code] = await this.api.call('applySyncableItemActions', [{ action, object_type: kIdentityItem, object }]);
    if (code !== 0) return this.errorText(code);
    return this.loadIdentities();
  }

  // A new identity (the native side makes its keys); answers '' or the error's text.
  createIdentity(name, nickname) {
    return this.identityAction(1, { name, nickname, phonetic_nickname: '', is_default: false });
  }

  renameIdentity(uuid, name, nickname) {
    const identity = this.identities.find((i) => i.uuid === uuid);
    if (!identity) return Promise.resolve('');
    return this.identityAction(2, { uuid, name, nickname, phonetic_nickname: identity.phoneticNickname,
      is_default: identity.isDefault });
  }

  // Deletes an identity for good (the default one stays: a connection needs one).
  deleteIdentity(uuid) {
    const identity = this.identities.find((i) => i.uuid === uuid);
    if (!identity || identity.isDefault) return Promise.resolve('');
    return this.identityAction(0, { uuid });
  }

  makeDefaultIdentity(uuid) {
    const identity = this.identities.find((i) => i.uuid === uuid);
    if (!identity) return Promise.resolve('');
    return this.identityAction(2, { uuid, name: identity.name, nickname: identity.nickname,
      phonetic_nickname: identity.phoneticNickname, is_default: true });
  }

  // Raises an identity's security level to `level`; each level reached on the way shows. Answers '' (also
  // when it had the level already) or the error's text.
  async improveIdentity(uuid, level) {
    const identity = this.identities.find((i) => i.uuid === uuid);
    this.improving = { uuid, target: level, level: identity ? identity.level : 0 };
    this.notify();
    let code;
    try {
      [code] = await this.api.call('improveIdentity', uuid, level);
    } finally {
      this.improving = null;
      this.notify();
    }
    if (code !== 0 && code !== 3) return this.errorText(code);
    return this.loadIdentities();
  }

  onImproveProgress(uuid, level) {
    if (!this.improving || this.improving.uuid !== uuid || !Number.isInteger(level)) return;
    this.improving = { ...this.improving, level };
    this.notify();
  }

  stopImproving() {
    this.api.call('abortImproveIdentity').catch(() => {});
  }

  // Imports the identities of a file the person picks; answers {error, count} (count: the identities added).
  async importIdentities() {
    const [code, uuids] = await this.api.call('importIdentities');
    if (code !== 0) return { error: await this.errorText(code), count: 0 };
    const count = Array.isArray(uuids) ? uuids.length : 0;
    return { error: await this.loadIdentities(), count };
  }

  setLanguage(code) {
    this.language = code;
    this.api.send('setPreference', 'application.language', code);
    this.applyLanguage(code);
    this.notify();
  }

  // Shows the texts of the language (English for '' and 'en', and for a language whose document does not
  // load); the error texts follow, as the native side gives them in the chosen language.
  async applyLanguage(code) {
    if (!this.locales) return;
    const load = ++this.languageLoads;
    let document = null;
    if (code !== '' && code !== 'en' && /^[A-Za-z0-9_-]+$/.test(code)) {
      try {
        document = await this.locales.load(code);
      } catch (error) {
        document = null;
      }
    }
    if (load !== this.languageLoads) return;
    this.locales.use(document, code);
    this.errorTexts.clear();
    this.notify();
  }

  // The page's text size (one of kTextSizes; another value changes nothing), kept for the next start.
  setTextSize(size) {
    if (!kTextSizes.includes(size) || size === this.textSize) return;
    this.textSize = size;
    this.saveBlob(kTextSizeBlob, JSON.stringify(size));
    this.notify();
  }

  // The next larger (`steps` > 0) or smaller text size, as far as there is one.
  stepTextSize(steps) {
    const at = kTextSizes.indexOf(this.textSize);
    this.setTextSize(kTextSizes[Math.min(kTextSizes.length - 1, Math.max(0, at + steps))]);
  }

  setLogLevel(level) {
    this.logLevel = level;
    this.api.send('setLogLevel', level);
    this.notify();
  }

  // ---- sound ----

  // The sound system announces its lists once when it starts, before this page listens; asking the shell
  // to reload them brings the modes ("audioDeviceModes") and every mode's device list again, and replays the
  // connections that run (a page loaded again finds its own, so the page reads its kept state first). The
  // replay comes before the answer: what the kept list holds of connections that no longer run goes then.
  async loadDevices() {
    await this.api.call('hotReload', false);
    const before = this.live.size;
    for (const id of [...this.live.keys()]) if (!this.sessions.has(id)) this.live.delete(id);
    if (this.live.size !== before) this.saveLive();
  }

  // The modes of both directions, in direction order (an entry may also name its direction as "io").
  onDeviceModes(payload) {
    if (!Array.isArray(payload)) return;
    for (const [index, entry] of payload.entries()) {
      if (!entry || typeof entry !== 'object') continue;
      const io = entry.io === undefined ? index : Number(entry.io);
      if (!kSides.includes(io)) continue;
      this.modes[io] = { defaultMode: typeof entry.defaultMode === 'string' ? entry.defaultMode : '',
        modes: Array.isArray(entry.modes) ? entry.modes.filter((m) => typeof m === 'string') : [] };
      this.chooseDevices(io);
    }
    this.notify();
  }

  onDeviceList(payload) {
    if (!payload || typeof payload !== 'object') return;
    const io = Number(payload.io);
    if (!kSides.includes(io)) return;
    const info = payload.deviceListInfo && typeof payload.deviceListInfo === 'object' ? payload.deviceListInfo : {};
    const list = (Array.isArray(info.devices) ? info.devices : [])
      .filter((d) => d && typeof d.id === 'string' && d.id !== '')
      .map((d) => ({ id: d.id, name: typeof d.name === 'string' && d.name !== '' ? d.name : d.id }));
    const fallback = payload.defaultDevice && payload.defaultDevice.device;
    const defaultId = fallback && typeof fallback.id === 'string' ? fallback.id : '';
    // A mode whose default is an entry of its own (the sound server's choice, whichever device that is)
    // offers it first: it is what a new connection opens.
    if (defaultId !== '' && !list.some((d) => d.id === defaultId)) {
      list.unshift({ id: defaultId, name: typeof fallback.name === 'string' && fallback.name !== '' ? fallback.name : defaultId });
    }
    const mode = typeof payload.mode === 'string' ? payload.mode : '';
    this.deviceLists[io].set(mode, { mode, list, defaultId });
    this.chooseDevices(io);
    // The chosen microphone back (plugged in again): the tab in use that started without it takes it.
    const inUse = io === Side.Capture ? this.sessionInUse() : null;
    if (inUse) this.openChosenMicrophone(inUse).catch(() => {});
    this.notify();
  }

  // The settings show the default mode's devices; until the modes are known, or when the default mode has
  // no list, the last mode announced.
  chooseDevices(io) {
    const lists = this.deviceLists[io];
    const preferred = this.modes[io] ? lists.get(this.modes[io].defaultMode) : undefined;
    this.devices[io] = preferred || [...lists.values()].at(-1) || null;
  }

  onLevel(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return;
    this.level = value;
    this.notify();
  }

  // The meter runs while a view that shows it is there (each start matched by one stop).
  startMeter() {
    this.api.call('startPowerDbMeter').catch(() => {});
  }

  stopMeter() {
    this.api.call('stopPowerDbMeter').catch(() => {});
  }

  // Chooses the playback or capture device (Side) of every connection, also while talking, and keeps the
  // choice for the connections to come; 3 (already that device) is no error. Each session keeps what it has
  // open, for the settings to show and a reconnect to open. Answers '' or the first refusal's text.
  async setDevice(id, io, deviceId) {
    const mode = this.devices[io] ? this.devices[io].mode : '';
    this.chosenDevices[io] = { mode, deviceId };
    this.saveBlob(kDevicesBlob, JSON.stringify(this.chosenDevices));
    let failed = '';
    for (const session of this.sessions.values()) {
      if (session.status === Status.Disconnected && session.reconnect === null) continue;
      const code = await this.openDevice(session.id, io, { mode, deviceId });
      if (code === 0) session.devices[io] = { mode, deviceId };
      else if (!failed) failed = await this.errorText(code);
    }
    this.notify();
    return failed;
  }

  // Opens one side's device on a connection; answers the side's code (0 also for 3: already that device).
  // A microphone that opens brings new voice processing, whose detector starts as the library's default (off:
  // all it hears goes out): the talk mode goes out right behind the open, which the native side takes first,
  // so no frame passes without it. The detector's answer also tells whether a microphone works now.
  async openDevice(id, io, device) {
    const side = String(io);
    const opened = this.api.call('setAudio', id, { [side]: { ...device } });
    const session = this.sessions.get(id);
    if (io === Side.Capture && session) this.applyTalkMode(session).catch(() => {});
    const [result] = await opened;
    if (io === Side.Capture) this.activateCapture().catch(() => {});
    const code = result && result[side] && typeof result[side] === 'object' ? Number(result[side].device) : 0;
    return code === 3 ? 0 : code;
  }

  // ---- the microphone's tab ----

  // A capture device that several connections open feeds one of them: the last to open or activate it. The
  // microphone belongs to the tab the person uses (the server tab shown last: the settings or the start page
  // shown over it leave it there), and goes back to it whenever another connection opens its devices, the shown
  // tab changes or a tab closes.
  showTab(id) {
    const session = this.sessions.get(id);
    if (!session) return;
    this.tabsShown = [...this.tabsShown.filter((shown) => shown !== id), id];
    this.activateCapture().catch(() => {});
    this.openChosenMicrophone(session).catch(() => {});
  }

  // A tab shown runs on the microphone the person chose: one that opened another (its start fell back to the
  // default while the chosen one was away) opens the chosen one now. While that one is not listed the tab keeps
  // the one it has (a reopen closes it first).
  async openChosenMicrophone(session) {
    const chosen = this.chosenDevices[Side.Capture];
    const open = session.devices[Side.Capture];
    if (session.dead || (open.mode === chosen.mode && open.deviceId === chosen.deviceId)) return;
    const listed = this.deviceLists[Side.Capture].get(chosen.mode);
    if (chosen.deviceId !== '' && !(listed && listed.list.some((d) => d.id === chosen.deviceId))) return;
    if (await this.openDevice(session.id, Side.Capture, chosen) !== 0) return;
    session.devices[Side.Capture] = { ...chosen };
    this.notify();
  }

  // The tab to show once the shown one closed: the one that takes the microphone (the tab in use), else the
  // start page.
  tabAfterClose() {
    const session = this.sessionInUse();
    return session ? session.id : 0;
  }

  // The session of the tab in use: the one shown last of those still open; before any was shown, the first.
  sessionInUse() {
    for (let i = this.tabsShown.length - 1; i >= 0; i -= 1) {
      const session = this.sessions.get(this.tabsShown[i]);
      if (session) return session;
    }
    return this.sessions.values().next().value || null;
  }

  // Gives the microphone to the tab in use: the library makes it the one connection that may capture, whatever
  // device each connection opened (it answers 3 when it has it already, an error when it has no capture device
  // yet: it takes the microphone once it opens one).
  async activateCapture() {
    const session = this.sessionInUse();
    if (session) await this.api.call('activateCaptureDevice', session.id);
  }

  // The talk mode's gate and detector, set on the connection as they are.
  async applyTalkMode(session) {
    const gate = this.setGate(session);
    const detector = this.setVoiceActivation(session.id, session.talkMode === TalkMode.Voice);
    return (await gate) || (await detector);
  }

  // The talk mode's gate: the own client's input, shut for push to talk while the key is up; on a connection that
  // is not up without the flush, for its start and its "established" to carry.
  setGate(session) {
    const values = { inputDeactivated: session.pushToTalk && !this.talkKeyHeld };
    return session.status === Status.Established ? this.setSelf(session.id, values) : this.setOwnUnsent(session, values);
  }

  // The device a connection (or, without one, the next connection) has open on a side: its id as the lists
  // name it (the default's own entry while none was chosen).
  deviceOf(session, io) {
    const chosen = session ? session.devices[io].deviceId : this.chosenDevices[io].deviceId;
    return chosen !== '' ? chosen : (this.devices[io] ? this.devices[io].defaultId : '');
  }

  // Reads the connection's voice processing back from the library: the echo cancelling, noise suppression and
  // gain switches and the voice activation level, as they are in effect.
  async loadProcessing(id) {
    const session = this.sessions.get(id);
    if (!session) return;
    const read = async (name) => {
      try {
        const [code, value] = await this.api.call('getPreProcessorConfigValue', id, name);
        return code === 0 && typeof value === 'string' ? value : null;
      } catch (error) {
        return null;
      }
    };
    const [aec, denoise, agc, level] = await Promise.all(['echo_canceling', 'denoise', 'agc', 'voiceactivation_level'].map(read));
    const decibels = level === null ? NaN : Number.parseFloat(level);
    session.processing = { aec: aec === 'true', denoise: denoise === 'true', agc: agc === 'true',
      vadLevel: Number.isFinite(decibels) ? Math.round(decibels) : null };
    this.notify();
  }

  // Voice processing of the capture side: {aec, denoise, agc} as booleans.
  async setProcessing(id, dsp) {
    const side = String(Side.Capture);
    const [result] = await this.api.call('setAudio', id, { [side]: { dsp } });
    const codes = result && result[side] && typeof result[side] === 'object' ? result[side] : {};
    for (const [key, code] of Object.entries(codes)) {
      if (key !== 'device' && Number(code) !== 0 && Number(code) !== 3) return this.errorText(Number(code));
    }
    const session = this.sessions.get(id);
    if (session && session.processing) session.processing = { ...session.processing, ...dsp };
    this.notify();
    return '';
  }

  async setVoiceActivationLevel(id, decibels) {
    const [code] = await this.api.call('setPreProcessorConfigValue', id, 'voiceactivation_level', String(Math.round(decibels)));
    if (code !== 0 && code !== 3) return this.errorText(code);
    const session = this.sessions.get(id);
    if (session && session.processing) session.processing = { ...session.processing, vadLevel: Math.round(decibels) };
    this.notify();
    return '';
  }

  // A client link given on the command line ("--connect=<link>" or the link alone) waits for the person to
  // confirm it in the connect dialog. The shell keeps the links handed over before this call and sends them
  // after its answer: the page's listeners are registered by then.
  async loadLinks() {
    let argv = [];
    try {
      [argv] = await this.api.call('getCallParameters');
    } catch (error) {
      return;
    }
    if (!Array.isArray(argv)) return;
    for (const arg of argv.slice(1)) {
      if (typeof arg === 'string' && this.onLink(arg.replace(/^--connect=/, ''))) return;
    }
  }

  // Answers whether the text was a client link.
  onLink(text) {
    const request = parseClientUrl(text);
    if (!request) return false;
    this.linkRequest = request;
    this.notify();
    return true;
  }

  takeLinkRequest() {
    const request = this.linkRequest;
    this.linkRequest = null;
    return request;
  }

  // Puts the server first in the recent list (with the name it gave itself before, when it had one): a server
  // the person reached, never an address that led nowhere.
  remember(target) {
    if (!isServer(target)) return;
    const same = (r) => r.address === target.address && r.port === target.port;
    const known = this.recent.find(same);
    const entry = { address: target.address, port: target.port, ...(known && known.name ? { name: known.name } : {}) };
    this.recent = [entry, ...this.recent.filter((r) => !same(r))].slice(0, kRecentLimit);
    this.saveBlob(kRecentBlob, JSON.stringify(this.recent));
  }

  keepNickname(nickname) {
    if (!nickname) return;
    this.nickname = nickname;
    this.saveBlob(kNicknameBlob, JSON.stringify(nickname));
  }

  // Takes a server off the recent list.
  forgetRecent(target) {
    const before = this.recent.length;
    this.recent = this.recent.filter((r) => r.address !== target.address || r.port !== target.port);
    if (this.recent.length === before) return;
    this.saveBlob(kRecentBlob, JSON.stringify(this.recent));
    this.notify();
  }

  // The kept list of the connections this page runs, written again after each change.
  saveLive() {
    this.saveBlob(kLiveBlob, JSON.stringify([...this.live].map(([id, r]) => ({ id, ...r }))));
  }

  // The server's own name for its recent entry, kept when it changed.
  rename(target, name) {
    const entry = this.recent.find((r) => r.address === target.address && r.port === target.port);
    if (!entry || entry.name === name) return;
    entry.name = name;
    this.saveBlob(kRecentBlob, JSON.stringify(this.recent));
  }

  // The text of a voice-library error code in the user's language (cached; the code itself when the native
  // side has none).
  async errorText(code) {
    const key = Number(code) >>> 0;
    if (this.errorTexts.has(key)) return this.errorTexts.get(key);
    let text = '';
    try {
      [text] = await this.api.call('getErrorMessage', key);
    } catch (error) {
      text = '';
    }
    if (typeof text !== 'string' || text === '') text = `Error ${key}`;
    this.errorTexts.set(key, text);
    return text;
  }

  // ---- downloads the desktop did not open ----

  // The native side's word that the desktop opened neither a downloaded file nor, maybe, its folder: kept by
  // path (the most recent few) until the person asks again.
  onNotOpened(payload) {
    if (!payload || typeof payload !== 'object' || typeof payload.path !== 'string') return;
    if (payload.path === '' || payload.path.length > kMaxPathLength) return;
    this.notOpened.delete(payload.path);
    this.notOpened.set(payload.path, { folderShown: payload.folderShown === true });
    while (this.notOpened.size > kNotOpenedKept) this.notOpened.delete(this.notOpened.keys().next().value);
    this.notify();
  }

  // A download the native side saved beside the person's file of its name, under a free one.
  onSavedAs(payload) {
    const session = this.sessionOf(payload);
    if (!session || !session.files || typeof payload.key !== 'string' || typeof payload.path !== 'string') return;
    if (payload.path === '' || payload.path.length > kMaxPathLength || payload.key.length > kMaxPathLength) return;
    session.files.onSavedAs(payload.key, payload.path);
  }

  forgetNotOpened(path) {
    if (this.notOpened.delete(path)) this.notify();
  }

  // ---- connecting ----

  // Starts a connection, in the dead tab `tab` (an attempt the person edits) or the dead tab of the same server
  // when there is one, else in a new handler's tab; answers the session, or throws an Error with the text to
  // show. `bookmark`: the uuid of the bookmark it comes from, whose passwords the native side adds.
  async connect({ target, nickname = '', serverPassword = '', channel = '', channelPassword = '', identity = '',
    tab = 0, bookmark = '', muted = false }) {
    const edited = this.sessions.get(tab);
    let session = edited && edited.dead ? edited : this.deadSessionOf(target);
    if (session) {
      session.everEstablished = false;
      session.restore = null;
      if (session.target.address !== target.address || session.target.port !== target.port) {
        session.target = target;
        session.title = formatAddress(target);
        session.server = {};
      }
    } else {
      const [code, id] = await this.api.call('spawnNewServerConnectionHandler');
      if (code !== 0) throw new Error(await this.errorText(code));
      session = new Session(Number(id), target);
      this.sessions.set(session.id, session);
    }
    session.nickname = nickname;
    session.talkMode = this.talkMode;
    // Connect muted (a bookmark's switch): the microphone is muted on the handler before the start, as a
    // reconnect's mutes are, and shows muted while the connection comes up.
    if (muted) session.restore = { channelId: '', flags: { inputMuted: true } };
    session.settings = {
      address: target.address,
      port: target.port,
      nickname,
      server_password: serverPassword,
      default_channel: channel,
      default_channel_password: channelPassword,
      identity,
    };
    if (bookmark !== '') session.settings.uuid = bookmark;
    this.startSession(session, session.settings);
    this.keepNickname(nickname);
    this.live.set(session.id, { address: target.address, port: target.port, nickname, identity, channel });
    this.saveLive();
    this.notify();
    return session;
  }

  // The attempt of a tab whose connection did not come up, made again as it was.
  retry(id) {
    const session = this.sessions.get(id);
    if (!session || !session.dead || !session.settings) return;
    this.startSession(session, session.settings);
    this.notify();
  }

  // A connection that runs without a tab: the page loaded again while it ran. It gets its tab back, with what
  // the kept list says of it (no password: a reconnect of a server that asks for one is refused, and says so).
  adopt(id) {
    const kept = this.live.get(id);
    const session = new Session(id, kept ? { address: kept.address, port: kept.port } : { address: '', port: 0 });
    session.adopted = true;
    session.talkMode = this.talkMode;
    session.devices = perSide((io) => ({ ...this.chosenDevices[io] }));
    if (kept) {
      session.nickname = kept.nickname;
      session.settings = { address: kept.address, port: kept.port, nickname: kept.nickname, server_password: '',
        default_channel: kept.channel, default_channel_password: '', identity: kept.identity };
    } else {
      session.title = `#${id}`;
    }
    this.sessions.set(id, session);
    if (this.shownAgain === 0) this.shownAgain = id;
    this.setVoiceActivation(id, session.talkMode === TalkMode.Voice).catch(() => {});
    // Its file transfers run on: the tab shows them again, with their progress and Cancel.
    filesOf(this, session).followRunning().catch(() => {});
    return session;
  }

  // The tab to show of a page loaded again (0 none), once.
  takeShownAgain() {
    const id = this.shownAgain;
    this.shownAgain = -1;
    return id > 0 && this.sessions.has(id) ? id : 0;
  }

  // The tab of that server whose connection ended for good, if any.
  deadSessionOf(target) {
    return [...this.sessions.values()].find((s) => s.dead && s.target.address === target.address &&
      s.target.port === target.port) || null;
  }

  // A handler has no sound devices of its own: without them nobody would be heard (nor their talking shown)
  // and the microphone would stay shut. The session's devices (empty texts: the default mode's default
  // device; a machine without sound still connects) are opened first, so the library has them before the
  // server sees the client, with the detector on or off as the talk mode wants (the library's own default
  // sends everything the microphone hears).
  // A chosen device that is gone (unplugged) leaves that side on the default device; the choice stays kept.
  startSession(session, settings) {
    session.status = Status.Connecting;
    session.error = '';
    session.failure = null;
    session.accountNotProven = '';
    session.closing = false;
    session.notAnswering = false;
    session.startedAt = this.timers.now();
    // Every start opens the devices the person chose (also one chosen while this tab was down); a device that
    // is away leaves that side on the default device.
    session.devices = perSide((io) => ({ ...this.chosenDevices[io] }));
    const devices = perSide((io) => ({ ...session.devices[io] }));
    this.api.call('setAudio', session.id, devices).then(([result]) => this.defaultWhereRefused(session, devices, result))
      .then(() => this.activateCapture()).catch(() => {});
    this.setVoiceActivation(session.id, session.talkMode === TalkMode.Voice).catch(() => {});
    // The library forgets its own client's variables as a connection ends, and may send voice before the page
    // hears that the connection is up: the gate and the mutes are on the handler before it starts.
    this.setOwnUnsent(session, { ...this.restoredSelf(session.restore),
      inputDeactivated: session.pushToTalk && !this.talkKeyHeld }).catch(() => {});
    this.api.send('startConnection', session.id, settings);
  }

  // Sets own-client variables on a connection that is not up, without the flush (which only a live one can send:
  // the connection's start and its "established" carry them); answers ''.
  async setOwnUnsent(session, values) {
    await this.api.call('setClientSelfVariables', session.id, values, false);
    return '';
  }

  async defaultWhereRefused(session, devices, result) {
    for (const io of kSides) {
      const side = result && typeof result === 'object' ? result[String(io)] : null;
      const code = side && typeof side === 'object' ? Number(side.device) : 0;
      if (code === 0 || code === 3 || devices[io].deviceId === '') continue;
      const fallback = { mode: devices[io].mode, deviceId: '' };
      if (await this.openDevice(session.id, io, fallback) === 0) session.devices[io] = fallback;
    }
    this.notify();
  }

  async disconnect(id) {
    const session = this.sessions.get(id);
    if (!session) return;
    session.closing = true;
    this.cancelReconnect(session);
    this.stopWatch(session);
    try {
      await this.api.call('stopConnection', id, '');
    } finally {
      this.close(id);
    }
  }

  // The talk bar's Disconnect, and a server tab closed by a key: the connection goes at once, or, while that
  // would cut its transfers, once the person said so (the question of `ends`). True when it went.
  requestDisconnect(id) {
    return this.ends.requestDisconnect(id);
  }

  // How many connections are up or on their way (a reconnect that waits counts).
  liveConnections() {
    return [...this.sessions.values()].filter((s) => !s.dead).length;
  }

  // Ends every connection (the window is about to close); a stop that fails still frees its tab.
  async disconnectAll() {
    await Promise.all([...this.sessions.keys()].map((id) => this.disconnect(id).catch(() => {})));
  }

  // Forgets a session (after a disconnect or a failed connect) and frees its handler.
  close(id) {
    const session = this.sessions.get(id);
    if (!session) return;
    session.closing = true;
    this.cancelReconnect(session);
    this.stopWatch(session);
    this.sessions.delete(id);
    if (this.live.delete(id)) this.saveLive();
    this.tabsShown = this.tabsShown.filter((shown) => shown !== id);
    this.api.call('destroyServerConnectionHandler', id).then(() => this.activateCapture()).catch(() => {});
    this.notify();
  }

  onConnectStatus(payload) {
    let session = this.sessionOf(payload);
    // What the shell replays for a page that loads while connections run.
    if (!session && payload && payload.hotReload === true && Number(payload.status) > 0 &&
        Number.isInteger(Number(payload.connectionId)) && Number(payload.connectionId) > 0) {
      session = this.adopt(Number(payload.connectionId));
    }
    if (!session) return;
    const status = Number(payload.status);
    const info = payload.info && typeof payload.info === 'object' ? payload.info : {};
    if (Number.isInteger(info.clientId) && info.clientId > 0) session.ownId = info.clientId;
    if (typeof info.serverName === 'string' && info.serverName !== '') session.title = info.serverName;
    if (status === Status.Disconnected) {
      const code = Number(payload.error) || 0;
      const wasLive = session.status === Status.Established;
      // A connection that was up and got lost comes back as it was: what it was is kept before the tree goes.
      const retry = !session.closing && session.everEstablished && isRetried(code, wasLive);
      if (retry && !session.restore) session.restore = session.snapshot();
      if (wasLive) session.lostBecause = isListInconsistency(code) ? 'inconsistent' : '';
      session.keepChannelName();
      session.tree.apply('connectStatusChanged', payload);
      this.stopWatch(session);
      session.notAnswering = false;
      session.whisperTo = [];   // the connection's end ended its whisper
      // Nobody of the ended connection is there: the numbers its clients had may be anybody's next time.
      session.partners.allGone();
      session.typing.clear();
      if (code !== 0) {
        this.errorText(code).then((text) => {
          session.error = text;
          this.notify();
        });
      }
      // An attempt that never came up says what failed and how long it waited.
      if (!retry && !session.everEstablished && !session.closing && code !== 0) {
        session.failure = { code, seconds: Math.max(0, Math.round((this.timers.now() - session.startedAt) / 1000)) };
      }
      session.status = status;
      if (retry) this.scheduleReconnect(session);
      else this.cancelReconnect(session);
    } else {
      session.status = status;
    }
    if (status === Status.Established) this.onEstablished(session);
    this.streams.onConnectStatus(session.id, status);
    this.notify();
  }

  // The connection started without the account's proof, the account's identity being unable to sign now: the
  // tab says why until the server learns the account (a sign-in that renews the identity proves it).
  onAccountNotProven(payload) {
    const session = this.sessionOf(payload);
    if (!session) return;
    session.accountNotProven = typeof payload.reason === 'string' && payload.reason !== '' ? payload.reason : 'damaged';
    this.notify();
  }

  // Up: the server joins the recent list, a reconnect brings back what the connection was, and push to talk
  // keeps the microphone shut until the key goes down.
  onEstablished(session) {
    session.everEstablished = true;
    session.error = '';
    session.lostBecause = '';
    session.failure = null;
    this.cancelReconnect(session);
    this.watch(session);
    this.loadServer(session);
    this.remember(session.target);
    const restore = session.restore;
    session.restore = null;
    const values = restore ? this.bringBack(session, restore) : {};
    // The talk mode may have changed while the connection came up: its gate and detector are set again here.
    values.inputDeactivated = session.pushToTalk && !this.talkKeyHeld;
    this.setSelf(session.id, values).catch(() => {});
    this.setVoiceActivation(session.id, session.talkMode === TalkMode.Voice).catch(() => {});
  }

  // ---- reconnecting ----

  scheduleReconnect(session) {
    this.cancelTimer(session);
    const attempt = session.reconnect ? session.reconnect.attempt + 1 : 0;
    const delay = reconnectDelay(attempt);
    session.reconnect = { attempt, at: this.timers.now() + delay };
    this.retries.set(session.id, this.timers.setTimeout(() => {
      this.retries.delete(session.id);
      this.reconnectNow(session);
    }, delay));
  }

  cancelTimer(session) {
    const handle = this.retries.get(session.id);
    if (handle === undefined) return;
    this.timers.clearTimeout(handle);
    this.retries.delete(session.id);
  }

  cancelReconnect(session) {
    this.cancelTimer(session);
    session.reconnect = null;
  }

  // Starts the connection again on the same handler, into the channel the own client was in with the password
  // the server accepted there.
  reconnectNow(session) {
    if (!this.sessions.has(session.id) || session.closing || !session.settings) return;
    const settings = { ...session.settings };
    const channelId = session.restore ? session.restore.channelId : '';
    if (channelId) {
      settings.default_channel = '';
      settings.default_channel_id = String(channelId);
      settings.default_channel_password = session.channelPasswords.get(String(channelId)) || '';
    }
    this.startSession(session, settings);
    this.notify();
  }

  // After a reconnect: the channel (when the server put the client elsewhere) as it was; answers the own
  // variables to set again (the mutes, away).
  bringBack(session, restore) {
    const channelId = String(restore.channelId || '');
    if (channelId && session.ownChannelId !== channelId && session.tree.channels.has(channelId)) {
      this.joinChannel(session.id, channelId, session.channelPasswords.get(channelId) || '').catch(() => {});
    }
    return this.restoredSelf(restore);
  }

  // The own variables a connection comes back with (the mutes, away) from what it was when it was lost, or what
  // the person set meanwhile.
  restoredSelf(restore) {
    const flags = restore && restore.flags ? restore.flags : {};
    const values = {};
    for (const key of ['inputMuted', 'outputMuted']) if (flags[key]) values[key] = true;
    if (flags.away) {
      values.away = true;
      values.awayMessage = flags.awayMessage || '';
    }
    return values;
  }

  // Whether the own microphone ("inputMuted") or sound ("outputMuted") is muted on a connection: as the server
  // shows the own client while it is up, else as the connection is to come (back) up.
  muted(session, key) {
    const own = session.ownClient;
    if (session.status === Status.Established && own) return Boolean(Number(own.properties[key]));
    return Boolean(session.restore && session.restore.flags && session.restore.flags[key]);
  }

  // Mutes or unmutes the own microphone or sound (key as for muted()) on a connection. One that is not up takes
  // it now and keeps it for its start and its "established". Answers '' or the refusal's text.
  async setMuted(id, key, on) {
    const session = this.sessions.get(id);
    if (!session) return '';
    if (session.status === Status.Established && session.ownClient) return this.setSelf(id, { [key]: on });
    const restore = session.restore || { channelId: '', flags: {} };
    session.restore = { ...restore, flags: { ...restore.flags, [key]: on } };
    this.notify();
    return this.setOwnUnsent(session, { [key]: on });
  }

  // ---- what the connection and the server say ----

  // Reads the own connection's figures every second while it is up: no packet received for a while (not even
  // the answers to the library's pings) shows the server as not answering; ping and loss go to the info panel.
  watch(session) {
    this.stopWatch(session);
    const state = { received: null, changed: this.timers.now(), handle: null };
    state.handle = this.timers.setInterval(() => { this.readOwnConnection(session, state).catch(() => {}); }, kWatchMs);
    this.watches.set(session.id, state);
  }

  stopWatch(session) {
    const state = this.watches.get(session.id);
    if (!state) return;
    this.timers.clearInterval(state.handle);
    this.watches.delete(session.id);
  }

  async readOwnConnection(session, state) {
    if (session.status !== Status.Established || session.ownId === 0) return;
    const [code, info] = await this.api.call('getConnectionInfo', session.id, session.ownId);
    if (this.watches.get(session.id) !== state || code !== 0 || !info || typeof info !== 'object') return;
    const now = this.timers.now();
    const received = Number(info.packetsReceivedTotal);
    if (Number.isFinite(received) && received !== state.received) {
      state.received = received;
      state.changed = now;
    }
    const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
    const ping = number(info.ping);
    const loss = number(info.packetlossTotal);
    const quiet = now - state.changed >= kSilenceMs;
    if (quiet === session.notAnswering && ping === session.ownConnection.ping && loss === session.ownConnection.loss) return;
    session.notAnswering = quiet;
    session.ownConnection = { ping, loss };
    this.notify();
  }

  // The server's properties as the library has them, the welcome and host messages at the top of the server
  // chat once, and the server asked for its current figures (uptime, clients online).
  async loadServer(session) {
    try {
      const [code, properties] = await this.api.call('getServerProperties', session.id);
      if (code === 0) this.takeServer(session, properties);
    } catch (error) { /* the page shows what it has */ }
    if (!session.welcomed) this.welcome(session);
    this.api.call('requestServerProperties', session.id).catch(() => {});
    this.notify();
  }

  // Asks the server for its figures again (the info panel opening); answers '' or the error's text.
  async refreshServer(id) {
    const session = this.sessions.get(id);
    if (!session) return '';
    const [code] = await this.api.call('requestServerProperties', id);
    if (code !== 0) return this.errorText(code);
    const [read, properties] = await this.api.call('getServerProperties', id);
    if (read === 0) this.takeServer(session, properties);
    this.notify();
    return '';
  }

  takeServer(session, properties) {
    if (!properties || typeof properties !== 'object') return;
    session.server = { ...session.server, ...properties };
    session.serverRead = this.timers.now();
    const name = properties.name;
    if (typeof name === 'string' && name !== '') {
      session.title = name;
      this.rename(session.target, name);
    }
  }

  welcome(session) {
    const time = this.timers.now();
    const entries = [];
    const welcome = text(session.server.welcomeMessage);
    if (welcome !== '') entries.push({ mode: 3, kind: 'welcome', from: '', fromId: 0, text: welcome, time, system: true });
    const host = text(session.server.hostMessage);
    if (host !== '' && Number(session.server.hostMessageMode) > 0) {
      entries.push({ mode: 3, kind: 'host', from: '', fromId: 0, text: host, time, system: true });
    }
    session.welcomed = true;
    session.chat.splice(0, 0, ...entries);
  }

  onServerProperties(payload) {
    const session = this.sessionOf(payload);
    if (!session || !payload.properties || typeof payload.properties !== 'object') return;
    this.takeServer(session, payload.properties);
    if (!session.welcomed && session.status === Status.Established) this.welcome(session);
    this.notify();
  }

  // Only real errors reach the chat: the server's "ok" to a command sent without a return code is none.
  onServerError(payload) {
    const session = this.sessionOf(payload);
    if (!session || (Number(payload.error) || 0) === 0) return;
    const message = typeof payload.message === 'string' ? payload.message : '';
    if (message !== '') this.addChat(session, { mode: 3, from: '', fromId: 0, text: message, system: true });
    this.notify();
  }

  // A channel's description, asked for when the person chooses the channel.
  requestDescription(id, channelId) {
    this.api.call('requestChannelDescription', id, String(channelId)).catch(() => {});
  }

  onChannelDescription(payload) {
    const session = this.sessionOf(payload);
    if (!session || typeof payload.description !== 'string') return;
    const channel = session.tree.channels.get(String(payload.channelId));
    if (!channel) return;
    channel.properties = { ...channel.properties, description: payload.description };
    session.tree.changed();
    this.notify();
  }

  // A client that comes, moves or leaves takes its private conversation with it (partners.js).
  onTreeEvent(name, payload) {
    const session = this.sessionOf(payload);
    if (!session) return;
    const clientId = name === 'clientMoved' ? Number(payload.clientId) : 0;
    const entered = clientId !== 0 && !session.tree.clients.has(clientId);
    if (!session.tree.apply(name, payload)) return;
    if (clientId !== 0) session.partners.onClientMoved(session.tree, clientId, entered);
    // A whisper target who left the view is no target any more: a newcomer given that id is nobody's target.
    const staying = session.whisperTo.filter((id) => session.tree.clients.has(Number(id)));
    if (staying.length !== session.whisperTo.length) this.setWhisperTo(session.id, staying).catch(() => {});
    this.notify();
  }

  // ---- chat ----

  // Adds a line to the tab's chat (the oldest go over the limit); answers the line.
  addChat(session, entry) {
    const full = { time: this.timers.now(), ...entry };
    session.chat.push(full);
    if (session.chat.length > kChatLimit) session.chat.splice(0, session.chat.length - kChatLimit);
    const key = conversationOf(full);
    if (!full.own && key !== session.shownConversation) session.unread.set(key, (session.unread.get(key) || 0) + 1);
    return full;
  }

  // The conversation the tab shows ("channel", "server" or a private one's key): its unread count goes.
  showConversation(id, key) {
    const session = this.sessions.get(id);
    if (!session || session.shownConversation === key) return;
    session.shownConversation = key;
    session.unread.delete(key);
    this.notify();
  }

  // The private conversation with that client (the one held with the same person before, or a new one), listed
  // from now on (also before a text was written); answers its key.
  openPrivate(id, clientId) {
    const session = this.sessions.get(id);
    const other = session ? session.tree.clients.get(Number(clientId)) : null;
    if (!session || !other) return '';
    const partner = session.partners.withClient(other.id, uniqueIdOf(other), nicknameOf(other));
    this.notify();
    return partner.key;
  }

  // The client a text written into the conversation goes to now (0: none may have it; see partners.js).
  privateTarget(id, key) {
    const session = this.sessions.get(id);
    return session ? session.partners.targetOf(session.tree, key) : 0;
  }

  onTextMessage(payload) {
    const session = this.sessionOf(payload);
    if (!session) return;
    const invoker = payload.invoker && typeof payload.invoker === 'object' ? payload.invoker : {};
    const fromId = Number(invoker.clientId ?? invoker.id) || 0;
    const from = typeof invoker.nickname === 'string' ? invoker.nickname : '';
    const text = typeof payload.message === 'string' ? payload.message : '';
    const mode = Number(payload.targetMode) || 0;
    const own = fromId !== 0 && fromId === session.ownId;
    const entry = { mode, from, fromId, text, own, poke: mode === kPokeMode };
    session.typing.delete(fromId);
    // The server hands the own texts back: one sent from this page is the line it shows already.
    if (own && this.confirmSent(session, mode, text, Number(payload.targetId) || 0)) {
      this.notify();
      return;
    }
    if (mode === kPokeMode && own) {
      // The own poke names whom it went to.
      const poked = session.tree.clients.get(Number(payload.targetId) || 0);
      entry.to = poked ? nicknameOf(poked) : `#${Number(payload.targetId) || 0}`;
    }
    if (mode === Target.Private) {
      // The conversation is with the other side: the sender (known by its unique id), or for the own text coming
      // back its target.
      const partnerId = own ? Number(payload.targetId) || 0 : fromId;
      const client = session.tree.clients.get(partnerId);
      const uid = !own && typeof invoker.uid === 'string' && invoker.uid !== '' ? invoker.uid : uniqueIdOf(client);
      const partner = (own && session.partners.ofClient(partnerId)) ||
        session.partners.withClient(partnerId, uid, own ? (client ? nicknameOf(client) : `#${partnerId}`) : from);
      entry.partner = partner.key;
    }
    this.addChat(session, entry);
    // Pokes and private texts from others reach the desktop too; the page's own pokes come back as events.
    if ((mode === Target.Private || mode === kPokeMode) && !own) {
      this.notifyDesktop(from, text);
    }
    // A poke also shows in the window until the person dismisses it.
    if (mode === kPokeMode && !own) session.pokes.push({ from, fromId, text, time: this.timers.now() });
    this.notify();
  }

  // No unlocked keyring: the channel passwords last this session. Told once; a dismissed notice stays away.
  onSessionOnlyPasswords() {
    if (this.keyringNotice !== '') return;
    this.keyringNotice = 'shown';
    this.notify();
  }

  // Keeps `text` under the blob `key`; the native side answers with "jsonBlobSaved".
  saveBlob(key, text) {
    this.blobTexts.set(key, text);
    this.api.send('saveJsonBlob', key, text);
  }

  // The native side's answer to a save: one it did not keep is sent again once (another program may have held the
  // settings file a moment), and one that fails again is named on the window. Answers for a text since replaced
  // wait for the newer one's.
  onBlobSaved(payload) {
    if (!payload || typeof payload.key !== 'string' || payload.payload !== this.blobTexts.get(payload.key)) return;
    const key = payload.key;
    if (payload.error === undefined) {
      this.blobRetried.delete(key);
      if (this.blobsNotSaved.delete(key)) this.notify();
      return;
    }
    if (!this.blobRetried.has(key)) {
      this.blobRetried.add(key);
      this.api.send('saveJsonBlob', key, payload.payload);
      return;
    }
    this.blobRetried.delete(key);
    this.blobsNotSaved.add(key);
    this.blobNoticeDismissed = false;
    this.notify();
  }

  dismissBlobNotice() {
    this.blobNoticeDismissed = true;
    this.notify();
  }

  // No keyring holds the secret of the stored settings records: it is in a key file, and stays there this run.
  onRecordsInKeyFile() {
    if (this.recordsInKeyFile) return;
    this.recordsInKeyFile = true;
    this.notify();
  }

  dismissKeyringNotice() {
    if (this.keyringNotice !== 'shown') return;
    this.keyringNotice = 'dismissed';
    this.notify();
  }

  dismissPoke(id) {
    const session = this.sessions.get(id);
    if (!session || session.pokes.length === 0) return;
    session.pokes.shift();
    this.notify();
  }

  onComposing(payload, composing) {
    const session = this.sessionOf(payload);
    if (!session) return;
    const id = Number(payload.clientId) || 0;
    if (composing) session.typing.add(id); else session.typing.delete(id);
    this.notify();
  }

  notifyDesktop(title, body) {
    this.api.call('vlnotifications_showNotification', String(title || ''), String(body || ''), '', false, '')
      .catch(() => {});
  }

  // The text written in a conversation's line and not sent yet: kept with the tab, so a look at another tab,
  // the settings or another conversation loses nothing.
  draftOf(id, key) {
    const session = this.sessions.get(id);
    return session ? session.drafts.get(key) || '' : '';
  }

  setDraft(id, key, text) {
    const session = this.sessions.get(id);
    if (!session) return;
    if (text === '') session.drafts.delete(key); else session.drafts.set(key, text);
  }

  // Sends the line of a conversation ("server", "channel" or a private one's key): the line empties at once, and
  // its text stands in the conversation as waiting until the server takes it (deliver). A private text goes to
  // whoever the conversation's partner is now, and nowhere while the partner is gone (the line keeps it then).
  // Answers the library's text of a failure, or ''.
  async sendDraft(id, key) {
    const session = this.sessions.get(id);
    const text = this.draftOf(id, key);
    if (!session || text.trim() === '') return '';
    const mode = key === 'channel' ? Target.Channel : key === 'server' ? Target.Server : Target.Private;
    if (mode === Target.Private && this.privateTarget(id, key) === 0) return '';
    this.setDraft(id, key, '');
    const own = session.ownClient;
    const entry = this.addChat(session, { mode, from: own ? nicknameOf(own) : session.nickname, fromId: session.ownId,
      text, own: true, poke: false, ...(mode === Target.Private ? { partner: key } : {}) });
    return this.deliver(session, entry);
  }

  // Sends a sent line's text (its `sending` "pending" meanwhile): "sent" once the server took it, else "failed"
  // with `failure` {code, error (the library's text), gone (a private partner who is not there), live (the
  // connection was up when it went: its end is what failed it)}, the line kept with its text in the conversation,
  // each on its own. Answers the library's text of a failure, or ''.
  async deliver(session, entry) {
    entry.sending = 'pending';
    entry.failure = null;
    const live = session.status === Status.Established;
    const target = entry.mode === Target.Private ? session.partners.targetOf(session.tree, entry.partner) : 0;
    if (entry.mode === Target.Private && target === 0) {
      entry.sending = 'failed';
      entry.failure = { code: 0, error: '', gone: true, live };
      this.notify();
      return '';
    }
    entry.targetId = target;
    this.notify();
    let code;
    let error = '';
    try {
      code = await this.sendTextCode(session.id, entry.mode, entry.text, target);
      if (code !== 0) error = await this.errorText(code);
    } catch (failure) {
      code = -1;
      error = String((failure && failure.message) || failure);
    }
    if (code === 0 || entry.echoed) {
      entry.sending = 'sent';
    } else {
      entry.sending = 'failed';
      entry.failure = { code, error, gone: false, live };
    }
    this.notify();
    return entry.sending === 'failed' ? error : '';
  }

  // A line that was not sent, sent again now (it moves to the end of its conversation).
  resend(id, entry) {
    const session = this.sessions.get(id);
    const at = session ? session.chat.indexOf(entry) : -1;
    if (at < 0 || entry.sending !== 'failed') return Promise.resolve('');
    session.chat.splice(at, 1);
    entry.time = this.timers.now();
    session.chat.push(entry);
    return this.deliver(session, entry);
  }

  // A line that was not sent, taken out of the conversation.
  discard(id, entry) {
    const session = this.sessions.get(id);
    const at = session ? session.chat.indexOf(entry) : -1;
    if (at < 0 || entry.sending !== 'failed') return;
    session.chat.splice(at, 1);
    this.notify();
  }

  // The server's copy of an own text: the first line sent from here with that text (to that client, for a private
  // one) that it had not handed back yet is sent; answers whether there was one.
  confirmSent(session, mode, text, targetId) {
    const entry = session.chat.find((e) => e.sending && !e.echoed && e.mode === mode && e.text === text &&
      (mode !== Target.Private || e.targetId === targetId));
    if (!entry) return false;
    entry.echoed = true;
    entry.sending = 'sent';
    entry.failure = null;
    return true;
  }

  // Sends a chat text to the own channel, the server, or one client (mode Target.*); answers the error text
  // or '' when the server took it.
  async sendText(id, mode, text, clientId = 0) {
    const code = await this.sendTextCode(id, mode, text, clientId);
    return code === 0 ? '' : this.errorText(code);
  }

  // The same, answering the library's code (0: the server took it).
  async sendTextCode(id, mode, text, clientId = 0) {
    const session = this.sessions.get(id);
    if (!session || text === '') return 0;
    let result;
    if (mode === Target.Channel) {
      result = await this.api.call('requestSendChannelTextMsg', id, text, session.ownChannelId);
    } else if (mode === Target.Server) {
      result = await this.api.call('requestSendServerTextMsg', id, text);
    } else {
      result = await this.api.call('requestSendPrivateTextMsg', id, text, clientId, false);
    }
    const code = Number(Array.isArray(result) ? result[0] : NaN);
    return Number.isInteger(code) ? code >>> 0 : 1;
  }

  async poke(id, clientId, text) {
    const [code] = await this.api.call('requestSendPrivateTextMsg', id, text, clientId, true);
    return code === 0 ? '' : this.errorText(code);
  }

  composing(id, clientId) {
    this.api.call('chatComposing', id, clientId).catch(() => {});
  }

  // ---- channels ----

  // Moves the own client into the channel; answers {code, error} ('' when the server took it). A password
  // the server accepted is remembered for the channel (a reconnect comes back with it); a refused one is not.
  // The channel the client is in already is no move: a server refuses it, and one that moved the client all the
  // same would contradict its own lists.
  async join(id, channelId, password = '') {
    const session = this.sessions.get(id);
    if (!session || session.ownId === 0) return { code: 0, error: '' };
    const key = String(channelId);
    if (key === session.ownChannelId) return { code: 0, error: '' };
    const [code] = await this.api.call('requestClientMove', id, [session.ownId], key, password);
    if (code === kErrorChannelPassword) session.channelPasswords.delete(key);
    else if (code === 0 && password !== '') session.channelPasswords.set(key, password);
    return { code, error: code === 0 ? '' : await this.errorText(code) };
  }

  async joinChannel(id, channelId, password = '') {
    return (await this.join(id, channelId, password)).error;
  }

  // Creates a channel below `parentId` ('0': at the top); answers {error, channelId}. The creation takes the
  // name, password, order and flags only: a topic is given to the new channel by an edit right after it.
  async createChannel(id, parentId, properties) {
    const { topic, ...creation } = properties;
    const [code, channelId] = await this.api.call('createChannel', id, String(parentId), creation);
    const created = typeof channelId === 'string' ? channelId : '';
    if (code !== 0) return { error: await this.errorText(code), channelId: created };
    const withTopic = typeof topic === 'string' && topic !== '' && created !== '';
    return { error: withTopic ? await this.editChannel(id, created, { topic }) : '', channelId: created };
  }

  // Sets a channel's properties and sends them as one edit; answers '' or the first error's text.
  async editChannel(id, channelId, properties) {
    const [results] = await this.api.call('setChannelProperties', id, String(channelId), properties);
    for (const code of Object.values(results && typeof results === 'object' ? results : {})) {
      if (Number(code) !== 0) return this.errorText(Number(code));
    }
    const [code] = await this.api.call('flushChannelUpdates', id, String(channelId));
    return code === 0 ? '' : this.errorText(code);
  }

  async deleteChannel(id, channelId, force = false) {
    const [code] = await this.api.call('deleteChannel', id, String(channelId), force);
    return code === 0 ? '' : this.errorText(code);
  }

  // What a person asks of another client: version and platform, ping and packet loss (asked of the server
  // first; what it did not answer stays empty), and whether it is muted here (a mute kept from before is put
  // on again as it comes into view).
  // The server is asked for what it knows of the client (its variables, among them version and platform, and its
  // connection figures); what it never answers stays empty (a null figure).
  async clientDetails(id, clientId) {
    const [[infoCode, info], [connectionCode, connection]] = await Promise.all([
      this.api.call('requestClientProperties', id, clientId).catch(() => [1])
        .then(() => this.api.call('getClientInfo', id, clientId)),
      this.api.call('requestConnectionInfo', id, clientId),
    ]);
    const of = (map, key) => (map && typeof map === 'object' && map[key] !== undefined ? map[key] : undefined);
    const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
    if (infoCode === 0) this.markMutedForMe(id, clientId, Number(of(info, 'isMuted')) === 1);
    return {
      version: infoCode === 0 && typeof of(info, 'version') === 'string' ? of(info, 'version') : '',
      platform: infoCode === 0 && typeof of(info, 'platform') === 'string' ? of(info, 'platform') : '',
      muted: infoCode === 0 && Number(of(info, 'isMuted')) === 1,
      ping: connectionCode === 0 ? number(of(connection, 'ping')) : null,
      loss: connectionCode === 0 ? number(of(connection, 'packetlossTotal')) : null,
      error: connectionCode === 0 ? '' : await this.errorText(connectionCode),
    };
  }

  // ---- talking ----

  // Whispers to these clients (their ids) while talking; an empty list talks to the channel again. The end of a
  // whisper shuts the input for push to talk (the native side does): a talk key held then opens it again.
  async setWhisperTo(id, clientIds) {
    const session = this.sessions.get(id);
    const [code] = clientIds.length === 0 ? await this.api.call('clearWhisperList', id)
      : await this.api.call('setWhisperList', id, [], clientIds);
    if (code !== 0) return this.errorText(code);
    if (session) session.whisperTo = [...clientIds];
    if (session && clientIds.length === 0 && session.pushToTalk && this.talkKeyHeld &&
        session.status === Status.Established) {
      this.setSelf(id, { inputDeactivated: false }).catch(() => {});
    }
    this.notify();
    return '';
  }

  // Sets own-client variables ("inputMuted", "outputMuted", "inputDeactivated", "away", "awayMessage"),
  // flushed at once; answers '' or the text of the first code that is neither 0 nor 3 (nothing to change).
  async setSelf(id, values) {
    const [result] = await this.api.call('setClientSelfVariables', id, values, true);
    const codes = result && typeof result === 'object' ? Object.values(result).map((c) => Number(c) >>> 0) : [];
    const failed = codes.find((c) => c !== 0 && c !== 3);
    return failed === undefined ? '' : this.errorText(failed);
  }

  // Voice activation lets the detector open the microphone. Without a working microphone the library has no
  // processing to set: that is no refusal of the mode, which is kept and set again once a microphone opens
  // (the session says meanwhile that none works).
  async setVoiceActivation(id, on) {
    const [code] = await this.api.call('setPreProcessorConfigValue', id, 'vad', on ? 'true' : 'false');
    const session = this.sessions.get(id);
    const missing = code === kPreprocessorDisabled;
    if (session && session.noMicrophone !== missing) {
      session.noMicrophone = missing;
      this.notify();
    }
    return code === 0 || missing ? '' : this.errorText(code);
  }

  // How the own voice goes out (TalkMode), on every connection and the ones to come (the choice is kept):
  // voice activation leaves the microphone to the detector; push to talk keeps it shut (the input deactivated)
  // but while the talk key is held, with the detector off; continuous transmission sends all it hears. A
  // connection that is still coming up gets both at once (the gate unsent) and both again once it is
  // established. Answers '' or the first refusal's text.
  async setTalkMode(id, mode) {
    if (!Object.values(TalkMode).includes(mode)) return '';
    this.talkMode = mode;
    this.saveBlob(kTalkModeBlob, JSON.stringify(mode));
    this.saveAudioSettings();
    const sessions = [...this.sessions.values()];
    for (const session of sessions) session.talkMode = mode;
    this.notify();
    if (mode === TalkMode.PushToTalk) this.loadTalkKey().catch(() => {});
    let failed = '';
    for (const session of sessions) {
      if (session.dead) continue;   // a connection started again takes the mode as it starts
      const gate = await this.setGate(session);
      const detector = await this.setVoiceActivation(session.id, mode === TalkMode.Voice);
      failed = failed || gate || detector;
    }
    return failed;
  }

  // The talk mode where the native side reads it: the capture side's "ptt" member.
  saveAudioSettings() {
    const settings = { [Side.Capture]: { ptt: { active: this.talkMode === TalkMode.PushToTalk } } };
    this.saveBlob(kAudioSettingsBlob, JSON.stringify(settings));
  }

  // Whether push to talk has keys recorded (the talk bar hints at the settings while it has none).
  async loadTalkKey() {
    const hotkeys = new Hotkeys(this.api, (code) => this.errorText(code));
    const error = await hotkeys.load();
    hotkeys.dispose();
    const bound = error === '' ? (hotkeys.bound.get('talk') || []).length > 0 : null;
    if (bound === this.talkKeyBound) return;
    this.talkKeyBound = bound;
    this.notify();
  }

  setPushToTalk(id, on) {
    return this.setTalkMode(id, on ? TalkMode.PushToTalk : TalkMode.Voice);
  }

  // Away with a message that other people see, or back.
  setAway(id, away, message = '') {
    return this.setSelf(id, away ? { away: true, awayMessage: message } : { away: false, awayMessage: '' });
  }

  // The microphone test: "record" what the microphone hears, "play" it back, "stop" the playback, or
  // "stopRecording" (the audio test's actions 0, 3, 5 and 2); answers '' or the error's text.
  async micTest(id, step) {
    const action = { record: 0, play: 3, stop: 5, stopRecording: 2 }[step];
    if (action === undefined) return '';
    const [code] = await this.api.call('audioTest', id, action);
    return code === 0 || code === 3 ? '' : this.errorText(code);
  }

  // A bound hotkey fired: the talk key opens the push-to-talk connections' microphones while it is held; the
  // mute keys toggle the microphone or the sound of every connection, as the first one shows it.
  onHotkey(payload) {
    if (!payload || typeof payload !== 'object') return;
    const press = payload.mode === 'Activate';
    const live = [...this.sessions.values()].filter((s) => s.status === Status.Established && s.ownClient);
    if (payload.target === 'talk') {
      this.talkKeyHeld = press;
      for (const s of live) if (s.pushToTalk) this.setSelf(s.id, { inputDeactivated: !press });
      // A tab still coming up (or being tried again) starts with the key as it is now.
      for (const s of this.sessions.values()) {
        if (s.pushToTalk && !s.dead && !live.includes(s)) this.setOwnUnsent(s, { inputDeactivated: !press }).catch(() => {});
      }
      this.notify();
      return;
    }
    // The mutes reach the connections being tried again (or coming up) too: they come back with them.
    const flag = { mute: 'inputMuted', deafen: 'outputMuted' }[payload.target];
    const every = [...this.sessions.values()].filter((s) => !s.dead);
    if (!flag || !press || every.length === 0) return;
    const on = !this.muted(every[0], flag);
    for (const s of every) this.setMuted(s.id, flag, on).catch(() => {});
  }

  // The hotkey helper went (every hotkey is dead until it is back: the talk bar says so) or came back.
  onHotkeyHelper(payload) {
    if (!payload || typeof payload !== 'object' || typeof payload.connected !== 'boolean') return;
    if (this.hotkeysAway === !payload.connected) return;
    this.hotkeysAway = !payload.connected;
    this.notify();
  }

  // The address of a client's avatar in the image cache, null when it has none or it cannot be had: the native
  // side fetches it from wherever the server keeps avatars, and again once the server's digest of it differs
  // from the copy's. The copy keeps its address: the digest the server announces (`digest`) rides along, so
  // that the window does not show the picture it loaded from there before.
  async clientAvatar(id, clientId, digest = '') {
    const [code, path] = await this.api.call('requestAvatar', id, clientId);
    if (code !== 0 || typeof path !== 'string' || path === '') return null;
    const address = `vlic://${path.split('/').map(encodeURIComponent).join('/')}`;
    return digest === '' ? address : `${address}?v=${encodeURIComponent(digest)}`;
  }

  // A client's account avatar as its account property names it ("<state>,<address>" entries): the image cache's
  // copy of the online one (else the first), null when there is none or it cannot be had.
  async clientAccountAvatar(property) {
    if (typeof property !== 'string' || property === '') return null;
    const [list] = await this.api.call('requestAvatarWithVlServerClientProperty', property);
    const avatars = (Array.isArray(list) ? list : []).filter((a) => a && typeof a.url === 'string' && a.url !== '');
    const chosen = avatars.find((a) => a.state === kOnlineAvatar) || avatars[0];
    return chosen ? chosen.url : null;
  }

  // The badges a client's account shows on the server, as the catalogue describes them: [{uuid, name, url}] in the
  // client's order, those the catalogue does not know left out.
  async clientBadges(id, clientId) {
    const [[uuids], catalogue] = await Promise.all([this.api.call('getBadgesOfUser', id, clientId),
      this.readBadgeCatalogue()]);
    return (Array.isArray(uuids) ? uuids : []).filter((uuid) => catalogue.has(uuid)).map((uuid) => {
      const known = catalogue.get(uuid);
      return { uuid, name: text(known.name), url: text(known.url) };
    });
  }

  readBadgeCatalogue() {
    if (!this.badgeCatalogue) {
      this.badgeCatalogue = this.api.call('getBadgeInfo').then(([list]) => new Map((Array.isArray(list) ? list : [])
        .filter((e) => e && typeof e.uuid === 'string' && e.uuid !== '').map((e) => [e.uuid, e])))
        .catch(() => { this.badgeCatalogue = null; return new Map(); });
    }
    return this.badgeCatalogue;
  }

  // The folder downloads go to, as the native side reads it from the preferences; '' when it cannot be read.
  async downloadFolder() {
    const [preferences] = await this.api.call('getPreferences');
    const folder = preferences && preferences['filetransfer.download_location'];
    return typeof folder === 'string' ? folder : '';
  }

  // The volume kept for a client (dB), 0 when none is kept.
  async clientVolume(id, clientId) {
    const [code, value] = await this.api.call('getClientVolumeModifier', id, clientId);
    return code === 0 && typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 0;
  }

  setClientVolume(id, clientId, decibels) {
    this.api.send('setClientVolumeModifier', id, clientId, Number(decibels), true);
  }

  // Mutes another client for this client alone; its row in the tree carries the mark.
  async setClientMuted(id, clientId, muted) {
    const [code] = await this.api.call('requestSetClientsMute', id, [clientId], muted);
    if (code !== 0) return this.errorText(code);
    this.markMutedForMe(id, clientId, muted);
    return '';
  }

  markMutedForMe(id, clientId, muted) {
    const session = this.sessions.get(id);
    if (!session || session.mutedForMe.has(clientId) === muted) return;
    if (muted) session.mutedForMe.add(clientId); else session.mutedForMe.delete(clientId);
    session.tree.changed();
    this.notify();
  }
}

// A kept blob's value; undefined for one that is no JSON (it is ignored).
function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch (error) {
    return undefined;
  }
}

const isServer = (r) => r && typeof r.address === 'string' && r.address !== '' && Number.isInteger(r.port) &&
  r.port > 0 && r.port < 65536;

function parseRecent(value) {
  if (!Array.isArray(value)) return [];
  return value.filter(isServer).slice(0, kRecentLimit)
    .map((r) => ({ address: r.address, port: r.port, ...(typeof r.name === 'string' && r.name !== '' ? { name: r.name } : {}) }));
}

function parseLive(value) {
  const live = new Map();
  for (const r of Array.isArray(value) ? value.slice(0, 64) : []) {
    if (!isServer(r) || !Number.isInteger(r.id) || r.id <= 0) continue;
    live.set(r.id, { address: r.address, port: r.port, nickname: text(r.nickname), identity: text(r.identity),
      channel: text(r.channel) });
  }
  return live;
}

// The conversation a chat entry belongs to: the own channel's, a private one with its partner (its key of
// partners.js), or the server's (its texts, pokes and the server's own lines).
export function conversationOf(entry) {
  if (entry.mode === Target.Channel) return 'channel';
  if (entry.mode === Target.Private) return entry.partner;
  return 'server';
}

function nicknameOf(client) {
  const name = client.properties.nickname;
  return typeof name === 'string' && name !== '' ? name : `#${client.id}`;
}
