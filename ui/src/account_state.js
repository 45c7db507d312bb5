// The account as the page sees it: the state the native side reports, the user name and e-mail, and the
// outcome of each account action (sign-in, create, password, user name, two-factor, backup key, avatar,
// badges) as a text key of locales/. Knows nothing of the DOM; the settings' account panel subscribes.
//
// Secrets (passwords, one-time codes, backup keys typed in) are arguments of a call and nothing more: the
// model never stores them. The two secrets the service hands out (a new backup key, a two-factor secret) are
// held only while their dialog is open and dropped when it closes.
import { Observable, runAction } from './observable.js';
import { Kind } from './ends.js';
import { FormDrafts } from './form_drafts.js';

// The account manager's states, in the order of its numbers.
export const kStatusNames = ['signedOut', 'signingIn', 'signedIn', 'updatingKeys', 'offline'];
export const AccountStatus = { SignedOut: 0, SigningIn: 1, SignedIn: 2, UpdatingKeys: 3, Offline: 4 };

// The answers of a sign-in whose request went out.
const kLoginResults = { 1: 'ok', 2: 'offline', 3: 'failed', 4: 'emailPending', 6: 'codeRequired', 7: 'codeInvalid',
  8: 'deviceMissing', 9: 'secretMissing', 10: 'renewalInvalid', 11: 'blocked', 12: 'other' };
// The refusals given before any request went out (the same numbers mean other things there).
const kLoginRefusals = { 1: 'notInitialized', 2: 'offline', 3: 'invalidItem', 4: 'unableToSerialize',
  5: 'propertyNotSet', 6: 'invalidData', 7: 'invalidPassword', 8: 'inProcess', 9: 'requestTriggered' };
export const kCodeRequired = 6;
export const kEmailPending = 4;
// logoutAccount's answer when what was changed here has not reached the account (still signed in).
export const kChangesNotUploaded = 1;
// loginAccount's refusal when the account stored here has changes not sent, which another account's sign-in drops.
export const kStoredChangesUnsent = 100;
// The item types of an unsent change, in the order of their numbers.
export const kItemKinds = ['bookmark', 'identity', 'whisperList', 'hotkeyProfile', 'addOn', 'settings', 'folder',
  'chatGroup', 'contact'];
const kChangeNames = ['added', 'changed', 'deleted'];

export const kManagementNames = ['ok', 'connectionError', 'critical', 'added', 'emailTaken', 'changed', 'changeFailed',
  'loginFailed', 'collision', 'invalidKey', 'fallbackDone', 'fallbackFailed', 'emailInvalid', 'notAllowed', 'blocked',
  'usernameTaken', 'invalidUsername', 'wrongPassword', 'invalidState', 'uploadFailed', 'invalidInput', 'codeInvalid',
  'unknown'];
const M = Object.fromEntries(kManagementNames.map((name, value) => [name, value]));

export const kGradeNames = ['accepted', 'tooShort', 'weak', 'good', 'strong', 'tooLong', 'invalidEmail', 'invalidChar'];
// Grades that stop a password from being used.
const kRefusedGrades = new Set([1, 5, 7]);

// The account service's two-factor kind of an authenticator app.
export const kAuthTypeOtp = 1;
// Avatar states as the page numbers them: online, away, do not disturb, offline.
export const kAvatarStates = [0, 1, 2, 3];

// The answers of a badge code's redemption, in the order of their numbers.
export const kRedeemNames = ['redeemed', 'connection', 'critical', 'tryLater', 'invalidCode', 'alreadyPresent'];
// Other clients see at most this many of a client's badges, and an account that never chose shows its newest
// this many: a choice holds no more.
export const kMostShownBadges = 3;

// A message: a text key, its values and whether it reports a failure.
const message = (key, values = {}, error = true) => ({ key, values, error });

export function statusKey(status) {
  return Number.isInteger(status) && status >= 0 && status < kStatusNames.length
    ? `account.status.${kStatusNames[status]}` : 'account.status.unknown';
}

