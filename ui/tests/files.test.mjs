// A channel's file storage: listing, folders, renames, deletes, and transfers with their progress, each
// call checked by the fake against the native method table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { ConnectionFiles, FileBrowser, joinPath, parentPath } from '../src/files.js';
import { FakeTimers } from './fake_timers.mjs';
import { register } from 'node:module';

register('./json_module.mjs', import.meta.url);
const { transferOutcome, Transfer } = await import('../src/views/files_panel.js');
const { Client } = await import('../src/client.js');
const { textOf, elementsOf } = await import('./view_tree.mjs');

function fixture() {
  const fake = new FakeInternal();
  const files = new FileBrowser(new Api(fake.internal), async (code) => `text of ${code}`, 5, '7', 'pw');
  fake.answer('requestFileList', [{ error: 0, message: '', extra_message: '' }, {
    'b.txt': { name: 'b.txt', size: 10, datetime: 1, type: 1, incomplete_size: 0 },
    docs: { name: 'docs', size: 0, datetime: 1, type: 0, incomplete_size: 0 },
    'a.txt': { name: 'a.txt', size: 20, datetime: 1, type: 1, incomplete_size: 0 },
    '../evil': { name: '../evil', size: 1, datetime: 1, type: 1, incomplete_size: 0 },
    junk: 5,
  }]);
  return { fake, files };
}

test('paths in the storage join and climb', () => {
  assert.equal(joinPath('/', 'a'), '/a');
  assert.equal(joinPath('/docs', 'a'), '/docs/a');
  assert.equal(parentPath('/docs/sub'), '/docs');
  assert.equal(parentPath('/docs'), '/');
  assert.equal(parentPath('/'), '/');
});

test('a folder lists folders first, then files by name; entries with impossible names are dropped', async () => {
  const { fake, files } = fixture();
  assert.equal(await files.list('/'), '');
  assert.deepEqual(files.entries.map((e) => [e.name, e.folder]), [['docs', true], ['a.txt', false], ['b.txt', false]]);
  assert.deepEqual(fake.callsOf('requestFileList')[0].slice(0, 4), [5, '7', 'pw', '/']);
  fake.answer('requestFileList', [{ error: 781 }, {}]);
  assert.equal(await files.list('/docs'), 'text of 781');
  assert.equal(files.path, '/');   // the last good list stays
  assert.equal(files.entries.length, 3);
  // A folder without entries: the server says "database empty result set", which opens it empty.
  fake.answer('requestFileList', [{ error: 1281, message: 'database empty result set' }, {}]);
  assert.equal(await files.list('/docs'), '');
  assert.equal(files.path, '/docs');
  assert.deepEqual(files.entries, []);
});

test('folders, renames and deletes name paths in the folder shown and list it again', async () => {
  const { fake, files } = fixture();
  await files.list('/docs');
  fake.answer('createFolder', [0]);
  fake.answer('moveFile', [0]);
  fake.answer('deleteFiles', [2051]);
  assert.equal(await files.makeFolder('new'), '');
  assert.equal(await files.rename('a.txt', 'c.txt'), '');
  assert.equal(await files.remove(['a.txt', 'b.txt']), 'text of 2051');
  assert.equal(await files.makeFolder('../up'), 'text of 2048');
  assert.deepEqual(fake.callsOf('createFolder').map((a) => a.slice(0, 4)), [[5, '7', 'pw', '/docs/new']]);
  assert.deepEqual(fake.callsOf('moveFile')[0].slice(0, 7), [5, '7', 'pw', '7', 'pw', '/docs/a.txt', '/docs/c.txt']);
  assert.deepEqual(fake.callsOf('deleteFiles')[0].slice(0, 4), [5, '7', 'pw', ['/docs/a.txt', '/docs/b.txt']]);
  assert.equal(fake.callsOf('requestFileList').length, 3);   // the first list, then after each change that took
});

test('a download follows its progress to the end; an upload lists the folder again', async () => {
  const { fake, files } = fixture();
  await files.list('/');
  const download = files.download('a.txt', '/home/u/Downloads', true);
  const [args] = fake.callsOf('downloadFile');
  assert.deepEqual(args.slice(0, 7), [5, '7', 'pw', '/a.txt', '/home/u/Downloads', false, true]);
  const progress = args[8];
  progress(1000, 250, 0, 500);
  assert.equal(download.done, 250);
  assert.equal(download.bytesPerSecond, 500);
  progress(1000, 1000, 0, 1000);
  args[7](0, 1000, 1000);
  assert.equal(download.state, 'done');

  const upload = files.upload('/home/u/report.pdf');
  const [up] = fake.callsOf('uploadFile');
  assert.deepEqual(up.slice(0, 7), [5, '7', 'pw', '/home/u/report.pdf', '/report.pdf', false, false]);
  up[7](0, 0, 0);
  await settle();
  assert.equal(upload.state, 'done');
  assert.equal(fake.callsOf('requestFileList').length, 2);
});

