// The bookmarks page against the recording fake of the native method table: the folders and bookmarks
// listed (and listed again on the change event), a folder and a bookmark added, one edited and one deleted
// through the item actions, each refusal shown by its text, Connect starting the connection as the connect
// dialog does, naming the bookmark whose passwords the native side adds; the listing says only whether there
// are passwords, and the page sends one only when it was typed. Names from the service are shown as text. Each
// folder's entries in their stored order, moved up, down and into another folder, and folders renamed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { byId, elementsOf, flatten, textOf } from './view_tree.mjs';
import { Bookmarks, ItemAction, kBookmarkItem, kFolderItem } from '../src/bookmarks_state.js';

register('./json_module.mjs', import.meta.url);
const { BookmarksPanel } = await import('../src/views/bookmarks.js');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{(\w+)\}/g, (w, n) => (n in values ? String(values[n]) : w));

const kSecret = 'server-pass-9f3';

const stored = () => ({
  folders: [{ uuid: 'f1', name: 'Friends', parent_id: '', sort_order: '', is_remote: false }],
  bookmarks: [
    { uuid: 'b1', name: 'Home', address: 'voice.example.test', port: 9987, nickname: 'amy', has_server_password: true,
      default_channel: 'Lobby', has_default_channel_password: true, identity: 'i2', parent_id: 'f1',
      autoconnect: true, sort_order: '' },
    { uuid: 'b2', name: 'Work', address: 'work.example.test', port: 10000, nickname: '', has_server_password: false,
      default_channel: '', identity: '', parent_id: '', connect_muted: true },
  ],
});

// `tree` is what "getBookmarks" lists; "applySyncableItemActions" answers `code` (and records the actions).
function fixture({ tree = stored(), code = 0 } = {}) {
  const fake = new FakeInternal();
  const state = { tree, code };
  fake.answer('getBookmarks', () => [0, state.tree]);
  fake.answer('applySyncableItemActions', () => [state.code]);
  const model = new Bookmarks(new Api(fake.internal));
  const connects = [];
  const client = { nickname: 'own-nick', connect: async (options) => { connects.push(options); return { id: 7 }; } };
  const panel = () => BookmarksPanel({ model, onConnect: () => {} });
  const actions = () => fake.callsOf('applySyncableItemActions').map((args) => args[0]);
  return { fake, model, state, client, connects, panel, actions };
}

// The page's state with its API left out: what a leak of a secret would show in.
const pageState = (model) => JSON.stringify(model, (key, value) => (key === 'api' ? undefined : value));

test('the folders and bookmarks are listed as a tree, with whether each has a server and a channel password', async () => {
  const f = fixture();
  await f.model.load();
  assert.deepEqual(f.model.folders, [{ uuid: 'f1', name: 'Friends', parentId: '', sortOrder: '' }]);
  assert.deepEqual(f.model.bookmarks.map((b) => [b.uuid, b.name, b.port, b.nickname, b.channel, b.parentId, b.hasPassword,
    b.hasChannelPassword]),
    [['b1', 'Home', 9987, 'amy', 'Lobby', 'f1', true, true], ['b2', 'Work', 10000, '', '', '', false, false]]);
  // Home shows inside its folder, Work at the top level, each with its address.
  const view = f.panel();
  const folder = elementsOf(view).find((n) => n.props['data-uuid'] === 'f1');
  assert.match(textOf(folder), /Friends.*Home.*voice\.example\.test.*amy/);
  assert.doesNotMatch(textOf(folder), /Work/);
  assert.match(textOf(view), /Work.*work\.example\.test:10000/);
  assert.doesNotMatch(textOf(view), new RegExp(kSecret));
  // An empty tree says so; entries without a uuid and answers that are no tree are left out.
  f.state.tree = { folders: [null, { name: 'no uuid' }], bookmarks: 'none' };
  await f.model.load();
  assert.equal(f.model.folders.length + f.model.bookmarks.length, 0);
  assert.match(textOf(f.panel()), new RegExp(en['bookmarks.empty']));
  // The form of a first bookmark or folder stands alone: the empty note goes while it is open, and comes back.
  for (const kind of ['bookmark', 'folder']) {
    f.model.open(kind);
    assert.ok(byId(f.panel(), kind === 'bookmark' ? 'bookmark-form' : 'bookmark-folder-form'), kind);
    assert.doesNotMatch(textOf(f.panel()), /No bookmarks yet/, kind);
    f.model.close();
    assert.match(textOf(f.panel()), /No bookmarks yet/, kind);
  }
  f.fake.emit('bookmarksChangedEvent', 'not a tree');
  assert.equal(f.model.loaded, true);
});