// The text of a sign-in answer. `sent`: the answer followed a request to the service (the account's state
// moved after the call); otherwise low numbers are the sync layer's refusals. Code 6 is the service asking for
// the one-time code in either case: the page never sends the empty fields the refusal 6 is for.
export function loginMessage(code, sent) {
  if (code === kCodeRequired) return message('account.login.codeRequired');
  if (sent && kLoginResults[code]) return message(`account.login.${kLoginResults[code]}`);
  if (!sent && kLoginRefusals[code]) return message(`account.refusal.${kLoginRefusals[code]}`);
  if (kLoginResults[code]) return message(`account.login.${kLoginResults[code]}`);
  return message('account.login.code', { code });
}

export function managementMessage(code) {
  const name = kManagementNames[code];
  return name && Number.isInteger(code)
    ? message(`account.management.${name}`) : message('account.management.code', { code });
}

// The text of a redemption's answer; only 0 is a success.
export function redeemMessage(code) {
  const name = Number.isInteger(code) ? kRedeemNames[code] : undefined;
  if (!name) return message('account.badges.code', { code });
  return message(`account.badges.${name}`, {}, code !== 0);
}

export function gradeKey(grade) {
  const name = Number.isInteger(grade) ? kGradeNames[grade] : undefined;
  return name ? `account.grade.${name}` : 'account.grade.unknown';
}

const text = (value) => (typeof value === 'string' ? value : '');

// The native side's list of unsent changes: each {kind, name, change} of a known type and change.
function parseUnsent(list) {
  return (Array.isArray(list) ? list : []).filter((c) => c && Number.isInteger(c.type) && kItemKinds[c.type]
    && Number.isInteger(c.change) && kChangeNames[c.change])
    .map((c) => ({ kind: kItemKinds[c.type], name: text(c.name), change: kChangeNames[c.change], id: text(c.id) }));
}

