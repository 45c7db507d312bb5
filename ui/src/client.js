// The page's own state and actions: the servers it is connected to (each with its tree, chat and status),
// the connect road, talking and chat, and the small state it keeps in settings.db (recent servers, the
// nickname). Knows nothing of the DOM: the view subscribes and renders.
import { ServerTree } from './tree.js';
import { formatAddress, parseClientUrl } from './address.js';
import { ServerAdmin } from './admin.js';
import { Observable } from './observable.js';

export const kRecentBlob = 'ui.recentServers';
export const kNicknameBlob = 'ui.nickname';
const kRecentLimit = 10;
const kChatLimit = 500;

// Status values of "connectStatusChanged".
export const Status = { Disconnected: 0, Connecting: 1, Connected: 2, Establishing: 3, Established: 4 };
// Text message target modes.
export const Target = { Private: 1, Channel: 2, Server: 3 };
// The target mode of a poke's text message event (one the own client got, or sent).
export const kPokeMode = 4;
// The item kind of identities in the account's item actions.
export const kIdentityItem = 1;

const kTreeEvents = ['channels', 'channelCreated', 'channelDeleted', 'channelMoved', 'channelEdited',
  'channelPropertiesUpdated', 'clientMoved', 'clientPropertiesUpdated', 'talkStatusChanged'];

export class Session {
  constructor(id, target) {
    this.id = id;                 // the server connection handler id
    this.target = target;         // {address, port}
    this.title = formatAddress(target);
    this.status = Status.Connecting;
    this.error = '';
    this.ownId = 0;
    this.tree = new ServerTree();
    this.chat = [];               // {mode, from, fromId, text, time, own, poke}
    this.typing = new Set();      // client ids composing a private message to us
    this.whisperTo = [];          // client ids the own voice is whispered to
    this.pushToTalk = false;      // the microphone opens only while the talk key is held (else voice activation)
    this.admin = null;            // the server's administration, made when first needed
  }

  get ownClient() {
    return this.tree.clients.get(this.ownId) || null;
  }

  get ownChannelId() {
    const own = this.ownClient;
    return own ? own.channelId : '';
  }
}

export class Client extends Observable {
  constructor(api) {
    super();
    this.api = api;
    this.sessions = new Map();    // id -> Session
    this.recent = [];
    this.nickname = '';
    this.errorTexts = new Map();
    this.linkRequest = null;      // the dialog values of a client link to confirm, or null
    this.identities = [];         // {uuid, name, nickname, phoneticNickname, isDefault, level}
    this.improving = null;        // the identity whose level is being raised: {uuid, target, level}
    this.languages = [];          // {key, title}
    this.language = '';
    this.logLevel = null;
    this.devices = { 0: null, 1: null };   // per direction (0 playback, 1 capture): {mode, defaultId, list}
    this.modes = { 0: null, 1: null };     // per direction: {defaultMode, modes}
    this.deviceLists = { 0: new Map(), 1: new Map() };   // per direction: mode -> {mode, defaultId, list}
    this.talkKeyHeld = false;     // the push-to-talk hotkey is down
    this.level = -50;             // the microphone's level in dB while the meter runs
    for (const name of kTreeEvents) api.on(name, (payload) => this.onTreeEvent(name, payload));
    api.on('connectStatusChanged', (payload) => this.onConnectStatus(payload));
    api.on('textMessage', (payload) => this.onTextMessage(payload));
    api.on('clientChatComposing', (payload) => this.onComposing(payload, true));
    api.on('clientChatClosed', (payload) => this.onComposing(payload, false));
    api.on('serverPropertiesUpdated', (payload) => this.onServerProperties(payload));
    api.on('serverError', (payload) => this.onServerError(payload));
    api.on('vlinvite_onConnectRequested', (text) => this.onLink(text));
    api.on('soundDeviceListChanged', (payload) => this.onDeviceList(payload));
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
    api.on('identitiesChangedEvent', (list) => this.onIdentities(list));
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
    const [[recentCode, recentText], [nickCode, nickText]] = await Promise.all([
      this.api.call('getJsonBlob', kRecentBlob).catch(() => [1, '']),
      this.api.call('getJsonBlob', kNicknameBlob).catch(() => [1, '']),
    ]);
    if (recentCode === 0) this.recent = parseRecent(recentText);
    if (nickCode === 0) {
      try {
        const value = JSON.parse(nickText);
        if (typeof value === 'string') this.nickname = value;
      } catch (error) { /* a blob that is not JSON is ignored */ }
    }
    this.notify();
  }

  // ---- settings ----

