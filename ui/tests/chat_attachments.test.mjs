// Attachments of a server chat's rooms against the recording fake of the native method table: the
// attachment read from a file message, files the person picks uploaded and sent into the room (each refusal
// its own text, nothing sent after a failed upload), an attachment found on disk or fetched into the cache,
// a picture shown from there, one saved where the person chose and then offered to open and show in its
// folder, names and addresses from others kept as text, and an attachment between its upload and its send when
// the page loads again.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { byId, elementsOf, textOf } from './view_tree.mjs';
import { ServerChats } from '../src/chat_rooms_state.js';
import { attachmentOf, openLinks, kSendingBlob } from '../src/chat_attachments.js';

register('./json_module.mjs', import.meta.url);
const { RoomsPanel } = await import('../src/views/chat_rooms.js');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{(\w+)\}/g, (w, n) => (n in values ? String(values[n]) : w));

const kMe = '@amy:chat.example.org';
const kBob = '@bob:chat.example.org';
const kAttachment = '@vl_bob_srv:chat.example.org|report.pdf';
const kHostile = '<img src=x onerror="alert(1)">.txt';

async function fixture(fake = new FakeInternal()) {
  fake.answer('getWellKnown', [0, '{"chat": {"domain": "chat.example.org"}}']);
  fake.answer('vlchat_create', [0, 4]);
  fake.answer('vlchat_connect', [0, 'chat.example.org', kMe, '']);
  fake.answer('vlchat_start', [0]);
  fake.answer('vlchat_getRooms', [0, JSON.stringify([{ room_id: '!a:chat', name: 'A', members: [kMe, kBob] }])]);
  fake.answer('vlchat_getInvites', [0, '[]']);
  const chats = new ServerChats(new Api(fake.internal));
  const chat = chats.of(7);
  await chat.connect({ serverId: 'srv', specifier: 'uuid-1', nickname: 'amy' });
  const panel = () => RoomsPanel({ chat, onConnect: () => {} });
  // A file message from bob, as the chat library reports it.
  const receive = (id, content) => fake.emit('vlchat_onRoomEvent', 4, JSON.stringify({ room_id: '!a:chat', event_id: id,
    sender: kBob, type: 'm.room.message', content }), 0, '!a:chat');
  const entry = (id) => chat.rooms.get('!a:chat').messages.find((m) => m.id === id);
  const byData = (name, id) => elementsOf(panel()).find((e) => e.props[name] === id) || null;
  return { fake, chat, panel, receive, entry, byData };
}

const flush = async () => { for (let i = 0; i < 6; i += 1) await settle(); };

test('a message\'s attachment is read from its content or from the event itself', () => {
  const cases = [
    [{ content: { msgtype: 'm.file', url: kAttachment, body: 'report.pdf', info: { size: 2048 } } },
      { url: kAttachment, name: 'report.pdf', size: 2048 }],
    [{ content: { msgtype: 'm.image', url: 'u', body: 'caption', filename: 'pic.png' } }, { url: 'u', name: 'pic.png', size: 0 }],
    [{ type: 'm.file', url: 'u', file_name: 'a.txt', file_size: 5 }, { url: 'u', name: 'a.txt', size: 5 }],
    [{ content: { msgtype: 'm.text', body: 'hi', url: 'u' } }, null],
    [{ content: { msgtype: 'm.file', body: 'no url' } }, null],
    [{ content: { msgtype: 'm.file', url: 7 } }, null],
    [{ type: 'm.room.message', body: 'plain' }, null],
    [null, null],
  ];
  for (const [event, expected] of cases) assert.deepEqual(attachmentOf(event), expected, JSON.stringify(event));
});

