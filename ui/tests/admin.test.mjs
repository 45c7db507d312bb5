// A server's administration: bans and privilege keys through the server domain, each call checked by the
// fake against the native method table, the lists from their events.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FakeInternal } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { GroupKind, ServerAdmin, grantableGroups } from '../src/admin.js';

function fixture() {
  const fake = new FakeInternal();
  const admin = new ServerAdmin(new Api(fake.internal), async (code) => `text of ${code}`, 5);
  return { fake, admin };
}

const kBanEvent = {
  connectionId: 5, totalCount: 3, data: [
    { id: 7, ip: '', name: 'troll.*', uid: '', reason: 'spam', duration: 0, created: 100, creatorName: 'amy',
      lastNickname: '', enforcedCount: 2 },
    { id: 8, ip: '10.0.0.*', name: '', uid: '', reason: '', duration: 3600 },
    { ip: 'no id' }, 'junk'],
};

test('the ban list is asked for and follows its event; bans are added and removed by id, each time listed again', async () => {
  const { fake, admin } = fixture();
  fake.answer('getBanList', [0]);
  fake.answer('createBan', [0]);
  fake.answer('deleteBan', [0]);
  assert.equal(await admin.loadBans(), '');
  admin.onBanList(kBanEvent);
  assert.equal(admin.bans.total, 3);
  assert.deepEqual(admin.bans.list.map((b) => [b.id, b.name || b.ip, b.duration]), [[7, 'troll.*', 0], [8, '10.0.0.*', 3600]]);
  assert.equal(await admin.addBan({ name: ' troll.* ', reason: 'spam', seconds: 60 }), '');
  assert.equal(await admin.removeBan(7), '');
  assert.deepEqual(fake.callsOf('createBan')[0].slice(0, 7), [5, '', 'troll.*', '', '', '60', 'spam']);
  assert.deepEqual(fake.callsOf('deleteBan')[0].slice(0, 2), [5, 7]);
  assert.deepEqual(fake.callsOf('getBanList').map((a) => a.slice(0, 3)), [[5, 0, 500], [5, 0, 500], [5, 0, 500]]);
});

test('a refusal of the server is the error text, and nothing is asked again', async () => {
  const { fake, admin } = fixture();
  fake.answer('createBan', [2568]);
  fake.answer('deletePrivilegeKey', [2568]);
  fake.answer('requestPrivilegeKeys', [2568, []]);
  assert.equal(await admin.addBan({ ip: '1.2.3.4' }), 'text of 2568');
  assert.equal(await admin.removeKey('k'), 'text of 2568');
  assert.equal(await admin.loadKeys(), 'text of 2568');
  assert.equal(admin.keys, null);
  assert.equal(fake.callsOf('getBanList').length, 0);
  assert.equal(fake.callsOf('requestPrivilegeKeys').length, 1);
});

test('privilege keys are listed with their group names, created for a server group and deleted', async () => {
  const { fake, admin } = fixture();
  admin.onGroups({ connectionId: 5, type: 0, data: [{ id: '8', name: 'Guest', type: 1, sortId: '18446744073709551615' },
    { id: '6', name: 'Server Admin', type: 1, sortId: '6' }, { id: '7', name: 'Moderator', type: 1, sortId: '6' },
    { id: '1', name: 'Template', type: 0 }, { id: '9', name: 'Query', type: 2 }, { name: 'no id' }] });
  admin.onGroups({ connectionId: 5, type: 1, data: [{ id: '5', name: 'Channel Admin', type: 1 }] });
  // By sort id (64-bit: the largest last), then by id.
  assert.deepEqual(grantableGroups(admin.groups).map((g) => g.name), ['Server Admin', 'Moderator', 'Guest']);
  assert.deepEqual(admin.channelGroups.map((g) => g.name), ['Channel Admin']);
  assert.equal(admin.groupName('5', GroupKind.Channel), 'Channel Admin');
  fake.answer('requestPrivilegeKeys', [0, [{ key: 'abc+def', type: 0, groupId: '6', channelId: '0', created: 5, description: 'for bob' },
    { key: '' }, null]]);
  fake.answer('addPrivilegeKey', [0]);
  fake.answer('deletePrivilegeKey', [0]);
  assert.equal(await admin.loadKeys(), '');
  assert.deepEqual(admin.keys.map((k) => [k.key, admin.groupName(k.groupId), k.description]), [['abc+def', 'Server Admin', 'for bob']]);
  assert.equal(await admin.addKey('6', 'for carol'), '');
  assert.equal(await admin.removeKey('abc+def'), '');
  assert.deepEqual(fake.callsOf('addPrivilegeKey')[0].slice(0, 5), [5, 0, '6', '', 'for carol']);
  assert.deepEqual(fake.callsOf('deletePrivilegeKey')[0].slice(0, 2), [5, 'abc+def']);
  assert.equal(fake.callsOf('requestPrivilegeKeys').length, 3);
  admin.loadGroups();
  assert.deepEqual(fake.callsOf('requestServerGroupList')[0], [5]);
  assert.deepEqual(fake.callsOf('requestChannelGroupList')[0], [5]);
});

