// The settings' account panel: the account's state, user name and e-mail, sign-in (with the one-time code
// when the service asks for it), creating an account, sign-out, and for a signed-in account the password,
// user name, two-factor, backup key, avatar and badges. Every text from the service or the person is shown as
// text.
//
// Secret fields are not controlled by page state: their values are read from the form when it is sent and
// the fields are emptied once the call returned, so no password outlives its call in the page.
import { t } from '../i18n.js';
import { html, focusOnce, useModel } from './controls.js';
import { Account, AccountStatus, gradeKey, kMostShownBadges, statusKey } from '../account_state.js';

const models = new WeakMap();   // one model per page API, however often the settings are opened

export function accountOf(client) {
  let model = models.get(client.api);
  if (!model) {
    model = new Account(client.api);
    models.set(client.api, model);
    // A close of the window asks while the avatar uploads.
    if (client.ends) client.ends.addSource(model);
  }
  return model;
}

// The form fields emptied after each call.
const kSecretFields = new Set(['password', 'current', 'next', 'code', 'key']);

// Sends a form's named values to `action`, then empties its secret fields, whatever the answer.
export async function submitForm(form, action) {
  const values = {};
  for (const field of form.elements) if (field.name) values[field.name] = field.type === 'checkbox' ? field.checked : field.value;
  try {
    await action(values);
  } finally {
    for (const field of form.elements) if (kSecretFields.has(field.name)) field.value = '';
  }
}

// A dialog takes the focus as it opens, so the keys go to it and not to the form behind. One function for
// every render: the element is focused when it is made, not on each later render.
const focusOnMount = (element) => { if (element) element.focus(); };

function SecretField({ id, name, label, onInput, type = 'password', autocomplete = 'off', focus = false }) {
  return html`
    <label class="field" for=${id}><span>${label}</span>
      <input id=${id} name=${name} type=${type} autocomplete=${autocomplete} spellcheck=${false} data-secret
        ref=${focus ? focusOnMount : undefined} onInput=${onInput && ((e) => onInput(e.currentTarget.value))} />
    </label>`;
}

function PlainField({ id, name, label, type = 'text', value = '' }) {
  return html`
    <label class="field" for=${id}><span>${label}</span>
      <input id=${id} name=${name} type=${type} defaultValue=${value} autocomplete="off" spellcheck=${false} />
    </label>`;
}

// A form whose submission runs `action` with its values (see submitForm). What was typed into its plain fields
// stays with the account model until the action succeeded or another form opened (form_drafts.js).
function AccountForm({ account, id, title, action, busy, children, submit }) {
  const sent = (e) => {
    e.preventDefault();
    submitForm(e.currentTarget, action).then(() => {
      if (!(account.message && account.message.error)) account.typed.forget(id);
    }).catch(() => {});
  };
  return html`
    <form class="account-form" id=${id} aria-label=${title} ...${account.typed.formProps(id)} onSubmit=${sent}>
      ${children}
      <button type="submit" class="primary" id=${`${id}-submit`} disabled=${busy}>${submit}</button>
    </form>`;
}

function Grade({ account }) {
  if (account.grade === null) return null;
  return html`<p class="account-grade" role="status" id="account-grade">${t(gradeKey(account.grade))}</p>`;
}

function Message({ account }) {
  const m = account.message;
  if (!m) return null;
  const shown = t(m.key, m.values);
  return m.error ? html`<p class="error" role="alert" id="account-message" dir="auto">${shown}</p>`
    : html`<p class="notice" role="status" id="account-message" dir="auto">${shown}</p>`;
}

// The account service's notices, shown in the window whichever tab is open.
export function AccountNotices({ account }) {
  const lines = [];
  if (account.authTokenUsed) lines.push(t('account.notice.authTokenUsed'));
  if (account.keptIdentity) lines.push(t('account.notice.identityKept', { name: account.keptIdentity }));
  if (account.defaultChanged) {
    const { before, after } = account.defaultChanged;
    // Two of one name (each installation's first start brought a "Default") are told apart by their ids.
    const shown = (identity) => (before.name === after.name && identity.id
      ? t('account.notice.identityWithId', { name: identity.name, id: identity.id }) : identity.name);
    lines.push(t('account.notice.defaultChanged', { after: shown(after), before: shown(before) }));
  }
  if (account.updateRequest !== null) {
    lines.push(t(account.updateRequest === 1 ? 'account.notice.updateRequired' : 'account.notice.updateAsked'));
  }
  if (lines.length === 0) return null;
  return html`
    <div class="account-notices" role="status" id="account-notices">
      ${lines.map((line) => html`<p class="notice">${line}</p>`)}
      <button onClick=${() => account.dismissNotices()}>${t('account.notice.dismiss')}</button>
    </div>`;
}

