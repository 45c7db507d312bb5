// The page's actions and event handling against the recording fake of the renderer's API object: every
// call must pass the renderer's argument checks built from the native method table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FakeInternal, readMethodTable, kMethodTable, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Client, Side, Status, Target, TalkMode, kRecentBlob, kNicknameBlob, kLiveBlob, kTalkModeBlob,
  kAudioSettingsBlob } from '../src/client.js';
import { accountNoticeText } from '../src/present.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const target = { address: '127.0.0.1', port: 40000 };

function fixture() {
  const fake = new FakeInternal();
  fake.answer('spawnNewServerConnectionHandler', [0, 5]);
  fake.answer('getErrorMessage', ([code]) => [`text of ${code}`]);
  fake.answer('getJsonBlob', [1, '']);
  fake.answer('destroyServerConnectionHandler', [0]);
  const client = new Client(new Api(fake.internal));
  return { fake, client };
}

async function connected() {
  const f = fixture();
  const session = await f.client.connect({ target, nickname: 'amy' });
  f.fake.emit('connectStatusChanged', { connectionId: 5, status: Status.Established, error: 0,
    info: { clientId: 3 }, hotReload: false });
  f.fake.emit('channels', { connectionId: 5, info: { rootChannels: [
    { id: '1', parentId: '0', order: '0', properties: { name: 'Lobby' } },
    { id: '2', parentId: '0', order: '1', properties: { name: 'Quiet', flagPassword: 1 } }], subChannels: {} } });
  f.fake.emit('clientMoved', { connectionId: 5, clientId: 3, oldChannelId: '0', newChannelId: '1', type: 0,
    visibility: 0, properties: { nickname: 'amy' } });
  return { ...f, session };
}

test('the fake knows every row of the method table', () => {
  const rows = readFileSync(kMethodTable, 'utf8').split('\n').filter((l) => l.startsWith('VL_API_METHOD(')).length;
  assert.equal(readMethodTable().size, rows);
});