export class Account extends Observable {
  constructor(api) {
    super();
    this.api = api;
    this.status = null;           // the account manager's state, null until known
    this.username = '';
    this.email = '';
    this.busy = '';               // the action whose answer is awaited ('' none)
    this.message = null;          // the last action's outcome: {key, values, error}
    this.needsCode = false;       // the service asked for the one-time code
    this.activationEmail = '';    // the address a resend of the activation mail goes to ('' none offered)
    this.grade = null;            // the live grade of the password being typed
    this.backupKey = '';          // a new backup key, shown once while its dialog is open
    this.otpSecret = '';          // the two-factor secret, shown while its set-up is open
    this.twoFactor = null;        // the account's two-factor kinds (numbers), null until read
    this.avatar = '';             // the address of the own avatar (online state), '' none
    this.uploadingAvatar = false; // an upload of the own avatar waits for the service
    this.badges = null;           // the account's badges {uuid, name, description, url}, oldest first; null until read
    this.shownBadges = [];        // the uuids of the badges shown on voice servers, in their order
    this.brokenImages = new Set();   // badge image addresses that did not load since the list was read
    this.authTokenUsed = false;   // the service told that the account's token was used
    this.keptIdentity = '';       // the identity made at a sign-out that a sign-in kept, as it was used ('' none)
    this.defaultChanged = null;   // a sign-in's new default identity: {before, after}, each {name, id}; null none
    this.unsent = null;           // what a sign-out would drop, waiting for the person's word: [{kind, name, change, id}]
    this.unsentAtSignIn = false;  // the list is the stored account's, which another account's sign-in would drop
    this.identityUnverified = false;  // the account's identity did not verify; it is asked for again later
    this.updateRequest = null;    // 0 a client update is asked for, 1 required
    this.decryptFailed = false;   // the account's items cannot be opened with this installation's key
    this.resigning = false;       // a signed-in account signing in again by itself
    this.itemsUnreadable = false; // items are stored that this run cannot read: nothing is stored over them
    this.itemsSetAside = '';      // the copy that keeps items no keyring's secret opens any more ('' none)
    this.settling = [];           // what waits for a state report that ends a sign-in under way
    this.syncState = '';          // how the last synchronisation ended: 'synced', 'limit', 'failed', 'off' ('' not known)
    this.waiting = 0;             // the changes made here that have not reached the account yet
    this.waitingReads = 0;        // the latest count asked for; an older answer is dropped
    this.form = '';               // the open form of the panel ('' none)
    this.typed = new FormDrafts();   // what was typed into the panel's forms, secrets apart, until sent or closed
    this.confirmingFallback = false;   // the item reset waits for the person's word
    this.copied = '';             // the backup key's copy: '' not tried, 'ok', 'failed'
    this.statusEvents = 0;        // counts state reports, so a sign-in's answer knows a request went out
    this.grades = 0;              // the latest grade asked for; older answers are dropped
    this.badgeReads = 0;          // the latest badge list asked for; older answers are dropped
    this.avatarReads = 0;         // the same for the own avatar
    api.on('onAccountStatusChanged', (status) => this.onStatus(status));
    api.on('auth_token_used', () => { this.authTokenUsed = true; this.notify(); });
    api.on('identityKeptEvent', (name) => { this.keptIdentity = text(name); this.notify(); });
    api.on('defaultIdentityChangedEvent', (change) => {
      if (!change || typeof change !== 'object') return;
      this.defaultChanged = { before: { name: text(change.before), id: text(change.beforeId) },
        after: { name: text(change.after), id: text(change.afterId) } };
      this.notify();
    });
    api.on('identity_not_verified', () => { this.identityUnverified = true; this.notify(); });
    api.on('identity_verified', () => { this.identityUnverified = false; this.notify(); });
    api.on('myvlUpdateEvent', (request) => {
      this.updateRequest = request === 1 ? 1 : 0;
      this.notify();
    });
    api.on('onSyncUiStatus', (state, error) => this.onSyncStatus(state, error));
    // What waits to be sent changes with every item change and every run.
    for (const name of ['bookmarksChangedEvent', 'identitiesChangedEvent', 'whisperlistsChangedEvent',
      'hotkeyProfilesChangedEvent', 'contactsChangedEvent']) {
      api.on(name, () => this.countWaiting());
    }
    api.on('syncDeactivatedEvent', () => {
      this.syncState = 'off';
      this.notify();
    });
    // The account's badges or the catalogue changed (a redemption, a sign-in): read again while they are shown.
    api.on('onNewBadgeInfoAvailable', () => {
      if (this.form === 'badges') this.loadBadges().catch(() => {});
    });
  }

  get signedIn() {
    return this.status === AccountStatus.SignedIn || this.status === AccountStatus.Offline;
  }

  async load() {
    // Not waited for: the panel is whole without it.
    this.api.call('areStoredItemsUnreadable').then(([unreadable]) => {
      this.itemsUnreadable = unreadable === true;
      this.notify();
    }).catch(() => {});
    this.api.call('getStoredItemsSetAside').then(([copy]) => {
      this.itemsSetAside = text(copy);
      this.notify();
    }).catch(() => {});
    // A report that comes while the read is on its way is newer than the read's answer, which then does not
    // take it back (a kept session that finished signing in meanwhile would show "signing in" for good).
    const reports = this.statusEvents;
    const [status] = await this.api.call('getMyvlAccountState');
    if (this.statusEvents === reports) this.status = Number.isInteger(status) ? status : null;
    await this.loadNames();
  }

  // Resolves once the account's state is not "signing in" (at once when it is not now), as its reports tell.
  settled() {
    if (this.status !== AccountStatus.SigningIn) return Promise.resolve();
    return new Promise((resolve) => this.settling.push(resolve));
  }

  async loadNames() {
    const [[username], [email]] = await Promise.all([this.api.call('getAccountUsername'),
      this.api.call('getAccountEmail')]);
    this.username = text(username);
    this.email = text(email);
    this.notify();
  }