test('a failed transfer shows its error; a cancelled one names its local path and ignores a late answer', async () => {
  const { fake, files } = fixture();
  const failed = files.download('a.txt');
  fake.callsOf('downloadFile')[0][7](2054, 0, 0);
  await settle();
  assert.equal(failed.state, 'failed');
  assert.equal(failed.error, 'text of 2054');

  fake.answer('cancelFile', [0]);
  const running = files.download('b.txt', '/tmp/d');
  assert.equal(await files.cancel(running.key), '');
  assert.deepEqual(fake.callsOf('cancelFile')[0].slice(0, 4), [5, '7', '/tmp/d/b.txt', false]);
  fake.callsOf('downloadFile')[1][7](0, 0, 0);
  assert.equal(running.state, 'cancelled');
});

test('a transfer the server never starts ends after a while with the timeout\'s text and is cancelled; one that moves does not', async () => {
  const fake = new FakeInternal();
  const timers = new FakeTimers();
  const files = new FileBrowser(new Api(fake.internal), async (code) => `text of ${code}`, 5, '7', '',
    { startLimit: 30000, timers });
  fake.answer('cancelFile', [0]);
  const stuck = files.download('stuck.bin', '/tmp/d');
  const moving = files.upload('/home/u/song.ogg');
  // The upload reports its first bytes; the download only that it waits.
  fake.callsOf('uploadFile')[0][8](1000, 100, 0, 100);
  fake.callsOf('downloadFile')[0][8](1000, 0, 0, 100);
  await timers.advance(29999);
  assert.equal(stuck.state, 'running');
  await timers.advance(1);
  await settle();
  assert.equal(stuck.state, 'failed');
  assert.equal(stuck.error, 'text of 2062');
  assert.deepEqual(fake.callsOf('cancelFile').map((a) => a.slice(0, 4)), [[5, '7', '/tmp/d/stuck.bin', false]]);
  assert.equal(moving.state, 'running');
  // A late answer of the cancelled download changes nothing.
  fake.callsOf('downloadFile')[0][7](0, 0, 0);
  assert.equal(stuck.state, 'failed');
  assert.equal(timers.pending(), 0);
});

test('a transfer ends saying where a download went, that an upload is in the list, or why it failed', async () => {
  const { fake, files } = fixture();
  await files.list('/');
  const into = files.download('a.txt', '/home/u/Downloads');
  const unknown = files.download('b.txt');
  assert.deepEqual([into.path, unknown.path], ['/home/u/Downloads/a.txt', '']);
  fake.callsOf('downloadFile')[0][7](0, 0, 20);
  fake.callsOf('downloadFile')[1][7](0, 0, 10);
  const upload = files.upload('/home/u/c.txt');
  fake.answer('requestFileList', [{ error: 0 }, { 'c.txt': { name: 'c.txt', size: 3, datetime: 1, type: 1 } }]);
  fake.callsOf('uploadFile')[0][7](0, 0, 0);
  await settle();
  await settle();
  // The upload's new row is marked until another folder is listed.
  assert.equal(files.fresh, 'c.txt');
  const failed = files.download('d.txt', '/home/u/Downloads');
  fake.callsOf('downloadFile')[2][7](2052, 0, 0);
  await settle();
  const outcomes = [[into, 'Saved to /home/u/Downloads/a.txt'], [unknown, 'Done'], [upload, 'c.txt is in the list now'],
    [failed, 'text of 2052'], [{ state: 'failed', error: '' }, 'Failed'], [{ state: 'cancelled' }, 'Cancelled']];
  for (const [transfer, text] of outcomes) assert.equal(transferOutcome(transfer), text, transfer.name);
  await files.list('/docs');
  assert.equal(files.fresh, '');
});

