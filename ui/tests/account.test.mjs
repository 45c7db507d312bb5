// The settings' account panel against the recording fake of the native method table: every account state,
// sign-in with each answer (the one-time code field on 6 only, the activation mail offered on 4), creating
// an account with the live grade, password and user name, two-factor, the backup key shown once, the item
// reset behind a confirmation, the avatar, the window notices; no secret left in the page's state after a
// call, and texts from the service shown as text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { register } from 'node:module';
import { FakeInternal, settle } from './fake_internal.mjs';
import { Api } from '../src/api.js';
import { byId, elementsOf, flatten, textOf } from './view_tree.mjs';
import { Account, kManagementNames, kGradeNames, kChangesNotUploaded, kItemKinds, kStoredChangesUnsent } from '../src/account_state.js';

register('./json_module.mjs', import.meta.url);
const { AccountPanel, AccountNotices, submitForm, copyToClipboard } = await import('../src/views/account.js');
const { focusOnce } = await import('../src/views/controls.js');

const en = JSON.parse(readFileSync(new URL('../locales/en.json', import.meta.url), 'utf8'));
const fill = (key, values = {}) => en[key].replace(/\{(\w+)\}/g, (w, n) => (n in values ? String(values[n]) : w));

const kPassword = 'hunter2-correct-horse';

function fixture({ status = 0, username = 'amy', email = 'amy@example.com' } = {}) {
  const fake = new FakeInternal();
  let state = status;
  fake.answer('getMyvlAccountState', () => [state]);
  fake.answer('getAccountUsername', () => [state === 2 || state === 4 ? username : '']);
  fake.answer('getAccountEmail', () => [state === 2 || state === 4 ? email : '']);
  fake.answer('logoutAccount', [0]);
  const account = new Account(new Api(fake.internal));
  // The account manager reports each state change as the page event.
  const report = (s) => { state = s; fake.emit('onAccountStatusChanged', s); };
  const panel = () => AccountPanel({ account, copy: () => {} });
  const rename = (name) => { username = name; };
  return { fake, account, report, panel, rename, state: () => state };
}

// The page's state with its API left out: what a leak of a secret would show in.
const pageState = (account) => JSON.stringify(account, (key, value) => (key === 'api' ? undefined : value));

// A sign-in answered `code`; `sent`: the account's state moved while the request ran.
async function signIn(f, code, { sent = true, email = 'amy@example.com', otp = '', key = '' } = {}) {
  f.fake.answer('loginAccount', () => {
    if (sent) f.report(1);
    if (code === 1) f.report(2);
    else if (sent) f.report(0);
    return [code, key];
  });
  await f.account.signIn(email, kPassword, otp);
  await settle();
}

test('a backup key the service hands out with a sign-in is shown once, in its dialog', async () => {
  const f = fixture();
  await signIn(f, 1, { key: 'BK-1234-5678' });
  assert.equal(textOf(byId(f.panel(), 'account-backup-key')), 'BK-1234-5678');
  f.account.closeBackupKey();
  assert.equal(byId(f.panel(), 'account-backup-key'), null);
  await signIn(f, 1);
  assert.equal(byId(f.panel(), 'account-backup-key'), null);
});

test('every account state is shown by name, with the user name and e-mail once signed in', async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  assert.match(textOf(f.panel()), new RegExp(`${en['account.status.signedIn']}.*amy.*amy@example\\.com`));
  assert.ok(byId(f.panel(), 'account-sign-out'));
  const cases = [[0, 'signedOut', false], [1, 'signingIn', false], [2, 'signedIn', true], [3, 'updatingKeys', true],
    [4, 'offline', true]];
  for (const [status, name, signedIn] of cases) {
    f.report(status);
    await settle();
    const view = f.panel();
    assert.equal(textOf(byId(view, 'account-status')), en[`account.status.${name}`], name);
    assert.equal(byId(view, 'account-sign-in') === null, signedIn, name);
    assert.equal(byId(view, 'account-sign-out') !== null, signedIn, name);
  }
  // Signed out: nothing of the account stays on the page.
  f.report(0);
  assert.equal(f.account.username, '');
  assert.doesNotMatch(textOf(f.panel()), /amy@example/);
  f.fake.emit('onAccountStatusChanged', 'two');   // not a state: ignored
  assert.equal(f.account.status, 0);
  const unknown = fixture();
  assert.equal(textOf(byId(unknown.panel(), 'account-status')), en['account.status.unknown']);
});