test('picked files are uploaded and sent into the room as file messages', async () => {
  const f = await fixture();
  f.fake.answer('showFileDialog', [0, ['/home/amy/big file.bin', '', '/home/amy/huge.iso']]);
  f.fake.answer('vlchat_uploadAttachment', (args) => (args[2].endsWith('.iso')
    ? [0, `${kMe}|huge.iso`, 'huge.iso', 3e9] : [0, `${kMe}|big file.bin`, 'big file.bin', 2097152]));
  f.fake.answer('vlchat_sendFile', [0, '$file', 0]);
  byId(f.panel(), 'room-attach').props.onClick();
  await flush();
  await flush();
  assert.deepEqual(f.fake.callsOf('showFileDialog').map((a) => [a[0], a[1]]), [[0, en['attachment.choose']]]);
  assert.deepEqual(f.fake.callsOf('vlchat_uploadAttachment').map((a) => a.slice(0, 4)),
    [[4, '!a:chat', '/home/amy/big file.bin', ''], [4, '!a:chat', '/home/amy/huge.iso', '']]);
  // The size the library takes is a signed 32-bit number.
  assert.deepEqual(f.fake.callsOf('vlchat_sendFile').map((a) => a.slice(0, 6)), [
    [4, '!a:chat', `${kMe}|big file.bin`, 'big file.bin', '', 2097152],
    [4, '!a:chat', `${kMe}|huge.iso`, 'huge.iso', '', 2147483647]]);
  assert.equal(textOf(f.byData('data-upload', 0)), fill('attachment.sent', { name: 'big file.bin' }));
  // A cancelled dialog sends nothing.
  f.fake.answer('showFileDialog', [0, []]);
  byId(f.panel(), 'room-attach').props.onClick();
  await flush();
  assert.equal(f.fake.callsOf('vlchat_uploadAttachment').length, 2);
});

test('a refused upload is its own text and sends no message; a refused send is told too', async () => {
  const cases = { 2048: 'badName', 2052: 'io', 2054: 'badPath', 2057: 'tooLarge', 1538: 'invalidAttachment',
    1540: 'notLoggedIn', 1794: 'notConnected', 1796: 'notPossible', 1: 'failed' };
  const f = await fixture();
  for (const [code, name] of Object.entries(cases)) {
    f.fake.answer('vlchat_uploadAttachment', [Number(code), '', '', 0]);
    f.chat.attachments.uploads = [];
    await f.chat.attachments.upload('!a:chat', ['/tmp/x:y.txt']);
    assert.equal(textOf(f.byData('data-upload', 0)), fill(`attachment.error.${name}`), code);
    assert.match(f.byData('data-upload', 0).props.class, /error/);
  }
  f.fake.answer('vlchat_uploadAttachment', [9, '', '', 0]);
  f.chat.attachments.uploads = [];
  await f.chat.attachments.upload('!a:chat', ['/tmp/a.txt']);
  assert.equal(textOf(f.byData('data-upload', 0)), fill('attachment.error.code', { code: 9 }));
  assert.deepEqual(f.fake.callsOf('vlchat_sendFile'), []);
  f.fake.answer('vlchat_uploadAttachment', [0, `${kMe}|a.txt`, 'a.txt', 3]);
  f.fake.answer('vlchat_sendFile', [1794, '', 0]);
  f.chat.attachments.uploads = [];
  await f.chat.attachments.upload('!a:chat', ['/tmp/a.txt']);
  assert.equal(textOf(f.byData('data-upload', 0)), fill('attachment.error.notConnected'));
});

