// The floor of both account benchmarks: the account panel of a signed-in account, the identities and the
// bookmarks with the elements, attributes and texts the UI's views draw, built straight from lists already in
// the page's shape and order (no events, no ordering work). `h(type, props, ...children)` makes the elements:
// preact's under node (drawn to element trees), one that makes DOM elements directly in the window's page.
import { t } from '../../ui/src/i18n.js';
import { AccountStatus } from '../../ui/src/account_state.js';
import { addressText } from '../../ui/src/bookmarks_state.js';

const none = () => {};
const kAccountForms = { password: 'account.changePassword', username: 'account.changeUsername',
  twoFactor: 'account.twoFactor.title', backupKey: 'account.backupKey.title', avatar: 'account.avatar.title',
  badges: 'account.badges.title' };

function accountRows(h, username, email) {
  const actions = Object.entries(kAccountForms).map(([form, key]) =>
    h('button', { id: `account-open-${form}`, 'aria-pressed': false, onClick: none }, t(key)));
  actions.push(h('button', { id: 'account-sign-out', disabled: false, onClick: none }, t('account.signOut')));
  const status = AccountStatus.SignedIn;
  return h('section', { class: 'account', 'aria-labelledby': 'settings-account' },
    h('h3', { id: 'settings-account' }, t('account.title')),
    h('p', { class: `account-status status-${status}`, role: 'status', id: 'account-status' }, t('account.status.signedIn')),
    h('dl', { class: 'account-names' },
      h('dt', null, t('account.username')), h('dd', null, h('bdi', { id: 'account-username' }, username)),
      h('dt', null, t('account.email')), h('dd', null, h('bdi', { id: 'account-email-shown' }, email))),
    h('div', { class: 'account-actions' }, actions));
}

function identityRows(h, identities) {
  const row = (i) => {
    const cells = [
      h('span', { class: 'identity-name', dir: 'auto' }, i.name || i.uuid),
      h('bdi', { class: 'identity-nickname muted' }, i.nickname),
      h('span', { class: 'identity-level' }, t('identity.level', { level: i.level })),
    ];
    if (i.isDefault) cells.push(h('span', { class: 'badge' }, t('settings.default')));
    cells.push(h('button', { 'aria-label': t('identity.renameOf', { name: i.name }), onClick: none }, t('identity.rename')));
    if (!i.isDefault) {
      cells.push(h('button', { 'aria-label': t('identity.makeDefaultOf', { name: i.name }), onClick: none },
        t('identity.makeDefault')));
      cells.push(h('button', { class: 'danger', 'aria-label': t('identity.deleteOf', { name: i.name }), onClick: none },
        t('identity.delete')));
    }
    cells.push(h('button', { 'aria-label': t('identity.raiseOf', { name: i.name }), disabled: false, onClick: none },
      t('identity.raise')));
    return h('li', { key: i.uuid, 'data-uuid': i.uuid, class: i.isDefault ? 'identity default' : 'identity' }, cells);
  };
  return h('section', { 'aria-labelledby': 'settings-identities' },
    h('h3', { id: 'settings-identities' }, t('settings.identities')),
    h('ul', { class: 'identities' }, identities.map(row)),
    h('div', { class: 'identity-tools' },
      h('button', { id: 'identity-new', onClick: none }, t('identity.new')),
      h('button', { id: 'identity-import', onClick: none }, t('identity.import'))));
}

// Up and down of one entry named `name`, the `i`th of `count` siblings.
function placeButtons(h, name, i, count) {
  return [
    h('button', { class: 'bookmark-up', 'aria-label': t('bookmarks.moveUpNamed', { name }), disabled: i === 0, onClick: none },
      t('bookmarks.moveUp')),
    h('button', { class: 'bookmark-down', 'aria-label': t('bookmarks.moveDownNamed', { name }), disabled: i === count - 1,
      onClick: none }, t('bookmarks.moveDown')),
  ];
}
const deleteButton = (h, name) => h('button', { class: 'bookmark-delete', 'aria-label': t('bookmarks.deleteNamed', { name }),
  onClick: none }, t('bookmarks.delete'));

function bookmarkRows(h, folders) {
  const bookmark = (b, i, count) => {
    const label = b.name || addressText(b);
    const cells = [h('span', { class: 'bookmark-name', dir: 'auto' }, label),
      h('span', { class: 'bookmark-address', dir: 'auto' }, addressText(b))];
    if (b.nickname) cells.push(h('bdi', { class: 'bookmark-nickname' }, b.nickname));
    cells.push(h('span', { class: 'bookmark-actions' }, ...placeButtons(h, label, i, count),
      h('button', { class: 'primary bookmark-connect', 'aria-label': t('bookmarks.connectTo', { name: label }), disabled: false,
        onClick: none }, t('bookmarks.connect')),
      h('button', { class: 'bookmark-edit', 'aria-label': t('bookmarks.editNamed', { name: label }), onClick: none },
        t('bookmarks.editShort')),
      deleteButton(h, label)));
    return h('li', { key: b.uuid, class: 'bookmark', 'data-uuid': b.uuid }, cells);
  };
  const folder = ({ folder: f, entries }, i) => h('li', { key: f.uuid, class: 'bookmark-folder', 'data-uuid': f.uuid },
    h('div', { class: 'bookmark-folder-head' },
      h('span', { class: 'bookmark-folder-name', dir: 'auto' }, f.name),
      h('span', { class: 'bookmark-actions' }, ...placeButtons(h, f.name, i, folders.length),
        h('button', { class: 'bookmark-add-here', 'aria-label': t('bookmarks.addIn', { name: f.name }), onClick: none },
          t('bookmarks.add')),
        h('button', { class: 'bookmark-rename', 'aria-label': t('bookmarks.renameNamed', { name: f.name }), onClick: none },
          t('bookmarks.rename')),
        deleteButton(h, f.name))),
    h('ul', { class: 'bookmark-list' }, entries.map((b, j) => bookmark(b, j, entries.length))));
  return h('main', { class: 'bookmarks', 'aria-labelledby': 'bookmarks-title' },
    h('h2', { id: 'bookmarks-title' }, t('bookmarks.title')),
    h('div', { class: 'bookmarks-toolbar' },
      h('button', { id: 'bookmarks-new-folder', onClick: none }, t('bookmarks.newFolder')),
      h('button', { id: 'bookmarks-new', class: 'primary', onClick: none }, t('bookmarks.newBookmark'))),
    h('ul', { class: 'bookmark-list' }, folders.map(folder)));
}

// The three views' elements, in the order the benchmarks draw them: the account panel, the identities, the
// bookmarks. `shown` is the fixture's lists in the page's shape.
export function floorRows(h, shown, username, email) {
  return [accountRows(h, username, email), identityRows(h, shown.identities), bookmarkRows(h, shown.folders)];
}