test('sign-in: each answer of the service as its text, the code field on 6 only, the activation mail on 4',
  async () => {
  const cases = [[2, 'offline'], [3, 'failed'], [4, 'emailPending'], [6, 'codeRequired'], [7, 'codeInvalid'],
    [8, 'deviceMissing'], [9, 'secretMissing'], [10, 'renewalInvalid'], [11, 'blocked'], [12, 'other']];
  for (const [code, name] of cases) {
    const f = fixture();
    await signIn(f, code);
    const view = f.panel();
    assert.equal(textOf(byId(view, 'account-message')), en[`account.login.${name}`], `code ${code}`);
    assert.doesNotMatch(textOf(byId(view, 'account-message')), /\d/, `code ${code}`);
    assert.equal(byId(view, 'account-code') !== null, code === 6, `code field on ${code}`);
    assert.equal(byId(view, 'account-resend') !== null, code === 4, `resend on ${code}`);
  }
  // After 6 the code goes with the next attempt; a success then closes the field and reads the names.
  const f = fixture();
  await signIn(f, 6, { otp: 'ignored' });
  assert.equal(f.fake.callsOf('loginAccount')[0][2], '');   // no code field yet: none sent
  await signIn(f, 1, { otp: '123456' });
  assert.deepEqual(f.fake.callsOf('loginAccount')[1].slice(0, 3), ['amy@example.com', kPassword, '123456']);
  assert.equal(f.account.needsCode, false);
  assert.equal(textOf(byId(f.panel(), 'account-status')), en['account.status.signedIn']);
  assert.equal(textOf(byId(f.panel(), 'account-username')), 'amy');
  assert.equal(byId(f.panel(), 'account-message'), null, 'the status alone says it');

  // The activation mail goes again to the address that signed in.
  const pending = fixture();
  pending.fake.answer('resendActivation', [0]);
  await signIn(pending, 4, { email: 'new@example.com' });
  byId(pending.panel(), 'account-resend').props.onClick();
  await settle();
  await settle();
  assert.deepEqual(pending.fake.callsOf('resendActivation').map((a) => a[0]), ['new@example.com']);
  assert.equal(textOf(byId(pending.panel(), 'account-message')),
    fill('account.activationSent', { email: 'new@example.com' }));
  pending.fake.answer('resendActivation', [104]);
  await pending.account.resendActivation();
  assert.equal(textOf(byId(pending.panel(), 'account-message')), fill('account.activationFailed', { code: 104 }));
});

// A sign-in that made a new identity signs in again at once (2, 1, 2): its answer is told by the state reports,
// not by one read that falls in their gap.
test('a sign-in answered while it signs in again says signed in once the reports end it', async () => {
  const f = fixture();
  f.fake.answer('loginAccount', () => {
    f.report(1);
    f.report(2);
    f.report(1);
    return [1, ''];
  });
  const answered = f.account.signIn('amy@example.com', kPassword);
  await settle();
  f.report(2);
  await answered;
  await settle();
  assert.equal(textOf(byId(f.panel(), 'account-status')), en['account.status.signedIn']);
  assert.equal(byId(f.panel(), 'account-message'), null);
  assert.equal(textOf(byId(f.panel(), 'account-username')), 'amy');
  // Ended signed out, the answer is the sync layer's refusal again.
  const out = fixture();
  out.fake.answer('loginAccount', () => {
    out.report(1);
    return [1, ''];
  });
  const refused = out.account.signIn('amy@example.com', kPassword);
  await settle();
  out.report(0);
  await refused;
  assert.equal(textOf(byId(out.panel(), 'account-message')), en['account.refusal.notInitialized']);
});

// Items stored that this run cannot read (a keyring out of reach): the panel says so, and that nothing is
// stored over them.
test('the state read as the panel loads does not take back a report that came while it was on its way', async () => {
  const f = fixture({ status: 1 });
  let held = null;
  f.fake.answer('getMyvlAccountState', (args) => { held = args.findLast((a) => typeof a === 'function'); });
  const loading = f.account.load();
  await settle();
  f.report(2);  // the kept session finished signing in meanwhile
  held(1);      // the read's answer, made before that report
  await loading;
  await settle();
  assert.equal(f.account.status, 2);
  assert.equal(f.account.signedIn, true);
  // With no report meanwhile the read decides, as before.
  const g = fixture({ status: 2 });
  await g.account.load();
  assert.equal(g.account.status, 2);
});

test('the panel warns when the stored items cannot be read, as the native side says when it loads', async () => {
  for (const [answer, shown] of [[[true], true], [[false], false], [['yes'], false], [undefined, false]]) {
    const f = fixture();
    if (answer !== undefined) f.fake.answer('areStoredItemsUnreadable', answer);
    await f.account.load();
    await settle();
    const notice = byId(f.panel(), 'account-items-unreadable');
    assert.equal(notice !== null, shown, JSON.stringify(answer));
    if (shown) {
      assert.equal(notice.props.role, 'alert');
      assert.equal(textOf(notice), en['account.itemsUnreadable']);
    }
  }
});

test('sign-in refused before any request: the refusal\'s own text; empty fields are not sent', async () => {
  const cases = [[2, 'account.refusal.offline'], [3, 'account.refusal.invalidItem'],
    [4, 'account.refusal.unableToSerialize'], [5, 'account.refusal.propertyNotSet'], [6, 'account.login.codeRequired'],
    [7, 'account.refusal.invalidPassword'], [8, 'account.refusal.inProcess'], [9, 'account.refusal.requestTriggered'],
    [1, 'account.refusal.notInitialized'], [57, 'account.login.code']];
  for (const [code, key] of cases) {
    const f = fixture();   // no state report during the call; a 1 while signed out is the sync layer not ready
    f.fake.answer('loginAccount', [code, '']);
    await f.account.signIn('amy@example.com', kPassword);
    assert.equal(textOf(byId(f.panel(), 'account-message')), fill(key, { code }), `code ${code}`);
    assert.equal(byId(f.panel(), 'account-resend'), null);
  }
  const f = fixture();
  for (const [email, password] of [['', kPassword], ['amy@example.com', '']]) {
    await f.account.signIn(email, password);
    assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.login.missing']);
  }
  assert.equal(f.fake.callsOf('loginAccount').length, 0);
});