test('the change event lists the new tree, and a listing that answers after it is dropped', async () => {
  const f = fixture();
  await f.model.load();
  let release;
  // The next listing answers only when the test lets it.
  f.fake.internal.getBookmarks = (callback) => { release = () => callback(0, stored()); };
  const loading = f.model.load();
  const changed = stored();
  changed.bookmarks[1].name = 'Office';
  f.fake.emit('bookmarksChangedEvent', changed);
  assert.deepEqual(f.model.bookmarks.map((b) => b.name), ['Home', 'Office']);
  release();
  await loading;
  assert.deepEqual(f.model.bookmarks.map((b) => b.name), ['Home', 'Office']);
});

test('a folder and a bookmark are added with the actions the native side stores', async () => {
  const f = fixture();
  await f.model.load();
  f.model.open('folder');
  await f.model.addFolder({ name: '  Games  ' });
  assert.equal(f.model.form, null);
  assert.deepEqual(f.model.message, { key: 'bookmarks.folderAdded', values: { name: 'Games' }, error: false });

  f.model.open('bookmark', '', 'f1');
  await f.model.saveBookmark({ address: 'play.example.test:9000', name: '', nickname: ' amy ', password: kSecret,
    channel: 'Lobby/Quiet', channelPassword: 'chan-new', connectMuted: true, parentId: 'f1' });
  assert.deepEqual(f.actions(), [
    [{ action: ItemAction.Add, object_type: kFolderItem, object: { name: 'Games', parent_id: '' } }],
    [{ action: ItemAction.Add, object_type: kBookmarkItem, object: { name: 'play.example.test:9000',
      address: 'play.example.test', port: 9000, nickname: 'amy', default_channel: 'Lobby/Quiet', connect_muted: true,
      server_password: kSecret, default_channel_password: 'chan-new', parent_id: 'f1' } }],
  ]);
  assert.doesNotMatch(pageState(f.model), new RegExp(`${kSecret}|chan-new`));
  // Nothing is sent for a folder without a name or an address that is none.
  await f.model.addFolder({ name: '   ' });
  assert.equal(f.model.message.key, 'bookmarks.error.noName');
  for (const address of ['', 'two words', 'host:99999']) {
    await f.model.saveBookmark({ address, password: kSecret });
    assert.equal(f.model.message.key, 'bookmarks.error.badAddress', address);
  }
  assert.equal(f.actions().length, 2);
});