  // A synchronisation run went idle (state 0) with the sync side's last result, or found the items sealed under
  // another key (state 1). The results: 4 in sync, 5 items exchanged, 7 collisions settled by the rules, 9 an
  // earlier overlimit solved; 8 the account's item limit reached; 12 nothing reported yet; any other a failed run.
  onSyncStatus(state, error) {
    if (state !== 0 && state !== 1) return;
    this.decryptFailed = state === 1;
    if (state === 0 && error !== 12) {
      this.syncState = [4, 5, 7, 9].includes(error) ? 'synced' : error === 8 ? 'limit' : 'failed';
    }
    this.notify();
    this.countWaiting();
  }

  // Reads how many changes made here wait to be sent (while signed in; none otherwise).
  countWaiting() {
    const asked = ++this.waitingReads;
    if (!this.signedIn) {
      if (this.waiting !== 0) {
        this.waiting = 0;
        this.notify();
      }
      return Promise.resolve();
    }
    return this.api.call('getUnsentItemChanges').then(([list]) => {
      if (asked !== this.waitingReads) return;
      const waiting = parseUnsent(list).length;
      if (waiting === this.waiting) return;
      this.waiting = waiting;
      this.notify();
    }).catch(() => {});
  }

  onStatus(status) {
    if (!Number.isInteger(status)) return;
    this.statusEvents += 1;
    const was = this.status;
    this.status = status;
    if (status !== AccountStatus.SigningIn) this.settling.splice(0).forEach((resolve) => resolve());
    // The account signs in again by itself (after a password or avatar change, a push notice): the panel stays
    // the signed-in one, so what is open or being typed there is not taken away for a moment.
    this.resigning = status === AccountStatus.SigningIn && (this.resigning || (this.username !== '' &&
      [AccountStatus.SignedIn, AccountStatus.Offline, AccountStatus.UpdatingKeys].includes(was)));
    if (status === AccountStatus.SignedOut) {
      this.username = '';
      this.email = '';
      this.twoFactor = null;
      this.avatar = '';
      this.badges = null;
      this.shownBadges = [];
      this.form = '';
      this.otpSecret = '';
      this.syncState = '';
      this.identityUnverified = false;
      this.unsent = null;
    }
    this.notify();
    if (status !== was) this.countWaiting();
    if (status !== was && (status === AccountStatus.SignedIn || status === AccountStatus.Offline)) {
      this.loadNames().catch(() => {});
      // An upload or a removal is followed by a sign-in, which brings the avatar the service signed.
      if (this.form === 'avatar') this.loadAvatar().catch(() => {});
    }
  }

  // Opens one of the panel's forms; the two-factor state, the avatar and the badges are read when theirs opens.
  open(form) {
    if (form !== this.form) this.typed.clear();
    this.form = form;
    this.message = null;
    this.confirmingFallback = false;
    this.forgetGrade();
    this.notify();
    if (form === 'twoFactor') this.loadTwoFactor().catch(() => {});
    if (form === 'avatar') this.loadAvatar().catch(() => {});
    if (form === 'badges') this.loadBadges().catch(() => {});
  }

  confirmFallback(asking) {
    this.confirmingFallback = asking;
    this.notify();
  }

  setCopied(state) {
    this.copied = state;
    this.notify();
  }

  // Runs one action: marks it busy, clears the last outcome, shows what `work` answers (a message or null).
  run(name, work) {
    return runAction(this, name, async () => {
      const outcome = await work();
      if (outcome && outcome.key === 'account.management.invalidKey') this.decryptFailed = true;
      return outcome;
    }, (reason) => message('account.failed', { reason }));
  }

