// The connect dialog's first values from a client link.
import test from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { parseClientUrl } from '../src/address.js';

register('./json_module.mjs', import.meta.url);
const { initialForm, nicknameFallback } = await import('../src/views/connect_dialog.js');
const { identityTag } = await import('../src/views/identity_settings.js');

test('a link fills the address and keeps the person\'s nickname unless it brings one', () => {
  const client = { nickname: 'amy' };
  const bare = initialForm(client, parseClientUrl('vl3server://127.0.0.1:50859'));
  assert.equal(bare.address, '127.0.0.1:50859');
  assert.equal(bare.nickname, 'amy');
  assert.equal(initialForm(client, parseClientUrl('vl3server://127.0.0.1:50859?nickname=bob')).nickname, 'bob');
  const none = initialForm(client, null);
  assert.deepEqual([none.address, none.nickname, none.serverPassword], ['', 'amy', '']);
});

test('an empty nickname field names the nickname the connection takes', () => {
  const identities = [{ uuid: 'u1', nickname: 'VelmoraUser', isDefault: true }, { uuid: 'u2', nickname: 'Work', isDefault: false }];
  assert.equal(nicknameFallback({ nickname: '', identities }, ''), 'VelmoraUser');
  assert.equal(nicknameFallback({ nickname: '', identities }, 'u2'), 'Work');
  assert.equal(nicknameFallback({ nickname: 'amy', identities }, 'u2'), 'amy');
  assert.equal(nicknameFallback({ nickname: '', identities: [] }, ''), '');
});

test('identities of one name are told apart by the start of their unique id, others by their name alone', () => {
  const identities = [
    { uuid: 'u1', name: 'Default', nickname: 'VelmoraUser', uniqueId: 'QWxpY2VBbGljZUFsaWNlQWxpY2U=' },
    { uuid: 'u2', name: 'Default', nickname: 'VelmoraUser', uniqueId: 'Qm9iQm9iQm9iQm9iQm9iQm9iQm8=' },
    { uuid: 'u3', name: 'Work', nickname: 'VelmoraUser', uniqueId: 'Q2Fyb2xDYXJvbENhcm9sQ2Fyb2w=' }];
  assert.deepEqual(identities.map((i) => identityTag(i, identities)), ['QWxpY2VB', 'Qm9iQm9i', '']);
  assert.equal(identityTag(identities[0], [identities[0], identities[2]]), '');
});