  // Identities, languages, the interface language and the log level, each as far as the native side answers
  // and as soon as it does: a method that never answers (languages and preferences are not served yet) holds
  // back none of the others.
  async loadSettings() {
    const each = (name, apply) => this.api.call(name).then((answer) => { apply(answer); this.notify(); }).catch(() => {});
    await Promise.all([
      each('getIdentities', ([code, list]) => { if (code === 0) this.onIdentities(list); }),
      each('getLanguages', ([languages]) => {
        const list = languages && Array.isArray(languages.languages) ? languages.languages : [];
        this.languages = list.filter((l) => l && typeof l.key === 'string' && /^[A-Za-z0-9_-]+$/.test(l.key))
          .map((l) => ({ key: l.key, title: typeof l.title === 'string' && l.title !== '' ? l.title : l.key }));
      }),
      each('getPreferences', ([preferences]) => {
        const language = preferences && preferences['application.language'];
        this.language = typeof language === 'string' ? language : '';
      }),
      each('getLogLevel', ([level]) => { if (Number.isInteger(level)) this.logLevel = level; }),
    ]);
  }

  // ---- identities ----

  onIdentities(list) {
    if (!Array.isArray(list)) return;
    const text = (value) => (typeof value === 'string' ? value : '');
    this.identities = list.filter((i) => i && typeof i.uuid === 'string' && i.uuid !== '').map((i) => ({
      uuid: i.uuid, name: text(i.name), nickname: text(i.nickname), phoneticNickname: text(i.phonetic_nicknames),
      isDefault: i.is_default === true, level: Number.isInteger(i.quality) ? i.quality : 0 }));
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
    this.notify();
  }

  setLogLevel(level) {
    this.logLevel = level;
    this.api.send('setLogLevel', level);
    this.notify();
  }

  // ---- sound ----

  // The sound system announces its lists once when it starts, before this page listens; asking the shell
  // to reload them brings the modes ("audioDeviceModes") and every mode's device list again.
  async loadDevices() {
    await this.api.call('hotReload', false);
  }

  onDeviceModes(payload) {
    if (!Array.isArray(payload)) return;
    for (const entry of payload) {
      if (!entry || typeof entry !== 'object') continue;
      const io = Number(entry.io);
      if (io !== 0 && io !== 1) continue;
      this.modes[io] = { defaultMode: typeof entry.defaultMode === 'string' ? entry.defaultMode : '',
        modes: Array.isArray(entry.modes) ? entry.modes.filter((m) => typeof m === 'string') : [] };
      this.chooseDevices(io);
    }
    this.notify();
  }