  signIn(email, password, code = '') {
    if (email === '' || password === '') return this.run('signIn', async () => message('account.login.missing'));
    return this.run('signIn', async () => {
      const events = this.statusEvents;
      const [answer, key] = await this.api.call('loginAccount', email, password, this.needsCode ? code : '');
      const sent = this.statusEvents !== events;
      // A backup key the service handed out with the sign-in is shown once: it cannot hand it out again.
      if (text(key) !== '') {
        this.backupKey = key;
        this.copied = '';
      }
      this.activationEmail = answer === kEmailPending && sent ? email : '';
      if (answer === 1) {
        // 1 is also the sync layer's "not initialised": the account's state tells which one came. A sign-in
        // that made a new identity signs in again at once (signed in, signing in, signed in): a read in that
        // gap, or older than a report, does not decide; the reports do, once the sign-in under way ends.
        const reports = this.statusEvents;
        const [status] = await this.api.call('getMyvlAccountState');
        if (Number.isInteger(status) && this.statusEvents === reports) this.status = status;
        await this.settled();
        if (this.signedIn) {
          this.needsCode = false;
          await this.loadNames();
          // The panel's status says it ("Signed in"): a line saying it again would stand right below it.
          return null;
        }
        return message('account.refusal.notInitialized');
      }
      if (answer === kCodeRequired) this.needsCode = true;
      if (answer === kStoredChangesUnsent) {
        // The sign-out's road for the account stored here: its changes are listed, and go only on the person's word.
        const [list] = await this.api.call('getUnsentItemChanges');
        this.unsent = parseUnsent(list);
        this.unsentAtSignIn = this.unsent.length > 0;
        if (this.unsent.length === 0) this.unsent = null;
        return message('account.login.storedChangesUnsent');
      }
      return loginMessage(answer, sent);
    });
  }

  // Signs out once what was changed here reached the account (the native side sends it first). When it cannot
  // go up, nothing is dropped: the panel lists what a sign-out would lose and asks (signOutAnyway, stay()).
  signOut() {
    return this.run('signOut', async () => {
      this.unsent = null;
      const [code] = await this.api.call('logoutAccount');
      if (code === kChangesNotUploaded) {
        const [list] = await this.api.call('getUnsentItemChanges');
        this.unsent = parseUnsent(list);
        if (this.unsent.length > 0) return null;
        // Sent meanwhile: nothing is lost now.
        this.unsent = null;
        const [again] = await this.api.call('logoutAccount');
        if (again === kChangesNotUploaded) return message('account.unsent.failed');
      }
      return this.signedOutNow();
    });
  }

  // Signs out dropping what has not reached the account; the person said so for the changes the list showed,
  // and only those go: when more is unsent now, the native side refuses (still signed in) and the list is shown
  // again with what came since.
  signOutAnyway() {
    const shown = (this.unsent || []).map((c) => c.id);
    const atSignIn = this.unsentAtSignIn;
    this.unsent = null;
    this.unsentAtSignIn = false;
    return this.run('signOut', async () => {
      const [code] = await this.api.call('logoutAccountDroppingChanges', shown);
      if (code === kChangesNotUploaded) {
        const [list] = await this.api.call('getUnsentItemChanges');
        this.unsent = parseUnsent(list);
        this.unsentAtSignIn = atSignIn && this.unsent.length > 0;
        return this.unsent.length > 0 ? message('account.unsent.more') : message('account.unsent.failed');
      }
      if (atSignIn) return message('account.unsent.droppedSignInAgain', {}, false);
      return this.signedOutNow();
    });
  }

  stay() {
    this.unsent = null;
    this.unsentAtSignIn = false;
    this.notify();
  }

  signedOutNow() {
    this.needsCode = false;
    this.activationEmail = '';
    return message('account.signedOutNow', {}, false);
  }

  resendActivation() {
    const email = this.activationEmail;
    if (email === '') return Promise.resolve();
    return this.run('resend', async () => {
      const [code] = await this.api.call('resendActivation', email);
      return code === 0 ? message('account.activationSent', { email }, false)
        : message('account.activationFailed', { code });
    });
  }

  // The live grade of a password being typed; an answer to an older text is dropped.
  async gradePassword(password) {
    const asked = ++this.grades;
    if (password === '') {
      this.grade = null;
      this.notify();
      return;
    }
    const [grade] = await this.api.call('validatePassword', password);
    if (asked !== this.grades) return;
    this.grade = Number.isInteger(grade) ? grade : null;
    this.notify();
  }

  forgetGrade() {
    this.grades += 1;
    this.grade = null;
  }