test('an edit sends the stored bookmark with the changes; an empty password keeps the stored one', async () => {
  const f = fixture();
  await f.model.load();
  f.model.open('bookmark', 'b1');
  assert.deepEqual(f.model.form, { kind: 'bookmark', uuid: 'b1', parentId: 'f1' });
  // The form starts from the bookmark's values, the password fields empty and saying a password is kept.
  const inputs = Object.fromEntries(elementsOf(f.panel()).filter((n) => n.type === 'input')
    .map((n) => [n.props.name, n.props]));
  assert.equal(inputs.address.defaultValue, 'voice.example.test');
  assert.equal(inputs.nickname.defaultValue, 'amy');
  for (const name of ['password', 'channelPassword']) {
    assert.equal(inputs[name].defaultValue, '', name);
    assert.equal(inputs[name]['data-secret'], true, name);
    assert.equal(inputs[name].type, 'password', name);
    assert.equal(inputs[name].placeholder, en['bookmarks.passwordKept'], name);
  }

  const form = { uuid: 'b1', address: 'voice.example.test:9988', name: 'Home 2', nickname: 'amy_2', password: '',
    channel: 'Quiet', parentId: 'f1' };
  await f.model.saveBookmark(form);
  await f.model.saveBookmark({ ...form, password: 'new-pass' });
  await f.model.saveBookmark({ ...form, channelPassword: 'chan-2' });
  const [[kept], [replaced], [channelReplaced]] = f.actions();
  // The listing's password flags are not sent back; no password key keeps the stored passwords.
  const { has_server_password: _server, has_default_channel_password: _channel, ...own } = stored().bookmarks[0];
  const expected = { ...own, name: 'Home 2', address: 'voice.example.test', port: 9988, nickname: 'amy_2',
    default_channel: 'Quiet', connect_muted: false };
  assert.deepEqual(kept, { action: ItemAction.Update, object_type: kBookmarkItem, object: expected });
  assert.deepEqual(replaced.object, { ...expected, server_password: 'new-pass' });
  assert.deepEqual(channelReplaced.object, { ...expected, default_channel_password: 'chan-2' });
  assert.doesNotMatch(pageState(f.model), /new-pass|server-pass|chan-/);
  // A bookmark deleted meanwhile is not written back.
  f.state.tree = { folders: [], bookmarks: [] };
  await f.model.saveBookmark(form);
  assert.equal(f.model.message.key, 'bookmarks.error.gone');
  assert.equal(f.actions().length, 3);
});

test('the edit form shows whether the bookmark connects muted, and a change of the switch is stored', async () => {
  const f = fixture();
  await f.model.load();
  const muteSwitch = () => elementsOf(f.panel()).find((n) => n.type === 'input' && n.props.name === 'connectMuted');
  for (const [uuid, on] of [['b1', false], ['b2', true], ['', false]]) {
    f.model.open('bookmark', uuid);
    assert.equal(muteSwitch().props.type, 'checkbox', uuid);
    assert.equal(muteSwitch().props.defaultChecked, on, uuid);
  }
  await f.model.saveBookmark({ uuid: 'b2', address: 'work.example.test:10000', name: 'Work', connectMuted: false });
  assert.equal(f.actions()[0][0].object.connect_muted, false);
});

test('the password fields ask again once the address names another server, not for the host in other letters', async () => {
  const f = fixture();
  await f.model.load();
  f.model.open('bookmark', 'b1');
  const inputs = () => Object.fromEntries(elementsOf(f.panel()).filter((n) => n.type === 'input')
    .map((n) => [n.props.name, n.props]));
  const cases = [
    ['Voice.EXAMPLE.test', 'bookmarks.passwordKept'],
    ['voice.example.test:9987', 'bookmarks.passwordKept'],
    ['voice.example.test:9988', 'bookmarks.passwordAgain'],
    ['other.example.test', 'bookmarks.passwordAgain'],
    ['voice.example.test', 'bookmarks.passwordKept'],
  ];
  for (const [typed, key] of cases) {
    inputs().address.onInput({ currentTarget: { value: typed } });
    for (const name of ['password', 'channelPassword']) assert.equal(inputs()[name].placeholder, en[key], `${typed}: ${name}`);
  }
  // A bookmark without passwords has nothing to ask again.
  f.model.open('bookmark', 'b2');
  inputs().address.onInput({ currentTarget: { value: 'elsewhere.example.test' } });
  assert.equal(inputs().password.placeholder, '');
});