test('every method the page names exists in the method table', () => {
  const table = readMethodTable();
  const sources = readdirSync(path.join(here, '..', 'src'), { recursive: true }).filter((f) => f.endsWith('.js'));
  const named = new Set();
  for (const file of sources) {
    const text = readFileSync(path.join(here, '..', 'src', file), 'utf8');
    for (const m of text.matchAll(/\bapi\.(?:call|send)\(\s*'([A-Za-z0-9_]+)'/g)) named.add(m[1]);
  }
  assert.ok(named.size > 15);
  for (const name of named) assert.ok(table.has(name), name);
});

test('the renderer checks the fake applies refuse wrong calls', () => {
  const { fake } = fixture();
  assert.throws(() => fake.internal.stopConnection(1, ''), /Not enough arguments/);
  assert.throws(() => fake.internal.stopConnection('1', '', () => {}), /Argument 0 has wrong type string, expected uint64_t/);
  assert.throws(() => fake.internal.getErrorMessage(1, () => {}, 2), /Too many arguments/);
});

test('connecting spawns a handler, starts it with the dialog values; the server is recent once it is up', async () => {
  const { fake, client } = fixture();
  const session = await client.connect({ target, nickname: 'amy', serverPassword: 'pw', channel: 'Lobby/Sub',
    channelPassword: 'cpw', identity: 'uuid-1' });
  assert.equal(session.id, 5);
  assert.deepEqual(fake.callsOf('startConnection'), [[5, { address: '127.0.0.1', port: 40000, nickname: 'amy',
    server_password: 'pw', default_channel: 'Lobby/Sub', default_channel_password: 'cpw', identity: 'uuid-1' }]]);
  // The default playback and capture devices are opened, with voice activation as the talk bar shows it,
  // before the connection starts.
  assert.deepEqual(fake.callsOf('setAudio').map((a) => a.slice(0, 2)),
    [[5, { 0: { mode: '', deviceId: '' }, 1: { mode: '', deviceId: '' } }]]);
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue').map((a) => a.slice(0, 3)), [[5, 'vad', 'true']]);
  const order = fake.calls.map((c) => c.name);
  assert.ok(order.indexOf('setAudio') < order.indexOf('setPreProcessorConfigValue'), order.join(' '));
  assert.ok(order.indexOf('setPreProcessorConfigValue') < order.indexOf('startConnection'), order.join(' '));
  let saved = new Map(fake.callsOf('saveJsonBlob'));
  assert.equal(JSON.parse(saved.get(kNicknameBlob)), 'amy');
  // What a page loaded again needs to show the connection: its server, never a password.
  assert.deepEqual(JSON.parse(saved.get(kLiveBlob)), [{ id: 5, ...target, nickname: 'amy', identity: 'uuid-1',
    channel: 'Lobby/Sub' }]);
  assert.equal(saved.has(kRecentBlob), false);
  fake.emit('connectStatusChanged', { connectionId: 5, status: Status.Established, error: 0, info: { clientId: 3 } });
  saved = new Map(fake.callsOf('saveJsonBlob'));
  assert.deepEqual(JSON.parse(saved.get(kRecentBlob)), [target]);
});

test('an address that led nowhere stays off the recent servers; a recent one can be taken off', async () => {
  const { fake, client } = fixture();
  await client.connect({ target });
  fake.emit('connectStatusChanged', { connectionId: 5, status: 0, error: 0x0705, info: {}, hotReload: false });
  assert.deepEqual(client.recent, []);
  assert.equal(fake.callsOf('saveJsonBlob').some(([key]) => key === kRecentBlob), false);
  const other = { address: 'example.org', port: 9987 };
  client.recent = [target, other];
  client.forgetRecent(target);
  assert.deepEqual(client.recent, [other]);
  assert.deepEqual(JSON.parse(fake.callsOf('saveJsonBlob').at(-1)[1]), [other]);
});

test('a refused handler and a failed connection show the error text of their code', async () => {
  const { fake, client } = fixture();
  fake.answer('spawnNewServerConnectionHandler', [1799, 0]);
  await assert.rejects(client.connect({ target }), /text of 1799/);
  assert.equal(fake.callsOf('startConnection').length, 0);

  fake.answer('spawnNewServerConnectionHandler', [0, 5]);
  const session = await client.connect({ target });
  fake.emit('connectStatusChanged', { connectionId: 5, status: 0, error: 1798, info: {}, hotReload: false });
  await settle();
  assert.equal(session.status, Status.Disconnected);
  assert.equal(session.error, 'text of 1798');
  // Events of other connections change nothing here.
  fake.emit('connectStatusChanged', { connectionId: 6, status: 4, error: 0, info: {}, hotReload: false });
  assert.equal(session.status, Status.Disconnected);
});

test('connect status 1 to 4 is followed, with the own id and the server name', async () => {
  const { fake, client } = fixture();
  const session = await client.connect({ target });
  const seen = [];
  client.subscribe(() => seen.push(session.status));
  fake.emit('connectStatusChanged', { connectionId: 5, status: 1, error: 0, info: {} });
  fake.emit('connectStatusChanged', { connectionId: 5, status: 2, error: 0, info: { clientId: 3, serverName: 'Srv' } });
  fake.emit('connectStatusChanged', { connectionId: 5, status: 3, error: 0, info: { clientId: 3 } });
  fake.emit('connectStatusChanged', { connectionId: 5, status: 4, error: 0, info: { clientId: 3 } });
  assert.deepEqual(seen, [1, 2, 3, 4]);
  assert.equal(session.ownId, 3);
  assert.equal(session.title, 'Srv');
});

test('a start that went without the account\'s proof says why in its tab until the server holds the account', async () => {
  const { fake, client, session } = await connected();
  const en = JSON.parse(readFileSync(path.join(here, '..', 'locales', 'en.json'), 'utf8'));
  const t = (key) => en[key] || key;
  assert.equal(accountNoticeText(session, t), '');
  const cases = [['not_valid_now', 'notValidNow'], ['key_closed', 'keyClosed'], ['damaged', 'damaged'],
    ['something new', 'damaged']];
  for (const [reason, key] of cases) {
    fake.emit('accountNotProven', { connectionId: 5, reason });
    assert.equal(accountNoticeText(session, t), en[`connect.accountNotProven.${key}`], reason);
  }
  // Another tab's report changes nothing here; the server learning the account (a later proof) ends it.
  fake.emit('accountNotProven', { connectionId: 6, reason: 'key_closed' });
  assert.equal(session.accountNotProven, 'something new');
  fake.emit('clientPropertiesUpdated', { connectionId: 5, clientId: 3, properties: { myvelmoraId: 'AQAAAAAA' } });
  assert.equal(accountNoticeText(session, t), '');
});

test('disconnecting stops the connection and frees its handler', async () => {
  const { fake, client } = await connected();
  fake.answer('stopConnection', [0]);
  await client.disconnect(5);
  await settle();
  assert.deepEqual(fake.callsOf('stopConnection').map((a) => a.slice(0, 2)), [[5, '']]);
  assert.deepEqual(fake.callsOf('destroyServerConnectionHandler').map((a) => a[0]), [5]);
  assert.equal(client.sessions.size, 0);
});

test('chat texts go to the own channel, the server and one client; pokes and failures', async () => {
  const { fake, client } = await connected();
  fake.answer('requestSendChannelTextMsg', [0, '']);
  fake.answer('requestSendServerTextMsg', [0, '']);
  fake.answer('requestSendPrivateTextMsg', ([, , , poke]) => (poke ? [2568, ''] : [0, '']));
  assert.equal(await client.sendText(5, Target.Channel, 'hi all'), '');
  assert.equal(await client.sendText(5, Target.Server, 'hi server'), '');
  assert.equal(await client.sendText(5, Target.Private, 'hi you', 9), '');
  assert.equal(await client.poke(5, 9, 'wake'), 'text of 2568');
  assert.deepEqual(fake.callsOf('requestSendChannelTextMsg')[0].slice(0, 3), [5, 'hi all', '1']);
  assert.deepEqual(fake.callsOf('requestSendServerTextMsg')[0].slice(0, 2), [5, 'hi server']);
  assert.deepEqual(fake.callsOf('requestSendPrivateTextMsg').map((a) => a.slice(0, 4)),
    [[5, 'hi you', 9, false], [5, 'wake', 9, true]]);
});

test('received texts, pokes and typing land in the chat; private ones and pokes from others notify the desktop', async () => {
  const { fake, client, session } = await connected();
  fake.answer('vlnotifications_showNotification', ['n1']);
  fake.emit('clientChatComposing', { connectionId: 5, clientId: 9 });
  assert.deepEqual([...session.typing], [9]);
  const hostile = '<img src=x onerror=alert(1)>\u202e\u0301';
  fake.emit('textMessage', { connectionId: 5, targetMode: 1, targetId: 3, message: hostile,
    invoker: { clientId: 9, nickname: '<b>bob</b>', uniqueIdentifier: 'u' } });
  fake.emit('textMessage', { connectionId: 5, targetMode: 4, targetId: 3, message: 'poke!',
    invoker: { clientId: 9, nickname: 'bob' } });
  // The own poke of another client comes back as the same event, from the own client.
  fake.emit('textMessage', { connectionId: 5, targetMode: 4, targetId: 9, message: 'wake', invoker: { clientId: 3 } });
  fake.emit('textMessage', { connectionId: 5, targetMode: 2, targetId: 1, message: 7, invoker: 'bad' });
  assert.equal(session.typing.size, 0);
  assert.deepEqual(session.chat.map((c) => [c.mode, c.from, c.text, c.poke, c.own]),
    [[1, '<b>bob</b>', hostile, false, false], [4, 'bob', 'poke!', true, false], [4, '', 'wake', true, true],
      [2, '', '', false, false]]);
  assert.deepEqual(fake.callsOf('vlnotifications_showNotification').map((a) => a.slice(0, 2)),
    [['<b>bob</b>', hostile], ['bob', 'poke!']]);
});

test('joining a channel moves the own client with the channel password', async () => {
  const { fake, client } = await connected();
  fake.answer('requestClientMove', [0]);
  assert.equal(await client.joinChannel(5, '2', 'secret'), '');
  assert.deepEqual(fake.callsOf('requestClientMove')[0].slice(0, 4), [5, [3], '2', 'secret']);
  fake.answer('requestClientMove', [781]);
  assert.equal(await client.joinChannel(5, '2', 'wrong'), 'text of 781');
});

test('talk controls reach the own client, the detector and other clients', async () => {
  const { fake, client } = await connected();
  fake.answer('setClientSelfVariables', [{}]);
  fake.answer('setPreProcessorConfigValue', [0]);
  fake.answer('requestSetClientsMute', [0]);
  fake.calls.length = 0;   // what the establishment set
  assert.equal(await client.setSelf(5, { inputMuted: true }), '');
  assert.equal(await client.setVoiceActivation(5, true), '');
  client.setClientVolume(5, 9, -6);
  assert.equal(await client.setClientMuted(5, 9, true), '');
  assert.deepEqual(fake.callsOf('setClientSelfVariables')[0].slice(0, 3), [5, { inputMuted: true }, true]);
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue')[0].slice(0, 3), [5, 'vad', 'true']);
  assert.deepEqual(fake.callsOf('setClientVolumeModifier'), [[5, 9, -6, true]]);
  assert.deepEqual(fake.callsOf('requestSetClientsMute')[0].slice(0, 3), [5, [9], true]);
});

test('the recent servers and the nickname come back from their blobs; bad blobs are ignored', async () => {
  const cases = [
    [JSON.stringify([target, { address: '', port: 1 }, { address: 'x', port: 70000 }, 'junk']), [target]],
    ['not json', []],
    [JSON.stringify({ address: 'x' }), []],
  ];
  for (const [text, recent] of cases) {
    const { fake, client } = fixture();
    fake.answer('getJsonBlob', ([key]) => (key === kRecentBlob ? [0, text] : [0, '"amy"']));
    await client.loadState();
    assert.deepEqual(client.recent, recent, text);
    assert.equal(client.nickname, 'amy');
  }
});

test('the tree of each tab follows only its own connection', async () => {
  const { fake, client, session } = await connected();
  fake.answer('spawnNewServerConnectionHandler', [0, 6]);
  const second = await client.connect({ target: { address: '::1', port: 40001 } });
  fake.emit('clientMoved', { connectionId: 6, clientId: 4, oldChannelId: '0', newChannelId: '1', type: 0,
    visibility: 0, properties: { nickname: 'other' } });
  assert.equal(session.tree.clients.size, 1);
  assert.equal(second.tree.clients.size, 1);
  assert.equal(session.ownChannelId, '1');
});

test('a client link from the command line or a later start waits for the dialog', async () => {
  const { fake, client } = fixture();
  fake.answer('getCallParameters', [['/bin/velmora', '--verbose', '--connect=vl3server://127.0.0.1:40000?nickname=amy']]);
  await client.loadLinks();
  assert.deepEqual(client.takeLinkRequest(), { target, nickname: 'amy', serverPassword: '', channel: '',
    channelPassword: '' });
  assert.equal(client.takeLinkRequest(), null);
  fake.emit('vlinvite_onConnectRequested', 'vl3server://[::1]:40001');
  assert.deepEqual(client.linkRequest.target, { address: '::1', port: 40001 });
  fake.emit('vlinvite_onConnectRequested', 'https://elsewhere.example');
  assert.deepEqual(client.linkRequest.target, { address: '::1', port: 40001 });
  assert.equal(fake.callsOf('spawnNewServerConnectionHandler').length, 0);   // nothing connects by itself
});

test('settings come from their methods and go back through them; bad answers are left out', async () => {
  const { fake, client } = fixture();
  fake.answer('getIdentities', [0, [{ uuid: 'u1', name: 'Main', nickname: 'amy', is_default: true }, { name: 'no uuid' }, 3]]);
  fake.answer('getLanguages', [{ languages: [{ key: 'en', title: 'English' }, { key: '../x', title: 'bad' }, { key: 'de' }] }]);
  fake.answer('getPreferences', [{ 'application.language': 'de' }]);
  fake.answer('getLogLevel', [2]);
  await client.loadSettings();
  assert.deepEqual(client.identities, [{ uuid: 'u1', name: 'Main', nickname: 'amy', phoneticNickname: '',
    isDefault: true, level: 0, uniqueId: '' }]);
  assert.deepEqual(client.languages, [{ key: 'en', title: 'English' }, { key: 'de', title: 'de' }]);
  assert.equal(client.language, 'de');
  assert.equal(client.logLevel, 2);
  client.setLanguage('en');
  client.setLogLevel(4);
  assert.deepEqual(fake.callsOf('setPreference'), [['application.language', 'en']]);
  assert.deepEqual(fake.callsOf('setLogLevel'), [[4]]);
});

test('the interface language loads its texts, English needs none, and only the latest choice counts', async () => {
  const { fake } = fixture();
  const loads = [];
  const used = [];
  const pending = new Map();
  const locales = {
    load: (code) => { loads.push(code); return new Promise((resolve) => pending.set(code, resolve)); },
    use: (document) => used.push(document),
  };
  const client = new Client(new Api(fake.internal), undefined, locales);
  fake.answer('getPreferences', [{ 'application.language': 'de' }]);
  client.loadSettings();   // the other settings methods stay unanswered
  await settle();
  pending.get('de')({ 'start.connect': 'Verbinden' });
  await settle();
  assert.deepEqual(used, [{ 'start.connect': 'Verbinden' }]);
  await client.errorText(1794);
  assert.equal(client.errorTexts.size, 1);

  // A slow load overtaken by a later choice is dropped; English uses the built-in texts.
  client.setLanguage('fr');
  client.setLanguage('en');
  await settle();
  pending.get('fr')({ 'start.connect': 'Se connecter' });
  await settle();
  assert.deepEqual(loads, ['de', 'fr']);
  assert.deepEqual(used, [{ 'start.connect': 'Verbinden' }, null]);
  assert.equal(client.errorTexts.size, 0);   // asked again in the new language

  // A language whose file does not load falls back to English; a code that is no file name is never asked for.
  locales.load = (code) => { loads.push(code); return Promise.reject(new Error('no file')); };
  client.setLanguage('sv');
  client.setLanguage('../x');
  await settle();
  assert.deepEqual(loads, ['de', 'fr', 'sv']);
  assert.deepEqual(used.slice(2), [null]);
});

test('the stored language is ready once its texts are in use, and an English one at once', async () => {
  for (const stored of ['de', '']) {
    const { fake } = fixture();
    const used = [];
    let finish = null;
    const locales = {
      load: () => new Promise((resolve) => { finish = resolve; }),
      use: (document) => used.push(document),
    };
    const client = new Client(new Api(fake.internal), undefined, locales);
    let ready = false;
    client.languageReady.then(() => { ready = true; });
    fake.answer('getPreferences', [{ 'application.language': stored }]);
    client.loadSettings();
    await settle();
    if (stored !== '') {
      assert.equal(ready, false, 'not before the texts arrived');
      finish({ 'start.connect': 'Verbinden' });
      await settle();
    }
    assert.equal(ready, true, stored);
    assert.deepEqual(used, [stored === '' ? null : { 'start.connect': 'Verbinden' }]);
  }
});

test('a settings method that never answers holds back none of the others', async () => {
  const { fake, client } = fixture();
  fake.answer('getIdentities', [0, [{ uuid: 'u1', name: 'Main', nickname: 'amy', is_default: true }]]);
  fake.answer('getLogLevel', [3]);
  // getLanguages and getPreferences are left unanswered.
  client.loadSettings();
  await settle();
  assert.equal(client.logLevel, 3);
  assert.deepEqual(client.identities.map((i) => i.uuid), ['u1']);
  assert.deepEqual(client.languages, []);
});

// The identities of the account side as the fake lists them, changed by the page's item actions.
function identityFixture() {
  const f = fixture();
  let list = [
    { uuid: 'u1', name: 'Main', nickname: 'amy', phonetic_nicknames: 'ay mee', is_default: true, quality: 8 },
    { uuid: 'u2', name: 'Work', nickname: 'amy_w', phonetic_nicknames: '', is_default: false, quality: 9 }];
  f.fake.answer('getIdentities', () => [0, list]);
  f.fake.answer('applySyncableItemActions', ([actions]) => {
    const [{ action, object }] = actions;
    if (action === 1) list = [...list, { uuid: 'u3', quality: 8, phonetic_nicknames: '', ...object, is_default: false }];
    if (action === 2) list = list.map((i) => (i.uuid === object.uuid ? { ...i, ...object } : i));
    return [0];
  });
  f.setList = (next) => { list = next; };
  return f;
}

test('identities are created, renamed and made default through item actions, then listed again', async () => {
  const { fake, client } = identityFixture();
  assert.equal(await client.loadIdentities(), '');
  assert.equal(client.identities[0].level, 8);
  assert.equal(await client.createIdentity('Gaming', 'amy_g'), '');
  assert.equal(await client.renameIdentity('u2', 'Office', 'amy_o'), '');
  assert.equal(await client.makeDefaultIdentity('u2'), '');
  assert.deepEqual(fake.callsOf('applySyncableItemActions').map((a) => a[0]), [
    [{ action: 1, object_type: 1, object: { name: 'Gaming', nickname: 'amy_g', phonetic_nickname: '', is_default: false } }],
    [{ action: 2, object_type: 1, object: { uuid: 'u2', name: 'Office', nickname: 'amy_o', phonetic_nickname: '',
      is_default: false } }],
    // Everything else of the identity goes back as it was: an update sets every field it carries.
    [{ action: 2, object_type: 1, object: { uuid: 'u2', name: 'Office', nickname: 'amy_o', phonetic_nickname: '',
      is_default: true } }]]);
  assert.deepEqual(client.identities.map((i) => [i.uuid, i.name, i.level]), [['u1', 'Main', 8], ['u2', 'Office', 9],
    ['u3', 'Gaming', 8]]);
  assert.equal(fake.callsOf('getIdentities').length, 4);
  // A rename keeps the phonetic nickname the list gave.
  await client.renameIdentity('u1', 'Home', 'amy');
  assert.equal(fake.callsOf('applySyncableItemActions').at(-1)[0][0].object.phonetic_nickname, 'ay mee');
  // The change event replaces the list; a bad one is ignored.
  fake.emit('identitiesChangedEvent', [{ uuid: 'u9', name: 'Only', quality: 12, is_default: true, unique_id: 'id9=' }]);
  assert.deepEqual(client.identities.map((i) => [i.uuid, i.level, i.isDefault, i.uniqueId]), [['u9', 12, true, 'id9=']]);
  fake.emit('identitiesChangedEvent', 'not a list');
  assert.equal(client.identities.length, 1);
});

test('refused identity actions and lists answer the text of their code and change nothing', async () => {
  const { fake, client } = identityFixture();
  await client.loadIdentities();
  fake.answer('applySyncableItemActions', [1538]);
  assert.equal(await client.createIdentity('X', 'x'), 'text of 1538');
  assert.equal(await client.makeDefaultIdentity('u2'), 'text of 1538');
  assert.equal(client.identities.length, 2);
  assert.equal(fake.callsOf('getIdentities').length, 1);
  // An identity the page does not list is not sent.
  assert.equal(await client.renameIdentity('gone', 'X', 'x'), '');
  assert.equal(fake.callsOf('applySyncableItemActions').length, 2);
  fake.answer('getIdentities', [1797, []]);
  assert.equal(await client.loadIdentities(), 'text of 1797');
  assert.equal(client.identities.length, 2);
});

test('raising a level shows each level reached until the answer; a refusal shows its text', async () => {
  const { fake, client } = identityFixture();
  await client.loadIdentities();
  fake.answer('improveIdentity', () => undefined);   // answered below, after the progress
  const done = client.improveIdentity('u1', 11);
  assert.deepEqual(fake.callsOf('improveIdentity')[0].slice(0, 2), ['u1', 11]);
  assert.deepEqual(client.improving, { uuid: 'u1', target: 11, level: 8 });
  fake.emit('identityQualityImproveProgressEvent', 'u1', 9);
  fake.emit('identityQualityImproveProgressEvent', 'u2', 10);   // another identity's
  fake.emit('identityQualityImproveProgressEvent', 'u1', 'x');
  assert.equal(client.improving.level, 9);
  client.stopImproving();
  assert.equal(fake.callsOf('abortImproveIdentity').length, 1);
  fake.calls.findLast((c) => c.name === 'improveIdentity').args[2](0);
  assert.equal(await done, '');
  assert.equal(client.improving, null);
  assert.equal(fake.callsOf('getIdentities').length, 2);
  for (const [code, text] of [[3, ''], [1796, 'text of 1796'], [519, 'text of 519']]) {
    fake.answer('improveIdentity', [code]);
    assert.equal(await client.improveIdentity('u2', 20), text, String(code));
    assert.equal(client.improving, null);
  }
});

test('an import counts the identities the file added; a refusal shows its text', async () => {
  const { fake, client } = identityFixture();
  fake.answer('importIdentities', [0, ['u3', 'u4']]);
  assert.deepEqual(await client.importIdentities(), { error: '', count: 2 });
  assert.equal(fake.callsOf('getIdentities').length, 1);
  fake.answer('importIdentities', [0, []]);
  assert.deepEqual(await client.importIdentities(), { error: '', count: 0 });
  fake.answer('importIdentities', [1, []]);
  assert.deepEqual(await client.importIdentities(), { error: 'text of 1', count: 0 });
  assert.equal(fake.callsOf('getIdentities').length, 2);
});

test('channels are created, edited in one flush and deleted; the first refusal is shown', async () => {
  const { fake, client } = await connected();
  fake.answer('createChannel', [0, '12']);
  fake.answer('setChannelProperties', [{ name: 0, topic: 0 }]);
  fake.answer('flushChannelUpdates', [0]);
  fake.answer('deleteChannel', [2818]);
  assert.deepEqual(await client.createChannel(5, '1', { name: 'New', password: 'x' }), { error: '', channelId: '12' });
  assert.equal(await client.editChannel(5, '12', { name: 'Renamed', topic: 't' }), '');
  assert.equal(await client.deleteChannel(5, '12'), 'text of 2818');
  assert.deepEqual(fake.callsOf('createChannel')[0].slice(0, 3), [5, '1', { name: 'New', password: 'x' }]);
  assert.deepEqual(fake.callsOf('setChannelProperties')[0].slice(0, 3), [5, '12', { name: 'Renamed', topic: 't' }]);
  assert.deepEqual(fake.callsOf('flushChannelUpdates')[0].slice(0, 2), [5, '12']);
  assert.deepEqual(fake.callsOf('deleteChannel')[0].slice(0, 3), [5, '12', false]);
  // A topic typed into the new channel's form comes as an edit of the channel made: the creation takes none.
  fake.answer('createChannel', [0, '13']);
  assert.deepEqual(await client.createChannel(5, '0', { name: 'Talk', topic: 'Fridays' }), { error: '', channelId: '13' });
  assert.deepEqual(fake.callsOf('createChannel')[1].slice(0, 3), [5, '0', { name: 'Talk' }]);
  assert.deepEqual(fake.callsOf('setChannelProperties')[1].slice(0, 3), [5, '13', { topic: 'Fridays' }]);
  assert.deepEqual(fake.callsOf('flushChannelUpdates')[1].slice(0, 2), [5, '13']);
  fake.answer('createChannel', [771, '']);
  assert.deepEqual(await client.createChannel(5, '0', { name: 'Talk', topic: 'x' }), { error: 'text of 771', channelId: '' });
  assert.equal(fake.callsOf('setChannelProperties').length, 2);
  fake.answer('setChannelProperties', [{ name: 0, maxClients: 1538 }]);
  assert.equal(await client.editChannel(5, '12', { name: 'x', maxClients: -1 }), 'text of 1538');
  assert.equal(fake.callsOf('flushChannelUpdates').length, 2);   // nothing sent after a refused value
});

test('a client\'s details come from its info and the server\'s connection figures', async () => {
  const { fake, client } = await connected();
  // The info is read once the server answered for the client's variables (version and platform among them).
  let asked = false;
  fake.answer('requestClientProperties', () => { asked = true; return [0]; });
  fake.answer('getClientInfo', () => (asked ? [0, { nickname: 'bob', version: '5.0 [Build: 1]', platform: 'Linux', isMuted: 1 }]
    : [0, { nickname: 'bob', isMuted: 1 }]));
  fake.answer('requestConnectionInfo', [0, { ping: 12.5, packetlossTotal: 0.01 }]);
  // A client muted here from before (the kept mute put on again as it came into view) reads as muted.
  assert.deepEqual(await client.clientDetails(5, 9),
    { version: '5.0 [Build: 1]', platform: 'Linux', muted: true, ping: 12.5, loss: 0.01, error: '' });
  assert.deepEqual(fake.callsOf('requestClientProperties')[0].slice(0, 2), [5, 9]);
  fake.answer('requestConnectionInfo', [1794, {}]);
  fake.answer('getClientInfo', [0, { version: 7, isMuted: 0 }]);
  assert.deepEqual(await client.clientDetails(5, 9),
    { version: '', platform: '', muted: false, ping: null, loss: null, error: 'text of 1794' });
});

test('a client\'s avatar is the image cache\'s copy the native side fetched; none without one', async () => {
  const { fake, client } = await connected();
  fake.answer('requestAvatar', [0, '6162/clients/avatar_ebgm']);
  assert.equal(await client.clientAvatar(5, 9), 'vlic://6162/clients/avatar_ebgm');
  assert.deepEqual(fake.callsOf('requestAvatar')[0].slice(0, 2), [5, 9]);
  // With the server's digest of the picture: a changed picture has an address of its own.
  assert.equal(await client.clientAvatar(5, 9, '53 5a'), 'vlic://6162/clients/avatar_ebgm?v=53%205a');
  for (const refused of [[512, ''], [0, ''], [2052, 'x/clients/y']]) {
    fake.answer('requestAvatar', refused);
    assert.equal(await client.clientAvatar(5, 9), null, String(refused));
  }
});

test('a client\'s account avatar and badges: the online picture its property names, the catalogue\'s badges',
  async () => {
  const { fake, client } = await connected();
  fake.answer('requestAvatarWithVlServerClientProperty', [[{ url: 'vlic://avatar/away', state: 1 },
    { url: 'vlic://avatar/online', state: 0 }]]);
  assert.equal(await client.clientAccountAvatar('3,https://a/away.png;2,https://a/online.png'), 'vlic://avatar/online');
  assert.deepEqual(fake.callsOf('requestAvatarWithVlServerClientProperty')[0].slice(0, 1),
    ['3,https://a/away.png;2,https://a/online.png']);
  fake.answer('requestAvatarWithVlServerClientProperty', [[]]);
  assert.equal(await client.clientAccountAvatar('2,https://elsewhere/x.png'), null);
  assert.equal(await client.clientAccountAvatar(''), null);

  // The client's badges in its order; one the catalogue does not know is left out. The catalogue is read once,
  // and again once it changed.
  fake.answer('getBadgesOfUser', [['b-owl', 'b-unknown', 'b-founder']]);
  fake.answer('getBadgeInfo', [[{ uuid: 'b-founder', name: 'Founder', url: 'vlic://badges/founder' },
    { uuid: 'b-owl', name: 'Night owl', url: 'vlic://badges/owl' }]]);
  const expected = [{ uuid: 'b-owl', name: 'Night owl', url: 'vlic://badges/owl' },
    { uuid: 'b-founder', name: 'Founder', url: 'vlic://badges/founder' }];
  assert.deepEqual(await client.clientBadges(5, 9), expected);
  assert.deepEqual(fake.callsOf('getBadgesOfUser')[0].slice(0, 2), [5, 9]);
  assert.deepEqual(await client.clientBadges(5, 9), expected);
  assert.equal(fake.callsOf('getBadgeInfo').length, 1);
  const version = client.badgeCatalogueVersion;
  fake.emit('onNewBadgeInfoAvailable');
  assert.equal(client.badgeCatalogueVersion, version + 1);
  fake.answer('getBadgeInfo', [[{ uuid: 'b-owl', name: 'Night owl', url: 'vlic://badges/owl' }]]);
  assert.deepEqual(await client.clientBadges(5, 9), [expected[0]]);
  assert.equal(fake.callsOf('getBadgeInfo').length, 2);
});

test('whispering names the clients, and an empty list clears it', async () => {
  const { fake, client, session } = await connected();
  fake.answer('setWhisperList', [0]);
  fake.answer('clearWhisperList', [0]);
  assert.equal(await client.setWhisperTo(5, [9, 10]), '');
  assert.deepEqual(session.whisperTo, [9, 10]);
  assert.equal(await client.setWhisperTo(5, []), '');
  assert.deepEqual(session.whisperTo, []);
  assert.deepEqual(fake.callsOf('setWhisperList')[0].slice(0, 3), [5, [], [9, 10]]);
  assert.deepEqual(fake.callsOf('clearWhisperList')[0].slice(0, 1), [5]);
});

// A newcomer the server gives the id of a client that left must not hear what was meant for the one who left.
test('a whisper target who leaves the view is no target any more', async () => {
  const { fake, client, session } = await connected();
  fake.answer('setWhisperList', [0]);
  fake.answer('clearWhisperList', [0]);
  for (const id of [9, 10, 11]) {
    fake.emit('clientMoved', { connectionId: 5, clientId: id, oldChannelId: '0', newChannelId: '1', type: 0, visibility: 0,
      properties: { nickname: `c${id}` } });
  }
  assert.equal(await client.setWhisperTo(5, [9, 10]), '');
  const leaves = async (id) => {
    fake.emit('clientMoved', { connectionId: 5, clientId: id, oldChannelId: '1', newChannelId: '0', type: 0, visibility: 0 });
    await settle();
  };
  await leaves(9);
  assert.deepEqual(session.whisperTo, [10]);
  assert.deepEqual(fake.callsOf('setWhisperList').at(-1).slice(0, 3), [5, [], [10]]);
  await leaves(10);
  assert.deepEqual(session.whisperTo, []);
  assert.equal(fake.callsOf('clearWhisperList').length, 1);
  // Someone else leaving changes nothing.
  await leaves(11);
  assert.equal(fake.callsOf('setWhisperList').length, 2);
  assert.equal(fake.callsOf('clearWhisperList').length, 1);
});

// The push-to-talk state as the native side reads it (the capture side's "ptt"), last saved.
function pushToTalkSaved(fake) {
  const saved = fake.callsOf('saveJsonBlob').filter(([key]) => key === kAudioSettingsBlob);
  return saved.length === 0 ? undefined : JSON.parse(saved.at(-1)[1])[Side.Capture].ptt.active;
}

test('the native side learns push to talk from the page\'s load on and with every talk mode chosen', async () => {
  const { fake, client } = fixture();
  fake.answer('getJsonBlob', ([key]) => (key === kTalkModeBlob ? [0, JSON.stringify(TalkMode.PushToTalk)] : [1, '']));
  await client.loadState();
  assert.equal(pushToTalkSaved(fake), true);
  fake.answer('setPreProcessorConfigValue', [0]);
  for (const [mode, pushToTalk] of [[TalkMode.Voice, false], [TalkMode.PushToTalk, true], [TalkMode.Continuous, false]]) {
    assert.equal(await client.setTalkMode(0, mode), '');
    assert.equal(pushToTalkSaved(fake), pushToTalk, mode);
  }
});

test('a whisper that ends under push to talk leaves a held talk key\'s microphone open; a connection\'s end ends it', async () => {
  const { fake, client, session } = await connected();
  fake.answer('setWhisperList', [0]);
  fake.answer('clearWhisperList', [0]);
  fake.answer('setClientSelfVariables', [{}]);
  fake.answer('setPreProcessorConfigValue', [0]);
  await client.setTalkMode(5, TalkMode.PushToTalk);
  for (const held of [false, true]) {
    fake.emit('onHotkey', { mode: held ? 'Activate' : 'Deactivate', target: 'talk' });
    assert.equal(await client.setWhisperTo(5, [9]), '');
    fake.calls.length = 0;
    assert.equal(await client.setWhisperTo(5, []), '');
    // The native side shut the input as the whisper ended; the page opens it again for the key held.
    assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a[1]), held ? [{ inputDeactivated: false }] : []);
  }
  assert.equal(await client.setWhisperTo(5, [9]), '');
  fake.emit('connectStatusChanged', { connectionId: 5, status: Status.Disconnected, error: 0, info: {}, hotReload: false });
  assert.deepEqual(session.whisperTo, []);
});