  createAccount(email, username, password) {
    return this.run('create', async () => {
      this.forgetGrade();
      const [code] = await this.api.call('createAccount', email, username, password);
      if (code === M.added || code === M.ok) {
        this.activationEmail = email;
        return message('account.created', { email }, false);
      }
      return managementMessage(code);
    });
  }

  changePassword(current, next) {
    return this.run('password', async () => {
      this.forgetGrade();
      const [grade, code] = await this.api.call('changePassword', current, next);
      if (code === M.changed || code === M.ok) return message('account.passwordChanged', {}, false);
      if (kRefusedGrades.has(grade)) return message(gradeKey(grade));
      return managementMessage(code);
    });
  }

  changeUsername(password, username) {
    return this.run('username', async () => {
      const [code] = await this.api.call('changeUsername', password, username);
      if (code !== M.changed && code !== M.ok) return managementMessage(code);
      await this.loadNames();
      return message('account.usernameChanged', { name: this.username }, false);
    });
  }

  loadTwoFactor() {
    return this.api.call('getTwoFactorAuthType').then(([code, kinds]) => {
      this.twoFactor = code === 0 && Array.isArray(kinds) ? kinds.filter(Number.isInteger) : null;
      if (code !== 0) this.message = message('account.twoFactor.readFailed', { code });
      this.notify();
    });
  }

  setupTwoFactor(password) {
    return this.run('twoFactor', async () => {
      const [code, secret] = await this.api.call('generateOtpSetupSecret', password);
      if (code !== M.ok || text(secret) === '') return managementMessage(code);
      this.otpSecret = secret;
      return null;
    });
  }

  confirmTwoFactor(password, otp) {
    return this.run('twoFactor', async () => {
      const [code] = await this.api.call('confirmTwoFactorAuthTypeOtp', password, otp);
      if (code !== M.ok) return managementMessage(code);
      this.otpSecret = '';
      await this.loadTwoFactor();
      return message('account.twoFactor.enabled', {}, false);
    });
  }

  closeTwoFactorSetup() {
    this.otpSecret = '';
    this.notify();
  }

  removeTwoFactor(password) {
    return this.run('twoFactor', async () => {
      const [code] = await this.api.call('removeTwoFactorAuthType', password, kAuthTypeOtp);
      if (code !== M.ok) return managementMessage(code);
      await this.loadTwoFactor();
      return message('account.twoFactor.removed', {}, false);
    });
  }

  requestBackupKey(password) {
    return this.run('backupKey', async () => {
      const [code, key] = await this.api.call('requestNewBackupKey', password);
      // A key that came is shown whatever the code: the service cannot hand it out again.
      if (text(key) !== '') {
        this.backupKey = key;
        this.copied = '';
        return null;
      }
      return managementMessage(code === M.ok ? M.unknown : code);
    });
  }

  useBackupKey(key) {
    return this.run('backupKey', async () => {
      const [code] = await this.api.call('useBackupKey', key);
      if (code !== M.ok && code !== M.fallbackDone) return managementMessage(code);
      this.decryptFailed = false;
      return message('account.backupKey.used', {}, false);
    });
  }

  // Resets the account's items on the service; the new backup key it answers is shown once.
  startItemFallback() {
    this.confirmingFallback = false;
    return this.run('backupKey', async () => {
      const [code, key] = await this.api.call('startItemFallback');
      if (text(key) !== '') {
        this.backupKey = key;
        this.copied = '';
      }
      if (code !== M.fallbackDone) return managementMessage(code);
      this.decryptFailed = false;
      return message('account.fallback.done', {}, false);
    });
  }

  closeBackupKey() {
    this.backupKey = '';
    this.copied = '';
    this.notify();
  }

  // An answer to an older read is dropped: a read a sign-in started can be answered after the one a deletion
  // made, and would bring the deleted images back.
  async loadAvatar() {
    const asked = ++this.avatarReads;
    const [list] = await this.api.call('requestOwnMyvlAvatar');
    if (asked !== this.avatarReads) return;
    const entries = Array.isArray(list) ? list.filter((e) => e && typeof e.url === 'string' && e.url !== '') : [];
    const online = entries.find((e) => e.state === 0) || entries[0];
    this.avatar = online ? online.url : '';
    this.notify();
  }