test('an attachment on disk already is taken from there; else it is fetched into the cache and a picture shown', async () => {
  const f = await fixture();
  f.receive('$pic', { msgtype: 'm.image', url: `${kBob}|pic.png`, body: 'pic.png', info: { size: 10 } });
  f.receive('$doc', { msgtype: 'm.file', url: kAttachment, body: 'report.pdf' });
  f.fake.answer('vlchat_isAttachmentCached', (args) => (args[1].endsWith('pic.png')
    ? [true, 'vlic://attachments/srv/pic.png', ''] : [false, '', '']));
  f.fake.answer('vlchat_downloadAttachment', [0, 'vlic://attachments/srv/report.pdf', '', 4096]);
  f.byData('data-fetch', '$pic').props.onClick();
  await flush();
  assert.deepEqual(f.fake.callsOf('vlchat_isAttachmentCached').map((a) => a.slice(0, 5)),
    [[4, `${kBob}|pic.png`, '', '!a:chat', '$pic']]);
  assert.deepEqual(f.fake.callsOf('vlchat_downloadAttachment'), []);
  const picture = elementsOf(f.panel()).find((e) => e.type === 'img');
  assert.equal(picture.props.src, 'vlic://attachments/srv/pic.png');
  await f.chat.attachments.fetch('!a:chat', f.entry('$doc'));
  assert.deepEqual(f.fake.callsOf('vlchat_downloadAttachment').map((a) => a.slice(0, 6)),
    [[4, kAttachment, '', '!a:chat', '', '$doc']]);
  // No picture for a document, and no link to open a file the page has no path of.
  assert.equal(elementsOf(f.byData('data-attachment', '$doc')).some((e) => e.type === 'img'), false);
  assert.equal(f.byData('data-open', '$doc'), null);
  assert.equal(f.chat.attachments.files.get('$doc').size, 4096);
});

test('an attachment saved where the person chose is offered to open and to show in its folder', async () => {
  const f = await fixture();
  f.receive('$doc', { msgtype: 'm.file', url: kAttachment, body: 'report.pdf', info: { size: 2097152 } });
  assert.match(textOf(f.byData('data-attachment', '$doc')), /report\.pdf/);
  f.fake.answer('showFileDialog', [0, ['/home/amy/My Files/report.pdf']]);
  // The file there is kept: the download takes the next free name.
  f.fake.answer('vlchat_downloadAttachment', [0, 'vlic://attachments/srv/report_1.pdf', '/home/amy/My Files/report_1.pdf', 2097152]);
  f.byData('data-save', '$doc').props.onClick();
  await flush();
  assert.deepEqual(f.fake.callsOf('showFileDialog').map((a) => a.slice(0, 3)), [[3, en['attachment.saveAs'], 'report.pdf']]);
  assert.deepEqual(f.fake.callsOf('vlchat_downloadAttachment').map((a) => a[4]), ['/home/amy/My Files/report.pdf']);
  assert.deepEqual(f.fake.callsOf('vlchat_isAttachmentCached'), [], 'a chosen path is always written');
  assert.equal(f.byData('data-open', '$doc').props.href, 'vldl:/home/amy/My%20Files/report_1.pdf');
  assert.equal(f.byData('data-folder', '$doc').props.href, 'vldlf:/home/amy/My%20Files/report_1.pdf');
  assert.equal(f.byData('data-open', '$doc').props.target, '_blank');
  assert.ok(textOf(f.byData('data-attachment', '$doc')).includes(fill('attachment.saved', { path: '/home/amy/My Files/report_1.pdf' })));
  // A cancelled dialog fetches nothing.
  f.fake.answer('showFileDialog', [0, []]);
  f.byData('data-save', '$doc').props.onClick();
  await flush();
  assert.equal(f.fake.callsOf('vlchat_downloadAttachment').length, 1);
  // Characters that would end the path part of a link stay in the path.
  assert.deepEqual(openLinks('/tmp/a#b?c%d.txt'), { open: 'vldl:/tmp/a%23b%3Fc%25d.txt', folder: 'vldlf:/tmp/a%23b%3Fc%25d.txt' });
  assert.equal(openLinks(''), null);
});