test('create account: the live grade of the password and each answer of the service', async () => {
  const f = fixture();
  f.account.open('create');
  assert.ok(byId(f.panel(), 'account-create'));
  for (const [grade, name] of kGradeNames.entries()) {
    f.fake.answer('validatePassword', [grade]);
    await f.account.gradePassword(`p${grade}`);
    assert.equal(textOf(byId(f.panel(), 'account-grade')), en[`account.grade.${name}`], name);
  }
  // An answer to an older text does not overwrite the newer one's.
  const pending = [];
  f.fake.answer('validatePassword', (args) => { pending.push(args.at(-1)); });
  const older = f.account.gradePassword('short');
  const newer = f.account.gradePassword('much-longer-one');
  pending[1](4);
  pending[0](1);
  await Promise.all([older, newer]);
  assert.equal(f.account.grade, 4);
  await f.account.gradePassword('');
  assert.equal(byId(f.panel(), 'account-grade'), null);

  const answers = [[4, 'account.management.emailTaken'], [15, 'account.management.usernameTaken'],
    [20, 'account.management.invalidInput'], [12, 'account.management.emailInvalid'], [99, 'account.management.code']];
  for (const [code, key] of answers) {
    f.fake.answer('createAccount', [code]);
    await f.account.createAccount('amy@example.com', 'amy', kPassword);
    assert.equal(textOf(byId(f.panel(), 'account-message')), fill(key, { code }), `code ${code}`);
  }
  f.fake.answer('createAccount', [3]);
  await f.account.createAccount('amy@example.com', 'amy', kPassword);
  assert.deepEqual(f.fake.callsOf('createAccount').at(-1).slice(0, 3), ['amy@example.com', 'amy', kPassword]);
  assert.equal(textOf(byId(f.panel(), 'account-message')), fill('account.created', { email: 'amy@example.com' }));
  assert.ok(byId(f.panel(), 'account-resend'));
  // Every answer of the account service has its own English text.
  for (const name of kManagementNames) assert.equal(typeof en[`account.management.${name}`], 'string', name);
});

test('change password and user name', async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  f.account.open('password');
  assert.ok(byId(f.panel(), 'account-password-form'));
  const cases = [[[1, 22], 'account.grade.tooShort'], [[7, 22], 'account.grade.invalidChar'],
    [[0, 17], 'account.management.wrongPassword'], [[3, 6], 'account.management.changeFailed'],
    [[4, 5], 'account.passwordChanged']];
  for (const [answer, key] of cases) {
    f.fake.answer('changePassword', answer);
    await f.account.changePassword(kPassword, 'n3w-Passw0rd!');
    assert.equal(textOf(byId(f.panel(), 'account-message')), en[key], JSON.stringify(answer));
  }
  assert.deepEqual(f.fake.callsOf('changePassword')[0].slice(0, 2), [kPassword, 'n3w-Passw0rd!']);

  f.account.open('username');
  f.fake.answer('changeUsername', [16]);
  await f.account.changeUsername(kPassword, '!!');
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.management.invalidUsername']);
  f.fake.answer('changeUsername', () => { f.rename('amelia'); return [5]; });
  await f.account.changeUsername(kPassword, 'amelia');
  assert.deepEqual(f.fake.callsOf('changeUsername').at(-1).slice(0, 2), [kPassword, 'amelia']);
  assert.equal(textOf(byId(f.panel(), 'account-username')), 'amelia');
  assert.equal(textOf(byId(f.panel(), 'account-message')), fill('account.usernameChanged', { name: 'amelia' }));
});

