// The notices of a missing keyring: that channel passwords last only this session, shown from the native
// side's event once until the person dismisses it; and the settings page's warning that the stored settings'
// secret is kept in a key file, whether the page asks for it as it loads or hears it later.
import test from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Client } from '../src/client.js';
import { flatten, textOf } from './view_tree.mjs';

register('./json_module.mjs', import.meta.url);
const { BlobsNotSavedNotice, KeyringNotice, RecordsKeyFileNotice } = await import('../src/views/keyring_notice.js');

test('no unlocked keyring: the window says once what is kept and where, until dismissed', () => {
  const fake = new FakeInternal();
  const client = new Client(new Api(fake.internal));
  let redraws = 0;
  client.subscribe(() => { redraws += 1; });
  assert.equal(KeyringNotice({ client }), null);

  fake.emit('channelPasswordsSessionOnly', {});
  assert.equal(redraws, 1);
  const view = KeyringNotice({ client });
  assert.equal(view.props.role, 'status');
  assert.match(textOf(view), /^Channel passwords are kept for this session only: no unlocked keyring was found\. Passwords saved before stay as they are\./);
  const button = flatten(view).find((n) => typeof n === 'object' && n.type === 'button');
  assert.equal(textOf(button), 'Dismiss');
  // Told again (a second page listener, another vault of the run): still the one notice.
  fake.emit('channelPasswordsSessionOnly', {});
  assert.equal(redraws, 1);

  button.props.onClick();
  assert.equal(KeyringNotice({ client }), null);
  assert.equal(redraws, 2);
  // Once dismissed it does not come back in this run.
  fake.emit('channelPasswordsSessionOnly', {});
  assert.equal(KeyringNotice({ client }), null);
  client.dismissKeyringNotice();
  assert.equal(redraws, 2);
});

test('the secret of the stored settings in a key file: the settings page warns, asked on load or told later', async () => {
  const kWarning = /^No keyring was found: the key that protects your stored items .* is kept in a file in your configuration folder\./;
  const cases = [
    { name: 'known before the page loaded', answer: [true], event: false, shown: true },
    { name: 'told after the page loaded', answer: [false], event: true, shown: true },
    { name: 'a keyring holds it', answer: [false], event: false, shown: false },
    { name: 'the native side does not say', answer: undefined, event: false, shown: false },
    { name: 'an answer that is no flag', answer: ['true'], event: false, shown: false },
  ];
  for (const c of cases) {
    const fake = new FakeInternal();
    if (c.answer !== undefined) fake.answer('isRecordsSecretInKeyFile', c.answer);
    const client = new Client(new Api(fake.internal));
    // Unanswered, the page's settings still load.
    client.loadSettings();
    await settle();
    assert.equal(fake.callsOf('isRecordsSecretInKeyFile').length, 1, c.name);
    let redraws = 0;
    client.subscribe(() => { redraws += 1; });
    if (c.event) fake.emit('recordsSecretInKeyFile', {});
    const view = RecordsKeyFileNotice({ client });
    if (!c.shown) {
      assert.equal(view, null, c.name);
      continue;
    }
    assert.equal(view.props.id, 'settings-records-key-file', c.name);
    assert.equal(view.props.role, 'status', c.name);
    assert.match(textOf(view), kWarning, c.name);
    // Told again: the one warning, no redraw; it is not dismissed, the secret stays in the file this run.
    const before = redraws;
    fake.emit('recordsSecretInKeyFile', {});
    assert.equal(redraws, before, c.name);
    assert.notEqual(RecordsKeyFileNotice({ client }), null, c.name);
  }
});

// A choice the native side did not keep in its JSON blobs ("jsonBlobSaved" with an error) is sent again once;
// one that fails again is named on the window until it is kept or dismissed. An answer for a text since
// replaced waits for the newer one's.
test('a choice the settings did not keep is tried again, then said', async () => {
  const fake = new FakeInternal();
  const client = new Client(new Api(fake.internal));
  const saved = () => fake.callsOf('saveJsonBlob');
  client.keepNickname('Alice');
  assert.equal(saved().length, 1);
  const [key, text] = saved()[0];
  fake.emit('jsonBlobSaved', { key, payload: text, error: 1 });
  assert.deepEqual(saved()[1], [key, text], 'tried again');
  assert.equal(BlobsNotSavedNotice({ client }), null);
  fake.emit('jsonBlobSaved', { key, payload: text, error: 1 });
  assert.equal(saved().length, 2, 'once');
  const view = BlobsNotSavedNotice({ client });
  assert.equal(view.props.role, 'alert');
  assert.match(textOf(view), /could not be saved/);

  // A later save of it that is kept clears the notice; an answer for an older text counts for nothing.
  client.keepNickname('Bob');
  fake.emit('jsonBlobSaved', { key, payload: text });
  assert.notEqual(BlobsNotSavedNotice({ client }), null);
  fake.emit('jsonBlobSaved', { key, payload: saved()[2][1] });
  assert.equal(BlobsNotSavedNotice({ client }), null);

  // Dismissed, it stays away until another save fails.
  client.keepNickname('Carol');
  const carol = saved()[3][1];
  fake.emit('jsonBlobSaved', { key, payload: carol, error: 1 });
  fake.emit('jsonBlobSaved', { key, payload: carol, error: 1 });
  flatten(BlobsNotSavedNotice({ client })).find((n) => typeof n === 'object' && n.type === 'button').props.onClick();
  assert.equal(BlobsNotSavedNotice({ client }), null);
});