test('device lists and the microphone level follow their events; bad ones change nothing', () => {
  const { fake, client } = fixture();
  fake.emit('soundDeviceListChanged', { io: Side.Capture, mode: 'PulseAudio', defaultDevice: { device: { id: 'mic0', name: 'Mic' }, error: 0 },
    deviceListInfo: { devices: [{ id: 'mic0', name: 'Mic' }, { id: 'mic1', name: '' }, { name: 'no id' }], error: 0 } });
  fake.emit('soundDeviceListChanged', { io: 7, mode: 'x', deviceListInfo: { devices: [] } });
  fake.emit('soundDeviceListChanged', null);
  assert.deepEqual(client.devices[Side.Capture], { mode: 'PulseAudio', defaultId: 'mic0',
    list: [{ id: 'mic0', name: 'Mic' }, { id: 'mic1', name: 'mic1' }] });
  assert.equal(client.devices[Side.Playback], null);
  fake.emit('onCapturePowerDecibelMeterEvent', -23.5);
  fake.emit('onCapturePowerDecibelMeterEvent', 'loud');
  assert.equal(client.level, -23.5);
});

test('the device lists are asked for again and the default mode\'s list is shown', async () => {
  const { fake, client } = fixture();
  const list = (io, mode, ids) => ({ io, mode, defaultDevice: { device: { id: ids[0], name: '' }, error: 0 },
    deviceListInfo: { devices: ids.map((id) => ({ id, name: id.toUpperCase() })), error: 0 } });
  fake.answer('hotReload', () => {
    // As the native side sends them: one entry per direction, in direction order, without "io".
    fake.emit('audioDeviceModes', [{ error: 0, defaultMode: 'Pulse', modes: ['Pulse', 'Alsa'] },
      { error: 0, defaultMode: 'Nowhere', modes: ['Pulse', 7] }, { io: 3 }, null]);
    for (const [io, mode, ids] of [[Side.Playback, 'Pulse', ['spk', 'spk2']], [Side.Playback, 'Alsa', ['hw0']], [Side.Capture, 'Pulse', ['mic']]]) {
      fake.emit('soundDeviceListChanged', list(io, mode, ids));
    }
    return [0];
  });
  await client.loadDevices();
  assert.deepEqual(fake.callsOf('hotReload')[0].slice(0, 1), [false]);
  assert.deepEqual(client.modes, { [Side.Playback]: { defaultMode: 'Pulse', modes: ['Pulse', 'Alsa'] },
    [Side.Capture]: { defaultMode: 'Nowhere', modes: ['Pulse'] } });
  // Playback: the default mode's list although another mode came later; capture: its default mode has no
  // list, so the one announced.
  assert.deepEqual(client.devices[Side.Playback], { mode: 'Pulse', defaultId: 'spk',
    list: [{ id: 'spk', name: 'SPK' }, { id: 'spk2', name: 'SPK2' }] });
  assert.equal(client.devices[Side.Capture].mode, 'Pulse');
  fake.emit('soundDeviceListChanged', list(Side.Playback, 'Pulse', ['spk3']));
  assert.deepEqual(client.devices[Side.Playback].list, [{ id: 'spk3', name: 'SPK3' }]);
  // A default that is an entry of its own comes first, under its own name.
  fake.emit('soundDeviceListChanged', { io: Side.Playback, mode: 'Pulse', defaultDevice: { device: { id: 'dflt', name: 'Default' } },
    deviceListInfo: { devices: [{ id: 'spk', name: 'Speakers' }] } });
  assert.deepEqual(client.devices[Side.Playback], { mode: 'Pulse', defaultId: 'dflt',
    list: [{ id: 'dflt', name: 'Default' }, { id: 'spk', name: 'Speakers' }] });
  fake.emit('audioDeviceModes', 'not a list');
  assert.equal(client.devices[Side.Playback].mode, 'Pulse');
});