test('two-factor: the secret as text, confirmed with the first code, shown, removed with the password', async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  let kinds = [];
  f.fake.answer('getTwoFactorAuthType', () => [0, kinds]);
  f.account.open('twoFactor');
  await settle();
  assert.equal(textOf(byId(f.panel(), 'account-two-factor')), en['account.twoFactor.off']);

  f.fake.answer('generateOtpSetupSecret', [7, '', '', '']);
  await f.account.setupTwoFactor('wrong');
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.management.loginFailed']);
  assert.equal(byId(f.panel(), 'account-otp-secret'), null);

  f.fake.answer('generateOtpSetupSecret', [0, 'JBSWY3DPEHPK3PXP', '', '']);
  await f.account.setupTwoFactor(kPassword);
  assert.equal(textOf(byId(f.panel(), 'account-otp-secret')), 'JBSWY3DPEHPK3PXP');
  f.fake.answer('confirmTwoFactorAuthTypeOtp', [21]);
  await f.account.confirmTwoFactor(kPassword, '000000');
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.management.codeInvalid']);
  assert.ok(byId(f.panel(), 'account-otp-secret'));   // still open for the next code
  f.fake.answer('confirmTwoFactorAuthTypeOtp', () => { kinds = [1]; return [0]; });
  await f.account.confirmTwoFactor(kPassword, '123456');
  assert.deepEqual(f.fake.callsOf('confirmTwoFactorAuthTypeOtp').at(-1).slice(0, 2), [kPassword, '123456']);
  assert.equal(byId(f.panel(), 'account-otp-secret'), null);
  assert.doesNotMatch(pageState(f.account), /JBSWY3DPEHPK3PXP/);
  assert.equal(textOf(byId(f.panel(), 'account-two-factor')), en['account.twoFactor.on']);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.twoFactor.enabled']);

  f.fake.answer('removeTwoFactorAuthType', () => { kinds = []; return [0]; });
  await f.account.removeTwoFactor(kPassword);
  assert.deepEqual(f.fake.callsOf('removeTwoFactorAuthType')[0].slice(0, 2), [kPassword, 1]);
  assert.equal(textOf(byId(f.panel(), 'account-two-factor')), en['account.twoFactor.off']);
  f.fake.answer('getTwoFactorAuthType', [109, []]);
  await f.account.loadTwoFactor();
  assert.equal(textOf(byId(f.panel(), 'account-two-factor')), en['account.twoFactor.unknown']);
  assert.equal(textOf(byId(f.panel(), 'account-message')), fill('account.twoFactor.readFailed', { code: 109 }));
  // A set-up closed without confirming forgets the secret.
  f.fake.answer('generateOtpSetupSecret', [0, 'SECRETTWO', '', '']);
  await f.account.setupTwoFactor(kPassword);
  byId(f.panel(), 'account-otp-close').props.onClick();
  assert.doesNotMatch(pageState(f.account), /SECRETTWO/);
});

test('backup key: shown once with a warning, copied without reading the clipboard, gone after closing', async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  f.account.open('backupKey');
  f.fake.answer('requestNewBackupKey', [17, '']);
  await f.account.requestBackupKey('wrong');
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.management.wrongPassword']);

  f.fake.answer('requestNewBackupKey', [0, 'BK-7Q2M-99XZ']);
  await f.account.requestBackupKey(kPassword);
  assert.deepEqual(f.fake.callsOf('requestNewBackupKey').at(-1).slice(0, 1), [kPassword]);
  let view = f.panel();
  assert.equal(textOf(byId(view, 'account-backup-key')), 'BK-7Q2M-99XZ');
  assert.match(textOf(view), new RegExp(en['account.backupKey.warning'].replace(/[.:]/g, '\\$&')));

  const written = [];
  const clipboard = { writeText: async (value) => { written.push(value); },
    readText: () => { throw new Error('the page must not read the clipboard'); } };
  await copyToClipboard(f.account, f.account.backupKey, clipboard);
  assert.deepEqual(written, ['BK-7Q2M-99XZ']);
  assert.match(textOf(f.panel()), new RegExp(en['account.backupKey.copied']));
  await copyToClipboard(f.account, 'x', { writeText: async () => { throw new Error('denied'); } });
  assert.match(textOf(f.panel()), new RegExp(en['account.backupKey.copyFailed'].replace(/[;.]/g, '\\$&')));

  byId(f.panel(), 'account-backup-close').props.onClick();
  view = f.panel();
  assert.equal(byId(view, 'account-backup-key'), null);
  assert.doesNotMatch(textOf(view), /BK-7Q2M/);
  assert.doesNotMatch(pageState(f.account), /BK-7Q2M/);
});

test('the sync-state line follows each idle report by its result, the switch-off, and a sign-out', async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  const line = () => byId(f.panel(), 'account-sync-state');
  assert.equal(line(), null);   // nothing reported yet
  f.fake.emit('onSyncUiStatus', 0, 12);   // idle before any run reported: still nothing known
  assert.equal(line(), null);
  const cases = [[4, 'synced'], [5, 'synced'], [7, 'synced'], [9, 'synced'], [8, 'limit'], [3, 'failed'], [2, 'failed'],
    [10, 'failed'], [0, 'failed']];
  for (const [error, key] of cases) {
    f.fake.emit('onSyncUiStatus', 0, error);
    assert.equal(textOf(line()), en[`account.sync.${key}`], `result ${error}`);
    assert.equal(line().props.role, 'status');
  }
  // Sealed under another key: the hint takes the line's place; the next idle run brings the line back.
  f.fake.emit('onSyncUiStatus', 1, 4);
  assert.equal(line(), null);
  assert.ok(byId(f.panel(), 'account-decrypt-failed'));
  f.fake.emit('onSyncUiStatus', 0, 4);
  assert.equal(byId(f.panel(), 'account-decrypt-failed'), null);
  assert.equal(textOf(line()), en['account.sync.synced']);
  f.fake.emit('onSyncUiStatus', 7, 4);   // no state of the sync side: ignored
  assert.equal(textOf(line()), en['account.sync.synced']);
  f.fake.emit('syncDeactivatedEvent');
  assert.equal(textOf(line()), en['account.sync.off']);
  f.report(0);
  await settle();
  assert.equal(byId(f.panel(), 'account-sync-state'), null);
  assert.equal(f.account.syncState, '');
});