test('a bookmark is deleted alone, a folder with everything in it, after the person confirmed', async () => {
  const tree = stored();
  tree.folders.push({ uuid: 'f2', name: 'Inner', parent_id: 'f1' });
  tree.bookmarks.push({ uuid: 'b3', name: 'Deep', address: 'deep.test', port: 9987, parent_id: 'f2' });
  const f = fixture({ tree });
  await f.model.load();
  assert.equal(byId(f.panel(), 'bookmark-delete-yes-b2'), null);
  f.model.confirmDelete('b2');
  assert.ok(byId(f.panel(), 'bookmark-delete-yes-b2'));
  await f.model.remove('b2');
  await f.model.remove('f1');
  const del = (type, uuid) => ({ action: ItemAction.Delete, object_type: type, object: { uuid } });
  assert.deepEqual(f.actions(), [
    [del(kBookmarkItem, 'b2')],
    [del(kBookmarkItem, 'b1'), del(kBookmarkItem, 'b3'), del(kFolderItem, 'f2'), del(kFolderItem, 'f1')],
  ]);
  assert.equal(f.model.confirming, '');
  assert.deepEqual(f.model.message, { key: 'bookmarks.deleted', values: { name: 'Friends' }, error: false });
  // Folders inside each other: the one deleted goes with what is shown in it, the other stays.
  const looped = fixture({ tree: listing([['f', 'F1', 'F2', ''], ['f', 'F2', 'F1', ''], ['b', 'In', 'F1', '']]) });
  await looped.model.load();
  await looped.model.remove('F1');
  assert.deepEqual(looped.actions(), [[del(kBookmarkItem, 'In'), del(kFolderItem, 'F1')]]);
});

test('each refusal of the native side is shown by its text and leaves the form open', async () => {
  const cases = [[1, 'bookmarks.error.refused', {}], [2, 'bookmarks.error.unknownKind', {}],
    [1538, 'bookmarks.error.invalid', {}], [1796, 'bookmarks.error.code', { code: 1796 }]];
  for (const [code, key, values] of cases) {
    const f = fixture({ code });
    await f.model.load();
    f.model.open('folder');
    await f.model.addFolder({ name: 'Games' });
    assert.deepEqual(f.model.message, { key, values, error: true }, String(code));
    assert.ok(f.model.form, String(code));
    assert.equal(textOf(byId(f.panel(), 'bookmarks-message')), fill(key, values));
    assert.equal(byId(f.panel(), 'bookmarks-message').props.role, 'alert');
  }
  // A listing that fails, and a call the renderer refuses, are shown too; the page stays usable.
  const f = fixture();
  f.fake.answer('getBookmarks', [1796, {}]);
  await f.model.load();
  assert.deepEqual(f.model.message, { key: 'bookmarks.error.load', values: { code: 1796 }, error: true });
  f.fake.internal.applySyncableItemActions = () => { throw new Error('Argument 0 has wrong type'); };
  await f.model.addFolder({ name: 'Games' });
  assert.equal(f.model.message.key, 'bookmarks.error.reason');
  assert.equal(f.model.busy, '');
});

test('Connect starts the connection with the bookmark\'s stored values, naming it for its passwords', async () => {
  const f = fixture();
  await f.model.load();
  const session = await f.model.connect('b1', f.client);
  assert.deepEqual(session, { id: 7 });
  assert.deepEqual(f.connects, [{ target: { address: 'voice.example.test', port: 9987 }, nickname: 'amy',
    channel: 'Lobby', identity: 'i2', bookmark: 'b1', muted: false }]);
  // Without a nickname of its own the person's nickname is used; one kept to connect muted connects muted.
  await f.model.connect('b2', f.client);
  assert.equal(f.connects[1].nickname, 'own-nick');
  assert.equal(f.connects[1].muted, true);
  assert.deepEqual(f.connects[1].target, { address: 'work.example.test', port: 10000 });
  // A connection that cannot start shows the client's text; a bookmark gone meanwhile starts nothing.
  f.client.connect = async () => { throw new Error('<b>No free handler</b>'); };
  assert.equal(await f.model.connect('b1', f.client), null);
  assert.equal(textOf(byId(f.panel(), 'bookmarks-message')), fill('bookmarks.error.reason', { reason: '<b>No free handler</b>' }));
  assert.equal(await f.model.connect('nobody', f.client), null);
  assert.equal(f.model.message.key, 'bookmarks.error.gone');
  assert.equal(f.connects.length, 2);
});