function SignIn({ account }) {
  const busy = account.busy !== '';
  const creating = account.form === 'create';
  return html`
    ${creating ? html`
      <${AccountForm} account=${account} id="account-create" title=${t('account.createTitle')} busy=${busy} submit=${t('account.create')}
        action=${(v) => account.createAccount(v.email, v.username, v.password)}>
        <${PlainField} id="account-create-email" name="email" type="email" label=${t('account.email')} />
        <${PlainField} id="account-create-username" name="username" label=${t('account.username')} />
        <${SecretField} id="account-create-password" name="password" label=${t('account.password')}
          autocomplete="new-password" onInput=${(value) => account.gradePassword(value).catch(() => {})} />
        <${Grade} account=${account} />
      <//>
      <button id="account-to-sign-in" onClick=${() => account.open('')}>${t('account.signIn')}</button>` : html`
      <${AccountForm} account=${account} id="account-sign-in" title=${t('account.signIn')} busy=${busy} submit=${t('account.signIn')}
        action=${(v) => account.signIn(v.email, v.password, v.code || '')}>
        <${PlainField} id="account-email" name="email" type="email" label=${t('account.email')} />
        <${SecretField} id="account-password" name="password" label=${t('account.password')}
          autocomplete="current-password" />
        ${account.needsCode && html`
          <p class="muted">${t('account.codeHint')}</p>
          <${SecretField} id="account-code" name="code" type="text" label=${t('account.code')}
            autocomplete="one-time-code" />`}
      <//>
      <button id="account-to-create" onClick=${() => account.open('create')}>${t('account.create')}</button>`}
    ${account.activationEmail && html`
      <button id="account-resend" disabled=${busy} onClick=${() => account.resendActivation().catch(() => {})}>
        ${t('account.resend')}</button>`}
    ${account.unsent && html`<${UnsentChanges} account=${account} />`}`;
}

function twoFactorText(kinds) {
  if (kinds === null) return t('account.twoFactor.unknown');
  if (kinds.length === 0) return t('account.twoFactor.off');
  const name = (kind) => (kind === 1 ? t('account.twoFactor.on') : t('account.twoFactor.kind', { kind }));
  return kinds.map(name).join(', ');
}

// The new backup key, once: with a copy button that only writes to the clipboard.
function BackupKeyDialog({ account, copy }) {
  const keys = (e) => { if (e.key === 'Escape') account.closeBackupKey(); };
  return html`
    <div class="overlay" onKeyDown=${keys}>
    <div class="dialog account-dialog" role="dialog" aria-modal="true" aria-labelledby="account-backup-title">
      <h4 id="account-backup-title">${t('account.backupKey.shown')}</h4>
      <code class="account-secret" id="account-backup-key">${account.backupKey}</code>
      <p class="error" role="alert">${t('account.backupKey.warning')}</p>
      <button id="account-backup-copy" ref=${focusOnMount} onClick=${() => copy(account.backupKey)}>
        ${t('account.backupKey.copy')}</button>
      ${account.copied && html`<span class="muted" role="status">
        ${t(account.copied === 'ok' ? 'account.backupKey.copied' : 'account.backupKey.copyFailed')}</span>`}
      <button id="account-backup-close" class="primary" onClick=${() => account.closeBackupKey()}>
        ${t('common.close')}</button>
    </div>
    </div>`;
}

