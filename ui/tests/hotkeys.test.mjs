// The page's hotkeys: the default profile's bindings read back, a combination recorded and bound, and the
// fired hotkeys acting on the connections; each call checked by the fake against the native method table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Hotkeys } from '../src/hotkeys.js';

function fixture() {
  const fake = new FakeInternal();
  fake.answer('getHotkeyProfiles', [[{ uuid: 'other', name: 'Other', is_default: false }, { uuid: 'p1', name: 'Default', is_default: true }]]);
  fake.answer('getHotkeys', [0, [
    { down: { uuid: 'mute-down', mode: 'Activate', type: 0, target: 'mute' }, up: {},
      keys: [{ identifier: 'Keyboard:75', display_name: 'F9' }] },
    { down: { uuid: 'x', mode: 'Activate', target: 'someone else\'s' }, keys: [{ identifier: 'Keyboard:1' }] }]]);
  fake.answer('applyHotkeyProfile', [0]);
  const hotkeys = new Hotkeys(new Api(fake.internal), async (code) => `text of ${code}`, (key) => key, 20);
  return { fake, hotkeys };
}

test('the default profile\'s bindings of the page\'s actions are read; others are left alone', async () => {
  const { fake, hotkeys } = fixture();
  assert.equal(await hotkeys.load(), '');
  assert.deepEqual(fake.callsOf('getHotkeys')[0].slice(0, 1), ['p1']);
  assert.deepEqual([...hotkeys.bound], [['mute', [{ identifier: 'Keyboard:75', display_name: 'F9' }]]]);
  fake.answer('getHotkeyProfiles', [[]]);
  assert.equal(await hotkeys.load(), 'hotkey.noProfile');
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('a change of the profiles elsewhere is read again, not during a recording, and not once the page is gone', async () => {
  const { fake, hotkeys } = fixture();
  await hotkeys.load();
  let shown = 0;
  hotkeys.subscribe(() => { shown += 1; });
  fake.answer('getHotkeys', [0, [{ down: { uuid: 'talk-down', mode: 'Activate', type: 0, target: 'talk' },
    keys: [{ identifier: 'Keyboard:65', display_name: 'Space' }] }]]);
  fake.emit('hotkeyProfilesChangedEvent');
  await settle();
  assert.deepEqual([...hotkeys.bound], [['talk', [{ identifier: 'Keyboard:65', display_name: 'Space' }]]]);
  assert.ok(shown > 0);
  const reads = () => fake.callsOf('getHotkeyProfiles').length;
  fake.answer('startInputRecording', ([started]) => queueMicrotask(() => started(0)));
  await hotkeys.record('mute');
  const before = reads();
  fake.emit('hotkeyProfilesChangedEvent');
  await settle();
  assert.equal(reads(), before, 'no read while recording');
  hotkeys.dispose();
  assert.equal(hotkeys.recording, null);
  fake.emit('hotkeyProfilesChangedEvent');
  await settle();
  assert.equal(reads(), before, 'no read once the page is gone');
});

test('of two reads the later one\'s answer stands', async () => {
  const { fake, hotkeys } = fixture();
  const answers = [];
  // Held answers: each read's continuation, called later by the test.
  fake.answer('getHotkeys', (args) => { answers.push(args.findLast((a) => typeof a === 'function')); });
  const first = hotkeys.load();
  await settle();
  const second = hotkeys.load();
  await settle();
  assert.equal(answers.length, 2);
  answers[1](0, [{ down: { target: 'deafen' }, keys: [{ identifier: 'Keyboard:2', display_name: 'F2' }] }]);
  answers[0](0, [{ down: { target: 'mute' }, keys: [{ identifier: 'Keyboard:1', display_name: 'F1' }] }]);
  assert.equal(await second, '');
  assert.equal(await first, '');
  assert.deepEqual([...hotkeys.bound.keys()], ['deafen']);
});


test('a recording takes the combination once no further key goes down, and binds it beside the others', async () => {
  const { fake, hotkeys } = fixture();
  await hotkeys.load();
  let deliver = null;
  // The first continuation answers the start, the second gets each combination.
  fake.answer('startInputRecording', ([started, receiver]) => { deliver = receiver; queueMicrotask(() => started(0)); });
  assert.equal(await hotkeys.record('talk'), '');
  const ctrl = { identifier: 'Keyboard:37', display_name: 'Ctrl' };
  const t = { identifier: 'Keyboard:28', display_name: 'T' };
  deliver([ctrl]);
  await pause(5);
  deliver([ctrl, t]);
  assert.deepEqual(hotkeys.recording.keys, [ctrl, t]);
  assert.equal(fake.callsOf('applyHotkeyProfile').length, 0);
  await pause(60);
  assert.equal(fake.callsOf('stopInputRecording').length, 1);
  assert.equal(hotkeys.recording, null);
  const [format, document] = fake.callsOf('applyHotkeyProfile')[0];
  assert.equal(format, 2);
  assert.deepEqual(document, { uuid: 'p1', hotkeys: [
    { down: { uuid: 'talk-down', mode: 'Activate', type: 0, target: 'talk', description: '' },
      up: { uuid: 'talk-up', mode: 'Deactivate', type: 0, target: 'talk', description: '' }, keys: [ctrl, t] },
    { down: { uuid: 'mute-down', mode: 'Activate', type: 0, target: 'mute', description: '' },
      keys: [{ identifier: 'Keyboard:75', display_name: 'F9' }] }] });
  assert.deepEqual(hotkeys.bound.get('talk'), [ctrl, t]);
  deliver([ctrl]);              // a late record after the end changes nothing
  await pause(60);
  assert.equal(fake.callsOf('applyHotkeyProfile').length, 1);
  // A recording cancelled binds nothing.
  await hotkeys.record('deafen');
  deliver([t]);
  hotkeys.cancelRecording();
  await pause(60);
  assert.equal(fake.callsOf('applyHotkeyProfile').length, 1);
  assert.equal(fake.callsOf('stopInputRecording').length, 2);
});

test('a refused recording or binding is its error text, and the bindings stay', async () => {
  const { fake, hotkeys } = fixture();
  await hotkeys.load();
  fake.answer('startInputRecording', ([started]) => { queueMicrotask(() => started(1)); });
  assert.equal(await hotkeys.record('deafen'), 'text of 1');
  assert.equal(hotkeys.recording, null);
  fake.answer('applyHotkeyProfile', [1538]);
  assert.equal(await hotkeys.bind('mute', []), 'text of 1538');
  assert.equal(hotkeys.bound.has('mute'), true);
  fake.answer('applyHotkeyProfile', [0]);
  assert.equal(await hotkeys.bind('mute', []), '');
  assert.equal(hotkeys.bound.has('mute'), false);
  assert.deepEqual(fake.callsOf('applyHotkeyProfile').at(-1)[1], { uuid: 'p1', hotkeys: [] });
});

test('without the hotkey helper a recording says so; one that gets no key ends by itself and says why', async () => {
  const fake = new FakeInternal();
  const hotkeys = new Hotkeys(new Api(fake.internal), async (code) => `text of ${code}`, (key) => key, 20, 30);
  fake.answer('startInputRecording', ([started]) => { queueMicrotask(() => started(1796)); });
  assert.equal(await hotkeys.record('talk'), 'hotkey.noHelper');
  assert.equal(hotkeys.recording, null);

  fake.answer('startInputRecording', ([started]) => { queueMicrotask(() => started(0)); });
  assert.equal(await hotkeys.record('talk'), '');
  assert.notEqual(hotkeys.recording, null);
  await new Promise((resolve) => setTimeout(resolve, 80));
  assert.equal(hotkeys.recording, null);
  assert.equal(hotkeys.lastError, 'hotkey.noKeys');
  assert.equal(fake.callsOf('stopInputRecording').length, 1);
});
