// The notice that channel passwords last only this session (no unlocked keyring was found): the view the
// page shows from the native side's event, once, until the person dismisses it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { FakeInternal } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { Client } from '../src/client.js';
import { flatten, textOf } from './view_tree.mjs';

register('./json_module.mjs', import.meta.url);
const { KeyringNotice } = await import('../src/views/keyring_notice.js');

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