test('the client database lists its first page or a nickname search, and a deleted client is listed again', async () => {
  const { fake, admin } = fixture();
  fake.answer('getAllClients', [0, { totalClients: 420, clients: [
    { id: 7, uid: 'u7=', lastNickname: 'Seven', lastConnected: 20, totalConnections: 30, ip: '1.2.3.4' }, { uid: 'no id' }] }]);
  fake.answer('searchDatabaseClient', [0, { result: [{ id: 8, uid: 'u8=', lastNickname: 'Eight' }] }]);
  fake.answer('deleteClient', [0]);
  assert.equal(await admin.loadDatabase(), '');
  assert.deepEqual(admin.database, { total: 420, list: [{ id: 7, uid: 'u7=', lastNickname: 'Seven', lastConnected: 20,
    totalConnections: 30, ip: '1.2.3.4' }] });
  assert.equal(await admin.loadDatabase(' Eig '), '');
  assert.deepEqual(admin.database.list.map((c) => c.lastNickname), ['Eight']);
  assert.equal(admin.database.total, 1);
  // The search stays what the list shows after a deletion.
  assert.equal(await admin.removeClient(8), '');
  assert.deepEqual(fake.callsOf('deleteClient')[0].slice(0, 2), [5, '8']);
  assert.deepEqual(fake.callsOf('searchDatabaseClient').map((a) => a.slice(0, 3)), [[5, 'Eig', false], [5, 'Eig', false]]);
  assert.deepEqual(fake.callsOf('getAllClients')[0].slice(0, 3), [5, '0', 200]);
  fake.answer('getAllClients', [2568, {}]);
  assert.equal(await admin.loadDatabase(''), 'text of 2568');
  assert.equal(admin.search, 'Eig');   // a refused list changes nothing shown
});

test('a server group\'s members come one event each; adding and removing a member lists them again', async () => {
  const { fake, admin } = fixture();
  fake.answer('requestServerGroupClientList', [0]);
  fake.answer('requestServerGroupClientAction', [0]);
  assert.equal(await admin.loadMembers('6'), '');
  const member = (group, id, nickname) => ({ connectionId: 5, serverGroupId: group, databaseId: id, nickname, uid: `${nickname}=` });
  admin.onGroupMember(member('6', '7', 'Seven'));
  admin.onGroupMember(member('6', '7', 'Seven'));   // the same member twice (a late answer of the last list)
  admin.onGroupMember(member('8', '9', 'Nine'));    // another group's
  admin.onGroupMember({ connectionId: 5, serverGroupId: '6' });
  assert.deepEqual(admin.members, { groupId: '6', list: [{ databaseId: '7', nickname: 'Seven', uid: 'Seven=' }] });
  assert.equal(await admin.setMember('6', 9, true), '');
  assert.equal(admin.members.list.length, 0);   // asked again: the list fills from the new events
  assert.equal(await admin.setMember('6', '7', false), '');
  assert.deepEqual(fake.callsOf('requestServerGroupClientAction').map((a) => a.slice(0, 4)),
    [[5, true, '6', '9'], [5, false, '6', '7']]);
  assert.deepEqual(fake.callsOf('requestServerGroupClientList').map((a) => a.slice(0, 3)),
    [[5, '6', true], [5, '6', true], [5, '6', true]]);
  fake.answer('requestServerGroupClientAction', [2568]);
  assert.equal(await admin.setMember('6', '7', false), 'text of 2568');
  assert.equal(fake.callsOf('requestServerGroupClientList').length, 3);
});

