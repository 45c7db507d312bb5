// The updater's side of the page: the state it shows, the channel, "Check now", and the restart that closes
// the client (the person's word on what it would cut is ends.test.mjs's), each call checked by the fake against
// the native method table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Updates, lastSuccessText, publishedVersion, statusReason, updateStatus } from '../src/updates.js';
import { readFileSync } from 'node:fs';

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));

const kFresh = { phase: 'idle', latest_info_json: '', channel: 'latest', server: 'https://u.example/', update_ready: false };

function fixture(state = kFresh) {
  const fake = new FakeInternal();
  let current = state;
  fake.answer('getUpdateState', () => [current]);
  fake.answer('checkForUpdate', []);
  fake.answer('runUpdate', []);
  fake.answer('ignoreTransfers', []);
  let closed = 0;
  const updates = new Updates(new Api(fake.internal), () => { closed += 1; });
  return { fake, updates, set: (s) => { current = s; }, closed: () => closed };
}

test('the status a person reads', () => {
  const checked = { configured: true, checked: true, check_error: '' };
  const cases = [
    [null, 'unknown'],
    [{ phase: 'disabled', update_ready: false, configured: true }, 'disabled'],
    // Idle is "up to date" only once a check worked: not before the first, not after one that failed.
    [{ phase: 'idle', update_ready: false, ...checked }, 'idle'],
    [{ phase: 'idle', update_ready: false, configured: true, checked: false, check_error: '' }, 'unchecked'],
    [{ phase: 'idle', update_ready: false, ...checked, check_error: 'Connection refused' }, 'failed'],
    // A newer build whose patch could not be had or was refused is no "up to date" either.
    [{ phase: 'idle', update_ready: false, ...checked, update_error: '404 Not Found' }, 'updateFailed'],
    [{ phase: 'idle', update_ready: false, ...checked, check_error: 'Connection refused', update_error: '404 Not Found' },
      'failed'],
    [{ phase: 'idle', update_ready: false, ...checked }, 'checking', true],
    // The patch program could not install the update: said after the restart, before any check, and while the
    // service offers that same patch (a failed check or another build's refusal does not hide it).
    [{ phase: 'idle', update_ready: false, configured: true, checked: false, check_error: '',
      install_error: 'failed to apply patch' }, 'installFailed'],
    [{ phase: 'idle', update_ready: false, ...checked, check_error: 'Connection refused', update_error: '404 Not Found',
      install_error: 'failed to apply patch' }, 'installFailed'],
    [{ phase: 'download', update_ready: false, ...checked, install_error: 'failed to apply patch' }, 'download'],
    // No update server for this build: not "off", and never "up to date".
    [{ phase: 'disabled', update_ready: false, configured: false, checked: false }, 'notSetUp'],
    [{ phase: 'download', update_ready: false, ...checked }, 'download'],
    [{ phase: 'validate', update_ready: false, ...checked }, 'validate'],
    [{ phase: 'finished', update_ready: true, ...checked }, 'ready'],
    [{ phase: 'idle', update_ready: true, configured: false }, 'ready'],   // prepared before this run
    [{ phase: 'sideways', update_ready: false, ...checked }, 'unknown'],
  ];
  for (const [state, status, checking = false] of cases) {
    assert.equal(updateStatus(state, checking), status, JSON.stringify(state));
    assert.equal(typeof en[`update.status.${status}`], 'string', status);   // the section's text for it
  }
  assert.equal(en['update.status.failed'].replace('{reason}', 'Connection refused'),
    'Could not check for updates: Connection refused');
  const refused = { phase: 'idle', ...checked, install_error: 'failed to apply patch', update_error: '404 Not Found' };
  assert.equal(statusReason(refused, updateStatus(refused)), 'failed to apply patch');
  assert.equal(statusReason(refused, 'idle'), '');
  const may1 = new Date(2025, 4, 1, 14, 5).getTime();
  assert.equal(lastSuccessText({ last_success: may1 }), '2025-05-01 14:05');
  for (const never of [{ last_success: 0 }, {}, null, { last_success: 'x' }]) assert.equal(lastSuccessText(never), '');
  assert.equal(publishedVersion({ latest_info_json: '{"timestamp": 5, "version": "6.1.0"}' }), '6.1.0');
  for (const info of ['', '{"version": 6}', 'not json', '[]']) {
    assert.equal(publishedVersion({ latest_info_json: info }), '', info);
  }
});

test('the state follows the native side\'s announcements', async () => {
  const f = fixture();
  await f.updates.load();
  assert.deepEqual(f.updates.state, kFresh);
  f.set({ ...kFresh, phase: 'finished', update_ready: true });
  let told = 0;
  f.updates.subscribe(() => { told += 1; });
  f.fake.emit('updateStateChanged');
  await settle();
  assert.equal(f.updates.state.update_ready, true);
  assert.ok(told >= 1);
});

test('channel and check now', async () => {
  const f = fixture();
  await f.updates.setChannel('beta');
  await f.updates.checkNow();
  assert.deepEqual(f.fake.callsOf('setUpdateChannel'), [['beta']]);
  assert.equal(f.fake.callsOf('checkForUpdate').length, 1);
  assert.equal(f.fake.callsOf('getUpdateState').length, 2);
  // "Check now" reads as checking until the native side announces the outcome: here, a refused connection.
  assert.equal(updateStatus(f.updates.state, f.updates.checking), 'checking');
  f.set({ ...kFresh, configured: true, checked: true, check_error: 'Connection refused', last_success: 0 });
  f.fake.emit('updateStateChanged');
  await settle();
  assert.equal(updateStatus(f.updates.state, f.updates.checking), 'failed');
  // Without an update server nothing is asked, and nothing waits for an outcome.
  const none = fixture({ ...kFresh, phase: 'disabled', configured: false });
  await none.updates.checkNow();
  assert.equal(none.updates.checking, false);
  assert.equal(updateStatus(none.updates.state, none.updates.checking), 'notSetUp');
});

test('restart hands over and closes the client, unless the update stayed', async () => {
  const f = fixture({ ...kFresh, update_ready: true });
  f.fake.answer('runUpdate', () => { f.set({ ...kFresh, update_ready: false }); return []; });   // taken
  await f.updates.restart();
  assert.equal(f.fake.callsOf('runUpdate').length, 1);
  assert.equal(f.closed(), 1);

  const stuck = fixture({ ...kFresh, update_ready: true });   // the patch program did not take it
  await stuck.updates.restart();
  assert.equal(stuck.closed(), 0);
  assert.equal(stuck.updates.handOffFailed, true);
  assert.equal(stuck.updates.restarting, false);
});

test('a channel the settings did not keep is said on the page', async () => {
  const f = fixture();
  // Kept: the state reads the new channel back.
  f.fake.answer('getUpdateState', () => [{ ...kFresh, channel: 'beta' }]);
  await f.updates.setChannel('beta');
  assert.equal(f.updates.channelNotKept, false);
  // Not kept (the settings file was held by another program): the stored channel is still the one read back.
  f.fake.answer('getUpdateState', () => [{ ...kFresh, channel: 'beta' }]);
  await f.updates.setChannel('latest');
  assert.equal(f.updates.channelNotKept, true);
  assert.equal(typeof en['update.channelNotKept'], 'string');
});