function TwoFactorDialog({ account }) {
  const busy = account.busy !== '';
  const keys = (e) => { if (e.key === 'Escape') account.closeTwoFactorSetup(); };
  return html`
    <div class="overlay" onKeyDown=${keys}>
    <div class="dialog account-dialog" role="dialog" aria-modal="true" aria-labelledby="account-otp-title">
      <h4 id="account-otp-title">${t('account.twoFactor.setUp')}</h4>
      <p>${t('account.twoFactor.secret')}</p>
      <code class="account-secret" id="account-otp-secret">${account.otpSecret}</code>
      <${AccountForm} account=${account} id="account-otp-confirm" title=${t('account.twoFactor.confirm')} busy=${busy}
        submit=${t('account.twoFactor.confirm')} action=${(v) => account.confirmTwoFactor(v.password, v.code)}>
        <${SecretField} id="account-otp-password" name="password" label=${t('account.password')} focus />
        <${SecretField} id="account-otp-code" name="code" type="text" label=${t('account.code')}
          autocomplete="one-time-code" />
      <//>
      <button id="account-otp-close" onClick=${() => account.closeTwoFactorSetup()}>${t('common.cancel')}</button>
    </div>
    </div>`;
}

// The actions of a signed-in account, each a button that opens its form.
const kForms = [
  ['password', 'account.changePassword'], ['username', 'account.changeUsername'],
  ['twoFactor', 'account.twoFactor.title'], ['backupKey', 'account.backupKey.title'],
  ['avatar', 'account.avatar.title'], ['badges', 'account.badges.title'],
];

function OpenForm({ account }) {
  const busy = account.busy !== '';
  switch (account.form) {
    case 'password': return html`
      <${AccountForm} account=${account} id="account-password-form" title=${t('account.changePassword')} busy=${busy}
        submit=${t('account.changePassword')} action=${(v) => account.changePassword(v.current, v.next)}>
        <${SecretField} id="account-password-current" name="current" label=${t('account.currentPassword')} />
        <${SecretField} id="account-password-next" name="next" label=${t('account.newPassword')}
          autocomplete="new-password" onInput=${(value) => account.gradePassword(value).catch(() => {})} />
        <${Grade} account=${account} />
      <//>`;
    case 'username': return html`
      <${AccountForm} account=${account} id="account-username-form" title=${t('account.changeUsername')} busy=${busy}
        submit=${t('account.changeUsername')} action=${(v) => account.changeUsername(v.password, v.username)}>
        <${PlainField} id="account-username-new" name="username" label=${t('account.newUsername')} />
        <${SecretField} id="account-username-password" name="password" label=${t('account.currentPassword')} />
      <//>`;
    case 'twoFactor': return html`
      <p id="account-two-factor" role="status">${twoFactorText(account.twoFactor)}</p>
      ${account.twoFactor && account.twoFactor.length > 0 ? html`
        <${AccountForm} account=${account} id="account-otp-remove" title=${t('account.twoFactor.remove')} busy=${busy}
          submit=${t('account.twoFactor.remove')} action=${(v) => account.removeTwoFactor(v.password)}>
          <${SecretField} id="account-otp-remove-password" name="password" label=${t('account.password')} />
        <//>` : html`
        <${AccountForm} account=${account} id="account-otp-setup" title=${t('account.twoFactor.setUp')} busy=${busy}
          submit=${t('account.twoFactor.setUp')} action=${(v) => account.setupTwoFactor(v.password)}>
          <${SecretField} id="account-otp-setup-password" name="password" label=${t('account.password')} />
        <//>`}`;
    case 'backupKey': return html`
      <${AccountForm} account=${account} id="account-backup-request" title=${t('account.backupKey.request')} busy=${busy}
        submit=${t('account.backupKey.request')} action=${(v) => account.requestBackupKey(v.password)}>
        <${SecretField} id="account-backup-password" name="password" label=${t('account.password')} />
      <//>
      <${KeyRecovery} account=${account} />`;
    case 'avatar': return html`
      ${account.avatar ? html`<img class="account-avatar" id="account-avatar" src=${account.avatar}
        alt=${t('account.avatar.alt')} />` : html`<p class="muted">${t('account.avatar.none')}</p>`}
      <button id="account-avatar-choose" disabled=${busy}
        onClick=${() => account.chooseAvatar(t('account.avatar.choose')).catch(() => {})}>
        ${t('account.avatar.choose')}</button>
      ${account.avatar && html`<button id="account-avatar-delete" disabled=${busy}
        onClick=${() => account.deleteAvatar().catch(() => {})}>${t('account.avatar.delete')}</button>`}`;
    case 'badges': return html`
      <${AccountForm} account=${account} id="account-badges-redeem" title=${t('account.badges.redeem')} busy=${busy}
        submit=${t('account.badges.redeem')} action=${(v) => account.redeemBadgeCode(v.code)}>
        <${PlainField} id="account-badges-code" name="code" label=${t('account.badges.codeLabel')} />
      <//>
      <${Badges} account=${account} busy=${busy} />`;
    default: return null;
  }
}