  onDeviceList(payload) {
    if (!payload || typeof payload !== 'object') return;
    const io = Number(payload.io);
    if (io !== 0 && io !== 1) return;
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

  // Switches a connection's playback (io 0) or capture (io 1) device, also while talking; 3 (already that
  // device) is no error.
  async setDevice(id, io, deviceId) {
    const side = String(io);
    const mode = this.devices[io] ? this.devices[io].mode : '';
    const [result] = await this.api.call('setAudio', id, { [side]: { mode, deviceId } });
    const code = result && result[side] && typeof result[side] === 'object' ? Number(result[side].device) : 0;
    return code === 0 || code === 3 ? '' : this.errorText(code);
  }

  // Voice processing of the capture side: {aec, denoise, agc} as booleans.
  async setProcessing(id, dsp) {
    const [result] = await this.api.call('setAudio', id, { 1: { dsp } });
    const codes = result && result['1'] && typeof result['1'] === 'object' ? result['1'] : {};
    for (const [key, code] of Object.entries(codes)) {
      if (key !== 'device' && Number(code) !== 0 && Number(code) !== 3) return this.errorText(Number(code));
    }
    return '';
  }

  async setVoiceActivationLevel(id, decibels) {
    const [code] = await this.api.call('setPreProcessorConfigValue', id, 'voiceactivation_level', String(Math.round(decibels)));
    return code === 0 || code === 3 ? '' : this.errorText(code);
  }

  // A client link given on the command line ("--connect=<link>" or the link alone) waits for the person to
  // confirm it in the connect dialog.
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

  remember(target, nickname) {
    const entry = { address: target.address, port: target.port };
    this.recent = [entry, ...this.recent.filter((r) => r.address !== entry.address || r.port !== entry.port)]
      .slice(0, kRecentLimit);
    this.api.send('saveJsonBlob', kRecentBlob, JSON.stringify(this.recent));
    if (nickname) {
      this.nickname = nickname;
      this.api.send('saveJsonBlob', kNicknameBlob, JSON.stringify(nickname));
    }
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

  // ---- connecting ----

  // Opens a new server connection handler and starts connecting; answers the session, or throws an Error
  // with the text to show.
  async connect({ target, nickname = '', serverPassword = '', channel = '', channelPassword = '', identity = '' }) {
    const [code, id] = await this.api.call('spawnNewServerConnectionHandler');
    if (code !== 0) throw new Error(await this.errorText(code));
    const session = new Session(Number(id), target);
    this.sessions.set(session.id, session);
    const settings = {
      address: target.address,
      port: target.port,
      nickname,
      server_password: serverPassword,
      default_channel: channel,
      default_channel_password: channelPassword,
      identity,
    };
    // A new handler has no sound devices: without these nobody would be heard (nor their talking shown) and
    // the microphone would stay shut. Empty texts open the default mode's default device; a machine without
    // sound still connects. Called first, so the library has the devices before the server sees the client.
    // The talk bar starts in voice activation, so the detector is switched on with the microphone (the
    // library's own default sends everything the microphone hears).
    this.api.call('setAudio', session.id, { 0: { mode: '', deviceId: '' }, 1: { mode: '', deviceId: '' } })
      .catch(() => {});
    this.api.call('setPreProcessorConfigValue', session.id, 'vad', 'true').catch(() => {});
    this.api.send('startConnection', session.id, settings);
    this.remember(target, nickname);
    this.notify();
    return session;
  }

  async disconnect(id) {
    const session = this.sessions.get(id);
    if (!session) return;
    try {
      await this.api.call('stopConnection', id, '');
    } finally {
      this.close(id);
    }
  }

  // Forgets a session (after a disconnect or a failed connect) and frees its handler.
  close(id) {
    if (!this.sessions.delete(id)) return;
    this.api.call('destroyServerConnectionHandler', id).catch(() => {});
    this.notify();
  }

  onConnectStatus(payload) {
    const session = this.sessionOf(payload);
    if (!session) return;
    const status = Number(payload.status);
    session.status = status;
    const info = payload.info && typeof payload.info === 'object' ? payload.info : {};
    if (Number.isInteger(info.clientId) && info.clientId > 0) session.ownId = info.clientId;
    if (typeof info.serverName === 'string' && info.serverName !== '') session.title = info.serverName;
    if (status === Status.Disconnected) {
      session.tree.apply('connectStatusChanged', payload);
      const code = Number(payload.error) || 0;
      if (code !== 0) {
        this.errorText(code).then((text) => {
          session.error = text;
          this.notify();
        });
      }
    }
    this.notify();
  }

  onServerProperties(payload) {
    const session = this.sessionOf(payload);
    const name = payload && payload.properties && payload.properties.name;
    if (!session || typeof name !== 'string' || name === '') return;
    session.title = name;
    this.notify();
  }

  onServerError(payload) {
    const session = this.sessionOf(payload);
    if (!session) return;
    const message = typeof payload.message === 'string' ? payload.message : '';
    if (message !== '') this.addChat(session, { mode: 0, from: '', fromId: 0, text: message, system: true });
    this.notify();
  }

  onTreeEvent(name, payload) {
    const session = this.sessionOf(payload);
    if (session && session.tree.apply(name, payload)) this.notify();
  }

  // ---- chat ----

  addChat(session, entry) {
    session.chat.push({ time: Date.now(), ...entry });
    if (session.chat.length > kChatLimit) session.chat.splice(0, session.chat.length - kChatLimit);
  }

  onTextMessage(payload) {
    const session = this.sessionOf(payload);
    if (!session) return;
    const invoker = payload.invoker && typeof payload.invoker === 'object' ? payload.invoker : {};
    const fromId = Number(invoker.clientId ?? invoker.id) || 0;
    const text = typeof payload.message === 'string' ? payload.message : '';
    const mode = Number(payload.targetMode) || 0;
    session.typing.delete(fromId);
    this.addChat(session, {
      mode,
      from: typeof invoker.nickname === 'string' ? invoker.nickname : '',
      fromId,
      text,
      own: fromId !== 0 && fromId === session.ownId,
      poke: mode === kPokeMode,
    });
    // Pokes and private texts from others reach the desktop too; the page's own pokes come back as events.
    if ((mode === Target.Private || mode === kPokeMode) && fromId !== session.ownId) {
      this.notifyDesktop(invoker.nickname, text);
    }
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

  // Sends a chat text to the own channel, the server, or one client (mode Target.*); answers the error text
  // or '' when the server took it.
  async sendText(id, mode, text, clientId = 0) {
    const session = this.sessions.get(id);
    if (!session || text === '') return '';
    let result;
    if (mode === Target.Channel) {
      result = await this.api.call('requestSendChannelTextMsg', id, text, session.ownChannelId);
    } else if (mode === Target.Server) {
      result = await this.api.call('requestSendServerTextMsg', id, text);
    } else {
      result = await this.api.call('requestSendPrivateTextMsg', id, text, clientId, false);
    }
    const [code] = result;
    return code === 0 ? '' : this.errorText(code);
  }

  async poke(id, clientId, text) {
    const [code] = await this.api.call('requestSendPrivateTextMsg', id, text, clientId, true);
    return code === 0 ? '' : this.errorText(code);
  }

  composing(id, clientId) {
    this.api.call('chatComposing', id, clientId).catch(() => {});
  }

  // ---- channels ----

  async joinChannel(id, channelId, password = '') {
    const session = this.sessions.get(id);
    if (!session || session.ownId === 0) return '';
    const [code] = await this.api.call('requestClientMove', id, [session.ownId], String(channelId), password);
    return code === 0 ? '' : this.errorText(code);
  }

  // Creates a channel below `parentId` ('0': at the top); answers {error, channelId}.
  async createChannel(id, parentId, properties) {
    const [code, channelId] = await this.api.call('createChannel', id, String(parentId), properties);
    return { error: code === 0 ? '' : await this.errorText(code), channelId: typeof channelId === 'string' ? channelId : '' };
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
  // first; what it did not answer stays empty).
  async clientDetails(id, clientId) {
    const [[infoCode, info], [connectionCode, connection]] = await Promise.all([
      this.api.call('getClientInfo', id, clientId),
      this.api.call('requestConnectionInfo', id, clientId),
    ]);
    const of = (map, key) => (map && typeof map === 'object' && map[key] !== undefined ? map[key] : undefined);
    const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
    return {
      version: infoCode === 0 && typeof of(info, 'version') === 'string' ? of(info, 'version') : '',
      platform: infoCode === 0 && typeof of(info, 'platform') === 'string' ? of(info, 'platform') : '',
      ping: connectionCode === 0 ? number(of(connection, 'ping')) : null,
      loss: connectionCode === 0 ? number(of(connection, 'packetlossTotal')) : null,
      error: connectionCode === 0 ? '' : await this.errorText(connectionCode),
    };
  }

  // ---- talking ----

  // Whispers to these clients (their ids) while talking; an empty list talks to the channel again.
  async setWhisperTo(id, clientIds) {
    const session = this.sessions.get(id);
    const [code] = clientIds.length === 0 ? await this.api.call('clearWhisperList', id)
      : await this.api.call('setWhisperList', id, [], clientIds);
    if (code !== 0) return this.errorText(code);
    if (session) session.whisperTo = [...clientIds];
    this.notify();
    return '';
  }

  // Sets own-client flags ("inputMuted", "outputMuted", "inputDeactivated", "away"), flushed at once.
  async setSelf(id, values) {
    const [result] = await this.api.call('setClientSelfVariables', id, values, true);
    const code = result && typeof result === 'object' ? Number(result.error ?? result.returnCode ?? 0) : 0;
    return code === 0 ? '' : this.errorText(code);
  }

  // Voice activation lets the detector open the microphone.
  async setVoiceActivation(id, on) {
    const [code] = await this.api.call('setPreProcessorConfigValue', id, 'vad', on ? 'true' : 'false');
    return code === 0 ? '' : this.errorText(code);
  }

  // Push to talk keeps the microphone shut (the input deactivated) but while the talk key is held, with the
  // detector off; voice activation leaves the microphone to the detector.
  async setPushToTalk(id, on) {
    const session = this.sessions.get(id);
    if (!session) return '';
    session.pushToTalk = on;
    this.notify();
    const gate = await this.setSelf(id, { inputDeactivated: on && !this.talkKeyHeld });
    const detector = await this.setVoiceActivation(id, !on);
    return gate || detector;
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
      this.notify();
      return;
    }
    const flag = { mute: 'inputMuted', deafen: 'outputMuted' }[payload.target];
    if (!flag || !press || live.length === 0) return;
    const on = !Number(live[0].ownClient.properties[flag]);
    for (const s of live) this.setSelf(s.id, { [flag]: on });
  }

  setClientVolume(id, clientId, decibels) {
    this.api.send('setClientVolumeModifier', id, clientId, Number(decibels), true);
  }

  async setClientMuted(id, clientId, muted) {
    const [code] = await this.api.call('requestSetClientsMute', id, [clientId], muted);
    return code === 0 ? '' : this.errorText(code);
  }
}

function parseRecent(text) {
  try {
    const value = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter((r) => r && typeof r.address === 'string' && r.address !== '' &&
      Number.isInteger(r.port) && r.port > 0 && r.port < 65536).slice(0, kRecentLimit);
  } catch (error) {
    return [];
  }
}