test('names, addresses and nicknames with markup are shown as text', async () => {
  const hostile = '<img src=x onerror=alert(1)><b>evil</b>';
  const tree = { folders: [{ uuid: 'f1', name: `${hostile}folder`, parent_id: '' }],
    bookmarks: [{ uuid: 'b1', name: `${hostile}label`, address: 'x.test', port: 9987, nickname: `${hostile}nick`,
      parent_id: 'f1' }] };
  const f = fixture({ tree });
  await f.model.load();
  f.model.open('bookmark', '', 'f1');
  const nodes = flatten(f.panel());
  const strings = nodes.filter((n) => typeof n === 'string');
  for (const part of ['folder', 'label', 'nick']) assert.ok(strings.includes(`${hostile}${part}`), part);
  assert.ok(strings.includes(fill('bookmarks.inFolder', { name: `${hostile}folder` })));
  const tags = new Set(nodes.filter((n) => typeof n === 'object').map((n) => n.type));
  assert.ok(!tags.has('img') && !tags.has('b') && !tags.has('script'));
});

// A listing from short entries: [kind ('f' folder, 'b' bookmark), uuid (also its name), parent, next].
function listing(entries) {
  const tree = { folders: [], bookmarks: [] };
  for (const [kind, uuid, parent, next] of entries) {
    const own = { uuid, name: uuid, parent_id: parent, sort_order: next };
    if (kind === 'f') tree.folders.push(own);
    else tree.bookmarks.push({ ...own, address: `${uuid.toLowerCase()}.test`, port: 9987, has_server_password: true });
  }
  return tree;
}

// The entries as the page draws them, depth first.
const drawn = (view) => elementsOf(view).filter((n) => n.type === 'li').map((n) => n.props['data-uuid']);

test('each folder\'s entries are shown in their chain\'s order, what it does not reach after it by name', async () => {
  const cases = [
    ['a plain chain', [['b', 'A', '', 'B'], ['b', 'B', '', ''], ['b', 'C', '', 'A']], ['C', 'A', 'B']],
    ['folders and bookmarks in one chain', [['b', 'Z', '', 'F'], ['f', 'F', '', 'A'], ['b', 'A', '', ''],
      ['b', 'In2', 'F', ''], ['b', 'In1', 'F', 'In2']], ['Z', 'F', 'In1', 'In2', 'A']],
    ['a link to nothing splits the chain; the longer part leads', [['b', 'Z', '', 'Y'], ['b', 'Y', '', 'gone'],
      ['b', 'X', '', '']], ['Z', 'Y', 'X']],
    ['a cycle', [['b', 'Q', '', ''], ['b', 'A', '', 'B'], ['b', 'B', '', 'A']], ['Q', 'A', 'B']],
    ['a chain that is all cycle', [['b', 'B', '', 'A'], ['b', 'A', '', 'B']], ['A', 'B']],
    ['an entry naming itself', [['b', 'B', '', 'B'], ['b', 'A', '', '']], ['A', 'B']],
    ['two naming the same next', [['b', 'A', '', 'C'], ['b', 'B', '', 'C'], ['b', 'C', '', '']], ['A', 'C', 'B']],
    ['a link into another folder', [['f', 'F', '', 'Z'], ['b', 'Z', '', 'deep'], ['b', 'deep', 'F', ''],
      ['b', 'A', '', '']], ['F', 'deep', 'Z', 'A']],
    ['a folder that is not listed puts its entries at the top', [['b', 'O', 'nowhere', 'A'], ['b', 'B', '', ''],
      ['b', 'A', '', 'B']], ['O', 'A', 'B']],
    ['folders inside each other show at the top, each once', [['f', 'F1', 'F2', ''], ['f', 'F2', 'F1', ''],
      ['f', 'F3', 'F3', ''], ['b', 'In', 'F1', '']], ['F1', 'In', 'F2', 'F3']],
    ['a uuid listed twice is shown once', [['b', 'A', '', ''], ['b', 'A', '', 'A']], ['A']],
  ];
  for (const [name, entries, expected] of cases) {
    const f = fixture({ tree: listing(entries) });
    await f.model.load();
    assert.deepEqual(drawn(f.panel()), expected, name);
  }
});