test('devices, processing and the voice activation level are set on the connection', async () => {
  const { fake, client } = await connected();
  fake.emit('soundDeviceListChanged', { io: Side.Capture, mode: 'PulseAudio', deviceListInfo: { devices: [{ id: 'mic1', name: 'M' }] } });
  fake.answer('setAudio', ([, settings]) => (settings[Side.Capture].dsp ? [{ [Side.Capture]: { device: 3, echo_canceling: 0, denoise: 1538 } }]
    : [{ [Side.Capture]: { device: 0 } }]));
  fake.answer('setPreProcessorConfigValue', [0]);
  assert.equal(await client.setDevice(5, Side.Capture, 'mic1'), '');
  assert.equal(await client.setProcessing(5, { aec: true, denoise: false }), 'text of 1538');
  assert.equal(await client.setVoiceActivationLevel(5, -12.4), '');
  assert.deepEqual(fake.callsOf('setAudio').slice(1).map((a) => a.slice(0, 2)),
    [[5, { [Side.Capture]: { mode: 'PulseAudio', deviceId: 'mic1' } }], [5, { [Side.Capture]: { dsp: { aec: true, denoise: false } } }]]);
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue').at(-1).slice(0, 3), [5, 'voiceactivation_level', '-12']);
});

test('a connection\'s ban list and groups go to that connection\'s administration; other ones are dropped', async () => {
  const { fake, client, session } = await connected();
  fake.emit('banList', { connectionId: 9, totalCount: 1, data: [{ id: 1, name: 'x' }] });
  fake.emit('banList', null);
  assert.equal(session.admin, null);
  fake.emit('banList', { connectionId: 5, totalCount: 1, data: [{ id: 1, name: 'x' }] });
  fake.emit('groupInfo', { connectionId: 5, type: 0, data: [{ id: '6', name: 'Admins', type: 1 }] });
  assert.equal(client.adminOf(session), session.admin);
  assert.deepEqual(session.admin.bans.list.map((b) => b.name), ['x']);
  assert.deepEqual(session.admin.groups.map((g) => g.name), ['Admins']);
});

