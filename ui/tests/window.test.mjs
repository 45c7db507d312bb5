// The window's own keys and what reaches a person outside the tab they look at, against the recording fake: the
// text size chosen (bounded, kept across starts), the keys that change it and move between or close server tabs,
// and a request to watch the own share as a desktop notification and a mark on its tab.
import test from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { FakeInternal } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Client, kTextSizeBlob, kTextSizes } from '../src/client.js';
import { Session } from '../src/session.js';

register('./json_module.mjs', import.meta.url);
const { windowKeyAction, serverTabAfter } = await import('../src/views/window_keys.js');
const { tabMarks, watchNotices, watchRequests } = await import('../src/views/attention.js');

function fixture(kept = {}) {
  const fake = new FakeInternal();
  fake.answer('getJsonBlob', ([key]) => (key in kept ? [0, kept[key]] : [1, '']));
  return { fake, client: new Client(new Api(fake.internal)) };
}

test('the text size is one of its steps, kept across starts; a kept size that is none is not taken', async () => {
  const { fake, client } = fixture({ [kTextSizeBlob]: '125' });
  await client.loadState();
  assert.equal(client.textSize, 125);
  client.stepTextSize(1);
  client.stepTextSize(1);
  assert.equal(client.textSize, kTextSizes.at(-1), 'no step past the largest');
  client.setTextSize(100);
  for (let i = 0; i < kTextSizes.length + 1; i += 1) client.stepTextSize(-1);
  assert.equal(client.textSize, kTextSizes[0]);
  client.setTextSize(333);
  assert.equal(client.textSize, kTextSizes[0]);
  assert.deepEqual(fake.callsOf('saveJsonBlob').filter(([key]) => key === kTextSizeBlob).map(([, text]) => text),
    ['150', '100', '90', '80']);
  for (const text of ['333', '"150"', 'null']) {
    const next = fixture({ [kTextSizeBlob]: text });
    await next.client.loadState();
    assert.equal(next.client.textSize, 100, text);
  }
});

test('the window\'s keys: Ctrl with plus, minus and 0 size the text; Ctrl+Tab and its kin move between tabs; Ctrl+W closes', () => {
  const press = (key, more = {}) => windowKeyAction({ key, code: '', ctrlKey: true, shiftKey: false, altKey: false,
    metaKey: false, ...more });
  const rows = [
    [press('+'), { action: 'text', steps: 1 }], [press('='), { action: 'text', steps: 1 }],
    [press('x', { code: 'NumpadAdd' }), { action: 'text', steps: 1 }], [press('-'), { action: 'text', steps: -1 }],
    [press('x', { code: 'NumpadSubtract' }), { action: 'text', steps: -1 }], [press('0'), { action: 'text', steps: 0 }],
    [press('Tab'), { action: 'tab', steps: 1 }], [press('Tab', { shiftKey: true }), { action: 'tab', steps: -1 }],
    [press('Unidentified', { code: 'Tab', shiftKey: true }), { action: 'tab', steps: -1 }],
    [press('PageDown'), { action: 'tab', steps: 1 }], [press('PageUp'), { action: 'tab', steps: -1 }],
    [press('w'), { action: 'close' }], [press('W'), { action: 'close' }],
    // Not the window's: without Ctrl, with Alt, or another key.
    [press('+', { ctrlKey: false }), null], [press('Tab', { altKey: true }), null], [press('w', { shiftKey: true }), null],
    [press('a'), null]];
  for (const [i, [got, wanted]] of rows.entries()) assert.deepEqual(got, wanted, `row ${i}`);
  // Round the server tabs; from the start page, the settings or the bookmarks to the first (or, backwards, last).
  assert.deepEqual([serverTabAfter([5, 7, 9], 9, 1), serverTabAfter([5, 7, 9], 5, -1), serverTabAfter([5, 7, 9], 7, 1)],
    [5, 9, 9]);
  assert.deepEqual([serverTabAfter([5, 7], 0, 1), serverTabAfter([5, 7], -1, -1), serverTabAfter([], 0, 1)], [5, 7, null]);
});

// A client with two server tabs, the second sharing its screen with `requests` asking to watch.
function sharing(requests) {
  const { client } = fixture();
  const first = new Session(5, { address: 'a.example', port: 9987 });
  const second = new Session(6, { address: 'b.example', port: 9987 });
  second.server = { name: 'Second' };
  second.tree.apply('clientMoved', { clientId: 8, newChannelId: '1', properties: { nickname: 'Bob' } });
  client.sessions.set(5, first);
  client.sessions.set(6, second);
  client.streams.shares.set(6, { requests });
  return { client, first, second };
}

test('a request to watch reaches the sharer: a notification once while the window is not in front, a mark on the tab not shown', () => {
  const bob = { connectionId: 6, clientId: 8, serverSessionId: 's1', name: 'Bob' };
  const gone = { connectionId: 6, clientId: 12, serverSessionId: 's1', name: 'Carol' };
  const { client, first, second } = sharing([bob]);
  const requests = watchRequests(client);
  assert.deepEqual(watchNotices(requests, new Set(), true).notices, [], 'in front: the window shows it');
  let { notices, told } = watchNotices(requests, new Set(), false);
  assert.deepEqual(notices, [{ title: 'Bob asks to watch your stream', body: 'On Second: let them in or decline in Velmora.' }]);
  client.streams.shares.get(6).requests.push(gone);
  ({ notices, told } = watchNotices(watchRequests(client), told, false));
  assert.deepEqual(notices.map((n) => n.title), ['Carol asks to watch your stream'], 'each request once, by its kept name');
  assert.equal(told.size, 2);
  // The mark: on the sharer's tab while another is shown; the tab in trouble has its own.
  assert.deepEqual(tabMarks(client, second, false).map((m) => m.kind), ['asks']);
  assert.deepEqual(tabMarks(client, second, true), []);
  first.notAnswering = true;
  assert.deepEqual(tabMarks(client, first, false).map((m) => m.label), ['The server is not answering…']);
  first.reconnect = { attempt: 0, at: 0 };
  assert.deepEqual(tabMarks(client, first, true).map((m) => m.label), ['The connection is being tried again']);
});