test('a server group\'s permissions are listed under the catalogue\'s names, set and removed by id', async () => {
  const { fake, admin } = fixture();
  admin.onCatalogue({ connectionId: 5, data: [{ id: 75, name: 'b_client_kick', description: 'Kick' },
    { id: 12, name: 'i_channel_join_power', description: '' }, { id: 'x', name: 'bad' }, { id: 3 }] });
  assert.deepEqual([...admin.catalogue.keys()], [75, 12]);
  fake.answer('requestPermissions', [0, { 75: { value: 1, negated: false, skip: false },
    99: { value: 5, negated: true, skip: false }, abc: { value: 1 }, 12: 'junk' }]);
  fake.answer('requestPermissionsAdd', [0]);
  fake.answer('requestPermissionsDel', [0]);
  assert.equal(await admin.loadPermissions('6'), '');
  // A permission the catalogue does not name shows its id.
  assert.deepEqual(admin.permissions, { kind: GroupKind.Server, groupId: '6', list: [
    { id: 99, name: '99', value: 5, negated: true, skip: false },
    { id: 75, name: 'b_client_kick', value: 1, negated: false, skip: false }] });
  assert.equal(await admin.setPermission('6', 12, -3), '');
  assert.equal(await admin.removePermission('6', 75), '');
  assert.deepEqual(fake.callsOf('requestPermissionsAdd')[0].slice(0, 6),
    [0, 5, '6', '0', false, { 12: { value: -3, negated: false, skip: false } }]);
  assert.deepEqual(fake.callsOf('requestPermissionsDel')[0].slice(0, 6), [0, 5, '6', '0', false, [75]]);
  assert.deepEqual(fake.callsOf('requestPermissions').map((a) => a.slice(0, 4)), [[0, 5, '6', '0'], [0, 5, '6', '0'], [0, 5, '6', '0']]);
  fake.answer('requestPermissionsAdd', [2568]);
  assert.equal(await admin.setPermission('6', 12, 1), 'text of 2568');
  assert.equal(fake.callsOf('requestPermissions').length, 3);
});

test('a channel group is given to a database client in one channel, and its permissions are a list of their own', async () => {
  const { fake, admin } = fixture();
  fake.answer('requestChannelGroupClientSet', [0]);
  fake.answer('requestPermissions', ([kind]) => [0, kind === GroupKind.Channel ? { 12: { value: 40, negated: false, skip: false } } : {}]);
  fake.answer('requestPermissionsDel', [0]);
  assert.equal(await admin.setChannelGroup('5', '2', 9), '');
  assert.deepEqual(fake.callsOf('requestChannelGroupClientSet')[0].slice(0, 4), [5, ['5'], ['2'], ['9']]);
  assert.equal(await admin.loadPermissions('5', GroupKind.Channel), '');
  assert.deepEqual(admin.permissions, { kind: GroupKind.Channel, groupId: '5',
    list: [{ id: 12, name: '12', value: 40, negated: false, skip: false }] });
  assert.equal(await admin.removePermission('5', 12, GroupKind.Channel), '');
  assert.deepEqual(fake.callsOf('requestPermissionsDel')[0].slice(0, 6), [1, 5, '5', '0', false, [12]]);
  assert.deepEqual(fake.callsOf('requestPermissions').map((a) => a[0]), [1, 1]);
});

test('temporary passwords are listed, added for a time and removed by their text', async () => {
  const { fake, admin } = fixture();
  fake.answer('requestTemporaryPasswords', [0, { passwords: [
    { creator_nickname: 'amy', creator_uid: 'amy=', channel_id: '0', description: 'guests', password: 'Guest-1',
      channel_pw: '', start: 100, end: 3700 }, { description: 'no text' }, 'junk'] }]);
  fake.answer('addTemporaryPassword', [0]);
  fake.answer('delTemporaryPassword', [0]);
  assert.equal(await admin.loadPasswords(), '');
  assert.deepEqual(admin.passwords, [{ password: 'Guest-1', description: 'guests', creator: 'amy', start: 100, end: 3700 }]);
  assert.equal(await admin.addPassword({ password: 'New-2', seconds: 60, description: 'for bob' }), '');
  assert.equal(await admin.removePassword('Guest-1'), '');
  assert.deepEqual(fake.callsOf('addTemporaryPassword')[0].slice(0, 6), [5, 'New-2', 60, '', '', 'for bob']);
  assert.deepEqual(fake.callsOf('delTemporaryPassword')[0].slice(0, 2), [5, 'Guest-1']);
  assert.equal(fake.callsOf('requestTemporaryPasswords').length, 3);
  fake.answer('requestTemporaryPasswords', [2568, {}]);
  assert.equal(await admin.loadPasswords(), 'text of 2568');
  assert.equal(admin.passwords.length, 1);   // a refused list changes nothing shown
});

test('a server without bans answers no list, or "empty result": the list is empty, not loading and not an error', async () => {
  for (const code of [0, 0x0501]) {
    const { fake, admin } = fixture();
    fake.answer('getBanList', [code]);
    assert.equal(await admin.loadBans(), '', String(code));
    assert.deepEqual(admin.bans, { total: 0, list: [] });
  }
  // An "empty result" of the other lists is an empty list too.
  const { fake, admin } = fixture();
  fake.answer('requestPrivilegeKeys', [0x0501, []]);
  assert.equal(await admin.loadKeys(), '');
  assert.deepEqual(admin.keys, []);
});