test('push to talk shuts the microphone until the talk key; the mute keys toggle every connection', async () => {
  const { fake, client, session } = await connected();
  fake.answer('setClientSelfVariables', [{}]);
  fake.answer('setPreProcessorConfigValue', [0]);
  fake.calls.length = 0;   // what the establishment set
  assert.equal(await client.setPushToTalk(5, true), '');
  assert.equal(session.pushToTalk, true);
  fake.emit('onHotkey', { uuid: 'talk-down', mode: 'Activate', target: 'talk' });
  fake.emit('onHotkey', { uuid: 'talk-up', mode: 'Deactivate', target: 'talk' });
  fake.emit('onHotkey', { uuid: 'mute-down', mode: 'Activate', target: 'mute' });
  fake.emit('onHotkey', { uuid: 'x', mode: 'Activate', target: 'nothing of ours' });
  fake.emit('onHotkey', null);
  await settle();
  assert.deepEqual(fake.callsOf('setClientSelfVariables').map((a) => a[1]),
    [{ inputDeactivated: true }, { inputDeactivated: false }, { inputDeactivated: true }, { inputMuted: true }]);
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue').at(-1).slice(0, 3), [5, 'vad', 'false']);
  // Back to voice activation: the microphone is the detector's again.
  assert.equal(await client.setPushToTalk(5, false), '');
  assert.deepEqual(fake.callsOf('setClientSelfVariables').at(-1)[1], { inputDeactivated: false });
  assert.deepEqual(fake.callsOf('setPreProcessorConfigValue').at(-1).slice(0, 3), [5, 'vad', 'true']);
});