test('an identity that does not verify is told under the signed-in account until one verifies or it signs out',
  async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  const line = () => byId(f.panel(), 'account-identity-unverified');
  assert.equal(line(), null);
  f.fake.emit('identity_not_verified');
  assert.equal(textOf(line()), en['account.identityUnverified']);
  // Signing in again by itself keeps the panel, and the line, until an identity verifies.
  f.report(1);
  f.report(2);
  await settle();
  assert.equal(textOf(line()), en['account.identityUnverified']);
  f.fake.emit('identity_verified');
  assert.equal(line(), null);
  f.fake.emit('identity_not_verified');
  f.report(0);
  await settle();
  await signIn(f, 1);
  assert.equal(line(), null);
});

test('items that cannot be opened: the backup key, or a reset behind a confirmation that shows the new key',
  async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  f.fake.emit('onSyncUiStatus', 1, 0);
  assert.equal(textOf(byId(f.panel(), 'account-decrypt-failed')), en['account.backupKey.decryptFailed']);
  f.account.open('backupKey');
  f.fake.answer('useBackupKey', [11]);
  await f.account.useBackupKey('BK-WRONG');
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.management.fallbackFailed']);
  f.fake.answer('useBackupKey', [10]);
  await f.account.useBackupKey('BK-RIGHT');
  assert.deepEqual(f.fake.callsOf('useBackupKey').map((a) => a[0]), ['BK-WRONG', 'BK-RIGHT']);
  assert.equal(byId(f.panel(), 'account-decrypt-failed'), null);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.backupKey.used']);
  // Any account answer that the key does not fit brings the hint back.
  f.fake.answer('useBackupKey', [9]);
  await f.account.useBackupKey('BK-OLD');
  assert.ok(byId(f.panel(), 'account-decrypt-failed'));

  f.fake.answer('startItemFallback', [10, 'BK-NEW-0001']);
  byId(f.panel(), 'account-fallback').props.onClick();
  assert.equal(f.fake.callsOf('startItemFallback').length, 0);   // asked first
  assert.equal(textOf(byId(f.panel(), 'account-fallback-text')), en['account.fallback.confirm']);
  byId(f.panel(), 'account-fallback-no').props.onClick();
  assert.ok(byId(f.panel(), 'account-fallback'));
  assert.equal(f.fake.callsOf('startItemFallback').length, 0);
  byId(f.panel(), 'account-fallback').props.onClick();
  byId(f.panel(), 'account-fallback-yes').props.onClick();
  await settle();
  await settle();
  assert.equal(f.fake.callsOf('startItemFallback').length, 1);
  assert.equal(textOf(byId(f.panel(), 'account-backup-key')), 'BK-NEW-0001');
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.fallback.done']);
  f.account.closeBackupKey();
  assert.doesNotMatch(pageState(f.account), /BK-NEW/);
  f.fake.answer('startItemFallback', [11, '']);
  await f.account.startItemFallback();
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.management.fallbackFailed']);
});

test('a signed-in account signing in again by itself keeps its panel and open form; a first sign-in shows the form', async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  f.account.open('username');
  for (const status of [1, 2]) {
    f.fake.emit('onAccountStatusChanged', status);
    await settle();
    assert.notEqual(byId(f.panel(), 'account-username-new'), null, `status ${status}: the open form stays`);
    assert.equal(byId(f.panel(), 'account-email'), null, `status ${status}: no sign-in form`);
  }
  assert.equal(textOf(byId(f.panel(), 'account-status')), en['account.status.signedIn']);
  f.fake.emit('onAccountStatusChanged', 1);
  assert.equal(textOf(byId(f.panel(), 'account-status')), en['account.status.signingIn']);
  // Signed out, a sign-in shows the sign-in form while it runs.
  f.fake.emit('onAccountStatusChanged', 0);
  f.fake.emit('onAccountStatusChanged', 1);
  await settle();
  assert.notEqual(byId(f.panel(), 'account-email'), null);
  assert.equal(byId(f.panel(), 'account-open-password'), null);
});

// A signed-in panel with its avatar form open; `avatars.list` is what the native side answers for the avatar.
async function avatarForm() {
  const f = fixture({ status: 2 });
  await f.account.load();
  const avatars = { list: [] };
  f.fake.answer('requestOwnMyvlAvatar', () => [avatars.list]);
  f.account.open('avatar');
  await settle();
  return { f, avatars };
}

test('avatar: chosen in the file dialog for every state, shown, refused or failed, deleted', async () => {
  const { f, avatars } = await avatarForm();
  assert.equal(byId(f.panel(), 'account-avatar'), null);
  assert.equal(byId(f.panel(), 'account-avatar-delete'), null);
  f.fake.answer('showFileDialog', [0, ['/home/amy/me.png']]);
  f.fake.answer('uploadAvatar', () => {
    avatars.list = [{ url: 'vlic://avatar/3', state: 3 }, { url: 'vlic://avatar/0', state: 0 }];
    return [22];
  });
  await f.account.chooseAvatar('Choose');
  assert.deepEqual(f.fake.callsOf('uploadAvatar')[0].slice(0, 2), ['/home/amy/me.png', [0, 1, 2, 3]]);
  assert.equal(byId(f.panel(), 'account-avatar').props.src, 'vlic://avatar/0');
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.avatar.uploaded']);
  for (const [code, key] of [[13, 'account.management.notAllowed'], [19, 'account.management.uploadFailed']]) {
    f.fake.answer('uploadAvatar', [code]);
    await f.account.chooseAvatar('Choose');
    assert.equal(textOf(byId(f.panel(), 'account-message')), en[key], `code ${code}`);
  }
  // The dialog closed without a choice: nothing is sent.
  f.fake.answer('showFileDialog', [0, []]);
  await f.account.chooseAvatar('Choose');
  assert.equal(f.fake.callsOf('uploadAvatar').length, 3);
  f.fake.answer('deleteAvatar', () => { avatars.list = []; return [22]; });
  await f.account.deleteAvatar();
  assert.deepEqual(f.fake.callsOf('deleteAvatar')[0].slice(0, 1), [[0, 1, 2, 3]]);
  assert.equal(byId(f.panel(), 'account-avatar'), null);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.avatar.deleted']);
});