test('a download the desktop did not open says so under it until Open is clicked again; bad words change nothing', () => {
  const fake = new FakeInternal();
  const client = new Client(new Api(fake.internal));
  const transfer = { key: 'k', name: 'song.ogg', state: 'done', upload: false, path: '/home/u/song.ogg', size: 3, done: 3 };
  const view = () => Transfer({ client, browser: null, transfer, onStatus: () => {} });
  assert.doesNotMatch(textOf(view()), /No program/);
  for (const junk of [null, 'x', { path: 5 }, { path: '' }, { path: 'x'.repeat(5000), folderShown: true }]) {
    fake.emit('localFileNotOpened', junk);
  }
  assert.equal(client.notOpened.size, 0);
  fake.emit('localFileNotOpened', { path: '/home/u/other.ogg', folderShown: false });
  assert.doesNotMatch(textOf(view()), /No program/);
  fake.emit('localFileNotOpened', { path: transfer.path, folderShown: true });
  assert.match(textOf(view()), /No program on this desktop opens this file: its folder is shown instead\./);
  fake.emit('localFileNotOpened', { path: transfer.path, folderShown: false });
  assert.match(textOf(view()), /No program on this desktop opens this file or its folder\./);
  // Asked again: the line goes until the desktop's answer comes.
  elementsOf(view()).find((n) => n.type === 'a' && n.props['data-open'] === 'k').props.onClick();
  assert.doesNotMatch(textOf(view()), /No program/);
  // Only the most recent few are kept.
  for (let i = 0; i < 40; i += 1) fake.emit('localFileNotOpened', { path: `/f${i}` });
  assert.equal(client.notOpened.size, 32);
  assert.ok(client.notOpened.has('/f39') && !client.notOpened.has('/f7'));
});

// After a few downloads the one that runs stands first, above those done (the newest of them next): the list's box
// shows its first rows.
test('the transfers list shows what runs first, then what ended, the latest first', () => {
  const fake = new FakeInternal();
  const files = new ConnectionFiles(new Api(fake.internal), async () => '', 5);
  const names = ['one.txt', 'two.txt', 'three.txt', 'four.txt'];
  names.forEach((name, i) => files.browser(i < 2 ? '1' : '2').download(name, '/home/u/Downloads'));
  for (const i of [0, 1, 3]) fake.callsOf('downloadFile')[i][7](0, 0, 1);
  assert.deepEqual(files.shown().map((e) => e.transfer.name), ['three.txt', 'four.txt', 'two.txt', 'one.txt']);
  assert.deepEqual(files.transfers().map((e) => e.transfer.name), names, 'the start order stays for the rest');
});

// A download of a name the person has in the folder already is saved beside it under a free name: the row says the
// new name in words, and "Saved to" and Open name the new file. A word for another transfer, or an ill-formed one,
// changes nothing.
test('a download saved beside the person\'s file of its name says so and opens the new file', () => {
  const fake = new FakeInternal();
  const client = new Client(new Api(fake.internal));
  const session = { id: 5, files: new ConnectionFiles(client.api, async () => '', 5) };
  client.sessions.set(5, session);
  const film = session.files.browser('1').download('holiday-film.mkv', '/home/u/Downloads');
  const other = session.files.browser('1').download('notes.txt');
  for (const junk of [null, { connectionId: 5 }, { connectionId: 5, key: '/home/u/Downloads/holiday-film.mkv', path: 7 },
    { connectionId: 9, key: '/home/u/Downloads/holiday-film.mkv', path: '/x' },
    { connectionId: 5, key: '/home/u/Downloads/holiday-film.mkv', path: '' }]) fake.emit('channelFileSavedAs', junk);
  assert.equal(film.path, '/home/u/Downloads/holiday-film.mkv');
  fake.emit('channelFileSavedAs', { connectionId: 5, key: '/home/u/Downloads/holiday-film.mkv',
    path: '/home/u/Downloads/holiday-film (1).mkv' });
  // The native side's folder: the page knows the download by its name alone.
  fake.emit('channelFileSavedAs', { connectionId: 5, key: '/home/u/Downloads/notes.txt', path: '/home/u/Downloads/notes (1).txt' });
  fake.callsOf('downloadFile')[0][7](0, 0, 10);
  const view = Transfer({ client, browser: null, transfer: film, onStatus: () => {} });
  assert.match(textOf(view), /Saved to \/home\/u\/Downloads\/holiday-film \(1\)\.mkv/);
  assert.match(textOf(view), /holiday-film\.mkv was already there, and stays: this download is holiday-film \(1\)\.mkv\./);
  assert.equal(elementsOf(view).find((n) => n.type === 'a' && n.props['data-open']).props.href,
    'vldl:/home/u/Downloads/holiday-film%20(1).mkv');
  assert.equal(other.savedAs, 'notes (1).txt');
});