// The account's badges, each with a box that shows it on voice servers; the image beside its name and
// description, or the name alone while the image is not cached (or does not load).
function Badges({ account, busy }) {
  const badges = account.badges;
  if (badges === null) return html`<p class="muted" id="account-badges-loading">${t('account.badges.loading')}</p>`;
  if (badges.length === 0) return html`<p class="muted" id="account-badges-none">${t('account.badges.none')}</p>`;
  const full = account.shownBadges.length >= kMostShownBadges;
  return html`
    <ul class="account-badges" id="account-badges" aria-label=${t('account.badges.owned')}>
      ${badges.map((badge) => {
        const shown = account.shownBadges.includes(badge.uuid);
        const image = badge.url !== '' && !account.brokenImages.has(badge.url);
        return html`
          <li class="account-badge" key=${badge.uuid} data-uuid=${badge.uuid}>
            <input type="checkbox" id=${`account-badges-show-${badge.uuid}`} checked=${shown}
              disabled=${busy || (full && !shown)} aria-label=${t('account.badges.show', { name: badge.name })}
              onChange=${(e) => account.showBadge(badge.uuid, e.currentTarget.checked).catch(() => {})} />
            ${image && html`<img class="account-badge-image" src=${badge.url} alt=""
              onError=${() => account.badgeImageFailed(badge.url)} />`}
            <span class="account-badge-text">
              <bdi class="account-badge-name">${badge.name}</bdi>
              ${image && badge.description && html`<bdi class="account-badge-description">${badge.description}</bdi>`}
            </span>
          </li>`;
      })}
    </ul>
    <p class="muted" id="account-badges-limit">${t('account.badges.limit', { count: kMostShownBadges })}</p>`;
}

// Opening the items again: with the backup key, or by resetting them behind a confirmation.
function KeyRecovery({ account }) {
  const busy = account.busy !== '';
  return html`
    <${AccountForm} account=${account} id="account-backup-use" title=${t('account.backupKey.use')} busy=${busy}
      submit=${t('account.backupKey.use')} action=${(v) => account.useBackupKey(v.key)}>
      <${SecretField} id="account-backup-use-key" name="key" type="text" label=${t('account.backupKey.key')} />
    <//>
    ${account.confirmingFallback ? html`
      <div class="account-confirm" role="alertdialog" aria-labelledby="account-fallback-text">
        <p id="account-fallback-text">${t('account.fallback.confirm')}</p>
        <button id="account-fallback-yes" class="danger" disabled=${busy}
          onClick=${() => account.startItemFallback().catch(() => {})}>${t('account.fallback.yes')}</button>
        <button id="account-fallback-no" onClick=${() => account.confirmFallback(false)}>${t('common.cancel')}</button>
      </div>` : html`
      <button id="account-fallback" disabled=${busy} onClick=${() => account.confirmFallback(true)}>
        ${t('account.fallback.start')}</button>`}`;
}