test('each refused download is its own text', async () => {
  const cases = { 1538: 'invalidAttachment', 2050: 'exists', 2051: 'notFound', 2052: 'io', 2054: 'badPath',
    1796: 'notPossible', 1: 'failed' };
  const f = await fixture();
  f.receive('$doc', { msgtype: 'm.file', url: kAttachment, body: 'report.pdf' });
  f.fake.answer('vlchat_isAttachmentCached', [false, '', '']);
  for (const [code, name] of Object.entries(cases)) {
    f.fake.answer('vlchat_downloadAttachment', [Number(code), '', '', 0]);
    await f.chat.attachments.fetch('!a:chat', f.entry('$doc'));
    assert.ok(textOf(f.byData('data-attachment', '$doc')).includes(fill(`attachment.error.${name}`)), code);
    assert.equal(f.byData('data-open', '$doc'), null);
  }
  // A call the renderer refuses ends the fetch with a text, not a stuck "downloading".
  f.fake.answer('vlchat_isAttachmentCached', () => { throw new Error('refused'); });
  await f.chat.attachments.fetch('!a:chat', f.entry('$doc'));
  assert.equal(f.chat.attachments.files.get('$doc').busy, false);
  assert.ok(textOf(f.byData('data-attachment', '$doc')).includes(fill('attachment.error.failed')));
});

test('names and addresses from others are text: no markup, no picture outside the attachments cache', async () => {
  const f = await fixture();
  f.receive('$h', { msgtype: 'm.image', url: 'u', body: `${kHostile}.png` });
  assert.ok(textOf(f.byData('data-attachment', '$h')).includes(`${kHostile}.png`));
  f.fake.answer('vlchat_isAttachmentCached', [true, 'https://tracker.example/pixel.png', '']);
  await f.chat.attachments.fetch('!a:chat', f.entry('$h'));
  assert.equal(elementsOf(f.panel()).some((e) => e.type === 'img' || e.props.dangerouslySetInnerHTML), false);
});

// The upload's answer goes to the page that asked; a page loaded again before it came never sends the file into
// the room. The attachment on its way is kept meanwhile, and the next page says so in that connection's chat
// (once: it forgets it then). One sent whole leaves nothing behind.
test('an attachment whose send a reload cut off is named by the next page in its connection\'s rooms', async () => {
  const f = await fixture();
  const kept = () => JSON.parse(f.fake.callsOf('saveJsonBlob').filter(([key]) => key === kSendingBlob).at(-1)[1]);
  f.fake.answer('vlchat_uploadAttachment', undefined);   // the page goes before the answer comes
  void f.chat.attachments.upload('!a:chat', ['/home/amy/notes.pdf']);
  await flush();
  assert.deepEqual(kept(), [{ connectionId: 7, room: '!a:chat', name: 'notes.pdf' }]);

  const next = new FakeInternal();
  next.answer('getJsonBlob', ([key]) => (key === kSendingBlob ? [0, JSON.stringify(kept())] : [1, '']));
  const again = await fixture(next);
  await flush();
  assert.equal(textOf(again.byData('data-upload', 0)), fill('attachment.interrupted', { name: 'notes.pdf' }));
  const other = new ServerChats(new Api(next.internal)).of(8);
  await flush();
  assert.deepEqual(other.attachments.uploads, []);
  assert.deepEqual(JSON.parse(next.callsOf('saveJsonBlob').filter(([key]) => key === kSendingBlob)[0][1]), []);
  // Before the chat logs in again the rooms panel says it too.
  const offline = new ServerChats(new Api(next.internal)).of(7);
  await flush();
  assert.match(textOf(RoomsPanel({ chat: offline, onConnect: () => {} })), new RegExp(fill('attachment.interrupted', { name: 'notes.pdf' })));

  next.answer('vlchat_uploadAttachment', [0, `${kMe}|b.bin`, 'b.bin', 5]);
  next.answer('vlchat_sendFile', [0, '$file', 0]);
  await again.chat.attachments.upload('!a:chat', ['/home/amy/b.bin']);
  assert.deepEqual(JSON.parse(next.callsOf('saveJsonBlob').filter(([key]) => key === kSendingBlob).at(-1)[1]), []);
});