test('the client panel leaves out a detail the server never filled', async () => {
  register('./json_module.mjs', import.meta.url);
  const { detailRows } = await import('../src/views/client_panel.js');
  const cases = [
    [{ version: '5.0', platform: 'Linux', ping: 41.6, loss: 0.0125 },
      [['client.version', '5.0'], ['client.platform', 'Linux'], ['client.ping', '42 ms'], ['client.loss', '1.3 %']]],
    [{ version: '4.9', platform: '', ping: null, loss: null }, [['client.version', '4.9']]],
    [{ version: '', platform: '', ping: 0, loss: 0 }, [['client.ping', '0 ms'], ['client.loss', '0.0 %']]],
    [{ version: '', platform: '', ping: null, loss: null }, []],
  ];
  for (const [details, rows] of cases) assert.deepEqual(detailRows(details), rows, JSON.stringify(details));
});

test('downloads go to the folder the preferences name; none when they name no text', async () => {
  const { fake, client } = await connected();
  fake.answer('getPreferences', [{ 'filetransfer.download_location': '/home/u/Downloads', 'application.language': '' }]);
  assert.equal(await client.downloadFolder(), '/home/u/Downloads');
  fake.answer('getPreferences', [{ 'filetransfer.download_location': 5 }]);
  assert.equal(await client.downloadFolder(), '');
});