// The lines that come after the sign-in (the identity's check, the first synchronisation's end) stand below the
// buttons and the open form: above them, each moved the buttons down as it came, under a person's click.
function SignedIn({ account }) {
  return html`
    <dl class="account-names">
      <dt>${t('account.username')}</dt><dd><bdi id="account-username">${account.username}</bdi></dd>
      <dt>${t('account.email')}</dt><dd><bdi id="account-email-shown">${account.email}</bdi></dd>
    </dl>
    <div class="account-actions">
      ${kForms.map(([form, key]) => html`
        <button id=${`account-open-${form}`} aria-pressed=${account.form === form}
          onClick=${() => account.open(account.form === form ? '' : form)}>${t(key)}</button>`)}
      <button id="account-sign-out" disabled=${account.busy !== '' || account.unsent !== null}
        onClick=${() => account.signOut().catch(() => {})}>${t('account.signOut')}</button>
    </div>
    ${account.busy === 'signOut' && html`<p class="muted" role="status" id="account-signing-out">
      ${t('account.signingOut')}</p>`}
    ${account.unsent && html`<${UnsentChanges} account=${account} />`}
    <${OpenForm} account=${account} />
    ${account.identityUnverified && html`<p class="muted" role="status" id="account-identity-unverified">
      ${t('account.identityUnverified')}</p>`}
    ${account.decryptFailed && html`<p class="error" role="alert" id="account-decrypt-failed">
      ${t('account.backupKey.decryptFailed')}</p>`}
    ${account.waiting > 0 && !account.decryptFailed ? html`<p class="muted" role="status" id="account-sync-state">
      ${t('account.sync.waiting', { count: account.waiting })}</p>`
      : account.syncState && !account.decryptFailed && html`<p class="muted" role="status" id="account-sync-state">
      ${t(`account.sync.${account.syncState}`)}</p>`}`;
}

// What a sign-out now would drop, and the question: stay signed in (first, and focused: a stray Return drops
// nothing), or sign out anyway.
function UnsentChanges({ account }) {
  return html`
    <div class="confirm account-unsent" role="alertdialog" aria-labelledby="account-unsent-ask" id="account-unsent">
      <p id="account-unsent-ask">${t(account.unsentAtSignIn ? 'account.unsent.askAtSignIn' : 'account.unsent.ask')}</p>
      <ul>${account.unsent.map((c) => {
        const kind = t(`account.unsent.kind.${c.kind}`);
        const item = c.name ? t('account.unsent.named', { kind, name: c.name }) : kind;
        return html`<li dir="auto">${t(`account.unsent.${c.change}`, { item })}</li>`;
      })}</ul>
      <button id="account-stay-signed-in" ref=${focusOnce} onClick=${() => account.stay()}>
        ${t(account.unsentAtSignIn ? 'account.unsent.keepThem' : 'account.unsent.stay')}</button>
      <button id="account-sign-out-anyway" class="danger"
        onClick=${() => account.signOutAnyway().catch(() => {})}>
        ${t(account.unsentAtSignIn ? 'account.unsent.dropThem' : 'account.unsent.signOutAnyway')}</button>
    </div>`;
}

// Writes the key to the clipboard; the page never reads the clipboard back.
export function copyToClipboard(account, value, clipboard = globalThis.navigator && globalThis.navigator.clipboard) {
  const done = (state) => account.setCopied(state);
  if (!clipboard || typeof clipboard.writeText !== 'function') return Promise.resolve(done('failed'));
  return clipboard.writeText(value).then(() => done('ok'), () => done('failed'));
}

// The panel from the model alone (no hooks), so its every state can be drawn under node.
export function AccountPanel({ account, copy = (value) => copyToClipboard(account, value) }) {
  const status = account.status;
  const signedIn = status === AccountStatus.SignedIn || status === AccountStatus.Offline
    || status === AccountStatus.UpdatingKeys || account.resigning;
  return html`
    <section class="account" aria-labelledby="settings-account">
      <h3 id="settings-account">${t('account.title')}</h3>
      <p class=${`account-status status-${status}`} role="status" id="account-status">${t(statusKey(status))}</p>
      ${account.itemsUnreadable && html`<p class="error" role="alert" id="account-items-unreadable">
        ${t('account.itemsUnreadable')}</p>`}
      ${account.itemsSetAside && html`<p class="error" role="alert" id="account-items-lost">
        ${t('account.itemsLost', { file: account.itemsSetAside })}</p>`}
      ${signedIn ? html`<${SignedIn} account=${account} />` : html`<${SignIn} account=${account} />`}
      <${Message} account=${account} />
      ${account.backupKey && html`<${BackupKeyDialog} account=${account} copy=${copy} />`}
      ${account.otpSecret && html`<${TwoFactorDialog} account=${account} />`}
    </section>`;
}

// The window's notices; also makes the model when the window opens, so no account event is missed.
export function AccountNotice({ client }) {
  const account = accountOf(client);
  useModel(account);
  return html`<${AccountNotices} account=${account} />`;
}

export function AccountSettings({ client }) {
  const account = accountOf(client);
  useModel(account);
  return html`<${AccountPanel} account=${account} />`;
}