  // The person picks an image in the file dialog; it becomes the avatar of every state.
  chooseAvatar(title) {
    return this.run('avatar', async () => {
      const [code, paths] = await this.api.call('showFileDialog', 0, title, '', ['.png', '.jpg', '.jpeg']);
      const path = code === 0 && Array.isArray(paths) ? text(paths[0]) : '';
      if (path === '') return null;
      this.uploadingAvatar = true;
      this.notify();
      try {
        return await this.avatarAnswer('uploadAvatar', path, kAvatarStates);
      } finally {
        this.uploadingAvatar = false;
        this.notify();
      }
    });
  }

  // The avatar's upload while it runs: a close of the window would cut it (it belongs to no connection).
  transfersOf(sessionId) {
    return sessionId === null && this.uploadingAvatar ? [{ kind: Kind.Avatar, name: '' }] : [];
  }

  deleteAvatar() {
    return this.run('avatar', () => this.avatarAnswer('deleteAvatar', kAvatarStates));
  }

  // The account manager answers 22 for a completed upload or deletion.
  async avatarAnswer(name, ...args) {
    const [code] = await this.api.call(name, ...args);
    if (code !== M.ok && code !== M.unknown) return managementMessage(code);
    await this.loadAvatar();
    return message(name === 'uploadAvatar' ? 'account.avatar.uploaded' : 'account.avatar.deleted', {}, false);
  }

  // The account's badges with their catalogue entries (the native side lists only those it has entries for),
  // and which of them are shown. An answer to an older read is dropped.
  async loadBadges() {
    const asked = ++this.badgeReads;
    const [[catalogue], [owned, shown]] = await Promise.all([this.api.call('getBadgeInfo'),
      this.api.call('getUserBadges')]);
    if (asked !== this.badgeReads) return;
    const info = new Map((Array.isArray(catalogue) ? catalogue : []).filter((e) => e && text(e.uuid) !== '')
      .map((e) => [e.uuid, e]));
    const badges = [];
    for (const entry of Array.isArray(owned) ? owned : []) {
      const known = entry && info.get(entry.uuid);
      if (!known || badges.some((b) => b.uuid === known.uuid)) continue;
      badges.push({ uuid: known.uuid, name: text(known.name), description: text(known.description),
        url: text(known.url) });
    }
    this.badges = badges;
    this.shownBadges = Array.isArray(shown) ? shown.filter((uuid) => typeof uuid === 'string') : [];
    this.brokenImages = new Set();
    this.notify();
  }

  // The image at `url` did not load: its badge is shown by name until the list is read again.
  badgeImageFailed(url) {
    if (this.brokenImages.has(url)) return;
    this.brokenImages.add(url);
    this.notify();
  }

  redeemBadgeCode(code) {
    const typed = text(code).trim();
    if (typed === '') return this.run('badges', async () => message('account.badges.missing'));
    return this.run('badges', async () => {
      const [answer] = await this.api.call('redeemBadgeCode', typed);
      // The new badge comes with the account's next list, which the native side announces.
      return redeemMessage(answer);
    });
  }

  // Shows or hides one badge on voice servers; a badge ticked goes after those already shown. The list is read
  // again after the call, so the ticks are what the native side holds.
  showBadge(uuid, shown) {
    const others = this.shownBadges.filter((id) => id !== uuid);
    if (shown && others.length >= kMostShownBadges) return Promise.resolve();
    const chosen = shown ? [...others, uuid] : others;
    return this.run('badges', async () => {
      const [code] = await this.api.call('setActiveBadges', chosen);
      await this.loadBadges();
      return code === 0 ? null : message('account.badges.notStored');
    });
  }

  dismissNotices() {
    this.authTokenUsed = false;
    this.keptIdentity = '';
    this.defaultChanged = null;
    this.updateRequest = null;
    this.notify();
  }
}