test('avatar: the sign-in after an upload brings the new one, shown while its form is open; an older read is dropped', async () => {
  const { f, avatars } = await avatarForm();
  // The upload is answered before the service's signed avatar arrives with the sign-in that follows it.
  f.fake.answer('showFileDialog', [0, ['/home/amy/me.png']]);
  f.fake.answer('uploadAvatar', [22]);
  await f.account.chooseAvatar('Choose');
  assert.equal(byId(f.panel(), 'account-avatar'), null);
  avatars.list = [{ url: 'vlic://avatar/new', state: 0 }];
  f.fake.emit('onAccountStatusChanged', 1);
  f.fake.emit('onAccountStatusChanged', 2);
  await settle();
  assert.equal(byId(f.panel(), 'account-avatar').props.src, 'vlic://avatar/new');
  // A read the sign-in started, answered after the one the deletion made, does not bring the images back.
  const held = [];
  f.fake.answer('requestOwnMyvlAvatar', (args) => { held.push(args.at(-1)); });
  f.fake.emit('onAccountStatusChanged', 1);
  f.fake.emit('onAccountStatusChanged', 2);
  f.fake.answer('deleteAvatar', [22]);
  const deleted = f.account.deleteAvatar();
  await settle();
  assert.equal(held.length, 2);
  held[1]([]);
  await deleted;
  held[0]([{ url: 'vlic://avatar/new', state: 0 }]);
  await settle();
  assert.equal(byId(f.panel(), 'account-avatar'), null);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.avatar.deleted']);
  f.fake.answer('requestOwnMyvlAvatar', () => [avatars.list]);
  // With the form closed, a sign-in asks for nothing.
  f.account.open('');
  const asked = f.fake.callsOf('requestOwnMyvlAvatar').length;
  f.fake.emit('onAccountStatusChanged', 1);
  f.fake.emit('onAccountStatusChanged', 2);
  await settle();
  assert.equal(f.fake.callsOf('requestOwnMyvlAvatar').length, asked);
});