// Alpha (a bookmark with a password), the folder Beta (holding Inner), Gamma, at the top in that order.
const chained = () => listing([['b', 'Alpha', '', 'Beta'], ['f', 'Beta', '', 'Gamma'], ['b', 'Gamma', '', ''],
  ['f', 'Inner', 'Beta', '']]);
const storedOf = (tree, uuid) => tree.bookmarks.find((b) => b.uuid === uuid);
// A listed bookmark as an update sends it: without the listing's password flags.
const sendable = ({ has_server_password: _server, has_default_channel_password: _channel, ...rest }) => rest;
const button = (view, label) => elementsOf(view).find((n) => n.type === 'button' && n.props['aria-label'] === label);

test('up and down send one update placing the entry before its new next sibling', async () => {
  const tree = chained();
  const f = fixture({ tree });
  await f.model.load();
  const bookmark = (uuid, next) => ({ action: ItemAction.Update, object_type: kBookmarkItem,
    object: { ...sendable(storedOf(tree, uuid)), parent_id: '', sort_order: next } });
  const folder = (next) => ({ action: ItemAction.Update, object_type: kFolderItem,
    object: { uuid: 'Beta', name: 'Beta', parent_id: '', sort_order: next } });
  const cases = [
    ['moveUp', 'Gamma', bookmark('Gamma', 'Beta')],
    ['moveDown', 'Alpha', bookmark('Alpha', 'Gamma')],
    ['moveUp', 'Beta', folder('Alpha')],
    ['moveDown', 'Beta', folder('')],
  ];
  for (const [move, uuid, expected] of cases) {
    await f.model[move](uuid);
    assert.deepEqual(f.actions().at(-1), [expected], `${move} ${uuid}`);
    assert.deepEqual(f.model.message, { key: 'bookmarks.moved', values: { name: uuid }, error: false });
  }
  // The stored bookmark went along without a password key: the native side keeps its password.
  assert.equal('server_password' in f.actions()[0][0].object, false);
  // The first cannot go up and the last not down, in the page and in the model.
  const view = f.panel();
  const disabled = (label) => button(view, label).props.disabled;
  assert.deepEqual(['Move Alpha up', 'Move Alpha down', 'Move Gamma up', 'Move Gamma down', 'Move Inner up',
    'Move Inner down'].map(disabled), [true, false, false, true, true, true]);
  await f.model.moveUp('Alpha');
  await f.model.moveDown('Gamma');
  assert.equal(f.actions().length, 4);
});

test('a move is sent once while it is out, and leaves an open form alone', async () => {
  const f = fixture({ tree: chained() });
  await f.model.load();
  f.model.open('bookmark', 'Gamma');
  const first = f.model.moveUp('Gamma');
  assert.ok(button(f.panel(), 'Move Alpha down').props.disabled);
  await f.model.moveDown('Alpha');
  await first;
  assert.equal(f.actions().length, 1);
  assert.deepEqual(f.model.form, { kind: 'bookmark', uuid: 'Gamma', parentId: '' });
});

// The folder select of the open form: [value, text, selected].
const choices = (view, id) => elementsOf(byId(view, id)).filter((n) => n.type === 'option')
  .map((n) => [n.props.value, textOf(n), n.props.selected]);

test('the edit form moves a bookmark into another folder, at its end; kept, it keeps its place', async () => {
  const tree = chained();
  const f = fixture({ tree });
  await f.model.load();
  f.model.open('bookmark', 'Alpha');
  assert.deepEqual(choices(f.panel(), 'bookmark-place'),
    [['', en['bookmarks.topLevel'], true], ['Beta', 'Beta', false], ['Inner', 'Beta / Inner', false]]);
  const form = { uuid: 'Alpha', address: 'alpha.test', name: 'Alpha', nickname: '', password: '', channel: '' };
  await f.model.saveBookmark({ ...form, folder: 'Inner' });
  await f.model.saveBookmark({ ...form, folder: '' });
  const own = { name: 'Alpha', address: 'alpha.test', port: 9987, nickname: '', default_channel: '', connect_muted: false };
  assert.deepEqual(f.actions(), [
    [{ action: ItemAction.Update, object_type: kBookmarkItem,
      object: { ...sendable(storedOf(tree, 'Alpha')), ...own, parent_id: 'Inner', sort_order: '' } }],
    [{ action: ItemAction.Update, object_type: kBookmarkItem, object: { ...sendable(storedOf(tree, 'Alpha')), ...own } }],
  ]);
  // A folder that is not listed (any more) is refused in the page.
  await f.model.saveBookmark({ ...form, folder: 'gone' });
  assert.equal(f.model.message.key, 'bookmarks.error.badFolder');
  assert.equal(f.actions().length, 2);
});