test('the notices in the window: a used sign-in token, an update asked for or required, a used identity kept', () => {
  const f = fixture({ status: 2 });
  const notices = () => AccountNotices({ account: f.account });
  assert.equal(notices(), null);
  f.fake.emit('auth_token_used');
  assert.match(textOf(byId(notices(), 'account-notices')),
    new RegExp(en['account.notice.authTokenUsed'].replace(/[.']/g, '.')));
  f.fake.emit('myvlUpdateEvent', 0);
  assert.match(textOf(byId(notices(), 'account-notices')), new RegExp(en['account.notice.updateAsked']));
  f.fake.emit('myvlUpdateEvent', 1);
  assert.match(textOf(byId(notices(), 'account-notices')), new RegExp(en['account.notice.updateRequired']));
  f.fake.emit('identityKeptEvent', 'Trips');
  assert.ok(textOf(byId(notices(), 'account-notices')).includes(
    en['account.notice.identityKept'].replace('{name}', 'Trips')));
  f.account.dismissNotices();
  assert.equal(byId(notices(), 'account-notices'), null);
});

test('a sign-in that gave this installation the account\'s default identity says so, two of one name told apart', () => {
  const f = fixture({ status: 2 });
  const notices = () => textOf(byId(AccountNotices({ account: f.account }), 'account-notices'));
  const withId = (name, id) => fill('account.notice.identityWithId', { name, id });
  f.fake.emit('defaultIdentityChangedEvent', { before: 'Default', beforeId: '77de01aa', after: 'Default',
    afterId: '3f2a9c1b' });
  assert.ok(notices().includes(fill('account.notice.defaultChanged',
    { after: withId('Default', '3f2a9c1b'), before: withId('Default', '77de01aa') })), notices());
  f.account.dismissNotices();
  f.fake.emit('defaultIdentityChangedEvent', { before: 'Mine', beforeId: '77de01aa', after: 'Work', afterId: '3f2a' });
  assert.ok(notices().includes(fill('account.notice.defaultChanged', { after: 'Work', before: 'Mine' })), notices());
  f.fake.emit('defaultIdentityChangedEvent', 'not a change');   // ignored
  assert.ok(notices().includes('Work'));
});

test('a sign-out with changes the account has not got asks first, listing them, and drops them only when told',
  async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  const unsent = [{ type: kItemKinds.indexOf('bookmark'), name: 'Team', change: 1 },
    { type: kItemKinds.indexOf('identity'), name: 'Trips', change: 0 },
    { type: kItemKinds.indexOf('settings'), name: '', change: 1 },
    { type: 99, name: 'unknown kind', change: 1 }];
  f.fake.answer('logoutAccount', [kChangesNotUploaded]);
  f.fake.answer('getUnsentItemChanges', [unsent]);
  f.fake.answer('logoutAccountDroppingChanges', () => { f.report(0); return [0]; });
  byId(f.panel(), 'account-sign-out').props.onClick();
  await settle();
  const question = byId(f.panel(), 'account-unsent');
  assert.ok(question, 'the question shows');
  const kind = (k) => en[`account.unsent.kind.${k}`];
  const lines = elementsOf(question).filter((n) => n.type === 'li').map(textOf);
  assert.deepEqual(lines, [
    fill('account.unsent.changed', { item: fill('account.unsent.named', { kind: kind('bookmark'), name: 'Team' }) }),
    fill('account.unsent.added', { item: fill('account.unsent.named', { kind: kind('identity'), name: 'Trips' }) }),
    fill('account.unsent.changed', { item: kind('settings') })]);
  assert.equal(f.account.status, 2, 'still signed in');
  assert.equal(byId(f.panel(), 'account-sign-out').props.disabled, true);
  // The safe answer first, with the focus: a stray Return drops nothing.
  const choices = elementsOf(question).filter((n) => n.type === 'button');
  assert.deepEqual(choices.map((b) => b.props.id), ['account-stay-signed-in', 'account-sign-out-anyway']);
  assert.equal(choices[0].ref, focusOnce);

  // Staying drops nothing and closes the question; asked again, the person signs out dropping them.
  byId(f.panel(), 'account-stay-signed-in').props.onClick();
  assert.equal(byId(f.panel(), 'account-unsent'), null);
  assert.equal(f.fake.callsOf('logoutAccountDroppingChanges').length, 0);
  byId(f.panel(), 'account-sign-out').props.onClick();
  await settle();
  byId(f.panel(), 'account-sign-out-anyway').props.onClick();
  await settle();
  assert.equal(f.fake.callsOf('logoutAccountDroppingChanges').length, 1);
  assert.equal(f.account.status, 0);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.signedOutNow']);

  // The changes went up while the page read them: nothing to ask, the sign-out is asked again.
  const g = fixture({ status: 2 });
  await g.account.load();
  const answers = [kChangesNotUploaded, 0];
  g.fake.answer('logoutAccount', () => [answers.shift()]);
  g.fake.answer('getUnsentItemChanges', [[]]);
  await g.account.signOut();
  assert.equal(g.fake.callsOf('logoutAccount').length, 2);
  assert.equal(byId(g.panel(), 'account-unsent'), null);
  assert.equal(textOf(byId(g.panel(), 'account-message')), en['account.signedOutNow']);
});

test('"Sign out and drop them" names what the list showed; more unsent now is refused and the list shown again', async () => {
  const f = fixture({ status: 2 });
  await f.account.load();
  const bookmark = kItemKinds.indexOf('bookmark');
  const guild = { type: bookmark, name: 'Guild', change: 0, id: 'guild-added' };
  const raid = { type: bookmark, name: 'Raid night', change: 0, id: 'raid-added' };
  const lists = [[guild], [guild, raid]];
  f.fake.answer('logoutAccount', [kChangesNotUploaded]);
  f.fake.answer('getUnsentItemChanges', () => [lists.shift()]);
  f.fake.answer('logoutAccountDroppingChanges', ([named]) => {
    if (named.includes('raid-added')) {
      f.report(0);
      return [0];
    }
    return [kChangesNotUploaded];
  });
  await f.account.signOut();
  // "Raid night" is saved while the question shows "Guild" only: the drop names Guild and is refused.
  byId(f.panel(), 'account-sign-out-anyway').props.onClick();
  await settle();
  assert.deepEqual(f.fake.callsOf('logoutAccountDroppingChanges')[0][0], ['guild-added']);
  assert.equal(f.account.status, 2, 'still signed in');
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.unsent.more']);
  const lines = elementsOf(byId(f.panel(), 'account-unsent')).filter((n) => n.type === 'li').map(textOf);
  assert.equal(lines.length, 2, 'both changes are named now');
  byId(f.panel(), 'account-sign-out-anyway').props.onClick();
  await settle();
  assert.deepEqual(f.fake.callsOf('logoutAccountDroppingChanges')[1][0], ['guild-added', 'raid-added']);
  assert.equal(f.account.status, 0);
});

test('a sign-in to another account while the stored one has unsent changes lists them and asks first', async () => {
  const f = fixture({ status: 1 });
  await f.account.load();
  const guild = { type: kItemKinds.indexOf('bookmark'), name: 'Guild', change: 0, id: 'guild-added' };
  f.fake.answer('loginAccount', [kStoredChangesUnsent, '']);
  f.fake.answer('getUnsentItemChanges', [[guild]]);
  f.fake.answer('logoutAccountDroppingChanges', () => {
    f.report(0);
    return [0];
  });
  await f.account.signIn('b@example.org', 'password-of-b');
  const question = byId(f.panel(), 'account-unsent');
  assert.ok(question, 'the stored account\'s changes are listed at the sign-in form');
  assert.equal(textOf(byId(question, 'account-unsent-ask')), en['account.unsent.askAtSignIn']);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.login.storedChangesUnsent']);
  // Kept: nothing dropped, nothing signed in.
  byId(f.panel(), 'account-stay-signed-in').props.onClick();
  assert.equal(byId(f.panel(), 'account-unsent'), null);
  assert.equal(f.fake.callsOf('logoutAccountDroppingChanges').length, 0);
  // Asked again and dropped: the drop names Guild, and the person signs in again.
  await f.account.signIn('b@example.org', 'password-of-b');
  byId(f.panel(), 'account-sign-out-anyway').props.onClick();
  await settle();
  assert.deepEqual(f.fake.callsOf('logoutAccountDroppingChanges')[0][0], ['guild-added']);
  assert.equal(textOf(byId(f.panel(), 'account-message')), en['account.unsent.droppedSignInAgain']);
});

test('no password, code or key stays in the page\'s state or its fields after a call returns', async () => {
  const f = fixture({ status: 0 });
  f.fake.answer('loginAccount', [3, '']);
  f.fake.answer('createAccount', [4]);
  f.fake.answer('changePassword', [3, 17]);
  f.fake.answer('changeUsername', [17]);
  f.fake.answer('validatePassword', [3]);
  f.fake.answer('requestNewBackupKey', [17, '']);
  f.fake.answer('useBackupKey', [11]);
  f.fake.answer('generateOtpSetupSecret', [7, '', '', '']);
  f.fake.answer('confirmTwoFactorAuthTypeOtp', [21]);
  f.fake.answer('removeTwoFactorAuthType', [7]);
  await f.account.signIn('amy@example.com', kPassword, '654321');
  await f.account.gradePassword(kPassword);
  await f.account.createAccount('amy@example.com', 'amy', kPassword);
  await f.account.changePassword(kPassword, `${kPassword}-next`);
  await f.account.changeUsername(kPassword, 'amelia');
  await f.account.requestBackupKey(kPassword);
  await f.account.useBackupKey('BK-TYPED-IN');
  await f.account.setupTwoFactor(kPassword);
  await f.account.confirmTwoFactor(kPassword, '654321');
  await f.account.removeTwoFactor(kPassword);
  assert.equal(f.fake.calls.filter((c) => c.args.includes(kPassword)).length, 9);   // each went out
  const state = pageState(f.account);
  for (const secret of [kPassword, '654321', 'BK-TYPED-IN']) assert.ok(!state.includes(secret), secret);

  // The form's secret fields are emptied once its call returned, also when the call failed.
  const field = (name, value, type = 'password') => ({ name, value, type });
  const form = { elements: [field('email', 'amy@example.com', 'email'), field('password', kPassword),
    field('code', '123456', 'text'), field('', 'button'), { name: 'keep', value: 'on', type: 'checkbox', checked: false }] };
  let seen = null;
  await submitForm(form, async (values) => { seen = values; });
  // A switch gives whether it is on (its value is "on" either way).
  assert.deepEqual(seen, { email: 'amy@example.com', password: kPassword, code: '123456', keep: false });
  assert.deepEqual(form.elements.map((e) => e.value), ['amy@example.com', '', '', 'button', 'on']);
  const again = { elements: [field('current', 'a'), field('next', 'b'), field('key', 'c', 'text'),
    field('username', 'amy')] };
  await assert.rejects(submitForm(again, async () => { throw new Error('refused'); }));
  assert.deepEqual(again.elements.map((e) => e.value), ['', '', '', 'amy']);
  // Every secret field is one the form empties and the test hook leaves out of its picture.
  const view = f.panel();
  const inputs = elementsOf(view).filter((n) => n.type === 'input');
  assert.ok(inputs.length >= 2);
  for (const input of inputs.filter((n) => n.props.name !== 'email' && n.props.name !== 'username')) {
    assert.equal(input.props['data-secret'], true, input.props.id);
    assert.equal(input.props.value, undefined, input.props.id);   // never a value from page state
  }
});

test('user names with markup and e-mails with quotes are shown as text', async () => {
  const hostile = '<img src=x onerror=alert(1)><b>amy</b>';
  const email = '"amy\\"<script>"@example.com';
  const f = fixture({ status: 2, username: hostile, email });
  await f.account.load();
  const nodes = flatten(f.panel());
  assert.ok(nodes.includes(hostile));
  assert.ok(nodes.includes(email));
  assert.equal(nodes.filter((n) => typeof n === 'object' && ['img', 'b', 'script'].includes(n.type)).length, 0);
  assert.equal(textOf(byId(f.panel(), 'account-username')), hostile);
  assert.equal(textOf(byId(f.panel(), 'account-email-shown')), email);
  // A secret with markup in it is text too.
  f.fake.answer('requestNewBackupKey', [0, '<i>key</i>']);
  await f.account.requestBackupKey(kPassword);
  assert.equal(textOf(byId(f.panel(), 'account-backup-key')), '<i>key</i>');
});