test('a folder is renamed and moved by one update, never into itself or its own folders', async () => {
  const tree = chained();
  tree.folders.push({ uuid: 'Delta', name: 'Delta', parent_id: '', sort_order: 'Alpha' });
  const f = fixture({ tree });
  await f.model.load();
  assert.ok(button(f.panel(), 'Rename Beta'));
  f.model.open('folder', 'Beta');
  const view = f.panel();
  assert.equal(byId(view, 'bookmark-folder-name').props.defaultValue, 'Beta');
  assert.deepEqual(choices(view, 'bookmark-folder-place'), [['', en['bookmarks.topLevel'], true], ['Delta', 'Delta', false]]);

  await f.model.saveFolder({ uuid: 'Beta', name: '  Bravo ', folder: '' });
  await f.model.saveFolder({ uuid: 'Beta', name: 'Bravo', folder: 'Delta' });
  const update = (object) => [{ action: ItemAction.Update, object_type: kFolderItem, object }];
  assert.deepEqual(f.actions(), [
    update({ uuid: 'Beta', name: 'Bravo', parent_id: '', sort_order: 'Gamma' }),
    update({ uuid: 'Beta', name: 'Bravo', parent_id: 'Delta', sort_order: '' }),
  ]);
  assert.deepEqual(f.model.message, { key: 'bookmarks.folderSaved', values: { name: 'Bravo' }, error: false });
  // Nothing is sent for an empty name, for a folder inside itself, or for a folder gone meanwhile.
  f.model.open('folder', 'Beta');
  for (const [values, key] of [[{ name: '  ', folder: '' }, 'bookmarks.error.noName'],
    [{ name: 'Beta', folder: 'Beta' }, 'bookmarks.error.badFolder'],
    [{ name: 'Beta', folder: 'Inner' }, 'bookmarks.error.badFolder'],
    [{ uuid: 'gone', name: 'Beta', folder: '' }, 'bookmarks.error.folderGone']]) {
    await f.model.saveFolder({ uuid: 'Beta', ...values });
    assert.equal(f.model.message.key, key, JSON.stringify(values));
    assert.equal(textOf(byId(f.panel(), 'bookmarks-message')), en[key]);
  }
  assert.equal(f.actions().length, 2);
  assert.ok(f.model.form);
});

test('a refused move or rename shows its text and keeps the listing as it was', async () => {
  for (const change of [(m) => m.moveUp('Gamma'), (m) => m.moveDown('Beta'),
    (m) => m.saveFolder({ uuid: 'Beta', name: 'Bravo', folder: '' })]) {
    const f = fixture({ tree: chained(), code: 1538 });
    await f.model.load();
    f.model.open('folder', 'Beta');
    await change(f.model);
    assert.equal(f.actions().length, 1);
    assert.equal(textOf(byId(f.panel(), 'bookmarks-message')), en['bookmarks.error.invalid']);
    assert.ok(f.model.form);
    assert.equal(f.model.busy, '');
    assert.deepEqual(drawn(f.panel()), ['Alpha', 'Beta', 'Inner', 'Gamma']);
  }
  // A bookmark gone since the listing is not written back.
  const f = fixture({ tree: chained() });
  await f.model.load();
  f.state.tree = listing([]);
  await f.model.moveUp('Gamma');
  assert.equal(f.model.message.key, 'bookmarks.error.gone');
  assert.equal(f.actions().length, 0);
});
